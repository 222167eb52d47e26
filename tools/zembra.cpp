/*
 * Takes the process from its raw arguments to an exit status. Start-up prepares logging, option
 * routing and devices, then the command line is parsed, the outputs are transcoded, and cleanup
 * releases the shared state whether or not any of that worked. Results travel as ints: negative
 * codes are errors, small positive ones are ready-made statuses, and a received signal overrides
 * both. Only the low byte finally reaches the caller.
 */
#include "tools/zembra.h"

#include <cstdio>
#include <cstring>

#include "tools/benchmark.h"
#include "device/device_list.h"
#include "tools/cli/command_line.h"
#include "tools/encode/enc_stats.h"
#include "tools/encode/encoder.h"
#include "tools/filter/complex_graphs.h"
#include "tools/cli/help.h"
#include "tools/hw_device.h"
#include "tools/input/input_file.h"
#include "tools/cli/option_routing.h"
#include "tools/output/output_file.h"
#include "tools/run_outputs.h"
#include "tools/cli/common_options.h"
#include "tools/cli/log_options.h"
#include "tools/decode/loopback_decoder.h"
#include "tools/pipeline/scheduler.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "tools/options/zembra_opt.h"
#include "codec/codec_context.h"
#include "device/device_list.h"
#include "format/format_context.h"
#include "util/error.h"
#include "util/log.h"
#include "resample/resample.h"
#include "scale/scale.h"

namespace {

// This status and the next fit in one byte, so the final mask in zembra_main leaves them
// unchanged.
constexpr int kSignalStatus = 255;
constexpr int kErrorRateStatus = 69;

void print_banner()
{
    if (hide_banner)
        return;
    log_message(nullptr, LOG_INFO, "%s version %s Copyright (c) 2026 the Zembra developers\n",
                PROGRAM_NAME, ZEMBRA_VERSION);
    log_message(nullptr, LOG_INFO, "  built with gcc %s\n", __VERSION__);
}

// Step 4: with no outputs there is nothing to do.
int check_outputs()
{
    if (nb_output_files > 0)
        return 0;
    // Neither inputs nor outputs looks like a bare call and gets the usage text; inputs without an
    // output are a mistake in the command.
    if (nb_input_files == 0) {
        show_short_usage();
        log_message(nullptr, LOG_WARNING, "Use -h to get full help or, even better, run 'man %s'\n",
                    PROGRAM_NAME);
    } else {
        log_message(nullptr, LOG_FATAL, "At least one output file must be specified\n");
    }
    return 1;
}

int map_run_result(int ret, const BenchmarkTimeStamps &start)
{
    // A signal is tested before the error code, since it takes precedence over whatever error the
    // run returned. ERR_EXIT is a requested end and counts as success.
    if (ret < 0) {
        if (received_signal_count())
            return kSignalStatus;
        if (ret == ERR_ERROR_RATE_EXCEEDED)
            return kErrorRateStatus;
        return ret == ERR_EXIT ? 0 : ret;
    }
    if (do_benchmark) {
        BenchmarkTimeStamps now = get_benchmark_time_stamps();
        log_message(nullptr, LOG_INFO, "bench: utime=%0.3fs stime=%0.3fs rtime=%0.3fs\n",
                    (now.user_usec - start.user_usec) / 1e6, (now.sys_usec - start.sys_usec) / 1e6,
                    (now.real_usec - start.real_usec) / 1e6);
    }
    return received_signal_count() ? kSignalStatus : ret;
}

void cleanup()
{
    if (do_benchmark)
        log_message(nullptr, LOG_INFO, "bench: maxrss=%ldKiB\n", peak_resident_kib());
    // Reached after a failed parse or a missing scheduler as well, so these calls may run when no
    // file was ever opened.
    of_free_all();
    fg_free_all();
    enc_stats_close_files();
    enc_close_vstats();
    ifile_close_all();
    loopback_decoders_free();
    settings_uninit();
    hw_device_free_all();
}

// Steps 2-6: everything between start-up and cleanup.
int run(int argc, char **argv, Scheduler *sch)
{
    int ret = parse_command_line(argc, argv, sch);
    if (ret < 0)
        return ret == ERR_EXIT ? 0 : ret;
    // Tested before the outputs, so an interrupted parse does not end in a usage message.
    if (received_signal_count())
        return kSignalStatus;
    ret = check_outputs();
    if (ret)
        return ret;
    // Taken after parsing, so the benchmark covers the transcoding but not the option handling.
    BenchmarkTimeStamps start = get_benchmark_time_stamps();
    return map_run_result(transcode_outputs(sch, output_files, nb_output_files), start);
}

} // namespace

int zembra_main(int argc, char **argv)
{
    // Unbuffered, so messages appear at once and are not lost if the process dies.
    setvbuf(stderr, nullptr, _IONBF, 0);
    set_log_flags(LOG_SKIP_REPEATED);
    // Static because its address is handed over and has to stay valid after this statement.
    static const RoutingClasses kLibraryClasses = {&codec_context_class, &format_context_class,
                                                   &scale_context_class, &resample_context_class};
    set_routing_classes(&kLibraryClasses);
    device_register_all();
    // The log level and the report file apply to the parsing itself.
    int early = parse_loglevel(argc, argv, zembra_options);
    print_banner();

    Scheduler *sch = scheduler_create();
    // An early log option error wins over a missing scheduler, and both skip the run but not the
    // cleanup.
    int ret = early < 0 ? early : sch ? run(argc, argv, sch) : -ENOMEM;
    // Any signal, also one that ended the start-up quietly, makes the status 255.
    if (received_signal_count())
        ret = kSignalStatus;

    cleanup();
    uninit_opts();
    if (received_signal())
        log_message(nullptr, LOG_INFO, "Exiting normally, received signal %d.\n",
                    received_signal());
    else if (ret && transcoding_started.load())
        log_message(nullptr, LOG_INFO, "Conversion failed!\n");

    terminal_restore();
    scheduler_destroy(&sch);
    log_message(nullptr, LOG_VERBOSE, "\n");
    log_message(nullptr, LOG_VERBOSE, "Exiting with exit code %d\n", ret);
    // Negative errors wrap into a byte: -12 becomes 244.
    return ret & 0xFF;
}

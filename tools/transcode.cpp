/*
 * Runs one transcoding job on the calling thread and reduces everything that happens in it to a
 * single result. The output records are reached through the RunHooks callbacks, so the order of
 * calls is fixed here: mapping, start, wait, stop, trailers, final report. Within that result
 * ERR_EOF stands for a normal end; it survives the folding of trailer results and becomes 0 only
 * at the very end.
 */
#include "tools/transcode.h"

#include <time.h>
#include <unistd.h>

#include <cstring>

#include "tools/keys.h"
#include "tools/progress.h"
#include "tools/pipeline/scheduler.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "util/error.h"
#include "util/log.h"
#include "util/timestamp.h"

namespace {

// Elapsed times use the monotonic clock, so a change of the wall clock cannot distort a report.
// The seconds are widened to 64 bits before the multiplication: 2 s and 345678 ns give 2000345.
int64_t monotonic_us()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

const char *name_or_unknown(const char *name)
{
    return name ? name : "?";
}

// An implementation named like its codec is the built-in one.
const char *implementation_name(const char *codec, const char *impl)
{
    impl = name_or_unknown(impl);
    return codec && !strcmp(codec, impl) ? "native" : impl;
}

void print_graph_index(const StreamMapping &map, int graph_index)
{
    // With a single graph the index would tell the reader nothing, so it is left out.
    if (map.nb_complex_graphs > 1)
        log_message(nullptr, LOG_INFO, " (graph %d)", graph_index);
}

void print_output_mapping(const StreamMapping &map, const MappingOutput &o)
{
    switch (o.kind) {
    case MappingKind::ATTACHMENT:
        log_message(nullptr, LOG_INFO, "  File %s -> Stream #%d:%d\n", o.attachment, o.out_file,
                    o.out_stream);
        return;
    case MappingKind::GRAPH:
        log_message(nullptr, LOG_INFO, "  %s", o.graph_output);
        print_graph_index(map, o.graph_index);
        log_message(nullptr, LOG_INFO, " -> Stream #%d:%d (%s)\n", o.out_file, o.out_stream,
                    name_or_unknown(o.encoder));
        return;
    case MappingKind::STREAM:
        log_message(nullptr, LOG_INFO, "  Stream #%d:%d -> #%d:%d", o.in_file, o.in_stream,
                    o.out_file, o.out_stream);
        if (o.copy)
            log_message(nullptr, LOG_INFO, " (copy)");
        else
            log_message(nullptr, LOG_INFO, " (%s (%s) -> %s (%s))", name_or_unknown(o.in_codec),
                        implementation_name(o.in_codec, o.decoder), name_or_unknown(o.out_codec),
                        implementation_name(o.out_codec, o.encoder));
        log_message(nullptr, LOG_INFO, "\n");
        return;
    }
}

void wait_loop(Scheduler *sch, KeyboardInput *keys, int64_t start)
{
    int64_t transcode_ts = NOPTS;
    // A non-zero result ends the loop without a periodic report, as run_transcoding prints the
    // final one.
    while (!scheduler_wait(sch, stats_period, &transcode_ts)) {
        int64_t now = monotonic_us();
        // Signals are checked ahead of the keyboard, so a pending signal ends the loop without
        // another key being read.
        if (received_signal_count())
            break;
        if (keys && check_keyboard_interaction(keys, now) < 0)
            break;
        print_report(0, start, now, transcode_ts);
    }
}

int write_trailers(const RunHooks *hooks, int ret)
{
    // Without hooks or a counting callback there are no trailers and the result passes through. A
    // positive count requires write_trailer to be set.
    int n = hooks && hooks->nb_output_files ? hooks->nb_output_files(hooks->opaque) : 0;
    for (int i = 0; i < n; i++)
        ret = combine_trailer_result(ret, hooks->write_trailer(hooks->opaque, i));
    return ret == ERR_EOF ? 0 : ret;
}

} // namespace

void print_stream_mapping(const StreamMapping &map)
{
    log_message(nullptr, LOG_INFO, "Stream mapping:\n");
    for (const MappingGraphInput &in : map.graph_inputs) {
        log_message(nullptr, LOG_INFO, "  Stream #%d:%d (%s) -> %s", in.file_index, in.stream_index,
                    name_or_unknown(in.decoder), in.graph_input);
        print_graph_index(map, in.graph_index);
        log_message(nullptr, LOG_INFO, "\n");
    }
    for (const MappingOutput &o : map.outputs)
        print_output_mapping(map, o);
}

int combine_trailer_result(int ret, int trailer_ret)
{
    // Once the run has really failed, later trailers are still written but cannot hide that.
    if (ret < 0 && ret != ERR_EOF)
        return ret;
    if (trailer_ret < 0)
        return trailer_ret;
    // A positive result becomes 0, while ERR_EOF stays as it is, so a failing trailer of a later
    // file can still replace it. ERR_EOF followed by trailer results 0 and -5 ends as -5.
    return ret > 0 ? 0 : ret;
}

int run_transcoding(Scheduler *sch, const RunHooks *hooks, KeyboardInput *keys)
{
    StreamMapping map;
    if (hooks && hooks->describe_mapping)
        hooks->describe_mapping(hooks->opaque, &map);
    print_stream_mapping(map);

    // Set before the start, so a scheduler that fails to start also makes zembra_main report a
    // failed conversion.
    transcoding_started.store(1);
    int ret = scheduler_start(sch);
    if (ret < 0)
        return ret;
    if (stdin_interaction)
        log_message(nullptr, LOG_INFO, "Press [q] to stop, [?] for help\n");

    int64_t start = monotonic_us();
    wait_loop(sch, keys, start);

    int64_t finish_ts = NOPTS;
    // Trailers follow the stop, and the stop's own result is the first value they are folded into.
    ret = scheduler_stop(sch, &finish_ts);
    ret = write_trailers(hooks, ret);

    terminal_restore();
    print_report(1, start, monotonic_us(), finish_ts);
    return ret;
}

int transcode(Scheduler *sch, const RunHooks *hooks)
{
    // Keys come only from a terminal: a pipe on standard input carries data, not commands.
    KeyboardInput keys = keyboard_stdin(sch);
    // A null pointer makes wait_loop skip key handling altogether.
    bool read_keys = stdin_interaction && isatty(keys.fd);
    return run_transcoding(sch, hooks, read_keys ? &keys : nullptr);
}

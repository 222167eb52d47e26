#include "tools/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/cmdutils.h"
#include "tools/log_options.h"
#include "tools/option_groups.h"
#include "tools/settings.h"
#include "tools/signals.h"
#include "util/error.h"
#include "util/log.h"

// The vocabulary here is the small set the program understands until the full option table
// exists: "-i URL", the log and report options, the overwrite switches, "-stdin",
// "-benchmark", "-benchmark_all" and "-hide_banner". Anything else that looks like an option is
// refused as unrecognized.

namespace {

constexpr int kGlobalFlags = OPTF_EXPERT;

const ToolOption kOptions[] = {
    {"loglevel",
     ToolOptionType::OPT_TYPE_FUNC,
     OPTF_TAKES_ARG,
     {.func_arg = opt_loglevel},
     "set logging level",
     "loglevel"},
    {"v",
     ToolOptionType::OPT_TYPE_FUNC,
     OPTF_TAKES_ARG,
     {.func_arg = opt_loglevel},
     "set logging level",
     "loglevel"},
    {"report",
     ToolOptionType::OPT_TYPE_FUNC,
     kGlobalFlags,
     {.func_arg = opt_report},
     "generate a report"},
    {"hide_banner",
     ToolOptionType::OPT_TYPE_BOOLEAN,
     kGlobalFlags,
     {.dst_ptr = &hide_banner},
     "do not show program banner",
     "hide_banner"},
    {"y",
     ToolOptionType::OPT_TYPE_BOOLEAN,
     0,
     {.dst_ptr = &file_overwrite},
     "overwrite output files"},
    {"n",
     ToolOptionType::OPT_TYPE_BOOLEAN,
     0,
     {.dst_ptr = &no_file_overwrite},
     "never overwrite output files"},
    {"stdin",
     ToolOptionType::OPT_TYPE_BOOLEAN,
     kGlobalFlags,
     {.dst_ptr = &stdin_interaction},
     "enable or disable interaction on standard input"},
    {"benchmark",
     ToolOptionType::OPT_TYPE_BOOLEAN,
     kGlobalFlags,
     {.dst_ptr = &do_benchmark},
     "add timings for benchmarking"},
    {"benchmark_all",
     ToolOptionType::OPT_TYPE_BOOLEAN,
     kGlobalFlags,
     {.dst_ptr = &do_benchmark_all},
     "add timings for each task"},
    {},
};

bool is_option(const char *word)
{
    return word[0] == '-' && word[1] != '\0';
}

// Reading from standard input leaves no keyboard to read commands from.
bool reads_stdin(std::string_view url)
{
    return url == "-" || url.starts_with("pipe:") || url.starts_with("fd:") ||
           url.starts_with("/dev/stdin");
}

// Opens the input to check it can be read. A FIFO blocks here until a writer appears, which a
// signal interrupts.
int open_input(const std::string &url)
{
    if (reads_stdin(url))
        return 0;
    std::string_view path = url;
    if (path.starts_with("file:"))
        path.remove_prefix(5);
    int fd;
    do {
        fd = open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !transcode_interrupt_test(nullptr));
    if (fd < 0) {
        int ret = transcode_interrupt_test(nullptr) ? ERR_EXIT : -errno;
        if (ret != ERR_EXIT)
            log_message(nullptr, LOG_ERROR, "Error opening input: %s\n", zm::err_str(ret).text);
        return ret;
    }
    close(fd);
    return 0;
}

const OptionGroupKind kGroupKinds[] = {
    {"output url", nullptr, OPTF_OUTPUT},
    {"input url", "i", OPTF_INPUT},
};
enum { kOutputGroups, kInputGroups };

// Logs a failed step as every top-level failure is logged; ERR_EXIT ends quietly.
int step_failed(const char *step, int ret)
{
    if (ret != ERR_EXIT)
        log_message(nullptr, LOG_FATAL, "Error %s: %s\n", step, zm::err_str(ret).text);
    return ret;
}

void collect_files(const OptionGroupList &list, std::vector<std::string> *files)
{
    for (int i = 0; i < list.nb_groups; i++)
        files->emplace_back(list.groups[i].arg);
}

int split_and_apply(int argc, char **argv, CommandLine *cl)
{
    CommandLineSplit octx;
    int ret = split_command_line(&octx, argc, argv, kOptions, kGroupKinds, 2);
    if (ret < 0) {
        step_failed("splitting the argument list", ret);
    } else if ((ret = apply_group(nullptr, &octx.global_opts, kOptions)) < 0) {
        step_failed("parsing global options", ret);
    } else {
        collect_files(octx.groups[kOutputGroups], &cl->outputs);
        collect_files(octx.groups[kInputGroups], &cl->inputs);
        for (const std::string &url : cl->inputs) {
            if (reads_stdin(url))
                stdin_interaction = 0;
        }
    }
    uninit_parse_context(&octx);
    return ret;
}

} // namespace

const ToolOption *command_line_options()
{
    return kOptions;
}

int parse_command_line(int argc, char **argv, Scheduler *, CommandLine *cl)
{
    int ret = split_and_apply(argc, argv, cl);
    if (ret < 0)
        return ret;
    terminal_setup();
    for (const std::string &url : cl->inputs) {
        ret = open_input(url);
        if (ret < 0) {
            return step_failed("opening input files", ret);
        }
    }
    return 0;
}

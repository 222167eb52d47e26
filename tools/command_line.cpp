/*
 * Connects the transcoder's option parser to a CommandLine by supplying hooks that the parser
 * calls back with input and output URLs. The opening hooks check a URL first and record it only
 * when the check passes, so a refused one leaves no entry. The hooks share one Files value, which
 * lives on the stack for the length of the parse.
 */
#include "tools/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "tools/signals.h"
#include "tools/zembra_opt.h"
#include "util/error.h"
#include "util/log.h"
#include "util/timestamp.h"

namespace {

// Opens the input to check it can be read. A FIFO blocks here until a writer appears; the
// signal handler ends the process after the fourth signal.
int check_input_readable(const char *url)
{
    std::string_view path = url;
    // Standard input, pipes and descriptors have no path to open, so they are accepted unchecked.
    if (path == "-" || path.starts_with("pipe:") || path.starts_with("fd:"))
        return 0;
    // An input given as file:in.mkv is opened as in.mkv.
    if (path.starts_with("file:"))
        path.remove_prefix(5);
    int fd = open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int ret = -errno;
        log_message(nullptr, LOG_ERROR, "Error opening input: %s\n", zm::err_str(ret).text);
        return ret;
    }
    close(fd);
    return 0;
}

struct OpenedInput {
    std::string url;
    int64_t start_time_effective = NOPTS;
    int64_t ts_offset = 0;
    InputFileView view = {};
};

// Entry i of inputs belongs to entry i of cl->inputs, so cl must arrive without inputs and both
// lists must grow together.
struct Files {
    CommandLine *cl;
    std::vector<OpenedInput> inputs;
};

int open_input(void *opaque, Scheduler *, FileOptions *, const char *url)
{
    auto *files = static_cast<Files *>(opaque);
    int ret = check_input_readable(url);
    if (ret < 0)
        return ret;
    files->cl->inputs.emplace_back(url);
    files->inputs.emplace_back();
    return 0;
}

int open_output(void *opaque, Scheduler *, FileOptions *, const char *url)
{
    auto *files = static_cast<Files *>(opaque);
    int ret = check_file_overwrite(url);
    if (ret < 0)
        return ret;
    files->cl->outputs.emplace_back(url);
    return 0;
}

int nb_inputs(void *opaque) { return int(static_cast<Files *>(opaque)->inputs.size()); }

// An input without streams yet: nothing to map, no start time to correct.
const InputFileView *input(void *opaque, int index)
{
    auto *files = static_cast<Files *>(opaque);
    // The returned view points into this element, so it holds only until another open_input grows
    // the vector.
    OpenedInput &in = files->inputs[size_t(index)];
    in.url = files->cl->inputs[size_t(index)];
    in.view = {};
    in.view.url = in.url.c_str();
    in.view.start_time = NOPTS;
    in.view.start_time_realtime = NOPTS;
    in.view.recording_start = NOPTS;
    in.view.input_sync_ref = -1;
    in.view.start_time_effective = &in.start_time_effective;
    in.view.ts_offset = &in.ts_offset;
    return &in.view;
}

} // namespace

int parse_command_line(int argc, char **argv, Scheduler *sch, CommandLine *cl)
{
    Files files{cl, {}};
    TranscoderHooks hooks = {};
    hooks.opaque = &files;
    hooks.open_input = open_input;
    hooks.open_output = open_output;
    hooks.nb_inputs = nb_inputs;
    hooks.input = input;
    return zembra_parse_options(argc, argv, sch, &hooks);
}

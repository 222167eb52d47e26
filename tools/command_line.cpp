#include "tools/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "tools/settings.h"
#include "tools/signals.h"
#include "util/error.h"
#include "util/log.h"

// The vocabulary here is the small set the program understands until the full option table
// exists: "-i URL", the overwrite switches, "-nostdin", "-benchmark", "-benchmark_all" and
// "-hide_banner". Anything else that looks like an option is refused as unrecognized.

namespace {

struct Switch {
    const char *name;
    int *setting;
    int value;
};

const Switch kSwitches[] = {
    {"y", &file_overwrite, 1},     {"n", &no_file_overwrite, 1},
    {"nostdin", &stdin_interaction, 0}, {"stdin", &stdin_interaction, 1},
    {"benchmark", &do_benchmark, 1}, {"benchmark_all", &do_benchmark_all, 1},
    {"hide_banner", &hide_banner, 1},
};

const Switch *find_switch(std::string_view name)
{
    for (const Switch &s : kSwitches) {
        if (name == s.name)
            return &s;
    }
    return nullptr;
}

bool is_option(const char *word) { return word[0] == '-' && word[1] != '\0'; }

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

int split_words(int argc, char **argv, CommandLine *cl)
{
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (!is_option(word)) {
            cl->outputs.emplace_back(word);
            continue;
        }
        std::string_view name = word + 1;
        if (name == "i") {
            if (i + 1 >= argc) {
                log_message(nullptr, LOG_ERROR, "Missing argument for option '%s'.\n", "i");
                return -EINVAL;
            }
            cl->inputs.emplace_back(argv[++i]);
            if (reads_stdin(cl->inputs.back()))
                stdin_interaction = 0;
        } else if (const Switch *s = find_switch(name)) {
            *s->setting = s->value;
        } else {
            log_message(nullptr, LOG_ERROR, "Unrecognized option '%s'.\n", word + 1);
            log_message(nullptr, LOG_FATAL, "Error splitting the argument list: %s\n",
                        zm::err_str(ERR_OPTION_NOT_FOUND).text);
            return ERR_OPTION_NOT_FOUND;
        }
    }
    return 0;
}

} // namespace

int parse_command_line(int argc, char **argv, Scheduler *, CommandLine *cl)
{
    int ret = split_words(argc, argv, cl);
    if (ret < 0)
        return ret;
    terminal_setup();
    for (const std::string &url : cl->inputs) {
        ret = open_input(url);
        if (ret < 0) {
            if (ret != ERR_EXIT)
                log_message(nullptr, LOG_FATAL, "Error %s: %s\n", "opening input files",
                            zm::err_str(ret).text);
            return ret;
        }
    }
    return 0;
}

/*
 * Reads single keys from a terminal during a run and acts on them: quitting, changing verbosity,
 * printing help or taking a typed filter command. The caller polls check_keyboard_interaction with
 * the current time, and last_check in its KeyboardInput limits how often the terminal is looked
 * at. A command key blocks that call while a line is collected, parsed and handed to the
 * registered sink. The sink and its opaque pointer are file-wide state, so they have to be set
 * before commands can reach anything.
 */
#include "tools/keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/pipeline/scheduler.h"
#include "tools/signals.h"
#include "util/error.h"
#include "util/log.h"

namespace {

// Keys are looked at no more often than this; a key pressed in between waits in the terminal.
constexpr int64_t kKeyCheckInterval = 100000;
constexpr int kVerbosityStep = 10;
constexpr size_t kCommandMax = 4096; // 4,095 characters and the terminator
// How long one wait for a typed character lasts before the run's end is checked again.
constexpr int kCommandPollMs = 100;

constexpr const char kHelpText[] = "key    function\n"
                                   "?      show this help\n"
                                   "+      increase verbosity\n"
                                   "-      decrease verbosity\n"
                                   "c      Send command to first matching filter supporting it\n"
                                   "C      Send/Queue command to all matching filters\n"
                                   "h      dump packets/hex press to cycle through the 3 states\n"
                                   "q      quit\n"
                                   "s      Show QP histogram\n";

FilterCommandFunc g_command_sink = nullptr;
void *g_command_opaque = nullptr;

// A timeout and a poll error, such as an interrupting signal, both count as not ready. A hang-up
// counts as ready, and the following read then finds the end of input.
bool byte_ready(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

void set_echo(int fd, bool on)
{
    struct termios tty;
    // Fails when fd is not a terminal, for example a pipe; there is no echo to change then.
    if (tcgetattr(fd, &tty) != 0)
        return;
    if (on)
        tty.c_lflag |= ECHO;
    else
        tty.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fd, TCSANOW, &tty);
}

bool run_ended(Scheduler *sch)
{
    // Without a scheduler only a received signal ends the run.
    return received_signal_count() || (sch && scheduler_wait(sch, 0, nullptr));
}

// Collects one typed line. False when the run or the input ended first: the half-typed
// command is dropped rather than sent to a graph that is going away.
bool read_command_line(const KeyboardInput *in, char *line, size_t size)
{
    size_t n = 0;
    for (;;) {
        if (run_ended(in->sch))
            return false;
        // The wait is short so that the loop gets back to run_ended even if the user types nothing
        // more.
        if (!byte_ready(in->fd, kCommandPollMs))
            continue;
        unsigned char c;
        ssize_t r = read(in->fd, &c, 1);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return false;
        if (c == '\n' || c == '\r')
            break;
        line[n++] = char(c);
        // Stops one short of size to leave room for the terminator. The line is then taken as
        // complete, without waiting for Enter.
        if (n == size - 1)
            break;
    }
    line[n] = 0;
    return true;
}

void enter_filter_command(const KeyboardInput *in, int all)
{
    char line[kCommandMax];
    fprintf(stderr, "\nEnter command: <target>|all <time>|-1 <command>[ <argument>]\n");
    set_echo(in->fd, true);
    bool complete = read_command_line(in, line, sizeof line);
    // Echo goes off again before the result is looked at, so an abandoned command does not leave
    // it on.
    set_echo(in->fd, false);
    fprintf(stderr, "\n");
    if (!complete)
        return;

    FilterCommand cmd;
    int n = parse_filter_command(line, &cmd);
    // Target, time and command are required; the argument may be missing and is then an empty
    // string.
    if (n < 3) {
        log_message(nullptr, LOG_ERROR,
                    "Parse error, at least 3 arguments were expected, only %d given in string "
                    "'%s'\n",
                    n, line);
        return;
    }
    log_message(nullptr, LOG_DEBUG, "Processing command target:%s time:%f command:%s arg:%s",
                cmd.target, cmd.time, cmd.command, cmd.arg);
    // cmd lives on this stack frame, so a sink that queues the command has to copy it. With no
    // sink set the command is parsed, logged and dropped.
    if (g_command_sink)
        g_command_sink(g_command_opaque, &cmd, all);
}

void change_verbosity(int delta)
{
    int level = get_log_level();
    // Compares before adding, because signed overflow is undefined. With a step of 10, a level
    // above INT_MAX - 10 stays as it is.
    if ((delta > 0 && level > INT_MAX - delta) || (delta < 0 && level < INT_MIN - delta))
        return;
    set_log_level(level + delta);
}

} // namespace

KeyAction key_action(int key)
{
    switch (key) {
    case 'q': return KeyAction::QUIT;
    case '+': return KeyAction::LOUDER;
    case '-': return KeyAction::QUIETER;
    case 'c': return KeyAction::COMMAND_FIRST;
    case 'C': return KeyAction::COMMAND_ALL;
    case '?': return KeyAction::HELP;
    default: return KeyAction::NONE;
    }
}

int parse_filter_command(const char *line, FilterCommand *cmd)
{
    // Cleared first so that fields sscanf does not reach are empty strings rather than leftovers.
    cmd->target[0] = cmd->command[0] = cmd->arg[0] = 0;
    cmd->time = 0;
    // The argument runs to the end of the line, spaces included: "all 1.5 volume 0.5 x" gives
    // target "all", time 1.5, command "volume", argument "0.5 x" and returns 4. Each width leaves
    // out the terminator, so the arrays need at least one byte more.
    int n = sscanf(line, "%63[^ ] %lf %255[^ ] %255[^\n]", cmd->target, &cmd->time, cmd->command,
                   cmd->arg);
    // An empty line converts nothing.
    return n < 0 ? 0 : n;
}

void set_filter_command_sink(FilterCommandFunc func, void *opaque)
{
    g_command_sink = func;
    g_command_opaque = opaque;
}

KeyboardInput keyboard_stdin(Scheduler *sch)
{
    return {STDIN_FILENO, sch, 0};
}

int check_keyboard_interaction(KeyboardInput *in, int64_t cur_time)
{
    // With last_check at 500000, a call at 599999 returns at once and one at 600000 looks at the
    // terminal.
    if (cur_time - in->last_check < kKeyCheckInterval)
        return 0;
    bool ready = byte_ready(in->fd, 0);
    // Updated even when no key waits, so an idle terminal is not polled on each call.
    in->last_check = cur_time;
    if (!ready)
        return 0;
    unsigned char c = 0;
    // Takes one byte per check; further keys wait for later calls. End of input or a failed read
    // becomes 0, which maps to no action.
    int key = read(in->fd, &c, 1) == 1 ? c : 0;

    switch (key_action(key)) {
    case KeyAction::QUIT:
        log_message(nullptr, LOG_INFO, "\n\n[q] command received. Exiting.\n\n");
        // Only quitting returns non-zero, which leaves stopping the run to the caller.
        return ERR_EXIT;
    case KeyAction::LOUDER: change_verbosity(kVerbosityStep); break;
    case KeyAction::QUIETER: change_verbosity(-kVerbosityStep); break;
    case KeyAction::COMMAND_FIRST: enter_filter_command(in, 0); break;
    case KeyAction::COMMAND_ALL: enter_filter_command(in, 1); break;
    case KeyAction::HELP: fputs(kHelpText, stderr); break;
    case KeyAction::NONE: break;
    }
    return 0;
}

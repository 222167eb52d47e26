/*
 * Counts termination signals and switches the terminal to single-key input and back. The handler
 * only records the signal and restores the terminal; the program stops by polling the count, for
 * example through transcode_interrupt_test.
 */
#include "tools/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "tools/options/settings.h"
#include "util/log.h"

std::atomic<int> transcoding_started{0};

namespace {

volatile sig_atomic_t g_received_signal = 0;
volatile sig_atomic_t g_received_count = 0;
volatile sig_atomic_t g_terminal_changed = 0;
struct termios g_saved_terminal;

constexpr int kHardExitSignals = 3;
constexpr int kHardExitStatus = 123;
constexpr char kHardExitMessage[] = "Received > 3 system signals, hard exiting\n";

// Async-signal-safe: tcsetattr is on the list.
void restore_terminal_attributes()
{
    if (g_terminal_changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
}

void on_signal(int sig)
{
    g_received_signal = sig;
    g_received_count = g_received_count + 1;
    restore_terminal_attributes();
    // The first three signals leave time for an orderly stop; the fourth ends the process at once.
    // write and _exit are used because stdio and exit are not async-signal-safe.
    if (g_received_count > kHardExitSignals) {
        ssize_t ignored = write(STDERR_FILENO, kHardExitMessage, sizeof kHardExitMessage - 1);
        (void)ignored;
        _exit(kHardExitStatus);
    }
}

void install_handler(int sig)
{
    struct sigaction action = {};
    action.sa_handler = on_signal;
    // Blocks other signals while the handler runs, so the count's read and write cannot be split
    // by a nested handler on the same thread.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

void enter_single_key_mode()
{
    struct termios tty;
    if (tcgetattr(STDIN_FILENO, &tty) != 0)
        return;
    g_saved_terminal = tty;
    tty.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tty.c_oflag |= OPOST;
    tty.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    tty.c_cflag &= ~(CSIZE | PARENB);
    tty.c_cflag |= CS8;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &tty);
    // Set only after the attributes were saved, so the handler never restores from an unfilled
    // struct.
    g_terminal_changed = 1;
    install_handler(SIGQUIT);
}

} // namespace

int received_signal() { return g_received_signal; }
int received_signal_count() { return g_received_count; }

int transcode_interrupt_test(void *)
{
    // With the flag at 0 the first signal interrupts; with 1 the first gives 1 > 1, false, and the
    // second interrupts.
    return g_received_count > transcoding_started.load();
}

void terminal_setup()
{
    if (stdin_interaction)
        enter_single_key_mode();
    install_handler(SIGINT);
    install_handler(SIGTERM);
#ifdef SIGXCPU
    install_handler(SIGXCPU);
#endif
    // Writing to a closed pipe then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

void terminal_restore()
{
    log_message(nullptr, LOG_QUIET, "%s", "");
    restore_terminal_attributes();
}

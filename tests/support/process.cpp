/*
 * Forks children with their output redirected into pipes or a pseudo-terminal, and gathers what
 * they wrote together with how they ended. Both runners follow the same order: open the channels,
 * fork, close the parent's write ends, drain to end of file, then reap. Draining comes before
 * waiting because a child blocked on a full pipe would never exit. The terminal and temporary
 * folder types tie descriptors and a directory to object lifetime.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace zm::test {

namespace {

// Reads both descriptors until both report end of file (a terminal master reports EIO).
void drain(int out_fd, int err_fd, ChildResult &result)
{
    // poll skips negative descriptors, so passing -1 for out_fd or err_fd leaves that stream out,
    // and open_count starts at 1 instead of 2.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // Any event counts, not just POLLIN: a hang-up with no data left must still reach
            // read, which then reports the end.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                // The descriptors belong to drain, which closes each at its end; setting -1 makes
                // poll ignore the slot from then on.
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

// Exit code 3 gives exit_status 3 and term_signal 0; death by signal 9 leaves exit_status at -1
// and sets term_signal to 9.
void collect_status(int pid, ChildResult &result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
}

void open_terminal_pair(int *master, int *slave)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can only be opened after grantpt and unlockpt have succeeded on the master.
    if (*master < 0 || grantpt(*master) || unlockpt(*master))
        throw std::runtime_error("no pseudo-terminal");
    *slave = open(ptsname(*master), O_RDWR | O_NOCTTY);
    if (*slave < 0)
        throw std::runtime_error("cannot open the pseudo-terminal slave");
}

// A terminal pair whose slave passes bytes unchanged (no "\n" to "\r\n").
void open_raw_terminal(int *master, int *slave)
{
    open_terminal_pair(master, slave);
    struct termios tio;
    tcgetattr(*slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(*slave, TCSANOW, &tio);
}

} // namespace

ChildResult run_in_child(const std::function<void()> &body, Stderr kind)
{
    int err_pipe[2];
    int read_end, write_end;
    if (kind == Stderr::Terminal) {
        open_raw_terminal(&read_end, &write_end);
    } else {
        if (pipe(err_pipe))
            throw std::runtime_error("pipe failed");
        read_end = err_pipe[0];
        write_end = err_pipe[1];
    }
    int pid = fork();
    if (pid == 0) {
        close(read_end);
        dup2(write_end, STDERR_FILENO);
        close(write_end);
        body();
        // _exit does not flush stdio buffers, so this must come first.
        fflush(nullptr);
        _exit(0);
    }
    // While the parent holds a write end, the read end never reports end of file and drain would
    // not return.
    close(write_end);
    ChildResult result;
    drain(-1, read_end, result);
    collect_status(pid, result);
    return result;
}

ChildResult run_zembra(const std::vector<std::string> &args, const RunOptions &options)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    int pid = fork();
    if (pid == 0) {
        int input = options.stdin_fd >= 0 ? options.stdin_fd : open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // putenv keeps the pointer itself; the strings in options stay alive until exec.
        for (const std::string &assignment : options.env)
            putenv(const_cast<char *>(assignment.c_str()));
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
#ifdef ZEMBRA_EMULATOR
        argv.push_back(const_cast<char *>(ZEMBRA_EMULATOR));
#endif
        argv.push_back(const_cast<char *>(options.program.empty() ? ZEMBRA_BINARY
                                                                  : options.program.c_str()));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Runs before draining starts, so the child's output waits in the pipes until the callback
    // returns.
    if (options.while_running)
        options.while_running(pid);
    ChildResult result;
    drain(out_pipe[0], err_pipe[0], result);
    collect_status(pid, result);
    return result;
}

Terminal::Terminal() { open_terminal_pair(&master, &slave); }

Terminal::~Terminal()
{
    close(slave);
    close(master);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zembra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace zm::test

// Child processes for tests: a function run in a forked child whose standard error goes to a
// pipe or a terminal, and the real zembra binary run with arguments.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zm::test {

struct ChildResult {
    int exit_status = -1; // exit code, or -1 when the child died of a signal
    int term_signal = 0;
    std::string out;
    std::string err;
};

enum class Stderr { Pipe, Terminal };

// Runs `body` in a forked child (its own copy of every global) and collects what it wrote to
// standard error. The child exits with 0 after `body` unless `body` exits itself.
ChildResult run_in_child(const std::function<void()> &body, Stderr kind = Stderr::Pipe);

struct RunOptions {
    std::vector<std::string> env;               // "NAME=value" added to the environment
    std::function<void(int pid)> while_running; // called with the child's pid after start
    std::string cwd;
    int stdin_fd = -1; // standard input for the child; /dev/null when -1
    std::string program; // another build of the tool (such as zembra_on_fakes); empty: zembra
};

// A pseudo-terminal pair; the slave is in its default (cooked) mode.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
};

// Runs the zembra binary with `args`, standard input from /dev/null.
ChildResult run_zembra(const std::vector<std::string> &args, const RunOptions &options = {});

// run_zembra for scripted runs: no banner, no keys from standard input, outputs overwritten.
inline ChildResult run_zembra_batch(std::vector<std::string> args, const RunOptions &options = {})
{
    args.insert(args.begin(), {"-hide_banner", "-nostdin", "-y"});
    return run_zembra(args, options);
}

// A fresh temporary folder removed with its contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace zm::test

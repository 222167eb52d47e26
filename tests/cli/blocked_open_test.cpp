// One signal ends a run that is still waiting on a FIFO or a pipe before transcoding starts: for
// a writer to come, for a silent writer's first byte, or for a reader of an output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::catches_signal;
using zm::test::has_exited;
using zm::test::random_bytes;
using zm::test::run_zembra;
using zm::test::RunOptions;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

// Sends one SIGTERM once the run waits on its FIFO; a run that outlives it by 10 s is killed, so
// that the test fails instead of hanging.
RunOptions one_signal_while_waiting(int stdin_fd)
{
    RunOptions options;
    options.stdin_fd = stdin_fd;
    options.while_running = [](int pid) {
        for (int i = 0; i < 500 && !catches_signal(pid, SIGTERM); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        for (int i = 0; i < 1000 && !has_exited(pid); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!has_exited(pid))
            kill(pid, SIGKILL);
    };
    return options;
}

TEST(BlockedOpen, OneSignalEndsAWaitOnAFifoOrPipe)
{
    if (!zm::test::signal_handlers_visible)
        GTEST_SKIP() << "the signal must wait for the handlers, which the emulator hides";
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    write_file(dir.file("in.raw"), random_bytes(19200, 3));
    const Args pcm = {"-f", "s16le", "-ar", "48000", "-ac", "2"};
    struct Case {
        const char *what;
        bool silent_writer; // the test holds the FIFO, or standard input, open without writing
        Args args;
    } cases[] = {
        {"input nobody writes", false, {"-i", fifo, "-c", "copy", dir.file("out.wav")}},
        {"input whose writer says nothing", true, {"-i", fifo, "-c", "copy", dir.file("out.wav")}},
        {"output nobody reads", false, {"-i", dir.file("in.raw"), "-c", "copy", "-f", "wav", fifo}},
        {"silent standard input", true, {"-i", "-", "-c", "copy", dir.file("out.wav")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Read and write at once: it neither waits for nor closes the other end.
        const int held = c.silent_writer ? open(fifo.c_str(), O_RDWR) : -1;
        Args a = {"-hide_banner", "-nostdin", "-y"};
        a.insert(a.end(), pcm.begin(), pcm.end());
        a.insert(a.end(), c.args.begin(), c.args.end());
        auto r = run_zembra(a, one_signal_while_waiting(c.args[1] == "-" ? held : -1));
        if (held >= 0)
            close(held);
        EXPECT_EQ(r.exit_status, 255) << r.err;
        EXPECT_NE(r.err.find("Exiting normally, received signal 15.\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Error opening"), std::string::npos) << r.err;
    }
}

} // namespace

// End-to-end runs of the zembra binary: usage, exit statuses and signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::catches_signal;
using zm::test::run_zembra;
using zm::test::TempDir;

// Runs the zembra binary as a child process and checks what a caller can see: the exit status, the
// text on stderr and the files left behind. The tests without signals pass arguments that end the
// run early, so a few bytes of raw input are enough. The signal tests hold the child at a fifo
// without a writer and act on it from the while_running callback, which gets the child's pid. They
// first wait until the child catches the signal, since one sent earlier would take its default
// action and kill the process.
TEST(Entry, NoArgumentsPrintsUsageAndHint)
{
    auto r = run_zembra({"-hide_banner"});
    EXPECT_EQ(r.exit_status, 1);
    // The comparison is exact, so a banner or a stray log line on stderr fails the test.
    EXPECT_EQ(r.err, "Universal media converter\n"
                     "usage: zembra [options] [[infile options] -i infile]... "
                     "{[outfile options] outfile}...\n"
                     "Use -h to get full help or, even better, run 'man zembra'\n");
    EXPECT_EQ(r.out, "");
}

TEST(Entry, EarlyLogOptionsApplyBeforeTheBanner)
{
    // This run does not pass -hide_banner, so an empty stderr shows that the level took effect
    // before both the banner and the usage text.
    auto quiet = run_zembra({"-v", "quiet"});
    EXPECT_EQ(quiet.exit_status, 1);
    EXPECT_EQ(quiet.err, "");

    auto bogus = run_zembra({"-hide_banner", "-loglevel", "bogus"});
    // 234 is 256 - 22: the negative EINVAL code in the eight bits of an exit status.
    EXPECT_EQ(bogus.exit_status, 234);
    // With position 0, rfind can match only at the very start, which makes it a starts-with test;
    // the list of levels that follows is not compared.
    EXPECT_EQ(bogus.err.rfind("Invalid loglevel \"bogus\". Possible levels are numbers or:\n", 0),
              0u)
        << bogus.err;
}

TEST(Entry, ReportFileFromTheEnvironment)
{
    TempDir dir;
    zm::test::RunOptions options;
    options.env = {"ZMREPORT=file=" + dir.file("report.log")};
    auto r = run_zembra({"-hide_banner"}, options);
    EXPECT_EQ(r.exit_status, 1);
    std::ifstream report(dir.file("report.log"));
    std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("zembra started on ", 0), 0u) << text;
    // The leading space and the newline pin the option as the last word of the logged command
    // line.
    EXPECT_NE(text.find(" -hide_banner\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Command line:\n"), std::string::npos) << text;
}

TEST(Entry, BannerComesFirstUnlessHidden)
{
    auto r = run_zembra({});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.rfind("zembra version ", 0), 0u) << r.err;
}

TEST(Entry, InputsWithoutOutputs)
{
    TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child opens the file.
    std::ofstream(dir.file("in.raw")) << "abcd";
    auto r = run_zembra(
        {"-hide_banner", "-nostdin", "-v", "error", "-f", "s16le", "-i", dir.file("in.raw")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "At least one output file must be specified\n");
}

TEST(Entry, BenchmarkReportsPeakMemoryAtCleanup)
{
    auto r = run_zembra({"-hide_banner", "-benchmark"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("bench: maxrss="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KiB\n"), std::string::npos) << r.err;
}

TEST(Entry, MissingInputEndsWithTheErrnoStatus)
{
    TempDir dir;
    auto r = run_zembra({"-hide_banner", "-nostdin", "-i", dir.file("absent.nut"), dir.file("o")});
    // 254 is 256 - 2, the negative ENOENT code in eight bits.
    EXPECT_EQ(r.exit_status, 254);
    EXPECT_NE(r.err.find("Error opening input: No such file or directory\n"), std::string::npos);
}

TEST(Entry, RefusedOverwriteEndsWithStatus1)
{
    TempDir dir;
    std::ofstream(dir.file("in.raw")) << "abcd";
    std::ofstream(dir.file("out.nut")) << "kept";
    // With -nostdin nobody can be asked about overwriting, so the run has to refuse by itself.
    auto r = run_zembra({"-hide_banner", "-nostdin", "-v", "error", "-f", "s16le", "-i",
                         dir.file("in.raw"), "-c", "copy", dir.file("out.nut")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "File '" + dir.file("out.nut") + "' already exists. Exiting.\n");
    // The message alone would not prove the file untouched: opening it for writing could already
    // have emptied it.
    std::ifstream kept(dir.file("out.nut"));
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "kept");
}

TEST(Entry, UnrecognizedOptionEndsWithStatus8)
{
    auto r = run_zembra({"-hide_banner", "-bogus"});
    EXPECT_EQ(r.exit_status, 8);
    EXPECT_NE(r.err.find("Unrecognized option 'bogus'.\n"), std::string::npos);
}

TEST(Entry, FourthSignalEndsAtOnceWithStatus123)
{
    if (!zm::test::signal_handlers_visible)
        GTEST_SKIP() << "the signal must wait for the handlers, which the emulator hides";
    TempDir dir;
    std::string fifo = dir.file("fifo");
    // Opening a fifo for reading blocks until a writer appears, which keeps the child waiting at
    // its input while the signals arrive.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    zm::test::RunOptions options;
    options.while_running = [](int pid) {
        // Waits at most 500 times 10 ms, about five seconds.
        for (int i = 0; i < 500 && !catches_signal(pid, SIGINT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Pending signals of one number merge into one, so the pauses let the child count each of
        // them; the fourth is the first above three.
        for (int i = 0; i < 4; i++) {
            kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto r = run_zembra({"-hide_banner", "-nostdin", "-i", fifo, dir.file("out.nut")}, options);
    EXPECT_EQ(r.exit_status, 123);
    EXPECT_EQ(r.err, "Received > 3 system signals, hard exiting\n");
}

TEST(Entry, TerminalIsInSingleKeyModeAndRestoredOnSignals)
{
    if (!zm::test::signal_handlers_visible)
        GTEST_SKIP() << "the signal must wait for the handlers, which the emulator hides";
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    zm::test::Terminal tty;
    struct termios before;
    ASSERT_EQ(tcgetattr(tty.slave, &before), 0);
    struct termios during = {};
    zm::test::RunOptions options;
    // Terminal settings belong to the device and not to a process, so what the child changes on
    // its stdin can be read here through the same descriptor.
    options.stdin_fd = tty.slave;
    options.while_running = [&](int pid) {
        for (int i = 0; i < 500 && !catches_signal(pid, SIGQUIT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Has to be read before the signals go out, because the child puts the old settings back
        // when it ends.
        tcgetattr(tty.slave, &during);
        for (int i = 0; i < 4; i++) {
            kill(pid, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto r = run_zembra({"-hide_banner", "-i", fifo, dir.file("out.nut")}, options);
    EXPECT_EQ(r.exit_status, 123);
    // Without ICANON a key arrives without a newline, without ECHO it is not shown, and VMIN 1
    // lets a read return after one byte.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(during.c_cc[VMIN], 1);
    struct termios after;
    ASSERT_EQ(tcgetattr(tty.slave, &after), 0);
    // Status 123 is the hard exit, so the terminal must be restored on that path too.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST(Entry, AnySignalMakesTheStatus255)
{
    if (!zm::test::signal_handlers_visible)
        GTEST_SKIP() << "the signal must wait for the handlers, which the emulator hides";
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    zm::test::RunOptions options;
    options.while_running = [&fifo](int pid) {
        for (int i = 0; i < 500 && !catches_signal(pid, SIGINT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // One signal asks for an orderly end, unlike the four above that force it.
        kill(pid, SIGINT);
        // Let the blocked open finish: a writer appears and leaves at once.
        for (int i = 0; i < 500; i++) {
            // While no reader has the fifo open, a non-blocking open for writing fails instead of
            // waiting, so the loop tries again and cannot hang.
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    auto r = run_zembra({"-hide_banner", "-nostdin", "-i", fifo, dir.file("out.nut")}, options);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_NE(r.err.find("Exiting normally, received signal 2.\n"), std::string::npos) << r.err;
}

} // namespace

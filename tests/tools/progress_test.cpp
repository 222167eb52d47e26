/*
 * Checks the text of progress reports, the handling of typed keys and two helpers of a run against
 * exact expected strings and values. The report tests either fill a ReportSnapshot by hand and
 * pass it through format, or register a source and let print_report ask it for the figures and
 * write them to the log or to progress_avio. The keyboard tests feed bytes through a pipe or a
 * pseudo-terminal. Clock values are passed in as plain numbers, so periods and delays are checked
 * without waiting. The report source, the report state, print_stats and the filter command sink
 * outlive a single test, so whoever sets them has to put them back.
 */
#include "tools/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "format/io/url.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tools/keys.h"
#include "tools/options/settings.h"
#include "tools/transcode.h"
#include "util/error.h"
#include "util/parse/text_buffer.h"
#include "util/timestamp.h"

using zm::test::TempDir;

namespace {

// Clock values, output times and periods here are all in microseconds.
constexpr int64_t kSecond = 1000000;

// A quality below zero, the default, describes a stream without an encoder, as in stream copy; the
// reports then show q=-1.0. From zero up it counts as encoded, and the value is in lambda units: 2
// * QP2LAMBDA is shown as 2.0.
ReportStream video(int file, int index, int64_t packets, int quality = -1)
{
    ReportStream s = {};
    s.file_index = file;
    s.index = index;
    s.is_video = 1;
    s.has_encoder = quality >= 0;
    s.quality = quality;
    s.packets_written = packets;
    return s;
}

// The 99 packets are a decoy: is_video stays 0, so the number must not turn up as a frame count or
// a frame rate in the expected texts.
ReportStream audio(int file, int index)
{
    ReportStream s = {};
    s.file_index = file;
    s.index = index;
    s.packets_written = 99;
    return s;
}

struct Report {
    std::string line, block;
};

// Runs format_report on two fresh, unlimited buffers. Their text is copied into the Report before
// the buffers are finalized, since the result has to outlive them. The state belongs to the
// caller, so successive calls with the same st see what earlier ones stored.
Report format(ReportState *st, const ReportSnapshot &snap, int is_last, int64_t elapsed,
              int64_t pts, int copy_ts = 0)
{
    TextBuffer line, block;
    text_buffer_init(&line, 0, TEXT_BUFFER_UNLIMITED);
    text_buffer_init(&block, 0, TEXT_BUFFER_UNLIMITED);
    format_report(st, snap, is_last, elapsed, pts, copy_ts, &line, &block);
    Report r = {line.str, block.str};
    text_buffer_finalize(&line, nullptr);
    text_buffer_finalize(&block, nullptr);
    return r;
}

TEST(ProgressReport, StreamCopyAtRealTime)
{
    // 250 frames in 10 s make 25 fps, and 10 s of output in 10 s make speed 1x. The bitrate comes
    // from size and output time: 1048576 * 8 / 10 s = 838860.8 bit/s, shown as 838.9kbits/s.
    ReportState st;
    ReportSnapshot snap;
    snap.streams = {video(0, 0, 250), audio(0, 1)};
    snap.total_size = 1048576;
    Report r = format(&st, snap, 0, 10 * kSecond, 10 * kSecond);
    EXPECT_EQ(r.line, "frame=  250 fps= 25 q=-1.0 size=    1024KiB time=00:00:10.00 "
                      "bitrate= 838.9kbits/s speed=   1x elapsed=0:00:10.00");
    EXPECT_EQ(r.block, "frame=250\nfps=25.00\nstream_0_0_q=-1.0\nbitrate= 838.9kbits/s\n"
                       "total_size=1048576\nout_time_us=10000000\nout_time_ms=10000000\n"
                       "out_time=00:00:10.000000\ndup_frames=0\ndrop_frames=0\nspeed=   1x\n"
                       "progress=continue\n");
}

TEST(ProgressReport, NothingKnownYet)
{
    // A fresh snapshot has no known size and NOPTS stands for an unknown time, so everything
    // derived from either must read N/A. An elapsed time of 0 must not lead to a division either.
    ReportState st;
    ReportSnapshot snap;
    snap.streams = {audio(0, 0)};
    Report r = format(&st, snap, 1, 0, NOPTS);
    // Without video the line starts with the size.
    EXPECT_EQ(r.line, "size=N/A time=N/A bitrate=N/A speed=N/A elapsed=0:00:00.00");
    EXPECT_EQ(r.block, "bitrate=N/A\ntotal_size=N/A\nout_time_us=N/A\nout_time_ms=N/A\n"
                       "out_time=N/A\ndup_frames=0\ndrop_frames=0\nspeed=N/A\nprogress=end\n");
}

// Negative time carries its sign into the derived figures: 1000 * 8 / -1.5 s gives -5.3kbits/s,
// and -1.5 s over 0.5 s gives -3x. The 1000 bytes round up to 1KiB. After half a second the frame
// rate is still expected as 0, although 3 frames would give 6. The L of a last report follows the
// first video stream's figures, so here it lands right before the second stream's q.
TEST(ProgressReport, LastReportWithEncodersNegativeTimeAndDroppedFrames)
{
    ReportState st;
    ReportSnapshot snap;
    ReportStream first = video(0, 0, 3, 2 * QP2LAMBDA);
    first.nb_frames_dup = 2;
    first.nb_frames_drop = 1;
    ReportStream second = video(1, 0, 7, 5 * QP2LAMBDA);
    // Only the first video stream's counters count.
    second.nb_frames_dup = 40;
    snap.streams = {first, audio(0, 1), second};
    snap.total_size = 1000;
    Report r = format(&st, snap, 1, kSecond / 2, -1500000);
    EXPECT_EQ(r.line, "frame=    3 fps=0.0 q=2.0 Lq=5.0 size=       1KiB time=-00:00:01.50 "
                      "bitrate=  -5.3kbits/s dup=2 drop=1 speed=  -3x elapsed=0:00:00.50");
    EXPECT_EQ(r.block, "frame=3\nfps=0.00\nstream_0_0_q=2.0\nstream_1_0_q=5.0\n"
                       "bitrate=  -5.3kbits/s\ntotal_size=1000\nout_time_us=-1500000\n"
                       "out_time_ms=-1500000\nout_time=-00:00:01.500000\ndup_frames=2\n"
                       "drop_frames=1\nspeed=  -3x\nprogress=end\n");
}

TEST(ProgressReport, FrameRateDecimalBelowTen)
{
    ReportState st;
    ReportSnapshot snap;
    snap.streams = {video(0, 0, 19)};
    // 9.5 fps keeps its decimal; 10 fps loses it.
    EXPECT_EQ(format(&st, snap, 0, 2 * kSecond, NOPTS).line.substr(0, 26),
              "frame=   19 fps=9.5 q=-1.0");
    // 19 frames in 2 s are 9.5 fps and 20 are 10. Both fill three characters, so the columns after
    // them do not shift; the 26 characters compared end right after the q value.
    snap.streams[0].packets_written = 20;
    EXPECT_EQ(format(&st, snap, 0, 2 * kSecond, NOPTS).line.substr(0, 26),
              "frame=   20 fps= 10 q=-1.0");
}

// The bitrate would divide by the output time, so at zero it is N/A even though the size is known.
// Speed divides by the elapsed time instead, and 0 s over 2 s is a valid 0x.
TEST(ProgressReport, OutputTimeZeroHasNoBitrate)
{
    ReportState st;
    ReportSnapshot snap;
    snap.total_size = 500;
    Report r = format(&st, snap, 0, 2 * kSecond, 0);
    EXPECT_EQ(r.line, "size=       0KiB time=00:00:00.00 bitrate=N/A speed=   0x "
                      "elapsed=0:00:02.00");
    EXPECT_NE(r.block.find("bitrate=N/A\ntotal_size=500\nout_time_us=0\nout_time_ms=0\n"
                           "out_time=00:00:00.000000\n"),
              std::string::npos);
}

TEST(ProgressReport, HugeValues)
{
    ReportState st;
    ReportSnapshot snap;
    snap.streams = {video(0, 0, INT64_MAX)};
    snap.total_size = INT64_MAX;
    Report r = format(&st, snap, 0, 100 * 3600 * kSecond, INT64_MAX);
    EXPECT_EQ(r.line, "frame=9223372036854775807 fps=25620477880152 q=-1.0 "
                      "size=9007199254740992KiB time=2562047788:00:54.77 bitrate=8000.0kbits/s "
                      "speed=2.56e+07x elapsed=100:00:00.00");
    EXPECT_NE(r.block.find("out_time_us=9223372036854775807\n"), std::string::npos);
    EXPECT_NE(r.block.find("out_time=2562047788:00:54.775807\n"), std::string::npos);
    // The most negative time that is not "unset".
    r = format(&st, snap, 0, kSecond, INT64_MIN + 1);
    // Negating INT64_MIN + 1 gives exactly INT64_MAX, hence the same digits as above with a minus
    // sign.
    EXPECT_NE(r.line.find("time=-2562047788:00:54.77 "), std::string::npos);
}

TEST(ProgressReport, CopiedTimestampsStartAtTheFirstOutputTime)
{
    ReportState st;
    ReportSnapshot snap;
    // A time of 1 µs or less is not taken as the start.
    EXPECT_NE(format(&st, snap, 0, kSecond, 1, 1).line.find("time=00:00:00.00 "),
              std::string::npos);
    EXPECT_NE(format(&st, snap, 0, kSecond, 5 * kSecond, 1).line.find("time=00:00:00.00 "),
              std::string::npos);
    // The first time above 1 µs is kept in the state and subtracted from then on, so 5 s shows as
    // 0 and the 6 s below as 1 s. The calls must share st and keep this order.
    EXPECT_EQ(st.copy_ts_first_pts, 5 * kSecond);
    EXPECT_NE(format(&st, snap, 0, kSecond, 6 * kSecond, 1).line.find("time=00:00:01.00 "),
              std::string::npos);
    // An unknown time stays unknown; the stored start must not be subtracted from the NOPTS
    // marker.
    EXPECT_NE(format(&st, snap, 0, kSecond, NOPTS, 1).line.find("time=N/A "), std::string::npos);
}

TEST(ProgressReport, ReportsFollowThePeriodAfterTheSummaries)
{
    ReportState st;
    ReportSnapshot snap;
    snap.nb_output_files = 2;
    snap.nb_output_dumped = 1;
    const int64_t period = 500000;
    // The first report waits until every output's summary is printed.
    EXPECT_FALSE(report_due(&st, snap, 0, 1000, period, 1, 0));
    snap.nb_output_dumped = 2;
    EXPECT_TRUE(report_due(&st, snap, 0, 2000, period, 1, 0));
    // Cleared by hand so that the period decides instead of the rule for the first report. The
    // period runs from the report due at 2000, not from the refused call at 1000: 501999 is 499999
    // µs later and too early, 502000 is just on time.
    st.first_report = 0;
    EXPECT_FALSE(report_due(&st, snap, 0, 2000 + period - 1, period, 1, 0));
    EXPECT_TRUE(report_due(&st, snap, 0, 2000 + period, period, 1, 0));
    // Statistics off: only a progress destination or the last report prints.
    EXPECT_FALSE(report_due(&st, snap, 0, 10 * period, period, 0, 0));
    EXPECT_TRUE(report_due(&st, snap, 0, 10 * period, period, 0, 1));
    // The last report ignores the period too: it is due at the very time of the report before it.
    EXPECT_TRUE(report_due(&st, snap, 1, 10 * period, period, 0, 0));
}

// Returns the whole content, or an empty string if the file cannot be opened, which then fails the
// comparison in the caller.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ProgressReport, ProgressBlockContinuesThenEndsAndCloses)
{
    TempDir dir;
    std::string path = dir.path() + "/progress.txt";
    ASSERT_EQ(io_open(&progress_avio, path.c_str(), URL_FLAG_WRITE, nullptr, nullptr), 0);
    // print_report keeps its state between calls; without a reset, the time of an earlier test's
    // report could suppress the first one here.
    report_reset();
    int saved_stats = print_stats;
    print_stats = 0;
    {
        LogCapture log;
        // The arguments are the last-report flag, the start of the run, the current time and the
        // output time. 2 s of output after 1 s gives speed 2x, as does 4 s after 2 s in the last
        // call. The call in between comes 1000 µs after the first and leaves no block in the file.
        print_report(0, 0, kSecond, 2 * kSecond);
        // Within the period nothing is written.
        print_report(0, 0, kSecond + 1000, 2 * kSecond);
        print_report(1, 0, 2 * kSecond, 4 * kSecond);
        // The last line is printed even with statistics off, ended with a newline.
        EXPECT_EQ(log.str(), "size=N/A time=00:00:04.00 bitrate=N/A speed=   2x "
                             "elapsed=0:00:02.00    \n");
    }
    print_stats = saved_stats;
    // The last report closes the progress output and clears the pointer. Reading the file relies
    // on this, because buffered text is on disk only after the close.
    EXPECT_EQ(progress_avio, nullptr);
    std::string text = read_file(path);
    EXPECT_EQ(text, "bitrate=N/A\ntotal_size=N/A\nout_time_us=2000000\nout_time_ms=2000000\n"
                    "out_time=00:00:02.000000\ndup_frames=0\ndrop_frames=0\nspeed=   2x\n"
                    "progress=continue\n"
                    "bitrate=N/A\ntotal_size=N/A\nout_time_us=4000000\nout_time_ms=4000000\n"
                    "out_time=00:00:04.000000\ndup_frames=0\ndrop_frames=0\nspeed=   2x\n"
                    "progress=end\n");
    report_reset();
}

// opaque points to the caller's frame count, which is read anew for each snapshot. The variable
// has to live for as long as the source is registered.
void snapshot_source(void *opaque, ReportSnapshot *snap)
{
    snap->streams = {video(0, 0, *static_cast<int64_t *>(opaque))};
    snap->total_size = 2048;
}

// A source that follows what was muxed gives the time; what the run passes in (the furthest
// time sent towards the muxers, queued packets included) is not shown.
TEST(ProgressReport, MuxedTimeOfTheSourceIsTheReportedTime)
{
    // Static because the source is a plain function pointer: a lambda converts to one only if it
    // captures nothing, so it cannot reach an ordinary local variable.
    static int64_t muxed;
    set_report_source(
        [](void *, ReportSnapshot *snap) {
            snap->total_size = 192000;
            snap->muxed_until_us = muxed;
        },
        nullptr);
    report_reset();
    {
        LogCapture log;
        muxed = NOPTS;
        // The 2 s passed in must not stand in for the source's unknown time, so time, bitrate and
        // speed are N/A. In the last call the source says 1 s: 192000 * 8 bits make 1536.0kbits/s,
        // and 1 s over 2 s is 0.5x, where the 2 s passed in would have given 1x.
        print_report(0, 0, kSecond, 2 * kSecond);
        muxed = kSecond;
        print_report(1, 0, 2 * kSecond, 2 * kSecond);
        EXPECT_EQ(log.str(),
                  "size=     188KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:01.00    \r"
                  "size=     188KiB time=00:00:01.00 bitrate=1536.0kbits/s speed= 0.5x "
                  "elapsed=0:00:02.00    \n");
    }
    set_report_source(nullptr, nullptr);
    report_reset();
}

TEST(ProgressReport, PeriodicLineEndsWithCarriageReturn)
{
    int64_t frames = 42;
    set_report_source(snapshot_source, &frames);
    report_reset();
    {
        LogCapture log;
        // 42 frames in 3 s are 14 fps, and 2048 * 8 / 3 s is about 5461 bit/s, shown as
        // 5.5kbits/s.
        print_report(0, 0, 3 * kSecond, 3 * kSecond);
        EXPECT_EQ(log.str(), "frame=   42 fps= 14 q=-1.0 size=       2KiB time=00:00:03.00 "
                             "bitrate=   5.5kbits/s speed=   1x elapsed=0:00:03.00    \r");
    }
    // The source holds a pointer to the local frames, so it has to be taken away before the test
    // returns.
    set_report_source(nullptr, nullptr);
    report_reset();
}

// ---- keys ----

TEST(Keys, EachKeyHasItsAction)
{
    struct Case {
        int key;
        KeyAction action;
    };
    // Case matters: c and C are different commands, and Q does not quit. h and s have no action
    // although the help text lists them, and values that are no typed character must map to NONE
    // as well.
    const Case cases[] = {
        {'q', KeyAction::QUIT},        {'+', KeyAction::LOUDER},
        {'-', KeyAction::QUIETER},     {'c', KeyAction::COMMAND_FIRST},
        {'C', KeyAction::COMMAND_ALL}, {'?', KeyAction::HELP},
        {'h', KeyAction::NONE},        {'s', KeyAction::NONE},
        {'Q', KeyAction::NONE},        {0, KeyAction::NONE},
        {-1, KeyAction::NONE},         {0xFF, KeyAction::NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(key_action(c.key), c.action) << "key " << c.key;
}

TEST(Keys, FilterCommandFields)
{
    FilterCommand cmd;
    // The result is the number of fields read, in the order target, time, command, argument. Three
    // are enough for a command; the argument is optional.
    EXPECT_EQ(parse_filter_command("all -1 volume 0.5", &cmd), 4);
    EXPECT_STREQ(cmd.target, "all");
    EXPECT_EQ(cmd.time, -1);
    EXPECT_STREQ(cmd.command, "volume");
    EXPECT_STREQ(cmd.arg, "0.5");

    // Three fields give an empty argument; the argument keeps its spaces.
    EXPECT_EQ(parse_filter_command("scale 2.5 reinit", &cmd), 3);
    EXPECT_STREQ(cmd.arg, "");
    EXPECT_EQ(cmd.time, 2.5);
    EXPECT_EQ(parse_filter_command("drawtext 0 text a b c", &cmd), 4);
    EXPECT_STREQ(cmd.arg, "a b c");

    // Counting stops at the first field that does not convert: with "notanumber" in the place of
    // the time only the target counts, although a third word follows.
    EXPECT_EQ(parse_filter_command("target", &cmd), 1);
    EXPECT_EQ(parse_filter_command("target notanumber cmd", &cmd), 1);
    EXPECT_EQ(parse_filter_command("", &cmd), 0);
    // Over-long fields are cut at their size, never overrun.
    std::string longer(300, 'x');
    // The target keeps 63 characters. The other 237 are not skipped but stand where the time
    // should be, so the count stays at 1.
    EXPECT_EQ(parse_filter_command((longer + " 1 c").c_str(), &cmd), 1);
    EXPECT_EQ(std::string(cmd.target), std::string(63, 'x'));
    EXPECT_EQ(parse_filter_command(("t 1 " + longer + " " + longer).c_str(), &cmd), 4);
    EXPECT_EQ(std::string(cmd.command), std::string(255, 'x'));
    EXPECT_EQ(strlen(cmd.arg), 255u);
}

// Uses a pipe as the keyboard: type writes to one end, and in_ reads from the other. A test
// advances time only through the value it gives poll_at.
class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(fds_), 0);
        in_ = {fds_[0], nullptr, 0};
    }
    void TearDown() override
    {
        // The write end may already have been closed by end_input, which marks it with -1, so it
        // must not be closed twice. The sink is removed because it points to a SentCommand local
        // to the test.
        close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
        set_filter_command_sink(nullptr, nullptr);
    }
    void type(const std::string &s)
    {
        // The same thread writes and later reads, so the text must fit into the pipe's buffer, or
        // the write would block for good.
        ASSERT_EQ(write(fds_[1], s.data(), s.size()), ssize_t(s.size()));
    }
    void end_input()
    {
        // With its only write end closed, the pipe reports end of input to the reader instead of
        // having it wait for more.
        close(fds_[1]);
        fds_[1] = -1;
    }
    int poll_at(int64_t t) { return check_keyboard_interaction(&in_, t); }

    int fds_[2] = {-1, -1};
    KeyboardInput in_;
};

TEST_F(KeyboardTest, QuitStopsTheRun)
{
    LogCapture log;
    type("q");
    EXPECT_EQ(poll_at(kSecond), ERR_EXIT);
    EXPECT_EQ(log.str(), "\n\n[q] command received. Exiting.\n\n");
}

TEST_F(KeyboardTest, VerbosityStepsAndKeysWaitForTheNextCheck)
{
    LogCapture log;
    set_log_level(LOG_INFO);
    // One key is taken per check, each moving the level by 10: from 32 at LOG_INFO the two plus
    // signs lead to 42 and 52, minus back to 42, and the last plus to 52 again. The second check,
    // exactly 100000 µs after the first, already counts.
    type("++-+");
    EXPECT_EQ(poll_at(kSecond), 0);
    EXPECT_EQ(poll_at(kSecond + 100000), 0);
    EXPECT_EQ(get_log_level(), 52);
    // Within 100 ms of the last check the key stays in the input.
    EXPECT_EQ(poll_at(kSecond + 199999), 0);
    EXPECT_EQ(get_log_level(), 52);
    // The refused check 1 µs earlier must not restart the delay; it still runs from the check at
    // +100000.
    EXPECT_EQ(poll_at(kSecond + 200000), 0);
    EXPECT_EQ(get_log_level(), 42);
    EXPECT_EQ(poll_at(kSecond + 300000), 0);
    EXPECT_EQ(get_log_level(), 52);
    // Nothing typed, and the end of input, are no keys.
    EXPECT_EQ(poll_at(kSecond + 400000), 0);
    end_input();
    EXPECT_EQ(poll_at(kSecond + 500000), 0);
    EXPECT_EQ(get_log_level(), 52);
}

TEST_F(KeyboardTest, HelpListsKeysThatDoNothing)
{
    // The polls are a second apart, so each takes one key. The captured text holds the help just
    // once, which shows that h and s print nothing.
    type("?hs");
    testing::internal::CaptureStderr();
    EXPECT_EQ(poll_at(kSecond), 0);
    EXPECT_EQ(poll_at(2 * kSecond), 0);
    EXPECT_EQ(poll_at(3 * kSecond), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "key    function\n?      show this help\n+      increase verbosity\n"
              "-      decrease verbosity\nc      Send command to first matching filter "
              "supporting it\nC      Send/Queue command to all matching filters\nh      dump "
              "packets/hex press to cycle through the 3 states\nq      quit\ns      Show QP "
              "histogram\n");
}

// The initial values mean "not called": all is -1 because the sink itself passes 0 or 1.
struct SentCommand {
    int calls = 0;
    FilterCommand cmd;
    int all = -1;
};

void record_command(void *opaque, const FilterCommand *cmd, int all)
{
    SentCommand *s = static_cast<SentCommand *>(opaque);
    s->calls++;
    // Copies the command so that the test can look at it after the keyboard check has returned.
    s->cmd = *cmd;
    s->all = all;
}

TEST_F(KeyboardTest, TypedCommandsReachTheGraphs)
{
    SentCommand sent;
    set_filter_command_sink(record_command, &sent);
    LogCapture log(LOG_DEBUG);
    // The first character is the key and the rest of the line is the command. C passes all as 1,
    // while a small c passes 0, as the terminal test below shows.
    type("Call 1.5 volume 0.25\n");
    EXPECT_EQ(poll_at(kSecond), 0);
    EXPECT_EQ(sent.calls, 1);
    EXPECT_EQ(sent.all, 1);
    EXPECT_STREQ(sent.cmd.target, "all");
    EXPECT_EQ(sent.cmd.time, 1.5);
    EXPECT_STREQ(sent.cmd.command, "volume");
    EXPECT_STREQ(sent.cmd.arg, "0.25");
    EXPECT_EQ(log.str(), "Processing command target:all time:1.500000 command:volume arg:0.25");

    log.clear();
    // A carriage return ends the entry just like a newline. One field is too few, so the sink is
    // not called again and the count stays at 1.
    type("cscale\r");
    EXPECT_EQ(poll_at(2 * kSecond), 0);
    EXPECT_EQ(sent.calls, 1);
    EXPECT_EQ(log.str(), "Parse error, at least 3 arguments were expected, only 1 given in "
                         "string 'scale'\n");
}

TEST_F(KeyboardTest, CommandCutOffByTheEndOfInputIsDropped)
{
    SentCommand sent;
    set_filter_command_sink(record_command, &sent);
    // The three fields would make a complete command; only the missing line end keeps it from
    // being sent.
    type("call -1 volume");
    end_input();
    EXPECT_EQ(poll_at(kSecond), 0);
    EXPECT_EQ(sent.calls, 0);
}

// From a terminal: echo is on only while the command is typed.
TEST(KeyboardTerminal, CommandEntryEchoesOnlyWhileTyping)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. The master side plays the typist, and the slave side is what the keyboard code
    // reads.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios tty;
    ASSERT_EQ(tcgetattr(slave, &tty), 0);
    // Raw mode turns echo off and passes bytes on unchanged and without waiting for a line end. It
    // has to be set before anything is typed, and it is the state that the echo check at the end
    // expects to find again.
    cfmakeraw(&tty);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tty), 0);

    SentCommand sent;
    set_filter_command_sink(record_command, &sent);
    const char typed[] = "cscale -1 size 64x64\r";
    // The whole command is typed beforehand, because the check below reads it in this same thread.
    // The terminating zero of the string is left out.
    ASSERT_EQ(write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    KeyboardInput in = {slave, nullptr, 0};
    EXPECT_EQ(check_keyboard_interaction(&in, kSecond), 0);
    EXPECT_EQ(sent.calls, 1);
    EXPECT_EQ(sent.all, 0);
    EXPECT_STREQ(sent.cmd.arg, "64x64");
    ASSERT_EQ(tcgetattr(slave, &tty), 0);
    EXPECT_FALSE(tty.c_lflag & ECHO);
    set_filter_command_sink(nullptr, nullptr);
    close(slave);
    close(master);
}

// ---- run pieces ----

TEST(StreamMapping, EveryKindOfLine)
{
    StreamMapping map;
    map.nb_complex_graphs = 2;
    // In the printed line these fields are the file, the stream, the decoder, the input's name and
    // the graph index. A null decoder prints as a question mark.
    map.graph_inputs = {{0, 1, "pcm_s16le", "in0", 1}, {1, 0, nullptr, "v", 0}};
    MappingOutput attach = {};
    attach.kind = MappingKind::ATTACHMENT;
    attach.attachment = "font.ttf";
    attach.out_file = 0;
    attach.out_stream = 2;
    MappingOutput graph = {};
    graph.kind = MappingKind::GRAPH;
    graph.graph_output = "out";
    graph.graph_index = 1;
    graph.out_file = 0;
    graph.out_stream = 0;
    graph.encoder = "rawvideo";
    MappingOutput copy = {};
    copy.kind = MappingKind::STREAM;
    copy.in_file = 1;
    copy.in_stream = 3;
    copy.out_file = 0;
    copy.out_stream = 1;
    copy.copy = 1;
    MappingOutput encoded = copy;
    encoded.copy = 0;
    // A decoder named like its codec is printed as "native", so pcm_s16le shows that form, while
    // the encoder pcm_f32le_fast differs from its codec pcm_f32le and is named in full.
    encoded.in_codec = "pcm_s16le";
    encoded.decoder = "pcm_s16le";
    encoded.out_codec = "pcm_f32le";
    encoded.encoder = "pcm_f32le_fast";
    MappingOutput unknown = encoded;
    unknown.in_codec = nullptr;
    unknown.decoder = nullptr;
    map.outputs = {attach, graph, copy, encoded, unknown};

    LogCapture log;
    print_stream_mapping(map);
    EXPECT_EQ(log.str(), "Stream mapping:\n"
                         "  Stream #0:1 (pcm_s16le) -> in0 (graph 1)\n"
                         "  Stream #1:0 (?) -> v (graph 0)\n"
                         "  File font.ttf -> Stream #0:2\n"
                         "  out (graph 1) -> Stream #0:0 (rawvideo)\n"
                         "  Stream #1:3 -> #0:1 (copy)\n"
                         "  Stream #1:3 -> #0:1 (pcm_s16le (native) -> pcm_f32le "
                         "(pcm_f32le_fast))\n"
                         "  Stream #1:3 -> #0:1 (? (?) -> pcm_f32le (pcm_f32le_fast))\n");

    // With one complex graph no graph index is shown.
    log.clear();
    map.nb_complex_graphs = 1;
    map.outputs.clear();
    // Keeps only the first input, whose graph index is still 1, so the missing suffix depends on
    // the number of graphs and not on the index.
    map.graph_inputs.resize(1);
    print_stream_mapping(map);
    EXPECT_EQ(log.str(), "Stream mapping:\n  Stream #0:1 (pcm_s16le) -> in0\n");
}

// The run's own failure comes first, then the trailer's, then success. ERR_EOF is the special
// case: it is passed on when the trailer succeeds but gives way to a trailer failure, as 0 does.
TEST(RunResult, TrailersCombine)
{
    struct Case {
        int ret, trailer, want;
    };
    const Case cases[] = {
        {0, 0, 0},
        {3, 0, 0},             // a success turns a positive value into 0
        {0, -EIO, -EIO},       // a trailer failure replaces success
        {ERR_EOF, 0, ERR_EOF}, // the end of input stays success-like
        {ERR_EOF, -ENOSPC, -ENOSPC},
        {-EINVAL, -EIO, -EINVAL}, // a real failure is kept
        {-EINVAL, 0, -EINVAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(combine_trailer_result(c.ret, c.trailer), c.want) << c.ret << " " << c.trailer;
}

} // namespace

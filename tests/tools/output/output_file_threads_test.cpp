#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/output_harness.h"
#include "tools/output/output_file.h"
#include "util/error.h"
#include "util/timestamp.h"

using zm::test::TempDir;

namespace {

using zm::test::audio;
using zm::test::FakeInputs;
using zm::test::FakePacket;
using zm::test::video;

// Video packets at 25 fps: n packets, key frames every `gop`.
std::vector<FakePacket> video_packets(int n, int gop, int size = 100)
{
    std::vector<FakePacket> v;
    for (int i = 0; i < n; i++)
        v.push_back({0, i, i, i % gop == 0, size});
    return v;
}

int64_t file_size(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? int64_t(sb.st_size) : -1;
}

struct CopyRun {
    int parse = 0, pipeline = 0, trailer = 0;
    int64_t written = 0;
};

CopyRun run_copy(FakeInputs &in, std::vector<std::string> args, const std::string &out)
{
    zm::test::g_packets_written = 0;
    std::vector<std::string> words{"-y", "-i", "in0", "-c", "copy"};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back(out);
    CopyRun r;
    r.parse = in.run(words);
    if (r.parse < 0)
        return r;
    r.pipeline = in.run_pipeline();
    r.trailer = of_write_trailer(in.outputs[0]);
    r.written = in.outputs[0]->streams[0]->packets_written.load();
    return r;
}

TEST(MuxerThread, CopiesEveryPacketAndWritesTheTrailer)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240)}, video_packets(20, 5));
    LogCapture log;
    CopyRun r = run_copy(in, {}, dir.path() + "/a.tmx");
    ASSERT_EQ(r.parse, 0);
    EXPECT_EQ(r.pipeline, 0);
    EXPECT_EQ(r.trailer, 0);
    EXPECT_EQ(r.written, 20);
    EXPECT_EQ(zm::test::g_packets_written.load(), 20);
    EXPECT_EQ(file_size(dir.path() + "/a.tmx"), 2000);
    EXPECT_NE(log.str().find("video:2KiB audio:0KiB subtitle:0KiB other streams:0KiB global "
                             "headers:0KiB muxing overhead: 0.000000%\n"),
              std::string::npos)
        << log.str();
}

struct LimitCase {
    const char *name;
    std::vector<std::string> args;
    int64_t written;
};

class MuxerLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(MuxerLimits, StopCleanly)
{
    const LimitCase &c = GetParam();
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240)}, video_packets(50, 10));
    CopyRun r = run_copy(in, c.args, dir.path() + "/a.tmx");
    ASSERT_EQ(r.parse, 0);
    EXPECT_EQ(r.pipeline, 0);
    EXPECT_EQ(r.trailer, 0);
    EXPECT_EQ(r.written, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MuxerLimits,
    testing::Values(
        // One second at 25 fps.
        LimitCase{"Duration", {"-t", "1"}, 25},
        // The size is read before each packet: the packet that reaches the limit is the last.
        LimitCase{"FileSize", {"-fs", "1000"}, 10}, LimitCase{"Frames", {"-frames:v", "7"}, 7},
        // Starting at 0.5 s: the first key frame after it is at 0.8 s.
        LimitCase{"StartWaitsForKeyFrame", {"-ss", "0.5"}, 30},
        LimitCase{"StartWithNonKeyFrames", {"-ss", "0.5", "-copyinkf"}, 37},
        LimitCase{"StartAndDuration", {"-ss", "0.5", "-t", "1"}, 18}),
    [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST(MuxerThread, EmptyStreamsAreReportedAtTheTrailer)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2)}, video_packets(5, 5));
    LogCapture log;
    CopyRun r =
        run_copy(in, {"-map", "0", "-abort_on", "empty_output_stream"}, dir.path() + "/a.tmx");
    ASSERT_EQ(r.parse, 0);
    EXPECT_EQ(r.written, 5);
    EXPECT_EQ(r.trailer, -EINVAL);
    EXPECT_NE(log.str().find("Empty output stream\n"), std::string::npos) << log.str();
}

TEST(MuxerThread, HeaderNeverWrittenIsAnError)
{
    FakeInputs in;
    TempDir dir;
    in.add({video(320, 240)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/a.tmx"}), 0);
    LogCapture log;
    // The scheduler never started: no header.
    EXPECT_EQ(of_write_trailer(in.outputs[0]), -EINVAL);
    EXPECT_EQ(log.str(), "Nothing was written into output file, because at least one of its "
                         "streams received no packets.\n");
}

TEST(MuxerThread, RepairsTimestampsOnTheWay)
{
    TempDir dir;
    FakeInputs in;
    // The third packet repeats a dts: the muxer moves it to the next tick.
    in.add({video(320, 240)}, {{0, 0, 0}, {0, 1, 1}, {0, 1, 1}, {0, 3, 3}});
    CopyRun r = run_copy(in, {"-f", "tma", "-map", "0:0"}, dir.path() + "/a.tma");
    ASSERT_EQ(r.parse, 0);
    EXPECT_EQ(r.trailer, 0);
    EXPECT_EQ(r.written, 4);
    EXPECT_EQ(in.outputs[0]->streams[0]->last_mux_dts, 3);
}

} // namespace

namespace {

TEST(MuxerThread, AudioCopyKeepsSampleExactTimesInACoarserTimeBase)
{
    TempDir dir;
    FakeInputs in;
    // 1024-sample packets at 48 kHz: 21.333 ms each.
    std::vector<FakePacket> packets;
    for (int i = 0; i < 6; i++)
        packets.push_back({0, i * 1024, i * 1024, true, 10, 1024});
    in.add({audio(2)}, packets);
    CopyRun r = run_copy(in, {"-time_base", "1/1000"}, dir.path() + "/a.tma");
    ASSERT_EQ(r.parse, 0);
    EXPECT_EQ(r.trailer, 0);
    EXPECT_EQ(r.written, 6);
    const OutputStream *ost = in.outputs[0]->streams[0];
    EXPECT_EQ(ost->st->time_base.den, 1000);
    // 5 * 1024 / 48 = 106.67 ms: the remainder is carried, not lost per packet.
    EXPECT_EQ(ost->last_mux_dts, 107);
}

} // namespace

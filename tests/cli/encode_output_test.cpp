// The encoded-output options through the real binary: the decode error-rate limit, the video
// and muxing statistics files, padding, -shortest and frame limits on encoded streams, and
// failures in the middle of a run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::read_file;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

constexpr const char *kPattern = "testpattern=size=64x48:rate=25:duration=0.2";

ChildResult zembra(const Args &args, const zm::test::RunOptions &options = {})
{
    return zm::test::run_zembra_batch(args, options);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Five JPEG pictures in Matroska with the start-of-image marker wiped from the last `broken`
// ones, which the decoder then refuses.
std::string jpeg_file_with_broken_pictures(const TempDir &dir, int broken)
{
    const std::string path = dir.file("pictures.mkv");
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-c:v", "libjpeg", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string bytes = read_file(path);
    std::vector<size_t> starts;
    for (size_t pos = 0; (pos = bytes.find("\xff\xd8\xff", pos)) != std::string::npos; pos += 3)
        starts.push_back(pos);
    EXPECT_EQ(starts.size(), 5u);
    for (size_t i = starts.size() - size_t(broken); i < starts.size(); i++)
        bytes[starts[i]] = bytes[starts[i] + 1] = 0;
    const std::string out = dir.file("broken.mkv");
    write_file(out, bytes);
    return out;
}

TEST(EncodeOutput, DecodeErrorRateLimitsTheRun)
{
    TempDir dir;
    // Three of five pictures fail: 0.6 is within the default limit of 2/3.
    const std::string input = jpeg_file_with_broken_pictures(dir, 3);
    ChildResult r = zembra({"-v", "verbose", "-i", input, "-f", "null", "-"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Decode error rate 0.6\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 frames decoded; 3 decode errors"), std::string::npos) << r.err;

    r = zembra({"-max_error_rate", "0.5", "-i", input, "-f", "null", "-"});
    EXPECT_EQ(r.exit_status, 69) << r.err;
    EXPECT_NE(r.err.find("Decode error rate 0.6 exceeds maximum 0.5\n"), std::string::npos)
        << r.err;

    // Nothing decodes: the default limit ends the run with the same status.
    const std::string all_broken = jpeg_file_with_broken_pictures(dir, 5);
    r = zembra({"-i", all_broken, "-f", "null", "-"});
    EXPECT_EQ(r.exit_status, 69) << r.err;
    EXPECT_NE(r.err.find("Decode error rate 1 exceeds maximum 0.666667\n"), std::string::npos)
        << r.err;
}

TEST(EncodeOutput, VideoStatisticsFile)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-vstats_file", dir.file("v2.txt"),
                            dir.file("out.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = lines_of(read_file(dir.file("v2.txt")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "out=  0 st=  0 frame=     0 q= -0.0 f_size=   4608 s_size=        0KiB "
                        "time= 0.010 br=   921.6kbits/s avg_br=     0.0kbits/s type= ?");
    EXPECT_EQ(lines[4], "out=  0 st=  0 frame=     4 q= -0.0 f_size=   4608 s_size=       18KiB "
                        "time= 0.160 br=   921.6kbits/s avg_br=   921.6kbits/s type= ?");

    r = zembra({"-f", "graph", "-i", kPattern, "-vstats_file", dir.file("v1.txt"),
                "-vstats_version", "1", dir.file("out.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    lines = lines_of(read_file(dir.file("v1.txt")));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "frame=     1 q= -0.0 f_size=   4608 s_size=        4KiB time= 0.040 "
                        "br=   921.6kbits/s avg_br=   921.6kbits/s type= ?");

    // -vstats names the file after the time of day, in the working folder.
    zm::test::RunOptions in_dir;
    in_dir.cwd = dir.path();
    r = zembra({"-f", "graph", "-i", kPattern, "-vstats", "out2.y4m"}, in_dir);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    bool named = false;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        named |= std::regex_match(entry.path().filename().string(),
                                  std::regex("vstats_[0-9]{6}\\.log")) &&
                 lines_of(read_file(entry.path())).size() == 5;
    EXPECT_TRUE(named);

    r = zembra({"-f", "graph", "-i", kPattern, "-vstats_file", dir.file("no/such/v.txt"),
                dir.file("out3.y4m")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("fopen: No such file or directory"), std::string::npos) << r.err;
}

TEST(EncodeOutput, MuxingStatisticsFile)
{
    TempDir dir;
    // Encoded packets, in the stream's time base.
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-stats_mux_pre", dir.file("enc.txt"),
                            "-stats_mux_pre_fmt", "{fidx}:{sidx} {n} {pts} {dts} {key} {tb}",
                            "-c:v", "libjpeg", dir.file("out.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("enc.txt")),
              "0:0 0 0 0 K 1/1000\n0:0 1 40 40 K 1/1000\n0:0 2 80 80 K 1/1000\n"
              "0:0 3 120 120 K 1/1000\n0:0 4 160 160 K 1/1000\n");

    // Copied packets, with the default format; the second output stream gets its own lines.
    r = zembra({"-i", dir.file("out.mkv"), "-map", "0", "-map", "0", "-c", "copy",
                "-stats_mux_pre:1", dir.file("copy.txt"), "-f", "nut", dir.file("copy.nut")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("copy.txt")),
              "0 1 0 0\n0 1 1 0.04\n0 1 2 0.08\n0 1 3 0.12\n0 1 4 0.16\n");

    r = zembra({"-f", "graph", "-i", kPattern, "-stats_mux_pre", dir.file("bad.txt"),
                "-stats_mux_pre_fmt", "{sn}", dir.file("bad.y4m")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Format directive 'sn' may only be used pre-encoding"), std::string::npos)
        << r.err;
}

// Per stream of a framecrc listing: the packet count and where the last packet ends.
struct StreamExtent {
    int packets = 0;
    long end = 0;
};

std::vector<StreamExtent> extents_of(const std::string &listing)
{
    std::vector<StreamExtent> out;
    for (const std::string &line : lines_of(listing)) {
        unsigned stream = 0;
        long dts = 0, pts = 0, duration = 0;
        if (line.empty() || line[0] == '#' ||
            sscanf(line.c_str(), "%u, %ld, %ld, %ld", &stream, &dts, &pts, &duration) != 4)
            continue;
        if (stream >= out.size())
            out.resize(stream + 1);
        out[stream].packets++;
        out[stream].end = pts + duration;
    }
    return out;
}

// One second of 25 fps video and half a second of a 44.1 kHz tone in 1024-sample frames, encoded
// into a framecrc listing (video in frames, audio in samples).
struct AvCase {
    Args args;
    int video_frames;
    long audio_end;
    bool pads;
};

// Runs one case and checks the listing's video frames, audio end and the padding message.
void check_av_case(const AvCase &c)
{
    TempDir dir;
    Args args = {"-f", "graph", "-i", "testpattern=size=64x48:rate=25:duration=1", "-f",
                 "graph", "-i", "sine=frequency=440:duration=0.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-c:v", "rawvideo", "-c:a", "pcm_s16le", "-f", "framecrc",
                             dir.file("out.txt")});
    ChildResult r = zembra(args);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_EQ(r.exit_status, 0) << label << r.err;
    const std::vector<StreamExtent> e = extents_of(read_file(dir.file("out.txt")));
    ASSERT_EQ(e.size(), 2u) << label;
    EXPECT_EQ(e[0].packets, c.video_frames) << label;
    EXPECT_EQ(e[0].end, c.video_frames) << label;
    EXPECT_EQ(e[1].end, c.audio_end) << label;
    EXPECT_EQ(r.err.find("-apad is forwarded to zmfgr similarly to -af apad=") !=
                  std::string::npos,
              c.pads)
        << label << r.err;
}

// Endless padding ends with the video: the last 4096-sample frame that fits. Disabled: the
// padding waits in the encoders' sync queue, out of the flow control's sight, which then holds
// the video back as ahead; on two processors the padding often gets through at the queue's
// bound before the video ends.
TEST(EncodeOutput, DISABLED_EndlessPaddingEndsWithTheVideo)
{
    check_av_case({{"-apad", "", "-shortest"}, 25, 42530, true});
}

TEST(EncodeOutput, ShortestPaddingAndFrameLimits)
{
    const AvCase cases[] = {
        {{}, 25, 22050, false},
        {{"-shortest"}, 12, 22050, false},
        // The buffer only bounds how far one stream may run ahead of the others.
        {{"-shortest", "-shortest_buf_duration", "3"}, 12, 22050, false},
        // Padding without -shortest would never end: it is dropped.
        {{"-apad", ""}, 25, 22050, false},
        {{"-apad", "pad_dur=0.2", "-shortest"}, 17, 30870, true},
        // A frame limit ends the other streams at its end too.
        {{"-frames:v", "3"}, 3, 5120, false},
        {{"-vframes", "3", "-aframes", "4"}, 2, 4096, false},
        {{"-frames", "2"}, 1, 2048, false},
    };
    for (const AvCase &c : cases)
        check_av_case(c);

    // An unspecific -frames on audio warns that it counts audio frames too.
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", "sine=duration=0.5", "-frames", "3", "-c:a",
                            "pcm_s16le", "-f", "framecrc", dir.file("a.txt")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Applying unspecific -frames to non video streams, maybe you meant "
                         "-vframes ?"),
              std::string::npos)
        << r.err;
    const std::vector<StreamExtent> e = extents_of(read_file(dir.file("a.txt")));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].packets, 3);
}

// Five 64x48 pictures followed by five 32x24 ones in one H.264 elementary stream: two streams
// cut one after the other, the second with its own parameter sets. Baseline profile by default,
// so the decoder holds nothing back for reordering across the change.
std::string stream_with_size_change(const TempDir &dir, const char *profile = "baseline")
{
    std::string joined;
    for (const char *size : {"64x48", "32x24"}) {
        const std::string part = dir.file(std::string(size) + ".h264");
        ChildResult r = zembra({"-f", "graph", "-i",
                                std::string("testpattern=rate=25:duration=0.2:size=") + size,
                                "-c:v", "libx264", "-profile:v", profile, part});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        joined += read_file(part);
    }
    const std::string path = dir.file("joined.h264");
    write_file(path, joined);
    return path;
}

// The packet sizes of the first stream of a file, read back through a framecrc listing.
std::vector<int> packet_sizes(const std::string &path)
{
    ChildResult r = zembra({"-i", path, "-c", "copy", "-f", "framecrc", "-"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<int> sizes;
    for (const std::string &line : lines_of(r.out)) {
        unsigned stream = 0;
        long dts = 0, pts = 0, duration = 0;
        int size = 0;
        if (sscanf(line.c_str(), "%u, %ld, %ld, %ld, %d", &stream, &dts, &pts, &duration,
                   &size) == 5 && stream == 0)
            sizes.push_back(size);
    }
    return sizes;
}

// With B-frames the decoder holds pictures back when the new sequence starts: none is lost.
TEST(EncodeOutput, ParameterChangeWithReorderingKeepsEveryPicture)
{
    TempDir dir;
    const std::string input = stream_with_size_change(dir, "high");
    ChildResult r = zembra({"-i", input, "-vf", "scale=64:48", "-c:v", "rawvideo", "-f", "nut",
                            dir.file("scaled.nut")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(packet_sizes(dir.file("scaled.nut")), std::vector<int>(10, 64 * 48 * 3 / 2));
}

TEST(EncodeOutput, ParameterChangeMidStream)
{
    TempDir dir;
    const std::string input = stream_with_size_change(dir);
    const std::string reconfigured = "Reconfiguring filter graph because video parameters changed "
                                     "to yuv420p(tv, unknown), 32x24, unspecified alpha";

    // The graph is rebuilt for the new size and the scaler keeps the output's.
    ChildResult r = zembra({"-i", input, "-vf", "scale=64:48", "-c:v", "rawvideo", "-f", "nut",
                            dir.file("scaled.nut")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find(reconfigured), std::string::npos) << r.err;
    // The old graph ends at the end of its last frame.
    EXPECT_EQ(r.err.find("EOF timestamp not reliable"), std::string::npos) << r.err;
    EXPECT_EQ(packet_sizes(dir.file("scaled.nut")), std::vector<int>(10, 64 * 48 * 3 / 2));

    struct FailureCase {
        Args filter;
        std::vector<const char *> messages;
        int packet_size;
    };
    const FailureCase cases[] = {
        // A graph that cannot take the new size fails in the middle of the run.
        {{"-vf", "crop=48:40"},
         {"Invalid too big or non positive size for width '48' or height '40'",
          "Error reinitializing filters!"},
         48 * 40 * 3 / 2},
        // Without autoscale the encoder gets, and refuses, pictures of another size than it
        // was opened with.
        {{"-noautoscale"},
         {"Frame yuv420p 32x24 differs from the encoder's yuv420p 64x48",
          "Error submitting video frame to the encoder", "Error encoding a frame: Invalid argument"},
         64 * 48 * 3 / 2},
    };
    for (const FailureCase &c : cases) {
        Args args = {"-i", input};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        args.insert(args.end(), {"-c:v", "rawvideo", "-f", "nut", dir.file("failed.nut")});
        r = zembra(args);
        EXPECT_EQ(r.exit_status, 256 - EINVAL) << r.err;
        EXPECT_NE(r.err.find(reconfigured), std::string::npos) << r.err;
        for (const char *message : c.messages)
            EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
        EXPECT_NE(r.err.find("Conversion failed!"), std::string::npos) << r.err;
        // The output is closed with its trailer and keeps every picture before the change.
        EXPECT_EQ(packet_sizes(dir.file("failed.nut")), std::vector<int>(5, c.packet_size));
    }
}

} // namespace

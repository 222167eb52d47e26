// Matroska against GStreamer and mediainfo: files GStreamer writes read packet for packet as
// its own demuxer reads them, and files we write read back by GStreamer and described by
// mediainfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "tests/format/gst_peer.h"
#include "tests/format/multi_stream_io.h"
#include "tests/support/process.h"

namespace {

using zm_test::GstPacket;
using zm_test::ReadBack;

// A printf template: the %d takes the number of B-frames. Twelve frames at 25 per second last 12 /
// 25 = 0.48 s, and the FrameCount and Duration checks at the end of the second test rely on these
// numbers.
constexpr const char *kVideo =
    "videotestsrc num-buffers=12 ! video/x-raw,width=64,height=48,framerate=25/1 ! x264enc "
    "key-int-max=5 bframes=%d";
// Six buffers of 1024 samples make 6144 samples, about 0.139 s at 44100 Hz. The audio is therefore
// shorter than the video, and the video alone sets the file's duration.
constexpr const char *kAudio =
    "audiotestsrc num-buffers=6 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 ! "
    "flacenc";

std::string video_source(int bframes)
{
    char buf[256];
    // snprintf cuts the text off at 255 characters without an error, so a longer kVideo template
    // needs a larger buffer.
    std::snprintf(buf, sizeof buf, kVideo, bframes);
    return buf;
}

// Tests our demuxer alone: GStreamer both writes the file and supplies the reference packets. With
// two B-frames the decoding order differs from the presentation order.
TEST(MatroskaPeer, ReadsWhatGStreamerWritesAsGStreamerReadsIt)
{
    SKIP_WITHOUT_GSTREAMER("x264enc", "flacenc", "matroskamux", "matroskademux",
                           "identity");
    zm::test::TempDir dir;
    const std::string file = dir.file("g.mkv");
    // The muxer is named m so that the separate audio branch can link to it with "! m."; the video
    // branch comes first.
    zm_test::run_command("gst-launch-1.0 -q " + video_source(2) +
                         " ! matroskamux name=m ! filesink location=" + file + " " + kAudio +
                         " ! m. 2>&1");
    ReadBack ours;
    zm_test::read_streams(ours, file);
    ASSERT_EQ(ours.open_result, 0);
    ASSERT_EQ(ours.s->nb_streams, 2u);
    EXPECT_EQ(ours.par(0)->codec_id, CODEC_ID_H264);
    EXPECT_EQ(ours.par(0)->width, 64);
    EXPECT_GT(ours.par(0)->extradata_size, 8);
    EXPECT_EQ(ours.par(1)->codec_id, CODEC_ID_FLAC);
    EXPECT_EQ(ours.par(1)->sample_rate, 44100);
    // 34 bytes is a bare STREAMINFO block, without the "fLaC" marker and block header that precede
    // it in the file.
    EXPECT_EQ(ours.par(1)->extradata_size, 34);
    for (int st = 0; st < 2; st++) {
        // GStreamer's pads are picked by media type and ours by index, so the comparison needs
        // video as stream 0 and audio as stream 1.
        const std::string pad = st == 0 ? "video_0" : "audio_0";
        const auto gst = zm_test::without_headers(zm_test::gst_packets(
            "filesrc location=" + file + " ! matroskademux name=d d." + pad));
        zm_test::expect_same_packets(ours, st, gst, pad.c_str());
    }
}

// Tests our muxer: GStreamer's file is remuxed by us, then our demuxer, GStreamer's demuxer and
// mediainfo all read the result. No B-frames are used here.
TEST(MatroskaPeer, GStreamerAndMediainfoReadWhatWeWrite)
{
    SKIP_WITHOUT_GSTREAMER("x264enc", "flacenc", "matroskamux", "matroskademux",
                           "identity");
    if (!zm_test::have_program("mediainfo"))
        GTEST_SKIP() << "mediainfo is not installed; peer check skipped";
    zm::test::TempDir dir;
    const std::string src = dir.file("g.mkv"), ours_path = dir.file("ours.mkv");
    zm_test::run_command("gst-launch-1.0 -q " + video_source(0) +
                         " ! matroskamux name=m ! filesink location=" + src + " " + kAudio +
                         " ! m. 2>&1");
    ASSERT_EQ(zm_test::remux_file(src, ours_path, "matroska"), 0);
    ReadBack ours;
    zm_test::read_streams(ours, ours_path);
    ASSERT_EQ(ours.open_result, 0);
    for (int st = 0; st < 2; st++) {
        const std::string pad = st == 0 ? "video_0" : "audio_0";
        const auto gst = zm_test::without_headers(zm_test::gst_packets(
            "filesrc location=" + ours_path + " ! matroskademux name=d d." + pad));
        zm_test::expect_same_packets(ours, st, gst, pad.c_str());
    }
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "General", "Format"), "Matroska");
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "Video", "Format"), "AVC");
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "Video", "Width"), "64");
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "Video", "Height"), "48");
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "Video", "FrameCount"), "12");
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "Audio", "Format"), "FLAC");
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "Audio", "SamplingRate"), "44100");
    // Seconds with three decimals: 12 frames of 40 ms.
    EXPECT_EQ(zm_test::mediainfo_field(ours_path, "General", "Duration"), "0.480");
}

} // namespace

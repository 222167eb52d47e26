// MP4/MOV against GStreamer and mediainfo: files GStreamer's mp4mux and qtmux write (plain and
// fragmented) read packet for packet as qtdemux reads them, and files we write read back by
// qtdemux and described by mediainfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "tests/format/format_test_support.h"
#include "tests/format/gst_peer.h"
#include "tests/format/multi_stream_io.h"
#include "tests/support/process.h"

namespace {

using zm_test::GstPacket;
using zm_test::ReadBack;

// Twelve frames at 25 a second make 480 ms. B-frames put the decoding order apart from the display
// order, so pts and dts are both put to the test. The 64 and the 12 come back as literals in the
// checks below, so they change together.
const std::string kVideo = "videotestsrc num-buffers=12 ! video/x-raw,width=64,height=48,"
                           "framerate=25/1 ! x264enc key-int-max=5 bframes=2";
// 960 samples at 48 kHz are 20 ms a buffer, so six buffers make 120 ms of audio.
const std::string kOpus = "audiotestsrc num-buffers=6 samplesperbuffer=960 ! "
                          "audio/x-raw,rate=48000,channels=1 ! opusenc";
// Raw samples with no encoder in the chain, so the QuickTime case covers PCM. 1024 samples at 8
// kHz are 128 ms a buffer.
const std::string kPcm = "audiotestsrc num-buffers=4 samplesperbuffer=1024 ! "
                         "audio/x-raw,format=S16LE,rate=8000,channels=1,layout=interleaved";

// The muxer is named m so that two chains can meet in it: the video chain runs through it to the
// file, and the audio chain ends in "m.". As mux is pasted in before the name, it may carry
// properties, such as "mp4mux fragment-duration=200".
std::string make(const zm::test::TempDir &dir, const std::string &name, const std::string &mux,
                 const std::string &audio)
{
    const std::string file = dir.file(name);
    zm_test::run_command("gst-launch-1.0 -q " + kVideo + " ! " + mux +
                         " name=m ! filesink location=" + file + " " + audio + " ! m. 2>&1");
    return file;
}

// Reads the file once with our demuxer, then runs one GStreamer pipeline per stream and compares
// packet by packet. The file must hold H.264 video as stream 0 and audio as stream 1, since the
// pad names are derived from the index.
void expect_as_qtdemux_reads(const std::string &file, const zm::test::TempDir &dir)
{
    ReadBack ours;
    zm_test::read_streams(ours, file);
    ASSERT_EQ(ours.open_result, 0) << file;
    ASSERT_EQ(ours.s->nb_streams, 2u);
    EXPECT_EQ(ours.par(0)->codec_id, CODEC_ID_H264);
    EXPECT_EQ(ours.par(0)->width, 64);
    for (int st = 0; st < 2; st++) {
        const std::string pad = st == 0 ? "video_0" : "audio_0";
        const auto gst = zm_test::without_headers(zm_test::gst_packets(
            "filesrc location=" + file + " ! qtdemux name=d d." + pad));
        zm_test::expect_same_packets(ours, st, gst, (file + " " + pad).c_str());
    }
}

TEST(MovPeer, ReadsWhatGStreamerWritesAsQtdemuxReadsIt)
{
    SKIP_WITHOUT_GSTREAMER("x264enc", "opusenc", "mp4mux", "qtmux", "qtdemux", "identity");
    zm::test::TempDir dir;
    // Opus in MP4, PCM in QuickTime, then a fragmented MP4. At 200 ms a fragment, the 480 ms of
    // video need more than one.
    expect_as_qtdemux_reads(make(dir, "g.mp4", "mp4mux", kOpus), dir);
    expect_as_qtdemux_reads(make(dir, "g.mov", "qtmux", kPcm), dir);
    expect_as_qtdemux_reads(make(dir, "f.mp4", "mp4mux fragment-duration=200", kOpus), dir);
}

// GStreamer's fragmented files end in an mfra: a seek through it lands on the key frame
// before the target and reads on as the whole file read in order does.
TEST(MovPeer, SeeksInGStreamerFragmentsThroughTheirIndex)
{
    SKIP_WITHOUT_GSTREAMER("x264enc", "mp4mux");
    zm::test::TempDir dir;
    const std::string file = dir.file("f.mp4");
    // 50 frames at 25 a second make 2 s, with a key frame at least every 10 frames, or 400 ms, to
    // match the fragment length.
    zm_test::run_command("gst-launch-1.0 -q videotestsrc num-buffers=50 ! video/x-raw,width=64,"
                         "height=48,framerate=25/1 ! x264enc key-int-max=10 ! mp4mux "
                         "fragment-duration=400 ! filesink location=" + file + " 2>&1");
    const std::vector<uint8_t> bytes = zm::test::read_bytes(file);
    ASSERT_GT(bytes.size(), 16u);
    // The closing mfro box is 16 bytes: size, type, version with flags, and the length of the
    // mfra. Its type therefore stands from 12 to 8 bytes before the end.
    ASSERT_EQ(std::string(bytes.end() - 12, bytes.end() - 8), "mfro");
    zm_test::LogCapture log(LOG_WARNING);
    ReadBack all;
    zm_test::read_streams(all, file);
    ASSERT_EQ(all.open_result, 0);
    ASSERT_EQ(all.packets.size(), 50u);
    ReadBack in;
    // The last argument holds back the reading of packets, so that the seek comes first.
    zm_test::read_streams(in, file, nullptr, false);
    ASSERT_EQ(in.open_result, 0);
    const Rational tb = in.s->streams[0]->time_base;
    // 1.3 s is 32.5 frames in, well past the first key frame.
    const int64_t target = rescale_q(1300000, TIME_BASE_Q, tb);
    ASSERT_GE(seek_frame(in.s, 0, target, SEEK_FLAG_BACKWARD), 0);
    zm_test::read_packets(in);
    size_t key = 0;
    // Later matches overwrite earlier ones, which leaves the last key frame decoded at or before
    // the target. With a single stream its index is also where the expected tail of packets
    // starts.
    for (size_t i = 0; i < all.packets.size(); i++)
        if (all.packets[i].key && all.packets[i].dts <= target)
            key = i;
    // A key frame at index 0 would let a seek that merely rewinds pass.
    EXPECT_GT(key, 0u);
    EXPECT_EQ(in.packets, std::vector<zm_test::PacketRecord>(all.packets.begin() + key,
                                                             all.packets.end()));
    EXPECT_FALSE(log.has("mfra")) << "the index was not used";
}

TEST(MovPeer, QtdemuxAndMediainfoReadWhatWeWrite)
{
    SKIP_WITHOUT_GSTREAMER("x264enc", "opusenc", "matroskamux", "qtdemux", "identity");
    if (!zm_test::have_program("mediainfo"))
        GTEST_SKIP() << "mediainfo is not installed; peer check skipped";
    zm::test::TempDir dir;
    // The source is Matroska, so each MP4 or MOV checked here comes from our own muxers.
    const std::string src = make(dir, "g.mkv", "matroskamux", kOpus);
    struct Case {
        const char *name, *format, *movflags;
    };
    for (const Case &c : {Case{"o.mp4", "mp4", nullptr}, Case{"s.mp4", "mp4", "+faststart"},
                          Case{"f.mp4", "mp4", "+frag_keyframe+empty_moov"},
                          Case{"o.mov", "mov", nullptr}}) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.name);
        std::vector<std::pair<const char *, const char *>> opts;
        if (c.movflags)
            opts.emplace_back("movflags", c.movflags);
        ASSERT_EQ(zm_test::remux_file(src, out, c.format, opts), 0);
        expect_as_qtdemux_reads(out, dir);
        // The expected values repeat the settings in kVideo and kOpus.
        EXPECT_EQ(zm_test::mediainfo_field(out, "Video", "Format"), "AVC");
        EXPECT_EQ(zm_test::mediainfo_field(out, "Video", "Width"), "64");
        EXPECT_EQ(zm_test::mediainfo_field(out, "Video", "FrameCount"), "12");
        EXPECT_EQ(zm_test::mediainfo_field(out, "Audio", "Format"), "Opus");
        EXPECT_EQ(zm_test::mediainfo_field(out, "Audio", "SamplingRate"), "48000");
    }
    // A chapter track is read past by qtdemux and listed by mediainfo.
    const std::string out = dir.file("c.mp4");
    // The first chapter runs from 0 to 200 ms; the second has no end of its own (NOPTS).
    ASSERT_EQ(zm_test::remux_file(src, out, "mp4", {}, [](FormatContext *s) {
                  new_chapter(s, 0, Rational{1, 1000}, 0, 200, "Start");
                  new_chapter(s, 1, Rational{1, 1000}, 200, NOPTS, "End");
              }), 0);
    // This also asserts two streams, so the chapter track must not show up as a third in our
    // demuxer.
    expect_as_qtdemux_reads(out, dir);
    EXPECT_EQ(zm_test::mediainfo_field(out, "Menu", "Format"), "Timed Text");
}

} // namespace

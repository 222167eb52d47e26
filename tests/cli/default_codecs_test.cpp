// The containers' own codecs chosen when none is named: generated picture and tone into mp4,
// mkv and webm, read back by our demuxers and decoders and by independent tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"
#include "support/programs.h"
#include "support/tone_power.h"

namespace {

using zm::test::ChildResult;
using zm::test::TempDir;

constexpr const char *kPicture = "testpattern=size=64x48:rate=25:duration=1";
constexpr const char *kTone = "sine=frequency=440:sample_rate=44100:duration=1";
constexpr int kFrames = 25;

struct Container {
    const char *file;
    const char *video_map; // the stream mapping lines the choice gives
    const char *audio_map;
    int audio_rate;
    const char *mediainfo; // "General;Video;Audio" formats
    const char *gst_demuxer;
};

const Container kContainers[] = {
    {"out.mp4", "(rawvideo (native) -> h264 (libx264))", "(pcm_s16le (native) -> aac (libvo_aacenc))",
     44100, "MPEG-4 AVC AAC", "qtdemux"},
    {"out.mkv", "(rawvideo (native) -> h264 (libx264))", "(pcm_s16le (native) -> opus (libopus))",
     48000, "Matroska AVC Opus", "matroskademux"},
    {"out.webm", "(rawvideo (native) -> vp9 (libvpx-vp9))",
     "(pcm_s16le (native) -> opus (libopus))", 48000, "WebM VP9 Opus", "matroskademux"},
};

// Per stream of a framecrc listing: the number of packets and the sum of their durations.
std::map<int, std::pair<int, long>> framecrc_totals(const std::string &out)
{
    std::map<int, std::pair<int, long>> totals;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos)
            eol = out.size();
        const std::string line = out.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
            fields.push_back(line.substr(start, comma - start));
        if (fields.size() < 4)
            continue;
        auto &t = totals[std::stoi(fields[0])];
        t.first++;
        t.second += std::stol(fields[3]);
    }
    return totals;
}

// A second of sound comes back whole; the codec's padding may add up to two frames (the
// containers do not all trim the end yet).
void expect_one_second(long samples, int rate, const std::string &who)
{
    EXPECT_GE(samples, rate) << who;
    EXPECT_LE(samples, rate + 2048) << who;
}

std::string mediainfo(const std::string &inform, const std::string &file)
{
    std::string out = zm_test::run_command("mediainfo '--Inform=" + inform + "' " + file);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

int count_lines_with(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t pos = 0; (pos = text.find(part, pos)) != std::string::npos; pos += part.size())
        n++;
    return n;
}

TEST(DefaultCodecs, EachContainerGetsItsOwnCodecsAndReadsBack)
{
    TempDir dir;
    const bool have_mediainfo = zm_test::have_program("mediainfo");
    const bool have_gst = zm_test::have_program("gst-launch-1.0");
    for (const Container &c : kContainers) {
        const std::string out = dir.file(c.file);
        ChildResult r = zm::test::run_zembra_batch(
            {"-f", "graph", "-i", kPicture, "-f", "graph", "-i", kTone, out});
        ASSERT_EQ(r.exit_status, 0) << c.file << r.err;
        EXPECT_NE(r.err.find(c.video_map), std::string::npos) << c.file << r.err;
        EXPECT_NE(r.err.find(c.audio_map), std::string::npos) << c.file << r.err;

        r = zm::test::run_zembra_batch({"-i", out, "-f", "framecrc", "-"});
        ASSERT_EQ(r.exit_status, 0) << c.file << r.err;
        auto totals = framecrc_totals(r.out);
        EXPECT_EQ(totals[0].first, kFrames) << c.file << r.out;
        expect_one_second(totals[1].second, c.audio_rate, c.file);

        if (have_mediainfo) {
            const std::string info = mediainfo("General;%Format%", out) + " " +
                                     mediainfo("Video;%Format%", out) + " " +
                                     mediainfo("Audio;%Format%", out);
            EXPECT_EQ(info, c.mediainfo) << c.file;
            EXPECT_EQ(mediainfo("Video;%Width%x%Height%", out), "64x48") << c.file;
            EXPECT_EQ(mediainfo("Audio;%SamplingRate%", out), std::to_string(c.audio_rate))
                << c.file;
        }
        if (have_gst) {
            const std::string video = zm_test::run_command(
                "gst-launch-1.0 filesrc location=" + out + " ! " + c.gst_demuxer +
                " name=d d.video_0 ! fakesink silent=false -v 2>&1");
            EXPECT_EQ(count_lines_with(video, "last-message = chain"), kFrames) << c.file << video;
        }
    }
    if (have_gst) {
        // GStreamer's own decoders on the WebM file: VP9 pictures and Opus sound.
        const std::string webm = dir.file("out.webm");
        const std::string pictures = zm_test::run_command(
            "gst-launch-1.0 filesrc location=" + webm +
            " ! matroskademux ! vp9dec ! fakesink silent=false -v 2>&1");
        EXPECT_EQ(count_lines_with(pictures, "(4608 bytes"), kFrames) << pictures;
        const std::string raw = dir.file("opus.raw");
        int status = 0;
        zm_test::run_command("gst-launch-1.0 -q filesrc location=" + webm +
                                 " ! matroskademux ! opusdec ! audio/x-raw,format=S16LE,rate=48000,"
                                 "channels=1 ! filesink location=" + raw,
                             &status);
        ASSERT_EQ(status, 0);
        expect_one_second(static_cast<long>(zm::test::read_file(raw).size() / 2), 48000,
                          "opusdec");
    }
}

} // namespace

namespace {

// AV1 from libaom in both containers that carry it: the av1C record in the header, read back
// by our demuxer and decoder and by mediainfo.
TEST(DefaultCodecs, Av1FromLibaomInMatroskaAndMp4)
{
    TempDir dir;
    for (const char *name : {"av1.mkv", "av1.mp4"}) {
        const std::string out = dir.file(name);
        ChildResult r = zm::test::run_zembra_batch(
            {"-f", "graph", "-i", kPicture, "-c:v", "libaom-av1", "-cpu-used", "8", "-crf", "30",
             out});
        ASSERT_EQ(r.exit_status, 0) << name << r.err;
        r = zm::test::run_zembra_batch({"-i", out, "-f", "framecrc", "-"});
        ASSERT_EQ(r.exit_status, 0) << name << r.err;
        EXPECT_EQ(framecrc_totals(r.out)[0].first, kFrames) << name << r.out;
        if (zm_test::have_program("mediainfo"))
            EXPECT_EQ(mediainfo("Video;%Format% %Format_Profile% %Width%x%Height%", out),
                      "AV1 Main@L2.0 64x48")
                << name;
    }
}

} // namespace

namespace {

// 10-bit pictures through x264 and x265 (Debian builds both depths into the one library): the
// streams say High 10 / Main 10 and keep every picture.
TEST(LibraryEncoders, TenBitH264AndHevc)
{
    TempDir dir;
    // x265 keeps some of its own allocations past its close; the leak checker looks past it.
    zm::test::write_file(dir.file("lsan.supp"), "leak:libx265.so\n");
    zm::test::RunOptions options;
    options.env = {"LSAN_OPTIONS=suppressions=" + dir.file("lsan.supp")};
    struct Case {
        const char *encoder;
        const char *mediainfo;
    } cases[] = {
        {"libx264", "AVC High 10 10"},
        {"libx265", "HEVC Main 10 10"},
    };
    for (const Case &c : cases) {
        const std::string out = dir.file(std::string(c.encoder) + ".mkv");
        ChildResult r = zm::test::run_zembra_batch({"-f", "graph", "-i", kPicture, "-pix_fmt",
                                                    "yuv420p10le", "-c:v", c.encoder, "-preset",
                                                    "ultrafast", out},
                                                   options);
        ASSERT_EQ(r.exit_status, 0) << c.encoder << r.err;
        r = zm::test::run_zembra_batch({"-i", out, "-c", "copy", "-f", "framecrc", "-"});
        ASSERT_EQ(r.exit_status, 0) << c.encoder << r.err;
        EXPECT_EQ(framecrc_totals(r.out)[0].first, kFrames) << c.encoder << r.out;
        if (zm_test::have_program("mediainfo")) {
            std::string info = mediainfo("Video;%Format% %Format_Profile% %BitDepth%", out);
            // "High 10@L1" / "Main 10@L1@Main": the level and tier do not matter here.
            const size_t at = info.find('@');
            if (at != std::string::npos)
                info.erase(at, info.rfind(' ') - at);
            EXPECT_EQ(info, c.mediainfo) << c.encoder;
        }
    }
}

} // namespace

namespace {

void put_le(std::string &s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s += char(v >> (8 * i));
}

constexpr int kRate = 48000;

// Channel `ch` of the 5.1 fixture carries a tone of its own.
double channel_frequency(int ch)
{
    return 440.0 + 110 * ch;
}

// A 5.1 (FL FR FC LFE BL BR) WAVE_FORMAT_EXTENSIBLE file of one second, 16-bit.
std::string surround_wav()
{
    std::string data;
    for (int i = 0; i < kRate; i++)
        for (int ch = 0; ch < 6; ch++)
            put_le(data, uint16_t(int16_t(8000 * std::sin(2 * M_PI * channel_frequency(ch) * i / kRate))),
                   2);
    std::string s = "RIFF";
    put_le(s, 4 + 8 + 40 + 8 + data.size(), 4);
    s += "WAVEfmt ";
    put_le(s, 40, 4);
    put_le(s, 0xfffe, 2);
    put_le(s, 6, 2);
    put_le(s, kRate, 4);
    put_le(s, kRate * 12, 4);
    put_le(s, 12, 2);
    put_le(s, 16, 2);
    put_le(s, 22, 2);
    put_le(s, 16, 2);
    put_le(s, 0x3f, 4);
    const uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    s.append(reinterpret_cast<const char *>(pcm_guid), 16);
    s += "data";
    put_le(s, data.size(), 4);
    return s + data;
}

// 5.1 sound into Opus (mapping family 1) in Matroska: GStreamer's demuxer and decoder give
// every channel back in its place (the LFE channel is low-passed by Opus and not looked at).
TEST(LibraryEncoders, SurroundOpusKeepsChannelOrderForGStreamer)
{
    if (!zm_test::have_program("gst-launch-1.0"))
        GTEST_SKIP() << "GStreamer's gst-launch-1.0 is not installed";
    TempDir dir;
    zm::test::write_file(dir.file("in.wav"), surround_wav());
    const std::string out = dir.file("surround.mka");
    ChildResult r = zm::test::run_zembra_batch(
        {"-i", dir.file("in.wav"), "-c:a", "libopus", "-b:a", "320k", "-f", "matroska", out});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("5.1"), std::string::npos) << r.err;
    int status = 0;
    zm_test::run_command("gst-launch-1.0 -q filesrc location=" + out +
                             " ! matroskademux ! opusdec ! audio/x-raw,format=S16LE ! filesink "
                             "location=" + dir.file("peer.raw"),
                         &status);
    ASSERT_EQ(status, 0);
    const std::string raw = zm::test::read_file(dir.file("peer.raw"));
    std::vector<float> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); i++) {
        int16_t v;
        std::memcpy(&v, raw.data() + 2 * i, 2);
        samples[i] = v / 32768.f;
    }
    ASSERT_GE(samples.size(), size_t(kRate) * 6);
    for (int ch = 0; ch < 6; ch++) {
        if (ch == 3)
            continue;
        const double own = zm::test::tone_power(samples, 6, ch, channel_frequency(ch), kRate);
        for (int other = 0; other < 6; other++)
            if (other != ch)
                EXPECT_GT(own, 100 * zm::test::tone_power(samples, 6, ch, channel_frequency(other), kRate))
                    << "channel " << ch << " holds the tone of channel " << other;
    }
}

} // namespace

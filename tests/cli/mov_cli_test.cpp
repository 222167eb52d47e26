// MP4/MOV end to end through the real binary: PCM through QuickTime and back, the moov moved
// to the front, stream copy between Matroska and MP4 both ways (files made by GStreamer), SubRip
// to timed text and back, and the errors users meet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;
using zm::test::y4m_size;

using Args = std::vector<std::string>;

// Scripted runs: no banner, no keys, outputs overwritten.
ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

bool have_gstreamer()
{
    return std::system("gst-inspect-1.0 x264enc >/dev/null 2>&1") == 0 &&
           std::system("gst-inspect-1.0 matroskamux >/dev/null 2>&1") == 0 &&
           std::system("gst-inspect-1.0 opusenc >/dev/null 2>&1") == 0;
}

TEST(MovCli, PcmThroughQuickTimeAndBackWithTheMoovInFront)
{
    TempDir dir;
    const std::string pcm = random_bytes(8000 * 4, 5);
    write_file(dir.file("in.raw"), pcm);
    for (const char *flags : {"", "+faststart"}) {
        SCOPED_TRACE(flags);
        Args a = {"-v", "error", "-f", "s16le", "-ar", "8000", "-ac", "2", "-i",
                  dir.file("in.raw"), "-c", "copy", "-metadata", "title=Night X"};
        if (*flags)
            a.insert(a.end(), {"-movflags", flags});
        a.push_back(dir.file("a.mov"));
        auto r = zembra(a);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string mov = read_file(dir.file("a.mov"));
        EXPECT_EQ(mov.substr(4, 4), "ftyp");
        EXPECT_EQ(mov.substr(mov.find("qt  ") + 16, 4), *flags ? "moov" : "mdat");
        r = zembra({"-i", dir.file("a.mov")});
        EXPECT_NE(r.err.find("Input #0, mov,mp4,m4a,3gp,3g2,mj2, from"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("    title           : Night X\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Duration: 00:00:01.00"), std::string::npos) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("a.mov"), "-c", "copy", "-f", "s16le",
                    dir.file("b.raw")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("b.raw")), pcm);
    }
}

TEST(MovCli, RefusalsSayWhy)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(4800, 6));
    // MP4 has no entry for this PCM; a moov at the end cannot go to a pipe.
    auto r = zembra({"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", dir.file("in.raw"), "-c",
                     "copy", dir.file("a.mp4")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("codec not currently supported in container"), std::string::npos) << r.err;
    write_file(dir.file("cut.mp4"), std::string("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24));
    r = zembra({"-i", dir.file("cut.mp4"), "-f", "null", "-"});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("moov atom not found"), std::string::npos) << r.err;
}

TEST(MovCli, StreamCopyBetweenMatroskaAndMp4BothWays)
{
    if (!have_gstreamer())
        GTEST_SKIP() << "GStreamer with x264enc, opusenc and matroskamux is not installed; "
                        "peer check skipped";
    TempDir dir;
    const std::string src = dir.file("g.mkv");
    std::system(("gst-launch-1.0 -q videotestsrc num-buffers=12 ! video/x-raw,width=64,height=48,"
                 "framerate=25/1 ! x264enc key-int-max=5 bframes=2 ! matroskamux name=m ! "
                 "filesink location=" + src + " audiotestsrc num-buffers=6 samplesperbuffer=960 ! "
                 "audio/x-raw,rate=48000,channels=1 ! opusenc ! m. >/dev/null 2>&1").c_str());
    auto crc = [&](const std::string &in) {
        auto r = zembra({"-v", "error", "-i", in, "-c", "copy", "-f", "framemd5", "-"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        // Sizes and checksums of the packets, without timestamps (the containers' time bases
        // differ).
        std::string sums;
        size_t at = 0;
        while ((at = r.out.find('\n', at)) != std::string::npos) {
            const size_t next = r.out.find('\n', at + 1);
            const std::string line = r.out.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (!line.empty() && line[0] != '#') {
                const size_t last = line.rfind(',');
                const size_t size = line.rfind(',', last - 1);
                sums += line.substr(0, line.find(',')) + line.substr(size) + "\n";
            }
            at++;
        }
        return sums;
    };
    auto r = zembra({"-v", "error", "-i", src, "-c", "copy", dir.file("a.mp4")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.mp4"), "-c", "copy", dir.file("b.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string want = crc(src);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(crc(dir.file("a.mp4")), want);
    EXPECT_EQ(crc(dir.file("b.mkv")), want);
}

// SubRip becomes timed text in MP4 and comes back unchanged, gaps between cues included, also
// by way of Matroska.
TEST(MovCli, SubRipToTimedTextAndBack)
{
    TempDir dir;
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nHello <i>there</i> <b>you</b>\n"
                            "line two\n\n2\n00:00:02,500 --> 00:00:03,000\n\xC3\xBC<u>ber</u>\n\n"
                            "3\n00:00:04,000 --> 00:00:05,250\nBye\n\n";
    write_file(dir.file("a.srt"), srt);
    auto r = zembra({"-v", "error", "-i", dir.file("a.srt"), dir.file("a.mp4")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("a.mp4")});
    EXPECT_NE(r.err.find("Subtitle: mov_text (tx3g / 0x67337874)"), std::string::npos) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.mp4"), dir.file("b.srt")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("b.srt")), srt);
    for (const char *via : {"c.mkv", "c.mp4"}) {
        SCOPED_TRACE(via);
        r = zembra({"-v", "error", "-i", dir.file("a.mp4"), dir.file(via)});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file(via), dir.file("d.mp4")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("d.mp4"), dir.file("d.srt")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("d.srt")), srt);
    }
    // SubRip cannot be copied into MP4, nor timed text into Matroska: the errors name them.
    r = zembra({"-i", dir.file("a.srt"), "-c", "copy", dir.file("e.mp4")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Could not find tag for codec subrip in stream #0"), std::string::npos)
        << r.err;
    r = zembra({"-i", dir.file("a.mp4"), "-c", "copy", dir.file("e.mkv")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Codec mov_text of stream 0 is not supported in Matroska"),
              std::string::npos) << r.err;
}

} // namespace

// An s16 mono tone that starts after `silence` samples of silence.
std::string tone_after_silence(size_t silence, size_t total)
{
    std::string pcm(total * 2, '\0');
    for (size_t i = silence; i < total; i++) {
        const auto v = static_cast<int16_t>(((i / 20) & 1) ? 12000 : -12000);
        pcm[2 * i] = static_cast<char>(v & 0xFF);
        pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    return pcm;
}

// The first sample whose magnitude passes a threshold, or -1.
long onset(const std::string &pcm)
{
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto v = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) |
                                            static_cast<uint8_t>(pcm[i + 1]) << 8);
        if (v > 3000 || v < -3000)
            return static_cast<long>(i / 2);
    }
    return -1;
}

// The encoder's priming and end padding go into the edit list, and reading the file trims them:
// the sound comes back at its place and with its length, also after a stream copy.
TEST(MovCli, AacEncodeDecodesToTheInputLengthAndPlace)
{
    TempDir dir;
    const size_t samples = 44101, silence = 22050;
    const std::string pcm = tone_after_silence(silence, samples);
    write_file(dir.file("in.raw"), pcm);
    auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "44100", "-ac", "1", "-i",
                     dir.file("in.raw"), "-c:a", "libvo_aacenc", dir.file("a.m4a")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.m4a"), "-c", "copy", dir.file("copy.mp4")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const char *name : {"a.m4a", "copy.mp4"}) {
        SCOPED_TRACE(name);
        r = zembra({"-v", "error", "-i", dir.file(name), "-f", "s16le", "-ac", "1",
                    dir.file("back.raw")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // The edit list counts in milliseconds: up to one more is kept, none is lost.
        const std::string back = read_file(dir.file("back.raw"));
        EXPECT_GE(back.size(), pcm.size());
        EXPECT_LE(back.size(), pcm.size() + 2 * 44);
        EXPECT_NEAR(onset(back), static_cast<long>(silence), 64);
    }
}

TEST(MovCli, TrackMatrixTurnsThePictureAndSurvivesStreamCopy)
{
    // A phone-style file: the picture stored as shot, the tkhd matrix saying how to show it.
    struct Case {
        const char *rotation;
        const char *filters; // what shows the stored picture the same way
    } const cases[] = {{"90", "transpose=clock"}, {"270", "transpose=cclock"}};
    TempDir dir;
    auto r = zembra({"-v", "error", "-f", "graph", "-i",
                     "testpattern=size=64x48:rate=25:duration=0.2", "-c:v", "libjpeg",
                     dir.file("plain.mov")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotation);
        r = zembra({"-v", "error", "-display_rotation", c.rotation, "-i", dir.file("plain.mov"),
                    "-c", "copy", dir.file("turned.mov")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("turned.mov"), "-c", "copy",
                    dir.file("copy.mp4")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-i", dir.file("copy.mp4")});
        EXPECT_NE(r.err.find("      Display Matrix: rotation of "), std::string::npos) << r.err;

        r = zembra({"-v", "error", "-i", dir.file("copy.mp4"), "-pix_fmt", "yuv420p",
                    dir.file("shown.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("plain.mov"), "-vf", c.filters, "-pix_fmt",
                    "yuv420p", dir.file("filtered.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string shown = read_file(dir.file("shown.y4m"));
        EXPECT_EQ(y4m_size(shown), "48 H64");
        EXPECT_EQ(shown, read_file(dir.file("filtered.y4m")));

        r = zembra({"-v", "error", "-noautorotate", "-i", dir.file("copy.mp4"), "-pix_fmt",
                    "yuv420p", dir.file("stored.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(y4m_size(read_file(dir.file("stored.y4m"))), "64 H48");
    }
    // Encoding keeps the matrix when the picture is not turned, and turns it otherwise, once.
    struct Encoded {
        const char *autorotate;
        const char *stored, *shown;
    } const encoded[] = {{"-noautorotate", "64x48", "48 H64"}, {"-autorotate", "48x64", "48 H64"}};
    for (const Encoded &e : encoded) {
        SCOPED_TRACE(e.autorotate);
        r = zembra({"-v", "error", "-display_rotation", "90", e.autorotate, "-f", "graph", "-i",
                    "testpattern=size=64x48:rate=25:duration=0.2", "-c:v", "libjpeg",
                    dir.file("encoded.mov")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-i", dir.file("encoded.mov")});
        EXPECT_NE(r.err.find(std::string("rgb24, ") + e.stored), std::string::npos) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("encoded.mov"), "-pix_fmt", "yuv420p",
                    dir.file("shown.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(y4m_size(read_file(dir.file("shown.y4m"))), e.shown);
    }
    // Without a rotation the matrix stays the identity, and no side data appears.
    r = zembra({"-v", "error", "-i", dir.file("plain.mov"), "-c", "copy", dir.file("same.mov")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("same.mov")});
    EXPECT_EQ(r.err.find("Display Matrix"), std::string::npos) << r.err;
}

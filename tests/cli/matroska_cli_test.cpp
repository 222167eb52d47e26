// Matroska and WebM end to end through the real binary: a stream copy in and out that keeps
// every sample, the summary of what was written, SubRip subtitles through Matroska, an Opus
// encode that keeps the input's length, attachments kept by a stream copy, and WebM refusing
// codecs it may not carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/gst_buffers.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

// Scripted runs: no banner, no keys, outputs overwritten.
ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

TEST(MatroskaCli, CopyInAndOutKeepsSamplesAndMetadata)
{
    TempDir dir;
    const std::string pcm = random_bytes(48000 * 4, 3);
    write_file(dir.file("in.raw"), pcm);
    auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                     dir.file("in.raw"), "-c", "copy", "-metadata", "title=Night X",
                     "-metadata:s:a:0", "language=ger", dir.file("a.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("a.mkv")).substr(0, 4), "\x1A\x45\xDF\xA3");
    r = zembra({"-i", dir.file("a.mkv")});
    EXPECT_NE(r.err.find("Input #0, matroska,webm, from"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("    title           : Night X\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Duration: 00:00:01.00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(ger): Audio: pcm_s16le"), std::string::npos) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.mkv"), "-c", "copy", "-f", "s16le",
                dir.file("b.raw")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("b.raw")), pcm);
}

TEST(MatroskaCli, SubRipThroughMatroskaAndBack)
{
    // Text subtitles are picked without -map and come back as they went in.
    TempDir dir;
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nHello <i>there</i>\nline two\n\n"
                            "2\n00:00:03,000 --> 00:00:04,000\nBye\n\n";
    write_file(dir.file("a.srt"), srt);
    auto r = zembra({"-v", "error", "-i", dir.file("a.srt"), "-c", "copy", dir.file("a.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("a.mkv")});
    EXPECT_NE(r.err.find("Subtitle: subrip"), std::string::npos) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.mkv"), "-c", "copy", dir.file("b.srt")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("b.srt")), srt);
}

// The encoder's priming and end padding travel as CodecDelay and DiscardPadding, so the
// decoded sound is as long as the input, to the sample, whatever its length.
TEST(MatroskaCli, OpusEncodeDecodesToTheInputLength)
{
    TempDir dir;
    const size_t samples = 24001; // not a whole number of 20 ms frames
    const std::string pcm = random_bytes(samples * 4, 5);
    write_file(dir.file("in.raw"), pcm);
    for (const char *name : {"a.mkv", "a.webm"}) {
        SCOPED_TRACE(name);
        auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                         dir.file("in.raw"), "-c:a", "libopus", dir.file(name)});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file(name), "-f", "s16le", "-ar", "48000", "-ac",
                    "2", dir.file("back.raw")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("back.raw")).size(), pcm.size());
        // A stream copy keeps the padding, through the demuxer and the muxer.
        r = zembra({"-v", "error", "-i", dir.file(name), "-c", "copy", dir.file("copy.mkv")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("copy.mkv"), "-f", "s16le", dir.file("c.raw")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("c.raw")).size(), pcm.size());
    }
    // GStreamer's demuxer and decoder trim the same samples.
    if (std::system("gst-inspect-1.0 matroskademux >/dev/null 2>&1") != 0 ||
        std::system("gst-inspect-1.0 opusdec >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer with matroskademux and opusdec is not installed; peer check "
                        "skipped";
    ASSERT_EQ(std::system(("gst-launch-1.0 -q filesrc location=" + dir.file("a.mkv") +
                           " ! matroskademux ! opusdec ! audio/x-raw,format=S16LE ! filesink "
                           "location=" + dir.file("g.raw") + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("g.raw")).size(), pcm.size());
}

// An attached font survives "-map 0 -c copy" with its name, type, title and bytes, as our
// summary, mediainfo and GStreamer's demuxer see it.
TEST(MatroskaCli, StreamCopyKeepsAttachments)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(19200, 6));
    write_file(dir.file("Sans.ttf"), random_bytes(5000, 7));
    auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                     dir.file("in.raw"), "-attach", dir.file("Sans.ttf"), "-metadata:s:t",
                     "mimetype=application/x-truetype-font", "-metadata:s:t", "title=A font",
                     "-c", "copy", dir.file("a.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.mkv"), "-map", "0", "-c", "copy",
                dir.file("b.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("b.mkv")});
    EXPECT_NE(r.err.find("Stream #0:1: Attachment: ttf\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("      filename        : Sans.ttf\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("      title           : A font\n"), std::string::npos) << r.err;
    if (zm_test::have_program("mediainfo"))
        EXPECT_EQ(zm_test::mediainfo_field(dir.file("b.mkv"), "General", "Attachments"),
                  "Sans.ttf");
    if (!zm_test::have_gstreamer_elements({"matroskademux", "fakesink"}))
        GTEST_SKIP() << "GStreamer with matroskademux is not installed; peer check skipped";
    const std::string tags = zm_test::run_command("gst-launch-1.0 -t filesrc location=" +
                                                  dir.file("b.mkv") +
                                                  " ! matroskademux ! fakesink 2>&1");
    EXPECT_NE(tags.find("attachment: buffer of 5000 bytes, type: application/x-truetype-font"),
              std::string::npos)
        << tags;
}

TEST(MatroskaCli, WebmRefusesWhatItMayNotCarry)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(4800, 4));
    auto r = zembra({"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", dir.file("in.raw"), "-c",
                     "copy", dir.file("a.webm")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("supported for WebM"), std::string::npos) << r.err;
}

} // namespace

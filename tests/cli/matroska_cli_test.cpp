// Matroska and WebM end to end through the real binary: a stream copy in and out that keeps
// every sample, the summary of what was written, SubRip subtitles through Matroska, an Opus
// encode that keeps the input's length, attachments kept by a stream copy, and WebM refusing
// codecs it may not carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
using zm::test::y4m_size;

using Args = std::vector<std::string>;

// Scripted runs: no banner, no keys, outputs overwritten.
ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

// Raw PCM goes into Matroska and out again with -c copy both times, so no encoder touches it and
// the final comparison can ask for equal bytes.
TEST(MatroskaCli, CopyInAndOutKeepsSamplesAndMetadata)
{
    TempDir dir;
    // 48000 frames of two channels at two bytes each make 192000 bytes, exactly one second; the
    // Duration check below depends on this size.
    const std::string pcm = random_bytes(48000 * 4, 3);
    write_file(dir.file("in.raw"), pcm);
    auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                     dir.file("in.raw"), "-c", "copy", "-metadata", "title=Night X",
                     "-metadata:s:a:0", "language=ger", dir.file("a.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // These four bytes are the id of the EBML header that opens a Matroska file, the same id that
    // one_frame_mkv() writes by hand.
    EXPECT_EQ(read_file(dir.file("a.mkv")).substr(0, 4), "\x1A\x45\xDF\xA3");
    // With no output named, this run is there for the summary it prints to stderr, so its exit
    // status is not asserted.
    r = zembra({"-i", dir.file("a.mkv")});
    EXPECT_NE(r.err.find("Input #0, matroska,webm, from"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("    title           : Night X\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Duration: 00:00:01.00"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(ger): Audio: pcm_s16le"), std::string::npos) << r.err;
    // The s16le format writes bare samples with no header, which lets b.raw be compared with the
    // original input as a whole.
    r = zembra({"-v", "error", "-i", dir.file("a.mkv"), "-c", "copy", "-f", "s16le",
                dir.file("b.raw")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("b.raw")), pcm);
}

TEST(MatroskaCli, SubRipThroughMatroskaAndBack)
{
    // Text subtitles are picked without -map and come back as they went in.
    TempDir dir;
    // The final check compares bytes, so this text must already have the layout the SubRip writer
    // produces: cues numbered from 1, comma before the milliseconds, and a blank line after the
    // last cue as well.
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
    // A 20 ms Opus frame at 48 kHz holds 960 samples and 24001 is 25 x 960 + 1, so a decoder that
    // returned whole frames without trimming could not hit this length.
    const size_t samples = 24001; // not a whole number of 20 ms frames
    const std::string pcm = random_bytes(samples * 4, 5);
    write_file(dir.file("in.raw"), pcm);
    // Each pass overwrites back.raw, copy.mkv and c.raw, and the assertions on the exit status
    // keep a failed run from being judged by the files of an earlier one. The file a.mkv outlives
    // the loop, for the GStreamer check.
    for (const char *name : {"a.mkv", "a.webm"}) {
        SCOPED_TRACE(name);
        auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                         dir.file("in.raw"), "-c:a", "libopus", dir.file(name)});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file(name), "-f", "s16le", "-ar", "48000", "-ac",
                    "2", dir.file("back.raw")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Opus is lossy, so sizes are compared and not contents: 24001 stereo samples of four
        // bytes are 96004 bytes.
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
    // The caps filter fixes the output to 16-bit samples, so that the size of g.raw can be held
    // against the size of the stereo input.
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
    // The length 5000 turns up again in the text expected from GStreamer at the end of this test;
    // change the two together.
    write_file(dir.file("Sans.ttf"), random_bytes(5000, 7));
    auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                     dir.file("in.raw"), "-attach", dir.file("Sans.ttf"), "-metadata:s:t",
                     "mimetype=application/x-truetype-font", "-metadata:s:t", "title=A font",
                     "-c", "copy", dir.file("a.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Here -map 0 selects the whole input, so the attachment is copied along with the audio.
    r = zembra({"-v", "error", "-i", dir.file("a.mkv"), "-map", "0", "-c", "copy",
                dir.file("b.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("b.mkv")});
    // The audio is stream 0 and the attached file follows it, hence index 1 for the attachment.
    EXPECT_NE(r.err.find("Stream #0:1: Attachment: ttf\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("      filename        : Sans.ttf\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("      title           : A font\n"), std::string::npos) << r.err;
    // This check is simply passed over when mediainfo is absent. It has to come before the
    // GStreamer one, because GTEST_SKIP returns from the test at once.
    if (zm_test::have_program("mediainfo"))
        EXPECT_EQ(zm_test::mediainfo_field(dir.file("b.mkv"), "General", "Attachments"),
                  "Sans.ttf");
    if (!zm_test::have_gstreamer_elements({"matroskademux", "fakesink"}))
        GTEST_SKIP() << "GStreamer with matroskademux is not installed; peer check skipped";
    // The -t option makes gst-launch print the tags it receives, and the demuxer reports attached
    // files as tags. Stderr is merged in so that the failure message shows the pipeline's errors
    // too.
    const std::string tags = zm_test::run_command("gst-launch-1.0 -t filesrc location=" +
                                                  dir.file("b.mkv") +
                                                  " ! matroskademux ! fakesink 2>&1");
    EXPECT_NE(tags.find("attachment: buffer of 5000 bytes, type: application/x-truetype-font"),
              std::string::npos)
        << tags;
}

// WebM admits Vorbis and Opus for sound. Since -c copy rules out a conversion, raw PCM must end in
// an error that names the container.
TEST(MatroskaCli, WebmRefusesWhatItMayNotCarry)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(4800, 4));
    auto r = zembra({"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", dir.file("in.raw"), "-c",
                     "copy", dir.file("a.webm")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("supported for WebM"), std::string::npos) << r.err;
}

// A Matroska element: its id bytes, an eight-byte size and the payload.
std::string element(const std::string &id, const std::string &payload)
{
    // The leading 0x01 marks an EBML size of eight bytes and leaves seven for the value, so the
    // loop starts at a shift of 48. A payload of 5000 bytes (0x1388) gets the size 01 00 00 00 00
    // 00 13 88.
    std::string out = id + '\x01';
    for (int i = 6; i >= 0; i--)
        out += char(uint64_t(payload.size()) >> (8 * i));
    return out + payload;
}

// The payload is a single byte, so v can be at most 255; a larger argument would be cut down when
// converted to uint8_t. The 64 and 48 used for the picture fit.
std::string uint_element(const std::string &id, uint8_t v)
{
    return element(id, std::string(1, char(v)));
}

std::string float_element(const std::string &id, double v)
{
    // The bit pattern of the double is copied into an integer, and shifting that integer gives
    // big-endian bytes on any host. For 90.0, which is 0x4056800000000000, the payload starts 40
    // 56 80 and the rest is zero.
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    std::string be;
    for (int i = 7; i >= 0; i--)
        be += char(bits >> (8 * i));
    return element(id, be);
}

// A one-frame 64x48 MJPEG Matroska file with `video` (crop, projection) in its Video element,
// as another muxer might write it.
std::string one_frame_mkv(const std::string &jpeg, const std::string &video)
{
    const std::string header = element("\x1A\x45\xDF\xA3", element("\x42\x82", "matroska"));
    // The payload is 0x0F4240, or 1000000 nanoseconds, so the file's timestamps count in
    // milliseconds.
    const std::string info = element("\x15\x49\xA9\x66", element("\x2A\xD7\xB1", "\x0F\x42\x40"));
    // Track number 1 given here must agree with the track in the block header below. The caller's
    // elements are appended after width and height, inside Video, so they must already be complete
    // elements.
    const std::string track =
        element("\xAE", uint_element("\xD7", 1) + uint_element("\x73\xC5", 1) +
                             uint_element("\x83", 1) + element("\x86", "V_MJPEG") +
                             element("\xE0", uint_element("\xB0", 64) +
                                                  uint_element("\xBA", 48) + video));
    // The block header is track 1 (0x81), a two-byte relative time of zero and the keyframe flag
    // 0x80. The explicit length 4 is needed because a string built from the bare literal would
    // stop at the first zero byte.
    const std::string cluster =
        element("\x1F\x43\xB6\x75",
                uint_element("\xE7", 0) + element("\xA3", std::string("\x81\0\0\x80", 4) + jpeg));
    return header + element("\x18\x53\x80\x67",
                            info + element("\x16\x54\xAE\x6B", track) + cluster);
}

// One 64x48 test pattern picture as JPEG; empty when it could not be made.
std::string jpeg_frame(const TempDir &dir)
{
    // A failure is passed on as an empty string because gtest's ASSERT macros work only in
    // functions returning void; the tests that call this assert that the result is not empty.
    auto r = zembra({"-v", "error", "-f", "graph", "-i", "testpattern=size=64x48:rate=25",
                     "-frames:v", "1", "-c:v", "libjpeg", dir.file("frame.jpg")});
    return r.exit_status == 0 ? read_file(dir.file("frame.jpg")) : "";
}

TEST(MatroskaCli, PixelCropReachesThePictureThroughOurMuxersWithApplyCropping)
{
    TempDir dir;
    const std::string jpeg = jpeg_frame(dir);
    ASSERT_FALSE(jpeg.empty());
    // Top 4, bottom 2, left 8, right 6: 50x42 of 64x48.
    const std::string crop = uint_element("\x54\xBB", 4) + uint_element("\x54\xAA", 2) +
                             uint_element("\x54\xCC", 8) + uint_element("\x54\xDD", 6);
    write_file(dir.file("cropped.mkv"), one_frame_mkv(jpeg, crop));
    auto r = zembra({"-v", "error", "-i", dir.file("cropped.mkv"), "-c", "copy",
                     dir.file("ours.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("ours.mkv")});
    // The summary prints left/right/top/bottom, a different order from the top, bottom, left,
    // right in which the elements were built.
    EXPECT_NE(r.err.find("8/6/4/2"), std::string::npos) << r.err;
    // The crop comes from the container, so the modes codec and none leave the stored 64x48. The
    // sizes are written the way y4m_size() returns them, as in a header reading W50 H42.
    struct Case {
        const char *mode; // -apply_cropping, or null for the default
        const char *size;
    } const cases[] = {{nullptr, "50 H42"}, {"all", "50 H42"}, {"container", "50 H42"},
                       {"codec", "64 H48"}, {"none", "64 H48"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "default");
        Args a = {"-v", "error"};
        // The option has to stand before -i to apply to that input. In the null case nothing is
        // added, which tests the built-in default.
        if (c.mode)
            a.insert(a.end(), {"-apply_cropping", c.mode});
        a.insert(a.end(), {"-i", dir.file("ours.mkv"), "-pix_fmt", "yuv420p", dir.file("out.y4m")});
        r = zembra(a);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(y4m_size(read_file(dir.file("out.y4m"))), c.size);
    }
    // The cropped picture is the stored one's inside.
    r = zembra({"-v", "error", "-i", dir.file("ours.mkv"), "-pix_fmt", "yuv420p",
                dir.file("cropped.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Cropping is switched off here so that the filter sees the full 64x48 picture; otherwise it
    // would be cut twice. The filter takes width, height, x and y, so 8 and 4 are the left and top
    // crop.
    r = zembra({"-v", "error", "-apply_cropping", "none", "-i", dir.file("ours.mkv"), "-vf",
                "crop=50:42:8:4", "-pix_fmt", "yuv420p", dir.file("filtered.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("cropped.y4m")), read_file(dir.file("filtered.y4m")));
    // Into MP4 as its clean aperture, and back.
    r = zembra({"-v", "error", "-i", dir.file("ours.mkv"), "-c", "copy", dir.file("a.mov")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-v", "error", "-i", dir.file("a.mov"), "-c", "copy", dir.file("back.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The file a.mov shows that the crop was written to MP4, and back.mkv that it was read from
    // there and written to Matroska again.
    for (const char *name : {"a.mov", "back.mkv"}) {
        SCOPED_TRACE(name);
        r = zembra({"-v", "error", "-i", dir.file(name), "-pix_fmt", "yuv420p",
                    dir.file("again.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("again.y4m")), read_file(dir.file("cropped.y4m")));
    }
    // The four letters are the type of the clean aperture box, so the crop is found as metadata in
    // the file.
    EXPECT_NE(read_file(dir.file("a.mov")).find("clap"), std::string::npos);

    // Crop values that leave no picture are refused with a warning.
    write_file(dir.file("bad.mkv"), one_frame_mkv(jpeg, uint_element("\x54\xCC", 64)));
    // This run leaves out -v error because the warning must reach stderr. The exit status must
    // still be 0, with the picture at its full size.
    r = zembra({"-i", dir.file("bad.mkv"), "-pix_fmt", "yuv420p", dir.file("bad.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Invalid container cropping 64/0/0/0 for 64x48; ignored"),
              std::string::npos) << r.err;
    EXPECT_EQ(y4m_size(read_file(dir.file("bad.y4m"))), "64 H48");
}

TEST(MatroskaCli, ProjectionRollTurnsThePictureAndCrossesToMp4)
{
    TempDir dir;
    const std::string jpeg = jpeg_frame(dir);
    ASSERT_FALSE(jpeg.empty());
    // A quarter turn swaps the sides, so 64x48 becomes 48x64, while a yaw of 180 only mirrors. In
    // the last case the mirroring comes first; the filters in the other order would give a picture
    // half a turn away.
    struct Case {
        double yaw, roll; // degrees, counter-clockwise
        const char *filters;
        const char *size;
    } const cases[] = {{0, 90, "transpose=cclock", "48 H64"},
                       {0, -90, "transpose=clock", "48 H64"},
                       {180, 0, "hflip", "64 H48"},
                       {180, 90, "hflip,transpose=cclock", "48 H64"}};
    // This file holds the same JPEG without a projection. Filtering it gives the reference
    // picture, so any difference in the comparison comes from the turn and not from the source.
    write_file(dir.file("plain.mkv"), one_frame_mkv(jpeg, ""));
    ChildResult r;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filters);
        const std::string projection =
            element("\x76\x70", uint_element("\x76\x71", 0) + float_element("\x76\x73", c.yaw) +
                                     float_element("\x76\x75", c.roll));
        write_file(dir.file("turned.mkv"), one_frame_mkv(jpeg, projection));
        // Through our Matroska muxer, then into MP4 and back.
        r = zembra({"-v", "error", "-i", dir.file("turned.mkv"), "-c", "copy",
                    dir.file("ours.mkv")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("ours.mkv"), "-c", "copy", dir.file("a.mov")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("a.mov"), "-c", "copy", dir.file("back.mkv")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        r = zembra({"-v", "error", "-i", dir.file("plain.mkv"), "-vf", c.filters, "-pix_fmt",
                    "yuv420p", dir.file("filtered.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Looking at each stage separately shows which step lost the turn: our Matroska muxer, the
        // way into MP4, or the way back.
        for (const char *name : {"ours.mkv", "a.mov", "back.mkv"}) {
            SCOPED_TRACE(name);
            r = zembra({"-v", "error", "-i", dir.file(name), "-pix_fmt", "yuv420p",
                        dir.file("shown.y4m")});
            ASSERT_EQ(r.exit_status, 0) << r.err;
            const std::string shown = read_file(dir.file("shown.y4m"));
            // Comparing with the reference alone would pass if both pictures had the same wrong
            // size, so the expected size is checked on its own.
            EXPECT_EQ(y4m_size(shown), c.size);
            EXPECT_EQ(shown, read_file(dir.file("filtered.y4m")));
        }
        // With autorotation off the picture must come out as 64x48 after three stream copies,
        // which shows that the turn travelled as metadata and the stored picture kept its shape.
        r = zembra({"-v", "error", "-noautorotate", "-i", dir.file("back.mkv"), "-pix_fmt",
                    "yuv420p", dir.file("stored.y4m")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(y4m_size(read_file(dir.file("stored.y4m"))), "64 H48");
    }
    // A pitched (spherical-style) pose is no picture turn: shown as stored, with a warning.
    write_file(dir.file("pitched.mkv"),
               one_frame_mkv(jpeg, element("\x76\x70", float_element("\x76\x74", 30))));
    // As with the bad crop, normal verbosity is kept so that the warning can be read, and the run
    // must still succeed.
    r = zembra({"-i", dir.file("pitched.mkv"), "-pix_fmt", "yuv420p", dir.file("pitched.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Ignoring non-2D rectangular projection."), std::string::npos) << r.err;
    EXPECT_EQ(y4m_size(read_file(dir.file("pitched.y4m"))), "64 H48");
}

} // namespace

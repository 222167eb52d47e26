// Raw H.264 and HEVC elementary streams through the real binary: the summary without a decoder,
// stream copies that keep every byte, and streams that are not what they claim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/cli_files.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"

namespace {

using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;

// Runs the command-line binary on raw HEVC and H.264 files and judges it by exit status, log text
// and output bytes. The inputs are encoded on the spot into a temporary directory, so a test whose
// encoder is absent skips itself. summary_of() names no output file, so its callers look only at
// the stream description on standard error and not at the exit status.
std::string summary_of(const std::string &path)
{
    return run_zembra({"-hide_banner", "-nostdin", "-i", path}).err;
}

// Covers profile, pixel format, bit depth and size as read from the stream headers. Every case is
// encoded to the same path, replacing the one before.
TEST(AnnexbCli, HevcSummaryIsCompleteWithoutADecoder)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    struct Case {
        const char *args;
        int w, h;
        const char *expect;
    };
    // The first case pins the whole line including rates; the others stop after the size, as they
    // are about profile and pixel format. The 66x50 picture is not a multiple of the coding block
    // size, so the right size needs the cropping applied.
    const Case cases[] = {
        {"--bframes 3", 66, 50,
         "Video: hevc (Main), yuv420p(tv), 66x50, 25 fps, 25 tbr, 1200k tbn"},
        {"--profile main10 --output-depth 10", 64, 48,
         "Video: hevc (Main 10), yuv420p10le(tv), 64x48"},
        {"--input-csp i444 --profile main444-8", 64, 48,
         "Video: hevc (Range Extensions), yuv444p(tv), 64x48"},
        {"--output-depth 12 --profile main12", 64, 48,
         "Video: hevc (Range Extensions), yuv420p12le(tv), 64x48"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file("a.hevc");
        ASSERT_TRUE(zm::test::make_x265_stream(path, c.args, c.w, c.h));
        const std::string err = summary_of(path);
        EXPECT_NE(err.find("Input #0, hevc, from"), std::string::npos) << err;
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        // The parser completes what a decoder would have found.
        EXPECT_EQ(err.find("Could not find codec parameters"), std::string::npos) << err;
        // The rate option of the raw demuxer.
        const auto r = run_zembra({"-hide_banner", "-nostdin", "-framerate", "50", "-i", path});
        // The option stands before -i and so applies to the input; it has to win over the 25 fps
        // seen in the first case.
        EXPECT_NE(r.err.find("50 fps"), std::string::npos) << r.err;
    }
}

// Compares complete files, so a changed start code or a lost trailing byte fails as surely as a
// lost frame.
TEST(AnnexbCli, StreamCopiesKeepEveryByte)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    // Through NUT and back (NUT needs presentation times: a stream without reordering), and raw
    // to raw with B-frames, whole and through a pipe.
    const std::string p = dir.file("p.hevc"), b = dir.file("b.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(p, "--bframes 0 --keyint 4"));
    ASSERT_TRUE(zm::test::make_x265_stream(b, "--bframes 3 --b-pyramid"));
    auto r = run_zembra({"-nostdin", "-y", "-i", p, "-c", "copy", dir.file("p.nut")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = run_zembra({"-nostdin", "-y", "-i", dir.file("p.nut"), "-c", "copy", dir.file("p2.hevc")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("p2.hevc")), read_file(p));
    // The output name ends in .raw, so the muxer has to be named explicitly.
    r = run_zembra({"-nostdin", "-y", "-i", b, "-c", "copy", "-f", "hevc", dir.file("b2.raw")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("b2.raw")), read_file(b));
    // Every access unit is one packet.
    r = run_zembra({"-nostdin", "-i", p, "-c", "copy", "-f", "framecrc", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    int lines = 0;
    // Packet lines begin with the stream index 0. Searching with the newline in front avoids hits
    // inside a line, and the first packet is found too because header lines precede it. Stepping
    // pos by one makes the next search start after the current hit.
    for (size_t pos = 0; (pos = r.out.find("\n0, ", pos)) != std::string::npos; pos++)
        lines++;
    EXPECT_EQ(lines, 12) << r.out;
}

// The same checks for H.264, with B-frames, from a second encoder. Its 70x38 picture is coded in
// 16x16 macroblocks as 80x48, so the summary shows the right size only if the cropping is read.
TEST(AnnexbCli, H264FromGstreamerIsProbedAndCopied)
{
    if (std::system("gst-inspect-1.0 x264enc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gst-launch-1.0 with x264enc (gstreamer1.0-plugins-ugly) is not installed";
    TempDir dir;
    const std::string path = dir.file("g.h264");
    const std::string cmd =
        "gst-launch-1.0 -q videotestsrc num-buffers=10 ! "
        "video/x-raw,format=I420,width=70,height=38,framerate=25/1 ! "
        "x264enc bframes=2 key-int-max=5 ! video/x-h264,stream-format=byte-stream"
        " ! filesink location='" +
        path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string err = summary_of(path);
    EXPECT_NE(err.find("Input #0, h264, from"), std::string::npos) << err;
    // The parenthesis after "tv" is left open so that further colour details may follow.
    EXPECT_NE(err.find("Video: h264 (High), yuv420p(tv"), std::string::npos) << err;
    EXPECT_NE(err.find("70x38"), std::string::npos) << err;
    auto r = run_zembra({"-nostdin", "-y", "-i", path, "-c", "copy", dir.file("c.264")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("c.264")), read_file(path));
    r = run_zembra({"-nostdin", "-i", path, "-c", "copy", "-f", "framecrc", "-"});
    int lines = 0;
    for (size_t pos = 0; (pos = r.out.find("\n0, ", pos)) != std::string::npos; pos++)
        lines++;
    // Ten buffers went into the encoder, so ten packets must come out, one per picture even with
    // reordering.
    EXPECT_EQ(lines, 10) << r.out;
}

TEST(AnnexbCli, NotAStreamOrBrokenStreamFailsClearly)
{
    TempDir dir;
    // Start codes with nothing valid after them, named as HEVC.
    std::vector<uint8_t> junk;
    // Each round adds a start code and three bytes, 1200 bytes in all. The products wrap at 256,
    // so the byte after the start code varies: round 7 gives 259, stored as 3. The closing 0xFF
    // keeps a unit from ending in zeros that would count as part of the next start code.
    for (int i = 0; i < 200; i++)
        junk.insert(junk.end(), {0, 0, 1, uint8_t(i * 37), uint8_t(i * 11), 0xFF});
    zm::test::write_file(dir.file("j.hevc"), std::string(junk.begin(), junk.end()));
    // Forcing the format skips probing, so the junk really reaches the HEVC demuxer.
    auto r = run_zembra({"-nostdin", "-f", "hevc", "-i", dir.file("j.hevc"), "-f", "null", "-"});
    EXPECT_NE(r.exit_status, 0);
    // The nonzero status must come from an orderly error exit, not from a signal such as a
    // segmentation fault.
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_NE(r.err.find("unspecified size"), std::string::npos) << r.err;
    // A truncated real stream still copies what it holds, without a crash.
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed: the truncated stream is not checked";
    const std::string p = dir.file("t.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(p, "--bframes 2"));
    auto bytes = read_file(p);
    // Keeps the first two thirds, wherever that falls: 900 bytes become 600, and the last NAL unit
    // may end in the middle.
    bytes.resize(bytes.size() * 2 / 3);
    zm::test::write_file(p, bytes);
    r = run_zembra({"-nostdin", "-y", "-i", p, "-c", "copy", dir.file("t2.hevc")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The cut-off tail has to be written as well, so the copy equals the shortened input and not
    // just its complete access units.
    EXPECT_EQ(read_file(dir.file("t2.hevc")), bytes);
}

} // namespace

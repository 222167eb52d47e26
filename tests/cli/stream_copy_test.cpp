// Stream copy end to end through the real binary: raw PCM and raw video made by the test go
// through NUT, WAV and y4m and come back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;

// Runs zembra quietly with `args`; fails the test with its messages on a non-zero status.
void convert(const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = run_zembra(all);
    // A fatal assertion returns only from this helper, so a test that calls it goes on to its next
    // step after a failed conversion.
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST(StreamCopy, PcmThroughNutAndWavComesBackIdentical)
{
    TempDir dir;
    // One second at 48000 Hz with two channels of two bytes each, 192000 bytes.
    const std::string pcm = random_bytes(48000 * 4, 1);
    write_file(dir.file("in.raw"), pcm);
    convert({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", dir.file("in.raw"), "-c", "copy",
             dir.file("a.nut")});
    convert({"-i", dir.file("a.nut"), "-c", "copy", dir.file("b.wav")});
    convert({"-i", dir.file("b.wav"), "-c", "copy", "-f", "s16le", dir.file("back.raw")});
    EXPECT_EQ(read_file(dir.file("back.raw")), pcm);
}

TEST(StreamCopy, RawVideoThroughY4mAndNutComesBackIdentical)
{
    TempDir dir;
    // In yuv420p the two chroma planes add half the luma size: 3072 + 2 * 768 = 4608 bytes per
    // frame.
    const size_t frame = 64 * 48 * 3 / 2;
    const std::string yuv = random_bytes(frame * 10, 2);
    write_file(dir.file("in.yuv"), yuv);
    convert({"-f", "rawvideo", "-video_size", "64x48", "-pixel_format", "yuv420p", "-framerate",
             "25", "-i", dir.file("in.yuv"), "-c", "copy", dir.file("a.y4m")});
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // header prefix and ignores the fields after the rate.
    EXPECT_EQ(read_file(dir.file("a.y4m")).rfind("YUV4MPEG2 W64 H48 F25:1", 0), 0u);
    convert({"-i", dir.file("a.y4m"), "-c", "copy", dir.file("b.nut")});
    convert({"-i", dir.file("b.nut"), "-c", "copy", "-f", "rawvideo", dir.file("back.yuv")});
    EXPECT_EQ(read_file(dir.file("back.yuv")), yuv);
}

TEST(StreamCopy, DurationLimitAndChecksumLines)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(48000 * 4, 3));
    convert({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", dir.file("in.raw"), "-c", "copy",
             "-t", "0.5", "-f", "framecrc", dir.file("out.crc")});
    const std::string crc = read_file(dir.file("out.crc"));
    // Half a second is 24000 samples, or 23.4 packets of 1024. The packet that starts at sample
    // 23552 still begins before the limit, which makes 24.
    int packets = 0;
    // Packet lines start with the stream index and header lines with '#', so a newline followed by
    // "0," marks one packet. The increment steps past the match just counted.
    for (size_t pos = 0; (pos = crc.find("\n0,", pos)) != std::string::npos; pos++)
        packets++;
    EXPECT_EQ(crc.rfind("#tb 0: 1/48000\n", 0), 0u) << crc;
    // 1024-sample packets up to half a second.
    EXPECT_EQ(packets, 24) << crc;
}

TEST(StreamCopy, StreamsWithoutCopyAreEncoded)
{
    // Without "-c copy" the container's default encoder takes the decoded samples unchanged.
    TempDir dir;
    const std::string samples = random_bytes(4096, 4);
    write_file(dir.file("in.raw"), samples);
    auto r = run_zembra({"-hide_banner", "-nostdin", "-f", "s16le", "-i", dir.file("in.raw"),
                         dir.file("out.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("(pcm_s16le (native) -> pcm_s16le (native))"), std::string::npos) << r.err;
    const std::string out = read_file(dir.file("out.wav"));
    const size_t data = out.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(out.substr(data + 8), samples);
}

} // namespace

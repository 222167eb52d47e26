// Container outputs end to end through the real binary: WAV metadata and RF64 chosen on the
// command line, and y4m refusing what it cannot carry.
#include <gtest/gtest.h>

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

using Args = std::vector<std::string>;

// Scripted runs: no banner, no keys, outputs overwritten.
ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

// Raw PCM has no header, so the format, rate and channel count must be given ahead of the input.
// The list ends in "-i", so whatever is appended next is taken as the input path.
const Args kPcmInput = {"-f", "s16le", "-ar", "48000", "-ac", "2", "-i"};

// `rest` lands after the input, so its options apply to the output, whose path must be its last
// element.
Args pcm_to(const std::string &in, const Args &rest)
{
    Args a = kPcmInput;
    a.push_back(in);
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

TEST(ContainerOutput, WavMetadataComesBackInTheSummary)
{
    TempDir dir;
    write_file(dir.file("in.raw"), random_bytes(48000, 1));
    auto r = zembra(
        pcm_to(dir.file("in.raw"), {"-v", "error", "-c", "copy", "-metadata", "title=Night X",
                                    "-metadata", "comment=odd", dir.file("tagged.wav")}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // With no output named, this run serves only to print the input summary, and its exit status
    // is left unchecked.
    r = zembra({"-i", dir.file("tagged.wav")});
    EXPECT_NE(r.err.find("Input #0, wav, from"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  Metadata:\n"), std::string::npos) << r.err;
    // Keys are padded to 16 columns: "title" is followed by 11 spaces and "comment" by 9.
    EXPECT_NE(r.err.find("    title           : Night X\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("    comment         : odd\n"), std::string::npos) << r.err;
}

TEST(ContainerOutput, Rf64OptionWritesAFileThatCopiesBackIdentical)
{
    TempDir dir;
    const std::string pcm = random_bytes(48000 * 4, 2);
    write_file(dir.file("in.raw"), pcm);
    for (const char *mode : {"always", "never", "auto"}) {
        SCOPED_TRACE(mode);
        auto r = zembra(pcm_to(dir.file("in.raw"),
                               {"-v", "error", "-c", "copy", "-rf64", mode, dir.file("a.wav")}));
        ASSERT_EQ(r.exit_status, 0) << r.err;
        const std::string wav = read_file(dir.file("a.wav"));
        // The data is 192000 bytes, far below the 4 GiB limit of RIFF sizes, so "auto" must end up
        // with plain RIFF just as "never" does.
        EXPECT_EQ(wav.substr(0, 4), std::string(mode) == "always" ? "RF64" : "RIFF");
        // Copying to s16le drops the container header, so the result must equal the input byte for
        // byte whichever header was written.
        r = zembra({"-v", "error", "-i", dir.file("a.wav"), "-c", "copy", "-f", "s16le",
                    dir.file("b.raw")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("b.raw")), pcm);
    }
    // An unknown mode must fail the run instead of falling back to a default.
    auto r =
        zembra(pcm_to(dir.file("in.raw"), {"-c", "copy", "-rf64", "sometimes", dir.file("c.wav")}));
    EXPECT_NE(r.exit_status, 0) << r.err;
}

TEST(ContainerOutput, Y4mRefusesBigEndianPicturesWithTheirName)
{
    TempDir dir;
    write_file(dir.file("in.yuv"), random_bytes(64 * 48 * 3 * 2, 3)); // two 10-bit 4:2:0 frames
    auto r =
        zembra({"-f", "rawvideo", "-video_size", "64x48", "-pixel_format", "yuv420p10be",
                "-framerate", "25", "-i", dir.file("in.yuv"), "-c", "copy", dir.file("out.y4m")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Pixel format yuv420p10be is big-endian; YUV4MPEG2 stores samples wider "
                         "than 8 bits little-endian (convert to yuv420p10le)\n"),
              std::string::npos)
        << r.err;
    // Each y4m picture begins with "FRAME", so its absence shows that no picture was written, even
    // if a stream header was.
    EXPECT_EQ(read_file(dir.file("out.y4m")).find("FRAME"), std::string::npos);
}

} // namespace

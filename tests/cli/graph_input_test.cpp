// The "graph" input device through the real binary: source graphs copied into files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;

using Args = std::vector<std::string>;

// Scripted runs: no banner, no keys, outputs overwritten.
ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

// Each run uses "-c copy", so no encoder sits between the graph and the file and the file size
// shows directly how much the source delivered.
TEST(GraphInput, SourcesCopyIntoFiles)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", "testpattern=size=64x48:rate=25:duration=0.4", "-c", "copy",
                            "-f", "rawvideo", dir.file("out.yuv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 0.4 s at 25 frames per second is 10 frames. With chroma halved both ways a frame takes 64 *
    // 48 * 3 / 2 = 4608 bytes, so the file holds 46080.
    EXPECT_EQ(read_file(dir.file("out.yuv")).size(), 10u * 64 * 48 * 3 / 2);
    // The log quotes the whole description as the input's name, options included.
    EXPECT_NE(r.err.find("Input #0, graph, from 'testpattern=size=64x48:rate=25:duration=0.4'"), std::string::npos);

    r = zembra({"-f", "graph", "-i", "sine=frequency=440:sample_rate=8000:duration=0.5", "-c", "copy",
                "-f", "s16le", dir.file("out.raw")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 0.5 s at 8000 Hz is 4000 mono samples of two bytes each.
    EXPECT_EQ(read_file(dir.file("out.raw")).size(), 8000u);

    // The same description gives the same bytes.
    r = zembra({"-f", "graph", "-i", "testpattern=size=64x48:rate=25:duration=0.4", "-c", "copy",
                "-f", "rawvideo", dir.file("again.yuv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("again.yuv")), read_file(dir.file("out.yuv")));
}

// The filters are chained inside the input description itself, so the sizes below prove that the
// demuxer already hands out converted frames and samples.
TEST(GraphInput, ConversionFiltersShapeTheStreams)
{
    TempDir dir;
    // 64x48 to 32 wide keeping the aspect ratio, in RGBA: 10 frames of 32x24x4 bytes.
    ChildResult r = zembra({"-f", "graph", "-i", "testpattern=size=64x48:rate=25:duration=0.4,scale=w=32:h=-2,format=rgba",
                            "-c", "copy", "-f", "rawvideo", dir.file("out.rgba")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("rgba"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("out.rgba")).size(), 10u * 32 * 24 * 4);

    // 0.5 s at 48 kHz resampled to 44.1 kHz mono s16: every sample of the tail is flushed.
    r = zembra({"-f", "graph", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5,aresample=44100,aformat=sample_fmts=s16",
                "-c", "copy", "-f", "s16le", dir.file("out.raw")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.raw")).size(), 22050u * 2);

    // No rate is given, so the frame count rests on the source's default. At 25 frames per second
    // the times 0, 0.04 and 0.08 lie before 0.1, which makes three frames of 16 * 12 * 3 / 2 = 288
    // bytes.
    r = zembra({"-f", "graph", "-i", "testpattern=size=64x48:duration=0.1,zscale=s=16x12", "-c", "copy", "-f", "rawvideo",
                dir.file("small.yuv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("small.yuv")).size(), 3u * 16 * 12 * 3 / 2);

    r = zembra({"-f", "graph", "-i", "testpattern=size=64x48:duration=0.1,scale=w=foo", "-c", "copy", "-f", "rawvideo",
                dir.file("bad.yuv")});
    // The status alone would not tell which part failed, so the message must also name the
    // expression that could not be evaluated.
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Error when evaluating the expression 'foo'"), std::string::npos) << r.err;
}

TEST(GraphInput, BadDescriptionsFail)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", "nosuchsource", "-c", "copy", "-f", "rawvideo", dir.file("x.yuv")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("No such filter: 'nosuchsource'"), std::string::npos) << r.err;
    // The source exists here but its size is empty; just the failure is checked, not its wording.
    r = zembra({"-f", "graph", "-i", "testpattern=size=0x0", "-c", "copy", "-f", "rawvideo", dir.file("x.yuv")});
    EXPECT_NE(r.exit_status, 0);
}

} // namespace

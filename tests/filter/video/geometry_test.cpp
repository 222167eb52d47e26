// Crop, pad, flips and transposition moved pixels as an independent per-pixel model says.
#include <gtest/gtest.h>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

// A gray picture whose pixel (x, y) holds x + 16 * y.
FramePtr coordinates_frame(int w, int h)
{
    // The values tell all pixels apart only while neither side exceeds 16. At 6x4 the largest is 5
    // + 16 * 3 = 53, well inside a byte.
    FramePtr f = make_video_frame(PIX_FMT_GRAY, w, h, 0);
    // Rows are stepped by linesize rather than w, because a row in memory may be longer than the
    // visible picture.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + 16 * y);
    return f;
}

// The pixel is returned as int so that gtest compares and prints it as a number, not as a
// character.
int px(const Frame *f, int x, int y)
{
    return f->data[0][y * f->linesize[0] + x];
}

// Builds a gray graph around the filter text, pushes one frame, ends the stream and hands back the
// single frame that comes out. It returns null when configuration fails or nothing comes out.
// Fatal assertions need a void function, so problems here are recorded with EXPECT and the caller
// must check for null before using the result.
FramePtr run_one(const std::string &text, FramePtr in, int w, int h)
{
    SimpleGraph g = SimpleGraph::video("video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                           ":pix_fmt=gray:time_base=1/25",
                                       text);
    EXPECT_EQ(g.ret, 0) << text;
    if (g.ret < 0)
        return nullptr;
    EXPECT_EQ(g.push(std::move(in)), 0);
    g.end();
    std::vector<FramePtr> out = g.drain();
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? nullptr : std::move(out[0]);
}

struct GeometryCase {
    const char *text;
    int out_w, out_h;
    // Input coordinates of output (x, y); (-1, -1) for the padding colour.
    void (*source)(int x, int y, int *ix, int *iy);
};

// The parameterised cases are registered as Table/Geometry, which keeps them apart from the plain
// TEST(Geometry, ...) cases below.
class Geometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, MovesPixelsAsModelled)
{
    const GeometryCase &c = GetParam();
    FramePtr out = run_one(c.text, coordinates_frame(6, 4), 6, 4);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, c.out_w);
    ASSERT_EQ(out->height, c.out_h);
    for (int y = 0; y < c.out_h; y++)
        for (int x = 0; x < c.out_w; x++) {
            int ix, iy;
            c.source(x, y, &ix, &iy);
            // Only ix is tested, so a source function must make ix negative for padding. For
            // hflip, output (0, 1) comes from input (5, 1), so 5 + 16 = 21 is expected.
            int expected = ix < 0 ? 16 : ix + 16 * iy; // black in limited range
            ASSERT_EQ(px(out.get(), x, y), expected) << c.text << " at " << x << "," << y;
        }
}

// The sources assume the 6x4 input used by the test. A crop without offsets is centred: 2x2 starts
// at ((6 - 2) / 2, (4 - 2) / 2) = (2, 1). Transposing swaps the size to 4x6; with clock, output
// (0, 0) shows input (0, 3), the bottom left pixel. The landscape passthrough leaves this input
// alone because it is wider than it is high.
INSTANTIATE_TEST_SUITE_P(
    Table, Geometry,
    ::testing::Values(
        GeometryCase{"crop=4:2:1:1", 4, 2, [](int x, int y, int *ix, int *iy) { *ix = x + 1, *iy = y + 1; }},
        GeometryCase{"crop=w=2:h=2", 2, 2, [](int x, int y, int *ix, int *iy) { *ix = x + 2, *iy = y + 1; }},
        GeometryCase{"crop=iw-2:ih:x=0:y=0", 4, 4, [](int x, int y, int *ix, int *iy) { *ix = x, *iy = y; }},
        GeometryCase{"pad=8:6:1:2", 8, 6, [](int x, int y, int *ix, int *iy) {
            // The 6x4 picture placed at (1, 2) fills columns 1 to 6 and rows 2 to 5 of the 8x6
            // output.
            bool inside = x >= 1 && x < 7 && y >= 2 && y < 6;
            *ix = inside ? x - 1 : -1, *iy = inside ? y - 2 : -1;
        }},
        GeometryCase{"hflip", 6, 4, [](int x, int y, int *ix, int *iy) { *ix = 5 - x, *iy = y; }},
        GeometryCase{"vflip", 6, 4, [](int x, int y, int *ix, int *iy) { *ix = x, *iy = 3 - y; }},
        GeometryCase{"transpose=cclock_flip", 4, 6, [](int x, int y, int *ix, int *iy) { *ix = y, *iy = x; }},
        GeometryCase{"transpose=clock", 4, 6, [](int x, int y, int *ix, int *iy) { *ix = y, *iy = 3 - x; }},
        GeometryCase{"transpose=cclock", 4, 6, [](int x, int y, int *ix, int *iy) { *ix = 5 - y, *iy = x; }},
        GeometryCase{"transpose=clock_flip", 4, 6, [](int x, int y, int *ix, int *iy) { *ix = 5 - y, *iy = 3 - x; }},
        GeometryCase{"transpose=dir=clock:passthrough=landscape", 6, 4, [](int x, int y, int *ix, int *iy) { *ix = x, *iy = y; }},
        GeometryCase{"hflip,hflip,vflip,vflip", 6, 4, [](int x, int y, int *ix, int *iy) { *ix = x, *iy = y; }}));

TEST(Geometry, CropSharesTheInputData)
{
    FramePtr in = coordinates_frame(6, 4);
    // The address and stride have to be read now, since the frame is moved into the graph below.
    uint8_t *base = in->data[0];
    int stride = in->linesize[0];
    FramePtr out = run_one("crop=2:2:2:1", std::move(in), 6, 4);
    ASSERT_NE(out, nullptr);
    // An offset of x = 2, y = 1 is one row plus two bytes. An equal address shows that crop only
    // moved the data pointer and copied no pixels.
    EXPECT_EQ(out->data[0], base + stride + 2);
}

TEST(Geometry, ChromaPlanesFollow)
{
    // 4:2:0: the chroma planes move by half the offset.
    FramePtr in = make_video_frame(PIX_FMT_YUV420P, 8, 8, 0);
    // Luma offset (2, 2) becomes chroma (1, 1) at half resolution, so this sample should end up
    // first in the cropped U plane.
    uint8_t u_at = in->data[1][1 * in->linesize[1] + 1];
    FramePtr out = run_one("crop=4:4:2:2", std::move(in), 8, 8);
    SimpleGraph g = SimpleGraph::video("video_size=8x8:pix_fmt=yuv420p:time_base=1/25", "crop=4:4:2:2");
    ASSERT_EQ(g.ret, 0);
    // This is a second frame made with the same arguments, so the comparison relies on
    // make_video_frame giving the same pixels each time.
    ASSERT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 8, 8, 0)), 0);
    std::vector<FramePtr> frames = g.drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->data[1][0], u_at);
}

TEST(Geometry, BadGeometryFailsConfiguration)
{
    // The areas in the messages are left:top:right:bottom. For pad=8:8:4:0 the 6 pixel wide input
    // ends at 4 + 6 = 10, beyond the padded width of 8.
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"crop=10:2", "Invalid too big or non positive size for width '10' or height '2'\n"},
        {"crop=0:2", "Invalid too big or non positive size for width '0' or height '2'\n"},
        {"pad=4:4", "Input area 0:0:6:4 not within the padded area 0:0:4:4 or zero-sized\n"},
        {"pad=8:8:4:0", "Input area 4:0:10:4 not within the padded area 0:0:8:8 or zero-sized\n"},
        {"crop=w=foo(", "Error when evaluating the expression 'foo('\n"},
    };
    for (const Case &c : cases) {
        // The capture must exist before the graph is built, because the message is logged during
        // configuration and no frame is ever pushed.
        LogCapture log;
        SimpleGraph g = SimpleGraph::video("video_size=6x4:pix_fmt=gray:time_base=1/25", c.text);
        EXPECT_LT(g.ret, 0) << c.text;
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos) << c.text << "\n" << LogCapture::text();
    }
}

TEST(Geometry, AspectRatios)
{
    SimpleGraph sar = SimpleGraph::video("video_size=6x4:pix_fmt=gray:time_base=1/25", "setsar=16/11");
    ASSERT_EQ(sar.ret, 0);
    EXPECT_EQ(rational_cmp(buffersink_get_sample_aspect_ratio(sar.sink), make_q(16, 11)), 0);
    SimpleGraph dar = SimpleGraph::video("video_size=6x4:pix_fmt=gray:time_base=1/25", "setdar=3/1");
    ASSERT_EQ(dar.ret, 0);
    // A 6x4 picture has a ratio of 3:2, so a display ratio of 3:1 needs pixels of (3/1) / (6/4) =
    // 2:1.
    EXPECT_EQ(rational_cmp(buffersink_get_sample_aspect_ratio(dar.sink), make_q(2, 1)), 0);
    SimpleGraph t = SimpleGraph::video("video_size=6x4:pix_fmt=gray:time_base=1/25:sar=2/1", "transpose");
    ASSERT_EQ(t.ret, 0);
    // Transposing turns the pixels too, so 2:1 becomes 1:2.
    EXPECT_EQ(rational_cmp(buffersink_get_sample_aspect_ratio(t.sink), make_q(1, 2)), 0);
}

} // namespace
} // namespace zm::test

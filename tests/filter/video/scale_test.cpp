// "scale": the output geometry of the "w"/"h" rules, pixels on a small pattern, the conversion
// negotiation inserts, and refused settings.
#include <gtest/gtest.h>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"
#include "util/pixfmt/color_props.h"

namespace zm::test {
namespace {

struct SizeCase {
    // The string is appended directly to the buffer arguments, so it has to bring its own leading
    // colon.
    const char *src; // buffer arguments after the size
    const char *args;
    int w, h;
    Rational sar;
};

class ScaleSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ScaleSize, FollowsTheRules)
{
    const SizeCase &c = GetParam();
    // Kept alive for the whole test so that a refused configuration can be reported together with
    // what was logged.
    LogCapture log;
    SimpleGraph g = SimpleGraph::video(std::string("video_size=64x36:pix_fmt=yuv420p:time_base=1/25") + c.src,
                                       std::string("scale=") + c.args);
    ASSERT_EQ(g.ret, 0) << c.args << "\n" << LogCapture::text();
    EXPECT_EQ(buffersink_get_w(g.sink), c.w) << c.args;
    EXPECT_EQ(buffersink_get_h(g.sink), c.h) << c.args;
    Rational sar = buffersink_get_sample_aspect_ratio(g.sink);
    // Cross-multiplying treats equal ratios in different terms as equal, such as 2/1 and 4/2, and
    // the 64-bit products cannot overflow. An expected 0/1 is met by a zero numerator whatever the
    // denominator.
    EXPECT_EQ(int64_t(sar.num) * c.sar.den, int64_t(c.sar.num) * sar.den) << c.args << " " << sar.num << "/" << sar.den;
    // A frame comes out at that size.
    ASSERT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 64, 36, 0)), 0);
    // The stream is not ended first: the scaled frame has to be available as soon as its input was
    // pushed.
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->width, c.w);
    EXPECT_EQ(out[0]->height, c.h);
}

// The input is 64x36. A side of -n follows the other side, rounded to the nearest multiple of n:
// for -8:25, 44.4 / 8 = 5.6 gives 6 * 8 = 48. Zero keeps the input size, and expressions are
// truncated, so a*10 = 17.8 gives 17. Fitting into 100x100 gives 100x56 when decreasing and
// 178x100 when increasing; a divisor of 16 then rounds down to 96x48 or up to 192x112. For sar 4/3
// at 64x18, halving the height alone halves the ratio to 2/3.
INSTANTIATE_TEST_SUITE_P(
    Table, ScaleSize,
    ::testing::Values(
        SizeCase{"", "32:18", 32, 18, {0, 1}},
        SizeCase{"", "32:18:sws_flags=neighbor:param0=2", 32, 18, {0, 1}}, // the library's own options
        SizeCase{"", "w=iw/2:h=-1", 32, 18, {0, 1}},
        SizeCase{"", "-1:18", 32, 18, {0, 1}},
        SizeCase{"", "-2:25", 44, 25, {0, 1}},  // 25 * 64/36 = 44.4, a multiple of 2
        SizeCase{"", "-4:25", 44, 25, {0, 1}},
        SizeCase{"", "-8:25", 48, 25, {0, 1}},
        SizeCase{"", "0:0", 64, 36, {0, 1}},
        SizeCase{"", "-1:-1", 64, 36, {0, 1}},
        SizeCase{"", "w=oh*2:h=10", 20, 10, {0, 1}}, // the width refers to the height
        SizeCase{"", "w=a*10:h=10", 17, 10, {0, 1}},
        SizeCase{"", "ih:iw", 36, 64, {0, 1}},
        SizeCase{"", "w=iw/hsub:h=ih/vsub", 32, 18, {0, 1}},
        SizeCase{"", "size=16x8", 16, 8, {0, 1}},
        SizeCase{"", "s=qcif", 176, 144, {0, 1}},
        SizeCase{"", "100:100:force_original_aspect_ratio=decrease", 100, 56, {0, 1}},
        SizeCase{"", "100:100:force_original_aspect_ratio=increase", 178, 100, {0, 1}},
        SizeCase{"", "100:100:force_original_aspect_ratio=decrease:force_divisible_by=16", 96, 48, {0, 1}},
        SizeCase{"", "100:100:force_original_aspect_ratio=increase:force_divisible_by=16", 192, 112, {0, 1}},
        SizeCase{"", "100:100:force_original_aspect_ratio=disable", 100, 100, {0, 1}},
        // The display aspect ratio is kept through the sample aspect ratio.
        SizeCase{":sar=1/1", "32:36", 32, 36, {2, 1}},
        SizeCase{":sar=4/3", "64:18", 64, 18, {2, 3}},
        SizeCase{":sar=1/1", "w=dar*36:h=36", 64, 36, {1, 1}},
        SizeCase{":sar=2/1", "w=dar*36:h=36", 128, 36, {1, 1}}));

TEST(ScaleSize, BadSizesAreRefused)
{
    // The messages are fragments to be found anywhere in the log. With w=iw*100000 each side still
    // fits an int (6400000 by 3600000), so it is the check on the whole picture that refuses it.
    // With w=1:h=-2 the matching height is 36 / 64 = 0.56, whose nearest multiple of 2 is 0. The
    // flags option is reported under the name sws_flags.
    const struct {
        const char *args;
        const char *message;
    } cases[] = {
        {"w=foo", "Error when evaluating the expression 'foo'"},
        {"w=1/0", "Rescaled value for width or height is too big."},
        {"w=iw*100000:h=ih*100000", "Picture size"},
        {"w=1:h=-2", "Invalid output size"},
        {"size=bogus", "Invalid size 'bogus'"},
        {"32:18:flags=bogus", "Invalid value 'bogus' for option 'sws_flags'"},
        {"32:18:out_color_matrix=bogus", "Unable to parse \"out_color_matrix\" option value \"bogus\""},
        {"32:18:force_original_aspect_ratio=sideways", ""},
    };
    for (const auto &c : cases) {
        // A fresh capture is opened for each case before its graph is built, since the refusal is
        // logged while the graph is configured.
        LogCapture log;
        SimpleGraph g = SimpleGraph::video("video_size=64x36:pix_fmt=yuv420p:time_base=1/25", std::string("scale=") + c.args);
        EXPECT_LT(g.ret, 0) << c.args;
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos) << c.args << "\n" << LogCapture::text();
    }
}

TEST(Scale, NeighbourDoublingRepeatsEachPixel)
{
    // Exactly twice the size in both directions makes the nearest source pixel unambiguous: output
    // (6, 3) and (7, 3) both come from input (3, 1).
    SimpleGraph g = SimpleGraph::video("video_size=8x4:pix_fmt=gray:time_base=1/25", "scale=16:8:flags=neighbor");
    ASSERT_EQ(g.ret, 0);
    FramePtr in = make_video_frame(PIX_FMT_GRAY, 8, 4, 7);
    // Pushing gives the input frame away, so a clone is kept to compare the output with.
    FramePtr keep(frame_clone(in.get()));
    ASSERT_EQ(g.push(std::move(in)), 0);
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    // The timestamp given to the input must survive scaling unchanged.
    EXPECT_EQ(out[0]->pts, 7);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(out[0]->data[0][y * out[0]->linesize[0] + x], keep->data[0][(y / 2) * keep->linesize[0] + x / 2])
                << x << "," << y;
}

TEST(Scale, SameGeometryPassesTheFrameThrough)
{
    SimpleGraph g = SimpleGraph::video("video_size=16x8:pix_fmt=yuv420p:time_base=1/25", "scale");
    ASSERT_EQ(g.ret, 0);
    FramePtr in = make_video_frame(PIX_FMT_YUV420P, 16, 8, 0);
    // Taken before the push, because the frame is moved away. Finding the same address at the
    // output shows that nothing was converted or copied.
    const uint8_t *data = in->data[0];
    ASSERT_EQ(g.push(std::move(in)), 0);
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->data[0], data);
}

// Makes a yuv420p picture with one value per plane, so that an expected result can be stated for
// every pixel. Chroma sizes round up, which keeps odd dimensions covered: a height of 5 has 3
// chroma rows. Each row is filled separately because linesize may exceed the visible width.
FramePtr solid_yuv420p(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    FramePtr f = make_video_frame(PIX_FMT_YUV420P, w, h, 0);
    const uint8_t value[3] = {y, u, v};
    for (int p = 0; p < 3; p++)
        for (int row = 0; row < (p ? (h + 1) / 2 : h); row++)
            memset(f->data[p] + row * f->linesize[p], value[p], static_cast<size_t>(p ? (w + 1) / 2 : w));
    return f;
}

TEST(Scale, NegotiationConvertsToWhatTheSinkAsks)
{
    // Limited-range BT.601 colours and their RGB values.
    const struct {
        // The gray row shows the range expansion: (126 - 16) * 255 / 219 = 128.1, hence 128 in all
        // three channels. The primaries exercise the matrix as well.
        uint8_t y, u, v;
        uint8_t r, g, b;
    } colours[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 255, 0, 0},
        {145, 54, 34, 0, 255, 0},
        {41, 240, 110, 0, 0, 255},
    };
    for (const auto &c : colours) {
        LogCapture log;
        // The matrix and range are stated on the source so that the expected RGB values do not
        // hang on a default. The last argument restricts the sink to rgba, which yuv420p input
        // cannot meet without a conversion.
        SimpleGraph g = SimpleGraph::video("video_size=18x10:pix_fmt=yuv420p:time_base=1/25:colorspace=smpte170m:range=limited",
                                           "", "pixel_formats=rgba");
        ASSERT_EQ(g.ret, 0) << LogCapture::text();
        // Nobody named this filter in the graph text; it is looked up by the name negotiation
        // gives to the first scaler it inserts.
        FilterContext *conv = graph_get_filter(g.graph.get(), "auto_scale_0");
        ASSERT_NE(conv, nullptr);
        EXPECT_STREQ(conv->filter->name, "scale");
        EXPECT_EQ(buffersink_get_format(g.sink), PIX_FMT_RGBA);
        ASSERT_EQ(g.push(solid_yuv420p(18, 10, c.y, c.u, c.v)), 0);
        std::vector<FramePtr> out = g.drain();
        ASSERT_EQ(out.size(), 1u);
        const Frame *f = out[0].get();
        ASSERT_EQ(f->format, PIX_FMT_RGBA);
        ASSERT_EQ(f->width, 18);
        ASSERT_EQ(f->height, 10);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 18; x++) {
                // RGBA is packed, four bytes to a pixel in the order red, green, blue, alpha.
                const uint8_t *p = f->data[0] + y * f->linesize[0] + 4 * x;
                // The tolerance of 2 absorbs rounding, as the 8-bit YUV triples only approximate
                // the pure colours.
                ASSERT_NEAR(p[0], c.r, 2) << int(c.y) << " at " << x << "," << y;
                ASSERT_NEAR(p[1], c.g, 2) << int(c.y) << " at " << x << "," << y;
                ASSERT_NEAR(p[2], c.b, 2) << int(c.y) << " at " << x << "," << y;
                // The source has no alpha, so the result must be fully opaque, with no rounding
                // allowed.
                ASSERT_EQ(p[3], 255);
            }
    }
}

TEST(Scale, ForcedOutputRangeAndMatrixReachTheLink)
{
    SimpleGraph g = SimpleGraph::video("video_size=16x8:pix_fmt=yuv420p:time_base=1/25:colorspace=smpte170m:range=limited",
                                       "scale=out_range=full:out_color_matrix=bt709");
    ASSERT_EQ(g.ret, 0);
    // Range and matrix are already settled on the link after configuration, before any frame has
    // passed. The frame checked below must then carry the same tags.
    EXPECT_EQ(buffersink_get_color_range(g.sink), COLOR_RANGE_PC);
    EXPECT_EQ(buffersink_get_colorspace(g.sink), COLOR_SPACE_BT709);
    // Luma 16 with neutral chroma is limited-range black, which expands to (16 - 16) * 255 / 219 =
    // 0.
    ASSERT_EQ(g.push(solid_yuv420p(16, 8, 16, 128, 128)), 0);
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->color_range, COLOR_RANGE_PC);
    EXPECT_EQ(out[0]->colorspace, COLOR_SPACE_BT709);
    // Limited black is full-range 0.
    EXPECT_LE(out[0]->data[0][0], 1);
}

TEST(Scale, FramesChangingMidStreamStillGiveTheLinksPicture)
{
    LogCapture log;
    // The first text always resizes. The second asks for nothing, so the first frame already fits
    // the link and only the later ones need converting.
    for (const char *text : {"scale=32:18", "scale"}) {
        SimpleGraph g = SimpleGraph::video("video_size=64x36:pix_fmt=yuv420p:time_base=1/25", text);
        ASSERT_EQ(g.ret, 0);
        ASSERT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 64, 36, 0)), 0);
        // This frame departs from the configured input in size and the next one in pixel format,
        // each without the graph being rebuilt.
        ASSERT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 30, 20, 1)), 0);
        ASSERT_EQ(g.push(make_video_frame(PIX_FMT_GRAY, 64, 36, 2)), 0);
        std::vector<FramePtr> out = g.drain();
        ASSERT_EQ(out.size(), 3u) << text;
        // The link was fixed at configuration, to 32x18 or 64x36, and every frame must match it
        // whatever its input looked like.
        for (const FramePtr &f : out) {
            EXPECT_EQ(f->width, buffersink_get_w(g.sink)) << text;
            EXPECT_EQ(f->height, buffersink_get_h(g.sink)) << text;
            EXPECT_EQ(f->format, PIX_FMT_YUV420P) << text;
        }
    }
}

TEST(Scale, SoftwareFramesCannotReachHardwareDownload)
{
    // The real conversion writes software formats only, so nothing bridges to hwdownload.
    LogCapture log;
    // The failure is expected while the formats are negotiated, so no frame is needed.
    SimpleGraph down = SimpleGraph::video("video_size=4x4:pix_fmt=nv12:time_base=1/25", "hwdownload");
    EXPECT_LT(down.ret, 0);
}

TEST(Zscale, ResizesThroughZimg)
{
    // A constant picture stays constant through every kernel; the size follows "w"/"h" or "size".
    for (const char *args : {"w=32:h=-1:filter=point", "size=40x22:f=bilinear", "24:14:filter=bicubic",
                             "w=iw*2:h=ih*2:filter=spline36", "48:28:filter=lanczos:param_a=4"}) {
        LogCapture log;
        // The argument strings mix long names, short names and positional values, and some sizes
        // such as 24:14 ignore the input ratio, so option parsing is covered along with resizing.
        SimpleGraph g = SimpleGraph::video("video_size=64x36:pix_fmt=yuv420p:time_base=1/25:range=limited", std::string("zscale=") + args);
        ASSERT_EQ(g.ret, 0) << args << "\n" << LogCapture::text();
        // With flat input, a kernel whose weights add up to one returns the same value, even near
        // the borders. The test therefore needs no reference picture for each filter.
        ASSERT_EQ(g.push(solid_yuv420p(64, 36, 100, 90, 160)), 0);
        std::vector<FramePtr> out = g.drain();
        ASSERT_EQ(out.size(), 1u) << args;
        const Frame *f = out[0].get();
        EXPECT_EQ(f->width, buffersink_get_w(g.sink));
        EXPECT_EQ(f->height, buffersink_get_h(g.sink));
        const uint8_t want[3] = {100, 90, 160};
        // Planes 1 and 2 are subsampled with their sizes rounded up, the same way solid_yuv420p
        // fills them.
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < (p ? (f->height + 1) / 2 : f->height); y++)
                for (int x = 0; x < (p ? (f->width + 1) / 2 : f->width); x++)
                    ASSERT_NEAR(f->data[p][y * f->linesize[p] + x], want[p], 1) << args << " plane " << p << " at " << x << "," << y;
    }
    SimpleGraph g = SimpleGraph::video("video_size=64x36:pix_fmt=yuv420p:time_base=1/25", "zscale=w=32:h=-1");
    ASSERT_EQ(g.ret, 0);
    EXPECT_EQ(buffersink_get_w(g.sink), 32);
    // A height of -1 keeps the ratio: 32 * 36 / 64 = 18.
    EXPECT_EQ(buffersink_get_h(g.sink), 18);
    // Output matrix and range reach the link; unknown names are refused by option.
    SimpleGraph full = SimpleGraph::video("video_size=16x8:pix_fmt=yuv420p:time_base=1/25:range=limited", "zscale=range=full:matrix=709");
    ASSERT_EQ(full.ret, 0);
    EXPECT_EQ(buffersink_get_color_range(full.sink), COLOR_RANGE_PC);
    EXPECT_EQ(buffersink_get_colorspace(full.sink), COLOR_SPACE_BT709);
    // Each std::pair deduces to two const char pointers, so the braced list has one element type
    // and can be looped over. The short name rin is reported as rangein, the name the message must
    // contain.
    for (const auto &[args, message] : {std::pair{"filter=spline99", "Invalid value 'spline99' for option 'filter'"},
                                        std::pair{"matrix=bogus", "Invalid value 'bogus' for option 'matrix'"},
                                        std::pair{"rin=bogus", "Invalid value 'bogus' for option 'rangein'"}}) {
        LogCapture log;
        SimpleGraph bad = SimpleGraph::video("video_size=16x8:pix_fmt=yuv420p:time_base=1/25", std::string("zscale=") + args);
        EXPECT_LT(bad.ret, 0) << args;
        EXPECT_NE(LogCapture::text().find(message), std::string::npos) << args << "\n" << LogCapture::text();
    }
}

} // namespace
} // namespace zm::test

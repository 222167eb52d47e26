// Rotation, alpha-mode conversion inserted by negotiation, timeline switching, the hardware
// filters' refusals without hardware, and column-tiled frames made planar.
#include <gtest/gtest.h>

#include <cmath>

#include "filter/filter_test_support.h"
#include "filter/source_graph.h"
#include "support/log_capture.h"
#include "support/sand_picture.h"
#include "util/pixfmt/color_props.h"

namespace zm::test {
namespace {

int px(const Frame *f, int plane, int x, int y)
{
    return f->data[plane][y * f->linesize[plane] + x];
}

// Each pixel encodes its own position as x + 16 * y, so in these small pictures a value tells
// where it came from: 35 is x=3, y=2.
FramePtr coordinates_frame(int w, int h)
{
    FramePtr f = make_video_frame(PIX_FMT_GRAY, w, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + 16 * y);
    return f;
}

// A turn by PI/2 must give exactly the pixels of a clockwise transpose, with no blending between
// neighbours. Both graphs get the same frame contents.
TEST(Rotate, QuarterTurnMatchesTranspose)
{
    SimpleGraph r = SimpleGraph::video("video_size=4x4:pix_fmt=gray:time_base=1/25", "rotate=a=PI/2");
    SimpleGraph t = SimpleGraph::video("video_size=4x4:pix_fmt=gray:time_base=1/25", "transpose=clock");
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(t.ret, 0);
    ASSERT_EQ(r.push(coordinates_frame(4, 4)), 0);
    ASSERT_EQ(t.push(coordinates_frame(4, 4)), 0);
    std::vector<FramePtr> a = r.drain(), b = t.drain();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(px(a[0].get(), 0, x, y), px(b[0].get(), 0, x, y)) << x << "," << y;
    // An angle that is not a number leaves the picture upright.
    SimpleGraph inf = SimpleGraph::video("video_size=4x4:pix_fmt=gray:time_base=1/25", "rotate=a=1/0");
    ASSERT_EQ(inf.ret, 0);
    ASSERT_EQ(inf.push(coordinates_frame(4, 4)), 0);
    a = inf.drain();
    ASSERT_EQ(a.size(), 1u);
    // The value still matches its own coordinates, so the picture has not been turned.
    EXPECT_EQ(px(a[0].get(), 0, 3, 2), 3 + 16 * 2);
    // A larger canvas keeps the picture centred, the rest filled.
    SimpleGraph big = SimpleGraph::video("video_size=4x4:pix_fmt=gray:time_base=1/25", "rotate=0:ow=8:oh=8:c=white");
    ASSERT_EQ(big.ret, 0);
    ASSERT_EQ(big.push(coordinates_frame(4, 4)), 0);
    a = big.drain();
    ASSERT_EQ(a.size(), 1u);
    // The 4x4 picture sits (8 - 4) / 2 = 2 pixels in from each edge. The canvas corner therefore
    // has the fill, white as 235, while source pixel (0,0) lands at (2,2) and (3,3), with value
    // 51, lands at (5,5).
    EXPECT_EQ(px(a[0].get(), 0, 0, 0), 235);
    EXPECT_EQ(px(a[0].get(), 0, 2, 2), 0);
    EXPECT_EQ(px(a[0].get(), 0, 5, 5), 3 + 16 * 3);
}

TEST(Premultiply, InsertedBetweenAlphaModes)
{
    // The source declares straight alpha and the sink accepts one mode, which proves to be
    // premultiplied. The filter text is empty, so the converting filter has to come from
    // negotiation.
    SimpleGraph g = SimpleGraph::video("video_size=2x2:pix_fmt=rgba:time_base=1/25:alpha_mode=straight", "",
                                       "alphamodes=1");
    ASSERT_EQ(g.ret, 0);
    ASSERT_NE(graph_get_filter(g.graph.get(), "auto_premultiply_dynamic_0"), nullptr);
    EXPECT_EQ(buffersink_get_alpha_mode(g.sink), ALPHA_MODE_PREMULTIPLIED);
    FramePtr f = make_video_frame(PIX_FMT_RGBA, 2, 2, 0);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) {
            uint8_t *p = f->data[0] + y * f->linesize[0] + 4 * x;
            // The left column gets alpha 51, a fifth of 255, and the right column is opaque.
            p[0] = 200, p[1] = 100, p[2] = 50, p[3] = static_cast<uint8_t>(x ? 255 : 51);
        }
    // The frame itself carries an alpha mode too, and it has to agree with what the source
    // declared.
    f->alpha_mode = ALPHA_MODE_STRAIGHT;
    ASSERT_EQ(g.push(std::move(f)), 0);
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    const uint8_t *p = out[0]->data[0];
    EXPECT_EQ(p[0], 40); // 200 * 51/255
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 51);
    EXPECT_EQ(p[4], 200); // opaque pixels stay
    EXPECT_EQ(out[0]->alpha_mode, ALPHA_MODE_PREMULTIPLIED);
}

TEST(Timeline, EnableSwitchesTheFilterPerFrame)
{
    // The expression is evaluated for each frame, with n counting from 0. Frame 0 passes through
    // unflipped and keeps 0 as its first pixel, while frames 1 and 2 are mirrored and begin with
    // 3.
    SimpleGraph g = SimpleGraph::video("video_size=4x1:pix_fmt=gray:time_base=1/25", "hflip=enable='gte(n,1)'");
    ASSERT_EQ(g.ret, 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(g.push(coordinates_frame(4, 1)), 0);
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(px(out[0].get(), 0, 0, 0), 0);
    EXPECT_EQ(px(out[1].get(), 0, 0, 0), 3);
    EXPECT_EQ(px(out[2].get(), 0, 0, 0), 3);
    char res[64];
    // Replaces the enable expression while the graph is running. The three earlier frames have
    // been drained by now, so the change shows on the fourth, which would have been flipped under
    // the old expression.
    EXPECT_EQ(graph_send_command(g.graph.get(), "hflip", "enable", "0", res, sizeof(res), 0), 0);
    ASSERT_EQ(g.push(coordinates_frame(4, 1)), 0);
    out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(px(out[0].get(), 0, 0, 0), 0);
}

// The hidden filter is restored at the end. The checks in between are EXPECTs, which do not return
// early, so a failure here does not leave later tests without a scaler.
TEST(Hardware, FiltersRefuseWithoutHardware)
{
    // Without conversion filters nothing can bridge the formats.
    zm::detail::filter_hide_builtin("scale");
    LogCapture log;
    SimpleGraph up = SimpleGraph::video("video_size=4x4:pix_fmt=nv12:time_base=1/25", "hwupload");
    EXPECT_EQ(up.ret, -EINVAL);
    EXPECT_NE(LogCapture::text().find("A hardware device reference is required to upload frames to.\n"), std::string::npos);
    // Software frames have no hardware format to download from: negotiation finds no conversion.
    SimpleGraph down = SimpleGraph::video("video_size=4x4:pix_fmt=nv12:time_base=1/25", "hwdownload");
    EXPECT_LT(down.ret, 0);
    // nv12 is not a column-tiled format, and with no scaler available nothing can turn it into
    // one.
    SimpleGraph sand = SimpleGraph::video("video_size=4x4:pix_fmt=nv12:time_base=1/25", "unsand");
    EXPECT_LT(sand.ret, 0);
    zm::detail::filter_hide_builtin(nullptr);
}

} // namespace
} // namespace zm::test

namespace zm::test {
namespace {

// The tiled frame is put together by hand from the bytes of a SandPicture, and each output pixel
// is compared with the value that class gives for the same coordinates.
TEST(Unsand, ColumnTiledToPlanar)
{
    SandPicture pic(200, 64, 96);
    SimpleGraph g = SimpleGraph::video("video_size=200x64:pix_fmt=sand128:time_base=1/25", "unsand", "pixel_formats=yuv420p");
    ASSERT_EQ(g.ret, 0);
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_SAND128;
    f->width = 200;
    f->height = 64;
    // The buffer owns a copy of the picture, and the data pointers set below point into it, so the
    // frame does not depend on pic staying alive.
    f->buf[0] = buffer_alloc(pic.bytes.size());
    memcpy(f->buf[0]->data, pic.bytes.data(), pic.bytes.size());
    f->data[0] = f->buf[0]->data;
    f->data[1] = f->buf[0]->data + pic.chroma_offset();
    // In this layout the line size is the step between rows inside one column, not the width of
    // the picture. Entries 3 and 4 carry 96, the same figure pic was built with, for luma and
    // chroma.
    f->linesize[0] = f->linesize[1] = SandPicture::kColumn;
    f->linesize[3] = f->linesize[4] = 96;
    // Points at the array inside the frame itself. Moving the FramePtr into push hands over the
    // pointer and leaves the frame where it is, so this stays valid.
    f->extended_data = f->data;
    ASSERT_EQ(g.push(std::move(f)), 0);
    std::vector<FramePtr> out = g.drain();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0]->format, PIX_FMT_YUV420P);
    for (unsigned y = 0; y < 64; y++)
        for (unsigned x = 0; x < 200; x++)
            ASSERT_EQ(out[0]->data[0][y * out[0]->linesize[0] + x], SandPicture::luma(x, y)) << x << "," << y;
    // Chroma is half size both ways, 100x32. It arrives through the single pointer data[1] and
    // must leave as separate U and V planes.
    for (unsigned y = 0; y < 32; y++)
        for (unsigned x = 0; x < 100; x++) {
            ASSERT_EQ(out[0]->data[1][y * out[0]->linesize[1] + x], SandPicture::u(x, y));
            ASSERT_EQ(out[0]->data[2][y * out[0]->linesize[2] + x], SandPicture::v(x, y));
        }
}

} // namespace
} // namespace zm::test

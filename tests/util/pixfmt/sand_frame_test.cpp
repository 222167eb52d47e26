/*
 * Runs sand_to_planar_frame and sand_row_bytes on column-tiled sources whose expected samples are
 * known. The helpers wrap memory held by the test as a source frame and allocate a destination at
 * the cropped size; after the conversion, the output is compared with SandPicture's sample
 * functions or with hand-packed words, or only the result code is checked. The source geometry
 * travels in linesize: entries 0 and 1 hold the column width in bytes, entries 3 and 4 the column
 * height in rows of the luma and chroma planes.
 */
#include "util/pixfmt/sand_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sand_picture.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::SandPicture;

// frame_free takes the address of a pointer, so it works on the by-value parameter here and not on
// the pointer inside the unique_ptr.
struct FrameDeleter {
    void operator()(Frame *f) const { frame_free(&f); }
};
using FramePtr = std::unique_ptr<Frame, FrameDeleter>;

// A sand frame over caller memory: luma at `base`, chroma `chroma_offset` bytes further.
FramePtr sand_frame(int fmt, uint8_t *base, size_t chroma_offset, unsigned w, unsigned h,
                    unsigned col_height)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->width = int(w);
    f->height = int(h);
    // Only raw pointers are stored and no buffer is attached, so the memory behind base must
    // outlive the frame.
    f->data[0] = base;
    f->data[1] = base + chroma_offset;
    f->linesize[0] = f->linesize[1] = SandPicture::kColumn;
    f->linesize[3] = f->linesize[4] = int(col_height);
    return f;
}

FramePtr sand_frame(SandPicture &pic)
{
    return sand_frame(PIX_FMT_SAND128, pic.bytes.data(), pic.chroma_offset(), pic.width, pic.height,
                      pic.col_height);
}

FramePtr planar_frame(int fmt, int w, int h)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    return f;
}

// Every converted sample of a yuv420p or nv12 frame against the picture, from crop (x0, y0).
void expect_picture(const Frame *out, unsigned x0, unsigned y0, unsigned w, unsigned h)
{
    const bool nv12 = out->format == PIX_FMT_NV12;
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            ASSERT_EQ(out->data[0][y * out->linesize[0] + x], SandPicture::luma(x0 + x, y0 + y))
                << x << "," << y;
    // Chroma sizes round up, so a 131x7 picture has 66x4 chroma samples. The luma loops above use
    // the full size.
    for (unsigned y = 0; y < (h + 1) / 2; y++)
        for (unsigned x = 0; x < (w + 1) / 2; x++) {
            const uint8_t *row1 = out->data[1] + y * out->linesize[1];
            // Halving the origin is exact only for even crops: (100, 4) in luma becomes (50, 2) in
            // chroma.
            const unsigned cx = x0 / 2 + x, cy = y0 / 2 + y;
            ASSERT_EQ(nv12 ? row1[2 * x] : row1[x], SandPicture::u(cx, cy)) << x << "," << y;
            ASSERT_EQ(nv12 ? row1[2 * x + 1] : out->data[2][y * out->linesize[2] + x],
                      SandPicture::v(cx, cy))
                << x << "," << y;
        }
}

TEST(SandToPlanar, CroppedPictureAcrossColumnsToBothLayouts)
{
    // 1920 wide is 15 columns; a crop from x = 100 of width 200 spans three of them.
    SandPicture pic(1920, 24, 40);
    FramePtr src = sand_frame(pic);
    src->crop_left = 100;
    // 1920 - 100 - 1620 leaves 200 columns, and 24 - 4 - 6 leaves 14 rows, which is the size given
    // to the destination.
    src->crop_right = 1920 - 300;
    src->crop_top = 4;
    src->crop_bottom = 6;
    src->pts = 1234;
    for (int fmt : {PIX_FMT_YUV420P, PIX_FMT_NV12}) {
        SCOPED_TRACE(fmt);
        FramePtr dst = planar_frame(fmt, 200, 14);
        ASSERT_EQ(sand_to_planar_frame(dst.get(), src.get()), 0);
        expect_picture(dst.get(), 100, 4, 200, 14);
        EXPECT_EQ(dst->pts, 1234);
        // The crop has been applied to the copied samples, so a crop left on the destination would
        // cut the picture twice.
        EXPECT_EQ(dst->crop_left + dst->crop_right + dst->crop_top + dst->crop_bottom, 0u);
    }
}

TEST(SandToPlanar, OddSizesKeepTheirLastChromaSample)
{
    // 131 luma bytes put 3 in the second column, while the 66 chroma pairs take 132 bytes and put
    // 4 there. The column height of 12 exceeds the 7 rows, so the offset of a column must come
    // from it and not from the picture height.
    SandPicture pic(131, 7, 12);
    FramePtr src = sand_frame(pic);
    FramePtr dst = planar_frame(PIX_FMT_YUV420P, 131, 7);
    ASSERT_EQ(sand_to_planar_frame(dst.get(), src.get()), 0);
    expect_picture(dst.get(), 0, 0, 131, 7);
}

TEST(SandToPlanar, SupportedPairsOfFormats)
{
    struct Case {
        int src, dst, result;
    };
    // A pair without a conversion gives -1, unlike the -EINVAL expected for bad geometry. Support
    // depends on the pair and not on depth alone: TLX4_10 converts to NV12 but SAND64_10 does not.
    const Case cases[] = {
        {PIX_FMT_SAND128, PIX_FMT_YUV420P, 0},        {PIX_FMT_SAND128, PIX_FMT_NV12, 0},
        {PIX_FMT_TLX4_8, PIX_FMT_YUV420P, 0},         {PIX_FMT_TLX4_8, PIX_FMT_NV12, 0},
        {PIX_FMT_SAND64_10, PIX_FMT_YUV420P10LE, 0},  {PIX_FMT_TLX4_10, PIX_FMT_NV12, 0},
        {PIX_FMT_TLX4_10, PIX_FMT_YUV420P10LE, 0},    {PIX_FMT_SAND64_16, PIX_FMT_YUV420P10LE, -1},
        {PIX_FMT_SAND64_16, PIX_FMT_YUV420P16LE, -1}, {PIX_FMT_SAND64_16, PIX_FMT_NV12, -1},
        {PIX_FMT_SAND64_10, PIX_FMT_NV12, -1},        {PIX_FMT_SAND128, PIX_FMT_YUV420P10LE, -1},
        {PIX_FMT_TLX4_10, PIX_FMT_YUV420P, -1},       {PIX_FMT_YUV420P, PIX_FMT_YUV420P, -1},
    };
    // Big enough for two 16-bit columns of 16 rows in each plane.
    std::vector<uint8_t> memory(4 * SandPicture::kColumn * 16);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst);
        // At two bytes per sample, 64 samples fill one 128-byte column. The memory stays zeroed
        // since only the result code matters here.
        FramePtr src = sand_frame(c.src, memory.data(), memory.size() / 2, 64, 8, 16);
        FramePtr dst = planar_frame(c.dst, 64, 8);
        EXPECT_EQ(sand_to_planar_frame(dst.get(), src.get()), c.result);
    }
}

TEST(SandToPlanar, Packed10BitLumaUnpacksToBothDepths)
{
    // One column row of three samples per word: 0x3FF, 0x200, 0x001.
    std::vector<uint8_t> memory(2 * SandPicture::kColumn * 2, 0);
    // The first sample sits in the lowest bits, giving 0x1803FF. The loop below stores it low byte
    // first as FF 03 18 00, whatever the byte order of the host.
    const uint32_t word = 0x3FF | 0x200 << 10 | 0x001 << 20;
    for (int i = 0; i < 4; i++)
        memory[i] = uint8_t(word >> (8 * i));
    FramePtr src = sand_frame(PIX_FMT_TLX4_10, memory.data(), memory.size() / 2, 3, 2, 2);

    FramePtr deep = planar_frame(PIX_FMT_YUV420P10LE, 3, 2);
    ASSERT_EQ(sand_to_planar_frame(deep.get(), src.get()), 0);
    const auto *luma16 = reinterpret_cast<const uint16_t *>(deep->data[0]);
    EXPECT_EQ(luma16[0], 0x3FF);
    EXPECT_EQ(luma16[1], 0x200);
    EXPECT_EQ(luma16[2], 0x001);

    FramePtr shallow = planar_frame(PIX_FMT_NV12, 3, 2);
    ASSERT_EQ(sand_to_planar_frame(shallow.get(), src.get()), 0);
    // The 8-bit output keeps the top eight of ten bits: 0x3FF >> 2 is 0xFF, 0x200 >> 2 is 0x80 and
    // 0x001 >> 2 is 0.
    EXPECT_EQ(shallow->data[0][0], 0xFF);
    EXPECT_EQ(shallow->data[0][1], 0x80);
    EXPECT_EQ(shallow->data[0][2], 0x00);
}

TEST(SandToPlanar, UnusableCropsAndSizesAreRefused)
{
    SandPicture pic(256, 16, 24);
    struct Case {
        const char *what;
        void (*spoil)(Frame *src, Frame *dst);
    };
    // Each entry breaks one property of a valid 256x16 pair, often by the smallest step, such as
    // 255 for the width. Crops of 8 and 8 leave no rows out of 16.
    const Case cases[] = {
        {"crop wider than the picture", [](Frame *s, Frame *) { s->crop_left = 256; }},
        {"crops that wrap",
         [](Frame *s, Frame *) {
             // 8 + (SIZE_MAX - 4) wraps to 3, so a check that merely compared the sum with the
             // width of 256 would let it pass.
             s->crop_left = 8;
             s->crop_right = SIZE_MAX - 4;
         }},
        {"crop of the whole height",
         [](Frame *s, Frame *) { s->crop_top = s->crop_bottom = 8; }},
        {"destination narrower", [](Frame *, Frame *d) { d->width = 255; }},
        {"destination lower", [](Frame *, Frame *d) { d->height = 15; }},
        {"destination of negative width", [](Frame *, Frame *d) { d->width = -1; }},
        {"destination without a chroma plane", [](Frame *, Frame *d) { d->data[2] = nullptr; }},
        {"column shorter than the picture", [](Frame *s, Frame *) { s->linesize[3] = 15; }},
        {"no chroma column height", [](Frame *s, Frame *) { s->linesize[4] = 0; }},
        {"no column width", [](Frame *s, Frame *) { s->linesize[1] = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both frames are rebuilt for each case so that one spoiled field cannot cause the refusal
        // of the next case.
        FramePtr src = sand_frame(pic);
        FramePtr dst = planar_frame(PIX_FMT_YUV420P, 256, 16);
        uint8_t *chroma = dst->data[2];
        c.spoil(src.get(), dst.get());
        EXPECT_EQ(sand_to_planar_frame(dst.get(), src.get()), -EINVAL);
        // One case clears this pointer, so it is put back before the frame is freed. The check
        // above is an EXPECT, so this line runs even when it fails.
        dst->data[2] = chroma;
    }
}

TEST(SandRowBytes, PerLayout)
{
    // Chroma counts whole pairs, so 131 becomes 66 pairs or 132 bytes. TLX4_10 packs three samples
    // in four bytes and rounds up to whole words: 97 samples need 33 words, or 132 bytes. A format
    // that is not sand, or a plane above 1, gives 0.
    EXPECT_EQ(sand_row_bytes(PIX_FMT_SAND128, 131, 0), 131u);
    EXPECT_EQ(sand_row_bytes(PIX_FMT_SAND128, 131, 1), 132u);
    EXPECT_EQ(sand_row_bytes(PIX_FMT_SAND64_10, 100, 0), 200u);
    EXPECT_EQ(sand_row_bytes(PIX_FMT_TLX4_10, 96, 0), 128u);
    EXPECT_EQ(sand_row_bytes(PIX_FMT_TLX4_10, 97, 0), 132u);
    EXPECT_EQ(sand_row_bytes(PIX_FMT_NV12, 64, 0), 0u);
    EXPECT_EQ(sand_row_bytes(PIX_FMT_SAND128, 64, 2), 0u);
}

} // namespace

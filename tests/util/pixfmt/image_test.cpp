/*
 * Checks how images are laid out in memory and moved: bytes per row, plane sizes and pointers,
 * allocation, copies between images and into packed buffers, and the fixed palettes of low-depth
 * formats. Plane sizes follow from row sizes and pointers from plane sizes, so a wrong row size
 * can show up again in the later tests. TestPicture supplies patterned source and target images
 * with padding and, on request, bottom-up rows. Errors are told apart by code: the sand formats
 * give -ENOSYS, while bad arguments and hardware formats give -EINVAL.
 */
#include "util/pixfmt/image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"

namespace {

// Image tests see every message, each as "class: text" ("-" without a context).
struct LogCapture : zm::test::LogCapture {
    LogCapture() : zm::test::LogCapture({.max_level = zm::test::LogCaptureOptions::kEveryLevel}) {}
    static std::vector<std::string> labelled()
    {
        std::vector<std::string> out;
        for (const zm::test::LogLine &line : lines())
            out.push_back((line.cls.empty() ? "-" : line.cls) + ": " + line.text);
        return out;
    }
};

TEST(ImageLayout, LineSizes)
{
    struct Case {
        int fmt, width, plane, linesize;
    };
    // Chroma widths round up before they are multiplied by the sample step. For yuyv422 at width
    // 7, luma needs 7 * 2 = 14 bytes, but chroma needs 4 samples of 4 bytes, so the row is 16.
    // Bit-packed formats round up to whole bytes: three bgr4 pixels are 12 bits, hence 2 bytes. A
    // plane the format lacks gives 0, which is not an error.
    const Case cases[] = {
        {PIX_FMT_YUV420P, 7, 0, 7},  {PIX_FMT_YUV420P, 7, 1, 4},
        {PIX_FMT_YUV420P, 7, 3, 0},  {PIX_FMT_MONOB, 9, 0, 2},
        {PIX_FMT_MONOB, 8, 0, 1},    {PIX_FMT_BGR4, 3, 0, 2},
        {PIX_FMT_YUYV422, 7, 0, 16}, {PIX_FMT_NV12, 7, 1, 8},
        {PIX_FMT_RGB24, 5, 0, 15},   {PIX_FMT_P010LE, 5, 1, 12},
        {PIX_FMT_YUV410P, 5, 1, 2},  {PIX_FMT_GBRAP16LE, 3, 3, 6},
        {PIX_FMT_PAL8, 5, 0, 5},     {PIX_FMT_PAL8, 5, 1, 0},
        {PIX_FMT_YUV420P, 0, 1, 0},  {PIX_FMT_RGBA, INT_MAX / 4, 0, INT_MAX / 4 * 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(av_image_get_linesize(c.fmt, c.width, c.plane), c.linesize)
            << pix_fmt_name(c.fmt) << " width " << c.width << " plane " << c.plane;

    // One pixel more than the last table row makes 2^31 bytes, which no longer fits an int.
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_RGBA, INT_MAX / 4 + 1, 0), -EINVAL);
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_YUV420P, -1, 0), -EINVAL);
    // Plane 3 is a valid question even for three planes and gives 0, but 4 is outside the range of
    // plane numbers.
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_YUV420P, 8, 4), -EINVAL);
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_YUV420P, 8, -1), -EINVAL);
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_DRM_PRIME, 8, 0), -EINVAL);
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_NONE, 8, 0), -EINVAL);
    EXPECT_EQ(av_image_get_linesize(PIX_FMT_SAND128, 8, 0), -ENOSYS);

    // The array starts with nines so that an entry left unwritten differs from the zero expected
    // for an unused plane.
    int ls[4] = {9, 9, 9, 9};
    EXPECT_EQ(image_fill_linesizes(ls, PIX_FMT_YUVA420P, 10), 0);
    EXPECT_EQ(std::vector<int>(ls, ls + 4), (std::vector<int>{10, 5, 5, 10}));
    EXPECT_EQ(image_fill_linesizes(ls, PIX_FMT_NV12, 10), 0);
    EXPECT_EQ(std::vector<int>(ls, ls + 4), (std::vector<int>{10, 10, 0, 0}));
    EXPECT_EQ(image_fill_linesizes(ls, PIX_FMT_SAND64_10, 10), -ENOSYS);
    EXPECT_EQ(image_fill_linesizes(ls, PIX_FMT_CUDA, 10), -EINVAL);
}

TEST(ImageLayout, PlaneSizesAndPointers)
{
    size_t sizes[4];
    // Five luma rows of 8 bytes make 40. Chroma height rounds up from 2.5 to 3, so each chroma
    // plane takes 3 * 4 = 12 bytes.
    const int yuv_ls[4] = {8, 4, 4, 0};
    ASSERT_EQ(image_fill_plane_sizes(sizes, PIX_FMT_YUV420P, 5, yuv_ls), 0);
    EXPECT_EQ(std::vector<size_t>(sizes, sizes + 4), (std::vector<size_t>{40, 12, 12, 0}));

    const int pal_ls[4] = {5, 0, 0, 0};
    // The palette takes 256 entries of 4 bytes, 1024 in total, whatever the height, even for an
    // image with no rows.
    for (int h : {0, 1, 7}) {
        ASSERT_EQ(image_fill_plane_sizes(sizes, PIX_FMT_PAL8, h, pal_ls), 0);
        EXPECT_EQ(sizes[0], 5u * h);
        EXPECT_EQ(sizes[1], 1024u);
        EXPECT_EQ(sizes[2], 0u);
    }
    const int negative[4] = {-8, 4, 4, 0};
    EXPECT_EQ(image_fill_plane_sizes(sizes, PIX_FMT_YUV420P, 5, negative), -EINVAL);
    EXPECT_EQ(image_fill_plane_sizes(sizes, PIX_FMT_YUV420P, -1, yuv_ls), -EINVAL);
    EXPECT_EQ(image_fill_plane_sizes(sizes, PIX_FMT_SAND128, 4, yuv_ls), -ENOSYS);

    uint8_t *data[4];
    uint8_t base[64];
    // The return value is the total of the planes, 40 + 12 + 12 = 64, and the planes follow each
    // other without gaps.
    EXPECT_EQ(image_fill_pointers(data, PIX_FMT_YUV420P, 5, base, yuv_ls), 64);
    EXPECT_EQ(data[0], base);
    EXPECT_EQ(data[1], base + 40);
    EXPECT_EQ(data[2], base + 52);
    EXPECT_EQ(data[3], nullptr);
    // With a null base the call still returns the size, so a caller can ask how much memory to get
    // before having any.
    EXPECT_EQ(image_fill_pointers(data, PIX_FMT_YUV420P, 5, nullptr, yuv_ls), 64);
    EXPECT_EQ(data[0], nullptr);
    // The running total must stay addressable with an int.
    const int huge[4] = {INT_MAX / 2, 0, 0, 0};
    // Two rows of INT_MAX / 2 bytes give INT_MAX - 1, which just fits; a third row overflows.
    EXPECT_EQ(image_fill_pointers(data, PIX_FMT_GRAY, 2, nullptr, huge), INT_MAX - 1);
    EXPECT_EQ(image_fill_pointers(data, PIX_FMT_GRAY, 3, nullptr, huge), -EINVAL);
    // Here each plane fits an int alone, but luma already takes INT_MAX - 1 bytes, so adding the
    // first chroma plane overflows the total.
    const int wide_chroma[4] = {INT_MAX / 2, INT_MAX / 4, INT_MAX / 4, 0};
    EXPECT_EQ(image_fill_pointers(data, PIX_FMT_YUV420P, 2, nullptr, wide_chroma), -EINVAL);
}

TEST(ImageLayout, SizeCheck)
{
    LogCapture log;
    EXPECT_EQ(av_image_check_size(0, 0, 0, nullptr), -EINVAL);
    ASSERT_EQ(log.labelled().size(), 1u);
    EXPECT_EQ(log.labelled()[0], "IMGUTILS: Picture size 0x0 is invalid\n");

    EXPECT_EQ(av_image_check_size(1920, 1080, 0, nullptr), 0);
    EXPECT_EQ(av_image_check_size(16, 0, 0, nullptr), -EINVAL);
    EXPECT_EQ(av_image_check_size(1u << 31, 1, 0, nullptr), -EINVAL);
    EXPECT_EQ(av_image_check_size(UINT_MAX, UINT_MAX, 0, nullptr), -EINVAL);
    EXPECT_EQ(av_image_check_size(1, UINT_MAX, 0, nullptr), -EINVAL);
    // Without a format the stride is taken as 8 bytes per pixel.
    EXPECT_EQ(av_image_check_size(16384, 16384, 0, nullptr), -EINVAL);
    // The area is 2^28 pixels. At 8 bytes each that is 2^31 and too large, while gray needs only
    // one byte per pixel and passes.
    EXPECT_EQ(image_check_size2(16384, 16384, INT64_MAX, PIX_FMT_GRAY, 0, nullptr), 0);

    // The refusals above leave messages behind, so the log is emptied before counting the single
    // one expected next.
    log.clear();
    // 100 * 100 is 10000 pixels. The limit is inclusive: 9999 refuses this size and 10000 accepts
    // it.
    EXPECT_EQ(image_check_size2(100, 100, 9999, PIX_FMT_YUV420P, 0, nullptr), -EINVAL);
    ASSERT_EQ(log.labelled().size(), 1u);
    EXPECT_EQ(log.labelled()[0], "IMGUTILS: Picture size 100x100 exceeds specified max pixel count "
                                 "9999, see the documentation if you wish to increase it\n");
    EXPECT_EQ(image_check_size2(100, 100, 10000, PIX_FMT_YUV420P, 0, nullptr), 0);
}

TEST(ImageLayout, AspectRatioCheck)
{
    struct Case {
        unsigned w, h;
        Rational sar;
        int result;
    };
    // A ratio is refused when scaling by it would leave less than one pixel. Width 640 at 1/640
    // still gives 1, but 1/641 gives 0; for ratios above one the height is divided instead, so
    // 480/1 passes and 481/1 fails. 0/1 is accepted, while a zero denominator or a negative part
    // is not. The UINT_MAX row makes sure a large unsigned width is not taken as negative.
    const Case cases[] = {
        {640, 480, {1, 1}, 0},         {640, 480, {0, 1}, 0},         {640, 480, {4, 3}, 0},
        {640, 480, {1, 0}, -EINVAL},   {640, 480, {-1, 1}, -EINVAL},  {640, 480, {1, -2}, -EINVAL},
        {640, 480, {1, 640}, 0},       {640, 480, {1, 641}, -EINVAL}, {640, 480, {480, 1}, 0},
        {640, 480, {481, 1}, -EINVAL}, {UINT_MAX, 1, {1, 2}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_check_sar(c.w, c.h, c.sar), c.result)
            << c.w << "x" << c.h << " " << c.sar.num << "/" << c.sar.den;
}

TEST(ImageAlloc, LaysOutAlignedPlanes)
{
    uint8_t *data[4];
    int ls[4];
    // Rows of 7 luma and 4 chroma bytes both grow to the alignment of 16, and the chroma planes
    // have 3 rows, so the total is 80 + 48 + 48 = 176.
    const int size = image_alloc(data, ls, 7, 5, PIX_FMT_YUV420P, 16);
    ASSERT_EQ(size, 16 * 5 + 16 * 3 * 2);
    EXPECT_EQ(std::vector<int>(ls, ls + 4), (std::vector<int>{16, 16, 16, 0}));
    EXPECT_EQ(data[1], data[0] + 80);
    EXPECT_EQ(data[2], data[1] + 48);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data[i]) % 16, 0u);
    // Writing the whole returned size lets a memory checker notice an allocation that is shorter
    // than reported.
    memset(data[0], 0xAB, static_cast<size_t>(size));
    // The planes share one block that starts at data[0], so this single call releases them all;
    // data[1] and data[2] must not be freed.
    mem_free(data[0]);

    // The row width is rounded to 8 pixels when the alignment allows it.
    ASSERT_EQ(image_alloc(data, ls, 9, 2, PIX_FMT_RGB24, 8), 48 * 2);
    // Nine pixels become 16, and 16 * 3 = 48 bytes. Rounding only the 27 bytes up to 8 would have
    // given 32.
    EXPECT_EQ(ls[0], 48);
    mem_free(data[0]);
    ASSERT_EQ(image_alloc(data, ls, 9, 2, PIX_FMT_RGB24, 1), 27 * 2);
    mem_free(data[0]);
}

TEST(ImageAlloc, PaletteIsZeroed)
{
    uint8_t *data[4];
    int ls[4];
    // Five index bytes per row grow to 8, so the palette begins after 3 * 8 = 24 bytes.
    const int size = image_alloc(data, ls, 5, 3, PIX_FMT_PAL8, 4);
    ASSERT_EQ(size, 8 * 3 + 1024);
    ASSERT_EQ(data[1], data[0] + 24);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(data[1][i], 0) << i;
    mem_free(data[0]);

    LogCapture log;
    // Palette entries are 4 bytes wide, so an alignment of 2 is refused although it is a power of
    // two.
    EXPECT_EQ(image_alloc(data, ls, 5, 3, PIX_FMT_PAL8, 2), -EINVAL);
    ASSERT_EQ(log.labelled().size(), 1u);
    EXPECT_EQ(log.labelled()[0], "-: Formats with a palette require a minimum alignment of 4\n");
    // data[0] still held the pointer freed above. A failed call has to clear it, or a caller that
    // frees on error would release the block twice.
    EXPECT_EQ(data[0], nullptr);
}

TEST(ImageAlloc, RefusesBadArguments)
{
    LogCapture quiet;
    uint8_t *data[4];
    int ls[4];
    // The alignment must be a positive power of two; 24 is a multiple of 8 but still refused.
    for (int align : {0, 3, 24, -16})
        EXPECT_EQ(image_alloc(data, ls, 8, 8, PIX_FMT_YUV420P, align), -EINVAL) << align;
    EXPECT_EQ(image_alloc(data, ls, 0, 8, PIX_FMT_YUV420P, 16), -EINVAL);
    EXPECT_EQ(image_alloc(data, ls, -8, 8, PIX_FMT_YUV420P, 16), -EINVAL);
    EXPECT_EQ(image_alloc(data, ls, 8, 8, PIX_FMT_VAAPI, 16), -EINVAL);
    EXPECT_EQ(image_alloc(data, ls, 8, 8, PIX_FMT_NB, 16), -EINVAL);
    EXPECT_EQ(image_alloc(data, ls, 8, 8, PIX_FMT_SAND128, 16), -ENOSYS);
    EXPECT_EQ(image_alloc(data, ls, 8, 8, PIX_FMT_SAND64_16, 16), -ENOSYS);
    EXPECT_EQ(data[0], nullptr);
    // Too large to address with int offsets.
    EXPECT_EQ(image_alloc(data, ls, 40000, 40000, PIX_FMT_RGBAF32LE, 64), -EINVAL);
}

// A picture whose bytes say where they are, in rows of `linesize` (negative: bottom-up).
struct TestPicture {
    // data points into this vector, so a copy of the struct would still refer to the original's
    // bytes, and resizing mem later would leave the pointers stale.
    std::vector<uint8_t> mem;
    uint8_t *data[4] = {};
    int linesize[4] = {};
    TestPicture(int fmt, int w, int h, int pad, bool bottom_up)
    {
        int ls[4];
        // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
        // so these checks are EXPECTs.
        EXPECT_EQ(image_fill_linesizes(ls, fmt, w), 0);
        size_t sizes[4];
        // Padding is added only to planes that have rows. A zero line size has to stay zero,
        // because it marks an unused plane or a palette.
        for (int i = 0; i < 4; i++)
            ls[i] = ls[i] ? ls[i] + pad : 0;
        EXPECT_EQ(image_fill_plane_sizes(sizes, fmt, h, ls), 0);
        mem.resize(sizes[0] + sizes[1] + sizes[2] + sizes[3]);
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and a copy
        // from a slightly wrong offset does not match.
        for (size_t i = 0; i < mem.size(); i++)
            mem[i] = static_cast<uint8_t>(i * 7 + 1);
        uint8_t *p = mem.data();
        for (int i = 0; i < 4; i++) {
            if (!sizes[i])
                continue;
            // A flipped plane starts at its last row in memory and steps backwards: with 3 rows of
            // 10 bytes, data is p + 20 and the line size is -10. The palette has no rows and is
            // never flipped.
            const bool flip = bottom_up && ls[i] && !(i == 1 && fmt == PIX_FMT_PAL8);
            data[i] = flip ? p + sizes[i] - ls[i] : p;
            linesize[i] = flip ? -ls[i] : ls[i];
            p += sizes[i];
        }
    }
    const uint8_t *const *planes() const { return data; }
};

TEST(ImageCopy, CopiesEveryPlaneRowByRow)
{
    for (int fmt : {PIX_FMT_YUV420P, PIX_FMT_NV12, PIX_FMT_YUVA444P16LE, PIX_FMT_RGB24,
                    PIX_FMT_MONOB, PIX_FMT_YUV410P}) {
        SCOPED_TRACE(pix_fmt_name(fmt));
        const int w = 13, h = 7;
        // Source and target differ in padding and in row direction, so a copy that used one stride
        // for both, or took a plane as one block, would fail.
        TestPicture src(fmt, w, h, 5, true);
        TestPicture dst(fmt, w, h, 3, false);
        std::fill(dst.mem.begin(), dst.mem.end(), 0);
        image_copy(dst.data, dst.linesize, src.planes(), src.linesize, fmt, w, h);
        const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
        for (int p = 0; p < av_pix_fmt_count_planes(fmt); p++) {
            const int bytes = av_image_get_linesize(fmt, w, p);
            // Negating around the shift rounds up: for h = 7 and a shift of 1, -7 >> 1 is -4,
            // giving 4 rows, where 7 >> 1 would drop the last one. Planes 0 and 3 hold luma and
            // alpha at full height.
            const int rows = (p == 1 || p == 2) ? -(-h >> d->log2_chroma_h) : h;
            for (int y = 0; y < rows; y++)
                ASSERT_EQ(0, memcmp(dst.data[p] + y * dst.linesize[p],
                                    src.data[p] + y * src.linesize[p], bytes))
                    << "plane " << p << " row " << y;
            // Padding beyond the row width is left alone.
            EXPECT_EQ(dst.data[p][bytes], 0);
        }
    }
}

TEST(ImageCopy, PointerSizedLineSizesAndPalette)
{
    TestPicture src(PIX_FMT_PAL8, 6, 4, 2, false);
    TestPicture dst(PIX_FMT_PAL8, 6, 4, 0, false);
    std::fill(dst.mem.begin(), dst.mem.end(), 0);
    // The palette's line size is 0 here, yet its 1024 bytes must be copied, so the copy has to
    // treat that plane apart from row data.
    const ptrdiff_t src_ls[4] = {src.linesize[0], 0, 0, 0};
    const ptrdiff_t dst_ls[4] = {dst.linesize[0], 0, 0, 0};
    image_copy(dst.data, dst_ls, src.planes(), src_ls, PIX_FMT_PAL8, 6, 4);
    for (int y = 0; y < 4; y++)
        EXPECT_EQ(0, memcmp(dst.data[0] + y * 6, src.data[0] + y * 8, 6));
    EXPECT_EQ(0, memcmp(dst.data[1], src.data[1], 1024));
}

TEST(ImageCopy, SkipsFormatsWithoutGenericPlanes)
{
    uint8_t a[64] = {}, b[64];
    // The source is filled with 0x55 and the target with zeros, so even one copied byte is
    // visible.
    memset(b, 0x55, sizeof b);
    uint8_t *dst[4] = {a, a + 32, nullptr, nullptr};
    const uint8_t *src[4] = {b, b + 32, nullptr, nullptr};
    const int ls[4] = {16, 16, 0, 0};
    for (int fmt : {PIX_FMT_SAND128, PIX_FMT_DRM_PRIME, PIX_FMT_NONE, PixelFormat{5000}})
        image_copy(dst, ls, src, ls, fmt, 8, 2);
    for (uint8_t v : a)
        EXPECT_EQ(v, 0);
    // Missing planes and empty sizes copy nothing.
    image_copy_plane(nullptr, 16, b, 16, 16, 2);
    image_copy_plane(a, 16, nullptr, 16, 16, 2);
    image_copy_plane(a, 16, b, 16, 0, 2);
    for (uint8_t v : a)
        EXPECT_EQ(v, 0);
}

TEST(ImageCopyDeathTest, ShortLineSizeIsAProgrammingError)
{
    uint8_t a[64], b[64] = {};
    // The row needs 4 bytes and the target stride is only 2. The second case uses -3 to show that
    // the size of the stride counts, not its sign. A death test runs the statement in a child
    // process, so the abort does not end the test run.
    EXPECT_DEATH(image_copy_plane(a, 2, b, 8, 4, 2),
                 "Assertion abs\\(dst_linesize\\) >= bytewidth");
    EXPECT_DEATH(image_copy_plane(a, 8, b, -3, 4, 2),
                 "Assertion abs\\(src_linesize\\) >= bytewidth");
}

TEST(ImageBuffer, SizesAndPackedCopies)
{
    // With alignment 1 nothing is padded: 7 * 5 = 35 luma bytes and two chroma planes of 4 * 3,
    // together 59.
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_YUV420P, 7, 5, 1), 35 + 4 * 3 * 2);
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_YUV420P, 7, 5, 32), 32 * 5 + 32 * 3 * 2);
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_PAL8, 3, 3, 4), 12 + 1024);
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_YUV420P, 7, 5, 0), -EINVAL);
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_YUV420P, 7, 5, 6), -EINVAL);
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_SAND128, 7, 5, 1), -ENOSYS);
    EXPECT_EQ(image_get_buffer_size(PIX_FMT_CUDA, 7, 5, 1), -EINVAL);

    const int w = 7, h = 5;
    TestPicture src(PIX_FMT_YUV420P, w, h, 9, true);
    std::vector<uint8_t> out(59, 0);
    ASSERT_EQ(
        image_copy_to_buffer(out.data(), 59, src.planes(), src.linesize, PIX_FMT_YUV420P, w, h, 1),
        59);
    for (int y = 0; y < h; y++)
        EXPECT_EQ(0, memcmp(&out[y * 7], src.data[0] + y * src.linesize[0], 7)) << y;
    EXPECT_EQ(0, memcmp(&out[35], src.data[1], 4));
    // The second chroma plane starts at 35 + 12 = 47, and its second row is 4 bytes further on. In
    // the source that row lies at a negative offset because the picture is bottom-up.
    EXPECT_EQ(0, memcmp(&out[35 + 12 + 4], src.data[2] + src.linesize[2], 4));
    // One byte less than the 59 needed is refused instead of cutting off the last row.
    EXPECT_EQ(
        image_copy_to_buffer(out.data(), 58, src.planes(), src.linesize, PIX_FMT_YUV420P, w, h, 1),
        -EINVAL);

    uint8_t *data[4];
    int ls[4];
    // Chroma rows are 3 pairs of 2 bytes, padded from 6 to 8, with 2 rows: 32 + 16 = 48 bytes,
    // which fit in the 59 of out.
    EXPECT_EQ(image_fill_arrays(data, ls, out.data(), PIX_FMT_NV12, 6, 4, 8), 8 * 4 + 8 * 2);
    EXPECT_EQ(data[0], out.data());
    EXPECT_EQ(data[1], out.data() + 32);
    EXPECT_EQ(ls[0], 8);
    EXPECT_EQ(ls[1], 8);
}

TEST(SystematicPalette, EntriesFollowTheBitFields)
{
    uint32_t pal[256];
    ASSERT_EQ(set_systematic_palette(pal, PIX_FMT_GRAY), 0);
    EXPECT_EQ(pal[0], 0xFF000000u);
    EXPECT_EQ(pal[0x80], 0xFF808080u);
    ASSERT_EQ(set_systematic_palette(pal, PIX_FMT_BGR8), 0);
    // Entries are opaque 0xAARRGGBB words. A 3-bit field steps by 36, so a full one gives 7 * 36 =
    // 252, or 0xFC, while a full 2-bit field gives 3 * 85 = 255.
    EXPECT_EQ(pal[0x07], 0xFFFC0000u); // red field full
    EXPECT_EQ(pal[0xC0], 0xFF0000FFu); // blue field full
    ASSERT_EQ(set_systematic_palette(pal, PIX_FMT_RGB8), 0);
    EXPECT_EQ(pal[0xE0], 0xFFFC0000u);
    EXPECT_EQ(pal[0x1C], 0xFF00FC00u);
    EXPECT_EQ(pal[0x03], 0xFF0000FFu);
    // Only the low four bits carry colour, so the 16 entries must repeat through the table.
    // RGB4_BYTE has to come last in this list, because the checks after the loop read the palette
    // it leaves in pal.
    for (int fmt : {PIX_FMT_BGR4_BYTE, PIX_FMT_RGB4_BYTE}) {
        ASSERT_EQ(set_systematic_palette(pal, fmt), 0);
        for (int i = 16; i < 256; i++)
            ASSERT_EQ(pal[i], pal[i & 15]) << pix_fmt_name(fmt) << " " << i;
    }
    EXPECT_EQ(pal[0x08], 0xFFFF0000u); // rgb4_byte: bit 3 is red
    EXPECT_EQ(pal[0x06], 0xFF00FF00u);
    ASSERT_EQ(set_systematic_palette(pal, PIX_FMT_BGR4_BYTE), 0);
    EXPECT_EQ(pal[0x08], 0xFF0000FFu);
    EXPECT_EQ(pal[0x01], 0xFFFF0000u);
    for (int fmt : {PIX_FMT_PAL8, PIX_FMT_RGB24, PIX_FMT_NONE})
        EXPECT_EQ(set_systematic_palette(pal, fmt), -EINVAL);
}

// The palette a packed format implies is what its row reader decodes.
TEST(SystematicPalette, MatchesTheDescriptors)
{
    for (int fmt : {PIX_FMT_BGR8, PIX_FMT_RGB8, PIX_FMT_BGR4_BYTE, PIX_FMT_RGB4_BYTE}) {
        const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
        uint32_t pal[256];
        ASSERT_EQ(set_systematic_palette(pal, fmt), 0);
        const int levels = fmt == PIX_FMT_BGR8 || fmt == PIX_FMT_RGB8 ? 256 : 16;
        for (int i = 0; i < levels; i++) {
            uint8_t byte = static_cast<uint8_t>(i);
            // The loop value serves as a one-pixel image, so the row reader splits the same byte
            // that indexes the palette.
            uint8_t *data[4] = {&byte, nullptr, nullptr, nullptr};
            const int ls[4] = {1, 0, 0, 0};
            for (int c = 0; c < 3; c++) {
                uint16_t v;
                read_image_line(&v, data, ls, d, 0, 0, c, 1, 0);
                // 3-bit fields step by 36, 2-bit by 85, 1-bit by 255.
                const int scale[4] = {0, 255, 85, 36};
                // Components 0, 1 and 2 are red, green and blue, found at bits 16, 8 and 0 of the
                // entry. For bgr8 with i = 7, red reads as 7, and 7 * 36 = 252 matches 0xFC in the
                // palette.
                const int component = (pal[i] >> (16 - 8 * c)) & 0xFF;
                EXPECT_EQ(component, v * scale[d->comp[c].depth])
                    << d->name << " " << i << " " << c;
            }
        }
    }
}

} // namespace

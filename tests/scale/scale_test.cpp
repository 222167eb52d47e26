// Conversions between formats by each path, compared with each other and with exact copies.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scale/scale.h"
#include "scale_fixtures.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/sand_frame.h"
#include "support/sand_picture.h"

namespace {

using namespace zm::test;
using zm::detail::ScalePath;

// Runs the frame converter by its copy, libyuv, zimg and general paths and checks the pictures
// against each other, against the source samples or against values worked out in the test. The
// usual route is new_frame, a fill pattern, convert() and then max_difference or read_row;
// convert() can force a path and report the one taken. The slice, pool and refusal tests drive a
// context directly instead: options go in first, then scale_frame, or scale_frame_start followed
// by slices in order and scale_frame_end. Suites share one fixture under several alias names, and
// format lists come either from small tables or from a walk over the pixel format descriptors.
struct Size {
    int w, h;
};
// 33x17 and 7x3 are odd both ways, so halved chroma has to round up: 4:2:0 needs 17x9 chroma
// samples for the first and 4x2 for the second. 64x32 is the even case.
constexpr Size kOddSizes[] = {{33, 17}, {64, 32}, {7, 3}};

// Each alias of this class below names its own suite, because TEST_F takes the suite name from the
// token it is given.
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override { set_log_level(LOG_QUIET); }
    // GoogleTest calls this even when an ASSERT ended the test body early, so the quiet level does
    // not carry over into later tests.
    void TearDown() override { set_log_level(LOG_INFO); }
};

using ScaleCopy = QuietLog;

// With nothing to convert or resize, Auto has to pick the plain copy and bring back identical
// samples.
TEST_F(ScaleCopy, SameFormatAndSizeIsAnExactCopy)
{
    // The mix covers planar, semi-planar, packed, paletted, big-endian, float and sub-byte
    // layouts. Sub-byte rows do not end on whole bytes: 33 pixels of MONOW fill four bytes and one
    // bit of a fifth.
    const int formats[] = {PIX_FMT_YUV420P,   PIX_FMT_NV12,      PIX_FMT_RGB24,
                           PIX_FMT_PAL8,      PIX_FMT_P010LE,    PIX_FMT_GRAY16BE,
                           PIX_FMT_YUVA444P10LE, PIX_FMT_MONOW,  PIX_FMT_RGB565BE,
                           PIX_FMT_YUYV422,   PIX_FMT_GBRPF32LE, PIX_FMT_BGR4};
    for (int fmt : formats)
        for (Size s : kOddSizes) {
            SCOPED_TRACE(std::string(pix_fmt_name(fmt)) + " " + std::to_string(s.w) + "x" +
                         std::to_string(s.h));
            FramePtr src = new_frame(fmt, s.w, s.h);
            fill(src.get(), Pattern::Busy);
            std::string used;
            // The last three arguments are the scaler flags, where to store the error code and
            // where to store the name of the path taken.
            FramePtr out = convert(src.get(), fmt, s.w, s.h, ScalePath::Auto, nullptr, nullptr, &used);
            ASSERT_TRUE(out);
            EXPECT_EQ(used, "copy");
            // Samples of a paletted frame are only indices, so for PAL8 the colour table in
            // data[1] is compared as well.
            EXPECT_EQ(max_difference(src.get(), out.get()), 0u);
            if (fmt == PIX_FMT_PAL8)
                EXPECT_EQ(memcmp(src->data[1], out->data[1], PALETTE_SIZE), 0);
        }
}

// The same 8-bit conversion by libyuv, by zimg on the frame's planes and by the general path
// (row readers around zimg), with the same matrix and range.
struct PathCase {
    int src, dst;
    // Written to the source frame's colorspace before any of the three conversions, so the paths
    // are compared under one matrix.
    int matrix;
    uint32_t libyuv_tolerance; // libyuv's fixed-point coefficients round differently
};

using ScalePaths = QuietLog;

// libyuv's NEON RGB to YUV kernels round one step further from the exact result than its x86
// ones.
#if defined(__aarch64__)
constexpr uint32_t kRgbToYuvTolerance = 3;
#else
constexpr uint32_t kRgbToYuvTolerance = 2;
#endif

// The general path is the reference here. Libyuv must accept each case in the table, while zimg
// may decline a layout, but with no other error than -ENOSYS.
TEST_F(ScalePaths, AgreeOnEightBitConversions)
{
    // Tolerance 0 marks conversions that just move samples, such as planar to interleaved chroma
    // or a new channel order; without arithmetic there is nothing to round. The other rows go
    // through a colour matrix.
    const PathCase cases[] = {
        {PIX_FMT_YUV420P, PIX_FMT_BGRA, COLOR_SPACE_BT709, 2},
        {PIX_FMT_YUV420P, PIX_FMT_RGBA, COLOR_SPACE_SMPTE170M, 2},
        {PIX_FMT_YUV420P, PIX_FMT_RGB24, COLOR_SPACE_BT709, 2},
        {PIX_FMT_YUV422P, PIX_FMT_ABGR, COLOR_SPACE_BT709, 2},
        {PIX_FMT_YUV444P, PIX_FMT_BGR24, COLOR_SPACE_BT2020_NCL, 2},
        {PIX_FMT_NV12, PIX_FMT_RGBA, COLOR_SPACE_BT709, 2},
        {PIX_FMT_NV21, PIX_FMT_BGR24, COLOR_SPACE_SMPTE170M, 2},
        {PIX_FMT_YUYV422, PIX_FMT_BGRA, COLOR_SPACE_SMPTE170M, 2},
        {PIX_FMT_BGRA, PIX_FMT_YUV420P, COLOR_SPACE_SMPTE170M, kRgbToYuvTolerance},
        {PIX_FMT_RGB24, PIX_FMT_YUV420P, COLOR_SPACE_SMPTE170M, kRgbToYuvTolerance},
        {PIX_FMT_RGBA, PIX_FMT_NV12, COLOR_SPACE_SMPTE170M, kRgbToYuvTolerance},
        {PIX_FMT_YUV420P, PIX_FMT_NV12, COLOR_SPACE_SMPTE170M, 0},
        {PIX_FMT_NV12, PIX_FMT_YUV420P, COLOR_SPACE_SMPTE170M, 0},
        {PIX_FMT_BGRA, PIX_FMT_RGB24, COLOR_SPACE_SMPTE170M, 0},
        {PIX_FMT_ARGB, PIX_FMT_ABGR, COLOR_SPACE_SMPTE170M, 0},
    };
    for (const PathCase &c : cases)
        for (Size s : kOddSizes) {
            SCOPED_TRACE(std::string(pix_fmt_name(c.src)) + " -> " + pix_fmt_name(c.dst) + " " +
                         std::to_string(s.w) + "x" + std::to_string(s.h));
            FramePtr src = new_frame(c.src, s.w, s.h);
            fill(src.get());
            // Matrix and range are fixed on the source so that no path falls back on a default of
            // its own, which would show up as a colour error far above the rounding tolerances.
            src->colorspace = c.matrix;
            src->color_range = COLOR_RANGE_TV;
            int err = 0;
            FramePtr general = convert(src.get(), c.dst, s.w, s.h, ScalePath::General, nullptr, &err);
            ASSERT_TRUE(general) << err;
            FramePtr fast = convert(src.get(), c.dst, s.w, s.h, ScalePath::Libyuv, nullptr, &err);
            ASSERT_TRUE(fast) << err;
            // With a tolerance of 2, a sample the general path gives as 100 may be anything from
            // 98 to 102 here.
            EXPECT_LE(max_difference(fast.get(), general.get()), c.libyuv_tolerance);
            // Forcing a path does not fall back to another one: a layout it cannot take gives a
            // null frame and an error code, which the branch below tells apart from a real
            // failure.
            FramePtr zimg = convert(src.get(), c.dst, s.w, s.h, ScalePath::Zimg, nullptr, &err);
            if (zimg)
                EXPECT_LE(max_difference(zimg.get(), general.get()), 1u);
            else
                EXPECT_EQ(err, -ENOSYS); // packed or semi-planar: zimg cannot read it in place
        }
}

// Halving the size with lanczos while changing format makes one conversion combine resizing, depth
// change and, in some pairs, a colour matrix.
TEST_F(ScalePaths, ZimgAndGeneralAgreeAtEveryDepth)
{
    // zimg may resize integer pictures before converting them to float, clipping the
    // overshoot, so float outputs compare on smooth pictures.
    struct Pair {
        int src, dst;
        // Counted in steps of the destination's own samples for the integer formats, so 1 is 1/255
        // of the full scale in 8 bits but 1/65535 in 16 bits.
        uint32_t tolerance;
    };
    const Pair pairs[] = {
        {PIX_FMT_YUV420P10LE, PIX_FMT_GBRP16LE, 1}, {PIX_FMT_YUV444P12LE, PIX_FMT_YUV420P, 1},
        {PIX_FMT_GBRP, PIX_FMT_YUV422P10LE, 1},     {PIX_FMT_YUVA420P, PIX_FMT_YUVA444P16LE, 1},
        {PIX_FMT_GRAY10LE, PIX_FMT_GRAY, 1},        {PIX_FMT_YUV420P, PIX_FMT_GBRPF32LE, 1},
    };
    for (const Pair &p : pairs)
        for (Size s : {Size{32, 16}, Size{64, 48}}) {
            SCOPED_TRACE(std::string(pix_fmt_name(p.src)) + " -> " + pix_fmt_name(p.dst));
            FramePtr src = new_frame(p.src, s.w, s.h);
            // Lanczos has negative lobes, so next to a hard edge a result can pass the top of the
            // range. An integer stage clips it and a float stage keeps it, and on a Busy picture
            // the two orders of work would differ by more than rounding.
            fill(src.get(), p.dst == PIX_FMT_GBRPF32LE ? Pattern::Smooth : Pattern::Busy);
            std::string used;
            FramePtr zimg = convert(src.get(), p.dst, s.w / 2, s.h / 2, ScalePath::Auto, "lanczos",
                                    nullptr, &used);
            ASSERT_TRUE(zimg);
            // Auto must really have chosen zimg; had it chosen the general path, the comparison
            // below would set that path against itself.
            EXPECT_EQ(used, "zimg");
            FramePtr general = convert(src.get(), p.dst, s.w / 2, s.h / 2, ScalePath::General, "lanczos");
            ASSERT_TRUE(general);
            EXPECT_LE(max_difference(zimg.get(), general.get()), p.tolerance);
        }
}

// Both directions have to use the same matrix and range for the source to come back, so a mismatch
// between them shows as a difference above the tolerance.
TEST_F(ScalePaths, YuvToRgbAndBackStaysClose)
{
    struct Trip {
        int yuv, rgb;
        uint32_t tolerance;
    };
    // 4:4:4 through 16-bit RGB loses nothing but rounding; 4:2:0 through 8-bit RGB loses the
    // chroma detail the round trip averages.
    const Trip trips[] = {{PIX_FMT_YUV444P, PIX_FMT_RGB48LE, 1},
                          {PIX_FMT_YUV444P10LE, PIX_FMT_GBRP16LE, 1},
                          {PIX_FMT_YUV420P, PIX_FMT_RGB24, 3},
                          {PIX_FMT_NV12, PIX_FMT_BGRA, 3}};
    for (const Trip &t : trips) {
        SCOPED_TRACE(pix_fmt_name(t.yuv));
        FramePtr src = new_frame(t.yuv, 48, 32);
        fill(src.get());
        src->colorspace = COLOR_SPACE_BT709;
        FramePtr rgb = convert(src.get(), t.rgb, 48, 32);
        ASSERT_TRUE(rgb);
        // The RGB frame now describes itself as RGB and says nothing of a YUV matrix, so the way
        // back has to learn it from the option set below.
        rgb->colorspace = COLOR_SPACE_RGB;
        ScalePtr sc(scale_alloc_context());
        // Must name the matrix given to the source above. Going out with BT.709 and back with
        // another matrix would shift the colours well past these tolerances.
        ASSERT_GE(opt_set(sc.get(), "out_color_matrix", "bt709", 0), 0);
        // Gets a format and a size but no buffers; scale_frame supplies them.
        FramePtr back(frame_alloc());
        back->format = t.yuv;
        back->width = 48;
        back->height = 32;
        ASSERT_EQ(scale_frame(sc.get(), back.get(), rgb.get()), 0);
        EXPECT_LE(max_difference(src.get(), back.get()), t.tolerance);
        // The converter also has to label its output: the matrix comes from the option, and
        // limited range is expected although this test sets no range itself.
        EXPECT_EQ(back->colorspace, COLOR_SPACE_BT709);
        EXPECT_EQ(back->color_range, COLOR_RANGE_TV);
    }
}

using ScaleFormats = QuietLog;

// Every format the library accepts converts both ways at an odd size without faults (the
// sanitizers watch every read and write), and its refusals are the formats no path reads.
TEST_F(ScaleFormats, EverySoftwareFormatConvertsBothWays)
{
    int accepted = 0;
    // Passing null starts the walk at the first descriptor, and a null result ends it, so a newly
    // added format is tested without editing a list.
    for (const PixelFormatDescriptor *d = nullptr; (d = pix_fmt_desc_next(d));) {
        const int fmt = pix_fmt_desc_get_id(d);
        SCOPED_TRACE(d->name);
        // The expected answer is worked out from the descriptor's flags, apart from
        // scale_is_supported, so the two are checked against each other.
        const bool refused = (d->flags & (PIXFMT_FLAG_HWACCEL | PIXFMT_FLAG_BAYER | PIXFMT_FLAG_XYZ)) ||
                             pix_fmt_is_sand(fmt) || fmt == PIX_FMT_UYYVYY411;
        // Tiled formats leave before the support checks; the ScaleSand tests below convert them as
        // sources.
        if (pix_fmt_is_sand(fmt))
            continue;
        EXPECT_EQ(scale_is_supported(fmt, 0), refused ? 0 : 1);
        // A second argument of 1 asks about output, 0 about input. PAL8 is the one format here
        // expected to be readable but not writable.
        EXPECT_EQ(scale_is_supported(fmt, 1), refused || fmt == PIX_FMT_PAL8 ? 0 : 1);
        if (refused)
            continue;
        accepted++;
        // 19x11 is odd both ways, and so is the 13x7 target below, so chroma planes and sub-byte
        // rows end in partial units on both sides.
        FramePtr src = new_frame(fmt, 19, 11);
        if (!(d->flags & PIXFMT_FLAG_FLOAT))
            fill(src.get(), Pattern::Busy);
        else
            fill(src.get());
        // The three targets lead each source to deep planar YUV, to packed 8-bit RGB with alpha
        // and to a lone luma plane.
        for (int other : {PIX_FMT_YUV444P16LE, PIX_FMT_RGBA, PIX_FMT_GRAY})
            EXPECT_TRUE(convert(src.get(), other, 13, 7)) << pix_fmt_name(other);
        if (fmt == PIX_FMT_PAL8)
            continue;
        // The way back is tried at the source's own size and then enlarged to 22x14, so each
        // format is written both with and without a resize.
        FramePtr rgba = new_frame(PIX_FMT_RGBA, 17, 9);
        fill(rgba.get(), Pattern::Busy);
        EXPECT_TRUE(convert(rgba.get(), fmt, 17, 9));
        EXPECT_TRUE(convert(rgba.get(), fmt, 22, 14));
    }
    // Keeps the loop from passing while testing next to nothing, for instance if the refusal rule
    // above grew to match most formats.
    EXPECT_GT(accepted, 150);
}

// The general path takes every format apart and puts it back together: with nothing to
// convert in between, every sample must come back as it was.
TEST_F(ScaleFormats, GeneralPathRoundTripIsExactForEveryFormat)
{
    for (const PixelFormatDescriptor *d = nullptr; (d = pix_fmt_desc_next(d));) {
        const int fmt = pix_fmt_desc_get_id(d);
        // A round trip needs a format that can be both read and written, which leaves out PAL8, as
        // it is input only.
        if (!scale_is_supported(fmt, 0) || !scale_is_supported(fmt, 1))
            continue;
        SCOPED_TRACE(d->name);
        FramePtr src = new_frame(fmt, 19, 11);
        fill(src.get(), d->flags & PIXFMT_FLAG_FLOAT ? Pattern::Smooth : Pattern::Busy);
        int err = 0;
        // The path has to be forced: with equal formats and sizes Auto would take the copy, and no
        // format would be taken apart.
        FramePtr out = convert(src.get(), fmt, 19, 11, ScalePath::General, nullptr, &err);
        ASSERT_TRUE(out) << err;
        // Integers deeper than 16 bits travel at 16 bits; their low bits are rebuilt.
        const bool deep = !(d->flags & PIXFMT_FLAG_FLOAT) && d->comp[0].depth > 16;
        // For a 32-bit sample such as 0x12345678 the upper half 0x1234 survives; whatever the
        // lower half is rebuilt as, the two values are at most 0xFFFF apart.
        EXPECT_LE(max_difference(src.get(), out.get()), deep ? 0xFFFFu : 0u);
    }
}

TEST_F(ScaleFormats, GreyKeepsLumaAndRgbStaysNeutral)
{
    FramePtr yuv = new_frame(PIX_FMT_YUV420P, 33, 17);
    fill(yuv.get(), Pattern::Busy);
    FramePtr grey = convert(yuv.get(), PIX_FMT_GRAY, 33, 17);
    ASSERT_TRUE(grey);
    // Grey output is the luma plane unchanged, with no stretch from limited to full range, so the
    // rows must match sample for sample.
    for (int y = 0; y < 17; y++)
        EXPECT_EQ(read_row(grey.get(), 0, y, 33), read_row(yuv.get(), 0, y, 33));

    FramePtr rgb = convert(grey.get(), PIX_FMT_RGB24, 33, 17);
    ASSERT_TRUE(rgb);
    // Components 0 and 2 are red and blue. Grey input has no chroma, so a difference between them
    // would be a colour cast.
    for (int y = 0; y < 17; y++)
        EXPECT_EQ(read_row(rgb.get(), 0, y, 33), read_row(rgb.get(), 2, y, 33));

    // Nine one-bit pixels spill a single bit into a second byte, and reading row 1 also depends on
    // stepping by linesize rather than by the packed width.
    FramePtr mono = new_frame(PIX_FMT_MONOW, 9, 2);
    memset(mono->data[0], 0, size_t(mono->linesize[0]) * 2); // all white
    FramePtr white = convert(mono.get(), PIX_FMT_GRAY, 9, 2);
    ASSERT_TRUE(white);
    EXPECT_EQ(read_row(white.get(), 0, 1, 9), std::vector<uint32_t>(9, 255));
}

TEST_F(ScaleFormats, AlphaIsKeptOrMadeOpaque)
{
    FramePtr yuva = new_frame(PIX_FMT_YUVA420P, 33, 17);
    fill(yuva.get(), Pattern::Busy);
    FramePtr rgba = convert(yuva.get(), PIX_FMT_RGBA, 33, 17);
    ASSERT_TRUE(rgba);
    // Component 3 is alpha in both formats. Size and depth are equal, so alpha must pass through
    // untouched while the colours are converted.
    for (int y = 0; y < 17; y++)
        EXPECT_EQ(read_row(rgba.get(), 3, y, 33), read_row(yuva.get(), 3, y, 33));

    FramePtr yuv = new_frame(PIX_FMT_YUV420P, 32, 16);
    fill(yuv.get());
    for (int fmt : {PIX_FMT_RGBA, PIX_FMT_YUVA444P, PIX_FMT_GBRAP16LE})
        for (ScalePath path : {ScalePath::Auto, ScalePath::General}) {
            FramePtr out = convert(yuv.get(), fmt, 32, 16, path);
            ASSERT_TRUE(out) << pix_fmt_name(fmt);
            // Alpha is the last component in these formats, so its index is the component count
            // less one: 3 for four components.
            const int alpha = pix_fmt_desc_get(fmt)->nb_components - 1;
            // The largest value at the alpha depth: 255 for 8 bits, 65535 for 16 bits.
            const uint32_t opaque = (1u << pix_fmt_desc_get(fmt)->comp[alpha].depth) - 1;
            // Row 15 is the last of 16, so an alpha plane filled only part of the way down would
            // fail.
            EXPECT_EQ(read_row(out.get(), alpha, 15, 32), std::vector<uint32_t>(32, opaque))
                << pix_fmt_name(fmt);
        }
}

using ScaleResize = QuietLog;

// A flat picture stays flat through every kernel and path, up and down.
TEST_F(ScaleResize, FlatPicturesStayFlatWithEveryKernel)
{
    const char *kernels[] = {"fast_bilinear", "bilinear", "bicubic", "neighbor", "area",
                             "lanczos",       "spline",   "gauss",   "sinc",     "bicublin"};
    for (int fmt : {PIX_FMT_YUV420P, PIX_FMT_RGBA, PIX_FMT_P010LE, PIX_FMT_GRAY})
        for (const char *k : kernels)
            for (Size to : {Size{17, 9}, Size{100, 70}}) {
                SCOPED_TRACE(std::string(pix_fmt_name(fmt)) + " " + k);
                FramePtr src = new_frame(fmt, 40, 30);
                fill_flat(src.get());
                const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
                FramePtr out = convert(src.get(), fmt, to.w, to.h, ScalePath::Auto, k);
                ASSERT_TRUE(out);
                // One pixel in the top left corner is checked per component. There the kernel
                // reaches past the picture edge, and weights that did not add up to one would
                // change the value.
                for (int c = 0; c < d->nb_components; c++) {
                    // The flat level is 100 in 8 bits, scaled to the component's depth: 400 for
                    // 10-bit P010, with an allowed error of 4, which is one 8-bit step. The shift
                    // needs depths of at least 8.
                    const uint32_t want = 100u << (d->comp[c].depth - 8);
                    for (uint32_t v : read_row(out.get(), c, 0, 1))
                        EXPECT_NEAR(double(v), double(want), double(1u << (d->comp[c].depth - 8)));
                }
                // The bottom row is read across its full width, which covers both lower corners
                // and the last output row a path writes.
                const int last = to.h - 1;
                for (uint32_t v : read_row(out.get(), 0, last, to.w))
                    EXPECT_NEAR(double(v), double(100u << (d->comp[0].depth - 8)),
                                double(1u << (d->comp[0].depth - 8)));
            }
}

// The kernel decides the path when sizes differ, and a flag can overrule it: adding accurate_rnd
// to bilinear moves the work from libyuv to zimg.
TEST_F(ScaleResize, BilinearTakesLibyuvAndLanczosTakesZimg)
{
    FramePtr src = new_frame(PIX_FMT_YUV420P, 192, 108);
    fill(src.get());
    std::string used;
    ASSERT_TRUE(convert(src.get(), PIX_FMT_YUV420P, 128, 72, ScalePath::Auto, "bilinear", nullptr, &used));
    EXPECT_EQ(used, "libyuv");
    ASSERT_TRUE(convert(src.get(), PIX_FMT_YUV420P, 128, 72, ScalePath::Auto, "lanczos", nullptr, &used));
    EXPECT_EQ(used, "zimg");
    ASSERT_TRUE(convert(src.get(), PIX_FMT_YUV420P, 128, 72, ScalePath::Auto, "bilinear+accurate_rnd", nullptr, &used));
    EXPECT_EQ(used, "zimg");
    // The two bilinear filters agree on smooth pictures.
    FramePtr a = convert(src.get(), PIX_FMT_YUV420P, 128, 72, ScalePath::Libyuv, "bilinear");
    FramePtr b = convert(src.get(), PIX_FMT_YUV420P, 128, 72, ScalePath::Zimg, "bilinear");
    ASSERT_TRUE(a && b);
    EXPECT_LE(max_difference(a.get(), b.get()), 2u);
}

using ScaleSlices = QuietLog;

// Slices in order give the same picture as one whole conversion, with and without resizing,
// by every path.
TEST_F(ScaleSlices, SlicesEqualTheWholeFrame)
{
    struct Case {
        int src, dst, dw, dh;
        const char *flags;
    };
    // The trailing notes tell which path a row is meant for and whether it can produce output
    // while slices arrive. A resize delivers its picture once the source is complete.
    const Case cases[] = {
        {PIX_FMT_YUV420P, PIX_FMT_RGBA, 64, 50, "bicubic"},      // libyuv rows
        {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 64, 50, "neighbor"},  // copy
        {PIX_FMT_YUV420P10LE, PIX_FMT_GBRP16LE, 64, 50, "bicubic"}, // zimg rows
        {PIX_FMT_RGB565LE, PIX_FMT_YUV420P, 64, 50, "bicubic"},  // general rows
        {PIX_FMT_YUV420P, PIX_FMT_RGBA, 40, 30, "lanczos"},      // resize: at the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(pix_fmt_name(c.src)) + " -> " + pix_fmt_name(c.dst));
        FramePtr src = new_frame(c.src, 64, 50);
        fill(src.get(), Pattern::Busy);
        FramePtr whole = convert(src.get(), c.dst, c.dw, c.dh, ScalePath::Auto, c.flags);
        ASSERT_TRUE(whole);

        ScalePtr sc(scale_alloc_context());
        // Options go in before scale_frame_start, so that the sliced conversion runs with the same
        // kernel as the whole one.
        ASSERT_GE(opt_set(sc.get(), "sws_flags", c.flags, 0), 0);
        FramePtr out(frame_alloc());
        out->format = c.dst;
        out->width = c.dw;
        out->height = c.dh;
        ASSERT_EQ(scale_frame_start(sc.get(), out.get(), src.get()), 0);
        int rows = 0;
        // Slices start at rows 0, 16, 32 and 48, and the last carries the 2 rows left of 50. Each
        // start is even, as 4:2:0 sources need.
        for (int y = 0; y < 50; y += 16)
            rows = scale_send_slice(sc.get(), y, y + 16 > 50 ? 50 - y : 16);
        // The return value is a running total of output rows, so after the last slice it equals
        // the output height: 50 without a resize, 30 for the 40x30 case.
        EXPECT_EQ(rows, c.dh);
        scale_frame_end(sc.get());
        EXPECT_EQ(max_difference(whole.get(), out.get()), 0u);
    }
}

// A refused slice must not move the position: after three refusals the context still expects row 0
// and then finishes the picture.
TEST_F(ScaleSlices, OutOfOrderOrMisalignedSlicesAreRefused)
{
    FramePtr src = new_frame(PIX_FMT_YUV420P, 32, 32);
    fill(src.get());
    ScalePtr sc(scale_alloc_context());
    FramePtr out(frame_alloc());
    out->format = PIX_FMT_RGBA;
    out->width = out->height = 32;
    ASSERT_EQ(scale_frame_start(sc.get(), out.get(), src.get()), 0);
    EXPECT_EQ(scale_send_slice(sc.get(), 16, 16), -EINVAL); // skips rows 0..15
    EXPECT_EQ(scale_send_slice(sc.get(), 0, 3), -EINVAL);   // odd rows in 4:2:0
    EXPECT_EQ(scale_send_slice(sc.get(), 0, 40), -EINVAL);  // past the picture
    // The result counts the rows finished so far, not those of this slice, hence 16 here and 32
    // after the second one.
    EXPECT_EQ(scale_send_slice(sc.get(), 0, 16), 16);
    EXPECT_EQ(scale_send_slice(sc.get(), 16, 16), 32);
}

using ScalePool = QuietLog;

// Frames without buffers take them from the context's pool: released ones come back, held
// ones are never written again, and a new shape gets a new pool.
TEST_F(ScalePool, OutputFramesReuseReleasedBuffersAndKeepHeldOnes)
{
    constexpr int kW = 400, kH = 240; // 288000 bytes of rgb24
    ScalePtr sc(scale_alloc_context());
    FramePtr a = new_frame(PIX_FMT_YUV420P, 480, 320), b = new_frame(PIX_FMT_YUV420P, 480, 320);
    fill(a.get(), Pattern::Smooth);
    fill(b.get(), Pattern::Busy);
    // All calls go through the one context, whose pool is under test. The check inside is an
    // EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value.
    auto scaled = [&](const Frame *src, int w, int h) {
        FramePtr out(frame_alloc());
        out->format = PIX_FMT_RGB24;
        out->width = w;
        out->height = h;
        EXPECT_EQ(scale_frame(sc.get(), out.get(), src), 0);
        return out;
    };
    // Fills the pool before the ceiling drops. The returned frame is discarded at once, which
    // releases its buffer for the loop below.
    scaled(a.get(), kW, kH);
    // Once running, no picture-sized block is allocated: a ceiling far below one changes nothing.
    const size_t ceiling = get_max_alloc();
    // 65536 bytes is far below the 288000 of one picture, so a conversion that needed a new
    // picture buffer would fail in the loop.
    set_max_alloc(64 * 1024);
    for (int i = 0; i < 4; i++) {
        // Destroyed at the end of each pass, so the next pass finds the buffer released again.
        FramePtr out = scaled(a.get(), kW, kH);
        ASSERT_TRUE(out->buf[0]) << "frame " << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(out->data[0]) % 64, 0u);
        // A row of 400 pixels takes 1200 bytes; the line size may be larger to leave padding, but
        // never smaller.
        EXPECT_GE(out->linesize[0], kW * 3);
        // The end of the last row, padding included, must still lie inside the buffer that owns
        // it.
        EXPECT_LE(out->data[0] + ptrdiff_t(out->linesize[0]) * kH,
                  out->buf[0]->data + out->buf[0]->size);
    }
    // The limit has to be lifted before the lines below, which keep several pictures alive at once
    // and so need new picture-sized blocks.
    set_max_alloc(ceiling);

    // Stays alive to the end of the test, so its buffer must not be handed out again. held_copy,
    // made without this context, records what it should go on containing.
    FramePtr held = scaled(a.get(), kW, kH);
    FramePtr held_copy = convert(a.get(), PIX_FMT_RGB24, kW, kH, ScalePath::Auto);
    ASSERT_TRUE(held_copy);
    ASSERT_EQ(max_difference(held.get(), held_copy.get()), 0u);
    for (int i = 0; i < 3; i++) {
        FramePtr other = scaled(b.get(), kW, kH);
        // Checks the addresses, while the comparison after the loop checks the contents; the
        // frames made here come from a different picture, so a write into the held buffer would
        // show.
        EXPECT_NE(other->buf[0]->data, held->buf[0]->data);
    }
    EXPECT_EQ(max_difference(held.get(), held_copy.get()), 0u);

    // Another size: buffers of the new shape, still matching a fresh conversion.
    FramePtr bigger = scaled(b.get(), 96, 64);
    FramePtr expect = convert(b.get(), PIX_FMT_RGB24, 96, 64, ScalePath::Auto);
    ASSERT_TRUE(expect);
    EXPECT_EQ(max_difference(bigger.get(), expect.get()), 0u);
    // The change of shape must not take the buffer away from a frame made under the earlier one.
    EXPECT_EQ(max_difference(held.get(), held_copy.get()), 0u);
}

using ScaleSand = QuietLog;

TEST_F(ScaleSand, SandInputEqualsDetilingThenConverting)
{
    // Each column is 56 rows high and holds the 36 luma rows with the 18 chroma rows beneath them,
    // 54 in use. The frame below only points into these bytes, so pic has to outlive it.
    SandPicture pic(200, 36, 56);
    FramePtr sand(frame_alloc());
    sand->format = PIX_FMT_SAND128;
    sand->width = 200;
    sand->height = 36;
    sand->data[0] = pic.bytes.data();
    sand->data[1] = pic.bytes.data() + pic.chroma_offset();
    sand->linesize[0] = sand->linesize[1] = SandPicture::kColumn;
    // For these tiled frames entries 0 and 1 hold the column width in bytes, and entries 3 and 4
    // hold the column height in rows for luma and chroma.
    sand->linesize[3] = sand->linesize[4] = 56;
    sand->crop_right = 6;
    sand->crop_bottom = 2;

    // The crop leaves 194x34 of the 200x36 picture, and the planar frame has exactly that visible
    // size.
    FramePtr planar = new_frame(PIX_FMT_YUV420P, 194, 34);
    ASSERT_EQ(sand_to_planar_frame(planar.get(), sand.get()), 0);
    for (int fmt : {PIX_FMT_RGB24, PIX_FMT_YUV420P, PIX_FMT_NV12, PIX_FMT_GBRP10LE}) {
        FramePtr direct = convert(sand.get(), fmt, 194, 34);
        FramePtr via = convert(planar.get(), fmt, 194, 34);
        ASSERT_TRUE(direct && via) << pix_fmt_name(fmt);
        EXPECT_EQ(max_difference(direct.get(), via.get()), 0u) << pix_fmt_name(fmt);
        // The crop is already applied to the output; leaving it on the frame would trim the
        // picture a second time.
        EXPECT_EQ(direct->crop_right, 0u);
    }
}

// A 10-bit column-tiled picture (sand64_10: 16-bit containers, 128-byte columns of 64 samples):
// converted directly it equals its de-tiled planes converted, and to yuv420p10le it keeps every
// 10-bit value.
TEST_F(ScaleSand, TenBitSandKeepsItsPrecision)
{
    constexpr unsigned kW = 150, kH = 30, kColHeight = 48, kColumnBytes = 128;
    // Rounds up to whole columns: (150 + 63) / 64 = 3, the last one partly used.
    const unsigned columns = (kW + 63) / 64;
    std::vector<uint8_t> bytes(size_t(columns) * kColumnBytes * kColHeight);
    auto put = [&](size_t plane_start, unsigned sample, unsigned row, unsigned value) {
        // Whole columns before the sample come first, then rows inside its column, then two bytes
        // per sample. Sample 70 of row 2 in the luma plane lands at 6144 + 256 + 12 = 6412.
        const size_t at = plane_start + size_t(sample / 64) * kColumnBytes * kColHeight +
                          size_t(row) * kColumnBytes + (sample % 64) * 2;
        // Low byte first, with the 10-bit value in the low bits of its 16-bit container.
        bytes[at] = uint8_t(value);
        bytes[at + 1] = uint8_t(value >> 8);
    };
    // Each plane gets its own slopes and offset, so a swapped plane or a sample taken from a
    // neighbouring place gives a different value. The mask keeps values within 10 bits.
    auto luma = [](unsigned x, unsigned y) { return (x * 37 + y * 61 + 5) & 0x3FF; };
    auto u = [](unsigned x, unsigned y) { return (x * 23 + y * 7 + 300) & 0x3FF; };
    auto v = [](unsigned x, unsigned y) { return (x * 3 + y * 29 + 700) & 0x3FF; };
    // Chroma begins below the 30 luma rows of the first column, at 30 * 128 = 3840 bytes. Its 15
    // rows end at row 45 of the 48 in a column.
    const size_t chroma_start = size_t(kH) * kColumnBytes;
    for (unsigned y = 0; y < kH; y++)
        for (unsigned x = 0; x < kW; x++)
            put(0, x, y, luma(x, y));
    for (unsigned y = 0; y < kH / 2; y++)
        for (unsigned x = 0; x < kW / 2; x++) {
            // U and V alternate, so 75 pairs make 150 samples per row, as wide as luma. A column
            // holds an even 64 samples, so no pair is split between two columns.
            put(chroma_start, 2 * x, y, u(x, y));
            put(chroma_start, 2 * x + 1, y, v(x, y));
        }
    FramePtr sand(frame_alloc());
    sand->format = PIX_FMT_SAND64_10;
    sand->width = kW;
    sand->height = kH;
    sand->data[0] = bytes.data();
    sand->data[1] = bytes.data() + chroma_start;
    sand->linesize[0] = sand->linesize[1] = kColumnBytes;
    sand->linesize[3] = sand->linesize[4] = kColHeight;
    sand->crop_right = 4;
    sand->crop_bottom = 2;
    constexpr int kOutW = kW - 4, kOutH = kH - 2;

    // Depth and chroma layout match the source, so this step only de-tiles and crops, and the
    // values can be compared exactly with the formulas above.
    FramePtr exact = convert(sand.get(), PIX_FMT_YUV420P10LE, kOutW, kOutH);
    ASSERT_TRUE(exact);
    auto sample = [&](int plane, int x, int y) {
        // The line size counts bytes, so the row offset is added to the byte pointer before the
        // cast to 16-bit samples.
        return reinterpret_cast<const uint16_t *>(exact->data[plane] + y * exact->linesize[plane])[x];
    };
    for (int y = 0; y < kOutH; y++)
        for (int x = 0; x < kOutW; x++)
            ASSERT_EQ(sample(0, x, y), luma(x, y)) << x << "," << y;
    for (int y = 0; y < kOutH / 2; y++)
        for (int x = 0; x < kOutW / 2; x++) {
            ASSERT_EQ(sample(1, x, y), u(x, y)) << x << "," << y;
            ASSERT_EQ(sample(2, x, y), v(x, y)) << x << "," << y;
        }
    for (int fmt : {PIX_FMT_P010LE, PIX_FMT_RGB48LE, PIX_FMT_GBRP10LE, PIX_FMT_YUV420P}) {
        FramePtr direct = convert(sand.get(), fmt, kOutW, kOutH);
        FramePtr via = convert(exact.get(), fmt, kOutW, kOutH);
        ASSERT_TRUE(direct && via) << pix_fmt_name(fmt);
        EXPECT_EQ(max_difference(direct.get(), via.get()), 0u) << pix_fmt_name(fmt);
    }
}

using ScaleBadInput = QuietLog;

TEST_F(ScaleBadInput, RefusalsNameWhatWasRefused)
{
    struct Case {
        const char *what;
        int src_fmt, sw, sh, dst_fmt, dw, dh;
        int err;
    };
    // -EINVAL stands for sizes that make no sense and for an unknown format number, -ENOSYS for a
    // known format that cannot be written. 1 << 30 in both directions gives 2^60 pixels, far
    // beyond a 32-bit count.
    const Case cases[] = {
        {"negative width", PIX_FMT_YUV420P, 16, 16, PIX_FMT_RGBA, -16, 16, -EINVAL},
        {"zero-sized source", PIX_FMT_YUV420P, 0, 16, PIX_FMT_RGBA, 16, 16, -EINVAL},
        {"negative height", PIX_FMT_YUV420P, 16, 16, PIX_FMT_RGBA, 16, -4, -EINVAL},
        {"overflowing size", PIX_FMT_YUV420P, 16, 16, PIX_FMT_RGBA, 1 << 30, 1 << 30, -EINVAL},
        {"hardware output", PIX_FMT_YUV420P, 16, 16, PIX_FMT_VAAPI, 16, 16, -ENOSYS},
        {"bayer output", PIX_FMT_YUV420P, 16, 16, PIX_FMT_BAYER_RGGB8, 16, 16, -ENOSYS},
        {"paletted output", PIX_FMT_YUV420P, 16, 16, PIX_FMT_PAL8, 16, 16, -ENOSYS},
        {"unknown output", PIX_FMT_YUV420P, 16, 16, 9999, 16, 16, -EINVAL},
        {"xyz output", PIX_FMT_YUV420P, 16, 16, PIX_FMT_XYZ12LE, 16, 16, -ENOSYS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The source is allocated at a valid 16x16 and relabelled afterwards, so its planes exist
        // and only the stated size can be at fault.
        FramePtr src = new_frame(c.src_fmt, 16, 16);
        src->width = c.sw;
        src->height = c.sh;
        ScalePtr sc(scale_alloc_context());
        FramePtr dst(frame_alloc());
        dst->format = c.dst_fmt;
        dst->width = c.dw;
        dst->height = c.dh;
        EXPECT_EQ(scale_frame(sc.get(), dst.get(), src.get()), c.err);
        // A refused call leaves the destination without a picture and the context without a path,
        // so a caller cannot take either for a result.
        EXPECT_FALSE(dst->data[0]);
        EXPECT_EQ(scale_path_name(sc.get()), nullptr);
    }

    // Hardware and tiled sources the library cannot read, and frames without pictures.
    FramePtr hw(frame_alloc());
    hw->format = PIX_FMT_VAAPI;
    hw->width = hw->height = 16;
    // Any non-null pointer will do: it makes the frame look filled, so the refusal has to come
    // from its format. The frame without data below gets -EINVAL instead.
    hw->data[0] = reinterpret_cast<uint8_t *>(hw.get());
    FramePtr empty(frame_alloc());
    empty->format = PIX_FMT_YUV420P;
    empty->width = empty->height = 16;
    FramePtr sand16(frame_alloc());
    sand16->format = PIX_FMT_SAND64_16;
    sand16->width = sand16->height = 16;
    sand16->data[0] = reinterpret_cast<uint8_t *>(sand16.get());
    for (auto [src, err] : {std::pair{hw.get(), -ENOSYS}, {empty.get(), -EINVAL}, {sand16.get(), -ENOSYS}}) {
        ScalePtr sc(scale_alloc_context());
        FramePtr dst(frame_alloc());
        dst->format = PIX_FMT_RGBA;
        EXPECT_EQ(scale_frame(sc.get(), dst.get(), src), err) << pix_fmt_name(src->format);
    }

    ScalePtr sc(scale_alloc_context());
    // Bad option values are turned down when they are set, before a frame is involved: an unknown
    // kernel, range or matrix name and a negative thread count.
    EXPECT_LT(opt_set(sc.get(), "sws_flags", "nosuchkernel", 0), 0);
    EXPECT_LT(opt_set(sc.get(), "in_range", "sideways", 0), 0);
    EXPECT_LT(opt_set(sc.get(), "out_color_matrix", "bt999", 0), 0);
    EXPECT_LT(opt_set(sc.get(), "threads", "-3", 0), 0);

    // Sources with a missing plane or a buffer smaller than their size says.
    for (int broken = 0; broken < 2; broken++) {
        FramePtr bad = new_frame(PIX_FMT_YUV420P, 16, 16);
        if (broken)
            bad->height = 64;
        else
            bad->data[2] = nullptr;
        FramePtr dst(frame_alloc());
        dst->format = PIX_FMT_RGBA;
        EXPECT_EQ(scale_frame(sc.get(), dst.get(), bad.get()), -EINVAL);
    }

    // A flipped source (last row first, negative line sizes) is a valid picture.
    FramePtr upright = new_frame(PIX_FMT_YUV420P, 16, 16);
    fill(upright.get(), Pattern::Busy);
    FramePtr flipped(frame_clone(upright.get()));
    for (int p = 0; p < 3; p++) {
        const int rows = p ? 8 : 16;
        // Moves to the last row while the line size is still positive, so it has to come before
        // the negation. With a line size of 32 and 16 rows the start moves by 480 bytes, and
        // stepping back 15 rows reaches the original first row.
        flipped->data[p] += (rows - 1) * flipped->linesize[p];
        flipped->linesize[p] = -flipped->linesize[p];
    }
    FramePtr unflipped = convert(flipped.get(), PIX_FMT_YUV444P, 16, 16);
    ASSERT_TRUE(unflipped);
    // Luma is not altered by going to 4:4:4, so the top output row must equal the bottom row of
    // the upright picture.
    EXPECT_EQ(read_row(unflipped.get(), 0, 0, 16), read_row(upright.get(), 0, 15, 16));

    // A caller-provided destination whose buffers are smaller than its size says.
    FramePtr src = new_frame(PIX_FMT_YUV420P, 16, 16);
    FramePtr dst = new_frame(PIX_FMT_RGBA, 8, 8);
    // Sixteen RGBA pixels need 64 bytes per row, twice what the frame was created for, so the
    // stated size has to be checked against the buffer before anything is written.
    dst->width = 16;
    EXPECT_EQ(scale_frame(sc.get(), dst.get(), src.get()), -EINVAL); // its buffer holds 8x8
}

TEST_F(ScaleBadInput, OptionsConfigureAndReportTheirRefusals)
{
    ScalePtr sc(scale_alloc_context());
    // The failed attempt must leave the context usable, because the same one is configured and
    // initialised successfully next.
    EXPECT_EQ(scale_init(sc.get()), -EINVAL); // no sizes
    ASSERT_GE(set_options_string(sc.get(), "srcw=64:srch=48:dstw=32:dsth=24:src_format=yuv420p:dst_format=gbrp", "=", ":"), 0);
    EXPECT_EQ(scale_init(sc.get()), 0);
    EXPECT_STREQ(scale_path_name(sc.get()), "zimg");
    // Changing an option after a successful scale_init and calling it again must evaluate the new
    // settings, not report the earlier success.
    ASSERT_GE(opt_set(sc.get(), "dst_format", "vaapi", 0), 0);
    EXPECT_EQ(scale_init(sc.get()), -ENOSYS);
}

} // namespace

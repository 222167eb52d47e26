// Slice threads: bands converted in parallel give the picture one thread gives.
#include <gtest/gtest.h>

#include <string>

#include "scale_fixtures.h"
#include "util/opt/opt.h"

namespace {

using namespace zm::test;

FramePtr convert_threaded(const Frame *src, int fmt, int w, int h, const char *flags, int threads,
                          std::string *used)
{
    ScalePtr sc(scale_alloc_context());
    EXPECT_GE(opt_set(sc.get(), "sws_flags", flags, 0), 0);
    EXPECT_GE(opt_set_int(sc.get(), "threads", threads, 0), 0);
    FramePtr dst(frame_alloc());
    dst->format = fmt;
    dst->width = w;
    dst->height = h;
    EXPECT_EQ(scale_frame(sc.get(), dst.get(), src), 0);
    // A second frame reuses the configured context and its threads.
    EXPECT_EQ(scale_frame(sc.get(), dst.get(), src), 0);
    *used = scale_path_name(sc.get());
    return dst;
}

TEST(ScaleThreads, BandsEqualOneThreadOnEveryPath)
{
    struct Case {
        int src, dst, w, h;
        const char *flags;
        const char *path;
    };
    const Case cases[] = {
        {PIX_FMT_YUV420P, PIX_FMT_BGRA, 96, 100, "bicubic", "libyuv"},
        {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 96, 100, "bicubic", "copy"},
        {PIX_FMT_YUV420P10LE, PIX_FMT_YUV420P, 96, 100, "bicubic", "zimg"},    // rows apart
        {PIX_FMT_YUV420P10LE, PIX_FMT_GBRP16LE, 96, 100, "bicubic", "zimg"},   // overlapping spans
        {PIX_FMT_YUV420P, PIX_FMT_GBRP, 96, 100, "sinc+full_chroma_int", "zimg"},
        {PIX_FMT_GBRAP, PIX_FMT_YUVA420P, 96, 100, "lanczos", "zimg"},
        {PIX_FMT_P010LE, PIX_FMT_RGB48LE, 96, 100, "bicubic", "general"},
        {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 50, 38, "lanczos", "zimg"},        // resize windows
        {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 51, 37, "bilinear", "libyuv"},     // a job per plane
        {PIX_FMT_YUV422P, PIX_FMT_YUV422P, 131, 57, "area", "libyuv"},
        {PIX_FMT_YUV444P, PIX_FMT_YUV444P, 45, 99, "neighbor", "libyuv"},
        {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 50, 37, "lanczos", "general"},
        {PIX_FMT_RGB565LE, PIX_FMT_NV12, 61, 90, "spline", "general"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(pix_fmt_name(c.src)) + " -> " + pix_fmt_name(c.dst));
        FramePtr src = new_frame(c.src, 96, 100);
        fill(src.get(), Pattern::Busy);
        std::string used1, used4;
        FramePtr one = convert_threaded(src.get(), c.dst, c.w, c.h, c.flags, 1, &used1);
        FramePtr four = convert_threaded(src.get(), c.dst, c.w, c.h, c.flags, 4, &used4);
        EXPECT_EQ(used1, c.path);
        EXPECT_EQ(used4, c.path);
        EXPECT_EQ(max_difference(one.get(), four.get()), 0u);
    }
}

// Pictures large enough that the general path cuts them into many cache-sized bands, which
// unpack, convert and pack on their own; odd sizes pad the last band.
TEST(ScaleThreads, CacheSizedBandsEqualOneThread)
{
    for (const int fmt : {PIX_FMT_P010LE, PIX_FMT_NV12, PIX_FMT_YUYV422}) {
        SCOPED_TRACE(pix_fmt_name(fmt));
        FramePtr src = new_frame(fmt, 1022, 574);
        fill(src.get(), Pattern::Busy);
        std::string used1, used3;
        FramePtr one = convert_threaded(src.get(), PIX_FMT_RGB48LE, 1022, 574, "bicubic", 1, &used1);
        FramePtr three = convert_threaded(src.get(), PIX_FMT_RGB48LE, 1022, 574, "bicubic", 3, &used3);
        EXPECT_EQ(used1, "general");
        EXPECT_EQ(max_difference(one.get(), three.get()), 0u);
        // The same conversion in one band (the slice interface converts as one piece here).
        ScalePtr sc(scale_alloc_context());
        FramePtr whole(frame_alloc());
        whole->format = PIX_FMT_RGB48LE;
        whole->width = 1022;
        whole->height = 574;
        ASSERT_EQ(scale_frame_start(sc.get(), whole.get(), src.get()), 0);
        EXPECT_EQ(scale_send_slice(sc.get(), 0, 574), 574);
        scale_frame_end(sc.get());
        EXPECT_EQ(max_difference(one.get(), whole.get()), 0u);
    }
}

} // namespace

// Pictures made in code for the scaling tests, read back component by component through the
// descriptor row readers so that any two formats compare.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "scale/scale.h"
#include "scale/scale_internal.h"
#include "util/buffer/buffer.h"
#include "util/frame.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::test {

struct FrameFree {
    void operator()(Frame *f) const { frame_free(&f); }
};
using FramePtr = std::unique_ptr<Frame, FrameFree>;

struct ScaleFree {
    void operator()(ScaleContext *c) const { scale_free_context(&c); }
};
using ScalePtr = std::unique_ptr<ScaleContext, ScaleFree>;

inline FramePtr new_frame(int fmt, int w, int h)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0) << pix_fmt_name(fmt);
    // The row writers keep the bits around each sample, so padding bits start as zero.
    for (BufferRef *b : f->buf)
        if (b)
            memset(b->data, 0, b->size);
    return f;
}

// Shapes of test pictures. Smooth pictures change chroma by at most one step per chroma sample,
// so that paths interpolating chroma differently still agree.
enum class Pattern { Smooth, Busy };

inline uint32_t pattern_value(Pattern p, int c, int x, int y, int w, int h, int depth)
{
    const uint32_t max = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    if (p == Pattern::Busy)
        return uint32_t(x * 37 + y * 91 + c * 53 + (x * y) % 7) & max;
    double t;
    // Luma and alpha ramp across the picture; chroma stays near neutral, inside the RGB gamut.
    if (c == 0 || c == 3)
        t = 0.3 + 0.4 * double(x + 2 * y + c) / double(w + 2 * h);
    else
        t = (c == 1 ? 0.46 : 0.54) + double(x + y) / 255.0 * (c == 1 ? 0.25 : -0.25);
    return uint32_t(t * max + 0.5);
}

// Fills every component of an integer format with the pattern (a palette for pal8).
inline void fill(Frame *f, Pattern p = Pattern::Smooth)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(f->format);
    std::vector<uint32_t> row(size_t(f->width) + 1);
    if (d->flags & PIXFMT_FLAG_PAL) {
        for (int i = 0; i < 256; i++)
            reinterpret_cast<uint32_t *>(f->data[1])[i] = 0xFF000000u | uint32_t(i * 0x010307);
    }
    for (int c = 0; c < d->nb_components; c++) {
        const bool chroma = (c == 1 || c == 2) && !(d->flags & PIXFMT_FLAG_RGB);
        const int cw = chroma ? -((-f->width) >> d->log2_chroma_w) : f->width;
        const int ch = chroma ? -((-f->height) >> d->log2_chroma_h) : f->height;
        for (int y = 0; y < ch; y++) {
            for (int x = 0; x < cw; x++) {
                uint32_t v = pattern_value(p, c, x, y, cw, ch, d->comp[c].depth);
                if (d->flags & PIXFMT_FLAG_FLOAT) {
                    float fv = float(pattern_value(p, c, x, y, cw, ch, 16)) / 65535.0f;
                    memcpy(&v, &fv, 4);
                }
                row[size_t(x)] = v;
            }
            write_image_line2(row.data(), f->data, f->linesize, d, 0, y, c, cw, 4);
        }
    }
}

// Every component at 100 in 8-bit terms (scaled to the component's depth).
inline void fill_flat(Frame *f)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(f->format);
    for (int c = 0; c < d->nb_components; c++) {
        const bool chroma = (c == 1 || c == 2) && !(d->flags & PIXFMT_FLAG_RGB);
        const int cw = chroma ? -((-f->width) >> d->log2_chroma_w) : f->width;
        const int ch = chroma ? -((-f->height) >> d->log2_chroma_h) : f->height;
        std::vector<uint32_t> row(static_cast<size_t>(cw), 100u << (d->comp[c].depth - 8));
        for (int y = 0; y < ch; y++)
            write_image_line2(row.data(), f->data, f->linesize, d, 0, y, c, cw, 4);
    }
}

// Component c of row y, as integers.
inline std::vector<uint32_t> read_row(const Frame *f, int c, int y, int w)
{
    std::vector<uint32_t> row(static_cast<size_t>(w));
    read_image_line2(row.data(), f->data, f->linesize, pix_fmt_desc_get(f->format), 0, y, c, w,
                     0, 4);
    return row;
}

// The largest difference between two pictures of the same format over every component; for
// floating-point formats in units of 2^-16.
inline uint32_t max_difference(const Frame *a, const Frame *b)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(a->format);
    const bool is_float = d->flags & PIXFMT_FLAG_FLOAT && d->comp[0].depth == 32;
    uint32_t worst = 0;
    for (int c = 0; c < d->nb_components; c++) {
        const bool chroma = (c == 1 || c == 2) && !(d->flags & PIXFMT_FLAG_RGB);
        const int cw = chroma ? -((-a->width) >> d->log2_chroma_w) : a->width;
        const int ch = chroma ? -((-a->height) >> d->log2_chroma_h) : a->height;
        for (int y = 0; y < ch; y++) {
            const auto ra = read_row(a, c, y, cw), rb = read_row(b, c, y, cw);
            for (int x = 0; x < cw && is_float; x++) {
                float fa, fb;
                memcpy(&fa, &ra[size_t(x)], 4);
                memcpy(&fb, &rb[size_t(x)], 4);
                const uint32_t diff = uint32_t(std::fabs(double(fa) - double(fb)) * 65536.0);
                worst = diff > worst ? diff : worst;
            }
            for (int x = 0; x < cw && !is_float; x++) {
                const uint32_t diff = ra[size_t(x)] > rb[size_t(x)] ? ra[size_t(x)] - rb[size_t(x)]
                                                                    : rb[size_t(x)] - ra[size_t(x)];
                worst = diff > worst ? diff : worst;
            }
        }
    }
    return worst;
}

// Converts `src` into a new frame of `fmt` and size w x h; null on failure (*err gets the code).
inline FramePtr convert(const Frame *src, int fmt, int w, int h,
                        zm::detail::ScalePath path = zm::detail::ScalePath::Auto,
                        const char *flags = nullptr, int *err = nullptr, std::string *used = nullptr)
{
    ScalePtr sc(scale_alloc_context());
    if (flags)
        EXPECT_GE(opt_set(sc.get(), "sws_flags", flags, 0), 0);
    zm::detail::scale_force_path(sc.get(), path);
    FramePtr dst(frame_alloc());
    dst->format = fmt;
    dst->width = w;
    dst->height = h;
    const int ret = scale_frame(sc.get(), dst.get(), src);
    if (err)
        *err = ret;
    if (ret < 0)
        return nullptr;
    if (used)
        *used = scale_path_name(sc.get());
    return dst;
}

} // namespace zm::test

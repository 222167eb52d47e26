/*
 * Derives from the pixel format descriptors what the geometric filters need to move or fill
 * pictures as bytes. The plain-format test is the gate: the list offered to negotiation and the
 * plane geometry both go through it. Filling takes its own path, component by component: the
 * colour becomes one value per component, which is then written over the rectangle scaled to that
 * component's plane. No state is kept between calls.
 */
#include "filter/video/planes.h"

#include <cstring>
#include <vector>

#include "filter/formats.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

bool pix_fmt_is_plain(int fmt)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
    if (!d || !d->nb_components || pix_fmt_is_sand(fmt) ||
        (d->flags & (PIXFMT_FLAG_BITSTREAM | PIXFMT_FLAG_PAL | PIXFMT_FLAG_HWACCEL | PIXFMT_FLAG_BAYER)))
        return false;
    for (int p = 0; p < 4; p++) {
        int step = 0;
        bool luma = false, chroma = false;
        for (int c = 0; c < d->nb_components; c++) {
            if (d->comp[c].plane != p)
                continue;
            // Components that share a plane must have the same step, because a plane gets a single
            // pixel size; a step of 0 means none has been seen yet.
            if (step && d->comp[c].step != step)
                return false;
            step = d->comp[c].step;
            (c == 1 || c == 2 ? chroma : luma) = true;
        }
        // Components 1 and 2 count as chroma here even for RGB, so sharing a plane is refused only
        // when the format is subsampled: packed RGB passes.
        if (luma && chroma && (d->log2_chroma_w || d->log2_chroma_h))
            return false;
    }
    return true;
}

FilterFormats *plain_pixel_formats(bool square_chroma)
{
    FilterFormats *list = nullptr;
    for (int f = 0; f < PIX_FMT_NB; f++) {
        const PixelFormatDescriptor *d = pix_fmt_desc_get(f);
        // The plain test must stay first: it rejects a null descriptor, which the subsampling
        // comparison would dereference.
        if (!pix_fmt_is_plain(f) || (square_chroma && d->log2_chroma_w != d->log2_chroma_h))
            continue;
        if (add_format(&list, f) < 0)
            return nullptr;
    }
    return list;
}

bool plane_geometry(int fmt, int w, int h, PlaneGeometry *g)
{
    // On refusal `g` is left untouched, so its contents mean nothing unless the result is true.
    if (!pix_fmt_is_plain(fmt))
        return false;
    const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
    memset(g, 0, sizeof(*g));
    for (int c = 0; c < d->nb_components; c++) {
        int p = d->comp[c].plane;
        bool sub = c == 1 || c == 2;
        g->hsub[p] = sub ? d->log2_chroma_w : 0;
        g->vsub[p] = sub ? d->log2_chroma_h : 0;
        g->pixel_bytes[p] = d->comp[c].step;
        if (p + 1 > g->planes)
            g->planes = p + 1;
    }
    for (int p = 0; p < g->planes; p++) {
        // Negating before and after the shift rounds up: width 5 with hsub 1 gives -((-5) >> 1) =
        // 3, so the odd last column keeps its chroma sample.
        g->width[p] = -((-w) >> g->hsub[p]);
        g->height[p] = -((-h) >> g->vsub[p]);
    }
    return true;
}

void rgba_to_components(int fmt, int range, const uint8_t rgba[4], int values[4])
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
    double r = rgba[0], gr = rgba[1], b = rgba[2];
    double comp[4];
    if (d->flags & PIXFMT_FLAG_RGB) {
        comp[0] = r, comp[1] = gr, comp[2] = b;
    } else {
        bool full = range == COLOR_RANGE_PC || (d->name && !strncmp(d->name, "yuvj", 4));
        double y = 0.299 * r + 0.587 * gr + 0.114 * b;
        double u = (b - y) / 1.772 + 128, v = (r - y) / 1.402 + 128;
        if (!full) {
            // Limited range squeezes luma into 16..235 and chroma around 128: white, y = 255,
            // becomes 16 + 219 = 235, while a grey keeps u = v = 128.
            y = 16 + y * 219 / 255;
            u = 128 + (u - 128) * 224 / 255;
            v = 128 + (v - 128) * 224 / 255;
        }
        comp[0] = y, comp[1] = u, comp[2] = v;
    }
    comp[3] = rgba[3];
    for (int c = 0; c < 4; c++) {
        // RGB formats list red, green and blue as components 0..2 in the descriptor order.
        int depth = c < d->nb_components ? d->comp[c].depth : 8;
        double scaled = comp[c] * ((1 << depth) - 1) / 255.0;
        // With one or two components, index 1 is alpha and not chroma, so it takes the alpha input
        // in place of u.
        if (d->nb_components <= 2 && c == 1)
            scaled = comp[3] * ((1 << depth) - 1) / 255.0; // grey with alpha
        values[c] = static_cast<int>(scaled + 0.5);
    }
}

// The rectangle is not clipped, so the caller must keep it inside the frame; an empty one is
// ignored.
void fill_rect_rgba(Frame *frame, int x, int y, int w, int h, const uint8_t rgba[4])
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(frame->format);
    if (!d || w <= 0 || h <= 0)
        return;
    int values[4];
    rgba_to_components(frame->format, frame->color_range, rgba, values);
    for (int c = 0; c < d->nb_components; c++) {
        bool sub = c == 1 || c == 2;
        int hs = sub ? d->log2_chroma_w : 0, vs = sub ? d->log2_chroma_h : 0;
        int x0 = x >> hs, y0 = y >> vs;
        // The end is rounded up and the start down, so partly covered chroma samples are filled
        // too: x = 1, w = 2 at half width gives x0 = 0 and cw = 2.
        int cw = -((-(x + w)) >> hs) - x0, ch = -((-(y + h)) >> vs) - y0;
        const ComponentDescriptor &cd = d->comp[c];
        if (cd.step == 1 && cd.depth == 8 && !cd.shift) {
            for (int row = 0; row < ch; row++)
                memset(frame->data[cd.plane] + static_cast<ptrdiff_t>(y0 + row) * frame->linesize[cd.plane] + x0 + cd.offset,
                       values[c], static_cast<size_t>(cw));
            continue;
        }
        std::vector<uint16_t> line(static_cast<size_t>(cw), static_cast<uint16_t>(values[c]));
        for (int row = 0; row < ch; row++)
            write_image_line(line.data(), frame->data, frame->linesize, d, x0, y0 + row, c, cw);
    }
}

// "premultiply_dynamic": converts between straight and premultiplied alpha, in whichever
// direction the links on its two sides negotiated; inserted by negotiation when alpha modes
// differ.
#include <cerrno>
#include <vector>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"
#include "util/pixfmt/color_props.h"

namespace {

// The pixel format is common to both sides, but each side gets its own list of alpha modes. One
// shared list would force both links to the same mode and leave nothing to convert.
int query(FilterContext *ctx)
{
    int ret = set_common_formats(ctx, plain_pixel_formats(false));
    if (ret >= 0)
        ret = formats_ref(all_alpha_modes(), &ctx->inputs[0]->outcfg.alpha_modes);
    if (ret >= 0)
        ret = formats_ref(all_alpha_modes(), &ctx->outputs[0]->incfg.alpha_modes);
    return ret;
}

// The value a component takes at zero coverage: 0 for RGB and full-range luma, the black
// level for limited luma, the middle for chroma.
int zero_level(const PixelFormatDescriptor *d, int c, int range)
{
    int depth = d->comp[c].depth;
    if (d->flags & PIXFMT_FLAG_RGB)
        return 0;
    // Chroma is signed around its middle, 512 at 10 bits, so coverage has to pull it towards that
    // value and not towards 0.
    if (c == 1 || c == 2)
        return 1 << (depth - 1);
    // Limited black scales with the depth: 16 at 8 bits, 64 at 10 bits.
    return range == COLOR_RANGE_PC ? 0 : 16 << (depth - 8);
}

int filter_frame_premultiply(FilterLink *in, Frame *frame)
{
    FilterLink *out = in->dst->outputs[0];
    const PixelFormatDescriptor *d = pix_fmt_desc_get(frame->format);
    // On the input, any mode other than premultiplied is treated as straight; the way back needs
    // the output to be exactly straight.
    bool to_pre = in->alpha_mode != ALPHA_MODE_PREMULTIPLIED && out->alpha_mode == ALPHA_MODE_PREMULTIPLIED;
    bool to_straight = in->alpha_mode == ALPHA_MODE_PREMULTIPLIED && out->alpha_mode == ALPHA_MODE_STRAIGHT;
    frame->alpha_mode = out->alpha_mode;
    if (!(d->flags & PIXFMT_FLAG_ALPHA) || (!to_pre && !to_straight) || d->comp[d->nb_components - 1].depth > 16)
        return filter_frame(out, frame);
    // The samples are rewritten in place, so the buffer must not be shared with another holder.
    // The frame belongs to this function, which must free it on failure.
    int ret = frame_make_writable(frame);
    if (ret < 0) {
        frame_free(&frame);
        return ret;
    }
    int ac = d->nb_components - 1;
    double amax = (1 << d->comp[ac].depth) - 1;
    std::vector<uint16_t> alpha(static_cast<size_t>(frame->width)), line(static_cast<size_t>(frame->width));
    for (int y = 0; y < frame->height; y++) {
        // Alpha is read once per row at full resolution. The component loop stops before `ac`, so
        // alpha itself is never changed.
        read_image_line(alpha.data(), frame->data, frame->linesize, d, 0, y, ac, frame->width, 0);
        for (int c = 0; c < ac; c++) {
            int hs = c == 1 || c == 2 ? d->log2_chroma_w : 0, vs = c == 1 || c == 2 ? d->log2_chroma_h : 0;
            // A subsampled row is converted only once, at the first luma row it covers: with vs =
            // 1 that is y = 0, 2, 4. A second pass would apply alpha twice.
            if (y & ((1 << vs) - 1))
                continue;
            // cw rounds up, yet x << hs stays inside the alpha row: width 5 with hs = 1 gives cw =
            // 3 and a last index of 4.
            int cw = -((-frame->width) >> hs), cy = y >> vs;
            double vmax = (1 << d->comp[c].depth) - 1;
            int zero = zero_level(d, c, frame->color_range);
            read_image_line(line.data(), frame->data, frame->linesize, d, 0, cy, c, cw, 0);
            for (int x = 0; x < cw; x++) {
                double a = alpha[static_cast<size_t>(x << hs)] / amax;
                double v = line[static_cast<size_t>(x)] - zero;
                // Scaling works on the distance from the zero level. Limited 8-bit luma 235 at
                // alpha 128 gives 219 * 128 / 255 + 16, about 125.9, stored as 126. Going back,
                // zero alpha yields the zero level instead of a division by zero.
                v = to_pre ? v * a : (a > 0 ? v / a : 0);
                v += zero;
                // Dividing by a small alpha can overshoot the component's range, so the value is
                // clamped before it is narrowed to 16 bits.
                line[static_cast<size_t>(x)] = static_cast<uint16_t>(v < 0 ? 0 : v > vmax ? vmax : v + 0.5);
            }
            write_image_line(line.data(), frame->data, frame->linesize, d, 0, cy, c, cw);
        }
    }
    return filter_frame(out, frame);
}

const FilterPad premultiply_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_premultiply}};

} // namespace

const FilterDescriptor premultiply_dynamic_filter = {
    .name = "premultiply_dynamic",
    .description = "Convert between straight and premultiplied alpha as the links require.",
    .inputs = premultiply_in,
    .outputs = passthrough_video_pad,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query},
};

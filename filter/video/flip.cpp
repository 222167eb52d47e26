// "hflip", "vflip": the picture mirrored left to right or top to bottom.
#include <cerrno>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"

namespace {

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

void mirror_row(uint8_t *dst, const uint8_t *src, int w, int bytes)
{
    for (int x = 0; x < w; x++)
        memcpy(dst + static_cast<ptrdiff_t>(x) * bytes, src + static_cast<ptrdiff_t>(w - 1 - x) * bytes, static_cast<size_t>(bytes));
}

template <bool Horizontal> int flip_frame(FilterLink *in, Frame *frame)
{
    FilterLink *out = in->dst->outputs[0];
    PlaneGeometry g;
    plane_geometry(frame->format, frame->width, frame->height, &g);
    Frame *dst = get_video_buffer(out, frame->width, frame->height);
    if (!dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    frame_copy_props(dst, frame);
    for (int p = 0; p < g.planes; p++)
        for (int y = 0; y < g.height[p]; y++) {
            uint8_t *d = dst->data[p] + static_cast<ptrdiff_t>(y) * dst->linesize[p];
            int sy = Horizontal ? y : g.height[p] - 1 - y;
            const uint8_t *s = frame->data[p] + static_cast<ptrdiff_t>(sy) * frame->linesize[p];
            if (Horizontal)
                mirror_row(d, s, g.width[p], g.pixel_bytes[p]);
            else
                memcpy(d, s, static_cast<size_t>(g.width[p]) * g.pixel_bytes[p]);
        }
    frame_free(&frame);
    return filter_frame(out, dst);
}

const FilterPad hflip_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = flip_frame<true>}};
const FilterPad vflip_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = flip_frame<false>}};

} // namespace

const FilterDescriptor hflip_filter = {
    .name = "hflip",
    .description = "Horizontally flip the input video.",
    .inputs = hflip_in,
    .outputs = passthrough_video_pad,
    .flags = FILTER_FLAG_TIMELINE_GENERIC,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query},
};

const FilterDescriptor vflip_filter = {
    .name = "vflip",
    .description = "Flip the input video vertically.",
    .inputs = vflip_in,
    .outputs = passthrough_video_pad,
    .flags = FILTER_FLAG_TIMELINE_GENERIC,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query},
};

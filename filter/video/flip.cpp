// "hflip", "vflip": the picture mirrored left to right or top to bottom.
#include <cerrno>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"

namespace {

// Mirrors each picture into a new output frame, working in parallel slices of rows. flip_frame,
// instantiated for each direction, gathers both frames and the plane layout in a FlipJob on its
// stack, and filter_execute runs flip_slice over it. The jobs share that struct without changing
// it and write separate rows, so they need no locking. The source frame is freed only after
// filter_execute returns.
int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

// Moves whole pixels, so the bytes inside a pixel keep their order. With w = 3, dst pixels 0, 1, 2
// take src pixels 2, 1, 0. The two rows must not overlap.
void mirror_row(uint8_t *dst, const uint8_t *src, int w, int bytes)
{
    for (int x = 0; x < w; x++)
        memcpy(dst + static_cast<ptrdiff_t>(x) * bytes, src + static_cast<ptrdiff_t>(w - 1 - x) * bytes, static_cast<size_t>(bytes));
}

struct FlipJob {
    const Frame *src;
    Frame *dst;
    PlaneGeometry geo;
    bool horizontal;
};

// Rows [h * jobnr / nb_jobs, h * (jobnr + 1) / nb_jobs) of every plane.
int flip_slice(FilterContext *, void *arg, int jobnr, int nb_jobs)
{
    auto *job = static_cast<FlipJob *>(arg);
    const PlaneGeometry &g = job->geo;
    for (int p = 0; p < g.planes; p++) {
        // Neighbouring jobs share a bound, so rows are covered without gap or overlap: 5 rows in 2
        // jobs give rows 0-1 and 2-4. A plane with fewer rows than jobs leaves some jobs an empty
        // range.
        int y0 = g.height[p] * jobnr / nb_jobs, y1 = g.height[p] * (jobnr + 1) / nb_jobs;
        for (int y = y0; y < y1; y++) {
            uint8_t *d = job->dst->data[p] + static_cast<ptrdiff_t>(y) * job->dst->linesize[p];
            int sy = job->horizontal ? y : g.height[p] - 1 - y;
            const uint8_t *s = job->src->data[p] + static_cast<ptrdiff_t>(sy) * job->src->linesize[p];
            if (job->horizontal)
                mirror_row(d, s, g.width[p], g.pixel_bytes[p]);
            else
                memcpy(d, s, static_cast<size_t>(g.width[p]) * g.pixel_bytes[p]);
        }
    }
    return 0;
}

template <bool Horizontal> int flip_frame(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    FilterLink *out = ctx->outputs[0];
    FlipJob job = {frame, nullptr, {}, Horizontal};
    plane_geometry(frame->format, frame->width, frame->height, &job.geo);
    job.dst = get_video_buffer(out, frame->width, frame->height);
    if (!job.dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    frame_copy_props(job.dst, frame);
    int threads = get_nb_threads(ctx);
    int jobs = threads > 1 ? threads : 1;
    // More jobs than rows in plane 0 would only add empty slices. The call below still passes at
    // least one job when the height is zero.
    if (jobs > job.geo.height[0])
        jobs = job.geo.height[0];
    filter_execute(ctx, flip_slice, &job, nullptr, jobs > 0 ? jobs : 1);
    Frame *dst = job.dst;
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
    .flags = FILTER_FLAG_TIMELINE_GENERIC | FILTER_FLAG_SLICE_THREADS,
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
    .flags = FILTER_FLAG_TIMELINE_GENERIC | FILTER_FLAG_SLICE_THREADS,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query},
};

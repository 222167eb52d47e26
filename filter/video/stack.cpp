// "hstack", "vstack": the inputs side by side or one above the other, one frame from each.
#include <cerrno>
#include <climits>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"

namespace {

// Both the upper limit of the "inputs" option and the length of the per-input arrays, so an index
// below nb_inputs stays inside them.
constexpr int MAX_INPUTS = 256;

// What one filter instance keeps between activations. A slot of `last` owns its frame: activate()
// frees the old one before storing the next, and uninit() frees what is left.
struct StackContext {
    const Class *cls;
    int nb_inputs;
    // When set, the first input to end also ends the output; otherwise an ended input is held on
    // its last frame while others go on.
    int shortest;
    Frame *last[MAX_INPUTS]; // ended inputs show their last frame
    bool ended[MAX_INPUTS];
};

const Option stack_options[] = {
    {"inputs", "set number of inputs", offsetof(StackContext, nb_inputs), OPT_TYPE_INT, {.i64 = 2}, 2, MAX_INPUTS, FILTER_OPT_V, nullptr},
    {"shortest", "force termination when the shortest input terminates", offsetof(StackContext, shortest), OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, FILTER_OPT_V, nullptr},
    {nullptr},
};
ZM_FILTER_CLASS(hstack_class, "hstack", stack_options);
ZM_FILTER_CLASS(vstack_class, "vstack", stack_options);

// Both filters share the callbacks below, and the first letter of the filter's name is what tells
// them apart, so renaming one can change its direction.
bool horizontal(const FilterContext *ctx)
{
    return ctx->filter->name[0] == 'h';
}

// The number of input pads depends on an option, so they are added here and not listed in the
// descriptors.
int init(FilterContext *ctx)
{
    auto *s = static_cast<StackContext *>(ctx->priv);
    int ret = append_numbered_pads(ctx, true, s->nb_inputs, MEDIA_TYPE_VIDEO, "input");
    if (ret < 0)
        return ret;
    return 0;
}

void uninit(FilterContext *ctx)
{
    auto *s = static_cast<StackContext *>(ctx->priv);
    for (Frame *&f : s->last)
        frame_free(&f);
}

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

// Adds the input sizes along the stacking direction and demands equal sizes across it. Two 640x480
// inputs give 1280x480 for "hstack" and 640x960 for "vstack". Time base, frame rate and sample
// aspect ratio come from input 0.
int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    FilterLink *first = ctx->inputs[0];
    bool h = horizontal(ctx);
    // The first input's descriptor serves for all of them, which relies on query() having settled
    // one common format.
    const PixelFormatDescriptor *d = pix_fmt_desc_get(first->format);
    int64_t total = 0;
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        FilterLink *in = ctx->inputs[i];
        if (h && in->h != first->h) {
            log_message(ctx, LOG_ERROR, "Input %u height %d does not match input %d height %d.\n", i, in->h, 0, first->h);
            return -EINVAL;
        }
        if (!h && in->w != first->w) {
            log_message(ctx, LOG_ERROR, "Input %u width %d does not match input %d width %d.\n", i, in->w, 0, first->w);
            return -EINVAL;
        }
        int size = h ? in->w : in->h;
        // With 4:2:0 the shift is 1 and so is the mask: a width of 640 passes, 641 is refused.
        // stack_frames() shifts the running offset right to place chroma, and an odd size would
        // put the next input half a chroma sample off.
        if (size & ((1 << (h ? d->log2_chroma_w : d->log2_chroma_h)) - 1)) {
            log_message(ctx, LOG_ERROR, "Input %u size is not a multiple of the chroma subsampling.\n", i);
            return -EINVAL;
        }
        total += size;
    }
    // The sum is kept in 64 bits so that it cannot wrap before this test; below the limit the
    // casts to int are exact.
    if (total > INT_MAX / 2) {
        log_message(ctx, LOG_ERROR, "The stacked picture is too large.\n");
        return -EINVAL;
    }
    out->w = h ? static_cast<int>(total) : first->w;
    out->h = h ? first->h : static_cast<int>(total);
    out->time_base = first->time_base;
    out->frame_rate = first->frame_rate;
    out->sample_aspect_ratio = first->sample_aspect_ratio;
    return 0;
}

// Builds one picture from `last`, where the slot of each input must hold a frame; activate() makes
// sure of that before the call. The frames are only read, since an ended input needs its own
// again.
int stack_frames(FilterContext *ctx)
{
    auto *s = static_cast<StackContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    Frame *dst = get_video_buffer(out, out->w, out->h);
    if (!dst)
        return -ENOMEM;
    frame_copy_props(dst, s->last[0]);
    dst->width = out->w;
    dst->height = out->h;
    bool h = horizontal(ctx);
    int offset = 0;
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        const Frame *src = s->last[i];
        PlaneGeometry g;
        plane_geometry(src->format, src->width, src->height, &g);
        for (int p = 0; p < g.planes; p++) {
            int bytes = g.pixel_bytes[p];
            ptrdiff_t start = h ? static_cast<ptrdiff_t>(offset >> g.hsub[p]) * bytes
                                : static_cast<ptrdiff_t>(offset >> g.vsub[p]) * dst->linesize[p];
            // Rows are copied one by one because the line sizes of the two buffers may differ, and
            // in "hstack" a row fills just a part of the output line.
            for (int r = 0; r < g.height[p]; r++)
                memcpy(dst->data[p] + start + static_cast<ptrdiff_t>(r) * dst->linesize[p],
                       src->data[p] + static_cast<ptrdiff_t>(r) * src->linesize[p], static_cast<size_t>(g.width[p]) * bytes);
        }
        offset += h ? src->width : src->height;
    }
    dst->pts = rescale_q(s->last[0]->pts, ctx->inputs[0]->time_base, out->time_base);
    return filter_frame(out, dst);
}

int activate(FilterContext *ctx)
{
    auto *s = static_cast<StackContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    // Once the output is closed, its status goes to the inputs so that upstream stops as well.
    if (outlink_get_status(out)) {
        for (unsigned i = 0; i < ctx->nb_inputs; i++)
            inlink_set_status(ctx->inputs[i], outlink_get_status(out));
        return 0;
    }
    bool all_ended = true, any_ended_empty = false, missing = false;
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        FilterLink *in = ctx->inputs[i];
        int status;
        int64_t pts;
        // An end is recorded only when no frame is queued, so frames that came before it are still
        // shown.
        if (!s->ended[i] && !inlink_check_available_frame(in) && inlink_acknowledge_status(in, &status, &pts))
            s->ended[i] = true;
        if (s->ended[i]) {
            // An input that ended without a frame has nothing to repeat and ends the output even
            // with `shortest` off. If input 0 has 5 frames and input 1 has 3, pictures 4 and 5
            // repeat input 1's third frame; with `shortest` the output stops after 3.
            any_ended_empty = any_ended_empty || !s->last[i] || s->shortest;
            continue;
        }
        all_ended = false;
        // The loop goes on after a request, so all lacking inputs are asked in one pass. Frames
        // waiting on the others stay queued until none is missing, which keeps the inputs in step.
        if (!inlink_check_available_frame(in)) {
            inlink_request_frame(in);
            missing = true;
        }
    }
    if (all_ended || any_ended_empty) {
        outlink_set_status(out, ERR_EOF, NOPTS);
        for (unsigned i = 0; i < ctx->nb_inputs; i++)
            inlink_set_status(ctx->inputs[i], ERR_EOF);
        return 0;
    }
    if (missing)
        return 0;
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        if (s->ended[i])
            continue;
        Frame *f = nullptr;
        inlink_consume_frame(ctx->inputs[i], &f);
        frame_free(&s->last[i]);
        s->last[i] = f;
    }
    // This call uses one frame per running input and more may already be queued, so another
    // activation is asked for.
    filter_set_ready(ctx, 100);
    return stack_frames(ctx);
}

const FilterPad stack_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

const FilterDescriptor hstack_filter = {
    .name = "hstack",
    .description = "Stack video inputs horizontally.",
    .outputs = stack_out,
    .priv_class = &hstack_class,
    .flags = FILTER_FLAG_DYNAMIC_INPUTS,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(StackContext),
    .activate = activate,
};

const FilterDescriptor vstack_filter = {
    .name = "vstack",
    .description = "Stack video inputs vertically.",
    .outputs = stack_out,
    .priv_class = &vstack_class,
    .flags = FILTER_FLAG_DYNAMIC_INPUTS,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(StackContext),
    .activate = activate,
};

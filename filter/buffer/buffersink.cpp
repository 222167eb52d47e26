/*
 * Implements the end points of a filter graph, where the application pulls out finished video or
 * audio frames. Frames wait in the queue of the sink's input link; activation only watches the
 * length of that queue, and nothing is taken until a getter is called. The getters share one loop
 * that takes a queued frame, or else requests one and runs the graph until a frame, an end status
 * or a lack of input settles the call. A peeked frame is parked in the private context and handed
 * out before the queue is touched again. The option lists restrict which formats negotiation may
 * choose, and the small accessors report what the input link ended up with.
 */
#include "filter/buffer/buffersink.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "filter/formats.h"
#include "util/audio/sample_format.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"

namespace {

// Queue length that triggers the first warning; check_queue multiplies the limit by ten each time,
// giving 100, 1000, 10000 and so on.
constexpr unsigned FIRST_QUEUE_WARNING = 100;

// Shared by both sinks; the video one fills the pixel and colour lists, the audio one the sample
// lists. The array options name only the offset of the pointer, so each count has to stay directly
// behind its array.
struct BufferSinkContext {
    const Class *cls;
    int *pixel_formats;
    unsigned nb_pixel_formats;
    int *colorspaces;
    unsigned nb_colorspaces;
    int *colorranges;
    unsigned nb_colorranges;
    int *alphamodes;
    unsigned nb_alphamodes;
    int *sample_formats;
    unsigned nb_sample_formats;
    int *samplerates;
    unsigned nb_samplerates;
    ChannelLayout *channel_layouts;
    unsigned nb_channel_layouts;
    // Owned by the sink: a frame already taken off the link by a peek, waiting for the next call
    // that consumes it.
    Frame *peeked_frame;
    // Samples per audio frame to deliver; 0 delivers frames as they were queued.
    unsigned frame_size;
    unsigned warning_limit;
};

constexpr int FV = OPTION_FILTERING | OPTION_VIDEO;
constexpr int FA = OPTION_FILTERING | OPTION_AUDIO;
// Array options are split at '|' and are empty by default, which ref_list treats as no
// restriction.
constexpr ArrayOptionDef any_value = {nullptr, 0, 0, '|'};

#define OFF(x) offsetof(BufferSinkContext, x)
const Option buffersink_options[] = {
    {"pixel_formats", "set the supported pixel formats", OFF(pixel_formats), OPT_TYPE_PIXEL_FMT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, -1, INT_MAX, FV, nullptr},
    {"colorspaces", "set the supported color spaces", OFF(colorspaces), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, 0, INT_MAX, FV, nullptr},
    {"colorranges", "set the supported color ranges", OFF(colorranges), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, 0, INT_MAX, FV, nullptr},
    {"alphamodes", "set the supported alpha modes", OFF(alphamodes), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, 0, INT_MAX, FV, nullptr},
    {nullptr},
};
const Option abuffersink_options[] = {
    {"sample_formats", "set the supported sample formats", OFF(sample_formats), OPT_TYPE_SAMPLE_FMT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, -1, INT_MAX, FA, nullptr},
    {"samplerates", "set the supported sample rates", OFF(samplerates), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, 0, INT_MAX, FA, nullptr},
    {"channel_layouts", "set the supported channel layouts", OFF(channel_layouts), OPT_TYPE_CHLAYOUT | OPT_TYPE_FLAG_ARRAY, {.arr = &any_value}, 0, 0, FA, nullptr},
    {nullptr},
};
#undef OFF

const Class buffersink_class = {.name = "buffersink", .instance_name_fn = default_instance_name, .options = buffersink_options, .layout_version = LIBUTIL_VERSION_INT, .default_category = CLASS_CATEGORY_FILTER};
const Class abuffersink_class = {.name = "abuffersink", .instance_name_fn = default_instance_name, .options = abuffersink_options, .layout_version = LIBUTIL_VERSION_INT, .default_category = CLASS_CATEGORY_FILTER};

BufferSinkContext *priv_of(const FilterContext *ctx)
{
    return static_cast<BufferSinkContext *>(ctx->priv);
}

int init(FilterContext *ctx)
{
    priv_of(ctx)->warning_limit = FIRST_QUEUE_WARNING;
    return 0;
}

void uninit(FilterContext *ctx)
{
    frame_free(&priv_of(ctx)->peeked_frame);
}

// Offers the values as a format list for one negotiation slot. An empty option leaves the slot
// alone, so that property stays unrestricted by the sink. Repeated values are entered once, at
// their first position: 3, 5, 3 becomes 3, 5.
int ref_list(const int *values, unsigned n, FilterFormats **slot)
{
    if (!n)
        return 0;
    FilterFormats *list = nullptr;
    for (unsigned i = 0; i < n; i++) {
        bool dup = false;
        for (unsigned j = 0; j < i; j++)
            dup = dup || values[j] == values[i];
        if (!dup && add_format(&list, values[i]) < 0)
            return -ENOMEM;
    }
    return formats_ref(list, slot);
}

// The pad type decides which group of options applies, as both sinks use this function. The
// configuration for outputs is ignored because a sink has none.
int query_formats(const FilterContext *ctx, FilterFormatsConfig **cfg_in, FilterFormatsConfig **)
{
    const BufferSinkContext *c = priv_of(ctx);
    FilterFormatsConfig *in = cfg_in[0];
    int ret;
    if (ctx->input_pads[0].type == MEDIA_TYPE_VIDEO) {
        if ((ret = ref_list(c->pixel_formats, c->nb_pixel_formats, &in->formats)) < 0 ||
            (ret = ref_list(c->colorspaces, c->nb_colorspaces, &in->color_spaces)) < 0 ||
            (ret = ref_list(c->colorranges, c->nb_colorranges, &in->color_ranges)) < 0)
            return ret;
        return ref_list(c->alphamodes, c->nb_alphamodes, &in->alpha_modes);
    }
    if ((ret = ref_list(c->sample_formats, c->nb_sample_formats, &in->formats)) < 0 ||
        (ret = ref_list(c->samplerates, c->nb_samplerates, &in->samplerates)) < 0)
        return ret;
    if (c->nb_channel_layouts) {
        FilterChannelLayouts *list = nullptr;
        for (unsigned i = 0; i < c->nb_channel_layouts; i++) {
            bool dup = false;
            // The comparison returns 0 for equal layouts, hence the negation.
            for (unsigned j = 0; j < i; j++)
                dup = dup || !av_channel_layout_compare(&c->channel_layouts[j], &c->channel_layouts[i]);
            // The list has no owner until channel_layouts_ref attaches it to the slot, so a
            // failure before that must free it here.
            if (!dup && (ret = add_channel_layout(&list, &c->channel_layouts[i])) < 0) {
                channel_layouts_free_unused(list);
                return ret;
            }
        }
        return channel_layouts_ref(list, &in->channel_layouts);
    }
    // Any named layout; a layout known only by its count needs a format filter first.
    return channel_layouts_ref(all_channel_layouts(), &in->channel_layouts);
}

void check_queue(FilterContext *ctx)
{
    BufferSinkContext *c = priv_of(ctx);
    size_t queued = inlink_queued_frames(ctx->inputs[0]);
    if (queued >= c->warning_limit) {
        log_message(ctx, LOG_WARNING, "%d buffers queued in %s, something may be wrong.\n",
                    static_cast<int>(queued), ctx->name ? ctx->name : ctx->filter->name);
        c->warning_limit *= 10;
    }
}

// Leaves the frames in the link's queue, from which get_frame_internal takes them when the
// application asks.
int activate(FilterContext *ctx)
{
    check_queue(ctx);
    return 0;
}

int take_frame(FilterContext *ctx, Frame **out)
{
    BufferSinkContext *c = priv_of(ctx);
    FilterLink *in = ctx->inputs[0];
    // Passing the same number as minimum and maximum asks for exactly frame_size samples, so audio
    // is regrouped: with 1024 set, queued frames of 480 samples must add up before one comes out.
    if (in->type == MEDIA_TYPE_AUDIO && c->frame_size)
        return inlink_consume_samples(in, c->frame_size, c->frame_size, out);
    return inlink_consume_frame(in, out);
}

// Delivers one frame into the caller's frame and returns 0, or returns the link's final status,
// -EAGAIN when nothing can be had now, or another error. With PEEK the frame is also kept, so the
// next call returns the same one.
int get_frame_internal(FilterContext *ctx, Frame *frame, int flags)
{
    BufferSinkContext *c = priv_of(ctx);
    FilterLink *in = ctx->inputs[0];
    if (!in || in->init_state != 2)
        return -EINVAL;
    if (c->peeked_frame) {
        if (flags & BUFFERSINK_FLAG_PEEK)
            return frame_ref(frame, c->peeked_frame);
        // The content moves to the caller, then the empty shell is freed and the pointer cleared,
        // so that the next call goes back to the link.
        frame_move_ref(frame, c->peeked_frame);
        frame_free(&c->peeked_frame);
        return 0;
    }
    bool source_empty = false;
    int idle_runs = 0;
    Frame *got = nullptr;
    for (;;) {
        // The queue is tried before the status, so frames that are still waiting come out before
        // the end of stream is reported.
        int ret = take_frame(ctx, &got);
        if (ret < 0)
            return ret;
        if (ret)
            break;
        int status;
        int64_t pts;
        if (inlink_acknowledge_status(in, &status, &pts))
            return status;
        // With NO_REQUEST the caller wants only what is already queued, so the graph is neither
        // asked nor run.
        if (flags & BUFFERSINK_FLAG_NO_REQUEST)
            return -EAGAIN;
        // A request must be pending on the link before running the graph makes sense; otherwise
        // this round places one and the next round runs the graph.
        if (in->frame_wanted_out) {
            ret = graph_run_once(ctx->graph);
            if (ret == ERR_BUFFERSRC_EMPTY) {
                // A source has run dry, but other filters may still have work, so the loop goes on
                // until a run finds nothing ready.
                source_empty = true;
            } else if (ret == -EAGAIN) {
                // Nothing is ready: re-arm the request once; a second idle run would repeat
                // forever, so the answer is "nothing now".
                if (source_empty || idle_runs++)
                    return -EAGAIN;
                inlink_request_frame(in);
            } else if (ret < 0) {
                return ret;
            } else {
                // Progress was made, so a later idle run may again be answered with a fresh
                // request.
                idle_runs = 0;
            }
        } else {
            inlink_request_frame(in);
        }
    }
    if (flags & BUFFERSINK_FLAG_PEEK) {
        // The frame is stored before the reference is made, so if frame_ref fails it stays with
        // the sink and is not lost.
        c->peeked_frame = got;
        return frame_ref(frame, got);
    }
    frame_move_ref(frame, got);
    frame_free(&got);
    return 0;
}

const FilterPad sink_video_input[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO}};
const FilterPad sink_audio_input[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO}};

} // namespace

const FilterDescriptor buffersink_filter = {
    .name = "buffersink",
    .description = "Buffer video frames, and make them available to the end of the filter graph.",
    .inputs = sink_video_input,
    .priv_class = &buffersink_class,
    .nb_inputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func2 = query_formats},
    .priv_size = sizeof(BufferSinkContext),
    .activate = activate,
};

// Uses the same functions and context as the video sink; the pad and link types select the audio
// branches.
const FilterDescriptor abuffersink_filter = {
    .name = "abuffersink",
    .description = "Buffer audio frames, and make them available to the end of the filter graph.",
    .inputs = sink_audio_input,
    .priv_class = &abuffersink_class,
    .nb_inputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func2 = query_formats},
    .priv_size = sizeof(BufferSinkContext),
    .activate = activate,
};

int buffersink_get_frame_flags(FilterContext *ctx, Frame *frame, int flags)
{
    return get_frame_internal(ctx, frame, flags);
}

int buffersink_get_frame(FilterContext *ctx, Frame *frame)
{
    return get_frame_internal(ctx, frame, 0);
}

// The size set here stays in force for later calls, including plain buffersink_get_frame, until it
// is set again.
int buffersink_get_samples(FilterContext *ctx, Frame *frame, int nb_samples)
{
    if (nb_samples <= 0)
        return -EINVAL;
    buffersink_set_frame_size(ctx, static_cast<unsigned>(nb_samples));
    return get_frame_internal(ctx, frame, 0);
}

// Records the size for take_frame and also tells the link, so both agree on how many samples make
// a frame. Before the sink is linked only the private value is stored.
void buffersink_set_frame_size(FilterContext *ctx, unsigned frame_size)
{
    priv_of(ctx)->frame_size = frame_size;
    if (ctx->inputs[0])
        ctx->inputs[0]->min_samples = ctx->inputs[0]->max_samples = static_cast<int>(frame_size);
}

namespace zm::detail {

// Makes sure a frame is waiting in peeked_frame, running the graph if needed, and returns 0 when
// there is one. The local frame only receives the extra reference that a peek hands out and is
// dropped again; the sink's own reference remains.
int buffersink_peek(FilterContext *sink)
{
    BufferSinkContext *c = priv_of(sink);
    if (c->peeked_frame)
        return 0;
    Frame *f = frame_alloc();
    if (!f)
        return -ENOMEM;
    int ret = get_frame_internal(sink, f, BUFFERSINK_FLAG_PEEK);
    frame_free(&f);
    return ret;
}

} // namespace zm::detail

// The accessors read the input link without testing it, so the sink must be connected before they
// are called.
#define LINK(ctx) ((ctx)->inputs[0])
int buffersink_get_type(const FilterContext *ctx) { return LINK(ctx)->type; }
Rational buffersink_get_time_base(const FilterContext *ctx) { return LINK(ctx)->time_base; }
int buffersink_get_format(const FilterContext *ctx) { return LINK(ctx)->format; }
Rational buffersink_get_frame_rate(const FilterContext *ctx) { return LINK(ctx)->frame_rate; }
int buffersink_get_w(const FilterContext *ctx) { return LINK(ctx)->w; }
int buffersink_get_h(const FilterContext *ctx) { return LINK(ctx)->h; }
Rational buffersink_get_sample_aspect_ratio(const FilterContext *ctx) { return LINK(ctx)->sample_aspect_ratio; }
int buffersink_get_colorspace(const FilterContext *ctx) { return LINK(ctx)->colorspace; }
int buffersink_get_color_range(const FilterContext *ctx) { return LINK(ctx)->color_range; }
int buffersink_get_alpha_mode(const FilterContext *ctx) { return LINK(ctx)->alpha_mode; }
int buffersink_get_channels(const FilterContext *ctx) { return LINK(ctx)->ch_layout.nb_channels; }
int buffersink_get_ch_layout(const FilterContext *ctx, ChannelLayout *out) { return layout_copy(out, &LINK(ctx)->ch_layout); }
int buffersink_get_sample_rate(const FilterContext *ctx) { return LINK(ctx)->sample_rate; }
// Returns the link's own reference without adding one, so the caller must not release it and needs
// its own reference to outlive the graph.
BufferRef *buffersink_get_hw_frames_ctx(const FilterContext *ctx) { return LINK(ctx)->hw_frames_ctx; }
const FrameSideData *const *buffersink_get_side_data(const FilterContext *ctx, int *nb)
{
    *nb = LINK(ctx)->nb_side_data;
    return LINK(ctx)->side_data;
}
#undef LINK

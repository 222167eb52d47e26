// Links between filter instances: creation, insertion of a filter into a link, release, and the
// configuration of link properties from the sinks upstream.
#include <cerrno>
#include <cstring>

#include "filter/filter.h"
#include "filter/formats.h"
#include "filter/frame_pool.h"
#include "filter/frame_queue.h"
#include "util/log.h"
#include "util/mem.h"

namespace {

// Builds a link without attaching it to either filter; link() stores it in both pad arrays. The
// memory starts zeroed, and config_one_input later reads zero in fields such as size and time base
// as "not set".
FilterLink *new_link(FilterContext *src, unsigned srcpad, FilterContext *dst, unsigned dstpad)
{
    auto *l = static_cast<FilterLink *>(mem_allocz(sizeof(FilterLink)));
    if (!l)
        return nullptr;
    l->src = src;
    l->dst = dst;
    l->srcpad = &src->output_pads[srcpad];
    l->dstpad = &dst->input_pads[dstpad];
    l->type = l->srcpad->type;
    l->format = -1;
    l->colorspace = 2; // unspecified
    l->graph = src->graph;
    // -1 means the link is not in the graph's sink heap; link_free tests for this.
    l->age_index = -1;
    l->current_pts = l->current_pts_us = NOPTS;
    l->status_in_pts = NOPTS;
    frame_queue_init(&l->fifo, &src->graph->frame_queues);
    return l;
}

// The time to give a status that came back from a request: the matching status of the source's
// inputs, else their current time.
int64_t status_time_from_inputs(FilterLink *link, int status)
{
    // Times are converted to this link's time base and the earliest wins. With a link time base of
    // 1/25, an input ending at 2000 in 1/1000 units counts as 50; if another input gives 40, the
    // result is 40.
    FilterContext *src = link->src;
    int64_t best = NOPTS;
    for (unsigned i = 0; i < src->nb_inputs; i++) {
        FilterLink *in = src->inputs[i];
        if (in && in->status_out == status && in->status_in_pts != NOPTS) {
            int64_t t = rescale_q(in->status_in_pts, in->time_base, link->time_base);
            if (best == NOPTS || t < best)
                best = t;
        }
    }
    if (best != NOPTS)
        return best;
    // No input carries this status with a time, so the earliest current time is used instead. The
    // result is still NOPTS if no input has one.
    log_message(src, LOG_WARNING, "EOF timestamp not reliable\n");
    for (unsigned i = 0; i < src->nb_inputs; i++) {
        FilterLink *in = src->inputs[i];
        if (in && in->current_pts != NOPTS) {
            int64_t t = rescale_q(in->current_pts, in->time_base, link->time_base);
            if (best == NOPTS || t < best)
                best = t;
        }
    }
    return best;
}

// Configures one input link after everything upstream of it, by recursing through config_links.
// init_state goes from 0 to 1 while the work is under way and to 2 when it is done, so a link
// reached by several paths is configured once.
int config_one_input(FilterContext *filter, unsigned i)
{
    FilterLink *link = filter->inputs[i];
    if (!link || !link->src) {
        log_message(filter, LOG_ERROR, "Not all input and output are properly linked (%d).\n", i);
        return -EINVAL;
    }
    FilterContext *src = link->src;
    link->current_pts = link->current_pts_us = NOPTS;
    // Meeting a link still in progress means the recursion has come back round to it. Returning
    // success here ends what would otherwise be endless recursion.
    if (link->init_state == 1) {
        log_message(filter, LOG_INFO, "circular filter chain detected\n");
        return 0;
    }
    if (link->init_state == 2)
        return 0;
    link->init_state = 1;
    int ret = config_links(src);
    if (ret < 0)
        return ret;
    FilterLink *in = src->nb_inputs ? src->inputs[0] : nullptr;
    // Without a callback, properties can be inherited only from a single input. A filter with no
    // inputs or with several gives no clear choice, so it must supply one.
    if (!link->srcpad->config_props && src->nb_inputs != 1) {
        log_message(filter, LOG_ERROR,
                    "Source filters and filters with more than one input must set "
                    "config_props() callbacks on all outputs\n");
        return -EINVAL;
    }
    // Copied before the output callback runs, so the callback sees the inherited side data and can
    // change it. A link that already has side data keeps its own.
    if (!link->nb_side_data && in && in->nb_side_data)
        for (int k = 0; k < in->nb_side_data; k++)
            if ((ret = side_data_clone(&link->side_data, &link->nb_side_data, in->side_data[k], 0)) < 0)
                return ret;
    if (link->srcpad->config_props && (ret = link->srcpad->config_props(link)) < 0) {
        log_message(src, LOG_ERROR, "Failed to configure output pad on %s\n", src->name ? src->name : src->filter->name);
        return ret;
    }
    // The defaults come after the callback and fill only what it left unset. An audio source at
    // 48000 Hz without a time base gets 1/48000; a video source gets microseconds.
    if (link->type == MEDIA_TYPE_AUDIO) {
        if (!link->time_base.num)
            link->time_base = in ? in->time_base : make_q(1, link->sample_rate);
    } else if (link->type == MEDIA_TYPE_VIDEO) {
        if (!link->time_base.num)
            link->time_base = in ? in->time_base : make_q(1, 1000000);
        if (!link->sample_aspect_ratio.num && !link->sample_aspect_ratio.den)
            link->sample_aspect_ratio = in ? in->sample_aspect_ratio : make_q(1, 1);
        if (in) {
            if (!link->frame_rate.num && !link->frame_rate.den)
                link->frame_rate = in->frame_rate;
            if (!link->w)
                link->w = in->w;
            if (!link->h)
                link->h = in->h;
        }
        if (!link->w || !link->h) {
            log_message(src, LOG_ERROR, "Video source filters must set their output link's width and height\n");
            return -EINVAL;
        }
    }
    // Filters unaware of hardware frames simply pass on the context of their first input. Aware
    // ones set the output context themselves, so it must not be touched here.
    if (!(src->filter->flags_internal & FILTER_INTERNAL_HWFRAME_AWARE)) {
        buffer_unref(&link->hw_frames_ctx);
        if (in && in->hw_frames_ctx && !(link->hw_frames_ctx = buffer_ref(in->hw_frames_ctx)))
            return -ENOMEM;
    }
    // The destination callback comes last so that it sees the finished properties of the link.
    if (link->dstpad->config_props && (ret = link->dstpad->config_props(link)) < 0) {
        log_message(filter, LOG_ERROR, "Failed to configure input pad on %s\n", filter->name ? filter->name : filter->filter->name);
        return ret;
    }
    link->init_state = 2;
    return 0;
}

} // namespace

// Both filters must be initialised, belong to the same graph and have the chosen pads free and of
// the same media type. On any failure neither pad array is changed.
int link(FilterContext *src, unsigned srcpad, FilterContext *dst, unsigned dstpad)
{
    if (!src || !dst || srcpad >= src->nb_outputs || dstpad >= dst->nb_inputs)
        return -EINVAL;
    if (!(src->state_flags & 1) || !(dst->state_flags & 1)) {
        log_message(src, LOG_ERROR, "Filters must be initialized before linking.\n");
        return -EINVAL;
    }
    if (src->graph != dst->graph || src->outputs[srcpad] || dst->inputs[dstpad])
        return -EINVAL;
    if (src->output_pads[srcpad].type != dst->input_pads[dstpad].type) {
        log_message(src, LOG_ERROR,
                    "Media type mismatch between the '%s' filter output pad %d (%s) and the '%s' "
                    "filter input pad %d (%s)\n",
                    src->name ? src->name : src->filter->name, srcpad,
                    filter_media_type_name(src->output_pads[srcpad].type),
                    dst->name ? dst->name : dst->filter->name, dstpad,
                    filter_media_type_name(dst->input_pads[dstpad].type));
        return -EINVAL;
    }
    FilterLink *l = new_link(src, srcpad, dst, dstpad);
    if (!l)
        return -ENOMEM;
    src->outputs[srcpad] = dst->inputs[dstpad] = l;
    return 0;
}

// Releases what the link owns and clears only the pointer passed in. The pad arrays of the two
// filters are not updated, so a caller must clear any other copy of the pointer.
void link_free(FilterLink **plink)
{
    FilterLink *l = *plink;
    if (!l)
        return;
    frame_queue_uninit(&l->fifo);
    frame_pool_free(&l->frame_pool);
    formats_config_unref(&l->incfg);
    formats_config_unref(&l->outcfg);
    layout_uninit(&l->ch_layout);
    buffer_unref(&l->hw_frames_ctx);
    side_data_free(&l->side_data, &l->nb_side_data);
    if (l->graph && l->age_index >= 0) {
        // Keep the sink heap free of dangling links.
        FilterGraphContext *g = l->graph;
        int i = l->age_index;
        // The last heap entry fills the gap. With four entries and i = 1, entry 3 moves to slot 1
        // and is then sifted into place. With i = 3 the entry replaces itself, the count drops to
        // 3 and no reordering is needed.
        g->sink_links[i] = g->sink_links[--g->sink_links_count];
        g->sink_links[i]->age_index = i;
        if (i < g->sink_links_count)
            zm::detail::graph_update_heap(g, g->sink_links[i]);
    }
    mem_free(l);
    *plink = nullptr;
}

// The existing link is kept and now ends at the inserted filter, while a new link runs from that
// filter to the old destination.
int insert_filter(FilterLink *link, FilterContext *filt, unsigned filt_srcpad_idx,
                  unsigned filt_dstpad_idx)
{
    if (filt_dstpad_idx >= filt->nb_inputs || filt_srcpad_idx >= filt->nb_outputs)
        return -EINVAL;
    unsigned dstpad_idx = static_cast<unsigned>(link->dstpad - link->dst->input_pads);
    FilterContext *dst = link->dst;
    log_message(link->graph, LOG_VERBOSE,
                "auto-inserting filter '%s' between the filter '%s' and the filter '%s'\n",
                filt->name, link->src->name, link->dst->name);
    // link() refuses an occupied input pad, so the slot is emptied first. If linking fails the old
    // link is put back and the graph is as it was.
    dst->inputs[dstpad_idx] = nullptr;
    int ret = ::link(filt, filt_srcpad_idx, dst, dstpad_idx);
    if (ret < 0) {
        dst->inputs[dstpad_idx] = link;
        return ret;
    }
    link->dst = filt;
    link->dstpad = &filt->input_pads[filt_dstpad_idx];
    filt->inputs[filt_dstpad_idx] = link;
    // The source's offer stays on the old link; what the destination accepted moves on.
    FilterLink *out = filt->outputs[filt_srcpad_idx];
    formats_unref(&out->outcfg.formats);
    if (link->outcfg.formats)
        formats_ref(link->outcfg.formats, &out->outcfg.formats);
    formats_unref(&link->outcfg.formats);
// The new reference is taken before the old one is dropped, so a shared list never loses its last
// holder in between. Fields that were not negotiated are skipped.
#define MOVE_CFG(field, unref, ref)                                                            \
    if (link->outcfg.field) {                                                                  \
        ref(link->outcfg.field, &out->outcfg.field);                                           \
        unref(&link->outcfg.field);                                                            \
    }
    MOVE_CFG(samplerates, formats_unref, formats_ref)
    MOVE_CFG(channel_layouts, channel_layouts_unref, channel_layouts_ref)
    MOVE_CFG(color_spaces, formats_unref, formats_ref)
    MOVE_CFG(color_ranges, formats_unref, formats_ref)
    MOVE_CFG(alpha_modes, formats_unref, formats_ref)
#undef MOVE_CFG
    return 0;
}

// Called on a sink, this reaches everything upstream, since config_one_input calls back into it
// for each link's source. The first error stops the walk.
int config_links(FilterContext *filter)
{
    for (unsigned i = 0; i < filter->nb_inputs; i++) {
        int ret = config_one_input(filter, i);
        if (ret < 0)
            return ret;
    }
    return 0;
}

namespace zm::detail {

// Asks the source pad for a frame through its own callback or, without one, passes the request to
// the source's first input. A source with neither gives -EINVAL.
int filter_request_frame_to_filter(FilterLink *link)
{
    link->frame_blocked_in = 1;
    int ret;
    if (link->srcpad->request_frame)
        ret = link->srcpad->request_frame(link);
    else if (link->src->nb_inputs && link->src->inputs[0])
        ret = request_frame(link->src->inputs[0]);
    else
        ret = -EINVAL;
    if (ret >= 0 || ret == -EAGAIN)
        return ret;
    // The link already records this status, so it is not set a second time. End of file is
    // returned as 0 here and below, because the status on the link carries it.
    if (ret == link->status_in)
        return ret == ERR_EOF ? 0 : ret;
    outlink_set_status(link, ret, status_time_from_inputs(link, ret));
    return ret == ERR_EOF ? 0 : ret;
}

} // namespace zm::detail

// Frame flow between instances: pushing, requesting and consuming frames, statuses in both
// directions, readiness, and the default activation.
#include <cerrno>
#include <cstring>

#include "filter/filter.h"
#include "filter/frame_pool.h"
#include "filter/frame_queue.h"
#include "util/assert.h"
#include "util/audio/sample_format.h"
#include "util/audio/samples.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// A larger value wins in filter_set_ready, so a queued frame outranks a status change, which
// outranks a request for output.
constexpr unsigned READY_REQUEST = 100;
constexpr unsigned READY_STATUS = 200;
constexpr unsigned READY_FRAME = 300;

// The flag keeps default_activate from asking the same output again at once. New input, or a
// status on an input, may let the filter produce again, so the flags are cleared at those moments.
void clear_blocked_outputs(FilterContext *ctx)
{
    for (unsigned i = 0; i < ctx->nb_outputs; i++)
        if (ctx->outputs[i])
            ctx->outputs[i]->frame_blocked_in = 0;
}

// Links are negotiated once, so a frame must match what the link agreed to. Only the first
// mismatch found is reported, in the order format, layout, rate.
int check_audio_props(FilterLink *link, Frame *frame)
{
    const char *msg = nullptr;
    if (frame->format != link->format)
        msg = "Format change is not supported\n";
    else if (av_channel_layout_compare(&frame->ch_layout, &link->ch_layout))
        msg = "Channel layout change is not supported\n";
    else if (frame->sample_rate != link->sample_rate)
        msg = "Sample rate change is not supported\n";
    if (!msg)
        return 0;
    log_message(link->dst, LOG_ERROR, "%s", msg);
    return ERR_PATCHWELCOME;
}

// Both consume functions end here, so the counters, current time, commands and timeline state are
// updated once per delivered frame, whichever way it left the queue.
void consumed(FilterLink *link, Frame *frame)
{
    FilterContext *dst = link->dst;
    link->frame_count_out++;
    link->sample_count_out += frame->nb_samples;
    // A frame without a timestamp leaves the link at its last known time.
    if (frame->pts != NOPTS)
        zm::detail::link_set_current_pts(link, frame->pts);
    inlink_process_commands(link, frame);
    // This is read after the commands have run, so a command that changes it already counts for
    // this frame. Without an enable expression the filter is always on.
    if (dst->enable)
        filter_eval_timeline(dst, link, frame);
    else
        dst->is_disabled = 0;
}

// Builds one frame of `n` samples from the head of the queue, copying across frames.
int take_samples(FilterLink *link, unsigned n, Frame **out)
{
    FrameQueue *fq = &link->fifo;
    Frame *first = frame_queue_peek(fq, 0);
    if (static_cast<unsigned>(first->nb_samples) == n && !fq->samples_skipped) {
        *out = frame_queue_take(fq);
        return 0;
    }
    if (static_cast<unsigned>(first->nb_samples) == n) {
        *out = frame_queue_take(fq);
        return 0;
    }
    // Reached only when the head frame's size differs from n: either it is too long and must be
    // split, or several frames must be joined.
    Frame *buf = get_audio_buffer(link, static_cast<int>(n));
    if (!buf)
        return -ENOMEM;
    // Properties come from the first frame only; those of later frames joined into this buffer are
    // not carried over.
    int ret = frame_copy_props(buf, first);
    if (ret < 0) {
        frame_free(&buf);
        return ret;
    }
    buf->pts = first->pts;
    unsigned done = 0;
    // The queue must hold at least n samples, because the head is used without a null check;
    // inlink_consume_samples caps n at the queued count. With two frames of 1024 and n = 1500, the
    // first pass copies 1024 and frees that frame, and the second copies 476 and leaves the rest
    // queued.
    while (done < n) {
        Frame *f = frame_queue_peek(fq, 0);
        unsigned take = static_cast<unsigned>(f->nb_samples);
        if (take > n - done)
            take = n - done;
        samples_copy(buf->extended_data, f->extended_data, static_cast<int>(done), 0,
                     static_cast<int>(take), f->ch_layout.nb_channels, f->format);
        done += take;
        if (take == static_cast<unsigned>(f->nb_samples)) {
            Frame *gone = frame_queue_take(fq);
            frame_free(&gone);
        } else {
            // A partly used frame stays at the head, so the next call starts with its remaining
            // samples.
            frame_queue_skip_samples(fq, take, link->time_base);
        }
    }
    buf->nb_samples = static_cast<int>(n);
    // The copied duration described the first source frame, so it is computed again from n: 1440
    // samples at 48000 Hz in a 1/1000 time base give 30.
    buf->duration = rescale_q(n, make_q(1, link->sample_rate), link->time_base);
    *out = buf;
    return 0;
}

// Passes an input's end or error on by asking each open output for a frame, round after round,
// until a full round finds them all closed. The loop also stops once one of these requests leads
// to the input's status being acknowledged, as request_frame does on an empty queue.
int forward_status_change(FilterContext *filter, FilterLink *in)
{
    unsigned out = 0;
    int progress = 0;
    while (!in->status_out) {
        if (!filter->nb_outputs) {
            // A sink: nothing to forward to.
            break;
        }
        FilterLink *o = filter->outputs[out];
        if (!o->status_in) {
            progress++;
            int ret = zm::detail::filter_request_frame_to_filter(o);
            if (ret < 0)
                return ret;
        }
        if (++out == filter->nb_outputs) {
            // progress counts the outputs still open in this round. With two open outputs it
            // reaches 2, is reset, and the round repeats; only a round that ends at 0 acknowledges
            // the status.
            if (!progress) {
                // Every output is closed: acknowledge the input's status.
                in->status_out = in->status_in;
                if (in->status_in_pts != NOPTS)
                    zm::detail::link_set_current_pts(in, in->status_in_pts);
                return 0;
            }
            progress = 0;
            out = 0;
        }
    }
    if (!filter->nb_outputs && !in->status_out) {
        in->status_out = in->status_in;
        if (in->status_in_pts != NOPTS)
            zm::detail::link_set_current_pts(in, in->status_in_pts);
    }
    // Marks the filter ready again, so that a later activation can act on whatever the requests or
    // the acknowledgement changed.
    filter_set_ready(filter, READY_STATUS);
    return 0;
}

bool input_ready(const FilterLink *in)
{
    if (!frame_queue_queued_frames(&in->fifo))
        return false;
    // After the source has closed the link no more samples will come, so a short rest is accepted:
    // 300 queued samples pass even when min_samples is 1024.
    if (in->status_in)
        return true;
    return !in->min_samples ||
           frame_queue_queued_samples(&in->fifo) >= static_cast<uint64_t>(in->min_samples);
}

// Takes one frame or sample block from the input and hands it to the pad's callback, which then
// owns it. A callback error becomes the input's status, so the link delivers nothing more.
int filter_frame_framed(FilterContext *filter, FilterLink *in)
{
    Frame *frame = nullptr;
    // With min_samples set the input is cut into blocks of min to max samples, where a max_samples
    // of 0 means blocks of exactly min. Otherwise frames arrive as they were queued.
    int ret = in->min_samples
                  ? inlink_consume_samples(in, static_cast<unsigned>(in->min_samples),
                                           static_cast<unsigned>(in->max_samples ? in->max_samples : in->min_samples), &frame)
                  : inlink_consume_frame(in, &frame);
    if (ret <= 0)
        return ret;
    clear_blocked_outputs(filter);
    const FilterPad *pad = in->dstpad;
    if (pad->flags & PAD_FLAG_NEEDS_WRITABLE) {
        ret = inlink_make_frame_writable(in, &frame);
        if (ret < 0) {
            frame_free(&frame);
            goto fail;
        }
    }
    // Frame counts seen by the callback are those before this frame.
    in->frame_count_out--;
    // With no callback, or with a disabled filter that has generic timeline support, the frame
    // goes unchanged to the first output, or is freed in a sink.
    if (!pad->filter_frame ||
        (filter->is_disabled && (filter->filter->flags & FILTER_FLAG_TIMELINE_GENERIC)))
        ret = filter->nb_outputs ? filter_frame(filter->outputs[0], frame)
                                 : (frame_free(&frame), 0);
    else
        ret = pad->filter_frame(in, frame);
    in->frame_count_out++;
    // An error equal to the status already stored on the input is not new, so it does not count as
    // a failure here.
    if (ret < 0 && ret != in->status_out)
        goto fail;
    filter_set_ready(filter, READY_FRAME);
    return 0;
fail:
    // A status set earlier, perhaps by the callback itself, is kept. Otherwise the error is stored
    // and the queued frames are dropped, since nobody will consume them.
    if (!in->status_out) {
        in->status_out = ret;
        frame_queue_drop_all(&in->fifo);
    }
    return ret;
}

// Performs at most one kind of action per activation, in a fixed order: close the inputs if all
// outputs ended, process a frame, forward a status, then request more input. Filters without their
// own activate callback run through this.
int default_activate(FilterContext *filter)
{
    if (filter->nb_outputs) {
        bool all_eof = true;
        for (unsigned i = 0; i < filter->nb_outputs; i++)
            all_eof = all_eof && filter->outputs[i]->status_in == ERR_EOF;
        // Only ERR_EOF on all outputs counts; an output closed with another error does not trigger
        // this shortcut.
        if (all_eof) {
            for (unsigned i = 0; i < filter->nb_inputs; i++)
                inlink_set_status(filter->inputs[i], ERR_EOF);
            return 0;
        }
    }
    // Frames come before statuses, so data queued ahead of an end of stream is processed before
    // the end is forwarded.
    for (unsigned i = 0; i < filter->nb_inputs; i++)
        if (input_ready(filter->inputs[i]))
            return filter_frame_framed(filter, filter->inputs[i]);
    for (unsigned i = 0; i < filter->nb_inputs; i++) {
        FilterLink *in = filter->inputs[i];
        if (in->status_in && !in->status_out)
            return forward_status_change(filter, in);
    }
    for (unsigned i = 0; i < filter->nb_outputs; i++)
        if (filter->outputs[i]->frame_wanted_out && !filter->outputs[i]->frame_blocked_in)
            return zm::detail::filter_request_frame_to_filter(filter->outputs[i]);
    // The loop above preferred outputs that are not blocked. This one falls back to a blocked
    // output that still wants a frame.
    for (unsigned i = 0; i < filter->nb_outputs; i++)
        if (filter->outputs[i]->frame_wanted_out)
            return zm::detail::filter_request_frame_to_filter(filter->outputs[i]);
    // A sink has no output to create demand, so it pulls from its first input itself.
    if (!filter->nb_outputs && filter->nb_inputs) {
        inlink_request_frame(filter->inputs[0]);
        return 0;
    }
    return ERR_NOT_READY;
}

} // namespace

namespace zm::detail {

// Callers leave out NOPTS, since the value is rescaled without a check. A negative age_index skips
// the heap update.
void link_set_current_pts(FilterLink *link, int64_t pts)
{
    link->current_pts = pts;
    link->current_pts_us = rescale_q(pts, link->time_base, TIME_BASE_Q);
    if (link->age_index >= 0)
        graph_update_heap(link->graph, link);
}

} // namespace zm::detail

// Only ever raises the priority, so a weaker event cannot hide a stronger one that is still
// pending.
void filter_set_ready(FilterContext *ctx, unsigned priority)
{
    if (priority > ctx->ready)
        ctx->ready = priority;
}

int filter_activate(FilterContext *ctx)
{
    // Cleared before the callback runs, so that events the callback raises on its own filter
    // survive for the next activation.
    ctx->ready = 0;
    int ret = ctx->filter->activate ? ctx->filter->activate(ctx) : default_activate(ctx);
    // Having nothing to do is a normal result for the caller, not an error.
    return ret == ERR_NOT_READY ? 0 : ret;
}

// Takes ownership of the frame on every path: it is queued on success and freed on a mismatch, a
// closed link or a queue failure. Callers must not touch it afterwards.
int filter_frame(FilterLink *link, Frame *frame)
{
    if (link->type == MEDIA_TYPE_AUDIO) {
        int ret = check_audio_props(link, frame);
        if (ret < 0) {
            frame_free(&frame);
            return ret;
        }
        if (link->sample_rate > 0)
            frame->duration = rescale_q(frame->nb_samples, make_q(1, frame->sample_rate), link->time_base);
    }
    if (link->status_in) {
        // The source closed this output already; the frame has nowhere to go.
        frame_free(&frame);
        return 0;
    }
    link->frame_count_in++;
    link->sample_count_in += frame->nb_samples;
    // The new frame satisfies the pending request, so the source is not asked again until the
    // consumer makes another one.
    link->frame_blocked_in = link->frame_wanted_out = 0;
    clear_blocked_outputs(link->dst);
    int ret = frame_queue_add(&link->fifo, frame);
    if (ret < 0) {
        frame_free(&frame);
        return ret;
    }
    filter_set_ready(link->dst, READY_FRAME);
    return 0;
}

// Asks the source for a frame, or reports why none can come. Unlike inlink_request_frame, it also
// acknowledges a pending status and returns it.
int request_frame(FilterLink *link)
{
    if (link->status_out)
        return link->status_out;
    if (link->status_in) {
        // Queued frames must be consumed before the status becomes visible, so this reports
        // success without asking the source.
        if (frame_queue_queued_frames(&link->fifo))
            return 0;
        link->status_out = link->status_in;
        if (link->status_in_pts != NOPTS)
            zm::detail::link_set_current_pts(link, link->status_in_pts);
        return link->status_out;
    }
    link->frame_wanted_out = 1;
    filter_set_ready(link->src, READY_REQUEST);
    return 0;
}

void inlink_request_frame(FilterLink *link)
{
    if (link->status_out || link->status_in)
        return;
    link->frame_wanted_out = 1;
    filter_set_ready(link->src, READY_REQUEST);
}

int inlink_consume_frame(FilterLink *link, Frame **out)
{
    *out = nullptr;
    if (!frame_queue_queued_frames(&link->fifo))
        return 0;
    Frame *frame = frame_queue_take(&link->fifo);
    consumed(link, frame);
    *out = frame;
    return 1;
}

int inlink_consume_samples(FilterLink *link, unsigned min, unsigned max, Frame **out)
{
    *out = nullptr;
    if (!min)
        min = 1;
    // Raising max to min keeps the range valid: min 1024 with max 0 asks for exactly 1024.
    if (max < min)
        max = min;
    uint64_t queued = frame_queue_queued_samples(&link->fifo);
    if (!frame_queue_queued_frames(&link->fifo))
        return 0;
    if (queued < min && !link->status_in)
        return 0;
    // With 3000 queued, min 1024 and max 2048, n is 2048. With 300 queued on a closed link, n is
    // 300, the short last block.
    unsigned n = queued < max ? static_cast<unsigned>(queued) : max;
    if (!n)
        return 0;
    Frame *frame = nullptr;
    int ret = take_samples(link, n, &frame);
    if (ret < 0)
        return ret;
    consumed(link, frame);
    *out = frame;
    return 1;
}

// The frame stays in the queue, and no counters, commands or timeline state change, because
// consumed does not run.
Frame *inlink_peek_frame(FilterLink *link, size_t idx)
{
    return frame_queue_peek(&link->fifo, idx);
}

size_t inlink_queued_frames(const FilterLink *link)
{
    return frame_queue_queued_frames(&link->fifo);
}

uint64_t inlink_queued_samples(const FilterLink *link)
{
    return frame_queue_queued_samples(&link->fifo);
}

int inlink_check_available_frame(const FilterLink *link)
{
    return frame_queue_queued_frames(&link->fifo) > 0;
}

// A closed link with any samples left counts as available, matching the short last block that
// inlink_consume_samples returns. With min 0 the result is true even for an empty queue.
int inlink_check_available_samples(const FilterLink *link, unsigned min)
{
    uint64_t n = frame_queue_queued_samples(&link->fifo);
    return n >= min || (link->status_in && n);
}

int inlink_make_frame_writable(FilterLink *link, Frame **pframe)
{
    Frame *frame = *pframe;
    if (frame_is_writable(frame))
        return 0;
    log_message(link->dst, LOG_DEBUG, "Copying data in zmflt.\n");
    // The data is replaced inside the same Frame, so the caller's pointer keeps its value.
    return frame_make_writable(frame);
}

// Returns 1 once the link has ended and its queue is empty, and again on each later call. When it
// returns 0, *pts is left unwritten.
int inlink_acknowledge_status(FilterLink *link, int *status, int64_t *pts)
{
    *status = 0;
    if (!link->status_in)
        return 0;
    if (frame_queue_queued_frames(&link->fifo))
        return 0;
    if (link->status_out) {
        *status = link->status_out;
        *pts = link->status_in_pts;
        return 1;
    }
    link->status_out = link->status_in;
    if (link->status_in_pts != NOPTS)
        zm::detail::link_set_current_pts(link, link->status_in_pts);
    *status = link->status_out;
    *pts = link->status_in_pts;
    return 1;
}

// Closes the link from the consumer's side and discards whatever is queued. The first status set
// stays in force.
void inlink_set_status(FilterLink *link, int status)
{
    if (link->status_out)
        return;
    link->frame_wanted_out = 0;
    link->frame_blocked_in = 0;
    link->status_out = status;
    frame_queue_drop_all(&link->fifo);
    // The source is told and woken only if it had not closed the link itself; otherwise its own
    // status stays.
    if (!link->status_in) {
        link->status_in = status;
        filter_set_ready(link->src, READY_STATUS);
    }
}

// Closes the link from the source's side. Queued frames are kept, and the consumer still gets them
// before it sees the status. Repeating the same status does nothing, but a different second status
// trips the assertion.
void outlink_set_status(FilterLink *link, int status, int64_t pts)
{
    if (link->status_in == status)
        return;
    zm_assert(!link->status_in);
    link->status_in = status;
    link->status_in_pts = pts;
    link->frame_wanted_out = 0;
    link->frame_blocked_in = 0;
    clear_blocked_outputs(link->dst);
    filter_set_ready(link->dst, READY_STATUS);
}

int outlink_get_status(const FilterLink *link)
{
    return link->status_in;
}

int outlink_frame_wanted(const FilterLink *link)
{
    return link->frame_wanted_out;
}

int inoutlink_check_flow(FilterLink *inlink, FilterLink *outlink)
{
    return outlink->frame_wanted_out || inlink_check_available_frame(inlink) || inlink->status_out;
}

Frame *default_get_video_buffer(FilterLink *link, int w, int h)
{
    Frame *f = frame_pool_get_video(&link->frame_pool, link->format, w, h);
    // Both paths set the colour properties from the link, so a frame from the pool and a newly
    // allocated one look the same to the caller.
    if (f) {
        f->sample_aspect_ratio = link->sample_aspect_ratio;
        f->colorspace = link->colorspace;
        f->color_range = link->color_range;
        f->alpha_mode = link->alpha_mode;
        return f;
    }
    f = frame_alloc();
    if (!f)
        return nullptr;
    f->width = w;
    f->height = h;
    f->format = link->format;
    f->sample_aspect_ratio = link->sample_aspect_ratio;
    f->colorspace = link->colorspace;
    f->color_range = link->color_range;
    f->alpha_mode = link->alpha_mode;
    if (frame_get_buffer(f, 32) < 0)
        frame_free(&f);
    // On a buffer failure this depends on frame_free resetting f to null, so the caller sees a
    // failed allocation.
    return f;
}

Frame *default_get_audio_buffer(FilterLink *link, int nb_samples)
{
    Frame *f = frame_alloc();
    if (!f)
        return nullptr;
    f->nb_samples = nb_samples;
    f->format = link->format;
    f->sample_rate = link->sample_rate;
    if (layout_copy(&f->ch_layout, &link->ch_layout) < 0 || frame_get_buffer(f, 32) < 0)
        frame_free(&f);
    return f;
}

// The receiving pad may supply its own allocator, which lets the consumer decide where the frame's
// memory comes from.
Frame *get_video_buffer(FilterLink *link, int w, int h)
{
    if (link->dstpad->get_buffer.video)
        return link->dstpad->get_buffer.video(link, w, h);
    return default_get_video_buffer(link, w, h);
}

Frame *get_audio_buffer(FilterLink *link, int nb_samples)
{
    if (link->dstpad->get_buffer.audio)
        return link->dstpad->get_buffer.audio(link, nb_samples);
    return default_get_audio_buffer(link, nb_samples);
}

// "concat": segments one after another, each with the same set of video and audio streams;
// every segment's timestamps are moved to start where the previous segment ended.
#include <cerrno>
#include <climits>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "util/audio/samples.h"

namespace {

// Bounds the streams of one segment, video plus audio, because the per-stream arrays below are
// indexed by stream number.
constexpr int MAX_STREAMS = 64;

// Inputs are numbered segment by segment, so stream j of segment seg is input seg * n + j, with n
// streams per segment. With one video and one audio stream, the audio of the second segment is
// input 1 * 2 + 1 = 3.
struct ConcatContext {
    const Class *cls;
    int nb_segments;
    int nb_streams[2]; // video, audio
    int unsafe;
    // Counts from zero and equals nb_segments once the last segment is finished; out_done then
    // keeps activate from using it as an index.
    int cur_seg;
    int64_t delta_ts;                 // start of the current segment, microseconds
    // Measured on the segment's own clock, before delta_ts is added.
    int64_t seg_end;                  // furthest end seen in the segment, microseconds
    bool in_eof[MAX_STREAMS];         // per stream of the current segment
    // Same clock as seg_end and never beyond it, so seg_end minus this value is the gap that
    // pad_audio fills.
    int64_t stream_end[MAX_STREAMS];  // end of each stream in the segment, microseconds
    bool out_done;
};

#define OFF(x) offsetof(ConcatContext, x)
const Option concat_options[] = {
    {"n", "specify the number of segments", OFF(nb_segments), OPT_TYPE_INT, {.i64 = 2}, 1, INT_MAX, FILTER_OPT_VA, nullptr},
    {"v", "specify the number of video streams", OFF(nb_streams[MEDIA_TYPE_VIDEO]), OPT_TYPE_INT, {.i64 = 1}, 0, MAX_STREAMS, FILTER_OPT_V, nullptr},
    {"a", "specify the number of audio streams", OFF(nb_streams[MEDIA_TYPE_AUDIO]), OPT_TYPE_INT, {.i64 = 0}, 0, MAX_STREAMS, FILTER_OPT_A, nullptr},
    {"unsafe", "enable unsafe mode", OFF(unsafe), OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, FILTER_OPT_VA, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(concat_class, "concat", concat_options);

int streams(const ConcatContext *s)
{
    return s->nb_streams[0] + s->nb_streams[1];
}

int config_output(FilterLink *out);

// The format may use only a: output names have a single %d, and printf-style functions ignore
// surplus arguments. The name is built on the stack, so the pad needs a heap copy that outlives
// this call.
int add_pad(FilterContext *ctx, bool input, int type, const char *fmt, int a, int b)
{
    char name[64];
    snprintf(name, sizeof(name), fmt, a, b);
    FilterPad pad = {};
    pad.type = type;
    if (!input)
        pad.config_props = config_output;
    pad.name = mem_strdup(name);
    if (!pad.name)
        return -ENOMEM;
    return input ? append_inpad_free_name(ctx, &pad) : append_outpad_free_name(ctx, &pad);
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    int n = streams(s);
    // Each option alone accepts up to MAX_STREAMS, so 40 video and 40 audio streams get past
    // option parsing and are refused here, before they could overrun the per-stream arrays.
    if (n > MAX_STREAMS || n == 0) {
        log_message(ctx, LOG_ERROR, "Invalid number of streams: %d\n", n);
        return -EINVAL;
    }
    // The product is taken in 64 bits because nb_segments can be as large as INT_MAX. Two streams
    // allow 2048 segments, exactly 4096 inputs; 2049 are refused.
    if (static_cast<int64_t>(n) * s->nb_segments > 4096) {
        log_message(ctx, LOG_ERROR, "Too many inputs: %d segments of %d streams\n", s->nb_segments, n);
        return -EINVAL;
    }
    // This nesting fixes the input numbering that the other functions compute: segment outermost,
    // then video before audio. The outputs follow the same type order, so output j matches stream
    // j of each segment.
    int ret = 0;
    for (int seg = 0; seg < s->nb_segments && ret >= 0; seg++)
        for (int type = 0; type < 2 && ret >= 0; type++)
            for (int i = 0; i < s->nb_streams[type] && ret >= 0; i++)
                ret = add_pad(ctx, true, type, type ? "in%d:a%d" : "in%d:v%d", seg, i);
    for (int type = 0; type < 2 && ret >= 0; type++)
        for (int i = 0; i < s->nb_streams[type] && ret >= 0; i++)
            ret = add_pad(ctx, false, type, type ? "out:a%d" : "out:v%d", i, 0);
    s->delta_ts = 0;
    s->seg_end = 0;
    return ret;
}

// One shared list per output stream and all the segment inputs that feed it.
template <class List> int share(FilterContext *ctx, int stream, List *list, List *FilterFormatsConfig::*field,
                                int (*ref)(List *, List **))
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    int n = streams(s);
    int ret = ref(list, &(ctx->outputs[stream]->incfg.*field));
    for (int seg = 0; seg < s->nb_segments && ret >= 0; seg++)
        ret = ref(list, &(ctx->inputs[seg * n + stream]->outcfg.*field));
    return ret;
}

int query(FilterContext *ctx)
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    int ret = 0;
    // Each output stream gets lists of its own, so two video streams may settle on different
    // formats while the segments feeding one of them must agree.
    for (int j = 0; j < streams(s) && ret >= 0; j++) {
        int type = ctx->output_pads[j].type;
        ret = share(ctx, j, all_formats(type), &FilterFormatsConfig::formats, formats_ref);
        if (type == MEDIA_TYPE_AUDIO) {
            if (ret >= 0)
                ret = share(ctx, j, all_samplerates(), &FilterFormatsConfig::samplerates, formats_ref);
            if (ret >= 0)
                ret = share(ctx, j, all_channel_counts(), &FilterFormatsConfig::channel_layouts, channel_layouts_ref);
        } else {
            if (ret >= 0)
                ret = share(ctx, j, all_color_spaces(), &FilterFormatsConfig::color_spaces, formats_ref);
            if (ret >= 0)
                ret = share(ctx, j, all_color_ranges(), &FilterFormatsConfig::color_ranges, formats_ref);
            if (ret >= 0)
                ret = share(ctx, j, all_alpha_modes(), &FilterFormatsConfig::alpha_modes, formats_ref);
        }
    }
    return ret;
}

int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    int j = static_cast<int>(out->srcpad - ctx->output_pads), n = streams(s);
    FilterLink *first = ctx->inputs[j];
    // Segments may arrive with different time bases. A fixed microsecond output lets push add
    // delta_ts without another conversion.
    out->time_base = TIME_BASE_Q;
    out->w = first->w;
    out->h = first->h;
    out->sample_aspect_ratio = first->sample_aspect_ratio;
    out->frame_rate = first->frame_rate;
    for (int seg = 1; seg < s->nb_segments; seg++) {
        FilterLink *in = ctx->inputs[seg * n + j];
        if (out->type == MEDIA_TYPE_VIDEO && (in->w != first->w || in->h != first->h ||
                                               rational_cmp(in->sample_aspect_ratio, first->sample_aspect_ratio))) {
            log_message(ctx, LOG_ERROR,
                        "Input link %s parameters (size %dx%d, SAR %d:%d) do not match the corresponding "
                        "output link %s parameters (%dx%d, SAR %d:%d)\n",
                        ctx->input_pads[seg * n + j].name, in->w, in->h, in->sample_aspect_ratio.num,
                        in->sample_aspect_ratio.den, ctx->output_pads[j].name, first->w, first->h,
                        first->sample_aspect_ratio.num, first->sample_aspect_ratio.den);
            // In unsafe mode the mismatch is only logged. The output link keeps the first
            // segment's size, and push passes later frames on unscaled.
            if (!s->unsafe)
                return -EINVAL;
        }
        // One differing segment leaves no single rate to announce. Once set to 0/1 the value stays
        // so, whatever the remaining segments have.
        if (rational_cmp(in->frame_rate, out->frame_rate))
            out->frame_rate = make_q(0, 1);
    }
    return 0;
}

int push(FilterContext *ctx, int j, Frame *frame)
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[s->cur_seg * streams(s) + j], *out = ctx->outputs[j];
    // With a 1/25 time base, pts 50 and duration 1 give t = 2000000 and d = 40000, so the stream
    // end becomes 2040000; if delta_ts is 10000000, the frame leaves at 12000000. A frame without
    // a timestamp passes through and moves neither end.
    if (frame->pts != NOPTS) {
        int64_t t = rescale_q(frame->pts, in->time_base, TIME_BASE_Q);
        int64_t d = frame->duration > 0 ? rescale_q(frame->duration, in->time_base, TIME_BASE_Q) : 0;
        if (t + d > s->seg_end)
            s->seg_end = t + d;
        if (t + d > s->stream_end[j])
            s->stream_end[j] = t + d;
        frame->pts = t + s->delta_ts;
    }
    frame->duration = frame->duration > 0 ? rescale_q(frame->duration, in->time_base, TIME_BASE_Q) : 0;
    frame->time_base = TIME_BASE_Q;
    return filter_frame(out, frame);
}

// Audio streams shorter than their segment are filled with silence, so that the next segment's
// audio stays in step with its video.
int pad_audio(FilterContext *ctx)
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    for (unsigned j = 0; j < ctx->nb_outputs; j++) {
        FilterLink *out = ctx->outputs[j];
        if (out->type != MEDIA_TYPE_AUDIO || outlink_get_status(out))
            continue;
        // A gap of 100000 microseconds at 48000 Hz is 4800 samples. A stream that delivered no
        // frames still has its end at 0 and gets silence for the whole segment.
        int64_t n = rescale_q(s->seg_end - s->stream_end[j], TIME_BASE_Q, make_q(1, out->sample_rate));
        while (n > 0) {
            int chunk = n > 8192 ? 8192 : static_cast<int>(n);
            Frame *f = get_audio_buffer(out, chunk);
            if (!f)
                return -ENOMEM;
            samples_set_silence(f->extended_data, 0, chunk, f->ch_layout.nb_channels, f->format);
            f->pts = s->delta_ts + s->stream_end[j];
            // The end advances by a rounded time, but the loop counts samples in n, so rounding
            // does not change how much silence is written.
            s->stream_end[j] += rescale_q(chunk, make_q(1, out->sample_rate), TIME_BASE_Q);
            n -= chunk;
            int ret = filter_frame(out, f);
            if (ret < 0)
                return ret;
        }
    }
    return 0;
}

int next_segment(FilterContext *ctx)
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    // Padding must come first: it reads seg_end, stream_end and delta_ts as the finished segment
    // left them, and the lines below reset or advance them.
    int ret = pad_audio(ctx);
    if (ret < 0)
        return ret;
    for (int64_t &e : s->stream_end)
        e = 0;
    // Segments of 10 and 4 seconds take delta_ts from 0 to 10000000 and then to 14000000.
    s->delta_ts += s->seg_end;
    s->seg_end = 0;
    s->cur_seg++;
    for (bool &e : s->in_eof)
        e = false;
    if (s->cur_seg < s->nb_segments)
        return 0;
    // After the last segment delta_ts is the total length, already in the outputs' time base, so
    // it serves directly as the end time.
    for (unsigned j = 0; j < ctx->nb_outputs; j++)
        outlink_set_status(ctx->outputs[j], ERR_EOF, s->delta_ts);
    s->out_done = true;
    return 0;
}

// Each pass does one kind of work, in order: stop if finished, forward one frame, record ended
// inputs, change segment, and only then request more. Queued frames are thus taken before a
// segment can be closed.
int activate(FilterContext *ctx)
{
    auto *s = static_cast<ConcatContext *>(ctx->priv);
    int n = streams(s);
    bool all_closed = true;
    for (unsigned j = 0; j < ctx->nb_outputs; j++)
        all_closed = all_closed && outlink_get_status(ctx->outputs[j]);
    // A single closed output does not stop the filter, since the others still need their streams.
    // When it does stop, the inputs of segments not yet reached are closed too.
    if (all_closed || s->out_done) {
        for (unsigned i = 0; i < ctx->nb_inputs; i++)
            inlink_set_status(ctx->inputs[i], ERR_EOF);
        return 0;
    }
    bool all_eof = true;
    for (int j = 0; j < n; j++) {
        FilterLink *in = ctx->inputs[s->cur_seg * n + j];
        Frame *frame = nullptr;
        int ret = inlink_consume_frame(in, &frame);
        if (ret < 0)
            return ret;
        if (ret > 0) {
            // Only one frame is forwarded per call, so the filter schedules itself again to look
            // for more.
            filter_set_ready(ctx, 100);
            return push(ctx, j, frame);
        }
        int status;
        int64_t pts;
        if (!s->in_eof[j] && inlink_acknowledge_status(in, &status, &pts)) {
            s->in_eof[j] = true;
            // The end time may lie past the last frame. It extends seg_end but not stream_end, so
            // an audio stream whose frames stop at 1.9 s and which ends at 2 s receives 0.1 s of
            // silence.
            if (pts != NOPTS) {
                int64_t t = rescale_q(pts, in->time_base, TIME_BASE_Q);
                if (t > s->seg_end)
                    s->seg_end = t;
            }
        }
        all_eof = all_eof && s->in_eof[j];
    }
    if (all_eof) {
        // Another pass is needed to start reading the new segment or, after the last one, to close
        // the inputs.
        filter_set_ready(ctx, 100);
        return next_segment(ctx);
    }
    // A wanted stream asks its input; one that already ended in this segment asks the others,
    // so that the segment can end.
    bool asked = false, waiting = false;
    for (int j = 0; j < n; j++) {
        if (!outlink_frame_wanted(ctx->outputs[j]))
            continue;
        if (!s->in_eof[j]) {
            inlink_request_frame(ctx->inputs[s->cur_seg * n + j]);
            asked = true;
        } else {
            waiting = true;
        }
    }
    // If video has ended and only the video output wants data, the audio input must still be
    // asked; otherwise the segment would never finish and the next video frame would never come.
    for (int j = 0; waiting && j < n; j++)
        if (!s->in_eof[j]) {
            inlink_request_frame(ctx->inputs[s->cur_seg * n + j]);
            asked = true;
        }
    return asked ? 0 : ERR_NOT_READY;
}

} // namespace

// The pads depend on the options and are created in init, hence the dynamic input and output
// flags.
const FilterDescriptor concat_filter = {
    .name = "concat",
    .description = "Concatenate audio and video streams.",
    .priv_class = &concat_class,
    .flags = FILTER_FLAG_DYNAMIC_INPUTS | FILTER_FLAG_DYNAMIC_OUTPUTS,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .formats = {.query_func = query},
    .priv_size = sizeof(ConcatContext),
    .activate = activate,
};

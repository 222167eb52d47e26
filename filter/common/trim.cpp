// "trim", "atrim": keep one window of the stream, by time, timestamp, frame or sample number.
#include <cerrno>
#include <climits>
#include <cstdint>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "util/audio/samples.h"

namespace {

// Passes one section of a stream and ends it once the section is over. The options give limits as
// times, link timestamps, or frame and sample numbers; config_input converts the first two to a
// single unit, the link time base for video and samples for audio. Video frames are kept or
// dropped whole, while trim_audio cuts frames at the sample. Start limits must all be reached
// before anything passes, whereas the first end limit reached calls finish, after which further
// frames are dropped.
struct TrimContext {
    const Class *cls;
    int64_t start_time, end_time; // microseconds; INT64_MAX = unset
    int64_t start_pts, end_pts;   // link time base; NOPTS = unset
    int64_t duration;             // microseconds; 0 = unset
    // Zero-based positions in the input, counted over dropped frames and samples too. A start of
    // -1 and an end of INT64_MAX mean no limit.
    int64_t start_frame, end_frame;
    int64_t start_sample, end_sample;
    // Converted to the link time base (audio: samples).
    int64_t start, end, dur;
    // Position of the first frame or sample kept, from which the duration is measured; NOPTS until
    // one with a known position arrives.
    int64_t first_pts;
    int64_t nb_frames, nb_samples;
    bool eof;
};

// Zero and negative times are valid limits, so the unset mark has to lie at the far end of the
// range.
constexpr int64_t UNSET = INT64_MAX;

#define OFF(x) offsetof(TrimContext, x)
// Shared by both tables, with F as the media flag. Names ending in "i" are aliases that write the
// same member.
#define COMMON_OPTS(F)                                                                             \
    {"start", "Timestamp of the first frame that should be passed", OFF(start_time), OPT_TYPE_DURATION, {.i64 = UNSET}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr}, \
    {"starti", "Timestamp of the first frame that should be passed", OFF(start_time), OPT_TYPE_DURATION, {.i64 = UNSET}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr}, \
    {"end", "Timestamp of the first frame that should be dropped again", OFF(end_time), OPT_TYPE_DURATION, {.i64 = UNSET}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr}, \
    {"endi", "Timestamp of the first frame that should be dropped again", OFF(end_time), OPT_TYPE_DURATION, {.i64 = UNSET}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr}, \
    {"start_pts", "Timestamp of the first frame that should be  passed", OFF(start_pts), OPT_TYPE_INT64, {.i64 = NOPTS}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr}, \
    {"end_pts", "Timestamp of the first frame that should be dropped again", OFF(end_pts), OPT_TYPE_INT64, {.i64 = NOPTS}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr}, \
    {"duration", "Maximum duration of the output", OFF(duration), OPT_TYPE_DURATION, {.i64 = 0}, 0, static_cast<double>(INT64_MAX), F, nullptr}, \
    {"durationi", "Maximum duration of the output", OFF(duration), OPT_TYPE_DURATION, {.i64 = 0}, 0, static_cast<double>(INT64_MAX), F, nullptr}
const Option trim_options[] = {
    COMMON_OPTS(FILTER_OPT_V),
    {"start_frame", "Number of the first frame that should be passed to the output", OFF(start_frame), OPT_TYPE_INT64, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_V, nullptr},
    {"end_frame", "Number of the first frame that should be dropped again", OFF(end_frame), OPT_TYPE_INT64, {.i64 = INT64_MAX}, 0, static_cast<double>(INT64_MAX), FILTER_OPT_V, nullptr},
    {nullptr},
};
const Option atrim_options[] = {
    COMMON_OPTS(FILTER_OPT_A),
    {"start_sample", "Number of the first audio sample that should be passed to the output", OFF(start_sample), OPT_TYPE_INT64, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr},
    {"end_sample", "Number of the first audio sample that should be dropped again", OFF(end_sample), OPT_TYPE_INT64, {.i64 = INT64_MAX}, 1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr},
    {nullptr},
};
#undef COMMON_OPTS
#undef OFF
ZM_FILTER_CLASS(trim_class, "trim", trim_options);
ZM_FILTER_CLASS(atrim_class, "atrim", atrim_options);

// Timestamp limits are applied after the time limits and so win if both are given. For video at
// 1/25, a start of 2 seconds becomes 50; for audio at 48000 Hz, 1.5 seconds becomes 72000 samples.
int config_input(FilterLink *in)
{
    auto *s = static_cast<TrimContext *>(in->dst->priv);
    Rational tb = in->type == MEDIA_TYPE_AUDIO ? make_q(1, in->sample_rate) : in->time_base;
    s->start = s->start_time != UNSET ? rescale_q(s->start_time, TIME_BASE_Q, tb) : NOPTS;
    s->end = s->end_time != UNSET ? rescale_q(s->end_time, TIME_BASE_Q, tb) : NOPTS;
    if (in->type == MEDIA_TYPE_AUDIO) {
        if (s->start_pts != NOPTS)
            s->start = rescale_q(s->start_pts, in->time_base, tb);
        if (s->end_pts != NOPTS)
            s->end = rescale_q(s->end_pts, in->time_base, tb);
    } else {
        if (s->start_pts != NOPTS)
            s->start = s->start_pts;
        if (s->end_pts != NOPTS)
            s->end = s->end_pts;
    }
    s->dur = s->duration ? rescale_q(s->duration, TIME_BASE_Q, tb) : 0;
    s->first_pts = NOPTS;
    return 0;
}

// Closes both sides: the input status tells upstream to stop, and the output status carries the
// end position downstream. The eof flag catches frames that still arrive afterwards.
void finish(FilterLink *in, int64_t pts)
{
    auto *s = static_cast<TrimContext *>(in->dst->priv);
    s->eof = true;
    inlink_set_status(in, ERR_EOF);
    outlink_set_status(in->dst->outputs[0], ERR_EOF, pts);
}

int trim_video(FilterLink *in, Frame *frame)
{
    auto *s = static_cast<TrimContext *>(in->dst->priv);
    // Counted before any test, so dropped frames keep their numbers.
    int64_t n = s->nb_frames++;
    if (s->eof) {
        frame_free(&frame);
        return 0;
    }
    // A frame without a timestamp is judged by its number alone.
    bool before = (s->start_frame >= 0 && n < s->start_frame) ||
                  (s->start != NOPTS && frame->pts != NOPTS && frame->pts < s->start);
    if (before) {
        frame_free(&frame);
        return 0;
    }
    // Has to come before the duration test, which measures from this value.
    if (s->first_pts == NOPTS)
        s->first_pts = frame->pts;
    // End limits are exclusive. With a start of 50 and an end of 100, frames 50 to 99 pass and
    // frame 100 closes the stream. With a duration of 25 instead, the frame at 75 does.
    bool after = n >= s->end_frame || (s->end != NOPTS && frame->pts != NOPTS && frame->pts >= s->end) ||
                 (s->dur && frame->pts != NOPTS && s->first_pts != NOPTS && frame->pts - s->first_pts >= s->dur);
    if (after) {
        // Read before the frame is freed, since finish needs it.
        int64_t pts = frame->pts;
        frame_free(&frame);
        finish(in, pts);
        return 0;
    }
    return filter_frame(in->dst->outputs[0], frame);
}

// Samples [from, to) of `frame` as a new frame.
Frame *cut_samples(FilterLink *out, Frame *frame, int from, int to)
{
    // Nothing to cut, so the same frame goes back without a copy. In the other cases the input
    // frame is freed, even if allocation fails and null is returned.
    if (from == 0 && to == frame->nb_samples)
        return frame;
    Frame *cut = get_audio_buffer(out, to - from);
    if (cut) {
        frame_copy_props(cut, frame);
        samples_copy(cut->extended_data, frame->extended_data, 0, from, to - from, frame->ch_layout.nb_channels, frame->format);
        // The new frame starts later by the samples skipped: 480 of them at 48000 Hz move it on by
        // 10 ms.
        if (frame->pts != NOPTS)
            cut->pts = frame->pts + rescale_q(from, make_q(1, frame->sample_rate), out->time_base);
    }
    frame_free(&frame);
    return cut;
}

int trim_audio(FilterLink *in, Frame *frame)
{
    auto *s = static_cast<TrimContext *>(in->dst->priv);
    FilterLink *out = in->dst->outputs[0];
    if (s->eof) {
        frame_free(&frame);
        return 0;
    }
    // Position of the frame's first sample for the time limits. Without a timestamp it falls back
    // to the running count, so it must be read before that count grows below.
    int64_t first = frame->pts != NOPTS ? rescale_q(frame->pts, in->time_base, make_q(1, in->sample_rate)) : s->nb_samples;
    int64_t count = s->nb_samples; // samples before this frame
    s->nb_samples += frame->nb_samples;
    // The part to keep, as offsets into this frame; start limits raise lo and end limits lower hi.
    int64_t lo = 0, hi = frame->nb_samples;
    if (s->start_sample >= 0 && count + hi <= s->start_sample) {
        frame_free(&frame);
        return 0;
    }
    // With a start_sample of 1500 and frames of 1024, the first frame is dropped whole and the
    // second, at count 1024, keeps samples from 476 on.
    if (s->start_sample >= 0 && count < s->start_sample)
        lo = s->start_sample - count;
    if (s->start != NOPTS && first + hi <= s->start) {
        frame_free(&frame);
        return 0;
    }
    // Raises lo only if the time limit is the later one, so both start limits hold.
    if (s->start != NOPTS && first < s->start && s->start - first > lo)
        lo = s->start - first;
    if (s->first_pts == NOPTS)
        s->first_pts = first + lo;
    bool ends = false;
    // Testing with >= ends the stream on a frame that stops exactly at the limit, without waiting
    // for another. At count 1024 an end_sample of 2000 leaves hi at 976.
    if (s->end_sample != INT64_MAX && count + hi >= s->end_sample) {
        hi = s->end_sample - count < hi ? s->end_sample - count : hi;
        ends = true;
    }
    if (s->end != NOPTS && first + hi >= s->end) {
        hi = s->end - first < hi ? s->end - first : hi;
        ends = true;
    }
    // Uses hi as already lowered by the other limits. With first_pts 1500, a duration of 1000 and
    // a frame at 2048, the limit inside the frame is 452.
    if (s->dur && first + hi - s->first_pts >= s->dur) {
        int64_t limit = s->first_pts + s->dur - first;
        hi = limit < hi ? limit : hi;
        ends = true;
    }
    int ret = 0;
    int64_t end_pts = frame->pts;
    // False when an end limit falls at or before the start; nothing is sent then, but the stream
    // can still finish. When true, both offsets lie within the frame, so the casts to int lose
    // nothing.
    if (hi > lo) {
        Frame *cut = cut_samples(out, frame, static_cast<int>(lo), static_cast<int>(hi));
        if (!cut)
            return -ENOMEM;
        // Worked out before the cut frame is handed on, because it belongs to filter_frame
        // afterwards.
        end_pts = cut->pts != NOPTS ? cut->pts + rescale_q(cut->nb_samples, make_q(1, in->sample_rate), out->time_base) : NOPTS;
        ret = filter_frame(out, cut);
    } else {
        frame_free(&frame);
    }
    if (ends)
        finish(in, end_pts);
    return ret;
}

const FilterPad trim_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = trim_video, .config_props = config_input}};
const FilterPad atrim_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = trim_audio, .config_props = config_input}};

} // namespace

const FilterDescriptor trim_filter = {
    .name = "trim",
    .description = "Pick one continuous section from the input, drop the rest.",
    .inputs = trim_in,
    .outputs = passthrough_video_pad,
    .priv_class = &trim_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .priv_size = sizeof(TrimContext),
};

const FilterDescriptor atrim_filter = {
    .name = "atrim",
    .description = "Pick one continuous section from the input, drop the rest.",
    .inputs = atrim_in,
    .outputs = passthrough_audio_pad,
    .priv_class = &atrim_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .priv_size = sizeof(TrimContext),
};

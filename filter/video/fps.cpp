// "fps": a constant frame rate, by duplicating and dropping frames.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>

#include "filter/common/activate_util.h"
#include "filter/common/passthrough.h"
#include "filter/filter_list.h"

namespace {

// Turns input of any timing into output with one frame per slot, where a slot is one tick of the
// inverted frame rate. take converts each input time to a slot and keeps the newest frame in held;
// a frame is sent only when a later one, or the end of the stream, shows how many slots it must
// fill. emit_until does the sending and is the one place that advances next_pts after take has set
// it. activate drives both and sends the last frames before it passes the end status on.
enum EofAction { EOF_ROUND, EOF_PASS };

struct FpsContext {
    const Class *cls;
    Rational framerate;
    double start_time;
    int rounding;
    int eof_action;
    Frame *held;      // the latest input frame, shown until a later one takes its slot
    int64_t held_out; // its time in output frames
    int64_t next_pts; // the next output slot; NOPTS before the first frame
    // Totals for the closing log line in uninit. A held frame's first showing counts only in
    // frames_out; its further showings in the same run count in dup as well.
    int64_t frames_in, frames_out, dup, drop;
};

#define OFF(x) offsetof(FpsContext, x)
// Entries of type OPT_TYPE_CONST are named values for the option whose last column matches theirs.
// That is why "round" can be both an option and a value of eof_action.
const Option fps_options[] = {
    {"fps", "A string describing desired output framerate", OFF(framerate), OPT_TYPE_VIDEO_RATE, {.str = "25"}, 0, INT_MAX, FILTER_OPT_V, nullptr},
    {"start_time", "Assume the first PTS should be this value.", OFF(start_time), OPT_TYPE_DOUBLE, {.dbl = DBL_MAX}, -DBL_MAX, DBL_MAX, FILTER_OPT_V, nullptr},
    {"round", "set rounding method for timestamps", OFF(rounding), OPT_TYPE_INT, {.i64 = ROUND_NEAR_INF}, 0, 5, FILTER_OPT_V, "round"},
    {"zero", "round towards 0", 0, OPT_TYPE_CONST, {.i64 = ROUND_ZERO}, 0, 0, FILTER_OPT_V, "round"},
    {"inf", "round away from 0", 0, OPT_TYPE_CONST, {.i64 = ROUND_INF}, 0, 0, FILTER_OPT_V, "round"},
    {"down", "round towards -infty", 0, OPT_TYPE_CONST, {.i64 = ROUND_DOWN}, 0, 0, FILTER_OPT_V, "round"},
    {"up", "round towards +infty", 0, OPT_TYPE_CONST, {.i64 = ROUND_UP}, 0, 0, FILTER_OPT_V, "round"},
    {"near", "round to nearest", 0, OPT_TYPE_CONST, {.i64 = ROUND_NEAR_INF}, 0, 0, FILTER_OPT_V, "round"},
    {"eof_action", "action performed for last frame", OFF(eof_action), OPT_TYPE_INT, {.i64 = EOF_ROUND}, 0, 1, FILTER_OPT_V, "eof_action"},
    {"round", "round similar to other frames", 0, OPT_TYPE_CONST, {.i64 = EOF_ROUND}, 0, 0, FILTER_OPT_V, "eof_action"},
    {"pass", "pass through last frame", 0, OPT_TYPE_CONST, {.i64 = EOF_PASS}, 0, 0, FILTER_OPT_V, "eof_action"},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(fps_class, "fps", fps_options);

int init(FilterContext *ctx)
{
    auto *s = static_cast<FpsContext *>(ctx->priv);
    // config_output inverts this rate to get the time base, so a zero numerator would end up as a
    // zero denominator.
    if (s->framerate.num <= 0 || s->framerate.den <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid frame rate\n");
        return -EINVAL;
    }
    // Zero is a valid slot, so "not started" needs its own marker; take tests for it.
    s->next_pts = NOPTS;
    return 0;
}

void uninit(FilterContext *ctx)
{
    auto *s = static_cast<FpsContext *>(ctx->priv);
    frame_free(&s->held);
    log_message(ctx, LOG_VERBOSE, "%lld frames in, %lld frames out; %lld frames dropped, %lld frames duplicated.\n",
                static_cast<long long>(s->frames_in), static_cast<long long>(s->frames_out),
                static_cast<long long>(s->drop), static_cast<long long>(s->dup));
}

int config_output(FilterLink *out)
{
    auto *s = static_cast<FpsContext *>(out->src->priv);
    // At 25 frames per second the time base is 1/25, so a slot number is directly a pts and each
    // frame lasts 1.
    out->time_base = rational_invert(s->framerate);
    out->frame_rate = s->framerate;
    return 0;
}

// Shows the held frame in every slot before `until`.
int emit_until(FilterContext *ctx, int64_t until)
{
    auto *s = static_cast<FpsContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    bool first = true;
    while (s->held && s->next_pts < until) {
        Frame *copy = frame_clone(s->held);
        if (!copy)
            return -ENOMEM;
        copy->pts = s->next_pts++;
        copy->duration = 1;
        copy->time_base = out->time_base;
        s->frames_out++;
        if (!first)
            s->dup++;
        first = false;
        int ret = filter_frame(out, copy);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// The output slot of a start time in seconds; out-of-range times saturate.
int64_t start_slot(double seconds, Rational tb)
{
    // Adding a half and taking the floor rounds to the nearest slot: 0.05 s at 25 frames per
    // second is 1.25 slots, then 1.75, then slot 1.
    double slot = seconds / rational_to_double(tb) + 0.5;
    // Only NaN differs from itself. NaN and huge values must be caught before the cast, which is
    // undefined for doubles that int64_t cannot hold.
    if (!(slot == slot))
        return 0;
    // Half the maximum leaves room for next_pts to be incremented without overflow.
    if (slot >= 9.2e18)
        return INT64_MAX / 2;
    if (slot <= -9.2e18)
        return -(INT64_MAX / 2);
    return static_cast<int64_t>(floor(slot));
}

// Takes ownership of the frame, which becomes the held one even when sending the previous frame
// failed; the error is returned afterwards.
int take(FilterContext *ctx, Frame *frame)
{
    auto *s = static_cast<FpsContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0], *out = ctx->outputs[0];
    s->frames_in++;
    if (frame->pts == NOPTS) {
        // Without a time the frame can only follow the previous one.
        frame->pts = s->held ? rescale_q(s->held_out + 1, out->time_base, in->time_base) : 0;
    }
    int64_t t = rescale_q_rnd(frame->pts, in->time_base, out->time_base, s->rounding);
    if (s->next_pts == NOPTS) {
        // DBL_MAX means that no start time was given, so output starts at the first frame's slot.
        // With a start time before that frame, the first frame also fills the gap; with a later
        // one, frames are dropped until one lands beyond the start.
        s->next_pts = s->start_time != DBL_MAX ? start_slot(s->start_time, out->time_base) : t;
    }
    int ret = 0;
    if (s->held) {
        // With next_pts = 0, a held frame at slot 0 and a new one at slot 2, the held frame fills
        // slots 0 and 1. A second frame at slot 2 then finds next_pts = 2 and replaces the first
        // unseen.
        if (t > s->next_pts)
            ret = emit_until(ctx, t);
        else
            s->drop++; // replaced before it was shown
    }
    frame_free(&s->held);
    s->held = frame;
    s->held_out = t;
    return ret;
}

int flush(FilterContext *ctx, int64_t eof_pts)
{
    auto *s = static_cast<FpsContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0], *out = ctx->outputs[0];
    if (!s->held)
        return 0;
    // The last frame fills the slots up to the end of the stream; a frame that rounds to the
    // end itself is not shown.
    int64_t end = s->held_out + 1;
    // An end at 2.3 slots rounds to 2 with the default rounding, so a frame waiting for slot 2 is
    // not shown; EOF_PASS rounds up to 3 and shows it once.
    if (eof_pts != NOPTS)
        end = rescale_q_rnd(eof_pts, in->time_base, out->time_base,
                            s->eof_action == EOF_PASS ? ROUND_UP : s->rounding);
    int ret = emit_until(ctx, end);
    frame_free(&s->held);
    return ret;
}

int activate(FilterContext *ctx)
{
    auto *s = static_cast<FpsContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0], *out = ctx->outputs[0];
    if (forward_status_back(out, in))
        return 0;
    Frame *frame = nullptr;
    int ret = inlink_consume_frame(in, &frame);
    if (ret < 0)
        return ret;
    if (ret > 0) {
        ret = take(ctx, frame);
        // Asks to be run again, since one call consumes a single frame and more may be queued.
        filter_set_ready(ctx, 100);
        return ret;
    }
    int status;
    int64_t pts;
    if (inlink_acknowledge_status(in, &status, &pts)) {
        ret = flush(ctx, pts);
        // Set after flush, so the end is placed at the slot following the last frame sent. It
        // stays NOPTS if no frame ever arrived.
        outlink_set_status(out, status, s->next_pts == NOPTS ? NOPTS : s->next_pts);
        return ret;
    }
    if (forward_wanted(out, in))
        return 0;
    return ERR_NOT_READY;
}

const FilterPad fps_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

// The code here never reads or writes samples; it only clones frames and sets their times.
const FilterDescriptor fps_filter = {
    .name = "fps",
    .description = "Force constant framerate.",
    .inputs = passthrough_video_pad_in,
    .outputs = fps_out,
    .priv_class = &fps_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .init = init,
    .uninit = uninit,
    .priv_size = sizeof(FpsContext),
    .activate = activate,
};

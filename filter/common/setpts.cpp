// "setpts", "asetpts": new timestamps from an expression; "settb": a new time base.
#include <cerrno>
#include <cmath>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "util/mem.h"
#include "util/parse/expr.h"

namespace {

// Rewrites frame timestamps from a user expression, and separately changes the time base of a
// link. For timestamps, init parses the text and clears the running variables, config_input adds
// the constants of the link, and each frame then fills in its own values, is evaluated and updates
// the history. A runtime command can swap the expression while that history carries on. For the
// time base, the output link is configured once and each frame is then rescaled to it.
const char *const var_names[] = {"FRAME_RATE", "FR", "N", "NB_CONSUMED_SAMPLES", "NB_SAMPLES", "S", "NOPTS", "PREV_INPTS", "PREV_INT", "PREV_OUTPTS", "PREV_OUTT", "PTS", "SAMPLE_RATE", "SR", "STARTPTS", "STARTT", "T", "TB", nullptr};
// Indexes into var, in exactly the order of var_names, because the expression finds a value by the
// position of its name. A new variable must go to the same place in both lists. FR, S and SR are
// aliases with slots of their own, so each must be written together with its long form.
enum { V_FRAME_RATE, V_FR, V_N, V_NB_CONSUMED, V_NB_SAMPLES, V_S, V_NOPTS, V_PREV_INPTS, V_PREV_INT, V_PREV_OUTPTS, V_PREV_OUTT, V_PTS, V_SAMPLE_RATE, V_SR, V_STARTPTS, V_STARTT, V_T, V_TB, V_NB };

struct SetPtsContext {
    const Class *cls;
    char *expr_text;
    Expr *expr;
    double var[V_NB];
};

// The default "PTS" returns the input timestamp, so the filter changes nothing until told to.
const Option setpts_options[] = {
    {"expr", "Expression determining the frame timestamp", offsetof(SetPtsContext, expr_text), OPT_TYPE_STRING, {.str = "PTS"}, 0, 0, FILTER_OPT_VA | OPTION_RUNTIME, nullptr},
    {nullptr},
};
ZM_FILTER_CLASS(setpts_class, "setpts", setpts_options);
ZM_FILTER_CLASS(asetpts_class, "asetpts", setpts_options);

// Carries a missing timestamp into the expression as NaN, which spreads through arithmetic and
// comes back as NOPTS in to_pts.
double d_or_nan(int64_t v)
{
    return v == NOPTS ? NAN : static_cast<double>(v);
}

int parse(FilterContext *ctx)
{
    auto *s = static_cast<SetPtsContext *>(ctx->priv);
    Expr *e = nullptr;
    int ret = expr_parse(&e, s->expr_text, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Error while parsing expression '%s'\n", s->expr_text);
        return ret;
    }
    // The old expression is released only after the new text has parsed, so a bad command leaves
    // the running one in place.
    expr_free(s->expr);
    s->expr = e;
    return 0;
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<SetPtsContext *>(ctx->priv);
    int ret = parse(ctx);
    // The counters start at 0 and the history at NaN, meaning not seen yet. Link constants come
    // later from config_input, and the values of the frame itself from filter_frame_setpts.
    s->var[V_N] = s->var[V_NB_CONSUMED] = 0;
    s->var[V_NOPTS] = NAN;
    s->var[V_PREV_INPTS] = s->var[V_PREV_INT] = s->var[V_PREV_OUTPTS] = s->var[V_PREV_OUTT] = NAN;
    s->var[V_STARTPTS] = s->var[V_STARTT] = NAN;
    return ret;
}

// Frees just the parsed form; the text is an option string, which filter_free releases through
// opt_free.
void uninit(FilterContext *ctx)
{
    expr_free(static_cast<SetPtsContext *>(ctx->priv)->expr);
}

int config_input(FilterLink *in)
{
    auto *s = static_cast<SetPtsContext *>(in->dst->priv);
    s->var[V_TB] = rational_to_double(in->time_base);
    s->var[V_SAMPLE_RATE] = s->var[V_SR] = in->type == MEDIA_TYPE_AUDIO ? in->sample_rate : NAN;
    // A rate with a zero numerator or denominator counts as unknown and becomes NaN, which also
    // avoids a division by zero.
    s->var[V_FRAME_RATE] = s->var[V_FR] = in->frame_rate.num && in->frame_rate.den ? rational_to_double(in->frame_rate) : NAN;
    return 0;
}

// The comparison with itself catches NaN. The limits lie just inside the int64_t range of about
// 9.22e18, so llrint can't overflow, and infinities are turned into NOPTS as well.
int64_t to_pts(double v)
{
    if (!(v == v) || v >= 9.2e18 || v <= -9.2e18)
        return NOPTS;
    return static_cast<int64_t>(llrint(v));
}

int filter_frame_setpts(FilterLink *in, Frame *frame)
{
    auto *s = static_cast<SetPtsContext *>(in->dst->priv);
    double tb = s->var[V_TB];
    // True while STARTPTS is still NaN, so frames without a timestamp are passed over and the
    // first real one sets the start. With a first timestamp of 50, "PTS-STARTPTS" gives 0 for that
    // frame and 1 for a frame at 51.
    if (s->var[V_STARTPTS] != s->var[V_STARTPTS]) {
        s->var[V_STARTPTS] = d_or_nan(frame->pts);
        s->var[V_STARTT] = frame->pts == NOPTS ? NAN : frame->pts * tb;
    }
    s->var[V_PTS] = d_or_nan(frame->pts);
    s->var[V_T] = frame->pts == NOPTS ? NAN : frame->pts * tb;
    s->var[V_NB_SAMPLES] = s->var[V_S] = in->type == MEDIA_TYPE_AUDIO ? frame->nb_samples : NAN;
    double out = expr_eval(s->expr, s->var, nullptr);
    int64_t in_pts = frame->pts;
    frame->pts = to_pts(out);
    // Counted after the evaluation, so the first frame sees N as 0 and the consumed samples leave
    // out the current frame.
    s->var[V_N] += 1;
    if (in->type == MEDIA_TYPE_AUDIO)
        s->var[V_NB_CONSUMED] += frame->nb_samples;
    s->var[V_PREV_INPTS] = d_or_nan(in_pts);
    s->var[V_PREV_INT] = in_pts == NOPTS ? NAN : in_pts * tb;
    // Records the timestamp after rounding, as sent on. The history must be complete before
    // filter_frame, which takes the frame over.
    s->var[V_PREV_OUTPTS] = d_or_nan(frame->pts);
    s->var[V_PREV_OUTT] = frame->pts == NOPTS ? NAN : frame->pts * tb;
    return filter_frame(in->dst->outputs[0], frame);
}

// Needs its own handler because setting the option alone would change the text but not the parsed
// expression. The new text is put in place first, since parse reads it from the context, and the
// old copy is kept until the outcome is known so that it can be restored.
int command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len, int flags)
{
    if (strcmp(cmd, "expr"))
        return -ENOSYS;
    auto *s = static_cast<SetPtsContext *>(ctx->priv);
    char *old = s->expr_text;
    s->expr_text = mem_strdup(arg ? arg : "");
    if (!s->expr_text) {
        s->expr_text = old;
        return -ENOMEM;
    }
    int ret = parse(ctx);
    if (ret < 0) {
        mem_free(s->expr_text);
        s->expr_text = old;
        return ret;
    }
    mem_free(old);
    return 0;
}

const FilterPad setpts_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_setpts, .config_props = config_input}};
const FilterPad asetpts_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = filter_frame_setpts, .config_props = config_input}};

// ---- settb ----

const char *const tb_var_names[] = {"AVTB", "intb", "sr", nullptr};

struct SetTbContext {
    const Class *cls;
    char *tb_expr;
};

const Option settb_options[] = {
    {"expr", "set expression determining the output timebase", offsetof(SetTbContext, tb_expr), OPT_TYPE_STRING, {.str = "intb"}, 0, 0, FILTER_OPT_VA, nullptr},
    {"tb", "set expression determining the output timebase", offsetof(SetTbContext, tb_expr), OPT_TYPE_STRING, {.str = "intb"}, 0, 0, FILTER_OPT_VA, nullptr},
    {nullptr},
};
ZM_FILTER_CLASS(settb_class, "settb", settb_options);
ZM_FILTER_CLASS(asettb_class, "asettb", settb_options);

int settb_config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<SetTbContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    int num, den;
    char tail;
    // The trailing %c matches only if something follows the fraction, so a result of 2 means the
    // whole text was a plain fraction. "1/25" is taken exactly, while "1/25*2" yields 3 and goes
    // on to the expression parser.
    if (sscanf(s->tb_expr, "%d/%d%c", &num, &den, &tail) == 2 && num > 0 && den > 0) {
        out->time_base = make_q(num, den);
        return 0;
    }
    // Same order as tb_var_names.
    double var[] = {1.0 / TIME_BASE, rational_to_double(in->time_base), in->type == MEDIA_TYPE_AUDIO ? static_cast<double>(in->sample_rate) : NAN};
    double v;
    int ret = expr_parse_and_eval(&v, s->tb_expr, tb_var_names, var, nullptr, nullptr, nullptr, nullptr, nullptr, 0, ctx);
    // Written as a negation so that NaN fails too, as with "1/sr" on a video link.
    if (ret < 0 || !(v > 0)) {
        log_message(ctx, LOG_ERROR, "Invalid non-positive value for the timebase %s.\n", s->tb_expr);
        return -EINVAL;
    }
    // An unchanged value keeps the input's exact fraction instead of one rebuilt from a double.
    out->time_base = v == rational_to_double(in->time_base) ? in->time_base : rational_from_double(v, 1 << 30);
    if (out->time_base.num <= 0 || out->time_base.den <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid non-positive value for the timebase %s.\n", s->tb_expr);
        return -EINVAL;
    }
    out->frame_rate = in->frame_rate;
    return 0;
}

// Converts the stamps to the output link's units: 50 at 1/25 becomes 2000 at 1/1000. A missing
// timestamp or a duration of 0 is left as it is.
int settb_frame(FilterLink *in, Frame *frame)
{
    FilterLink *out = in->dst->outputs[0];
    if (frame->pts != NOPTS)
        frame->pts = rescale_q(frame->pts, in->time_base, out->time_base);
    if (frame->duration > 0)
        frame->duration = rescale_q(frame->duration, in->time_base, out->time_base);
    frame->time_base = out->time_base;
    return filter_frame(out, frame);
}

const FilterPad settb_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = settb_frame}};
const FilterPad settb_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = settb_config_output}};
const FilterPad asettb_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = settb_frame}};
const FilterPad asettb_out[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .config_props = settb_config_output}};

} // namespace

const FilterDescriptor setpts_filter = {
    .name = "setpts",
    .description = "Set PTS for the output video frame.",
    .inputs = setpts_in,
    .outputs = passthrough_video_pad,
    .priv_class = &setpts_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .init = init,
    .uninit = uninit,
    .priv_size = sizeof(SetPtsContext),
    .process_command = command,
};

const FilterDescriptor asetpts_filter = {
    .name = "asetpts",
    .description = "Set PTS for the output audio frame.",
    .inputs = asetpts_in,
    .outputs = passthrough_audio_pad,
    .priv_class = &asetpts_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .init = init,
    .uninit = uninit,
    .priv_size = sizeof(SetPtsContext),
    .process_command = command,
};

const FilterDescriptor settb_filter = {
    .name = "settb",
    .description = "Set timebase for the video output link.",
    .inputs = settb_in,
    .outputs = settb_out,
    .priv_class = &settb_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .priv_size = sizeof(SetTbContext),
};

const FilterDescriptor asettb_filter = {
    .name = "asettb",
    .description = "Set timebase for the audio output link.",
    .inputs = asettb_in,
    .outputs = asettb_out,
    .priv_class = &asettb_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .priv_size = sizeof(SetTbContext),
};

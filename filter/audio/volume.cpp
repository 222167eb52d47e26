// "volume": a gain, given as a factor or in dB ("6dB"), evaluated once or per frame.
#include <cerrno>
#include <cmath>

#include "filter/audio/audio_formats.h"
#include "filter/audio/sample_access.h"
#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "util/mem.h"
#include "util/parse/expr.h"

namespace {

// The names and the V_ constants below must keep the same order, since the parsed expression finds
// a variable's value by its position in this list. The nullptr ends the list.
const char *const var_names[] = {"n", "nb_channels", "nb_consumed_samples", "nb_samples", "pts", "sample_rate", "startpts", "startt", "t", "tb", "volume", nullptr};
enum { V_N, V_NB_CHANNELS, V_NB_CONSUMED, V_NB_SAMPLES, V_PTS, V_SAMPLE_RATE, V_STARTPTS, V_STARTT, V_T, V_TB, V_VOLUME, V_NB };
enum Eval { EVAL_ONCE, EVAL_FRAME };

struct VolumeContext {
    const Class *cls;
    char *volume_expr;
    int eval_mode;
    Expr *expr;
    // Values the expression can read, indexed by the V_ constants; NAN marks one that is not known
    // yet.
    double var[V_NB];
    double volume;
};

#define OFF(x) offsetof(VolumeContext, x)
const Option volume_options[] = {
    {"volume", "set volume adjustment expression", OFF(volume_expr), OPT_TYPE_STRING, {.str = "1.0"}, 0, 0, FILTER_OPT_A | OPTION_RUNTIME, nullptr},
    {"eval", "specify when to evaluate expressions", OFF(eval_mode), OPT_TYPE_INT, {.i64 = EVAL_ONCE}, 0, 1, FILTER_OPT_A, "eval"},
    {"once", "eval volume expression once", 0, OPT_TYPE_CONST, {.i64 = EVAL_ONCE}, 0, 0, FILTER_OPT_A, "eval"},
    {"frame", "eval volume expression per-frame", 0, OPT_TYPE_CONST, {.i64 = EVAL_FRAME}, 0, 0, FILTER_OPT_A, "eval"},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(volume_class, "volume", volume_options);

// Parses into a local first, so a bad expression sent at run time leaves the old one in place and
// still usable.
int set_expr(FilterContext *ctx, const char *text)
{
    auto *s = static_cast<VolumeContext *>(ctx->priv);
    Expr *e = nullptr;
    int ret = expr_parse(&e, text, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Error when evaluating the volume expression '%s'\n", text);
        return ret;
    }
    expr_free(s->expr);
    s->expr = e;
    return 0;
}

// Stores the gain both for the sample loop and in V_VOLUME, so that the next evaluation can refer
// to the previous gain.
void eval_volume(VolumeContext *s)
{
    s->volume = expr_eval(s->expr, s->var, nullptr);
    // Only NaN differs from itself; an expression using a value that is still unknown therefore
    // gives silence.
    if (!(s->volume == s->volume))
        s->volume = 0;
    s->var[V_VOLUME] = s->volume;
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<VolumeContext *>(ctx->priv);
    for (double &v : s->var)
        v = NAN;
    s->var[V_N] = s->var[V_NB_CONSUMED] = 0;
    return set_expr(ctx, s->volume_expr);
}

void uninit(FilterContext *ctx)
{
    expr_free(static_cast<VolumeContext *>(ctx->priv)->expr);
}

int query(FilterContext *ctx)
{
    return set_common_formats_from_list(ctx, value_sample_formats);
}

// The first evaluation happens here, when rate, channel count and time base are known. In "once"
// mode it is the only one apart from commands, and pts, t and nb_samples are still NAN at this
// point.
int config_input(FilterLink *in)
{
    auto *s = static_cast<VolumeContext *>(in->dst->priv);
    s->var[V_SAMPLE_RATE] = in->sample_rate;
    s->var[V_NB_CHANNELS] = in->ch_layout.nb_channels;
    s->var[V_TB] = rational_to_double(in->time_base);
    eval_volume(s);
    return 0;
}

int filter_frame_volume(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<VolumeContext *>(ctx->priv);
    double tb = s->var[V_TB];
    // V_STARTPTS stays NAN until the first frame with a timestamp, so this test succeeds once and
    // later frames leave the start alone.
    if (s->var[V_STARTPTS] != s->var[V_STARTPTS] && frame->pts != NOPTS) {
        s->var[V_STARTPTS] = static_cast<double>(frame->pts);
        s->var[V_STARTT] = frame->pts * tb;
    }
    s->var[V_PTS] = frame->pts == NOPTS ? NAN : static_cast<double>(frame->pts);
    s->var[V_T] = frame->pts == NOPTS ? NAN : frame->pts * tb;
    s->var[V_NB_SAMPLES] = frame->nb_samples;
    if (s->eval_mode == EVAL_FRAME)
        eval_volume(s);
    // The counters move after the evaluation, so they describe the frames before this one: after
    // three frames of 1024 samples the fourth sees n = 3 and nb_consumed_samples = 3072.
    s->var[V_N] += 1;
    s->var[V_NB_CONSUMED] += frame->nb_samples;
    // At unity gain the frame goes on untouched, which spares making it writable and converting
    // every sample.
    if (s->volume == 1.0)
        return filter_frame(ctx->outputs[0], frame);
    // The loop below writes in place, and the buffers may be shared with other references to the
    // frame.
    int ret = frame_make_writable(frame);
    if (ret < 0) {
        frame_free(&frame);
        return ret;
    }
    int ch = frame->ch_layout.nb_channels;
    // Each sample is scaled as a double and write_sample clips integer formats, so a gain above 1
    // saturates instead of wrapping.
    for (int c = 0; c < ch; c++)
        for (int i = 0; i < frame->nb_samples; i++)
            write_sample(frame->extended_data, frame->format, ch, c, i,
                         s->volume * read_sample(frame->extended_data, frame->format, ch, c, i));
    return filter_frame(ctx->outputs[0], frame);
}

// Accepts only "volume". The new gain is evaluated at once, since "once" mode would not otherwise
// pick it up; it sees the variables as the last frame left them.
int command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len, int flags)
{
    if (strcmp(cmd, "volume"))
        return -ENOSYS;
    int ret = set_expr(ctx, arg ? arg : "");
    if (ret >= 0)
        eval_volume(static_cast<VolumeContext *>(ctx->priv));
    return ret;
}

const FilterPad volume_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = filter_frame_volume, .config_props = config_input}};

} // namespace

const FilterDescriptor volume_filter = {
    .name = "volume",
    .description = "Change input volume.",
    .inputs = volume_in,
    .outputs = passthrough_audio_pad,
    .priv_class = &volume_class,
    .flags = FILTER_FLAG_TIMELINE_GENERIC,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(VolumeContext),
    .process_command = command,
};

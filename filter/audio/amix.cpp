// "amix": the sum of several inputs, weighted, and by default scaled by the total weight of the
// inputs still playing.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "filter/audio/sample_access.h"
#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"

namespace {

// Mixes as many samples at a time as the shortest queue among the playing inputs holds. activate
// notes which inputs have ended, asks for data where a playing input has none, and otherwise hands
// the common count to mix, which takes that many samples from the playing inputs and adds them up
// in one output frame. An input counts as playing until it has ended and its queue is empty.
// Output timestamps start from an input and are then counted in samples, so later gaps in the
// inputs' timestamps do not show.
enum Duration { DURATION_LONGEST, DURATION_SHORTEST, DURATION_FIRST };
constexpr int MAX_INPUTS = 1024;

struct MixContext {
    const Class *cls;
    int nb_inputs;
    int duration_mode;
    float dropout_transition;
    char *weights_str;
    int normalize;
    // Filled up to nb_inputs by parse_weights; the option's upper limit of MAX_INPUTS keeps the
    // index inside both arrays.
    double weights[MAX_INPUTS];
    // Set once the input's end is acknowledged and never cleared; queued samples may still have to
    // be mixed after that.
    bool ended[MAX_INPUTS];
    // Timestamp of the next output sample in the output time base, NOPTS until the first mix.
    int64_t next_pts;
};

#define OFF(x) offsetof(MixContext, x)
const Option amix_options[] = {
    {"inputs", "Number of inputs.", OFF(nb_inputs), OPT_TYPE_INT, {.i64 = 2}, 1, MAX_INPUTS, FILTER_OPT_A, nullptr},
    {"duration", "How to determine the end-of-stream.", OFF(duration_mode), OPT_TYPE_INT, {.i64 = DURATION_LONGEST}, 0, 2, FILTER_OPT_A, "duration"},
    {"longest", "Duration of longest input.", 0, OPT_TYPE_CONST, {.i64 = DURATION_LONGEST}, 0, 0, FILTER_OPT_A, "duration"},
    {"shortest", "Duration of shortest input.", 0, OPT_TYPE_CONST, {.i64 = DURATION_SHORTEST}, 0, 0, FILTER_OPT_A, "duration"},
    {"first", "Duration of first input.", 0, OPT_TYPE_CONST, {.i64 = DURATION_FIRST}, 0, 0, FILTER_OPT_A, "duration"},
    {"dropout_transition", "Transition time, in seconds, for volume renormalization when an input stream ends.", OFF(dropout_transition), OPT_TYPE_FLOAT, {.dbl = 2.0}, 0, INT_MAX, FILTER_OPT_A, nullptr},
    {"weights", "Set weight for each input.", OFF(weights_str), OPT_TYPE_STRING, {.str = "1 1"}, 0, 0, FILTER_OPT_A | OPTION_RUNTIME, nullptr},
    {"normalize", "Scale inputs", OFF(normalize), OPT_TYPE_BOOL, {.i64 = 1}, 0, 1, FILTER_OPT_A | OPTION_RUNTIME, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(amix_class, "amix", amix_options);

// Missing weights repeat the last one given.
void parse_weights(MixContext *s)
{
    const char *p = s->weights_str ? s->weights_str : "";
    double last = 1;
    for (int i = 0; i < s->nb_inputs; i++) {
        char *end = nullptr;
        double w = strtod(p, &end);
        if (end != p) {
            last = w;
            p = end;
        }
        s->weights[i] = last;
    }
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<MixContext *>(ctx->priv);
    // The descriptor lists no inputs; the pads are made here, once the option has set their
    // number.
    int ret = append_numbered_pads(ctx, true, s->nb_inputs, MEDIA_TYPE_AUDIO, "input");
    if (ret < 0)
        return ret;
    parse_weights(s);
    s->next_pts = NOPTS;
    return 0;
}

int query(FilterContext *ctx)
{
    const int fmts[] = {SAMPLE_FMT_FLTP, SAMPLE_FMT_DBLP, -1};
    int ret = set_common_formats_from_list(ctx, fmts);
    if (ret >= 0)
        ret = set_common_samplerates(ctx, all_samplerates());
    if (ret >= 0)
        ret = set_common_channel_layouts(ctx, all_channel_counts());
    return ret;
}

// Expects 1 <= n <= the queue length of the inputs still playing, which activate ensures. Inputs
// that are used up have empty queues and are passed over.
int mix(FilterContext *ctx, int n)
{
    auto *s = static_cast<MixContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    Frame *dst = get_audio_buffer(out, n);
    if (!dst)
        return -ENOMEM;
    int ch = out->ch_layout.nb_channels;
    // Summed before any samples are consumed, since consuming may empty the queue of an ended
    // input and drop it from the total too early.
    double total = 0;
    for (unsigned i = 0; i < ctx->nb_inputs; i++)
        if (!s->ended[i] || inlink_queued_samples(ctx->inputs[i]))
            total += fabs(s->weights[i]);
    // Weights 3 and 1 give gains 0.75 and 0.25; when the second input is finished, the first rises
    // to 1. Magnitudes are summed so that weights of opposite sign cannot cancel, and a total of 0
    // skips the division.
    double scale = s->normalize && total > 0 ? 1 / total : 1;
    // The sum below reads back what is in the buffer, so it has to start from zero.
    for (int c = 0; c < ch; c++)
        for (int k = 0; k < n; k++)
            write_sample(dst->extended_data, dst->format, ch, c, k, 0);
    int64_t first_pts = NOPTS;
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        FilterLink *in = ctx->inputs[i];
        if (inlink_queued_samples(in) < static_cast<uint64_t>(n))
            continue;
        Frame *f = nullptr;
        int ret = inlink_consume_samples(in, static_cast<unsigned>(n), static_cast<unsigned>(n), &f);
        // The queue was just checked to hold n samples, so getting none is treated as an error
        // too.
        if (ret <= 0) {
            frame_free(&dst);
            return ret < 0 ? ret : -EIO;
        }
        if (first_pts == NOPTS && f->pts != NOPTS)
            first_pts = rescale_q(f->pts, in->time_base, out->time_base);
        for (int c = 0; c < ch; c++)
            for (int k = 0; k < n; k++) {
                double acc = read_sample(dst->extended_data, dst->format, ch, c, k);
                write_sample(dst->extended_data, dst->format, ch, c, k,
                             acc + s->weights[i] * scale * read_sample(f->extended_data, f->format, ch, c, k));
            }
        frame_free(&f);
    }
    // Only the first mix looks at input timestamps; without one, the output starts at 0.
    if (s->next_pts == NOPTS)
        s->next_pts = first_pts != NOPTS ? first_pts : 0;
    dst->pts = s->next_pts;
    s->next_pts += rescale_q(n, make_q(1, out->sample_rate), out->time_base);
    return filter_frame(out, dst);
}

int activate(FilterContext *ctx)
{
    auto *s = static_cast<MixContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    // Once the output is closed, the inputs are closed with the same status so that nothing
    // upstream keeps working for this filter.
    if (outlink_get_status(out)) {
        for (unsigned i = 0; i < ctx->nb_inputs; i++)
            inlink_set_status(ctx->inputs[i], outlink_get_status(out));
        return 0;
    }
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        int status;
        int64_t pts;
        if (!s->ended[i] && inlink_acknowledge_status(ctx->inputs[i], &status, &pts))
            s->ended[i] = true;
    }
    bool any_playing = false, stop = false;
    uint64_t n = UINT64_MAX;
    for (unsigned i = 0; i < ctx->nb_inputs; i++) {
        uint64_t q = inlink_queued_samples(ctx->inputs[i]);
        bool playing = !s->ended[i] || q;
        // An ended input stops the mix only after its queued samples have been used.
        if (!playing && (s->duration_mode == DURATION_SHORTEST || (s->duration_mode == DURATION_FIRST && i == 0)))
            stop = true;
        if (!playing)
            continue;
        any_playing = true;
        if (!s->ended[i] && !q) {
            // Every playing input must have samples before any can be mixed.
            inlink_request_frame(ctx->inputs[i]);
            return 0;
        }
        if (q < n)
            n = q;
    }
    if (stop || !any_playing) {
        outlink_set_status(out, ERR_EOF, s->next_pts);
        return 0;
    }
    // Limits the size of one output frame. With 20000 samples queued everywhere, three runs give
    // 8192, 8192 and 3616.
    if (n > 8192)
        n = 8192;
    // Asks for another run, because samples or an unread end may be left in the queues.
    filter_set_ready(ctx, 100);
    return mix(ctx, static_cast<int>(n));
}

int config_output(FilterLink *out)
{
    // One tick per sample, so the timestamp grows by exactly n for n samples.
    out->time_base = make_q(1, out->sample_rate);
    return 0;
}

int command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len, int flags)
{
    // The command changes only the option text, so the numeric weights must be parsed again;
    // `normalize` is read afresh by mix.
    int ret = filter_process_command(ctx, cmd, arg, res, res_len, flags);
    if (ret >= 0)
        parse_weights(static_cast<MixContext *>(ctx->priv));
    return ret;
}

const FilterPad amix_out[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .config_props = config_output}};

} // namespace

const FilterDescriptor amix_filter = {
    .name = "amix",
    .description = "Audio mixing.",
    .outputs = amix_out,
    .priv_class = &amix_class,
    .flags = FILTER_FLAG_DYNAMIC_INPUTS,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .formats = {.query_func = query},
    .priv_size = sizeof(MixContext),
    .process_command = command,
    .activate = activate,
};

// "apad": silence after the end of the input, for a length or without end.
#include <cerrno>
#include <climits>

#include "filter/common/activate_util.h"
#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "util/audio/samples.h"

namespace {

// Passes input frames through while counting their samples, then makes silent frames once the
// input has ended. activate switches from one phase to the other by setting `padding`, at which
// point padding_for works out how much silence is due. From then on push_silence sends one packet
// per run, only when the output wants it, until the amount is used up.
struct ApadContext {
    const Class *cls;
    int packet_size;
    int64_t pad_len, whole_len;
    int64_t pad_dur, whole_dur; // microseconds
    int64_t pad_left;           // samples still to add; -1 = without end
    int64_t seen;               // input samples
    // Where the silence will start: the end of the last input frame that had a timestamp.
    int64_t next_pts;
    bool padding;
};

#define OFF(x) offsetof(ApadContext, x)
const Option apad_options[] = {
    {"packet_size", "set silence packet size", OFF(packet_size), OPT_TYPE_INT, {.i64 = 4096}, 1, INT_MAX, FILTER_OPT_A, nullptr},
    {"pad_len", "set number of samples of silence to add", OFF(pad_len), OPT_TYPE_INT64, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr},
    {"whole_len", "set minimum target number of samples in the audio stream", OFF(whole_len), OPT_TYPE_INT64, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr},
    {"pad_dur", "set duration of silence to add", OFF(pad_dur), OPT_TYPE_DURATION, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr},
    {"whole_dur", "set minimum target duration in the audio stream", OFF(whole_dur), OPT_TYPE_DURATION, {.i64 = -1}, -1, static_cast<double>(INT64_MAX), FILTER_OPT_A, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(apad_class, "apad", apad_options);

int init(FilterContext *ctx)
{
    auto *s = static_cast<ApadContext *>(ctx->priv);
    // Unset options are -1, so 0 counts as set: a pad length of 0 adds no silence but still
    // conflicts with a whole length.
    if ((s->pad_len >= 0 || s->pad_dur >= 0) && (s->whole_len >= 0 || s->whole_dur >= 0)) {
        log_message(ctx, LOG_ERROR, "Both whole and pad length are set, this is not possible\n");
        return -EINVAL;
    }
    s->next_pts = NOPTS;
    return 0;
}

// A duration takes precedence over the matching sample count: 1.5 s at 48000 Hz is 72000 samples.
// For a whole length, what has already passed is deducted: 48000 wanted and 30000 seen leaves
// 18000. With nothing set the result is -1, which means no end.
int64_t padding_for(ApadContext *s, int sample_rate)
{
    int64_t pad = s->pad_len, whole = s->whole_len;
    if (s->pad_dur >= 0)
        pad = rescale_q(s->pad_dur, TIME_BASE_Q, make_q(1, sample_rate));
    if (s->whole_dur >= 0)
        whole = rescale_q(s->whole_dur, TIME_BASE_Q, make_q(1, sample_rate));
    if (pad >= 0)
        return pad;
    if (whole >= 0)
        return whole > s->seen ? whole - s->seen : 0;
    return -1;
}

int push_silence(FilterContext *ctx)
{
    auto *s = static_cast<ApadContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    int n = s->packet_size;
    // With 5000 samples left and a packet size of 4096, the runs send 4096 and then 904; the third
    // finds 0 left and ends the stream.
    if (s->pad_left >= 0 && s->pad_left < n)
        n = static_cast<int>(s->pad_left);
    if (n <= 0) {
        outlink_set_status(out, ERR_EOF, s->next_pts);
        return 0;
    }
    Frame *f = get_audio_buffer(out, n);
    if (!f)
        return -ENOMEM;
    // Needed because silence is not zero bytes in unsigned formats: U8 has its midpoint at 128.
    samples_set_silence(f->extended_data, 0, n, f->ch_layout.nb_channels, f->format);
    f->pts = s->next_pts;
    if (s->next_pts != NOPTS)
        s->next_pts += rescale_q(n, make_q(1, out->sample_rate), out->time_base);
    // Leaves the -1 of endless padding untouched.
    if (s->pad_left > 0)
        s->pad_left -= n;
    return filter_frame(out, f);
}

int activate(FilterContext *ctx)
{
    auto *s = static_cast<ApadContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0], *out = ctx->outputs[0];
    if (forward_status_back(out, in))
        return 0;
    // Comes before any look at the input, whose end has already been acknowledged.
    if (s->padding) {
        // Endless silence would otherwise be produced without limit; here the demand downstream
        // sets the pace.
        if (!outlink_frame_wanted(out))
            return ERR_NOT_READY;
        return push_silence(ctx);
    }
    Frame *frame = nullptr;
    int ret = inlink_consume_frame(in, &frame);
    if (ret < 0)
        return ret;
    if (ret > 0) {
        s->seen += frame->nb_samples;
        if (frame->pts != NOPTS)
            s->next_pts = frame->pts + rescale_q(frame->nb_samples, make_q(1, in->sample_rate), in->time_base);
        // Asks for another run so that further frames or the end of the input are noticed.
        filter_set_ready(ctx, 100);
        return filter_frame(out, frame);
    }
    int status;
    int64_t pts;
    if (inlink_acknowledge_status(in, &status, &pts)) {
        // Silence follows a normal end only; an error status goes on as it is.
        if (status != ERR_EOF) {
            outlink_set_status(out, status, pts);
            return 0;
        }
        s->padding = true;
        s->pad_left = padding_for(s, in->sample_rate);
        // An input without usable timestamps starts the silence at the time of its end, or at 0.
        if (s->next_pts == NOPTS)
            s->next_pts = pts != NOPTS ? pts : 0;
        filter_set_ready(ctx, 100);
        return 0;
    }
    if (forward_wanted(out, in))
        return 0;
    return ERR_NOT_READY;
}

} // namespace

const FilterDescriptor apad_filter = {
    .name = "apad",
    .description = "Pad audio with silence.",
    .inputs = passthrough_audio_pad_in,
    .outputs = passthrough_audio_pad,
    .priv_class = &apad_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .init = init,
    .priv_size = sizeof(ApadContext),
    .activate = activate,
};

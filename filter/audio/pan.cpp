// "pan": output channels as weighted sums of input channels,
// "LAYOUT|OUT=GAIN*IN+GAIN*IN|..." ("<" instead of "=" scales the gains to a sum of 1).
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "filter/audio/audio_formats.h"
#include "filter/audio/sample_access.h"
#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"

namespace {

// Splits the argument text into an output layout and a list of terms per output channel, then
// applies the terms as a gain matrix. init can only store the input names, since the input layout
// is not yet known; config_input looks them up and builds the matrix when the link is configured.
// filter_frame_pan then computes each output sample from the input samples of the same instant.
// Channel indexes address fixed arrays, so both layouts are checked against the channel limit
// before they are used.
constexpr int MAX_CHANNELS = 64;
constexpr int NAME_LEN = 16;

struct PanTerm {
    char in_name[NAME_LEN]; // "cN" or a channel name, resolved against the input layout
    double gain;
};

struct PanContext {
    const Class *cls;
    char *args;
    ChannelLayout out_layout;
    // Indexed by output channel, then by position in its definition; the second index is not an
    // input channel.
    PanTerm terms[MAX_CHANNELS][MAX_CHANNELS];
    int nb_terms[MAX_CHANNELS];
    // True for outputs defined with "<".
    bool normalize[MAX_CHANNELS];
    double matrix[MAX_CHANNELS][MAX_CHANNELS]; // [out][in]
};

const Option pan_options[] = {
    {"args", nullptr, offsetof(PanContext, args), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, FILTER_OPT_A, nullptr},
    {nullptr},
};
ZM_FILTER_CLASS(pan_class, "pan", pan_options);

void skip_spaces(const char **p)
{
    while (**p == ' ')
        (*p)++;
}

// Reads letters and digits and moves `*p` past them. A name of more than 15 characters is an error
// rather than cut short, as a shortened name could match another channel.
int read_name(const char **p, char *out)
{
    skip_spaces(p);
    int n = 0;
    while (isalnum(static_cast<unsigned char>(**p)) && n < NAME_LEN - 1)
        out[n++] = *(*p)++;
    out[n] = 0;
    if (isalnum(static_cast<unsigned char>(**p)))
        return -EINVAL;
    return n ? 0 : -EINVAL;
}

// The index of "cN" or a channel name in `layout`, or -1.
int channel_index(const ChannelLayout *layout, const char *name)
{
    // The digit test keeps names that merely start with "c" out of this branch. In a stereo layout
    // "c1" gives 1, while "c2" and "c1x" give -1.
    if (name[0] == 'c' && isdigit(static_cast<unsigned char>(name[1]))) {
        char *end;
        long i = strtol(name + 1, &end, 10);
        return *end || i >= layout->nb_channels ? -1 : static_cast<int>(i);
    }
    int ch = channel_from_string(name);
    return ch < 0 ? -1 : layout_index_from_channel(layout, ch);
}

// Parses one definition such as "FL=0.5*FL-c2" into the terms of its output channel. Returning an
// error may leave these half filled, which is harmless only because init then fails as a whole.
int parse_definition(FilterContext *ctx, const char *def)
{
    auto *s = static_cast<PanContext *>(ctx->priv);
    const char *p = def;
    char out_name[NAME_LEN];
    if (read_name(&p, out_name) < 0)
        goto syntax;
    {
        // The block keeps the variables initialized here out of scope at the `syntax` label, as
        // C++ forbids a jump past an initialization into its scope.
        int out = channel_index(&s->out_layout, out_name);
        if (out < 0) {
            log_message(ctx, LOG_ERROR, "Invalid out channel name \"%s\"\n", out_name);
            return -EINVAL;
        }
        skip_spaces(&p);
        if (*p != '=' && *p != '<')
            goto syntax;
        s->normalize[out] = *p++ == '<';
        // Starting from zero means that a second definition of the same output replaces the first.
        s->nb_terms[out] = 0;
        double sign = 1;
        for (;;) {
            skip_spaces(&p);
            // Optional before the first term. Later terms always have a sign, because the check at
            // the end of the loop demands one and leaves it to be read here.
            if (*p == '-' || *p == '+') {
                sign = *p++ == '-' ? -1 : 1;
                skip_spaces(&p);
            }
            double gain = 1;
            const char *start = p;
            char *end;
            double g = strtod(p, &end);
            // If a number was read it must be followed by "*", so "2*c0" is valid and "2c0" is
            // not. Without a number the gain is 1.
            if (end != start) {
                p = end;
                skip_spaces(&p);
                if (*p != '*')
                    goto syntax;
                p++;
                gain = g;
            }
            if (s->nb_terms[out] >= MAX_CHANNELS)
                goto syntax;
            PanTerm &t = s->terms[out][s->nb_terms[out]++];
            if (read_name(&p, t.in_name) < 0)
                goto syntax;
            t.gain = sign * gain;
            skip_spaces(&p);
            if (!*p)
                return 0;
            if (*p != '+' && *p != '-')
                goto syntax;
        }
    }
syntax:
    log_message(ctx, LOG_ERROR, "Syntax error in channel definition \"%s\"\n", def);
    return -EINVAL;
}

int init(FilterContext *ctx)
{
    auto *s = static_cast<PanContext *>(ctx->priv);
    if (!s->args || !*s->args) {
        log_message(ctx, LOG_ERROR, "pan filter needs a channel layout and a set of channel definitions as parameter\n");
        return -EINVAL;
    }
    // strtok_r writes into its input, so it works on a copy and the option text stays whole.
    char *copy = mem_strdup(s->args);
    if (!copy)
        return -ENOMEM;
    char *save = nullptr;
    char *tok = strtok_r(copy, "|", &save);
    int ret = tok && layout_from_string(&s->out_layout, tok) >= 0 ? 0 : -EINVAL;
    if (ret < 0)
        log_message(ctx, LOG_ERROR, "Invalid channel layout \"%s\"\n", tok ? tok : "");
    else if (s->out_layout.nb_channels > MAX_CHANNELS) {
        log_message(ctx, LOG_ERROR, "At most %d output channels\n", MAX_CHANNELS);
        ret = -EINVAL;
    }
    // Stops at the first bad definition; the copy is freed either way.
    while (ret >= 0 && (tok = strtok_r(nullptr, "|", &save)))
        ret = parse_definition(ctx, tok);
    mem_free(copy);
    return ret;
}

void uninit(FilterContext *ctx)
{
    layout_uninit(&static_cast<PanContext *>(ctx->priv)->out_layout);
}

// The input may have any layout, but the output accepts only the one that was parsed, so
// negotiation cannot change the channel order the terms refer to.
int query(FilterContext *ctx)
{
    auto *s = static_cast<PanContext *>(ctx->priv);
    int ret = set_common_formats_from_list(ctx, value_sample_formats);
    if (ret >= 0)
        ret = set_common_samplerates(ctx, all_samplerates());
    if (ret >= 0)
        ret = channel_layouts_ref(all_channel_counts(), &ctx->inputs[0]->outcfg.channel_layouts);
    FilterChannelLayouts *out = nullptr;
    if (ret >= 0 && (ret = add_channel_layout(&out, &s->out_layout)) >= 0)
        ret = channel_layouts_ref(out, &ctx->outputs[0]->incfg.channel_layouts);
    return ret;
}

int config_input(FilterLink *in)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<PanContext *>(ctx->priv);
    if (in->ch_layout.nb_channels > MAX_CHANNELS) {
        log_message(ctx, LOG_ERROR, "At most %d input channels\n", MAX_CHANNELS);
        return -EINVAL;
    }
    // Clears the gains of an earlier configuration, since terms are added up below. An output
    // without terms keeps a row of zeros and is silent.
    memset(s->matrix, 0, sizeof(s->matrix));
    for (int o = 0; o < s->out_layout.nb_channels; o++) {
        double sum = 0;
        for (int t = 0; t < s->nb_terms[o]; t++) {
            int i = channel_index(&in->ch_layout, s->terms[o][t].in_name);
            if (i < 0) {
                log_message(ctx, LOG_ERROR, "Invalid in channel name \"%s\"\n", s->terms[o][t].in_name);
                return -EINVAL;
            }
            // Adds rather than assigns, so "c0+c0" gives a gain of 2.
            s->matrix[o][i] += s->terms[o][t].gain;
            sum += fabs(s->terms[o][t].gain);
        }
        // "FL<FL+0.5*FC" has the sum 1.5 and ends with gains 0.667 and 0.333. Magnitudes are
        // summed, so "c0<c0-c1" gives 0.5 and -0.5 instead of dividing by 0.
        if (s->normalize[o] && sum > 0)
            for (int i = 0; i < in->ch_layout.nb_channels; i++)
                s->matrix[o][i] /= sum;
    }
    return 0;
}

int filter_frame_pan(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<PanContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    Frame *dst = get_audio_buffer(out, frame->nb_samples);
    if (!dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    // The sample count and rate do not change, so the input's timestamps hold for the output as
    // well.
    frame_copy_props(dst, frame);
    int ic = frame->ch_layout.nb_channels, oc = out->ch_layout.nb_channels;
    for (int k = 0; k < frame->nb_samples; k++)
        for (int o = 0; o < oc; o++) {
            double acc = 0;
            // Most matrices are sparse; testing the gain first saves reading samples that would
            // add nothing.
            for (int i = 0; i < ic; i++)
                if (s->matrix[o][i] != 0)
                    acc += s->matrix[o][i] * read_sample(frame->extended_data, frame->format, ic, i, k);
            write_sample(dst->extended_data, dst->format, oc, o, k, acc);
        }
    layout_uninit(&dst->ch_layout);
    layout_copy(&dst->ch_layout, &out->ch_layout);
    frame_free(&frame);
    return filter_frame(out, dst);
}

const FilterPad pan_in[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .filter_frame = filter_frame_pan, .config_props = config_input}};

} // namespace

const FilterDescriptor pan_filter = {
    .name = "pan",
    .description = "Remix channels with coefficients (panning).",
    .inputs = pan_in,
    .outputs = passthrough_audio_pad,
    .priv_class = &pan_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(PanContext),
};

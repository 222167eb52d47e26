// "sine": a sine tone; "silence": silence of any layout and format.
#include <cerrno>
#include <climits>
#include <cmath>

#include "filter/audio/sample_access.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/source/audio_source.h"
#include "util/audio/samples.h"

namespace {

struct SineContext {
    const Class *cls;
    AudioSourceCommon common;
    double frequency;
    double amplitude;
};

#define OFF(x) offsetof(SineContext, x)
const Option sine_options[] = {
    {"frequency", "set the sine frequency", OFF(frequency), OPT_TYPE_DOUBLE, {.dbl = 440}, 0, 1e9, FILTER_OPT_A, nullptr},
    {"f", "set the sine frequency", OFF(frequency), OPT_TYPE_DOUBLE, {.dbl = 440}, 0, 1e9, FILTER_OPT_A, nullptr},
    ZM_AUDIO_SOURCE_OPTIONS(SineContext, 44100),
    {"amplitude", "set the amplitude, a fraction of full scale", OFF(amplitude), OPT_TYPE_DOUBLE, {.dbl = 0.125}, 0, 1, FILTER_OPT_A, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(sine_class, "sine", sine_options);

// The option ranges already keep the rate and frame size at 1 or more, so nothing is checked here.
int sine_init(FilterContext *ctx)
{
    audio_source_init(&static_cast<SineContext *>(ctx->priv)->common);
    return 0;
}

// Offers exactly one format, rate and layout, because sine_request writes 16-bit samples of one
// channel straight into the first plane. The lists end with -1 or an empty layout.
int sine_query(FilterContext *ctx)
{
    auto *s = static_cast<SineContext *>(ctx->priv);
    int fmts[] = {SAMPLE_FMT_S16, -1}, rates[] = {s->common.sample_rate, -1};
    ChannelLayout mono[] = {layout_native(CH_LAYOUT_MONO), {}};
    int ret = set_common_formats_from_list(ctx, fmts);
    // Each step runs only if the one before it succeeded, so the first error is the one returned.
    if (ret >= 0)
        ret = set_common_samplerates_from_list(ctx, rates);
    if (ret >= 0)
        ret = set_common_channel_layouts(ctx, make_channel_layout_list(mono));
    return ret;
}

int sine_config(FilterLink *out)
{
    audio_source_config(out, &static_cast<SineContext *>(out->src->priv)->common);
    return 0;
}

int sine_request(FilterLink *out)
{
    auto *s = static_cast<SineContext *>(out->src->priv);
    int n = audio_source_next_size(out, &s->common);
    if (!n)
        return 0;
    // Must be read before audio_source_frame, which adds n to next: on the second 1024-sample
    // frame, first is 1024 and next is already 2048 after the call.
    int64_t first = s->common.next;
    Frame *f = audio_source_frame(out, &s->common, n);
    if (!f)
        return -ENOMEM;
    // The phase comes from the sample number, so no error accumulates over long runs.
    double step = 2 * M_PI * s->frequency / s->common.sample_rate;
    // With the amplitude limited to 0..1 the result stays within +-32767 and fits 16 bits. The
    // default 0.125 gives a scale of 4095.875, so a peak rounds to 4096.
    double scale = s->amplitude * 32767;
    auto *dst = reinterpret_cast<int16_t *>(f->data[0]);
    // Set only when a cycle is a whole number of samples: 44100 Hz with a 441 Hz tone gives 100,
    // while 440 Hz leaves a remainder of 100 and gives 0, meaning no reduction. The test for a
    // frequency above 0 comes first to keep zero out of fmod and the division.
    int64_t period = s->frequency > 0 && fmod(s->common.sample_rate, s->frequency) == 0
                         ? static_cast<int64_t>(s->common.sample_rate / s->frequency)
                         : 0;
    for (int i = 0; i < n; i++) {
        int64_t k = first + i;
        // Keeps the argument of sin small and makes every cycle identical: with a period of 100,
        // sample 250 is computed as sample 50.
        if (period)
            k %= period;
        // lrint rounds to a nearby integer, where a plain cast would cut towards zero.
        dst[i] = static_cast<int16_t>(lrint(scale * sin(step * static_cast<double>(k))));
    }
    return filter_frame(out, f);
}

const FilterPad sine_out[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .request_frame = sine_request, .config_props = sine_config}};

// ---- silence ----

struct SilenceContext {
    const Class *cls;
    AudioSourceCommon common;
    ChannelLayout ch_layout;
    // The option admits -1, no format, which silence_init turns down.
    int sample_fmt;
};

#define OFF(x) offsetof(SilenceContext, x)
const Option silence_options[] = {
    {"channel_layout", "set the channel layout", OFF(ch_layout), OPT_TYPE_CHLAYOUT, {.str = "stereo"}, 0, 0, FILTER_OPT_A, nullptr},
    {"cl", "set the channel layout", OFF(ch_layout), OPT_TYPE_CHLAYOUT, {.str = "stereo"}, 0, 0, FILTER_OPT_A, nullptr},
    ZM_AUDIO_SOURCE_OPTIONS(SilenceContext, 44100),
    {"sample_fmt", "set the sample format", OFF(sample_fmt), OPT_TYPE_SAMPLE_FMT, {.i64 = SAMPLE_FMT_S16}, -1, INT_MAX, FILTER_OPT_A, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(silence_class, "silence", silence_options);

// Rejects a missing format or layout before the query. There, -1 and an empty layout are the list
// terminators, so such a value would end its list at the first entry.
int silence_init(FilterContext *ctx)
{
    auto *s = static_cast<SilenceContext *>(ctx->priv);
    if (s->sample_fmt < 0 || !s->ch_layout.nb_channels) {
        log_message(ctx, LOG_ERROR, "A sample format and a channel layout are needed\n");
        return -EINVAL;
    }
    audio_source_init(&s->common);
    return 0;
}

// Like sine_query, but the single choice of format and layout comes from the options.
int silence_query(FilterContext *ctx)
{
    auto *s = static_cast<SilenceContext *>(ctx->priv);
    int fmts[] = {s->sample_fmt, -1}, rates[] = {s->common.sample_rate, -1};
    ChannelLayout layouts[] = {s->ch_layout, {}};
    int ret = set_common_formats_from_list(ctx, fmts);
    if (ret >= 0)
        ret = set_common_samplerates_from_list(ctx, rates);
    if (ret >= 0)
        ret = set_common_channel_layouts(ctx, make_channel_layout_list(layouts));
    return ret;
}

int silence_config(FilterLink *out)
{
    audio_source_config(out, &static_cast<SilenceContext *>(out->src->priv)->common);
    return 0;
}

int silence_request(FilterLink *out)
{
    auto *s = static_cast<SilenceContext *>(out->src->priv);
    int n = audio_source_next_size(out, &s->common);
    // The link already has its end status, so this is a normal return without a frame.
    if (!n)
        return 0;
    Frame *f = audio_source_frame(out, &s->common, n);
    if (!f)
        return -ENOMEM;
    // The buffer's contents are filled according to the format, since silence is not zero in
    // unsigned sample formats. The channel count comes from the frame, and n covers a shortened
    // last frame too.
    samples_set_silence(f->extended_data, 0, n, f->ch_layout.nb_channels, f->format);
    return filter_frame(out, f);
}

const FilterPad silence_out[] = {{.name = "default", .type = MEDIA_TYPE_AUDIO, .request_frame = silence_request, .config_props = silence_config}};

} // namespace

const FilterDescriptor sine_filter = {
    .name = "sine",
    .description = "Generate sine wave audio signal.",
    .outputs = sine_out,
    .priv_class = &sine_class,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = sine_init,
    .formats = {.query_func = sine_query},
    .priv_size = sizeof(SineContext),
};

const FilterDescriptor silence_filter = {
    .name = "silence",
    .description = "Generate silence.",
    .outputs = silence_out,
    .priv_class = &silence_class,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = silence_init,
    .formats = {.query_func = silence_query},
    .priv_size = sizeof(SilenceContext),
};

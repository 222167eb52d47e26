// "format", "aformat": restrict what the next filter gets to the listed formats.
#include <cerrno>
#include <climits>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"

namespace {

// Narrows format negotiation to the values the user listed, for video and for audio, while the
// frames go through pads that have no callbacks. The option tables fill one context layout shared
// by both filters. At negotiation, a query function turns the non-empty lists into candidate
// lists, integer ones through list_of, and hands them to the set_common functions. A list left
// empty puts no limit on its property. For video, init_video has already refused a negative pixel
// format by then.
constexpr ArrayOptionDef bar_list = {nullptr, 0, 0, '|'};

// The class pointer must stay first, because graph_alloc_filter writes it through a pointer to the
// start of the private block. Each option table fills its own members and the others keep the
// zeros of the allocation, where a zero count means no restriction. The tables give an offset for
// the array but have no entry for its count, so keep each nb_ member right behind its pointer.
struct FormatContext {
    const Class *cls;
    int *pix_fmts;
    unsigned nb_pix_fmts;
    int *color_spaces;
    unsigned nb_color_spaces;
    int *color_ranges;
    unsigned nb_color_ranges;
    int *alpha_modes;
    unsigned nb_alpha_modes;
    int *sample_fmts;
    unsigned nb_sample_fmts;
    int *sample_rates;
    unsigned nb_sample_rates;
    ChannelLayout *channel_layouts;
    unsigned nb_channel_layouts;
};

#define OFF(x) offsetof(FormatContext, x)
const Option format_options[] = {
    {"pix_fmts", "A '|'-separated list of pixel formats", OFF(pix_fmts), OPT_TYPE_PIXEL_FMT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, -1, INT_MAX, FILTER_OPT_V, nullptr},
    {"color_spaces", "A '|'-separated list of color spaces", OFF(color_spaces), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 0, INT_MAX, FILTER_OPT_V, nullptr},
    {"color_ranges", "A '|'-separated list of color ranges", OFF(color_ranges), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 0, INT_MAX, FILTER_OPT_V, nullptr},
    {"alpha_modes", "A '|'-separated list of alpha modes", OFF(alpha_modes), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 0, INT_MAX, FILTER_OPT_V, nullptr},
    {nullptr},
};
// A short name shares the offset of the long name above it and must follow it directly, since
// next_positional skips aliases that way. In "a|b:48000" the first value goes to sample_fmts and
// the second passes over "f" and lands in sample_rates.
const Option aformat_options[] = {
    {"sample_fmts", "A '|'-separated list of sample formats.", OFF(sample_fmts), OPT_TYPE_SAMPLE_FMT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, -1, INT_MAX, FILTER_OPT_A, nullptr},
    {"f", "A '|'-separated list of sample formats.", OFF(sample_fmts), OPT_TYPE_SAMPLE_FMT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, -1, INT_MAX, FILTER_OPT_A, nullptr},
    {"sample_rates", "A '|'-separated list of sample rates.", OFF(sample_rates), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 1, INT_MAX, FILTER_OPT_A, nullptr},
    {"r", "A '|'-separated list of sample rates.", OFF(sample_rates), OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 1, INT_MAX, FILTER_OPT_A, nullptr},
    {"channel_layouts", "A '|'-separated list of channel layouts.", OFF(channel_layouts), OPT_TYPE_CHLAYOUT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 0, 0, FILTER_OPT_A, nullptr},
    {"cl", "A '|'-separated list of channel layouts.", OFF(channel_layouts), OPT_TYPE_CHLAYOUT | OPT_TYPE_FLAG_ARRAY, {.arr = &bar_list}, 0, 0, FILTER_OPT_A, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(format_class, "format", format_options);
ZM_FILTER_CLASS(aformat_class, "aformat", aformat_options);

// Keeps the user's order and drops repeats by comparing each value with those before it, so 3, 3,
// 5 becomes 3, 5. The result is null when n is 0 as well as when add_format fails, so callers test
// the count first.
FilterFormats *list_of(const int *v, unsigned n)
{
    FilterFormats *list = nullptr;
    for (unsigned i = 0; i < n; i++) {
        bool dup = false;
        for (unsigned j = 0; j < i; j++)
            dup = dup || v[j] == v[i];
        if (!dup && add_format(&list, v[i]) < 0)
            return nullptr;
    }
    return list;
}

// The steps are chained through ret: after the first failure the later properties are skipped and
// that error is returned.
int query_video(FilterContext *ctx)
{
    auto *s = static_cast<FormatContext *>(ctx->priv);
    int ret = 0;
    if (s->nb_pix_fmts)
        ret = set_common_formats(ctx, list_of(s->pix_fmts, s->nb_pix_fmts));
    if (ret >= 0 && s->nb_color_spaces)
        ret = set_common_color_spaces(ctx, list_of(s->color_spaces, s->nb_color_spaces));
    if (ret >= 0 && s->nb_color_ranges)
        ret = set_common_color_ranges(ctx, list_of(s->color_ranges, s->nb_color_ranges));
    if (ret >= 0 && s->nb_alpha_modes)
        ret = set_common_alpha_modes(ctx, list_of(s->alpha_modes, s->nb_alpha_modes));
    return ret;
}

int query_audio(FilterContext *ctx)
{
    auto *s = static_cast<FormatContext *>(ctx->priv);
    int ret = 0;
    if (s->nb_sample_fmts)
        ret = set_common_formats(ctx, list_of(s->sample_fmts, s->nb_sample_fmts));
    if (ret >= 0 && s->nb_sample_rates)
        ret = set_common_samplerates(ctx, list_of(s->sample_rates, s->nb_sample_rates));
    // Layouts are structures passed by address, so they can't go through list_of, and repeats are
    // not filtered here.
    if (ret >= 0 && s->nb_channel_layouts) {
        FilterChannelLayouts *list = nullptr;
        for (unsigned i = 0; i < s->nb_channel_layouts && ret >= 0; i++)
            ret = add_channel_layout(&list, &s->channel_layouts[i]);
        ret = ret < 0 ? ret : set_common_channel_layouts(ctx, list);
    }
    return ret;
}

int init_video(FilterContext *ctx)
{
    auto *s = static_cast<FormatContext *>(ctx->priv);
    // The option's lower bound is -1, so that value gets through option parsing and has to be
    // stopped here.
    for (unsigned i = 0; i < s->nb_pix_fmts; i++)
        if (s->pix_fmts[i] < 0) {
            log_message(ctx, LOG_ERROR, "Invalid pixel format\n");
            return -EINVAL;
        }
    return 0;
}

} // namespace

const FilterDescriptor format_filter = {
    .name = "format",
    .description = "Convert the input video to one of the specified pixel formats.",
    .inputs = passthrough_video_pad_in,
    .outputs = passthrough_video_pad,
    .priv_class = &format_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .init = init_video,
    .formats = {.query_func = query_video},
    .priv_size = sizeof(FormatContext),
};

const FilterDescriptor aformat_filter = {
    .name = "aformat",
    .description = "Convert the input audio to one of the specified formats.",
    .inputs = passthrough_audio_pad_in,
    .outputs = passthrough_audio_pad,
    .priv_class = &aformat_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query_audio},
    .priv_size = sizeof(FormatContext),
};

/*
 * Answers a query for one kind of supported setting by pointing the caller at a constant list,
 * without copying it.
 */
#include "codec/external/config_lists.h"

namespace zm::detail {

int config_lists_answer(const ConfigLists &lists, int kind, const void **out, int *count)
{
    *out = nullptr;
    *count = 0;
    switch (kind) {
    case CODEC_CONFIG_PIX_FORMAT: *out = lists.pix_fmts, *count = lists.nb_pix_fmts; break;
    case CODEC_CONFIG_SAMPLE_FORMAT: *out = lists.sample_fmts, *count = lists.nb_sample_fmts; break;
    case CODEC_CONFIG_SAMPLE_RATE: *out = lists.sample_rates, *count = lists.nb_sample_rates; break;
    case CODEC_CONFIG_CHANNEL_LAYOUT: *out = lists.layouts, *count = lists.nb_layouts; break;
    default: break;
    }
    // A null list means no restriction, so its count is forced to 0 whatever the record holds.
    if (!*out)
        *count = 0;
    return 0;
}

} // namespace zm::detail

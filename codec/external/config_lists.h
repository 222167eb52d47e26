// The supported-configuration answer of codecs over libraries: constant lists per kind.
#pragma once

#include "codec/codec.h"
#include "util/audio/channel_layout.h"

namespace zm::detail {

// Each list ends with its kind's end value; the count excludes it. Null lists mean "anything".
struct ConfigLists {
    const int *pix_fmts;
    int nb_pix_fmts;
    const int *sample_fmts;
    int nb_sample_fmts;
    const int *sample_rates;
    int nb_sample_rates;
    const ChannelLayout *layouts;
    int nb_layouts;
};

int config_lists_answer(const ConfigLists &lists, int kind, const void **out, int *count);

} // namespace zm::detail

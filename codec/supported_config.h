// What an encoder supports: the lists a codec reports per configuration kind.
#pragma once

#include "codec/codec.h"

// Sets *out to the codec's list of values of `kind` and *count to its length. A null list with
// count 0 means the codec takes any value. The lists end with their kind's end value as well:
// PIX_FMT_NONE, SAMPLE_FMT_NONE or -1 for alpha modes, 0 for sample rates, an empty layout for
// channel layouts. `ctx` may be null; `codec` defaults to the context's.
int codec_get_supported_config(const CodecContext *ctx, const Codec *codec, int kind,
                               unsigned flags, const void **out, int *count);

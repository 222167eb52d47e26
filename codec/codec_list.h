// The built-in list of codec records, in lookup order: all encoders first, then all decoders.
#pragma once

#include "codec/codec.h"

namespace zm::detail {
// Null-terminated.
extern const Codec *const builtin_codec_list[];
// The fixed order of the encoder and of the decoder names (null-terminated): the built-in list
// follows it.
extern const char *const codec_list_encoder_order[];
extern const char *const codec_list_decoder_order[];
} // namespace zm::detail

// The built-in list of codec records, in lookup order: all encoders first, then all decoders.
#pragma once

#include "codec/codec.h"

namespace zm::detail {
// Null-terminated.
extern const Codec *const builtin_codec_list[];
} // namespace zm::detail

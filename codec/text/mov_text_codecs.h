// The "mov_text" decoder and encoder: 3GPP timed text samples (a 16-bit length, the UTF-8 text,
// then boxes such as 'styl') to ASS subtitle events and back.
#pragma once

#include "codec/codec.h"

namespace zm::detail {
extern const Codec mov_text_decoder;
extern const Codec mov_text_encoder;
} // namespace zm::detail

// The "ass" decoder and encoder: packets that are ASS event lines, as Matroska stores them.
#pragma once

#include "codec/codec.h"

namespace zm::detail {
extern const Codec ass_decoder;
extern const Codec ass_encoder;
} // namespace zm::detail

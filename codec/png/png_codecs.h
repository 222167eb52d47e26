// PNG pictures through libpng: "libpng" decoder and encoder.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libpng_decoder;
extern const Codec libpng_encoder;

} // namespace zm::detail

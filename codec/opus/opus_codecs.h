// Opus through libopus: "libopus" decoder and encoder.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libopus_decoder;
extern const Codec libopus_encoder;

} // namespace zm::detail

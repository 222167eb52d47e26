// FLAC through libFLAC: "libflac" decoder and encoder.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libflac_decoder;
extern const Codec libflac_encoder;

} // namespace zm::detail

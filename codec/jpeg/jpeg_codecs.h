// JPEG pictures through libjpeg(-turbo): "libjpeg" decoder and encoder.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libjpeg_decoder;
extern const Codec libjpeg_encoder;

} // namespace zm::detail

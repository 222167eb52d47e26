// H.264 encoding through x264: "libx264".
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libx264_encoder;

} // namespace zm::detail

// H.264 decoding through Cisco's OpenH264: "libopenh264".
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libopenh264_decoder;

} // namespace zm::detail

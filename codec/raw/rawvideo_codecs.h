// The codec records of raw video.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec rawvideo_encoder;
extern const Codec rawvideo_decoder;

} // namespace zm::detail

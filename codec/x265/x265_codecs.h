// HEVC encoding through x265: "libx265".
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libx265_encoder;

} // namespace zm::detail

// The "subrip" decoder and encoder: SubRip text packets to ASS subtitle events and back.
#pragma once

#include "codec/codec.h"

namespace zm::detail {
extern const Codec subrip_decoder;
extern const Codec subrip_encoder;
} // namespace zm::detail

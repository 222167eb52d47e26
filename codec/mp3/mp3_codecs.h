// MP3: "libmpg123" decoder (libmpg123) and "libmp3lame" encoder (LAME).
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libmpg123_decoder;
extern const Codec libmp3lame_encoder;

} // namespace zm::detail

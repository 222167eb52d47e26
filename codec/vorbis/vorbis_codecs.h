// Vorbis through libvorbis: "libvorbis" decoder and encoder.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libvorbis_decoder;
extern const Codec libvorbis_encoder;

} // namespace zm::detail

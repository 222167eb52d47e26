// AAC: "libfaad" decoder (FAAD2) and "libvo_aacenc" AAC-LC encoder (VisualOn).
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libfaad_decoder;
extern const Codec libvo_aacenc_encoder;

} // namespace zm::detail

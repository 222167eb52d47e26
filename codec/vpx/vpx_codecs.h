// VP8 and VP9 through libvpx: "libvpx" (VP8) and "libvpx-vp9" decoders and encoders.
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libvpx_vp8_decoder;
extern const Codec libvpx_vp9_decoder;
extern const Codec libvpx_vp8_encoder;
extern const Codec libvpx_vp9_encoder;

} // namespace zm::detail

// AV1 decoding through dav1d: "libdav1d".
#pragma once

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libdav1d_decoder;

} // namespace zm::detail

#include "codec/codec_list.h"

namespace zm::detail {

// Lookups return the first match, so the order is part of the behaviour: encoders in their fixed
// order, then decoders in theirs. Only implemented codecs appear here.
const Codec *const builtin_codec_list[] = {
    nullptr,
};

} // namespace zm::detail

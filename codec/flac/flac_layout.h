// What FLAC streams share between our decoder and encoder: the channel layouts FLAC implies for
// each channel count, and the STREAMINFO block that is the streams' extradata.
#pragma once

#include <cstdint>

namespace zm::detail {

inline constexpr int FLAC_MAX_CHANNELS = 8;
inline constexpr int FLAC_STREAMINFO_SIZE = 34;

// The channel mask FLAC assigns to `channels` (1..8) channels, in its (our native) order.
uint64_t flac_channel_mask(int channels);

} // namespace zm::detail

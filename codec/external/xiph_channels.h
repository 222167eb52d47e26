// The channel layouts FLAC and Vorbis imply for each channel count (they agree), and FLAC's
// STREAMINFO size.
#pragma once

#include <cstdint>

namespace zm::detail {

inline constexpr int FLAC_MAX_CHANNELS = 8;
inline constexpr int FLAC_STREAMINFO_SIZE = 34;

// The channel mask FLAC and Vorbis assign to `channels` (1..8) channels.
uint64_t xiph_channel_mask(int channels);

} // namespace zm::detail

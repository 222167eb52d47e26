// The AudioSpecificConfig of AAC-LC streams (their extradata) and the MPEG-4 sample rate table.
#pragma once

#include <cstdint>

namespace zm::detail {

inline constexpr int AAC_LC_CONFIG_SIZE = 2;

// The index of `rate` in the MPEG-4 sample rate table, or -1.
int aac_sample_rate_index(int rate);
// Writes a 2-byte AAC-LC config; false for a rate outside the table or 0 / >7 channels.
bool aac_lc_config_write(uint8_t out[AAC_LC_CONFIG_SIZE], int rate, int channels);

} // namespace zm::detail

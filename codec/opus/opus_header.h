// The "OpusHead" identification header that Opus streams carry as extradata.
#pragma once

#include <cstdint>

namespace zm::detail {

inline constexpr int OPUS_HEAD_SIZE = 19; // family 0; family 1 adds 2 + channels bytes
inline constexpr int OPUS_MAX_CHANNELS = 8;

struct OpusHead {
    int channels;
    int pre_skip; // samples at 48 kHz
    uint32_t input_rate;
    int gain_q8; // output gain in dB, Q7.8
    int family;
    int streams;
    int coupled;
    uint8_t mapping[OPUS_MAX_CHANNELS];
};

// ERR_INVALIDDATA for a short or malformed header, ERR_PATCHWELCOME for a mapping family or
// channel count we do not decode.
int opus_head_parse(const uint8_t *data, int size, OpusHead *head);
// Writes a family-0 header (1 or 2 channels) into out[OPUS_HEAD_SIZE].
void opus_head_write(uint8_t out[OPUS_HEAD_SIZE], int channels, int pre_skip, uint32_t rate);

} // namespace zm::detail

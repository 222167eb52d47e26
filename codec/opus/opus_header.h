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
inline constexpr int OPUS_HEAD_MAX_SIZE = OPUS_HEAD_SIZE + 2 + OPUS_MAX_CHANNELS;

// Writes `head` (family 0, or family 1 with its stream counts and mapping) into out; returns
// the size written.
int opus_head_write(uint8_t out[OPUS_HEAD_MAX_SIZE], const OpusHead &head);

} // namespace zm::detail

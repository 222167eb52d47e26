// H.264/HEVC streams as MP4 carries them (length-prefixed NAL units, parameter sets in an avcC
// record) turned into the start-code form libraries read. Every length is bounds-checked.
#pragma once

#include <cstdint>
#include <vector>

namespace zm::detail {

// True when the extradata is an avcC record (rather than start-code parameter sets).
bool is_avcc(const uint8_t *data, int size);
// The parameter sets of an avcC record with start codes; *length_size gets the NAL length
// field size of the packets. ERR_INVALIDDATA for a malformed record.
int avcc_to_annexb(const uint8_t *data, int size, std::vector<uint8_t> *out, int *length_size);
// Length-prefixed NAL units with start codes instead; ERR_INVALIDDATA when a length overruns.
int length_prefixed_to_annexb(const uint8_t *data, int size, int length_size,
                              std::vector<uint8_t> *out);

} // namespace zm::detail

// AV1 through libaom: the "libaom-av1" encoder, and the av1C record its stream header becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace zm::detail {

extern const Codec libaom_av1_encoder;

struct Av1StreamFormat {
    int profile;
    int bit_depth;
    int subsampling_x, subsampling_y;
};

// The AV1 codec configuration record (av1C, as MP4 and Matroska store it) for a stream header
// holding a sequence header OBU: level and tier read from it, the rest from `format`. Empty when
// the header holds no sequence header.
std::vector<uint8_t> av1_config_record(const uint8_t *obus, size_t size, const Av1StreamFormat &format);

} // namespace zm::detail

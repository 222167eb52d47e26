// Codec configuration for memory-to-memory decoders: H.264 configuration records turned into
// start-code form, and the stream facts (profile, level, reorder depth) read from parameter sets.
#pragma once

#include <cstdint>

namespace zm::v4l2 {

// Converts a length-prefixed H.264 configuration record (first byte 1) into parameter sets
// prefixed by 00 00 00 01. ERR_INVALIDDATA when any length runs past the record, -ENOMEM.
// *out is allocated with mem_alloc.
int avcc_to_annexb(const uint8_t *data, int size, uint8_t **out, int *out_size);

// The configuration to send with the first packet: converted for H.264, copied otherwise.
// ERR_INVALIDDATA when it cannot be converted; -ENOMEM.
int config_from_extradata(int codec_id, const uint8_t *data, int size, uint8_t **out, int *out_size);

struct StreamFacts {
    int profile;
    int level;
    int reorder_depth; // pictures the stream may hold back, 0 when unknown
};

// Facts of the first sequence parameter set of an H.264 or HEVC configuration. -ENOSYS while no
// parameter-set reader is connected; the decoder then keeps the context's values.
int stream_facts(int codec_id, const uint8_t *data, int size, StreamFacts *facts);

} // namespace zm::v4l2

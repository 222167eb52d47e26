// The three Vorbis stream headers (identification, comment, setup) as one extradata block:
// Xiph lacing ("2" then the first two sizes in 255-runs), or three 16-bit big-endian
// length-prefixed headers.
#pragma once

#include <cstdint>
#include <vector>

namespace zm::detail {

struct VorbisHeaders {
    const uint8_t *data[3];
    int size[3];
};

// ERR_INVALIDDATA when the block is neither form or a size overruns it.
int vorbis_headers_split(const uint8_t *extradata, int size, VorbisHeaders *out);
// The Xiph-laced block of three headers.
std::vector<uint8_t> vorbis_headers_join(const VorbisHeaders &headers);

} // namespace zm::detail

// Matroska CodecID strings and the codec ids they stand for, with the per-codec forms of
// CodecPrivate that differ from the stream's extradata.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zm::mkv {

// The codec of a CodecID (PCM variants chosen by `bit_depth`), or CODEC_ID_NONE.
int codec_from_name(const std::string &name, int bit_depth);
// The CodecID written for a codec, or null when Matroska has none.
const char *codec_name(int codec_id);
// Whether the WebM rules allow the codec.
bool webm_allows(int codec_id);

// FLAC's CodecPrivate is the "fLaC" marker and metadata blocks; streams carry the bare
// STREAMINFO block. Other codecs keep their bytes unchanged.
std::vector<uint8_t> extradata_from_private(int codec_id, const uint8_t *data, size_t size);
std::vector<uint8_t> private_from_extradata(int codec_id, const uint8_t *data, size_t size);

} // namespace zm::mkv

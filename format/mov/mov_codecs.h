// Sample-entry codes of MP4/QuickTime and the codec ids they stand for, and the codec
// configuration boxes (esds, dOps, dfLa) in the forms streams carry as extradata.
#pragma once

#include <cstdint>
#include <vector>

#include "format/mov/mov_box.h"

namespace zm::mov {

// The codec of a sample entry, or CODEC_ID_NONE.
int codec_from_entry(uint32_t type);
// The sample entry written for a codec: MP4 or QuickTime (which adds the PCM forms); 0 if none.
uint32_t entry_for_codec(int codec_id, bool quicktime);

// The ProRes entry: the stream's tag when it is a ProRes one, else the one of its profile.
uint32_t prores_entry(uint32_t codec_tag, int profile);

// MPEG-4 object types of the esds box.
int codec_from_object_type(int object_type);
int object_type_for_codec(int codec_id);

// esds: the decoder-specific info (AAC's AudioSpecificConfig) and the object type; false when
// the descriptors are malformed.
bool parse_esds(Reader r, int *object_type, std::vector<uint8_t> *config);
void write_esds(Writer &w, int object_type, int stream_type, const uint8_t *config, size_t size,
                uint32_t avg_bitrate, uint32_t track_id);

// Opus: the dOps box body to the "OpusHead" header and back; empty when malformed.
std::vector<uint8_t> opus_head_from_dops(Reader r);
std::vector<uint8_t> dops_from_opus_head(const uint8_t *head, size_t size);

// FLAC: the dfLa box body (after its version and flags) to the STREAMINFO block.
std::vector<uint8_t> streaminfo_from_dfla(Reader r);

// E-AC-3: the dec3 box body described by the syncframes of a first packet (each independent
// substream with its dependent ones); empty when the packet does not start with a syncframe.
std::vector<uint8_t> dec3_from_frames(const uint8_t *data, size_t size);

} // namespace zm::mov

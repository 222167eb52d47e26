// Side data of packets: typed byte blocks, each owned by its entry and followed by
// PACKET_PADDING zero bytes; the stream-level arrays of them; and the fixed layouts some types
// carry (serialised dictionaries, producer reference time, skip samples).
#pragma once

#include <cstddef>
#include <cstdint>

struct Dictionary;

// Zero bytes that always follow a payload or side-data block, so readers may run past the end.
inline constexpr int PACKET_PADDING = 64;

enum PacketSideDataType : int {
    PKT_DATA_PALETTE = 0,
    PKT_DATA_NEW_EXTRADATA = 1,
    PKT_DATA_PARAM_CHANGE = 2,
    PKT_DATA_H263_MB_INFO = 3,
    PKT_DATA_REPLAYGAIN = 4,
    PKT_DATA_DISPLAYMATRIX = 5,
    PKT_DATA_STEREO3D = 6,
    PKT_DATA_AUDIO_SERVICE_TYPE = 7,
    PKT_DATA_QUALITY_STATS = 8,
    PKT_DATA_FALLBACK_TRACK = 9,
    PKT_DATA_CPB_PROPERTIES = 10,
    PKT_DATA_SKIP_SAMPLES = 11,
    PKT_DATA_JP_DUALMONO = 12,
    PKT_DATA_STRINGS_METADATA = 13,
    PKT_DATA_SUBTITLE_POSITION = 14,
    PKT_DATA_MATROSKA_BLOCKADDITIONAL = 15,
    PKT_DATA_WEBVTT_IDENTIFIER = 16,
    PKT_DATA_WEBVTT_SETTINGS = 17,
    PKT_DATA_METADATA_UPDATE = 18,
    PKT_DATA_MPEGTS_STREAM_ID = 19,
    PKT_DATA_MASTERING_DISPLAY_METADATA = 20,
    PKT_DATA_SPHERICAL = 21,
    PKT_DATA_CONTENT_LIGHT_LEVEL = 22,
    PKT_DATA_A53_CC = 23,
    PKT_DATA_ENCRYPTION_INIT_INFO = 24,
    PKT_DATA_ENCRYPTION_INFO = 25,
    PKT_DATA_AFD = 26,
    PKT_DATA_PRFT = 27,
    PKT_DATA_ICC_PROFILE = 28,
    PKT_DATA_DOVI_CONF = 29,
    PKT_DATA_S12M_TIMECODE = 30,
    PKT_DATA_DYNAMIC_HDR10_PLUS = 31,
    PKT_DATA_IAMF_MIX_GAIN_PARAM = 32,
    PKT_DATA_IAMF_DEMIXING_INFO_PARAM = 33,
    PKT_DATA_IAMF_RECON_GAIN_INFO_PARAM = 34,
    PKT_DATA_AMBIENT_VIEWING_ENVIRONMENT = 35,
    PKT_DATA_FRAME_CROPPING = 36,
    PKT_DATA_LCEVC = 37,
    PKT_DATA_3D_REFERENCE_DISPLAYS = 38,
    PKT_DATA_RTCP_SR = 39,
    PKT_DATA_EXIF = 40,
    PKT_DATA_DYNAMIC_HDR_SMPTE_2094_50 = 41,
    PKT_DATA_HEVC_EL_DECODER_CONFIG = 42,
    PKT_DATA_NB // also the most entries one packet holds
};

struct PacketSideData {
    uint8_t *data; // owned, followed by PACKET_PADDING zero bytes
    size_t size;
    int type;
};

// The type's name, or null.
const char *packet_side_data_name(int type);

// Stream-level arrays. new/add replace the block of an existing entry of the type, else append;
// null on failure (add: the caller keeps `data`, which must carry the padding).
PacketSideData *side_data_array_new(PacketSideData **arr, int *n, int type, size_t size, int flags);
PacketSideData *side_data_array_add(PacketSideData **arr, int *n, int type, uint8_t *data,
                                    size_t size, int flags);
const PacketSideData *side_data_array_get(const PacketSideData *arr, int n, int type);
// Removes the last entry of the type; the array's last entry takes its place.
void side_data_array_remove(PacketSideData *arr, int *n, int type);
void side_data_array_free(PacketSideData **arr, int *n);

// A dictionary as key, 0, value, 0 for every entry, in a new block followed by padding (for
// direct use as side data). Null with *size 0 for no or an empty dictionary, or on failure.
uint8_t *packet_pack_dictionary(const Dictionary *dict, size_t *size);
// Sets every pair of a packed dictionary into *dict. ERR_INVALIDDATA for malformed bytes.
int packet_unpack_dictionary(const uint8_t *data, size_t size, Dictionary **dict);

// "Producer Reference Time": the block holds this record as it is laid out in memory.
struct ProducerReferenceTime {
    int64_t wallclock;
    int flags;
};
static_assert(sizeof(ProducerReferenceTime) == 16);

// "Skip Samples": counts of samples to skip at the start and to discard at the end, then two
// bytes carried unchanged between packets and frames.
inline constexpr size_t SKIP_SAMPLES_SIZE = 10;
struct SkipSamples {
    uint32_t skip_start;
    uint32_t discard_end;
    uint8_t skip_reason;
    uint8_t discard_reason;
};
void skip_samples_write(uint8_t out[SKIP_SAMPLES_SIZE], const SkipSamples &s);
// -EINVAL when the block is shorter than SKIP_SAMPLES_SIZE.
int skip_samples_read(const uint8_t *data, size_t size, SkipSamples *out);
struct Packet;
// A packet's "Skip Samples"; all zero without them.
SkipSamples packet_skip_samples(const Packet *pkt);

namespace zm::detail {
// Replaces the block of the entry of `type` or appends one when the array holds fewer than
// `max_entries`; null when it cannot (the caller keeps `data`), with *full set when the limit
// was the reason.
PacketSideData *side_data_array_put(PacketSideData **arr, int *n, int type, uint8_t *data,
                                    size_t size, int max_entries, bool *full);
// A block of size + PACKET_PADDING bytes with the padding zeroed (all of it with `zero_all`).
uint8_t *alloc_padded(size_t size, bool zero_all);
} // namespace zm::detail

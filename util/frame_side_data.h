// Side data of frames: typed blocks of bytes (each owning one buffer reference, with optional
// metadata) kept in arrays by frames, decoders and filter links, and the rules for inserting
// into such an array.
#pragma once

#include <cstddef>
#include <cstdint>

struct BufferRef;
struct Dictionary;

enum FrameSideDataType : int {
    FRAME_DATA_PANSCAN = 0,
    FRAME_DATA_A53_CC = 1,
    FRAME_DATA_STEREO3D = 2,
    FRAME_DATA_MATRIXENCODING = 3,
    FRAME_DATA_DOWNMIX_INFO = 4,
    FRAME_DATA_REPLAYGAIN = 5,
    FRAME_DATA_DISPLAYMATRIX = 6,
    FRAME_DATA_AFD = 7,
    FRAME_DATA_MOTION_VECTORS = 8,
    FRAME_DATA_SKIP_SAMPLES = 9,
    FRAME_DATA_AUDIO_SERVICE_TYPE = 10,
    FRAME_DATA_MASTERING_DISPLAY_METADATA = 11,
    FRAME_DATA_GOP_TIMECODE = 12,
    FRAME_DATA_SPHERICAL = 13,
    FRAME_DATA_CONTENT_LIGHT_LEVEL = 14,
    FRAME_DATA_ICC_PROFILE = 15,
    FRAME_DATA_S12M_TIMECODE = 16,
    FRAME_DATA_DYNAMIC_HDR_PLUS = 17,
    FRAME_DATA_REGIONS_OF_INTEREST = 18,
    FRAME_DATA_VIDEO_ENC_PARAMS = 19,
    FRAME_DATA_SEI_UNREGISTERED = 20,
    FRAME_DATA_FILM_GRAIN_PARAMS = 21,
    FRAME_DATA_DETECTION_BBOXES = 22,
    FRAME_DATA_DOVI_RPU_BUFFER = 23,
    FRAME_DATA_DOVI_METADATA = 24,
    FRAME_DATA_DYNAMIC_HDR_VIVID = 25,
    FRAME_DATA_AMBIENT_VIEWING_ENVIRONMENT = 26,
    FRAME_DATA_VIDEO_HINT = 27,
    FRAME_DATA_LCEVC = 28,
    FRAME_DATA_VIEW_ID = 29,
    FRAME_DATA_3D_REFERENCE_DISPLAYS = 30,
    FRAME_DATA_EXIF = 31,
    FRAME_DATA_DYNAMIC_HDR_SMPTE_2094_50 = 32,
    FRAME_DATA_IAMF_MIX_GAIN_PARAM = 33,
    FRAME_DATA_IAMF_DEMIXING_INFO_PARAM = 34,
    FRAME_DATA_IAMF_RECON_GAIN_INFO_PARAM = 35,
    FRAME_DATA_RAW_CAMERA_COLOR_PARAMS = 36,
    FRAME_DATA_NB
};

// Properties of a type.
inline constexpr unsigned SD_PROP_GLOBAL = 1; // describes the stream rather than one frame
inline constexpr unsigned SD_PROP_MULTI = 2;  // may occur several times in one array
inline constexpr unsigned SD_PROP_SIZE_DEPENDENT = 4;
inline constexpr unsigned SD_PROP_COLOR_DEPENDENT = 8;
inline constexpr unsigned SD_PROP_CHANNEL_DEPENDENT = 16;

// Insertion flags.
inline constexpr unsigned SD_UNIQUE = 1;  // remove every entry of the type first
inline constexpr unsigned SD_REPLACE = 2; // replace an existing entry instead of failing
inline constexpr unsigned SD_NEW_REF = 4; // side_data_add: reference the buffer, keep the caller's

struct SideDataDescriptor {
    const char *name;
    unsigned props;
};

struct FrameSideData {
    int type;
    uint8_t *data;
    size_t size;
    Dictionary *metadata;
    BufferRef *buf; // owns the bytes
};

// Null for a type without a descriptor.
const SideDataDescriptor *side_data_desc(int type);
const char *frame_side_data_name(int type);

// A fresh `size`-byte zeroed buffer inserted under the insertion rules; null on failure.
FrameSideData *side_data_new(FrameSideData ***arr, int *n, int type, size_t size, unsigned flags);
// Inserts *buf, clearing the caller's pointer (with SD_NEW_REF a new reference is made instead
// and *buf is left alone). On failure the caller keeps its reference.
FrameSideData *side_data_add(FrameSideData ***arr, int *n, int type, BufferRef **buf,
                             unsigned flags);
// Inserts an entry sharing src's buffer, with a copy of its metadata. -EEXIST when an entry of
// the type exists and neither SD_UNIQUE nor SD_REPLACE is given.
int side_data_clone(FrameSideData ***arr, int *n, const FrameSideData *src, unsigned flags);
const FrameSideData *side_data_get(FrameSideData *const *arr, int n, int type);
// Removal fills holes with the last entry, so the order of the rest is not kept.
void side_data_remove(FrameSideData ***arr, int *n, int type);
void side_data_remove_by_props(FrameSideData ***arr, int *n, unsigned props);
void side_data_free(FrameSideData ***arr, int *n);

namespace zm::detail {
// Appends an entry that takes over `buf` without looking at existing entries; on failure the
// caller keeps `buf`.
FrameSideData *side_data_append(FrameSideData ***arr, int *n, int type, BufferRef *buf);
} // namespace zm::detail

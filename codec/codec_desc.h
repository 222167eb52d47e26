// Codec descriptors: what is known about each coded format (its type, name and properties),
// independent of whether a decoder or encoder for it exists.
#pragma once

#include <span>

#include "codec/codec_id.h"
#include "util/media_type.h"

// Every picture (or audio packet) decodes on its own.
inline constexpr int CODEC_PROP_INTRA_ONLY = 1 << 0;
inline constexpr int CODEC_PROP_LOSSY = 1 << 1;
inline constexpr int CODEC_PROP_LOSSLESS = 1 << 2;
// Frames may be stored out of presentation order (B-frames).
inline constexpr int CODEC_PROP_REORDER = 1 << 3;
// Pictures may be coded as separate fields.
inline constexpr int CODEC_PROP_FIELDS = 1 << 4;
// The stream carries enhancement data for another stream.
inline constexpr int CODEC_PROP_ENHANCEMENT = 1 << 5;
inline constexpr int CODEC_PROP_BITMAP_SUB = 1 << 16;
inline constexpr int CODEC_PROP_TEXT_SUB = 1 << 17;

inline constexpr int PROFILE_UNKNOWN = -99;
inline constexpr int LEVEL_UNKNOWN = -99;

struct CodecProfile {
    int profile; // PROFILE_UNKNOWN ends a list
    const char *name;
};

struct CodecDescriptor {
    int id;
    int type; // MediaType
    const char *name;
    const char *long_name;
    int props;                     // CODEC_PROP_* bits
    const char *const *mime_types; // null-terminated, or null
    const CodecProfile *profiles;  // ends with PROFILE_UNKNOWN, or null
};

// The descriptor of the id, or null.
const CodecDescriptor *codec_descriptor_get(int id);
// The first descriptor with exactly that name, or null (also for a null name).
const CodecDescriptor *codec_descriptor_get_by_name(const char *name);
// Table order: null gives the first descriptor, the last gives null.
const CodecDescriptor *codec_descriptor_next(const CodecDescriptor *prev);
// The media type of the id, or MEDIA_TYPE_UNKNOWN.
int codec_get_type(int id);
// The descriptor's name; "none" for CODEC_ID_NONE, "unknown_codec" for an id without one.
const char *codec_get_name(int id);
// The name of a profile of the codec, or null.
const char *codec_profile_name(int id, int profile);

namespace zm::detail {
std::span<const CodecDescriptor> codec_descriptors();
} // namespace zm::detail

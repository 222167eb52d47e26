// The class descriptor: a static record that every loggable or option-bearing context points
// to from its first field.
#pragma once

#include <cstdint>

struct Option;
struct OptionRanges;

enum ClassCategory {
    CLASS_CATEGORY_NA = 0,
    CLASS_CATEGORY_INPUT = 1,
    CLASS_CATEGORY_OUTPUT = 2,
    CLASS_CATEGORY_MUXER = 3,
    CLASS_CATEGORY_DEMUXER = 4,
    CLASS_CATEGORY_ENCODER = 5,
    CLASS_CATEGORY_DECODER = 6,
    CLASS_CATEGORY_FILTER = 7,
    CLASS_CATEGORY_BITSTREAM_FILTER = 8,
    CLASS_CATEGORY_SWSCALER = 9,
    CLASS_CATEGORY_SWRESAMPLER = 10,
    CLASS_CATEGORY_HWDEVICE = 11,
    CLASS_CATEGORY_DEVICE_VIDEO_OUTPUT = 40,
    CLASS_CATEGORY_DEVICE_VIDEO_INPUT = 41,
    CLASS_CATEGORY_DEVICE_AUDIO_OUTPUT = 42,
    CLASS_CATEGORY_DEVICE_AUDIO_INPUT = 43,
    CLASS_CATEGORY_DEVICE_OUTPUT = 44,
    CLASS_CATEGORY_DEVICE_INPUT = 45,
    CLASS_CATEGORY_NB = 46,
};

// (major << 16) | (minor << 8) | micro of the utility library: 61.1.100.
inline constexpr int LIBUTIL_VERSION_INT = (61 << 16) | (1 << 8) | 100;

struct Class {
    const char *name;
    const char *(*instance_name_fn)(void *ctx);
    const Option *options;
    int layout_version;
    // Byte position of an int added to the level of messages at fatal or above; 0 = none.
    int level_offset_pos;
    // Byte position of a pointer to a parent context whose prefix goes first; 0 = none.
    int parent_context_pos;
    ClassCategory default_category;
    ClassCategory (*category_fn)(void *ctx);
    int (*ranges_fn)(OptionRanges **ranges, void *obj, const char *key, int flags);
    void *(*next_child_fn)(void *obj, void *prev);
    const Class *(*next_child_class_fn)(void **iter);
    // Byte position of a 32-bit state-flags word the option system reads; 0 = none.
    int state_flags_pos;
};

// The class of a context (its first field), or null.
inline const Class *context_class(const void *ctx)
{
    return ctx ? *static_cast<const Class *const *>(ctx) : nullptr;
}

const char *default_instance_name(void *ctx);
ClassCategory class_category(void *ctx);

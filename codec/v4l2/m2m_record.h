// What every memory-to-memory codec record and its private class share.
#pragma once

#include "codec/codec.h"
#include "util/class.h"

namespace zm::v4l2 {

constexpr Class private_class(const char *name, const struct Option *options)
{
    return Class{.name = name,
                 .instance_name_fn = nullptr,
                 .options = options,
                 .layout_version = 0,
                 .level_offset_pos = 0,
                 .parent_context_pos = 0,
                 .default_category = {},
                 .category_fn = nullptr,
                 .ranges_fn = nullptr,
                 .next_child_fn = nullptr,
                 .next_child_class_fn = nullptr,
                 .state_flags_pos = 0};
}

// The fields decoders and encoders fill alike.
constexpr Codec base_record(const char *name, const char *long_name, int id, const Class *cls)
{
    Codec c{};
    c.name = name;
    c.long_name = long_name;
    c.type = MEDIA_TYPE_VIDEO;
    c.id = id;
    c.priv_class = cls;
    c.caps_internal = CODEC_CAP_INTERNAL_INIT_CLEANUP;
    c.wrapper_name = "v4l2m2m";
    return c;
}

} // namespace zm::v4l2

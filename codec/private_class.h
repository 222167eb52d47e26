// The private option class of a codec record: a name and an option table.
#pragma once

#include "util/class.h"
#include "util/opt/opt.h"

namespace zm::detail {

constexpr Class codec_private_class(const char *name, const Option *options)
{
    return Class{
        .name = name,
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
        .state_flags_pos = 0,
    };
}

// Ends an option table.
inline constexpr Option OPTION_END = {nullptr, nullptr, 0, 0, {.i64 = 0}, 0, 0, 0, nullptr};

} // namespace zm::detail

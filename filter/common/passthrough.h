// Shared pieces of the simple filters: the pass-through pads and class boilerplate.
#pragma once
#include <cstdio>
#include <cstring>

#include "filter/filter.h"
#include "util/mem.h"
#include "util/log.h"
#include "util/opt/opt.h"

// A private class named like its filter, for the options of one filter.
#define ZM_FILTER_CLASS(var, cls_name, opts)                                                      \
    const Class var = {.name = cls_name,                                                           \
                       .instance_name_fn = default_instance_name,                                  \
                       .options = opts,                                                            \
                       .layout_version = LIBUTIL_VERSION_INT,                                      \
                       .default_category = CLASS_CATEGORY_FILTER}

// For a filter whose private context holds one library context (`member`, of class `child_cls`)
// as its child object, so that the library's own options are set through the filter.
template <typename Priv, auto Member, const Class *Child>
struct FilterOneChild {
    static void *next(void *obj, void *prev) { return prev ? nullptr : static_cast<Priv *>(obj)->*Member; }
    static const Class *next_class(void **iter)
    {
        const Class *c = *iter ? nullptr : Child;
        *iter = reinterpret_cast<void *>(1);
        return c;
    }
};

#define ZM_FILTER_CLASS_WITH_CHILD(var, cls_name, opts, Priv, member, child_cls)                   \
    const Class var = {.name = cls_name,                                                           \
                       .instance_name_fn = default_instance_name,                                  \
                       .options = opts,                                                            \
                       .layout_version = LIBUTIL_VERSION_INT,                                      \
                       .default_category = CLASS_CATEGORY_FILTER,                                  \
                       .next_child_fn = FilterOneChild<Priv, &Priv::member, &child_cls>::next,     \
                       .next_child_class_fn = FilterOneChild<Priv, &Priv::member, &child_cls>::next_class}

inline constexpr int FILTER_OPT_V = OPTION_FILTERING | OPTION_VIDEO;
inline constexpr int FILTER_OPT_A = OPTION_FILTERING | OPTION_AUDIO;
inline constexpr int FILTER_OPT_VA = OPTION_FILTERING | OPTION_VIDEO | OPTION_AUDIO;

extern const FilterPad passthrough_video_pad[1];
extern const FilterPad passthrough_audio_pad[1];
extern const FilterPad passthrough_video_pad_in[1];
extern const FilterPad passthrough_audio_pad_in[1];

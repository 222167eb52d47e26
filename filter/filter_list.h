// The built-in filters, in listing order (the buffer sources and sinks follow them).
#pragma once
#include "filter/filter.h"

// Holds one list of descriptor names that can be expanded into different code, and uses it here to
// declare each name as a `FilterDescriptor` constant. `ZM_FILTER_LIST` wraps each name in
// `ZM_FILTER(...)`, which is looked up only where the list is expanded, so a user defines
// `ZM_FILTER` first, expands the list, then undefines it. Entries have no separator between them,
// so the definition of `ZM_FILTER` must supply its own comma or semicolon. Each entry but the last
// needs its trailing backslash, or the macro ends early.
#define ZM_FILTER_LIST \
    ZM_FILTER(aformat_filter)                                                    \
    ZM_FILTER(amix_filter)                                                       \
    ZM_FILTER(anull_filter)                                                      \
    ZM_FILTER(anullsink_filter)                                                  \
    ZM_FILTER(apad_filter)                                                       \
    ZM_FILTER(aresample_filter)                                                  \
    ZM_FILTER(asetpts_filter)                                                    \
    ZM_FILTER(asettb_filter)                                                     \
    ZM_FILTER(asplit_filter)                                                     \
    ZM_FILTER(atrim_filter)                                                      \
    ZM_FILTER(color_filter)                                                      \
    ZM_FILTER(concat_filter)                                                     \
    ZM_FILTER(crop_filter)                                                       \
    ZM_FILTER(format_filter)                                                     \
    ZM_FILTER(fps_filter)                                                        \
    ZM_FILTER(hflip_filter)                                                      \
    ZM_FILTER(hstack_filter)                                                     \
    ZM_FILTER(hwdownload_filter)                                                 \
    ZM_FILTER(hwupload_filter)                                                   \
    ZM_FILTER(null_filter)                                                       \
    ZM_FILTER(nullsink_filter)                                                   \
    ZM_FILTER(overlay_filter)                                                    \
    ZM_FILTER(pad_filter)                                                        \
    ZM_FILTER(pan_filter)                                                        \
    ZM_FILTER(premultiply_dynamic_filter)                                        \
    ZM_FILTER(rotate_filter)                                                     \
    ZM_FILTER(scale_filter)                                                      \
    ZM_FILTER(setdar_filter)                                                     \
    ZM_FILTER(setpts_filter)                                                     \
    ZM_FILTER(setsar_filter)                                                     \
    ZM_FILTER(settb_filter)                                                      \
    ZM_FILTER(silence_filter)                                                    \
    ZM_FILTER(sine_filter)                                                       \
    ZM_FILTER(split_filter)                                                      \
    ZM_FILTER(testpattern_filter)                                                \
    ZM_FILTER(transpose_filter)                                                  \
    ZM_FILTER(trim_filter)                                                       \
    ZM_FILTER(unsand_filter)                                                     \
    ZM_FILTER(vflip_filter)                                                      \
    ZM_FILTER(volume_filter)                                                     \
    ZM_FILTER(vstack_filter)                                                     \
    ZM_FILTER(zscale_filter)

// The `extern` matters because a namespace-scope `const` object in C++ has internal linkage by
// default. A source file that defines one of these descriptors must see this declaration first, or
// write `extern` itself; otherwise its definition stays private to that file and references from
// elsewhere fail to link.
#define ZM_FILTER(name) extern const FilterDescriptor name;
// Becomes `extern const FilterDescriptor aformat_filter;` and so on down to `zscale_filter`.
// Repeating a name would be harmless here, since a declaration may recur, but an expansion that
// builds an array would get the entry twice. `ZM_FILTER_LIST` stays defined past this point, while
// `ZM_FILTER` is dropped so that an includer can give it another meaning without a redefinition
// clash.
ZM_FILTER_LIST
#undef ZM_FILTER

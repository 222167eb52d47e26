// The filter registry: every implemented filter in its fixed order, the buffer sources and
// sinks last.
#include <cstring>

#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/filter.h"
#include "filter/filter_list.h"

namespace {

const FilterDescriptor *const builtin_filters[] = {
#define ZM_FILTER(name) &name,
    ZM_FILTER_LIST
#undef ZM_FILTER
    &abuffer_filter,
    &buffer_filter,
    &abuffersink_filter,
    &buffersink_filter,
    nullptr,
};

// Both hold the caller's pointer without copying, so the data must stay valid while lookups run.
const FilterDescriptor *const *extra_filters = nullptr;
const char *hidden_builtin = nullptr;

// Leaves out the terminating null entry.
size_t builtin_count()
{
    return sizeof(builtin_filters) / sizeof(*builtin_filters) - 1;
}

} // namespace

// The cursor is a plain index that runs through the built-in filters and on into the extra list.
// At the end it is not advanced, so further calls return null again. The extra list must end with
// a null entry.
const FilterDescriptor *filter_iterate(void **opaque)
{
    auto i = reinterpret_cast<uintptr_t>(*opaque);
    const FilterDescriptor *f = nullptr;
    if (i < builtin_count() && hidden_builtin && !strcmp(builtin_filters[i]->name, hidden_builtin))
        i++;
    if (i < builtin_count()) {
        f = builtin_filters[i];
    } else if (extra_filters) {
        size_t e = i - builtin_count();
        f = extra_filters[e];
    }
    if (f)
        *opaque = reinterpret_cast<void *>(i + 1);
    return f;
}

// The first match wins, so a built-in filter hides an extra one of the same name unless it has
// been hidden itself.
const FilterDescriptor *filter_get_by_name(const char *name)
{
    if (!name)
        return nullptr;
    void *it = nullptr;
    while (const FilterDescriptor *f = filter_iterate(&it))
        if (!strcmp(f->name, name))
            return f;
    return nullptr;
}

// Replaces any list set before.
void zm::detail::filter_register_extra(const FilterDescriptor *const *list)
{
    extra_filters = list;
}

void zm::detail::filter_hide_builtin(const char *name)
{
    hidden_builtin = name;
}

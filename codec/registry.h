// Walking the constant lists of records (codecs, parsers, bitstream filters).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace zm::detail {

// The built-in records, then those tests add (either list may be null; both end with null). The
// cursor counts the records handed out so far, so a finished walk stays finished.
template <class Record>
const Record *registry_next(void **cursor, const Record *const *builtin, const Record *const *extra)
{
    auto index = reinterpret_cast<uintptr_t>(*cursor);
    uintptr_t i = 0;
    for (const Record *const *list : {builtin, extra}) {
        for (; list && *list; list++, i++) {
            if (i == index) {
                *cursor = reinterpret_cast<void *>(index + 1);
                return *list;
            }
        }
    }
    return nullptr;
}

} // namespace zm::detail

// Appending to a counted array of plain records on the library allocator.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>

#include "util/mem.h"

// Appends `item` to *array (holding *count records). Returns 0 or -ENOMEM, leaving the array
// as it was.
template <typename T> int array_append(T **array, int *count, const T &item)
{
    if (*count >= INT_MAX)
        return -ENOMEM;
    void *grown = mem_realloc_array(*array, size_t(*count) + 1, sizeof(T));
    if (!grown)
        return -ENOMEM;
    *array = static_cast<T *>(grown);
    (*array)[(*count)++] = item;
    return 0;
}

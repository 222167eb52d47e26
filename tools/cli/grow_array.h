// Room for one more element at the end of a heap array counted by an int.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>

#include "util/mem.h"

// Makes `(*array)[count]` usable; the caller stores it and raises its count. 0 or -ENOMEM.
template <typename T> int grow_array(T **array, int count)
{
    if (count >= INT_MAX)
        return -ENOMEM;
    void *grown = mem_realloc_array(*array, size_t(count) + 1, sizeof(T));
    if (!grown)
        return -ENOMEM;
    *array = static_cast<T *>(grown);
    return 0;
}

// Pieces shared by the summary printers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace zm::detail {

// Text written into a caller's fixed buffer: what does not fit is cut, the buffer stays
// terminated, and `len` counts what would have been written.
struct BoundedText {
    char *buf;
    size_t size;
    size_t len;

    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Drops everything from position n on.
    void truncate(size_t n);
    bool cut() const { return len + 1 > size; }
};

} // namespace zm::detail

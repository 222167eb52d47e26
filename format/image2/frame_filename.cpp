/*
 * Expands a numbered file name in one pass over the pattern. Characters go through Output, which
 * stops storing at the buffer's end and remembers the overflow, so a malformed pattern is still
 * reported ahead of a long name.
 */
#include "format/image2/frame_filename.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr int MAX_WIDTH = 32;

struct Output {
    char *buf;
    size_t size;
    size_t len = 0;
    bool overflow = false;
    void put(char c)
    {
        // Keeps one byte free for the final NUL.
        if (len + 1 < size)
            buf[len++] = c;
        else
            overflow = true;
    }
};

} // namespace

int frame_filename(char *buf, size_t buf_size, const char *pattern, int64_t number)
{
    if (!buf || !buf_size || !pattern)
        return -EINVAL;
    Output out{buf, buf_size};
    bool found = false;
    for (const char *p = pattern; *p; p++) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        if (p[1] == '%') {
            out.put('%');
            p++;
            continue;
        }
        int width = 0;
        const char *q = p + 1;
        while (*q >= '0' && *q <= '9') {
            width = width * 10 + (*q - '0');
            // Checking after each digit keeps width from overflowing and the number within digits.
            if (width > MAX_WIDTH)
                return -EINVAL;
            q++;
        }
        if (*q != 'd' || found)
            return -EINVAL;
        found = true;
        char digits[MAX_WIDTH + 24];
        std::snprintf(digits, sizeof digits, "%0*" PRId64, width, number);
        for (const char *d = digits; *d; d++)
            out.put(*d);
        // The loop's own p++ then steps over the 'd'.
        p = q;
    }
    buf[out.len] = '\0';
    if (!found)
        return -EINVAL;
    return out.overflow ? -ENAMETOOLONG : 0;
}

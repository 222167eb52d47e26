/*
 * Builds up text that starts in the struct's in-place array and moves to the heap once it outgrows
 * it. text_buffer_init must run first; the appending functions then ask room() for space, call
 * grow() when it is short, write what fits, and let add_len() update length and terminator. Since
 * str may point into the struct itself, a TextBuffer must not be copied or moved by value.
 * text_buffer_finalize frees heap storage.
 */
#include "util/parse/text_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_inplace(const TextBuffer *buf)
{
    return buf->str == buf->inplace;
}

// Grows the storage so that `extra` more bytes fit; returns false when it cannot (the caller
// then truncates).
bool grow(TextBuffer *buf, unsigned extra)
{
    if (buf->size_max <= TEXT_BUFFER_INPLACE_ONLY || buf->size >= buf->size_max)
        return false;
    // The extra 1 is the terminator, and a sum that wraps asks for size_max instead. With len
    // 1000, size 1004 and extra 10, needed is 1011 and one doubling gives 2008, if size_max allows
    // it.
    unsigned needed = buf->len + extra + 1u < buf->len ? buf->size_max : buf->len + extra + 1u;
    unsigned new_size = buf->size;
    while (new_size < needed && new_size < buf->size_max)
        new_size = new_size > buf->size_max / 2 ? buf->size_max : new_size * 2;
    char *grown = static_cast<char *>(is_inplace(buf) ? std::malloc(new_size)
                                                      : std::realloc(buf->str, new_size));
    if (!grown)
        return false;
    // realloc carries heap text over by itself, but in-place text needs this copy. len is capped
    // because after a truncation it can exceed size.
    if (is_inplace(buf))
        memcpy(grown, buf->str, std::min(buf->len, buf->size - 1) + 1);
    buf->str = grown;
    buf->size = new_size;
    return true;
}

// Counts the terminator's byte too, so n characters fit only when n is below the result.
unsigned room(const TextBuffer *buf)
{
    return buf->len < buf->size ? buf->size - buf->len : 0;
}

void add_len(TextBuffer *buf, size_t n)
{
    size_t len = std::min<size_t>(size_t(buf->len) + n, TEXT_BUFFER_UNLIMITED);
    buf->len = unsigned(len);
    if (buf->size)
        buf->str[std::min(buf->len, buf->size - 1)] = '\0';
}

} // namespace

void text_buffer_init(TextBuffer *buf, unsigned size_init, unsigned size_max)
{
    buf->str = buf->inplace;
    buf->len = 0;
    buf->size_max = std::max(size_max, TEXT_BUFFER_INPLACE_ONLY);
    buf->size = buf->size_max == TEXT_BUFFER_INPLACE_ONLY
                    ? TEXT_BUFFER_INPLACE_SIZE
                    : std::min(TEXT_BUFFER_INPLACE_SIZE, buf->size_max);
    buf->str[0] = '\0';
    // grow() adds the terminator byte itself, hence the minus one. If it fails, the in-place area
    // stays in use.
    if (size_init > buf->size)
        grow(buf, size_init - 1);
}

void text_buffer_vprintf(TextBuffer *buf, const char *fmt, va_list args)
{
    for (;;) {
        // vsnprintf consumes its va_list, and a second pass after growing needs the arguments
        // again.
        va_list copy;
        va_copy(copy, args);
        unsigned avail = room(buf);
        int n = vsnprintf(avail ? buf->str + buf->len : nullptr, avail, fmt, copy);
        va_end(copy);
        if (n < 0)
            return;
        // grow() can succeed and still fall short when size_max caps it; the next pass then finds
        // size at size_max, gets false and accepts the truncated output.
        if (unsigned(n) < avail || !grow(buf, unsigned(n))) {
            add_len(buf, unsigned(n));
            return;
        }
    }
}

void text_buffer_printf(TextBuffer *buf, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    text_buffer_vprintf(buf, fmt, args);
    va_end(args);
}

void text_buffer_append(TextBuffer *buf, const char *text, size_t n)
{
    if (room(buf) <= n)
        grow(buf, unsigned(std::min<size_t>(n, TEXT_BUFFER_UNLIMITED)));
    unsigned avail = room(buf);
    if (avail > 1)
        memcpy(buf->str + buf->len, text, std::min<size_t>(n, avail - 1));
    add_len(buf, n);
}

void text_buffer_append_chars(TextBuffer *buf, char c, unsigned count)
{
    if (room(buf) <= count)
        grow(buf, count);
    unsigned avail = room(buf);
    if (avail > 1)
        memset(buf->str + buf->len, c, std::min(count, avail - 1));
    add_len(buf, count);
}

void text_buffer_clear(TextBuffer *buf)
{
    buf->len = 0;
    buf->str[0] = '\0';
}

int text_buffer_finalize(TextBuffer *buf, char **out)
{
    int ret = 0;
    if (out) {
        size_t n = std::min(buf->len, buf->size - 1);
        char *copy = static_cast<char *>(std::malloc(n + 1));
        if (copy) {
            memcpy(copy, buf->str, n);
            copy[n] = '\0';
        } else {
            ret = -ENOMEM;
        }
        *out = copy;
    }
    if (!is_inplace(buf))
        std::free(buf->str);
    buf->str = buf->inplace;
    buf->size = 0;
    buf->len = 0;
    return ret;
}

// A growable text accumulator with an in-place area. Appending past the allocated size grows the
// storage (doubling, bounded by the maximum) and otherwise truncates; the length keeps counting
// the full text, so `len >= size` tells that the text was truncated. The text is always
// terminated.
#pragma once

#include <cstdarg>
#include <cstddef>

inline constexpr unsigned TEXT_BUFFER_INPLACE_SIZE = 1004;
// A maximum of 1 keeps the text in the in-place area.
inline constexpr unsigned TEXT_BUFFER_INPLACE_ONLY = 1;
inline constexpr unsigned TEXT_BUFFER_UNLIMITED = 0xFFFFFFFEu;

struct TextBuffer {
    char *str;
    unsigned len;
    unsigned size;
    unsigned size_max;
    char inplace[TEXT_BUFFER_INPLACE_SIZE];
};

void text_buffer_init(TextBuffer *buf, unsigned size_init, unsigned size_max);
void text_buffer_printf(TextBuffer *buf, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void text_buffer_vprintf(TextBuffer *buf, const char *fmt, va_list args);
void text_buffer_append(TextBuffer *buf, const char *text, size_t n);
void text_buffer_append_chars(TextBuffer *buf, char c, unsigned count);
void text_buffer_clear(TextBuffer *buf);
// Whether everything appended so far fits.
inline bool text_buffer_is_complete(const TextBuffer *buf)
{
    return buf->len < buf->size;
}
// Releases the storage; with `out`, hands a heap copy of the text (free with std::free) instead.
// Returns 0 or -ENOMEM.
int text_buffer_finalize(TextBuffer *buf, char **out);

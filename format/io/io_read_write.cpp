// Readers and writers of fixed-width integers, variable-length integers, strings and lines, all
// composed of the byte operations so that an exhausted stream yields zeros.
#include <cstdarg>
#include <cstring>

#include "format/io/io_context.h"
#include "util/error.h"
#include "util/log.h"
#include "util/parse/text_buffer.h"

namespace {

// Reads and writes binary integers, zero-ended strings and text lines on an IOContext. Wider
// integers are built from narrower ones down to io_read_byte and io_write_byte, while text blocks
// go through io_write or io_read. A loop that waits for a zero byte or a clear high bit also ends
// on an exhausted stream, since that yields zeros. The TextBuffer readers collect input in chunks
// of kTextChunk bytes and append each chunk. Their overwrite variants clear the buffer first and
// afterwards report a buffer that could not hold everything.
constexpr int kTextChunk = 1024;

bool is_line_end(int c)
{
    return c == '\n' || c == '\r';
}

// After a "\r", a following "\n" belongs to the same line end; anything else is put back.
void finish_carriage_return(IOContext *s)
{
    // At the end of the stream the read yields 0 without taking a byte, so stepping back then
    // would land on the "\r" itself and deliver it twice.
    int next = io_read_byte(s);
    if (next != '\n' && !io_at_end(s))
        io_skip(s, -1);
}

// Appends the code point as UTF-8 while it fits in `room` bytes; returns the bytes written.
int put_utf8(char *dst, int room, uint32_t cp)
{
    uint8_t bytes[4];
    int n;
    if (cp < 0x80) {
        bytes[0] = static_cast<uint8_t>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 4;
    }
    int written = 0;
    for (; written < n && written < room; written++)
        dst[written] = static_cast<char>(bytes[written]);
    return written;
}

// Decodes UTF-16 into UTF-8 with the byte order chosen by `read_unit`. The result counts the bytes
// taken from the stream, including a zero unit or a broken surrogate that ended the text, so a
// caller can work out what is left of a field of `maxlen` bytes. It does not shrink when `dst` is
// too small.
int get_str16(IOContext *s, int maxlen, char *dst, int dst_size,
              unsigned (*read_unit)(IOContext *))
{
    if (dst_size <= 0)
        return -EINVAL;
    int consumed = 0;
    int kept = 0;
    // A unit is read only if both its bytes lie within `maxlen`; with an odd limit such as 5, two
    // units are read and the fifth byte stays in the stream.
    while (consumed + 1 < maxlen) {
        uint32_t cp = read_unit(s);
        consumed += 2;
        if (!cp)
            break;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only a high surrogate followed by a low one makes a code point.
            if (cp >= 0xDC00 || consumed + 1 >= maxlen)
                break;
            uint32_t low = read_unit(s);
            consumed += 2;
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            // Each surrogate carries ten bits: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // One byte is held back for the final zero. Once the room is used up put_utf8 writes
        // nothing, but the loop goes on consuming units so that the stream position does not
        // depend on `dst_size`.
        kept += put_utf8(dst + kept, dst_size - 1 - kept, cp);
    }
    dst[kept] = 0;
    return consumed;
}

// Reads one UTF-8 sequence from `p`; returns the code point, or -1 for a malformed sequence
// (skipping it and the byte that broke it), or -2 when the text ends inside the sequence.
int64_t next_utf8(const uint8_t *&p)
{
    const uint8_t lead = *p++;
    if (lead < 0x80)
        return lead;
    int extra;
    uint32_t cp;
    if (lead >= 0xC0 && lead < 0xE0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return -1;
    }
    while (extra--) {
        const uint8_t c = *p;
        // The zero byte is tested before `p` moves, so the pointer cannot run past the end of the
        // string.
        if (!c)
            return -2;
        p++;
        if ((c & 0xC0) != 0x80)
            return -1;
        // Each continuation byte adds six bits below the earlier ones: E2 82 AC gives 2, then
        // 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return cp;
}

// Converts UTF-8 to UTF-16 and returns the bytes written, the two of the closing zero unit
// included. A malformed sequence is logged and left out while the rest is still written; text that
// breaks off inside a sequence ends the loop. Both cases return -EINVAL, yet the closing zero unit
// is written even then. A null `str` counts as empty and returns 2.
int put_str16(IOContext *s, const char *str, bool big_endian)
{
    auto put_unit = big_endian ? io_write_u16be : io_write_u16le;
    int written = 0;
    int ret = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(str ? str : "");
    while (*p) {
        int64_t cp = next_utf8(p);
        if (cp == -2) {
            ret = -EINVAL;
            break;
        }
        if (cp < 0) {
            log_message(s, LOG_ERROR, "Invalid UTF8 sequence in avio_put_str16%s\n",
                        big_endian ? "be" : "le");
            ret = -EINVAL;
            continue;
        }
        if (cp >= 0x10000) {
            // The offset 0x10000 is removed first so that 20 bits remain for the two units:
            // 0x1F600 becomes 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
            cp -= 0x10000;
            put_unit(s, static_cast<unsigned>(0xD800 | (cp >> 10)));
            put_unit(s, static_cast<unsigned>(0xDC00 | (cp & 0x3FF)));
            written += 4;
        } else {
            put_unit(s, static_cast<unsigned>(cp));
            written += 2;
        }
    }
    put_unit(s, 0);
    written += 2;
    return ret < 0 ? ret : written;
}

// Appends one line, line end included, a zero byte ending it unstored; returns the last byte.
int append_line(IOContext *s, TextBuffer *text, int64_t *appended)
{
    char chunk[kTextChunk];
    int c;
    do {
        int len = 0;
        do {
            c = io_read_byte(s);
            if (c)
                chunk[len++] = static_cast<char>(c);
        } while (c && !is_line_end(c) && len < kTextChunk);
        // A full chunk that does not finish the line is appended and the outer loop fills the next
        // one, so the line length is not bounded by the chunk. `appended` counts the bytes handed
        // over, whether or not the buffer could keep them.
        text_buffer_append(text, chunk, len);
        *appended += len;
    } while (c && !is_line_end(c));
    if (c == '\r')
        finish_carriage_return(s);
    return c;
}

} // namespace

// ---- integer readers ----

unsigned io_read_u16le(IOContext *s)
{
    // The first byte is read in a statement of its own because C++ does not fix the evaluation
    // order of the operands of `|`; with both reads in one expression the bytes could be swapped.
    // The bytes 34 12 give 0x1234. The wider readers follow the same pattern.
    unsigned v = io_read_byte(s);
    return v | (static_cast<unsigned>(io_read_byte(s)) << 8);
}

unsigned io_read_u24le(IOContext *s)
{
    unsigned v = io_read_u16le(s);
    return v | (static_cast<unsigned>(io_read_byte(s)) << 16);
}

unsigned io_read_u32le(IOContext *s)
{
    unsigned v = io_read_u16le(s);
    return v | (io_read_u16le(s) << 16);
}

uint64_t io_read_u64le(IOContext *s)
{
    uint64_t v = io_read_u32le(s);
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    return v | (static_cast<uint64_t>(io_read_u32le(s)) << 32);
}

unsigned io_read_u16be(IOContext *s)
{
    unsigned v = static_cast<unsigned>(io_read_byte(s)) << 8;
    return v | io_read_byte(s);
}

unsigned io_read_u24be(IOContext *s)
{
    unsigned v = io_read_u16be(s) << 8;
    return v | io_read_byte(s);
}

unsigned io_read_u32be(IOContext *s)
{
    unsigned v = io_read_u16be(s) << 16;
    return v | io_read_u16be(s);
}

uint64_t io_read_u64be(IOContext *s)
{
    uint64_t v = static_cast<uint64_t>(io_read_u32be(s)) << 32;
    return v | io_read_u32be(s);
}

// Reads groups of seven bits, most significant first, while the high bit is set: 81 00 gives (1 <<
// 7) | 0 = 128. The number of bytes is not limited, so with more than 64 bits of groups the
// earliest bits are shifted out.
uint64_t io_read_varlen(IOContext *s)
{
    uint64_t v = 0;
    int c;
    do {
        c = io_read_byte(s);
        v = (v << 7) | (c & 0x7F);
    } while (c & 0x80);
    return v;
}

// Reads groups of seven bits, least significant first: AC 02 gives 0x2C + (2 << 7) = 300. Up to
// eight bytes are consumed so that padded encodings are passed over, but only the first five add
// to the value, and the result keeps its low 32 bits.
unsigned io_read_leb128(IOContext *s)
{
    constexpr int kMaxBytes = 8;
    constexpr int kValueBytes = 5;
    uint64_t v = 0;
    for (int i = 0; i < kMaxBytes; i++) {
        int c = io_read_byte(s);
        if (i < kValueBytes)
            v |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
        if (!(c & 0x80))
            break;
    }
    return static_cast<unsigned>(v);
}

// ---- strings and lines ----

int io_get_str(IOContext *s, int maxlen, char *dst, int dst_size)
{
    if (dst_size <= 0)
        return -EINVAL;
    int consumed = 0;
    int kept = 0;
    while (consumed < maxlen) {
        int c = io_read_byte(s);
        consumed++;
        if (!c)
            break;
        // Bytes that do not fit are still read, which leaves the stream behind the string. For
        // "abc" and its zero byte with `dst_size` 3, "ab" is stored and 4 returned.
        if (kept < dst_size - 1)
            dst[kept++] = static_cast<char>(c);
    }
    dst[kept] = 0;
    return consumed;
}

int io_get_str16le(IOContext *s, int maxlen, char *dst, int dst_size)
{
    return get_str16(s, maxlen, dst, dst_size, io_read_u16le);
}

int io_get_str16be(IOContext *s, int maxlen, char *dst, int dst_size)
{
    return get_str16(s, maxlen, dst, dst_size, io_read_u16be);
}

// Stores the line with its end byte, cut to `maxlen - 1` bytes; the remainder of a longer line is
// read and dropped, so the next call starts on a new line. Of a "\r\n" pair only the "\r" is
// stored. The result is the stored length, not the bytes consumed.
int io_get_line(IOContext *s, char *dst, int maxlen)
{
    if (maxlen <= 0)
        return -EINVAL;
    int stored = 0;
    int c;
    do {
        c = io_read_byte(s);
        if (c && stored < maxlen - 1)
            dst[stored++] = static_cast<char>(c);
    } while (c && !is_line_end(c));
    dst[stored] = 0;
    if (c == '\r')
        finish_carriage_return(s);
    return stored;
}

int io_get_chomp_line(IOContext *s, char *dst, int maxlen)
{
    int len = io_get_line(s, dst, maxlen);
    while (len > 0) {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed. The range
        // 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return, so the
        // line end goes together with trailing blanks.
        const auto c = static_cast<unsigned char>(dst[len - 1]);
        if (c != ' ' && (c < 0x09 || c > 0x0D))
            break;
        dst[--len] = 0;
    }
    return len;
}

int64_t io_read_line_to_text(IOContext *s, TextBuffer *text)
{
    int64_t appended = 0;
    int c = append_line(s, text, &appended);
    // A last byte of 0 can mean an empty line end, an error or the end of the stream. The error is
    // looked at first, and the end is reported only if nothing was appended, so a final line
    // without a line end is still delivered.
    if (!c && s->error)
        return s->error;
    if (!c && !appended && io_at_end(s))
        return ERR_EOF;
    return appended;
}

int64_t io_read_line_to_text_overwrite(IOContext *s, TextBuffer *text)
{
    text_buffer_clear(text);
    int64_t ret = io_read_line_to_text(s, text);
    if (ret < 0)
        return ret;
    return text_buffer_is_complete(text) ? ret : -ENOMEM;
}

// Reads up to a zero byte, which is consumed but not stored, or up to `max_len` bytes; a negative
// `max_len` means no limit. With 1500 the chunks hold at most 1024 and 476 bytes, and a zero byte
// after the limit stays unread. Bytes appended before an error remain in `text`.
int64_t io_read_string_to_text(IOContext *s, TextBuffer *text, int64_t max_len)
{
    char chunk[kTextChunk];
    int64_t read = 0;
    int c = 1;
    while (c && (max_len < 0 || read < max_len)) {
        int len = 0;
        while (len < kTextChunk && (max_len < 0 || read + len < max_len)) {
            c = io_read_byte(s);
            if (!c)
                break;
            chunk[len++] = static_cast<char>(c);
        }
        text_buffer_append(text, chunk, len);
        read += len;
    }
    if (s->error)
        return s->error;
    if (!read && io_at_end(s))
        return ERR_EOF;
    return read;
}

int64_t io_read_string_to_text_overwrite(IOContext *s, TextBuffer *text, int64_t max_len)
{
    text_buffer_clear(text);
    int64_t ret = io_read_string_to_text(s, text, max_len);
    if (ret < 0)
        return ret;
    return text_buffer_is_complete(text) ? ret : -ENOMEM;
}

// Copies at most `max_bytes` raw bytes, zeros included. Reaching the end of the stream early
// counts as success, and the result is 0 rather than a length; the amount copied shows only in
// `text`.
int io_read_to_text(IOContext *s, TextBuffer *text, int64_t max_bytes)
{
    uint8_t chunk[kTextChunk];
    while (max_bytes > 0) {
        int want = static_cast<int>(max_bytes < kTextChunk ? max_bytes : kTextChunk);
        int ret = io_read(s, chunk, want);
        if (ret == ERR_EOF || ret == 0)
            break;
        if (ret < 0)
            return ret;
        text_buffer_append(text, reinterpret_cast<const char *>(chunk), ret);
        max_bytes -= ret;
    }
    return text_buffer_is_complete(text) ? 0 : -ENOMEM;
}

// ---- integer writers ----

void io_write_u16le(IOContext *s, unsigned v)
{
    io_write_byte(s, v & 0xFF);
    io_write_byte(s, (v >> 8) & 0xFF);
}

void io_write_u24le(IOContext *s, unsigned v)
{
    io_write_u16le(s, v & 0xFFFF);
    io_write_byte(s, (v >> 16) & 0xFF);
}

void io_write_u32le(IOContext *s, unsigned v)
{
    io_write_u16le(s, v & 0xFFFF);
    io_write_u16le(s, v >> 16);
}

void io_write_u64le(IOContext *s, uint64_t v)
{
    io_write_u32le(s, static_cast<unsigned>(v));
    io_write_u32le(s, static_cast<unsigned>(v >> 32));
}

void io_write_u16be(IOContext *s, unsigned v)
{
    io_write_byte(s, (v >> 8) & 0xFF);
    io_write_byte(s, v & 0xFF);
}

void io_write_u24be(IOContext *s, unsigned v)
{
    io_write_u16be(s, (v >> 8) & 0xFFFF);
    io_write_byte(s, v & 0xFF);
}

void io_write_u32be(IOContext *s, unsigned v)
{
    io_write_u16be(s, v >> 16);
    io_write_u16be(s, v & 0xFFFF);
}

void io_write_u64be(IOContext *s, uint64_t v)
{
    io_write_u32be(s, static_cast<unsigned>(v >> 32));
    io_write_u32be(s, static_cast<unsigned>(v));
}

void io_write_leb128(IOContext *s, uint64_t value)
{
    // Finds the index of the highest set bit. The `| 1` keeps zero away from __builtin_clzll,
    // which is undefined for it, and makes zero take one byte. For 300 the index is 8, so `len` is
    // 15 / 7 = 2 and the bytes are AC 02.
    const int bits = 63 - __builtin_clzll(value | 1);
    const int len = (bits + 7) / 7;
    for (int i = 0; i < len; i++) {
        int byte = static_cast<int>((value >> (7 * i)) & 0x7F);
        io_write_byte(s, i + 1 < len ? byte | 0x80 : byte);
    }
}

// ---- strings and text ----

int io_put_str(IOContext *s, const char *str)
{
    if (!str) {
        io_write_byte(s, 0);
        return 1;
    }
    // The terminating zero is written and counted too, so a null string and an empty one both
    // produce one zero byte and return 1.
    const size_t len = std::strlen(str) + 1;
    if (len > INT32_MAX)
        return -EINVAL;
    io_write(s, reinterpret_cast<const uint8_t *>(str), static_cast<int>(len));
    return static_cast<int>(len);
}

int avio_put_str16le(IOContext *s, const char *str)
{
    return put_str16(s, str, false);
}

int avio_put_str16be(IOContext *s, const char *str)
{
    return put_str16(s, str, true);
}

int io_printf(IOContext *s, const char *fmt, ...)
{
    TextBuffer text;
    text_buffer_init(&text, 0, TEXT_BUFFER_UNLIMITED);
    va_list args;
    va_start(args, fmt);
    text_buffer_vprintf(&text, fmt, args);
    va_end(args);
    if (!text_buffer_is_complete(&text) || text.len > INT32_MAX) {
        text_buffer_finalize(&text, nullptr);
        // The failure is also stored in the context, so a caller that ignores the result of the
        // call still finds it later. Nothing has been written to the stream at this point.
        s->error = -ENOMEM;
        return -ENOMEM;
    }
    const int len = static_cast<int>(text.len);
    io_write(s, reinterpret_cast<const uint8_t *>(text.str), len);
    text_buffer_finalize(&text, nullptr);
    return len;
}

// The array ends at a null pointer, and a null array writes nothing. The strings follow one
// another without separators or zero bytes.
void io_write_string_array(IOContext *s, const char *const *strings)
{
    for (; strings && *strings; strings++)
        io_write(s, reinterpret_cast<const uint8_t *>(*strings),
                 static_cast<int>(std::strlen(*strings)));
}

// Rewrites the line ends of `text` to `ending`, taking "\n", "\r" and "\r\n" as one end each. A
// last line without an end gets one too: "a\r\nb" becomes "a\nb\n" with the default. Empty text
// writes nothing, and a given `length` allows text without a terminating zero.
void io_write_lines(IOContext *s, const char *text, int64_t length, const char *ending)
{
    if (!text)
        return;
    if (length < 0)
        length = static_cast<int64_t>(std::strlen(text));
    if (!ending)
        ending = "\n";
    const int ending_len = static_cast<int>(std::strlen(ending));
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = p + length;
    while (p < end) {
        const uint8_t *line = p;
        while (p < end && !is_line_end(*p))
            p++;
        io_write(s, line, static_cast<int>(p - line));
        io_write(s, reinterpret_cast<const uint8_t *>(ending), ending_len);
        // The bounds test comes before `p[1]`, so a "\r" as the last byte is not followed by a
        // read beyond `length`.
        if (p < end && *p == '\r' && p + 1 < end && p[1] == '\n')
            p++;
        if (p < end)
            p++;
    }
}

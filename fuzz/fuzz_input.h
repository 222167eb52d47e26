// Pieces the fuzz targets share: a reader that takes parameters off the front of the input, and a
// seekable byte source over the rest.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "format/io/io_context.h"
#include "util/error.h"
#include "util/mem.h"

namespace zm::fuzz {

// Takes little-endian numbers off the front of the data; zeroes once it runs out.
struct FuzzInput {
    const uint8_t *data;
    size_t size;

    uint64_t take(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes && size; i++, data++, size--)
            v |= uint64_t{*data} << (8 * i);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    // The rest of the data as zero-terminated text (inner zero bytes end it early).
    std::string rest_text() const
    {
        return std::string(reinterpret_cast<const char *>(data), size).c_str();
    }
};

// Whether expression text may run for as long as it says, by design: a loop, iterating functions
// (up to a thousand evaluations of their argument each) inside one another, or many of the
// functions that evaluate their argument twice (nesting doubles the work at each level). The
// targets parse such texts without running them. Blanks inside names are ignored by the parser.
inline bool runs_long(const std::string &text)
{
    std::string packed;
    for (char c : text)
        if (!std::strchr(" \t\n\v\f\r", c))
            packed += c;
    const auto count = [&packed](std::initializer_list<const char *> names) {
        int n = 0;
        for (const char *name : names)
            for (size_t at = packed.find(name); at != std::string::npos;
                 at = packed.find(name, at + 1))
                n++;
        return n;
    };
    const int iterating = count({"taylor(", "root("});
    const int doubling = count({"sgn(", "clip("});
    return count({"while("}) > 0 || iterating > 1 || doubling > 12 || (iterating && doubling > 4);
}

// A seekable read-only source over the caller's bytes; it can also answer with less than asked
// and fail with an I/O error once reading passes `fail_at`.
struct ByteSource {
    const uint8_t *data;
    int64_t size;
    int64_t pos = 0;
    bool short_reads = false;
    int64_t fail_at = -1;

    static int read(void *opaque, uint8_t *buf, int n)
    {
        auto *s = static_cast<ByteSource *>(opaque);
        if (s->fail_at >= 0 && s->pos >= s->fail_at)
            return -EIO;
        int64_t len = std::min<int64_t>(n, s->size - s->pos);
        if (s->short_reads && len > 1)
            len = (len + 1) / 2;
        if (len <= 0)
            return ERR_EOF;
        std::memcpy(buf, s->data + s->pos, static_cast<size_t>(len));
        s->pos += len;
        return static_cast<int>(len);
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *s = static_cast<ByteSource *>(opaque);
        if (whence & IO_SEEK_SIZE)
            return s->size;
        switch (whence & ~IO_SEEK_FORCE) {
        case IO_SEEK_SET: break;
        case IO_SEEK_CUR: offset += s->pos; break;
        case IO_SEEK_END: offset += s->size; break;
        default: return -EINVAL;
        }
        if (offset < 0)
            return -EINVAL;
        s->pos = offset;
        return offset;
    }

    // A reading context with a small buffer so refills and seeks back happen often.
    IOContext *open(int buffer_size = 4096, bool seekable = true)
    {
        auto *buf = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(buffer_size)));
        if (!buf)
            return nullptr;
        IOContext *pb =
            io_alloc_context(buf, buffer_size, 0, this, read, nullptr, seekable ? seek : nullptr);
        if (!pb) {
            mem_free(buf);
            return nullptr;
        }
        pb->owns_buffer = 1;
        pb->seekable = seekable ? IO_SEEKABLE_NORMAL : 0;
        return pb;
    }
};

} // namespace zm::fuzz

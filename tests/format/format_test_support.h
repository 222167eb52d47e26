// Shared pieces of the container tests: a log capture and a byte source over memory.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/io/io_context.h"
#include "tests/support/log_capture.h"
#include "util/error.h"
#include "util/log.h"

namespace zm_test {

// Container tests run the global level at `level` and keep what passes it.
struct LogCapture : zm::test::LogCapture {
    explicit LogCapture(int level = LOG_DEBUG) : zm::test::LogCapture({.set_level = level}) {}
    static bool has(const char *part) { return contains(part); }
};

// Bytes served to an IOContext in chunks; counts reads and seeks, can fail after a position and
// can refuse to seek.
struct MemorySource {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    int chunk = INT_MAX;
    int64_t fail_at = -1;
    int reads = 0;
    int seeks = 0;
    bool seekable = true;

    static int read(void *opaque, uint8_t *buf, int size)
    {
        auto *s = static_cast<MemorySource *>(opaque);
        s->reads++;
        if (s->fail_at >= 0 && s->pos >= s->fail_at)
            return -EIO;
        int64_t n = std::min<int64_t>(
            {static_cast<int64_t>(size), s->chunk, static_cast<int64_t>(s->data.size()) - s->pos});
        if (n <= 0)
            return ERR_EOF;
        std::memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return static_cast<int>(n);
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *s = static_cast<MemorySource *>(opaque);
        if (whence & IO_SEEK_SIZE)
            return static_cast<int64_t>(s->data.size());
        if (!s->seekable)
            return -ESPIPE;
        whence &= ~IO_SEEK_FORCE;
        if (whence == IO_SEEK_END)
            offset += static_cast<int64_t>(s->data.size());
        else if (whence == IO_SEEK_CUR)
            offset += s->pos;
        if (offset < 0)
            return -EINVAL;
        s->seeks++;
        s->pos = offset;
        return offset;
    }

    // A reading context over this source (io_free_context frees it).
    IOContext *open(int buffer_size = 4096)
    {
        IOContext *pb =
            io_alloc_context(nullptr, 0, 0, this, read, nullptr, seekable ? seek : nullptr);
        if (pb) {
            pb->seekable = seekable ? IO_SEEKABLE_NORMAL : 0;
            io_realloc_buffer(pb, buffer_size);
        }
        return pb;
    }
};

} // namespace zm_test

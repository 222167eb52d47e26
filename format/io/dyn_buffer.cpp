/*
 * Collects what an I/O context writes in memory, or just counts it. open_memory_sink allocates the
 * context with a DynBuffer record as its opaque pointer; bytes then pass from the context's buffer
 * through dyn_write, dyn_packet_write or null_write, which advance pos and size. Plain buffers and
 * counters can seek, so a writer may go back and patch earlier bytes. The record lags behind the
 * context until a flush, so the get and close functions flush before reading size, unless the
 * bytes still sit in the I/O buffer.
 */
#include "format/io/dyn_buffer.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "util/error.h"
#include "util/mem.h"

namespace {

struct DynBuffer {
    int pos;
    int size;
    int allocated_size;
    uint8_t *block;
    int io_buffer_size;
    uint8_t *io_buffer;
};

// The context, its record and its I/O buffer (right after the record) share one allocation, the
// context first, so that freeing the context frees all three.
struct DynAllocation {
    IOContext ctx;
    DynBuffer dyn;
};

DynBuffer *record_of(IOContext *s)
{
    // The cast relies on ctx being the first member, so the context must be one that
    // open_memory_sink made.
    return &reinterpret_cast<DynAllocation *>(s)->dyn;
}

int grow_block(DynBuffer *d, int64_t new_size)
{
    if (new_size <= d->allocated_size)
        return 0;
    int64_t cap = d->allocated_size;
    if (!cap)
        cap = new_size;
    // Growing by half keeps small writes from reallocating each time: with 1024 allocated and 1100
    // wanted, cap becomes 1024 + 512 + 1 = 1537. The clamp cannot stall the loop, because callers
    // refuse a new_size above INT32_MAX.
    while (cap < new_size)
        cap = std::min<int64_t>(cap + cap / 2 + 1, INT32_MAX);
    auto *block = static_cast<uint8_t *>(mem_realloc(d->block, cap));
    if (!block) {
        // The old block stays in d->block, so that closing can still free it.
        d->pos = d->size = 0;
        return -ENOMEM;
    }
    d->block = block;
    d->allocated_size = static_cast<int>(cap);
    return 0;
}

int append(DynBuffer *d, const uint8_t *buf, int size)
{
    std::memcpy(d->block + d->pos, buf, size);
    d->pos += size;
    d->size = std::max(d->size, d->pos);
    return size;
}

int dyn_write(void *opaque, const uint8_t *buf, int size)
{
    auto *d = static_cast<DynBuffer *>(opaque);
    // Added in 64 bits, so that a sum past INT32_MAX is seen and refused instead of wrapping.
    const int64_t new_size = static_cast<int64_t>(d->pos) + size;
    if (size < 0 || new_size > INT32_MAX)
        return -ERANGE;
    int ret = grow_block(d, new_size);
    return ret < 0 ? ret : append(d, buf, size);
}

int dyn_packet_write(void *opaque, const uint8_t *buf, int size)
{
    auto *d = static_cast<DynBuffer *>(opaque);
    constexpr int kLengthBytes = 4;
    const int64_t new_size = static_cast<int64_t>(d->pos) + size + kLengthBytes;
    if (size < 0 || new_size > INT32_MAX)
        return -ERANGE;
    int ret = grow_block(d, new_size);
    if (ret < 0)
        return ret;
    // A size of 300 is stored as the bytes 0, 0, 1, 44. The value returned below counts the
    // payload without these four.
    const uint8_t length[kLengthBytes] = {
        static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
        static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    append(d, length, kLengthBytes);
    return append(d, buf, size);
}

int64_t dyn_seek(void *opaque, int64_t offset, int whence)
{
    auto *d = static_cast<DynBuffer *>(opaque);
    if (whence & IO_SEEK_SIZE)
        return d->size;
    if (whence == IO_SEEK_CUR)
        offset += d->pos;
    else if (whence == IO_SEEK_END)
        offset += d->size;
    else if (whence != IO_SEEK_SET)
        return -EINVAL;
    if (offset < 0)
        return -EINVAL;
    if (offset > INT32_MAX)
        return -ERANGE;
    // A position past the end is accepted; size follows when something is written there.
    d->pos = static_cast<int>(offset);
    return offset;
}

int null_write(void *opaque, const uint8_t *, int size)
{
    auto *d = static_cast<DynBuffer *>(opaque);
    const int64_t new_size = static_cast<int64_t>(d->pos) + size;
    if (size < 0 || new_size > INT32_MAX)
        return -ERANGE;
    d->pos = static_cast<int>(new_size);
    d->size = std::max(d->size, d->pos);
    return size;
}

int open_memory_sink(IOContext **out, int io_size, int max_packet_size, IoWriteFn write_fn,
                     IoSeekFn seek_fn)
{
    *out = nullptr;
    // Zeroed memory gives the record its starting state: no block, and pos, size and
    // allocated_size at 0.
    auto *all = static_cast<DynAllocation *>(mem_allocz(sizeof(DynAllocation) + io_size));
    if (!all)
        return -ENOMEM;
    all->dyn.io_buffer_size = io_size;
    all->dyn.io_buffer = reinterpret_cast<uint8_t *>(all + 1);
    io_init_context(&all->ctx, all->dyn.io_buffer, io_size, 1, &all->dyn, nullptr, write_fn,
                    seek_fn);
    // Set after io_init_context, which clears the whole context.
    all->ctx.max_packet_size = max_packet_size;
    *out = &all->ctx;
    return 0;
}

} // namespace

int io_open_dyn_buf(IOContext **out)
{
    return open_memory_sink(out, DYN_BUFFER_IO_SIZE, 0, dyn_write, dyn_seek);
}

int io_open_dyn_packet_buf(IOContext **out, int max_packet_size)
{
    if (max_packet_size <= 0) {
        *out = nullptr;
        return -EINVAL;
    }
    return open_memory_sink(out, max_packet_size, max_packet_size, dyn_packet_write, nullptr);
}

int io_get_dyn_buf(IOContext *s, uint8_t **out)
{
    DynBuffer *d = record_of(s);
    // Nothing written out yet: the bytes are all in the I/O buffer. A packet buffer always
    // goes through its sink, so that the bytes carry their length prefix.
    if (!s->writeouts_done && !s->error && !s->max_packet_size) {
        *out = s->buffer;
        // The high mark counts too, since the writer may have moved back: cursor at 40 with 100
        // bytes written gives 100.
        return static_cast<int>(std::max(s->cursor, s->written_high_mark) - s->buffer);
    }
    io_flush(s);
    *out = d->block;
    return d->size;
}

int io_close_dyn_buf(IOContext *s, uint8_t **out)
{
    *out = nullptr;
    if (!s)
        return 0;
    DynBuffer *d = record_of(s);
    int padding = 0;
    if (!s->max_packet_size) {
        // The padding goes after the data, also when the writer had moved back into it.
        io_flush(s);
        io_seek(s, d->size, IO_SEEK_SET);
        io_fill(s, 0, DYN_BUFFER_PADDING);
        padding = DYN_BUFFER_PADDING;
    }
    io_flush(s);
    const int error = s->error;
    // After 10 bytes the padded block has size 74, and 74 - 64 reports 10. A packet buffer gets no
    // padding, so nothing is subtracted.
    const int size = d->size - padding;
    // Copied out first, because io_free_context releases the record together with the context.
    uint8_t *block = d->block;
    io_free_context(&s);
    if (error < 0) {
        mem_free(block);
        return error;
    }
    *out = block;
    return size;
}

void io_reset_dyn_buf(IOContext *s)
{
    DynBuffer *d = record_of(s);
    // The callbacks and the packet size are saved because io_init_context wipes them.
    const IoWriteFn write_fn = s->write_fn;
    const IoSeekFn seek_fn = s->seek_fn;
    const int max_packet_size = s->max_packet_size;
    io_init_context(s, d->io_buffer, d->io_buffer_size, 1, d, nullptr, write_fn, seek_fn);
    s->max_packet_size = max_packet_size;
    // The block and its allocated_size stay, so the next round of writes reuses the memory.
    d->pos = d->size = 0;
}

void io_free_dyn_buf(IOContext **ps)
{
    if (!ps || !*ps)
        return;
    // The block is a separate allocation and is reachable through the record, so it goes before
    // the context.
    mem_free(record_of(*ps)->block);
    io_free_context(ps);
}

int io_open_null_buf(IOContext **out)
{
    return open_memory_sink(out, DYN_BUFFER_IO_SIZE, 0, null_write, dyn_seek);
}

int io_close_null_buf(IOContext *s)
{
    if (!s)
        return 0;
    io_flush(s);
    const int ret = s->error ? s->error : record_of(s)->size;
    io_free_context(&s);
    return ret;
}

/*
 * Buffers bytes between callers and the read, write and seek callbacks of an IOContext. When
 * reading, io_refill fills the buffer, data_end marks the end of the valid bytes and position is
 * the stream offset of data_end. When writing, data_end marks the end of the room, position is the
 * offset of the buffer's start, and written_high_mark keeps the furthest byte written while the
 * cursor may move back. Code that moves or drops buffered bytes first folds them into a running
 * checksum. Write errors and read errors other than the end are stored in the context.
 */
#include "format/io/io_context.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"

using namespace zm::detail;

namespace {

// For a read context this is the number of valid bytes, consumed ones included; for a write
// context it is the capacity.
int64_t buffered(const IOContext *s)
{
    return s->data_end - s->buffer;
}

bool has_sink(const IOContext *s)
{
    return s->write_fn || s->write_marker_fn;
}

void free_owned_buffer(IOContext *s)
{
    // A buffer supplied from outside is left alone; owns_buffer is set only for those installed by
    // replace_buffer.
    if (s->owns_buffer)
        mem_free(s->buffer);
    s->owns_buffer = 0;
}

// Takes ownership of the new buffer. The cursor, data_end and the marks still point into the old
// one, so the caller must set them before they are used again.
void replace_buffer(IOContext *s, uint8_t *buffer, int capacity)
{
    free_owned_buffer(s);
    s->buffer = buffer;
    s->buffer_capacity = capacity;
    s->owns_buffer = 1;
}

// One call of the sink. A stored error drops the data, but positions still advance so that a
// muxer finishes its bookkeeping and reports the error at close.
void write_out(IOContext *s, const uint8_t *data, int len)
{
    if (!s->error) {
        int ret = 0;
        if (s->write_marker_fn)
            ret = s->write_marker_fn(s->opaque, data, len, s->current_marker, s->marker_time);
        else if (s->write_fn)
            ret = s->write_fn(s->opaque, data, len);
        if (ret < 0) {
            s->error = ret;
        } else {
            s->written_total += len;
            // Rewriting earlier bytes must not shrink the extent: with 1000 bytes out, patching 4
            // at offset 0 leaves it at 1000.
            s->written_extent = std::max(s->written_extent, s->position + len);
        }
    }
    // Sync point and boundary markers describe one write-out, while header and trailer stay in
    // force until another marker replaces them.
    if (s->current_marker == MarkSyncPoint || s->current_marker == MarkBoundary)
        s->current_marker = MarkUnknown;
    s->marker_time = NOPTS;
    // Counted even when an error dropped the data: it tells io_get_dyn_buf that the buffer no
    // longer holds the stream from its start.
    s->writeouts_done++;
    s->position += len;
}

void record_read_error(IOContext *s, int ret)
{
    // Set for errors as well as for the real end, so that io_refill stops calling the source. The
    // first error other than the end is the one kept.
    s->at_eof = 1;
    if (ret != ERR_EOF && !s->error)
        s->error = ret;
}

// Moves the source and empties the buffer around the new position. A write context must be flushed
// beforehand, as its buffered bytes are forgotten here. If the callback fails, the buffer and
// position stay as they were.
int64_t seek_with_callback(IOContext *s, int64_t target)
{
    if (!s->seek_fn)
        return -EPIPE;
    int64_t ret = s->seek_fn(s->opaque, target, IO_SEEK_SET);
    if (ret < 0)
        return ret;
    s->seeks_done++;
    if (!s->write_flag) {
        io_fold_checksum(s, s->cursor);
        // Makes the read buffer empty. In a write context data_end is the end of the room and must
        // not move.
        s->data_end = s->buffer;
    }
    s->cursor = s->checksum_start = s->written_high_mark = s->buffer;
    s->position = target;
    return target;
}

// Reads forward up to `target` instead of seeking; the bytes skipped stay in the checksum.
int64_t seek_by_reading(IOContext *s, int64_t target)
{
    while (s->position < target) {
        if (s->at_eof)
            return ERR_EOF;
        // Each successful refill moves position forward to the end of the new data, so the loop
        // ends with the target inside the bytes just read or at their end.
        io_refill(s);
    }
    if (s->at_eof)
        return ERR_EOF;
    // position belongs to data_end: with position 5000 and target 4900, the cursor goes 100 bytes
    // before data_end.
    s->cursor = s->data_end - (s->position - target);
    return target;
}

// A target before the buffer on a read context. Small steps back re-read a window around the
// target, so that backward seeks on slow sources stay cheap.
int64_t seek_back(IOContext *s, int64_t base, int64_t target, int64_t filled, bool &restart)
{
    // Steps of half the buffer or more, and seeks to 0, go straight to the target; without a seek
    // callback, that path returns -EPIPE.
    if (base - target >= filled / 2 || !s->seek_fn || target == 0)
        return seek_with_callback(s, target);
    // With base 8000, 4096 bytes filled and target 7000, the source moves to 8000 - 2048 = 5952,
    // and the target then lies 1048 bytes into the new window. The minimum keeps the window from
    // starting before 0.
    int64_t back = std::min(base, filled / 2);
    int64_t ret = s->seek_fn(s->opaque, base - back, IO_SEEK_SET);
    if (ret < 0)
        return ret;
    s->seeks_done++;
    io_fold_checksum(s, s->cursor);
    s->cursor = s->data_end = s->checksum_start = s->buffer;
    s->position = base - back;
    // io_refill refuses to read while at_eof is set, so it is cleared first.
    s->at_eof = 0;
    io_refill(s);
    restart = true;
    return target;
}

int64_t near_seek_distance(IOContext *s)
{
    int64_t near = s->near_seek_limit;
    // The larger of the fixed limit and the source's own answer wins.
    if (s->near_seek_query)
        near = std::max<int64_t>(near, s->near_seek_query(s->opaque));
    return near;
}

// One pass of io_seek for whence SET or CUR; `restart` asks for another pass to the result.
int64_t seek_pass(IOContext *s, int64_t offset, int whence, bool &restart)
{
    const int64_t filled = buffered(s);
    // Stream offset of the buffer's first byte. A read context with position 5000 and 1000 bytes
    // filled has base 4000.
    const int64_t base = s->write_flag ? s->position : s->position - filled;
    if (whence != IO_SEEK_SET && whence != IO_SEEK_CUR)
        return -EINVAL;
    if (whence == IO_SEEK_CUR) {
        int64_t current = base + (s->cursor - s->buffer);
        // Asking for the current position returns here and changes nothing, neither the buffer nor
        // at_eof.
        if (offset == 0)
            return current;
        if (__builtin_add_overflow(offset, current, &offset))
            return -EINVAL;
    }
    if (offset < 0)
        return -EINVAL;
    const int64_t target = offset;
    const int64_t near = near_seek_distance(s);
    const int64_t rel = target - base;
    // Recorded before the cursor can move back, so that the bytes beyond it are still written out
    // later.
    s->written_high_mark = std::max(s->written_high_mark, s->cursor);
    const bool bypass_buffer = s->direct && s->seek_fn;
    // A write context may move only within bytes already written; the room after them holds no
    // data yet.
    const int64_t in_buffer = s->write_flag ? s->written_high_mark - s->buffer : filled;

    int64_t ret;
    // The end of the buffered data counts as inside: the cursor lands there, and the next read
    // refills from that point.
    if (!bypass_buffer && rel >= 0 && rel <= in_buffer) {
        s->cursor = s->buffer + rel;
        ret = target;
    } else if (s->write_flag) {
        // Pending bytes belong to the old position, so they must leave before the sink is moved.
        io_flush_buffer(s);
        ret = seek_with_callback(s, target);
    } else if (rel < 0) {
        ret = seek_back(s, base, target, filled, restart);
    } else if ((!(s->seekable & IO_SEEKABLE_NORMAL) || rel <= filled + near) && !bypass_buffer) {
        ret = seek_by_reading(s, target);
    } else {
        ret = seek_with_callback(s, target);
    }
    // After a restart at_eof stays as the refill left it, until the next pass has settled the
    // position.
    if (ret >= 0 && !restart)
        s->at_eof = 0;
    return ret;
}

} // namespace

namespace zm::detail {

int io_max_chunk(const IOContext *s)
{
    return s->max_packet_size ? s->max_packet_size : DEFAULT_IO_BUFFER_SIZE;
}

void io_fold_checksum(IOContext *s, const uint8_t *end)
{
    // Moving checksum_start to end makes sure that no byte is summed twice; a second call with the
    // same end does nothing.
    if (s->checksum_fn && end > s->checksum_start) {
        s->checksum = s->checksum_fn(s->checksum, s->checksum_start,
                                     static_cast<unsigned>(end - s->checksum_start));
        s->checksum_start = const_cast<uint8_t *>(end);
    }
}

// Reads one chunk from the source and puts the cursor at its first byte. Bytes not yet consumed
// are skipped, so it is called when the buffer is used up or when a seek is passing over it.
// Returns the count or a negative error.
int io_refill(IOContext *s)
{
    if (s->write_flag)
        return -EINVAL;
    const int64_t max_chunk = io_max_chunk(s);
    // New data goes behind the old while a full chunk still fits, which keeps old bytes for
    // seeking back. With capacity 4096 and chunks of 1000, 3000 bytes filled leave the read
    // appending 1096 at most; 3500 filled make it start over at the front.
    uint8_t *dst = s->buffer_capacity < buffered(s) + max_chunk ? s->buffer : s->data_end;
    int len = s->buffer_capacity - static_cast<int>(dst - s->buffer);

    // Memory without a callback is all the data there is.
    if (!s->read_fn) {
        s->at_eof = 1;
        // With bytes still unread the end has not been reached, so this is reported as a wrong
        // call and not as the end.
        return s->cursor >= s->data_end ? ERR_EOF : -EINVAL;
    }
    if (s->at_eof)
        return ERR_EOF;

    if (s->checksum_fn && dst == s->buffer) {
        // The old bytes are about to be overwritten, so they are summed now.
        io_fold_checksum(s, s->data_end);
        s->checksum_start = s->buffer;
    }

    // A buffer grown for seeking back shrinks again once its data is no longer needed.
    if (s->initial_capacity && s->buffer_capacity > s->initial_capacity &&
        len >= s->initial_capacity) {
        if (dst == s->buffer && s->cursor != s->buffer) {
            auto *smaller = static_cast<uint8_t *>(mem_alloc(s->initial_capacity));
            if (smaller) {
                // The old contents can go: the read was about to overwrite them anyway, and the
                // checksum has taken them in above.
                replace_buffer(s, smaller, s->initial_capacity);
                // Nothing may point into the freed buffer, also when the read below fails.
                dst = s->cursor = s->data_end = s->checksum_start = s->buffer;
            } else {
                // Not fatal: reading goes on in the large buffer.
                log_message(s, LOG_WARNING, "Failed to decrease buffer size\n");
            }
        }
        // Limits this read to the normal size, also when the buffer itself could not be made
        // smaller.
        len = s->initial_capacity;
    }

    int n = s->read_fn(s->opaque, dst, len);
    // A callback that returns nothing is at its end; treating it so keeps readers from spinning.
    if (n == 0)
        n = ERR_EOF;
    if (n < 0) {
        record_read_error(s, n);
        return n;
    }
    // A count above len must not push data_end past the end of the buffer.
    n = std::min(n, len);
    s->cursor = dst;
    s->data_end = dst + n;
    s->position += n;
    s->read_total += n;
    return n;
}

void io_flush_buffer(IOContext *s)
{
    s->written_high_mark = std::max(s->written_high_mark, s->cursor);
    if (s->write_flag) {
        // Memory without a sink keeps what was written; further bytes have no room.
        if (!has_sink(s))
            return;
        if (s->written_high_mark > s->buffer) {
            // Everything up to the high mark goes out, not just the bytes before the cursor, since
            // the writer may have moved back.
            write_out(s, s->buffer, static_cast<int>(s->written_high_mark - s->buffer));
            if (s->checksum_fn) {
                io_fold_checksum(s, s->written_high_mark);
                s->checksum_start = s->buffer;
            }
        }
    }
    s->cursor = s->written_high_mark = s->buffer;
    // A read context loses its unread bytes here, while a write context has all of its room again.
    if (!s->write_flag)
        s->data_end = s->buffer;
}

} // namespace zm::detail

// ---- creation and teardown ----

void io_init_context(IOContext *s, uint8_t *buffer, int capacity, int write_flag, void *opaque,
                     IoReadFn read_fn, IoWriteFn write_fn, IoSeekFn seek_fn)
{
    // Wipes every field, so settings such as max_packet_size must be made after this call.
    // owns_buffer ends up 0, which leaves the given buffer with the caller.
    std::memset(s, 0, sizeof(*s));
    s->av_class = &io_context_class;
    s->buffer = buffer;
    s->buffer_capacity = capacity;
    // Remembered so that io_refill can return to this size after io_ensure_seekback has enlarged
    // the buffer.
    s->initial_capacity = capacity;
    s->cursor = s->written_high_mark = s->checksum_start = buffer;
    s->opaque = opaque;
    s->read_fn = read_fn;
    s->write_fn = write_fn;
    s->seek_fn = seek_fn;
    s->write_flag = write_flag ? 1 : 0;
    s->seekable = seek_fn ? IO_SEEKABLE_NORMAL : 0;
    s->near_seek_limit = IO_NEAR_SEEK_LIMIT;
    s->current_marker = MarkUnknown;
    s->marker_time = NOPTS;
    if (s->write_flag) {
        s->data_end = buffer + capacity;
    } else if (!read_fn) {
        s->data_end = buffer + capacity;
        // The data counts as already read. With position equal to capacity, the buffer's base
        // works out as offset 0.
        s->position = capacity;
    } else {
        s->data_end = buffer;
    }
}

IOContext *io_alloc_context(uint8_t *buffer, int capacity, int write_flag, void *opaque,
                              IoReadFn read_fn, IoWriteFn write_fn, IoSeekFn seek_fn)
{
    // A null result leaves the buffer with the caller. No buffer at all is fine as long as
    // capacity is 0.
    if (capacity < 0 || (capacity > 0 && !buffer))
        return nullptr;
    auto *s = static_cast<IOContext *>(mem_alloc(sizeof(IOContext)));
    if (s)
        io_init_context(s, buffer, capacity, write_flag, opaque, read_fn, write_fn, seek_fn);
    return s;
}

void io_free_context(IOContext **ps)
{
    if (!ps || !*ps)
        return;
    IOContext *s = *ps;
    mem_freep(&s->protocol_whitelist);
    mem_freep(&s->protocol_blacklist);
    // A buffer the context does not own survives, and its owner still has to release it.
    free_owned_buffer(s);
    mem_freep(ps);
}

void io_init_memory_reader(IOContext *s, const uint8_t *data, int size)
{
    // Casting const away relies on the missing read callback: io_refill returns before it would
    // store anything in the buffer. A negative size is taken as 0.
    io_init_context(s, const_cast<uint8_t *>(data), std::max(size, 0), 0, nullptr, nullptr, nullptr,
                    nullptr);
}

void io_init_memory_writer(IOContext *s, uint8_t *data, int size)
{
    // Nothing is flushed anywhere; once the memory is full, further bytes set the error to
    // -ENOSPC.
    io_init_context(s, data, std::max(size, 0), 1, nullptr, nullptr, nullptr, nullptr);
}

// ---- reading ----

int io_read(IOContext *s, uint8_t *dst, int size)
{
    if (size < 0)
        return -EINVAL;
    const int wanted = size;
    while (size > 0) {
        // In a write context the space between cursor and data_end is room and not data, so
        // nothing is copied from it.
        int len =
            s->write_flag ? 0 : static_cast<int>(std::min<int64_t>(s->data_end - s->cursor, size));
        if (len > 0) {
            std::memcpy(dst, s->cursor, len);
            s->cursor += len;
            dst += len;
            size -= len;
            continue;
        }
        // Large and direct reads skip the buffer, unless a checksum must see every byte.
        if ((s->direct || size > s->buffer_capacity) && !s->checksum_fn && s->read_fn) {
            int n = s->read_fn(s->opaque, dst, size);
            if (n == 0)
                n = ERR_EOF;
            if (n < 0) {
                record_read_error(s, n);
                break;
            }
            n = std::min(n, size);
            s->position += n;
            s->read_total += n;
            dst += n;
            size -= n;
            // The source has moved past whatever was buffered, so the buffer is marked empty to
            // agree with position again.
            if (!s->write_flag)
                s->cursor = s->data_end = s->checksum_start = s->buffer;
        } else {
            if (s->write_flag)
                break;
            io_refill(s);
            // The refill brought nothing, because of the end or an error; the code after the loop
            // works out which.
            if (s->data_end <= s->cursor)
                break;
        }
    }
    // Bytes already copied are reported ahead of an error, which stays stored and comes back from
    // a later call that gets no data.
    if (size != wanted)
        return wanted - size;
    if (s->error)
        return s->error;
    if (io_at_end(s))
        return ERR_EOF;
    return 0;
}

// Returns what is at hand, after one refill at most, instead of looping until size is reached as
// io_read does.
int io_read_partial(IOContext *s, uint8_t *dst, int size)
{
    if (size < 0)
        return -EINVAL;
    if (size == 0)
        return 0;
    if (s->write_flag) {
        if (!s->read_fn)
            return -EINVAL;
        int n = s->read_fn(s->opaque, dst, size);
        // The buffer of a write context holds output, so this read goes around it and just moves
        // position.
        if (n > 0)
            s->position += std::min(n, size);
        return n;
    }
    if (s->cursor >= s->data_end)
        io_refill(s);
    int len = static_cast<int>(std::min<int64_t>(s->data_end - s->cursor, size));
    if (len <= 0)
        return s->error ? s->error : ERR_EOF;
    std::memcpy(dst, s->cursor, len);
    s->cursor += len;
    return len;
}

int io_read_exact(IOContext *s, uint8_t *dst, int size)
{
    int ret = io_read(s, dst, size);
    if (ret == size)
        return size;
    if (ret < 0 && ret != ERR_EOF)
        return ret;
    // A short read and the end of the stream both mean truncated data to this caller. Other errors
    // pass through unchanged.
    return ERR_INVALIDDATA;
}

int io_read_view(IOContext *s, uint8_t *scratch, int size, const uint8_t **data)
{
    if (size < 0)
        return -EINVAL;
    // Avoids a copy when all the bytes are buffered. The pointer then leads into the context's
    // buffer and holds until that is refilled, moved or freed; otherwise scratch, with room for
    // size bytes, receives them.
    if (!s->write_flag && s->data_end - s->cursor >= size) {
        *data = s->cursor;
        s->cursor += size;
        return size;
    }
    *data = scratch;
    return io_read(s, scratch, size);
}

// ---- position ----

int64_t io_seek(IOContext *s, int64_t offset, int whence)
{
    if (!s)
        return -EINVAL;
    if (whence & IO_SEEK_SIZE)
        return s->seek_fn ? s->seek_fn(s->opaque, offset, IO_SEEK_SIZE) : -ENOSYS;
    whence &= ~IO_SEEK_FORCE;
    // A small step back re-reads a window and then seeks again inside it; two passes suffice.
    for (int pass = 0; pass < 3; pass++) {
        bool restart = false;
        int64_t ret = seek_pass(s, offset, whence, restart);
        if (!restart)
            return ret;
        // The first result is absolute, so the next pass has to use SET; repeating CUR would add
        // the offset a second time.
        offset = ret;
        whence = IO_SEEK_SET;
    }
    return -EIO;
}

int64_t io_skip(IOContext *s, int64_t offset)
{
    return io_seek(s, offset, IO_SEEK_CUR);
}

int64_t io_size(IOContext *s)
{
    if (!s)
        return -EINVAL;
    // What was written is known without asking the sink; bytes still in the buffer are not
    // included.
    if (s->written_extent)
        return s->written_extent;
    if (!s->seek_fn)
        return -ENOSYS;
    int64_t size = s->seek_fn(s->opaque, 0, IO_SEEK_SIZE);
    if (size < 0) {
        // For sources without a size query: the last byte of 1000 lies at offset 999, and the
        // increment below turns that into 1000.
        size = s->seek_fn(s->opaque, -1, IO_SEEK_END);
        if (size < 0)
            return size;
        size++;
        // Puts the source back where the buffer expects it, since the probe above moved it.
        s->seek_fn(s->opaque, s->position, IO_SEEK_SET);
    }
    return size;
}

int io_at_end(IOContext *s)
{
    if (!s)
        return 0;
    if (s->at_eof && s->cursor >= s->data_end) {
        // Tries once more before confirming the end, as a file still being written may have grown.
        // If nothing comes, io_refill sets the flag again.
        s->at_eof = 0;
        io_refill(s);
    }
    return s->at_eof;
}

// ---- writing ----

namespace {

// Copies through the buffer in chunks; `src` null fills with `fill`.
void write_chunks(IOContext *s, const uint8_t *src, int fill, int64_t size)
{
    while (size > 0) {
        int64_t len = std::min<int64_t>(s->data_end - s->cursor, size);
        // No room left even after a flush, which happens for memory without a sink. An earlier
        // error is kept.
        if (len <= 0) {
            if (!s->error)
                s->error = -ENOSPC;
            return;
        }
        if (src) {
            std::memcpy(s->cursor, src, len);
            src += len;
        } else {
            std::memset(s->cursor, fill, len);
        }
        s->cursor += len;
        size -= len;
        // Flushing as soon as the buffer is full gives the next chunk room to go into.
        if (s->cursor >= s->data_end)
            io_flush_buffer(s);
    }
}

} // namespace

void io_write(IOContext *s, const uint8_t *src, int size)
{
    if (size <= 0)
        return;
    // Direct and large writes skip the buffer, unless a checksum must see every byte.
    if ((s->direct || size >= s->buffer_capacity) && !s->checksum_fn && has_sink(s)) {
        // Bytes buffered earlier must reach the sink before these, or the order of the stream
        // would change.
        io_flush(s);
        // With a packet limit of 1000, 2500 bytes leave as calls of 1000, 1000 and 500.
        const int max = s->max_packet_size > 0 ? s->max_packet_size : size;
        for (int done = 0; done < size; done += max)
            write_out(s, src + done, std::min(max, size - done));
        return;
    }
    write_chunks(s, src, 0, size);
}

void io_fill(IOContext *s, int b, int count)
{
    if (count > 0)
        write_chunks(s, nullptr, b, count);
}

void io_flush(IOContext *s)
{
    // With 100 bytes written and the cursor back at 40 this is -60: the flush sends all 100, and
    // the seek then returns to where the writer was.
    const int64_t seek_back =
        s->write_flag ? std::min<int64_t>(0, s->cursor - s->written_high_mark) : 0;
    io_flush_buffer(s);
    if (seek_back)
        io_seek(s, seek_back, IO_SEEK_CUR);
}

void io_write_marker(IOContext *s, int64_t time, int kind)
{
    if (kind == MarkFlush) {
        // A flush marker is only a hint, and less than min_flush_size stays buffered.
        if (s->cursor - s->buffer >= s->min_flush_size)
            io_flush(s);
        return;
    }
    if (!s->write_marker_fn)
        return;
    if (kind == MarkBoundary && s->ignore_boundary_markers)
        kind = MarkUnknown;
    // Unknown data continues whatever is being buffered; repeated header or trailer markers merge.
    if (kind == MarkUnknown && s->current_marker != MarkHeader && s->current_marker != MarkTrailer)
        return;
    if ((kind == MarkHeader || kind == MarkTrailer) && kind == s->current_marker)
        return;
    // Bytes written before the marker go out under the old kind; the new one applies to what
    // follows.
    io_flush(s);
    s->current_marker = kind;
    s->marker_time = time;
}

// ---- checksums ----

void io_init_checksum(IOContext *s, IoChecksumFn fn, unsigned long initial)
{
    s->checksum_fn = fn;
    if (fn) {
        s->checksum = initial;
        // Summing starts at the cursor, so bytes already passed are left out.
        s->checksum_start = s->cursor;
    }
}

unsigned long io_get_checksum(IOContext *s)
{
    io_fold_checksum(s, s->cursor);
    // Taking the value also ends the summing, so another io_init_checksum is needed to start
    // again.
    s->checksum_fn = nullptr;
    return s->checksum;
}

// ---- buffer management ----

int io_ensure_seekback(IOContext *s, int64_t n)
{
    const int64_t unread = s->data_end - s->cursor;
    if (n <= unread)
        return 0;
    const int64_t max_chunk = io_max_chunk(s);
    // Checked before the addition below, so that the enlarged n still fits an int.
    if (n > INT32_MAX - max_chunk)
        return -EINVAL;
    // io_refill appends only while a whole chunk fits. For n 3000 and chunks of 1000, 2999 bytes
    // may be held when the next refill comes, which takes 3999 in all.
    n += max_chunk - 1;
    if ((s->cursor - s->buffer) + n <= s->buffer_capacity || (s->seekable & IO_SEEKABLE_NORMAL) ||
        !s->read_fn)
        return 0;
    // Only read contexts keep data for seeking back.
    if (s->write_flag)
        return -EINVAL;
    io_fold_checksum(s, s->cursor);
    if (n <= s->buffer_capacity) {
        // The two ranges may overlap, hence memmove. Bytes before the cursor are given up to make
        // room.
        std::memmove(s->buffer, s->cursor, unread);
    } else {
        auto *grown = static_cast<uint8_t *>(mem_alloc(n));
        if (!grown)
            return -ENOMEM;
        std::memcpy(grown, s->cursor, unread);
        replace_buffer(s, grown, static_cast<int>(n));
    }
    s->cursor = s->checksum_start = s->buffer;
    s->data_end = s->buffer + unread;
    return 0;
}

int io_limit(IOContext *s, int size)
{
    // A negative limit switches the check off.
    if (s->size_limit < 0)
        return size;
    const int64_t pos = io_tell(s);
    if (s->size_limit - pos >= size)
        return size;
    const int64_t newsize = io_size(s);
    // Asks again in case the source has grown. A size of 0 is stored as -1 and an error as itself
    // when no limit was known, and both switch the check off.
    if (!s->size_limit || s->size_limit < newsize)
        s->size_limit = newsize - (newsize == 0 ? 1 : 0);
    // Reading has already gone past the supposed end, so the size cannot be relied on and limiting
    // stops for good.
    if (s->size_limit >= 0 && pos > s->size_limit) {
        s->size_limit = -EIO;
        return size;
    }
    const int64_t remaining = s->size_limit - pos;
    // With limit 1000 and position 900, a request for 500 becomes 100. With nothing remaining it
    // becomes 1, so that the caller still tries to read and meets the end itself.
    if (s->size_limit >= 0 && remaining < size && size > 1) {
        log_message(s, remaining ? LOG_ERROR : LOG_DEBUG, "Truncating packet of size %d to %ld\n",
                    size, static_cast<long>(std::max<int64_t>(remaining, 1)));
        return remaining ? static_cast<int>(remaining) : 1;
    }
    return size;
}

int io_realloc_buffer(IOContext *s, int size)
{
    if (size <= s->buffer_capacity)
        return 0;
    auto *grown = static_cast<uint8_t *>(mem_alloc(size));
    if (!grown)
        return -ENOMEM;
    if (!s->buffer_capacity) {
        replace_buffer(s, grown, size);
        s->cursor = s->written_high_mark = s->checksum_start = s->buffer;
        s->data_end = s->write_flag ? s->buffer + size : s->buffer;
    } else if (s->write_flag) {
        const int64_t used = std::max(s->cursor, s->written_high_mark) - s->buffer;
        // Kept as offsets, because replace_buffer may free the memory the pointers lead into.
        const int64_t cursor = s->cursor - s->buffer;
        const int64_t high = s->written_high_mark - s->buffer;
        const int64_t check = s->checksum_start - s->buffer;
        std::memcpy(grown, s->buffer, used);
        replace_buffer(s, grown, size);
        s->cursor = s->buffer + cursor;
        s->written_high_mark = s->buffer + high;
        s->checksum_start = s->buffer + check;
        s->data_end = s->buffer + size;
    } else {
        const int64_t unread = s->data_end - s->cursor;
        // The consumed bytes are not copied over, so the checksum has to take them in first.
        io_fold_checksum(s, s->cursor);
        std::memcpy(grown, s->cursor, unread);
        replace_buffer(s, grown, size);
        s->cursor = s->written_high_mark = s->checksum_start = s->buffer;
        s->data_end = s->buffer + unread;
    }
    // Makes the new size the normal one; otherwise io_refill would shrink the buffer again.
    s->initial_capacity = size;
    return 0;
}

// Joins probe data, which starts at stream offset 0, with what is buffered now, and rewinds to 0
// without a seek. *bufp is taken over in every case: it becomes the context's buffer or is freed
// on failure.
int io_rewind_with_probe_data(IOContext *s, uint8_t **bufp, int buf_size)
{
    uint8_t *buf = *bufp;
    *bufp = nullptr;
    const int64_t filled = buffered(s);
    const int64_t start = s->position - filled;
    // A start beyond buf_size would leave a gap between the probe data and the buffered bytes.
    if (s->write_flag || buf_size < 0 || start < 0 || start > buf_size) {
        mem_free(buf);
        return -EINVAL;
    }
    // With 2048 probe bytes and 2048 buffered bytes from offset 1024, overlap is 1024 and new_size
    // is 3072; the last 1024 buffered bytes are appended below.
    const int64_t overlap = buf_size - start;
    const int64_t new_size = buf_size + std::max<int64_t>(filled - overlap, 0);
    if (new_size > INT32_MAX) {
        mem_free(buf);
        return -EINVAL;
    }
    const int64_t alloc = std::max<int64_t>(s->buffer_capacity, new_size);
    if (alloc > buf_size) {
        auto *grown = static_cast<uint8_t *>(mem_realloc(buf, alloc));
        if (!grown) {
            mem_free(buf);
            return -ENOMEM;
        }
        buf = grown;
    }
    if (new_size > buf_size) {
        std::memcpy(buf + buf_size, s->buffer + overlap, new_size - buf_size);
        buf_size = static_cast<int>(new_size);
    }
    replace_buffer(s, buf, static_cast<int>(alloc));
    s->cursor = s->written_high_mark = s->checksum_start = s->buffer;
    // position belongs to data_end, so this puts the buffer's first byte at offset 0.
    s->position = buf_size;
    s->data_end = s->buffer + buf_size;
    s->at_eof = 0;
    return 0;
}

// ---- other ----

int io_pause(IOContext *s, int pause)
{
    return s->pause_fn ? s->pause_fn(s->opaque, pause) : -ENOSYS;
}

int64_t io_seek_time(IOContext *s, int stream_index, int64_t timestamp, int flags)
{
    if (!s->seek_time_fn)
        return -ENOSYS;
    int64_t ret = s->seek_time_fn(s->opaque, stream_index, timestamp, flags);
    if (ret < 0)
        return ret;
    // The buffered bytes belong to the time before the seek and are skipped.
    s->cursor = s->data_end;
    // Asks the source where it landed. A source that cannot say leaves position unchanged, and
    // that is not treated as an error.
    const int64_t pos = s->seek_fn ? s->seek_fn(s->opaque, 0, IO_SEEK_CUR) : -ENOSYS;
    if (pos >= 0)
        s->position = pos;
    else if (pos != -ENOSYS)
        ret = pos;
    return ret;
}

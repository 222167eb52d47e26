// The buffered byte stream every demuxer reads from and every muxer writes to. It sits over a
// byte source or sink given as read/write/seek callbacks and an opaque handle.
#pragma once

#include <cerrno>
#include <cstdint>

#include "util/class.h"
#include "util/timestamp.h"

struct TextBuffer;

inline constexpr int DEFAULT_IO_BUFFER_SIZE = 32768;

inline constexpr int IO_SEEK_SET = 0;
inline constexpr int IO_SEEK_CUR = 1;
inline constexpr int IO_SEEK_END = 2;
// Or'ed into whence: answer the total size without moving.
inline constexpr int IO_SEEK_SIZE = 0x10000;
// Or'ed into whence: accepted and stripped.
inline constexpr int IO_SEEK_FORCE = 0x20000;

inline constexpr int IO_SEEKABLE_NORMAL = 1;
inline constexpr int IO_SEEKABLE_TIME = 2;

// Distance up to which a forward seek on a seekable source is served by reading.
inline constexpr int IO_NEAR_SEEK_LIMIT = 32768;

enum IoDataMarker {
    MarkHeader = 0,
    MarkSyncPoint = 1,
    MarkBoundary = 2,
    MarkUnknown = 3,
    MarkTrailer = 4,
    MarkFlush = 5,
};

using IoReadFn = int (*)(void *opaque, uint8_t *buf, int size);
using IoWriteFn = int (*)(void *opaque, const uint8_t *buf, int size);
using IoSeekFn = int64_t (*)(void *opaque, int64_t offset, int whence);
using IoChecksumFn = unsigned long (*)(unsigned long checksum, const uint8_t *buf, unsigned size);
using IoPauseFn = int (*)(void *opaque, int pause);
using IoSeekTimeFn = int64_t (*)(void *opaque, int stream_index, int64_t timestamp, int flags);
using IoWriteMarkerFn = int (*)(void *opaque, const uint8_t *buf, int size, int kind, int64_t time);
using IoNearSeekFn = int (*)(void *opaque);

struct IOContext {
    const Class *av_class;
    uint8_t *buffer;
    int buffer_capacity;
    uint8_t *cursor;
    uint8_t *data_end;
    void *opaque;
    IoReadFn read_fn;
    IoWriteFn write_fn;
    IoSeekFn seek_fn;
    int64_t position;
    int at_eof;
    int error;
    int write_flag;
    int max_packet_size;
    int min_flush_size;
    unsigned long checksum;
    uint8_t *checksum_start;
    IoChecksumFn checksum_fn;
    IoPauseFn pause_fn;
    IoSeekTimeFn seek_time_fn;
    int seekable;
    int direct;
    char *protocol_whitelist;
    char *protocol_blacklist;
    IoWriteMarkerFn write_marker_fn;
    int ignore_boundary_markers;
    uint8_t *written_high_mark;
    int64_t read_total;
    int64_t written_total;
    IoNearSeekFn near_seek_query;
    int near_seek_limit;
    int current_marker;
    int64_t marker_time;
    int64_t size_limit;
    int seeks_done;
    int writeouts_done;
    int initial_capacity;
    int64_t written_extent;
    // Whether `buffer` came from the allocator and is this context's to free: set by the URL
    // layer and the dynamic buffers, and by the context itself when it grows or replaces its
    // buffer. A caller's memory is never resized or freed; the caller frees it itself, and only
    // while this flag is clear.
    int owns_buffer;
};

extern const Class io_context_class;

// Creation and teardown. The caller keeps ownership of `buffer` unless it hands it over by
// setting `owns_buffer`; io_free_context frees the lists, an owned buffer and the context.
IOContext *io_alloc_context(uint8_t *buffer, int capacity, int write_flag, void *opaque,
                              IoReadFn read_fn, IoWriteFn write_fn, IoSeekFn seek_fn);
void io_init_context(IOContext *s, uint8_t *buffer, int capacity, int write_flag, void *opaque,
                     IoReadFn read_fn, IoWriteFn write_fn, IoSeekFn seek_fn);
void io_free_context(IOContext **ps);
// Contexts over caller memory without callbacks: the memory is the data to read, or the space
// writes fill.
void io_init_memory_reader(IOContext *s, const uint8_t *data, int size);
void io_init_memory_writer(IOContext *s, uint8_t *data, int size);

namespace zm::detail {
int io_refill(IOContext *s);
void io_flush_buffer(IOContext *s);
} // namespace zm::detail

// Reading. Byte reads touch only the buffer until it is empty; 0 when no byte can be had.
inline int io_read_byte(IOContext *s)
{
    if (s->write_flag)
        return 0;
    if (s->cursor >= s->data_end)
        zm::detail::io_refill(s);
    return s->cursor < s->data_end ? *s->cursor++ : 0;
}

int io_read(IOContext *s, uint8_t *dst, int size);
int io_read_partial(IOContext *s, uint8_t *dst, int size);
int io_read_exact(IOContext *s, uint8_t *dst, int size);
int io_read_view(IOContext *s, uint8_t *scratch, int size, const uint8_t **data);
unsigned io_read_u16le(IOContext *s);
unsigned io_read_u24le(IOContext *s);
unsigned io_read_u32le(IOContext *s);
uint64_t io_read_u64le(IOContext *s);
unsigned io_read_u16be(IOContext *s);
unsigned io_read_u24be(IOContext *s);
unsigned io_read_u32be(IOContext *s);
uint64_t io_read_u64be(IOContext *s);
uint64_t io_read_varlen(IOContext *s);
unsigned io_read_leb128(IOContext *s);
int io_get_str(IOContext *s, int maxlen, char *dst, int dst_size);
int io_get_str16le(IOContext *s, int maxlen, char *dst, int dst_size);
int io_get_str16be(IOContext *s, int maxlen, char *dst, int dst_size);
int io_get_line(IOContext *s, char *dst, int maxlen);
int io_get_chomp_line(IOContext *s, char *dst, int maxlen);
int64_t io_read_line_to_text(IOContext *s, TextBuffer *text);
int64_t io_read_line_to_text_overwrite(IOContext *s, TextBuffer *text);
int64_t io_read_string_to_text(IOContext *s, TextBuffer *text, int64_t max_len);
int64_t io_read_string_to_text_overwrite(IOContext *s, TextBuffer *text, int64_t max_len);
int io_read_to_text(IOContext *s, TextBuffer *text, int64_t max_bytes);

// Position.
int64_t io_seek(IOContext *s, int64_t offset, int whence);
int64_t io_skip(IOContext *s, int64_t offset);
// io_seek(s, 0, IO_SEEK_CUR), inline: readers ask for the position around every packet.
inline int64_t io_tell(IOContext *s)
{
    if (!s)
        return -EINVAL;
    const int64_t base = s->write_flag ? s->position : s->position - (s->data_end - s->buffer);
    return base + (s->cursor - s->buffer);
}
int64_t io_size(IOContext *s);
int io_at_end(IOContext *s);

// Writing. A stored error drops the data while positions still advance.
inline void io_write_byte(IOContext *s, int b)
{
    if (s->cursor >= s->data_end) {
        // Only memory without a sink stays full: there is no room for more.
        if (!s->error)
            s->error = -ENOSPC;
        return;
    }
    *s->cursor++ = static_cast<uint8_t>(b);
    if (s->cursor >= s->data_end)
        zm::detail::io_flush_buffer(s);
}

void io_write(IOContext *s, const uint8_t *src, int size);
void io_fill(IOContext *s, int b, int count);
void io_write_u16le(IOContext *s, unsigned v);
void io_write_u24le(IOContext *s, unsigned v);
void io_write_u32le(IOContext *s, unsigned v);
void io_write_u64le(IOContext *s, uint64_t v);
void io_write_u16be(IOContext *s, unsigned v);
void io_write_u24be(IOContext *s, unsigned v);
void io_write_u32be(IOContext *s, unsigned v);
void io_write_u64be(IOContext *s, uint64_t v);
int io_put_str(IOContext *s, const char *str);
int avio_put_str16le(IOContext *s, const char *str);
int avio_put_str16be(IOContext *s, const char *str);
void io_write_leb128(IOContext *s, uint64_t value);
int io_printf(IOContext *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void io_write_string_array(IOContext *s, const char *const *strings);
void io_write_lines(IOContext *s, const char *text, int64_t length, const char *ending);
void io_flush(IOContext *s);
void io_write_marker(IOContext *s, int64_t time, int kind);

// Checksums over the bytes read or written between init and get.
void io_init_checksum(IOContext *s, IoChecksumFn fn, unsigned long initial);
unsigned long io_get_checksum(IOContext *s);
unsigned long io_crc32_ieee(unsigned long checksum, const uint8_t *buf, unsigned size);
unsigned long io_crc32_ieee_le(unsigned long checksum, const uint8_t *buf, unsigned size);
unsigned long io_crc16_ansi_le(unsigned long checksum, const uint8_t *buf, unsigned size);

// Buffer management for demuxers and probing.
int io_ensure_seekback(IOContext *s, int64_t n);
int io_limit(IOContext *s, int size);
int io_realloc_buffer(IOContext *s, int size);
// Takes ownership of `buf` (from mem_alloc) in every case.
int io_rewind_with_probe_data(IOContext *s, uint8_t **buf, int buf_size);

// Other.
int io_pause(IOContext *s, int pause);
int64_t io_seek_time(IOContext *s, int stream_index, int64_t timestamp, int flags);

namespace zm::detail {
// Internal steps shared with the dynamic buffers and the URL layer.
void io_fold_checksum(IOContext *s, const uint8_t *end);
int io_max_chunk(const IOContext *s);
} // namespace zm::detail

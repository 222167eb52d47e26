// The shared record behind every BufferRef; only the buffer and pool code look inside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "util/buffer/buffer.h"

namespace zm::detail {

// The block came from the reallocating allocator and may be grown in place.
inline constexpr int BUFFER_REALLOCATABLE = 1;
// The record is embedded in a pool entry and is not freed on its own.
inline constexpr int BUFFER_NO_FREE = 2;
// The record is the `buffer` of a PooledRecord whose `ref` is handed out and never freed.
inline constexpr int BUFFER_EMBEDDED_REF = 4;

} // namespace zm::detail

struct SharedBuffer {
    uint8_t *data;
    size_t size;
    std::atomic<uint32_t> refcount;
    BufferFreeFn free;
    void *opaque;
    int flags;
    int flags_internal;
};

namespace zm::detail {

// A shared record with the reference record of its first hand-out beside it, so that a pool
// reusing a block allocates nothing.
struct PooledRecord {
    SharedBuffer buffer;
    BufferRef ref;
};

// Sets every field of a record (count 1), for fresh and reused records alike.
void shared_buffer_init(SharedBuffer *buf, uint8_t *data, size_t size, BufferFreeFn free,
                        void *opaque, int flags, int flags_internal);
// A new reference record for the whole of `buf`; null when it cannot be allocated.
BufferRef *buffer_ref_whole(SharedBuffer *buf);
// Initialises `rec` (count 1) and returns its own reference record for the whole block.
BufferRef *pooled_record_init(PooledRecord *rec, uint8_t *data, size_t size, BufferFreeFn free,
                              void *opaque);

} // namespace zm::detail

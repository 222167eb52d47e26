/*
 * Shares byte blocks between holders by counting references. A block has one SharedBuffer with the
 * count and the release callback, and each holder has a BufferRef with its own range of the block.
 * Taking a reference adds to the count; buffer_unref subtracts and runs the callback at zero.
 * Functions that change a block first check that it is unshared, and otherwise build a new block
 * and swap it into the caller's slot. Pooled blocks follow the same path, but their records are
 * embedded and flagged so that they are not freed here.
 */
#include "util/buffer/buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "util/buffer/buffer_internal.h"
#include "util/mem.h"

using namespace zm::detail;

namespace {

// A size_t above this is a negative int the caller converted: refused rather than allocated.
constexpr size_t MAX_SANE_SIZE = PTRDIFF_MAX;

// Takes over `data` even on failure, unlike buffer_create, so callers have nothing to clean up
// when this returns null.
BufferRef *wrap_block(uint8_t *data, size_t size)
{
    BufferRef *ref = buffer_create(data, size, buffer_default_free, nullptr, 0);
    if (!ref)
        mem_free(data);
    return ref;
}

// A new block from the reallocating allocator, which buffer_realloc may later grow in place.
BufferRef *alloc_reallocatable(size_t size)
{
    uint8_t *data = static_cast<uint8_t *>(mem_realloc(nullptr, size));
    if (!data)
        return nullptr;
    BufferRef *ref = wrap_block(data, size);
    if (ref)
        ref->buffer->flags_internal |= BUFFER_REALLOCATABLE;
    return ref;
}

} // namespace

namespace zm::detail {

void shared_buffer_init(SharedBuffer *buf, uint8_t *data, size_t size, BufferFreeFn free,
                        void *opaque, int flags, int flags_internal)
{
    buf->data = data;
    buf->size = size;
    buf->refcount.store(1, std::memory_order_relaxed);
    buf->free = free;
    buf->opaque = opaque;
    buf->flags = flags;
    buf->flags_internal = flags_internal;
}

// Leaves the count alone: the new reference stands for the 1 that shared_buffer_init stored.
BufferRef *buffer_ref_whole(SharedBuffer *buf)
{
    BufferRef *ref = static_cast<BufferRef *>(mem_alloc(sizeof(BufferRef)));
    if (!ref)
        return nullptr;
    ref->buffer = buf;
    ref->data = buf->data;
    ref->size = buf->size;
    return ref;
}

BufferRef *pooled_record_init(PooledRecord *rec, uint8_t *data, size_t size, BufferFreeFn free,
                              void *opaque)
{
    shared_buffer_init(&rec->buffer, data, size, free, opaque, 0,
                       BUFFER_NO_FREE | BUFFER_EMBEDDED_REF);
    rec->ref.buffer = &rec->buffer;
    rec->ref.data = data;
    rec->ref.size = size;
    return &rec->ref;
}

} // namespace zm::detail

namespace {

// Whether `ref` is a record of its own rather than the one embedded beside its buffer. Read
// before the count drops: afterwards the buffer may already be handed out again.
bool ref_is_allocated(const BufferRef *ref)
{
    const SharedBuffer *buf = ref->buffer;
    // The flag alone is not enough, because buffer_ref makes allocated references to pooled
    // buffers too, so the address decides. The cast relies on `buffer` being the first member of
    // PooledRecord.
    return !(buf->flags_internal & BUFFER_EMBEDDED_REF) ||
           ref != &reinterpret_cast<const PooledRecord *>(buf)->ref;
}

} // namespace

void buffer_default_free(void *, uint8_t *data)
{
    mem_free(data);
}

BufferRef *buffer_alloc(size_t size)
{
    if (size > MAX_SANE_SIZE)
        return nullptr;
    uint8_t *data = static_cast<uint8_t *>(mem_alloc(size));
    return data ? wrap_block(data, size) : nullptr;
}

BufferRef *buffer_allocz(size_t size)
{
    BufferRef *ref = buffer_alloc(size);
    if (ref && size)
        memset(ref->data, 0, size);
    return ref;
}

BufferRef *buffer_create(uint8_t *data, size_t size, BufferFreeFn free, void *opaque, int flags)
{
    void *mem = mem_alloc(sizeof(SharedBuffer));
    if (!mem)
        return nullptr;
    SharedBuffer *buf = new (mem) SharedBuffer();
    shared_buffer_init(buf, data, size, free ? free : buffer_default_free, opaque, flags, 0);
    BufferRef *ref = buffer_ref_whole(buf);
    if (!ref)
        mem_free(buf);
    return ref;
}

BufferRef *buffer_ref(const BufferRef *ref)
{
    BufferRef *copy = static_cast<BufferRef *>(mem_alloc(sizeof(BufferRef)));
    if (!copy)
        return nullptr;
    *copy = *ref;
    // Counted after the allocation, so a failure leaves the count unchanged. Relaxed order is
    // enough because the caller's own reference keeps the block alive meanwhile.
    ref->buffer->refcount.fetch_add(1, std::memory_order_relaxed);
    return copy;
}

void buffer_unref(BufferRef **ref)
{
    if (!ref || !*ref)
        return;
    SharedBuffer *buf = (*ref)->buffer;
    if (ref_is_allocated(*ref))
        mem_free(*ref);
    *ref = nullptr;
    // fetch_sub returns the old value, so 1 means this was the last reference. The acquire and
    // release order makes the other holders' earlier writes visible before the block is released.
    if (buf->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The release may hand an embedded record straight back to a pool, where another thread can
    // reuse it at once: nothing of the record is read after the callback.
    const bool embedded = buf->flags_internal & BUFFER_NO_FREE;
    buf->free(buf->opaque, buf->data);
    if (!embedded)
        mem_free(buf);
}

int buffer_is_writable(const BufferRef *ref)
{
    if (ref->buffer->flags & BUFFER_READONLY)
        return 0;
    // Acquire pairs with the release in buffer_unref: once 1 is seen, former holders have finished
    // with the data.
    return ref->buffer->refcount.load(std::memory_order_acquire) == 1;
}

void *buffer_get_opaque(const BufferRef *ref)
{
    return ref->buffer->opaque;
}

int av_buffer_get_ref_count(const BufferRef *ref)
{
    return static_cast<int>(ref->buffer->refcount.load(std::memory_order_acquire));
}

int buffer_make_writable(BufferRef **pref)
{
    BufferRef *ref = *pref;
    if (buffer_is_writable(ref))
        return 0;
    // Only the referenced range is copied: a 50-byte view into a 100-byte block becomes a block of
    // 50. The new block does not inherit the old callback, opaque or flags.
    BufferRef *copy = buffer_alloc(ref->size);
    if (!copy)
        return -ENOMEM;
    if (ref->size)
        memcpy(copy->data, ref->data, ref->size);
    *pref = copy;
    buffer_unref(&ref);
    return 0;
}

int buffer_realloc(BufferRef **pref, size_t size)
{
    if (size > MAX_SANE_SIZE)
        return -EINVAL;
    BufferRef *ref = *pref;
    if (!ref) {
        *pref = alloc_reallocatable(size);
        return *pref ? 0 : -ENOMEM;
    }
    if (size == ref->size)
        return 0;

    SharedBuffer *buf = ref->buffer;
    // In-place resizing needs a block from mem_realloc, no other holder whose data pointer would
    // be left dangling, and a range starting at the block's start, since that is the pointer the
    // allocator knows. For example, a 50-byte range at offset 20 that grows to 80 gets a fresh
    // block with its 50 bytes copied.
    if ((buf->flags_internal & BUFFER_REALLOCATABLE) && buffer_is_writable(ref) &&
        ref->data == buf->data) {
        uint8_t *data = static_cast<uint8_t *>(mem_realloc(buf->data, size));
        if (!data)
            return -ENOMEM;
        buf->data = ref->data = data;
        buf->size = ref->size = size;
        return 0;
    }

    BufferRef *fresh = alloc_reallocatable(size);
    if (!fresh)
        return -ENOMEM;
    const size_t keep = std::min(size, ref->size);
    if (keep)
        memcpy(fresh->data, ref->data, keep);
    // Must follow the copy, as dropping this reference may release the source bytes.
    buffer_unref(pref);
    *pref = fresh;
    return 0;
}

int buffer_replace(BufferRef **dst, const BufferRef *src)
{
    if (!src) {
        buffer_unref(dst);
        return 0;
    }
    // The slot already holds a count on this block, so just the range is taken over and nothing
    // can fail.
    if (*dst && (*dst)->buffer == src->buffer) {
        (*dst)->data = src->data;
        (*dst)->size = src->size;
        return 0;
    }
    // Taken before the old reference is dropped, so *dst stays intact when memory runs out.
    BufferRef *ref = buffer_ref(src);
    if (!ref)
        return -ENOMEM;
    buffer_unref(dst);
    *dst = ref;
    return 0;
}

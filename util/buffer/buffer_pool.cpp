#include "util/buffer/buffer_pool.h"

#include <atomic>
#include <mutex>
#include <new>

#include "util/assert.h"
#include "util/buffer/buffer_internal.h"
#include "util/mem.h"
#include "util/spin_lock.h"

using namespace zm::detail;

namespace {

struct PoolEntry {
    uint8_t *data;
    // The release the allocator attached to the block, used when the pool finally lets go.
    void *opaque;
    BufferFreeFn free;
    BufferPool *pool;
    PoolEntry *next;
    SharedBuffer buffer; // reused for every hand-out after the first
};

} // namespace

struct BufferPool {
    std::mutex mutex;
    PoolEntry *pool = nullptr;
    // 1 for the owner plus 1 per block handed out.
    std::atomic<unsigned> refcount{1};
    size_t size = 0;
    void *opaque = nullptr;
    BufferPoolAllocFn alloc = nullptr;
    BufferPoolAlloc2Fn alloc2 = nullptr;
    BufferPoolFreeFn pool_free = nullptr;
};

namespace {

// Releases the blocks of a detached free list.
void release_entries(PoolEntry *entry)
{
    while (entry) {
        PoolEntry *next = entry->next;
        entry->free(entry->opaque, entry->data);
        entry->~PoolEntry();
        mem_free(entry);
        entry = next;
    }
}

PoolEntry *take_free_list(BufferPool *pool)
{
    std::lock_guard lock(pool->mutex);
    PoolEntry *list = pool->pool;
    pool->pool = nullptr;
    return list;
}

void pool_release_ref(BufferPool *pool)
{
    if (pool->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    release_entries(take_free_list(pool));
    BufferPoolFreeFn pool_free = pool->pool_free;
    void *opaque = pool->opaque;
    pool->~BufferPool();
    mem_free(pool);
    if (pool_free)
        pool_free(opaque);
}

// The release callback of every pooled block.
void pool_return(void *opaque, uint8_t *)
{
    PoolEntry *entry = static_cast<PoolEntry *>(opaque);
    BufferPool *pool = entry->pool;
    {
        // Blocks often come back on another thread while the owner takes the next one.
        auto lock = spin_lock(pool->mutex);
        entry->next = pool->pool;
        pool->pool = entry;
    }
    pool_release_ref(pool);
}

BufferPool *pool_create(size_t size)
{
    void *mem = mem_alloc(sizeof(BufferPool));
    if (!mem)
        return nullptr;
    BufferPool *pool = new (mem) BufferPool();
    pool->size = size;
    return pool;
}

BufferRef *reuse_entry(BufferPool *pool)
{
    PoolEntry *entry = pool->pool;
    shared_buffer_init(&entry->buffer, entry->data, pool->size, pool_return, entry, 0,
                       BUFFER_NO_FREE);
    BufferRef *ref = buffer_ref_whole(&entry->buffer);
    if (!ref)
        return nullptr;
    pool->pool = entry->next;
    entry->next = nullptr;
    return ref;
}

BufferRef *alloc_entry(BufferPool *pool)
{
    zm_assert(pool->alloc || pool->alloc2);
    BufferRef *ref =
        pool->alloc2 ? pool->alloc2(pool->opaque, pool->size) : pool->alloc(pool->size);
    if (!ref)
        return nullptr;
    void *mem = mem_alloc(sizeof(PoolEntry));
    if (!mem) {
        buffer_unref(&ref);
        return nullptr;
    }
    PoolEntry *entry = new (mem) PoolEntry();
    SharedBuffer *buf = ref->buffer;
    entry->data = buf->data;
    entry->opaque = buf->opaque;
    entry->free = buf->free;
    entry->pool = pool;
    buf->opaque = entry;
    buf->free = pool_return;
    return ref;
}

} // namespace

BufferPool *buffer_pool_init(size_t size, BufferPoolAllocFn alloc)
{
    BufferPool *pool = pool_create(size);
    if (pool)
        pool->alloc = alloc ? alloc : buffer_alloc;
    return pool;
}

BufferPool *buffer_pool_init2(size_t size, void *opaque, BufferPoolAlloc2Fn alloc,
                              BufferPoolFreeFn pool_free)
{
    BufferPool *pool = pool_create(size);
    if (!pool)
        return nullptr;
    pool->opaque = opaque;
    pool->alloc = buffer_alloc;
    pool->alloc2 = alloc;
    pool->pool_free = pool_free;
    return pool;
}

BufferRef *buffer_pool_get(BufferPool *pool)
{
    BufferRef *ref;
    {
        auto lock = spin_lock(pool->mutex);
        ref = pool->pool ? reuse_entry(pool) : alloc_entry(pool);
    }
    if (ref)
        pool->refcount.fetch_add(1, std::memory_order_relaxed);
    return ref;
}

void buffer_pool_uninit(BufferPool **ppool)
{
    if (!ppool || !*ppool)
        return;
    BufferPool *pool = *ppool;
    *ppool = nullptr;
    release_entries(take_free_list(pool));
    pool_release_ref(pool);
}

void *buffer_pool_entry_opaque(const BufferRef *ref)
{
    PoolEntry *buf =
        ref->buffer->free == pool_return ? static_cast<PoolEntry *>(ref->buffer->opaque) : nullptr;
    zm_assert(buf);
    return buf->opaque;
}

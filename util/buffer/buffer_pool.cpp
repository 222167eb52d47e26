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
    PooledRecord record; // reused for every hand-out after the first
};

} // namespace

// Blocks that come back go onto `returned` without a lock, so that a thread giving blocks back
// does not contend with the one taking them; the taker moves the whole list over at once when
// its own runs dry. The pool's count likewise is taken in batches (`credits`), so that on the
// steady path only the returning side writes it.
// The pool owns whole cache lines, so that no neighbouring object another thread writes shares
// the taker's line.
struct alignas(64) BufferPool {
    std::mutex mutex;
    PoolEntry *pool = nullptr; // under `mutex`
    unsigned credits = 0;      // under `mutex`: counted in `refcount`, not yet handed out
    size_t size = 0;
    void *opaque = nullptr;
    BufferPoolAllocFn alloc = nullptr;
    BufferPoolAlloc2Fn alloc2 = nullptr;
    BufferPoolFreeFn pool_free = nullptr;
    // 1 for the owner plus 1 per block handed out, plus the credits. What the returning side
    // writes has a line of its own.
    alignas(64) std::atomic<unsigned> refcount{1};
    std::atomic<PoolEntry *> returned{nullptr};
};

namespace {

constexpr unsigned kCreditBatch = 32;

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

// Both free lists, joined; detached from the pool.
PoolEntry *take_free_list(BufferPool *pool)
{
    std::lock_guard lock(pool->mutex);
    PoolEntry *list = pool->pool;
    pool->pool = nullptr;
    PoolEntry *back = pool->returned.exchange(nullptr, std::memory_order_acquire);
    while (back) {
        PoolEntry *next = back->next;
        back->next = list;
        list = back;
        back = next;
    }
    return list;
}

void pool_release_refs(BufferPool *pool, unsigned n)
{
    if (pool->refcount.fetch_sub(n, std::memory_order_acq_rel) != n)
        return;
    release_entries(take_free_list(pool));
    BufferPoolFreeFn pool_free = pool->pool_free;
    void *opaque = pool->opaque;
    delete pool;
    if (pool_free)
        pool_free(opaque);
}

// The release callback of every pooled block.
void pool_return(void *opaque, uint8_t *)
{
    PoolEntry *entry = static_cast<PoolEntry *>(opaque);
    BufferPool *pool = entry->pool;
    PoolEntry *head = pool->returned.load(std::memory_order_relaxed);
    do {
        entry->next = head;
    } while (!pool->returned.compare_exchange_weak(head, entry, std::memory_order_release,
                                                   std::memory_order_relaxed));
    pool_release_refs(pool, 1);
}

BufferPool *pool_create(size_t size)
{
    BufferPool *pool = new (std::nothrow) BufferPool();
    if (!pool)
        return nullptr;
    pool->size = size;
    return pool;
}

// Takes a free entry, moving the returned ones over when the own list is empty; null when none.
BufferRef *reuse_entry(BufferPool *pool)
{
    if (!pool->pool)
        pool->pool = pool->returned.exchange(nullptr, std::memory_order_acquire);
    PoolEntry *entry = pool->pool;
    if (!entry)
        return nullptr;
    BufferRef *ref =
        pooled_record_init(&entry->record, entry->data, pool->size, pool_return, entry);
    pool->pool = entry->next;
    entry->next = nullptr;
    // Blocks mostly come back from another thread, whose cache holds the entry: fetching the
    // next one now overlaps that transfer with the use of this one.
    if (pool->pool)
        __builtin_prefetch(pool->pool, 1);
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
    auto lock = spin_lock(pool->mutex);
    BufferRef *ref = reuse_entry(pool);
    if (!ref && !(ref = alloc_entry(pool)))
        return nullptr;
    if (!pool->credits) {
        pool->refcount.fetch_add(kCreditBatch, std::memory_order_relaxed);
        pool->credits = kCreditBatch;
    }
    pool->credits--;
    return ref;
}

void buffer_pool_uninit(BufferPool **ppool)
{
    if (!ppool || !*ppool)
        return;
    BufferPool *pool = *ppool;
    *ppool = nullptr;
    release_entries(take_free_list(pool));
    unsigned credits;
    {
        std::lock_guard lock(pool->mutex);
        credits = pool->credits;
        pool->credits = 0;
    }
    pool_release_refs(pool, 1 + credits);
}

void *buffer_pool_entry_opaque(const BufferRef *ref)
{
    PoolEntry *buf =
        ref->buffer->free == pool_return ? static_cast<PoolEntry *>(ref->buffer->opaque) : nullptr;
    zm_assert(buf);
    return buf->opaque;
}

#include "util/buffer/refobject.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "util/mem.h"

namespace {

using ReleaseFn = void (*)(void *obj);

struct Header {
    std::atomic<uint64_t> refcount;
    void *opaque;
    RefObjectFreeFn free_cb;
    ReleaseFn release; // frees header and object; a pool's return function for pooled objects
};
// 32 bytes keep the object on the allocator's 16-byte alignment.
constexpr size_t HEADER_SIZE = 32;
static_assert(sizeof(Header) == HEADER_SIZE);

Header *header_of(const void *obj)
{
    return reinterpret_cast<Header *>(const_cast<char *>(static_cast<const char *>(obj)) -
                                      HEADER_SIZE);
}

void *object_of(Header *h)
{
    return reinterpret_cast<char *>(h) + HEADER_SIZE;
}

void release_memory(void *obj)
{
    Header *h = header_of(obj);
    h->~Header();
    mem_free(h);
}

} // namespace

void *refobj_alloc(size_t size, unsigned flags, void *opaque, RefObjectFreeFn free_cb)
{
    if (size > SIZE_MAX - HEADER_SIZE)
        return nullptr;
    void *mem = mem_alloc(size + HEADER_SIZE);
    if (!mem)
        return nullptr;
    Header *h = new (mem) Header();
    h->refcount.store(1, std::memory_order_relaxed);
    h->opaque = opaque;
    h->free_cb = free_cb;
    h->release = release_memory;
    void *obj = object_of(h);
    if (!(flags & REFOBJ_FLAG_NO_ZEROING))
        memset(obj, 0, size);
    return obj;
}

void *refobj_ref(void *obj)
{
    header_of(obj)->refcount.fetch_add(1, std::memory_order_relaxed);
    return obj;
}

void refobj_unref(void *pobj)
{
    void **slot = static_cast<void **>(pobj);
    void *obj = *slot;
    if (!obj)
        return;
    *slot = nullptr;
    Header *h = header_of(obj);
    if (h->refcount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (h->free_cb)
        h->free_cb(h->opaque, obj);
    h->release(obj);
}

void refobj_replace(void *pdst, const void *src)
{
    void **slot = static_cast<void **>(pdst);
    if (*slot == src)
        return;
    refobj_unref(slot);
    if (src)
        *slot = refobj_ref(const_cast<void *>(src));
}

int refobj_is_writable(const void *obj)
{
    return header_of(obj)->refcount.load(std::memory_order_acquire) == 1;
}

struct RefObjectPool {
    size_t size = 0;
    void *opaque = nullptr;
    RefObjectInitFn init_cb = nullptr;
    RefObjectResetFn reset_cb = nullptr;
    RefObjectResetFn free_entry_cb = nullptr;
    RefObjectPoolFreeFn free_cb = nullptr;
    unsigned entry_flags = 0;
    unsigned pool_flags = 0;
    bool uninited = false; // the owner has given the pool up
    // Objects handed out plus one for the owner.
    std::atomic<unsigned> refcount{1};
    std::mutex mutex;
    // Free list, linked through the objects' header opaque.
    void *available = nullptr;
};

namespace {

void pool_destroy(void *, void *obj)
{
    RefObjectPool *pool = static_cast<RefObjectPool *>(obj);
    RefObjectPoolFreeFn free_cb = pool->free_cb;
    void *opaque = pool->opaque;
    pool->~RefObjectPool();
    if (free_cb)
        free_cb(opaque);
}

void pool_release_ref(RefObjectPool *pool)
{
    if (pool->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        refobj_unref(&pool);
}

void free_entry(RefObjectPool *pool, void *obj)
{
    if (pool->free_entry_cb)
        pool->free_entry_cb(pool->opaque, obj);
    release_memory(obj);
}

// The free callback of pooled objects when the pool has a reset callback.
void pool_reset(void *opaque, void *obj)
{
    RefObjectPool *pool = static_cast<RefObjectPool *>(opaque);
    pool->reset_cb(pool->opaque, obj);
}

// The release function of pooled objects.
void pool_return(void *obj)
{
    Header *h = header_of(obj);
    RefObjectPool *pool = static_cast<RefObjectPool *>(h->opaque);
    bool kept = false;
    {
        std::lock_guard lock(pool->mutex);
        if (!pool->uninited) {
            h->opaque = pool->available;
            pool->available = obj;
            kept = true;
        }
    }
    if (!kept)
        free_entry(pool, obj);
    pool_release_ref(pool);
}

void *take_available(RefObjectPool *pool)
{
    std::lock_guard lock(pool->mutex);
    void *obj = pool->available;
    if (obj) {
        Header *h = header_of(obj);
        pool->available = h->opaque;
        h->refcount.store(1, std::memory_order_relaxed);
        h->opaque = pool;
    }
    return obj;
}

void *make_new(RefObjectPool *pool)
{
    void *obj =
        refobj_alloc(pool->size, pool->entry_flags, pool, pool->reset_cb ? pool_reset : nullptr);
    if (!obj)
        return nullptr;
    header_of(obj)->release = pool_return;
    if (pool->pool_flags & REFOBJ_POOL_FLAG_ZERO_EVERY_TIME)
        memset(obj, 0, pool->size);
    if (!pool->init_cb)
        return obj;
    if (pool->init_cb(pool->opaque, obj) >= 0)
        return obj;
    if (pool->pool_flags & REFOBJ_POOL_FLAG_RESET_ON_INIT_ERROR)
        pool->reset_cb(pool->opaque, obj);
    if (pool->pool_flags & REFOBJ_POOL_FLAG_FREE_ON_INIT_ERROR)
        pool->free_entry_cb(pool->opaque, obj);
    release_memory(obj);
    return nullptr;
}

} // namespace

RefObjectPool *refobj_pool_alloc(size_t size, unsigned flags, void *opaque, RefObjectInitFn init_cb,
                                 RefObjectResetFn reset_cb, RefObjectResetFn free_entry_cb,
                                 RefObjectPoolFreeFn free_cb)
{
    void *mem = refobj_alloc(sizeof(RefObjectPool), REFOBJ_FLAG_NO_ZEROING, nullptr, pool_destroy);
    if (!mem)
        return nullptr;
    RefObjectPool *pool = new (mem) RefObjectPool();
    if (!reset_cb)
        flags &= ~REFOBJ_POOL_FLAG_RESET_ON_INIT_ERROR;
    if (!free_entry_cb)
        flags &= ~REFOBJ_POOL_FLAG_FREE_ON_INIT_ERROR;
    if (flags & REFOBJ_POOL_FLAG_ZERO_EVERY_TIME)
        flags |= REFOBJ_POOL_FLAG_NO_ZEROING;
    pool->size = size;
    pool->opaque = opaque;
    pool->init_cb = init_cb;
    pool->reset_cb = reset_cb;
    pool->free_entry_cb = free_entry_cb;
    pool->free_cb = free_cb;
    pool->entry_flags = flags & REFOBJ_FLAG_NO_ZEROING;
    pool->pool_flags = flags;
    return pool;
}

RefObjectPool *refobj_pool_alloc(size_t size, unsigned flags)
{
    return refobj_pool_alloc(size, flags, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void *refobj_pool_get(RefObjectPool *pool)
{
    void *obj = take_available(pool);
    if (obj) {
        if (pool->pool_flags & REFOBJ_POOL_FLAG_ZERO_EVERY_TIME)
            memset(obj, 0, pool->size);
    } else {
        obj = make_new(pool);
        if (!obj)
            return nullptr;
    }
    pool->refcount.fetch_add(1, std::memory_order_relaxed);
    return obj;
}

void refobj_pool_uninit(RefObjectPool **ppool)
{
    if (!ppool || !*ppool)
        return;
    RefObjectPool *pool = *ppool;
    *ppool = nullptr;
    void *list;
    {
        std::lock_guard lock(pool->mutex);
        pool->uninited = true;
        list = pool->available;
        pool->available = nullptr;
    }
    while (list) {
        void *next = header_of(list)->opaque;
        free_entry(pool, list);
        list = next;
    }
    pool_release_ref(pool);
}

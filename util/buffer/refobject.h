// Reference-counted objects: the count lives in a hidden header in front of the object, so any
// plain struct can be shared by pointer. Pools of such objects recycle them.
#pragma once

#include <cstddef>

// Leave a new object as allocated instead of zeroing it.
inline constexpr unsigned REFOBJ_FLAG_NO_ZEROING = 1;

using RefObjectFreeFn = void (*)(void *opaque, void *obj);

// A new object of `size` bytes with count 1; free_cb(opaque, obj) runs on the last unref.
void *refobj_alloc(size_t size, unsigned flags = 0, void *opaque = nullptr,
                   RefObjectFreeFn free_cb = nullptr);
// Returns obj with its count raised.
void *refobj_ref(void *obj);
// `pobj` points at an object pointer; the pointer is cleared. Null is accepted.
void refobj_unref(void *pobj);
// Makes *pdst refer to src (null empties it); nothing happens when they are equal.
void refobj_replace(void *pdst, const void *src);
int refobj_is_writable(const void *obj);

template <class T> T *refobj_ref(T *obj)
{
    return static_cast<T *>(refobj_ref(const_cast<void *>(static_cast<const void *>(obj))));
}

// Pool flags. REFOBJ_FLAG_NO_ZEROING applies to the objects the pool allocates.
inline constexpr unsigned REFOBJ_POOL_FLAG_NO_ZEROING = REFOBJ_FLAG_NO_ZEROING;
// Call reset on an object whose init failed.
inline constexpr unsigned REFOBJ_POOL_FLAG_RESET_ON_INIT_ERROR = 1u << 16;
// Call free-entry on an object whose init failed.
inline constexpr unsigned REFOBJ_POOL_FLAG_FREE_ON_INIT_ERROR = 1u << 17;
// Zero the object every time it is handed out.
inline constexpr unsigned REFOBJ_POOL_FLAG_ZERO_EVERY_TIME = 1u << 18;

struct RefObjectPool;

using RefObjectInitFn = int (*)(void *opaque, void *obj);
using RefObjectResetFn = void (*)(void *opaque, void *obj);
using RefObjectPoolFreeFn = void (*)(void *opaque);

// init runs once per new object; reset each time an object comes back; free_entry when an
// object's memory is finally released; free_cb last of all, when the pool dies.
RefObjectPool *refobj_pool_alloc(size_t size, unsigned flags, void *opaque, RefObjectInitFn init_cb,
                                 RefObjectResetFn reset_cb, RefObjectResetFn free_entry_cb,
                                 RefObjectPoolFreeFn free_cb);
RefObjectPool *refobj_pool_alloc(size_t size, unsigned flags);
void *refobj_pool_get(RefObjectPool *pool);
// Clears *pool and gives up the owner's share; objects still out stay valid and free the pool
// when the last of them returns.
void refobj_pool_uninit(RefObjectPool **pool);

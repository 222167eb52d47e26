// A FIFO of media objects (frames or packets) that never copies media data: each queued object is
// a pooled container that references the caller's data, and containers are reused. Not
// thread-safe.
#pragma once

#include <cstddef>

struct ContainerFifo;

// Write flag: queue a new reference and leave the caller's object alone (default: move it in).
inline constexpr unsigned CONTAINER_FIFO_FLAG_REF = 1;

using ContainerMakeFn = void *(*)(void *opaque);
using ContainerResetFn = void (*)(void *opaque, void *obj);
using ContainerFreeFn = void (*)(void *opaque, void *obj);
// Fills the blank container `dst` from `src`: by reference with CONTAINER_FIFO_FLAG_REF, else by
// moving everything out of `src`, leaving it blank.
using ContainerTransferFn = int (*)(void *opaque, void *dst, void *src, unsigned flags);

ContainerFifo *container_fifo_alloc(void *opaque, ContainerMakeFn make, ContainerResetFn reset,
                                    ContainerFreeFn free, ContainerTransferFn transfer,
                                    unsigned flags);
// The frame variant: containers are Frame frames.
ContainerFifo *container_fifo_alloc_frame(unsigned flags);
// Drops every queued object. Null is accepted.
void container_fifo_free(ContainerFifo **cf);

// -ENOMEM when no container can be had; the caller's object is then untouched.
int container_fifo_write(ContainerFifo *cf, void *obj, unsigned flags);
// Moves the oldest object into `obj` (blank); -EINVAL when empty.
int container_fifo_read(ContainerFifo *cf, void *obj);
// The queued object `offset` places from the oldest, still owned by the FIFO; -EINVAL past the end.
int container_fifo_peek(ContainerFifo *cf, void **obj, size_t offset);
// Discards the `n` oldest; asking for more than are queued is a programming error.
void container_fifo_drain(ContainerFifo *cf, size_t n);
size_t av_container_fifo_can_read(const ContainerFifo *cf);

namespace zm::detail {
// The callbacks of a FIFO whose containers are of type T, from T's own functions.
template <class T, T *(*Alloc)(), void (*Unref)(T *), void (*Free)(T **),
          int (*Ref)(T *, const T *), void (*Move)(T *, T *)>
struct ContainerOps {
    static void *make(void *) { return Alloc(); }
    static void reset(void *, void *obj) { Unref(static_cast<T *>(obj)); }
    static void release(void *, void *obj)
    {
        T *container = static_cast<T *>(obj);
        Free(&container);
    }
    static int transfer(void *, void *dst, void *src, unsigned flags)
    {
        if (flags & CONTAINER_FIFO_FLAG_REF)
            return Ref(static_cast<T *>(dst), static_cast<T *>(src));
        Move(static_cast<T *>(dst), static_cast<T *>(src));
        return 0;
    }
    static ContainerFifo *alloc(unsigned flags)
    {
        return container_fifo_alloc(nullptr, make, reset, release, transfer, flags);
    }
};
} // namespace zm::detail

/*
 * Queues objects by keeping pool slots in a ring, each slot holding a pointer to one container. A
 * write takes a slot from the pool, transfers the caller's object into its container and pushes
 * the slot; a read pops the oldest slot, transfers the object out and drops the slot's reference.
 * The pool's callbacks forward to the functions given at allocation, which create, reset and free
 * the containers. Queued slots must be released before the pool is shut down.
 */
#include "util/container_fifo.h"

#include <cerrno>
#include <new>

#include "util/assert.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/refobject.h"

namespace {

// A growable ring of pooled slots, oldest first.
struct SlotRing {
    void **slots = nullptr;
    size_t capacity = 0;
    size_t start = 0;
    size_t count = 0;
};

size_t av_fifo_can_read(const SlotRing &ring)
{
    return ring.count;
}

// Maps a queue position to its array cell; capacity must not be 0. With capacity 4 and start 3,
// position 2 lands in cell (3 + 2) % 4 = 1.
void *&ring_at(SlotRing &ring, size_t i)
{
    return ring.slots[(ring.start + i) % ring.capacity];
}

// Capacity grows 1, 2, 4 and so on. If allocation fails the ring is unchanged, which lets the
// caller undo its write.
int ring_push(SlotRing &ring, void *slot)
{
    if (ring.count == ring.capacity) {
        const size_t capacity = ring.capacity ? 2 * ring.capacity : 1;
        auto **grown = static_cast<void **>(mem_alloc_array(capacity, sizeof(void *)));
        if (!grown)
            return -ENOMEM;
        // Copying in queue order unwraps the ring, which is why start can return to 0: a full ring
        // of 4 starting at cell 3 is read from cells 3, 0, 1, 2.
        for (size_t i = 0; i < ring.count; i++)
            grown[i] = ring_at(ring, i);
        mem_free(ring.slots);
        ring.slots = grown;
        ring.capacity = capacity;
        ring.start = 0;
    }
    ring.count++;
    ring_at(ring, ring.count - 1) = slot;
    return 0;
}

// The ring must not be empty: nothing here checks, and count would wrap below 0.
void *ring_pop(SlotRing &ring)
{
    void *slot = ring_at(ring, 0);
    ring.start = (ring.start + 1) % ring.capacity;
    ring.count--;
    return slot;
}

} // namespace

struct ContainerFifo {
    SlotRing fifo;
    // Pool objects are slots holding one container pointer each.
    RefObjectPool *pool = nullptr;
    void *opaque = nullptr;
    ContainerMakeFn make = nullptr;
    ContainerResetFn reset = nullptr;
    ContainerFreeFn free = nullptr;
    ContainerTransferFn transfer = nullptr;
};

namespace {

void *&container_of(void *slot)
{
    return *static_cast<void **>(slot);
}

int slot_init(void *opaque, void *slot)
{
    auto *cf = static_cast<ContainerFifo *>(opaque);
    container_of(slot) = cf->make(cf->opaque);
    return container_of(slot) ? 0 : -ENOMEM;
}

void slot_reset(void *opaque, void *slot)
{
    auto *cf = static_cast<ContainerFifo *>(opaque);
    cf->reset(cf->opaque, container_of(slot));
}

void slot_free(void *opaque, void *slot)
{
    auto *cf = static_cast<ContainerFifo *>(opaque);
    cf->free(cf->opaque, container_of(slot));
}

} // namespace

ContainerFifo *container_fifo_alloc(void *opaque, ContainerMakeFn make, ContainerResetFn reset,
                                    ContainerFreeFn free, ContainerTransferFn transfer, unsigned)
{
    void *mem = mem_alloc(sizeof(ContainerFifo));
    if (!mem)
        return nullptr;
    // Placement new runs the member initialisers; container_fifo_free pairs it with an explicit
    // destructor call before releasing the memory.
    auto *cf = new (mem) ContainerFifo();
    cf->opaque = opaque;
    cf->make = make;
    cf->reset = reset;
    cf->free = free;
    cf->transfer = transfer;
    // The slot callbacks receive cf as their opaque and read its function pointers, so those are
    // set first and cf has to outlive the pool.
    cf->pool = refobj_pool_alloc(sizeof(void *), 0, cf, slot_init, slot_reset, slot_free, nullptr);
    // The free call also nulls cf, so the return below reports the failure as null.
    if (!cf->pool)
        container_fifo_free(&cf);
    return cf;
}

ContainerFifo *container_fifo_alloc_frame(unsigned flags)
{
    using FrameOps = zm::detail::ContainerOps<DORadav, frame_alloc, frame_unref, frame_free,
                                              frame_ref, frame_move_ref>;
    return FrameOps::alloc(flags);
}

void container_fifo_free(ContainerFifo **pcf)
{
    if (!pcf || !*pcf)
        return;
    ContainerFifo *cf = *pcf;
    *pcf = nullptr;
    while (cf->fifo.count) {
        void *slot = ring_pop(cf->fifo);
        refobj_unref(&slot);
    }
    mem_free(cf->fifo.slots);
    refobj_pool_uninit(&cf->pool);
    cf->~ContainerFifo();
    mem_free(cf);
}

int container_fifo_write(ContainerFifo *cf, void *obj, unsigned flags)
{
    void *slot = refobj_pool_get(cf->pool);
    if (!slot)
        return -ENOMEM;
    // The container is filled before its slot is pushed, so a failed transfer never leaves an
    // entry in the queue.
    int ret = cf->transfer(cf->opaque, container_of(slot), obj, flags);
    if (ret >= 0)
        ret = ring_push(cf->fifo, slot);
    if (ret < 0) {
        // A moved object goes back to the caller before the container returns to the pool.
        if (!(flags & CONTAINER_FIFO_FLAG_REF))
            cf->transfer(cf->opaque, obj, container_of(slot), 0);
        refobj_unref(&slot);
        return ret;
    }
    return 0;
}

int container_fifo_read(ContainerFifo *cf, void *obj)
{
    if (!cf->fifo.count)
        return -EINVAL;
    // The slot leaves the queue before the transfer, so the entry is gone even when the transfer
    // returns an error.
    void *slot = ring_pop(cf->fifo);
    int ret = cf->transfer(cf->opaque, obj, container_of(slot), 0);
    refobj_unref(&slot);
    return ret;
}

// The slot keeps its place, so the pointer handed out is only good until that entry is read,
// drained or freed.
int container_fifo_peek(ContainerFifo *cf, void **obj, size_t offset)
{
    if (offset >= cf->fifo.count)
        return -EINVAL;
    *obj = container_of(ring_at(cf->fifo, offset));
    return 0;
}

void container_fifo_drain(ContainerFifo *cf, size_t nb_elems)
{
    zm_assert(nb_elems <= av_fifo_can_read(cf->fifo));
    // ring_pop does not test for an empty ring, so the count has to be within bounds before this
    // loop starts.
    while (nb_elems--) {
        void *slot = ring_pop(cf->fifo);
        refobj_unref(&slot);
    }
}

size_t av_container_fifo_can_read(const ContainerFifo *cf)
{
    return cf->fifo.count;
}

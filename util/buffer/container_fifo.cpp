/*
 * Queues objects by storing pointers to pooled slots, where a slot holds one container and a
 * container holds the object's contents. A write takes a slot from the pool, transfers the object
 * into its container and pushes the slot; a read pops the oldest slot, transfers the contents out
 * and gives the slot back. The slot_ functions adapt the pool's callbacks to those the creator
 * supplied, reaching them through the ContainerFifo itself.
 */
#include "util/buffer/container_fifo.h"

#include <cerrno>
#include <new>

#include "util/assert.h"
#include "util/buffer/fifo.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/buffer/refobject.h"

namespace {

// Starts with room for one container pointer and grows by itself.
constexpr size_t kInitialSlots = 1;

// Passes the queue's reference on the slot to the caller, who must drop it with refobj_unref.
// Callers make sure first that something is queued.
void *pop_slot(Fifo *fifo)
{
    void *slot = nullptr;
    fifo_read(fifo, &slot, 1);
    return slot;
}

} // namespace

struct ContainerFifo {
    Fifo *fifo = nullptr;
    // Pool objects are slots holding one container pointer each.
    RefObjectPool *pool = nullptr;
    void *opaque = nullptr;
    ContainerMakeFn make = nullptr;
    ContainerResetFn reset = nullptr;
    ContainerFreeFn free = nullptr;
    ContainerTransferFn transfer = nullptr;
};

namespace {

// Returns a reference so that slot_init can store the new container through it.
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
    auto *cf = new (mem) ContainerFifo();
    cf->opaque = opaque;
    cf->make = make;
    cf->reset = reset;
    cf->free = free;
    cf->transfer = transfer;
    cf->fifo = fifo_alloc(kInitialSlots, sizeof(void *), FIFO_FLAG_AUTO_GROW);
    // The pool's callbacks get `cf` as their opaque and read the function pointers from it, so
    // `cf` must outlive the pool's use of them.
    cf->pool = refobj_pool_alloc(sizeof(void *), 0, cf, slot_init, slot_reset, slot_free, nullptr);
    // One test covers either failure: container_fifo_free copes with the half-built object and
    // sets `cf` to null, which is then returned.
    if (!cf->fifo || !cf->pool)
        container_fifo_free(&cf);
    return cf;
}

ContainerFifo *container_fifo_alloc_frame(unsigned flags)
{
    using FrameOps = zm::detail::ContainerOps<Frame, frame_alloc, frame_unref, frame_free,
                                              frame_ref, frame_move_ref>;
    return FrameOps::alloc(flags);
}

void container_fifo_free(ContainerFifo **pcf)
{
    if (!pcf || !*pcf)
        return;
    ContainerFifo *cf = *pcf;
    *pcf = nullptr;
    // The null test is for a failed container_fifo_alloc, which comes here without a queue.
    while (cf->fifo && av_fifo_can_read(cf->fifo)) {
        void *slot = pop_slot(cf->fifo);
        refobj_unref(&slot);
    }
    fifo_free(&cf->fifo);
    // Comes after the queued slots are given back and before `cf` is destroyed, because slot_free
    // still reads `cf`.
    refobj_pool_uninit(&cf->pool);
    cf->~ContainerFifo();
    mem_free(cf);
}

int container_fifo_write(ContainerFifo *cf, void *obj, unsigned flags)
{
    void *slot = refobj_pool_get(cf->pool);
    if (!slot)
        return -ENOMEM;
    int ret = cf->transfer(cf->opaque, container_of(slot), obj, flags);
    // The queue stores the pointer value, and with it takes over the reference from
    // refobj_pool_get.
    if (ret >= 0)
        ret = fifo_write(cf->fifo, &slot, 1);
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
    if (!av_fifo_can_read(cf->fifo))
        return -EINVAL;
    void *slot = pop_slot(cf->fifo);
    int ret = cf->transfer(cf->opaque, obj, container_of(slot), 0);
    // The slot goes back even when the transfer failed, so the object leaves the queue either way.
    refobj_unref(&slot);
    return ret;
}

int container_fifo_peek(ContainerFifo *cf, void **obj, size_t offset)
{
    void *slot = nullptr;
    // No reference is taken, so the result must not be used after that object is read or drained.
    int ret = fifo_peek(cf->fifo, &slot, 1, offset);
    if (ret < 0)
        return ret;
    *obj = container_of(slot);
    return 0;
}

void container_fifo_drain(ContainerFifo *cf, size_t nb_elems)
{
    // Checked up front because the loop does not test what pop_slot returns.
    zm_assert(nb_elems <= av_fifo_can_read(cf->fifo));
    while (nb_elems--) {
        void *slot = pop_slot(cf->fifo);
        refobj_unref(&slot);
    }
}

size_t av_container_fifo_can_read(const ContainerFifo *cf)
{
    return av_fifo_can_read(cf->fifo);
}

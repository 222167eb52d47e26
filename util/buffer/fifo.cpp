#include "util/buffer/fifo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/mem.h"

namespace {

// Automatic growth stops at this many bytes of elements (at least one element).
constexpr size_t AUTO_GROW_BYTES = 1024 * 1024;

} // namespace

struct Fifo {
    uint8_t *buffer;
    size_t elem_size;
    size_t nb_elems; // capacity
    size_t offset_r;
    size_t offset_w;
    // Equal offsets mean either empty or full.
    bool is_empty;
    unsigned flags;
    size_t auto_grow_limit;
};

namespace {

uint8_t *slot(const Fifo *f, size_t index)
{
    return f->buffer + index * f->elem_size;
}

// Copies `count` elements out of the ring starting at element `pos`, wrapping at the end.
void copy_out(const Fifo *f, uint8_t *dst, size_t pos, size_t count)
{
    const size_t first = std::min(count, f->nb_elems - pos);
    memcpy(dst, slot(f, pos), first * f->elem_size);
    memcpy(dst + first * f->elem_size, slot(f, 0), (count - first) * f->elem_size);
}

void copy_in(Fifo *f, const uint8_t *src, size_t pos, size_t count)
{
    const size_t first = std::min(count, f->nb_elems - pos);
    memcpy(slot(f, pos), src, first * f->elem_size);
    memcpy(slot(f, 0), src + first * f->elem_size, (count - first) * f->elem_size);
}

size_t advance(const Fifo *f, size_t pos, size_t count)
{
    pos += count;
    return pos >= f->nb_elems ? pos - f->nb_elems : pos;
}

// Grows a buffer that is too small for `need` more elements, as the growth flag allows.
int grow_for(Fifo *f, size_t need)
{
    const size_t can_write = fifo_can_write(f);
    if (need <= can_write)
        return 0;
    if (!(f->flags & FIFO_FLAG_AUTO_GROW) || f->auto_grow_limit <= f->nb_elems)
        return -ENOSPC;
    const size_t shortfall = need - can_write;
    const size_t headroom = f->auto_grow_limit - f->nb_elems;
    // Doubling the shortfall keeps later small writes from growing the buffer each time.
    const int ret = fifo_grow(f, shortfall < headroom / 2 ? shortfall * 2 : headroom);
    if (ret < 0)
        return ret;
    return need <= fifo_can_write(f) ? 0 : -ENOSPC;
}

} // namespace

Fifo *fifo_alloc(size_t nb_elems, size_t elem_size, unsigned flags)
{
    if (!elem_size)
        return nullptr;
    auto *f = static_cast<Fifo *>(mem_allocz(sizeof(Fifo)));
    if (!f)
        return nullptr;
    if (nb_elems) {
        f->buffer = static_cast<uint8_t *>(mem_alloc_array(nb_elems, elem_size));
        if (!f->buffer) {
            mem_free(f);
            return nullptr;
        }
    }
    f->elem_size = elem_size;
    f->nb_elems = nb_elems;
    f->is_empty = true;
    f->flags = flags;
    f->auto_grow_limit = std::max<size_t>(1, AUTO_GROW_BYTES / elem_size);
    return f;
}

void fifo_free(Fifo **pf)
{
    if (!pf || !*pf)
        return;
    mem_free((*pf)->buffer);
    mem_freep(pf);
}

size_t fifo_elem_size(const Fifo *f)
{
    return f->elem_size;
}

size_t av_fifo_can_read(const Fifo *f)
{
    if (f->offset_w > f->offset_r)
        return f->offset_w - f->offset_r;
    if (f->offset_w < f->offset_r)
        return f->nb_elems - f->offset_r + f->offset_w;
    return f->is_empty ? 0 : f->nb_elems;
}

size_t fifo_can_write(const Fifo *f)
{
    return f->nb_elems - av_fifo_can_read(f);
}

int fifo_grow(Fifo *f, size_t inc)
{
    if (inc > SIZE_MAX - f->nb_elems)
        return -EINVAL;
    const size_t new_elems = f->nb_elems + inc;
    size_t bytes;
    if (size_mult(new_elems, f->elem_size, &bytes) < 0)
        return -EINVAL;
    auto *grown = static_cast<uint8_t *>(mem_alloc(bytes));
    if (!grown)
        return -ENOMEM;
    // Unwrapping into the new block keeps the queued elements in order at its start.
    const size_t count = av_fifo_can_read(f);
    if (count)
        copy_out(f, grown, f->offset_r, count);
    mem_free(f->buffer);
    f->buffer = grown;
    f->nb_elems = new_elems;
    f->offset_r = 0;
    f->offset_w = count == new_elems ? 0 : count;
    return 0;
}

int fifo_write(Fifo *f, const void *buf, size_t nb_elems)
{
    const int ret = grow_for(f, nb_elems);
    if (ret < 0)
        return ret;
    if (!nb_elems)
        return 0;
    copy_in(f, static_cast<const uint8_t *>(buf), f->offset_w, nb_elems);
    f->offset_w = advance(f, f->offset_w, nb_elems);
    f->is_empty = false;
    return 0;
}

int fifo_peek(const Fifo *f, void *buf, size_t nb_elems, size_t offset)
{
    const size_t can_read = av_fifo_can_read(f);
    if (offset > can_read || nb_elems > can_read - offset)
        return -EINVAL;
    if (nb_elems)
        copy_out(f, static_cast<uint8_t *>(buf), advance(f, f->offset_r, offset), nb_elems);
    return 0;
}

int fifo_read(Fifo *f, void *buf, size_t nb_elems)
{
    const int ret = fifo_peek(f, buf, nb_elems, 0);
    if (ret < 0 || !nb_elems)
        return ret;
    f->offset_r = advance(f, f->offset_r, nb_elems);
    f->is_empty = f->offset_r == f->offset_w;
    return 0;
}

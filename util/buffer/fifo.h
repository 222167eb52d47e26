// Fifo: a ring buffer of fixed-size elements, optionally growing by itself up to a limit. Not
// thread-safe.
#pragma once

#include <cstddef>

struct Fifo;

// Creation flag: a write that does not fit grows the buffer, up to about 1 MiB of elements.
inline constexpr unsigned FIFO_FLAG_AUTO_GROW = 1;

// Room for `nb_elems` elements of `elem_size` bytes; null when out of memory or elem_size is 0.
Fifo *fifo_alloc(size_t nb_elems, size_t elem_size, unsigned flags);
// Null is accepted.
void fifo_free(Fifo **f);

size_t fifo_elem_size(const Fifo *f);
size_t av_fifo_can_read(const Fifo *f);
size_t fifo_can_write(const Fifo *f);

// Appends `nb_elems` elements; -ENOSPC (nothing written) when they do not fit even after growing.
int fifo_write(Fifo *f, const void *buf, size_t nb_elems);
// Copies `nb_elems` elements starting `offset` places after the oldest, leaving them queued;
// -EINVAL when fewer are queued.
int fifo_peek(const Fifo *f, void *buf, size_t nb_elems, size_t offset);
// Removes the `nb_elems` oldest elements into `buf`; -EINVAL (nothing removed) when fewer are
// queued.
int fifo_read(Fifo *f, void *buf, size_t nb_elems);
// Adds room for `inc` more elements; -EINVAL when the size overflows, -ENOMEM (buffer unchanged)
// when it cannot be allocated.
int fifo_grow(Fifo *f, size_t inc);

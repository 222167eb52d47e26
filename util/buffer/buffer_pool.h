// A thread-safe pool of equally sized buffers. A pooled block returns to the pool when its last
// reference goes; the pool lives until its owner has given it up and every block has come back.
#pragma once

#include <cstddef>

#include "util/buffer/buffer.h"

struct BufferPool;

using BufferPoolAllocFn = BufferRef *(*)(size_t size);
using BufferPoolAlloc2Fn = BufferRef *(*)(void *opaque, size_t size);
using BufferPoolFreeFn = void (*)(void *opaque);

// A null `alloc` means buffer_alloc.
BufferPool *buffer_pool_init(size_t size, BufferPoolAllocFn alloc);
// `alloc` (when set) is used instead of buffer_alloc; `pool_free` runs last, when the pool dies.
BufferPool *buffer_pool_init2(size_t size, void *opaque, BufferPoolAlloc2Fn alloc,
                              BufferPoolFreeFn pool_free);
BufferRef *buffer_pool_get(BufferPool *pool);
// Clears *pool and gives up the owner's share; blocks still out stay valid.
void buffer_pool_uninit(BufferPool **pool);
// The opaque the pool's allocator attached to the block behind a pooled reference.
void *buffer_pool_entry_opaque(const BufferRef *ref);

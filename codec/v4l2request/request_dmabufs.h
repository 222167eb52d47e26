// Where source buffers of a request decoder come from when they are dma-bufs: the first heap of
// the list that suits the driver, or udmabuf when there is no heap; none means the driver's own
// mmap buffers.
#pragma once

#include <cstddef>
#include <cstdint>

struct RequestDmabufs {
    const char *heap = nullptr; // heap name, or DMA_HEAP_UDMABUF
};

// Chooses the allocator for a driver of `driver_version`. 0, or -ENOENT when there is none (the
// caller falls back to mmap buffers).
int request_dmabufs_open(void *log_ctx, uint32_t driver_version, RequestDmabufs *out);
// A new dma-buf of at least `size` bytes; its descriptor or a negative error (logged).
int request_dmabufs_alloc(void *log_ctx, const RequestDmabufs *d, size_t size);

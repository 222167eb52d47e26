// dma-bufs without a device of their own: from the kernel's heaps (/dev/dma_heap/NAME) or from
// udmabuf over a sealed memfd. Other devices (display planes, decoders) import them; the CPU
// reaches them by mapping, bracketed by sync requests.
#pragma once

#include <cstddef>
#include <cstdint>

// The name that selects udmabuf instead of a heap.
inline constexpr const char *DMA_HEAP_UDMABUF = "udmabuf";

// A new dma-buf of at least `size` bytes (rounded up to whole pages) from the heap `name`
// ("system", "linux,cma", ... or DMA_HEAP_UDMABUF). Returns its descriptor, owned by the
// caller, or a negative error code: -ENOENT when there is no such heap, -EINVAL for a size of
// 0 or a name that is not a plain heap name.
int dma_heap_alloc(const char *name, size_t size);

// The first heap of the null-terminated list `names` that exists; with `chosen` set to its
// name. Returns the descriptor or the last error (-ENOENT when none exists).
int dma_heap_alloc_first(const char *const *names, size_t size, const char **chosen);

// Maps `size` bytes of a dma-buf with PROT_READ and/or PROT_WRITE; 0 or a negative error code.
int dma_buf_map(int fd, size_t size, int prot, void **addr);
int dma_buf_unmap(void *addr, size_t size);

// Starts or ends CPU access: DMA_BUF_SYNC_START or _END with _READ and/or _WRITE.
int dma_buf_sync(int fd, uint64_t flags);

/*
 * Settles once which allocator source buffers come from, then serves allocations from it. Opening
 * tries a one-page allocation from the heaps that suit the driver version, then from udmabuf, and
 * stores only the name of the one that worked. Allocation later passes that name back to the heap
 * helper, so a successful open has to come first.
 */
#include "codec/v4l2request/request_dmabufs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/error.h"
#include "util/hw/dma_heap.h"
#include "util/hw/kernel.h"
#include "util/log.h"

namespace {

// Drivers after 6.1.56 allocate from the cached video heap where the platform has one.
constexpr uint32_t kVidbufVersion = 0x060138;
// Order is preference. The null entry ends each list, as no length is passed along with it.
const char *const kVidbufHeaps[] = {"vidbuf_cached", "linux,cma", "reserved", nullptr};
const char *const kCmaHeaps[] = {"linux,cma", "reserved", nullptr};

size_t page_size() { return size_t(sysconf(_SC_PAGESIZE)); }

} // namespace

int request_dmabufs_open(void *log_ctx, uint32_t driver_version, RequestDmabufs *out)
{
    *out = RequestDmabufs{};
    // The comparison is strict: 6.1.56 itself (0x060138) still takes the CMA list, while 6.1.57
    // (0x060139) takes the vidbuf one.
    const bool vidbuf = driver_version > kVidbufVersion;
    log_message(log_ctx, LOG_DEBUG, vidbuf ? "Dmabufs using Vidbuf\n" : "Dmabufs using CMA\n");
    // A page from each heap in turn shows which one exists.
    const char *chosen = nullptr;
    int fd = dma_heap_alloc_first(vidbuf ? kVidbufHeaps : kCmaHeaps, page_size(), &chosen);
    if (fd < 0) {
        log_message(log_ctx, LOG_DEBUG, "Unable to open any dma_heap device\n");
        chosen = DMA_HEAP_UDMABUF;
        fd = dma_heap_alloc(chosen, page_size());
    }
    if (fd < 0) {
        log_message(log_ctx, LOG_DEBUG, "Unable to open dmabufs - try mmap buffers\n");
        return -ENOENT;
    }
    // The page was only a probe, so its descriptor is closed and just the name is kept.
    kernel_close(fd);
    log_message(log_ctx, LOG_DEBUG, "%s: Using dma_heap device %s\n", __func__, chosen);
    log_message(log_ctx, LOG_DEBUG, "Dmabufs opened - try dmabuf buffers\n");
    out->heap = chosen;
    return 0;
}

int request_dmabufs_alloc(void *log_ctx, const RequestDmabufs *d, size_t size)
{
    const int fd = dma_heap_alloc(d->heap, size);
    if (fd < 0)
        // The heap's own descriptor stays inside the allocator.
        log_message(log_ctx, LOG_ERROR, "Failed to alloc %lu from dma-heap(fd=%d): %d (%s)\n",
                    static_cast<unsigned long>(size), -1, -fd, zm::err_str(fd).text);
    return fd;
}

/*
 * Allocates dma-bufs from a named kernel heap or from udmabuf, and wraps mapping and CPU access
 * sync. dma_heap_alloc validates the name, rounds the size and picks the source;
 * dma_heap_alloc_first tries a list of names through it. Errors are returned as negative codes.
 */
#include "util/hw/dma_heap.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <linux/ioctl.h> // the request macros; arm64 headers do not pull them in
#include <linux/udmabuf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/hw/kernel.h"

namespace {

constexpr const char *kHeapDir = "/dev/dma_heap/";
constexpr const char *kUdmabufNode = "/dev/udmabuf";
constexpr size_t kMaxHeapName = 64;

// Returns 0 when rounding could overflow, so the caller's zero check covers both cases. With
// 4096-byte pages, 5000 becomes 8192.
size_t page_rounded(size_t size)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return size > SIZE_MAX - page ? 0 : (size + page - 1) / page * page;
}

// A heap name names one node in the heap folder, nothing beside or above it.
bool plain_name(const char *name)
{
    // Reading one character past the limit is enough to tell that a name is too long.
    const size_t len = strnlen(name, kMaxHeapName + 1);
    return len > 0 && len <= kMaxHeapName && !strchr(name, '/') && strcmp(name, ".") &&
           strcmp(name, "..");
}

// Closes its descriptor on every way out of a scope; a failed open leaves a negative value, which
// is skipped.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            kernel_close(fd);
    }
};

int heap_alloc(const char *name, size_t size)
{
    // sizeof counts the literal's terminating zero, so a name of 64 characters still fits.
    char path[sizeof "/dev/dma_heap/" + kMaxHeapName];
    snprintf(path, sizeof path, "%s%s", kHeapDir, name);
    Fd heap{kernel_open(path, O_RDONLY)};
    if (heap.fd < 0)
        return heap.fd;
    struct dma_heap_allocation_data data = {};
    data.len = size;
    data.fd_flags = O_RDWR | O_CLOEXEC;
    // The new dma-buf has its own descriptor in data.fd, which stays open when the heap's is
    // closed on return.
    const int ret = kernel_ioctl(heap.fd, DMA_HEAP_IOCTL_ALLOC, &data);
    return ret < 0 ? ret : int(data.fd);
}

// udmabuf wants a memfd that cannot shrink under the device.
int udmabuf_alloc(size_t size)
{
    Fd node{kernel_open(kUdmabufNode, O_RDWR)};
    if (node.fd < 0)
        return node.fd;
    Fd memory{memfd_create("zembra-udmabuf", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (memory.fd < 0)
        return -errno;
    // The size is set before sealing. The returned -errno is computed before the destructors close
    // the descriptors, so those calls cannot change it.
    if (ftruncate(memory.fd, off_t(size)) != 0 || fcntl(memory.fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0)
        return -errno;
    struct udmabuf_create create = {};
    create.memfd = uint32_t(memory.fd);
    create.flags = UDMABUF_FLAGS_CLOEXEC;
    create.size = size;
    return kernel_ioctl(node.fd, UDMABUF_CREATE, &create);
}

} // namespace

int dma_heap_alloc(const char *name, size_t size)
{
    if (!name || !plain_name(name))
        return -EINVAL;
    size = page_rounded(size);
    if (!size || size > size_t(INT64_MAX))
        return -EINVAL;
    return strcmp(name, DMA_HEAP_UDMABUF) ? heap_alloc(name, size) : udmabuf_alloc(size);
}

int dma_heap_alloc_first(const char *const *names, size_t size, const char **chosen)
{
    // A heap that exists but refuses (no room, no permission) is passed over too; its error
    // says more than the later heaps' absence.
    int error = -ENOENT;
    for (; names && *names; names++) {
        const int ret = dma_heap_alloc(*names, size);
        if (ret >= 0) {
            if (chosen)
                *chosen = *names;
            return ret;
        }
        // The first error other than -ENOENT sticks: -ENOENT, -EACCES, -ENOMEM gives -EACCES.
        if (error == -ENOENT)
            error = ret;
    }
    return error;
}

int dma_buf_map(int fd, size_t size, int prot, void **addr)
{
    if (fd < 0 || !size || !(prot & (PROT_READ | PROT_WRITE)))
        return -EINVAL;
    return kernel_mmap(addr, size, prot, MAP_SHARED, fd, 0);
}

int dma_buf_unmap(void *addr, size_t size) { return kernel_munmap(addr, size); }

int dma_buf_sync(int fd, uint64_t flags)
{
    // Positive ioctl results are folded into 0.
    struct dma_buf_sync sync = {flags};
    const int ret = kernel_ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);
    return ret < 0 ? ret : 0;
}

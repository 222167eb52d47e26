/*
 * Emulates the dma-heap and udmabuf device nodes with memfds, replacing the open, close and ioctl
 * entries of the kernel interface table. Opening a configured node yields a memfd recorded in
 * `nodes_`; an ioctl on it goes to the allocator for that node, which adds the new buffer's device
 * and inode pair to `buffers_`; a sync ioctl is then answered here for descriptors of recorded
 * buffers. Other paths and requests on other descriptors reach the previous interface. The hooks
 * find their object through a global, so one can be active at a time.
 */
#include "fakes/fake_dma_heap.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <linux/ioctl.h>
#include <linux/udmabuf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fakes/fake_files.h"

namespace zm::fake {

namespace {

FakeDmaHeaps *g_active = nullptr;
constexpr const char *kHeapDir = "/dev/dma_heap/";
constexpr const char *kUdmabuf = "/dev/udmabuf";

bool page_aligned(uint64_t v) { return v % uint64_t(sysconf(_SC_PAGESIZE)) == 0; }

} // namespace

FakeDmaHeaps::FakeDmaHeaps(FakeHeapConfig config) : config_(std::move(config))
{
    if (g_active)
        throw std::logic_error("one fake heap set at a time");
    g_active = this;
    previous_ = &kernel_interface();
    interface_ = *previous_;
    interface_.open = &FakeDmaHeaps::open;
    interface_.close = &FakeDmaHeaps::close;
    interface_.ioctl = &FakeDmaHeaps::ioctl;
    kernel_set_interface(&interface_);
}

FakeDmaHeaps::~FakeDmaHeaps()
{
    kernel_set_interface(previous_);
    g_active = nullptr;
}

// The error stays in force until this is called with 0. Both allocators test it after validating
// the request, so a malformed one still gives EINVAL.
void FakeDmaHeaps::fail_allocations(int err)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = err;
}

std::vector<std::pair<std::string, uint64_t>> FakeDmaHeaps::allocations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return allocations_;
}

std::vector<uint64_t> FakeDmaHeaps::sync_flags() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
}

// A buffer's memory lives while any descriptor of it is open; /proc tells which are.
int FakeDmaHeaps::buffers_open() const
{
    // Collecting keys in a set makes several descriptors of one buffer count once. A udmabuf has
    // the key of the memfd it was made from, so it counts as open while either descriptor is.
    std::set<std::pair<dev_t, ino_t>> open_keys;
    for (int fd = 0; fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) >= 0)
            open_keys.insert(key_of(fd));
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto &key : buffers_)
        n += open_keys.count(key) ? 1 : 0;
    return n;
}

int FakeDmaHeaps::open(const char *path, int flags, mode_t mode)
{
    FakeDmaHeaps *h = g_active;
    std::string name;
    // "/dev/dma_heap/system" leaves "system", which is then looked up among the configured heaps.
    // The udmabuf node keeps its full path as its name, which `ioctl` later compares.
    if (path && !strncmp(path, kHeapDir, strlen(kHeapDir)))
        name = path + strlen(kHeapDir);
    else if (path && !strcmp(path, kUdmabuf))
        name = kUdmabuf;
    else
        return h->previous_->open(path, flags, mode);
    const bool exists = name == kUdmabuf
                            ? h->config_.udmabuf
                            : std::find(h->config_.heaps.begin(), h->config_.heaps.end(), name) !=
                                  h->config_.heaps.end();
    if (!exists)
        return fail_with(ENOENT);
    const int fd = memfd_create("fake-heap-node", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> lock(h->mutex_);
    h->nodes_[fd] = name;
    return fd;
}

int FakeDmaHeaps::close(int fd)
{
    FakeDmaHeaps *h = g_active;
    {
        std::lock_guard<std::mutex> lock(h->mutex_);
        h->nodes_.erase(fd);
    }
    return h->previous_->close(fd);
}

// Like `udmabuf_create`, this runs with `mutex_` held by `ioctl` and must not lock it again. The
// new descriptor goes back in the request, and the return value is 0.
int FakeDmaHeaps::heap_alloc(const std::string &heap, void *arg)
{
    auto *data = static_cast<struct dma_heap_allocation_data *>(arg);
    if (data->fd_flags & ~uint32_t(DMA_HEAP_VALID_FD_FLAGS) || data->heap_flags || !data->len)
        return fail_with(EINVAL);
    if (fail_)
        return fail_with(fail_);
    const int fd = memfd_create("fake-heap-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(data->len)) != 0)
        return -1;
    data->fd = uint32_t(fd);
    buffers_.insert(key_of(fd));
    allocations_.push_back({heap, data->len});
    return 0;
}

int FakeDmaHeaps::udmabuf_create(void *arg)
{
    const auto *create = static_cast<const struct udmabuf_create *>(arg);
    const int memfd = int(create->memfd);
    const int seals = fcntl(memfd, F_GET_SEALS);
    struct stat st;
    // The memfd must be sealed against shrinking but not against writing; for a file without seal
    // support `seals` is negative. With 4096-byte pages and an 8192-byte file, offset 4096 with
    // size 4096 fits, while size 8192 would end at 12288 and is refused.
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || (seals & F_SEAL_WRITE) ||
        fstat(memfd, &st) != 0 || !page_aligned(create->offset) || !page_aligned(create->size) ||
        !create->size || create->offset + create->size > uint64_t(st.st_size))
        return fail_with(EINVAL);
    if (fail_)
        return fail_with(fail_);
    // The dma-buf shares the memfd's pages; a duplicate shares them just as well here.
    const int fd = fcntl(memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    buffers_.insert(key_of(fd));
    allocations_.push_back({"udmabuf", create->size});
    // Here the new descriptor is the return value of the ioctl itself, unlike in `heap_alloc`.
    return fd;
}

int FakeDmaHeaps::ioctl(int fd, unsigned long request, void *arg)
{
    FakeDmaHeaps *h = g_active;
    std::lock_guard<std::mutex> lock(h->mutex_);
    const auto node = h->nodes_.find(fd);
    if (node != h->nodes_.end()) {
        if (node->second == kUdmabuf)
            return request == UDMABUF_CREATE ? h->udmabuf_create(arg) : fail_with(ENOTTY);
        return request == DMA_HEAP_IOCTL_ALLOC ? h->heap_alloc(node->second, arg) : fail_with(ENOTTY);
    }
    if (request == DMA_BUF_IOCTL_SYNC && h->buffers_.count(key_of(fd))) {
        const auto *sync = static_cast<const struct dma_buf_sync *>(arg);
        // A sync has to name a direction: DMA_BUF_SYNC_END alone is refused, while END with READ
        // is accepted and recorded.
        if (sync->flags & ~uint64_t(DMA_BUF_SYNC_VALID_FLAGS_MASK) || !(sync->flags & DMA_BUF_SYNC_RW))
            return fail_with(EINVAL);
        h->syncs_.push_back(sync->flags);
        return 0;
    }
    return h->previous_->ioctl(fd, request, arg);
}

} // namespace zm::fake

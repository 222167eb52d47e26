/*
 * Swaps the ioctl entry of the platform seam so that sync requests on memfds made by create() are
 * checked and logged, while the other entries stay the system's. The static hook has no object
 * argument and finds its instance through g_active, which is why a second instance is refused. The
 * mutex guards the descriptor list and the log, and is released before a call is forwarded.
 */
#include "fakes/fake_dmabuf.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "util/hw/kernel.h"

namespace zm::fake {

namespace {

FakeDmaBufs *g_active = nullptr;
KernelInterface g_interface;

} // namespace

FakeDmaBufs::FakeDmaBufs()
{
    if (g_active)
        throw std::logic_error("one fake dma-buf set at a time");
    g_active = this;
    g_interface = kernel_system_interface;
    g_interface.ioctl = &FakeDmaBufs::ioctl;
    kernel_set_interface(&g_interface);
}

FakeDmaBufs::~FakeDmaBufs()
{
    kernel_set_interface(nullptr);
    g_active = nullptr;
}

int FakeDmaBufs::create(size_t size)
{
    int fd = memfd_create("fake-dmabuf", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
        throw std::runtime_error("memfd_create failed");
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    return fd;
}

std::vector<SyncCall> FakeDmaBufs::sync_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
}

bool FakeDmaBufs::owns(int fd) const
{
    return std::find(fds_.begin(), fds_.end(), fd) != fds_.end();
}

int FakeDmaBufs::ioctl(int fd, unsigned long request, void *arg)
{
    FakeDmaBufs *self = g_active;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (request == DMA_BUF_IOCTL_SYNC && self->owns(fd)) {
            const auto *sync = static_cast<const struct dma_buf_sync *>(arg);
            // At least one of the read and write bits must be set, so an end flag alone (4) fails
            // and is not recorded.
            if (sync->flags & ~uint64_t(DMA_BUF_SYNC_VALID_FLAGS_MASK) ||
                !(sync->flags & DMA_BUF_SYNC_RW)) {
                errno = EINVAL;
                return -1;
            }
            self->syncs_.push_back({fd, sync->flags});
            return 0;
        }
    }
    return kernel_system_interface.ioctl(fd, request, arg);
}

} // namespace zm::fake

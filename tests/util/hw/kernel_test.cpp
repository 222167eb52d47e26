/*
 * Checks the system call wrappers, which hand back a negated errno as their result, so callers
 * test for a value below zero. The first tests use the real kernel, and the last uses a fake
 * dma-buf descriptor that can be mapped and that records its sync requests.
 */
#include "util/hw/kernel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "fakes/fake_dmabuf.h"

namespace {

TEST(Kernel, SystemCallsReturnNegatedErrno)
{
    EXPECT_EQ(kernel_open("/nonexistent/node", O_RDWR), -ENOENT);
    int unread = 0; // a request every kernel and emulator knows, on no descriptor
    EXPECT_EQ(kernel_ioctl(-1, FIONREAD, &unread), -EBADF);
    void *addr = nullptr;
    // A shared mapping that is not anonymous needs a valid descriptor, so -1 gives -EBADF.
    EXPECT_EQ(kernel_mmap(&addr, 4096, PROT_READ, MAP_SHARED, -1, 0), -EBADF);
}

TEST(Kernel, DrmVersionOfANonDrmNodeFails)
{
    int fd = kernel_open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    DrmVersionInfo info;
    // The node opens but is no DRM device; only the sign is checked, not a particular errno.
    EXPECT_LT(kernel_drm_get_version(fd, &info), 0);
    EXPECT_EQ(kernel_close(fd), 0);
}

TEST(Kernel, FakeDmaBufsMapForRealAndRecordSyncs)
{
    zm::fake::FakeDmaBufs fake;
    int fd = fake.create(8192);
    void *addr = nullptr;
    ASSERT_EQ(kernel_mmap(&addr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), 0);
    memset(addr, 0x5a, 8192);

    struct dma_buf_sync sync = {DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
    EXPECT_EQ(kernel_ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync), 0);
    sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
    EXPECT_EQ(kernel_ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync), 0);
    // DMA_BUF_SYNC_START is zero, so without a read or write bit the request names no access and
    // is refused. It is not recorded either, hence two calls below.
    sync.flags = DMA_BUF_SYNC_START;
    EXPECT_EQ(kernel_ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync), -EINVAL);

    auto calls = fake.sync_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].flags, uint64_t(DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ));
    EXPECT_EQ(calls[1].flags, uint64_t(DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ));

    // The memory is the memfd's own: a second mapping sees the same bytes.
    void *again = nullptr;
    ASSERT_EQ(kernel_mmap(&again, 8192, PROT_READ, MAP_SHARED, fd, 0), 0);
    EXPECT_EQ(static_cast<unsigned char *>(again)[4000], 0x5a);
    EXPECT_EQ(kernel_munmap(again, 8192), 0);
    EXPECT_EQ(kernel_munmap(addr, 8192), 0);
    close(fd);
}

} // namespace

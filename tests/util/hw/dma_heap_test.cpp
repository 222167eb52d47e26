/*
 * Runs the dma-buf allocation calls against fake heaps: allocation by heap name, choosing the
 * first heap present from a list, and mapping with synchronised access. The fake records
 * allocations, sync flags and open buffers, and the tests read these to confirm page rounding,
 * cleanup and that refused requests allocate nothing.
 */
#include "util/hw/dma_heap.h"

#include <gtest/gtest.h>

#include <linux/dma-buf.h>
#include <linux/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fakes/fake_dma_heap.h"
#include "util/hw/kernel.h"

namespace {

using zm::fake::FakeDmaHeaps;
using zm::fake::FakeHeapConfig;

// What one mapping writes, another mapping of the same buffer reads: the memory is shared.
void expect_shared_memory(int fd, size_t size)
{
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(dma_buf_map(fd, size, PROT_READ | PROT_WRITE, &a), 0);
    ASSERT_EQ(dma_buf_map(fd, size, PROT_READ, &b), 0);
    // CPU writes to a dma-buf sit between a start and an end sync with the same direction flags.
    EXPECT_EQ(dma_buf_sync(fd, DMA_BUF_SYNC_START | DMA_BUF_SYNC_WRITE), 0);
    memset(a, 0x5a, size);
    EXPECT_EQ(dma_buf_sync(fd, DMA_BUF_SYNC_END | DMA_BUF_SYNC_WRITE), 0);
    // The last byte is read, so the mapping covers the whole size.
    EXPECT_EQ(static_cast<const uint8_t *>(b)[size - 1], 0x5a);
    EXPECT_EQ(dma_buf_unmap(a, size), 0);
    EXPECT_EQ(dma_buf_unmap(b, size), 0);
}

TEST(DmaHeap, BuffersComeFromHeapsAndUdmabufInWholePages)
{
    FakeDmaHeaps heaps(FakeHeapConfig{{"system"}, true});
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (const char *name : {"system", DMA_HEAP_UDMABUF}) {
        SCOPED_TRACE(name);
        // 1000 bytes are rounded up to one page, the size the fake records below.
        const int fd = dma_heap_alloc(name, 1000);
        ASSERT_GE(fd, 0);
        expect_shared_memory(fd, page);
        EXPECT_EQ(kernel_close(fd), 0);
    }
    const auto allocs = heaps.allocations();
    ASSERT_EQ(allocs.size(), 2u);
    EXPECT_EQ(allocs[0], std::make_pair(std::string("system"), uint64_t(page)));
    EXPECT_EQ(allocs[1], std::make_pair(std::string("udmabuf"), uint64_t(page)));
    // Two buffers, each with one start and one end.
    EXPECT_EQ(heaps.sync_flags().size(), 4u);
    EXPECT_EQ(heaps.buffers_open(), 0);
}

TEST(DmaHeap, BadRequestsAndMissingHeapsAreRefused)
{
    FakeDmaHeaps heaps(FakeHeapConfig{{"system"}, false});
    struct Case {
        const char *name;
        size_t size;
        int expected;
    };
    // A well-formed name with no heap behind it gives -ENOENT; a malformed name or unusable size
    // gives -EINVAL. Rounding SIZE_MAX up to a whole page would wrap to 0, so it must be caught
    // first.
    const Case cases[] = {
        {"linux,cma", 4096, -ENOENT},  {DMA_HEAP_UDMABUF, 4096, -ENOENT},
        {"system", 0, -EINVAL},        {"system", SIZE_MAX, -EINVAL},
        {"../../dev/zero", 4096, -EINVAL}, {"a/b", 4096, -EINVAL},
        {"..", 4096, -EINVAL},         {"", 4096, -EINVAL},
        {nullptr, 4096, -EINVAL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dma_heap_alloc(c.name, c.size), c.expected) << (c.name ? c.name : "(null)");
    EXPECT_TRUE(heaps.allocations().empty());
    void *addr = nullptr;
    EXPECT_EQ(dma_buf_map(-1, 4096, PROT_READ, &addr), -EINVAL);
    EXPECT_EQ(dma_buf_map(0, 4096, PROT_NONE, &addr), -EINVAL);
}

TEST(DmaHeap, FirstExistingHeapIsChosenAndRefusalsAreReported)
{
    FakeDmaHeaps heaps(FakeHeapConfig{{"system", "linux,cma"}, false});
    // The list is in order of preference and ends with null. "reserved" does not exist and is
    // passed over, so the second name wins although "system" exists too.
    const char *order[] = {"reserved", "linux,cma", "system", nullptr};
    const char *chosen = nullptr;
    int fd = dma_heap_alloc_first(order, 4096, &chosen);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(chosen, "linux,cma");
    kernel_close(fd);

    heaps.fail_allocations(ENOMEM); // a heap that exists but has no room says so
    chosen = nullptr;
    EXPECT_EQ(dma_heap_alloc_first(order, 4096, &chosen), -ENOMEM);
    EXPECT_EQ(chosen, nullptr);
    const char *missing[] = {"reserved", nullptr};
    // Allocations are still set to fail with ENOMEM, so -ENOENT shows that none was tried.
    EXPECT_EQ(dma_heap_alloc_first(missing, 4096, &chosen), -ENOENT);
    EXPECT_EQ(dma_heap_alloc_first(nullptr, 4096, &chosen), -ENOENT);
}

} // namespace

// Emulated dma-buf heaps (/dev/dma_heap/NAME) and udmabuf behind the platform seam. Heap
// buffers are memfds; udmabuf checks what the kernel checks (a memfd sealed against shrinking,
// page-aligned ranges inside it). CPU-access sync requests on the buffers are answered and
// recorded. Install one with no heaps to make sure a test sees none. Calls the fake does not
// own reach the interface it replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/hw/kernel.h"

namespace zm::fake {

struct FakeHeapConfig {
    std::vector<std::string> heaps = {"system"};
    bool udmabuf = false;
};

class FakeDmaHeaps {
  public:
    explicit FakeDmaHeaps(FakeHeapConfig config = {});
    ~FakeDmaHeaps();
    FakeDmaHeaps(const FakeDmaHeaps &) = delete;
    FakeDmaHeaps &operator=(const FakeDmaHeaps &) = delete;

    // Makes every later allocation from the heaps fail with `err` (0 clears it).
    void fail_allocations(int err);
    // (heap, bytes) of every allocation, udmabuf's as "udmabuf".
    std::vector<std::pair<std::string, uint64_t>> allocations() const;
    std::vector<uint64_t> sync_flags() const;
    int buffers_open() const; // allocated buffers whose memory is still referenced

  private:
    static int open(const char *path, int flags, mode_t mode);
    static int close(int fd);
    static int ioctl(int fd, unsigned long request, void *arg);
    int heap_alloc(const std::string &heap, void *arg);
    int udmabuf_create(void *arg);

    FakeHeapConfig config_;
    const KernelInterface *previous_;
    KernelInterface interface_;
    mutable std::mutex mutex_;
    std::map<int, std::string> nodes_;           // open heap or udmabuf node -> its name
    std::set<std::pair<dev_t, ino_t>> buffers_;  // memory handed out
    std::vector<std::pair<std::string, uint64_t>> allocations_;
    std::vector<uint64_t> syncs_;
    int fail_ = 0;
};

} // namespace zm::fake

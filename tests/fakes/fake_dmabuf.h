// Stand-in dma-buf objects backed by memfds, so that mapping and the CPU-access sync requests
// are exercised for real. Install with FakeDmaBufs::install(); every other call reaches the
// system.
#pragma once

#include <linux/dma-buf.h>
#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zm::fake {

struct SyncCall {
    int fd;
    uint64_t flags;
};

class FakeDmaBufs {
  public:
    // Installs the fake behind the platform seam for the object's lifetime.
    FakeDmaBufs();
    ~FakeDmaBufs();
    FakeDmaBufs(const FakeDmaBufs &) = delete;
    FakeDmaBufs &operator=(const FakeDmaBufs &) = delete;

    // A new object of `size` bytes; the caller owns the fd.
    int create(size_t size);
    std::vector<SyncCall> sync_calls() const;

  private:
    static int ioctl(int fd, unsigned long request, void *arg);
    bool owns(int fd) const;

    mutable std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<SyncCall> syncs_;
};

} // namespace zm::fake

#include "format/io/write_behind.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "util/mem.h"

namespace {

// Four blocks of the size file outputs flush in: one being written, the rest filling.
constexpr int kBlocks = 4;
constexpr int kBlockSize = 262144;

struct Block {
    uint8_t *data = nullptr;
    int len = 0;
};

} // namespace

struct WriteBehind {
    int fd = -1;
    int blocksize = 0;
    std::mutex lock;
    std::condition_variable cond; // both sides: a block was queued, written, or the end came
    Block blocks[kBlocks];
    int head = 0;   // oldest queued block
    int queued = 0; // blocks waiting for or in the system call
    int error = 0;  // first write error, then every call's answer
    bool stop = false;
    std::thread thread;
    dev_t dev = 0; // the file, for readers of it
    ino_t ino = 0;
};

namespace {

int write_all(int fd, int blocksize, const uint8_t *data, int len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, std::min(len, blocksize));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno ? -errno : -EIO;
        if (n == 0)
            return -EIO;
        data += n;
        len -= static_cast<int>(n);
    }
    return 0;
}

void writer_loop(WriteBehind *wb)
{
    pthread_setname_np(pthread_self(), "filewrite");
    std::unique_lock guard(wb->lock);
    for (;;) {
        wb->cond.wait(guard, [wb] { return wb->queued || wb->stop; });
        if (!wb->queued)
            return;
        Block &b = wb->blocks[wb->head];
        guard.unlock();
        // The block stays queued, so nobody refills it meanwhile; after an error the data is
        // dropped unwritten, as a synchronous writer would have stopped there too.
        const int ret = wb->error ? 0 : write_all(wb->fd, wb->blocksize, b.data, b.len);
        guard.lock();
        if (ret < 0 && !wb->error)
            wb->error = ret;
        b.len = 0;
        wb->head = (wb->head + 1) % kBlocks;
        wb->queued--;
        // Each wake-up of a waiting producer costs this thread a good part of a block's write:
        // the producer is woken once half the blocks are free, while the rest keep this busy.
        if (wb->queued <= kBlocks / 2)
            wb->cond.notify_all();
    }
}

// The running writers, so that a reader of the same file can drain them first.
struct Registry {
    std::mutex lock;
    std::vector<WriteBehind *> writers;
};

Registry &registry()
{
    static Registry r;
    return r;
}

void free_blocks(WriteBehind *wb)
{
    for (Block &b : wb->blocks)
        mem_freep(&b.data);
}

} // namespace

WriteBehind *write_behind_start(int fd, int blocksize)
{
    auto *wb = new (std::nothrow) WriteBehind;
    if (!wb)
        return nullptr;
    wb->fd = fd;
    wb->blocksize = blocksize > 0 ? blocksize : kBlockSize;
    struct stat st;
    if (fstat(fd, &st) < 0) {
        delete wb;
        return nullptr;
    }
    wb->dev = st.st_dev;
    wb->ino = st.st_ino;
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    try {
        r.writers.push_back(wb);
        wb->thread = std::thread(writer_loop, wb);
    } catch (const std::exception &) {
        std::erase(r.writers, wb);
        delete wb;
        return nullptr;
    }
    return wb;
}

int write_behind_write(WriteBehind *wb, const uint8_t *buf, int size)
{
    int done = 0;
    std::unique_lock guard(wb->lock);
    while (done < size && !wb->error) {
        // The newest queued block takes more while the writer has not started on it; blocks
        // are only ever taken whole, so the one after `head` is never being written.
        const int tail = (wb->head + wb->queued - 1 + kBlocks) % kBlocks;
        if (wb->queued > 1 && wb->blocks[tail].len < kBlockSize) {
            Block &b = wb->blocks[tail];
            const int n = std::min(size - done, kBlockSize - b.len);
            std::memcpy(b.data + b.len, buf + done, static_cast<size_t>(n));
            b.len += n;
            done += n;
            continue;
        }
        if (wb->queued == kBlocks) {
            wb->cond.wait(guard);
            continue;
        }
        Block &b = wb->blocks[(wb->head + wb->queued) % kBlocks];
        // Blocks are made as they are first needed: a small file uses one.
        if (!b.data && !(b.data = static_cast<uint8_t *>(mem_alloc(kBlockSize))))
            return -ENOMEM;
        const int n = std::min(size - done, kBlockSize);
        std::memcpy(b.data, buf + done, static_cast<size_t>(n));
        b.len = n;
        done += n;
        wb->queued++;
        wb->cond.notify_all();
    }
    return wb->error ? wb->error : size;
}

int write_behind_drain(WriteBehind *wb)
{
    std::unique_lock guard(wb->lock);
    wb->cond.wait(guard, [wb] { return !wb->queued; });
    return wb->error;
}

int write_behind_stop(WriteBehind **pwb)
{
    if (!pwb || !*pwb)
        return 0;
    WriteBehind *wb = *pwb;
    *pwb = nullptr;
    {
        Registry &r = registry();
        std::lock_guard guard(r.lock);
        std::erase(r.writers, wb);
    }
    {
        std::lock_guard guard(wb->lock);
        wb->stop = true;
        wb->cond.notify_all();
    }
    wb->thread.join();
    const int ret = wb->error;
    free_blocks(wb);
    delete wb;
    return ret;
}

void write_behind_drain_file_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return;
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    for (WriteBehind *wb : r.writers)
        if (wb->dev == st.st_dev && wb->ino == st.st_ino)
            write_behind_drain(wb);
}

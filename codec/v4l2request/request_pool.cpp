/*
 * Lends out a fixed set of media request descriptors and takes them back once the driver allows
 * their reuse. A descriptor moves from the free list to the caller, and on return goes either to
 * the free list or, if re-initialisation is refused, to the held list. Takers retry the held list
 * themselves, since no signal tells when the driver lets go.
 */
#include "codec/v4l2request/request_pool.h"

#include <linux/media.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "util/hw/kernel.h"

namespace {

// Moves requests the driver has let go of back to the free list (under the pool's lock).
void retry_held(RequestPool *pool)
{
    // The iterator advances only when nothing was erased, as erase already returns the next
    // element.
    for (auto it = pool->held_fds.begin(); it != pool->held_fds.end();) {
        if (kernel_ioctl(*it, MEDIA_REQUEST_IOC_REINIT, nullptr) >= 0) {
            pool->free_fds.push_back(*it);
            it = pool->held_fds.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

int request_pool_init(RequestPool *pool, int media_fd, int count)
{
    try {
        for (int i = 0; i < count; i++) {
            int fd = -1;
            const int ret = kernel_ioctl(media_fd, MEDIA_IOC_REQUEST_ALLOC, &fd);
            if (ret < 0) {
                request_pool_close(pool);
                return ret;
            }
            pool->all_fds.push_back(fd);
            pool->free_fds.push_back(fd);
        }
    } catch (...) {
        request_pool_close(pool);
        return -ENOMEM;
    }
    return 0;
}

// Closes through the full list, so descriptors out on loan are closed too and their holders must
// be done with them.
void request_pool_close(RequestPool *pool)
{
    std::lock_guard<std::mutex> lock(pool->mutex);
    for (int fd : pool->all_fds)
        kernel_close(fd);
    pool->all_fds.clear();
    pool->free_fds.clear();
    pool->held_fds.clear();
}

// Waits in steps of at most 50 ms: with a timeout of 120 ms and nothing coming free, it sleeps
// about 50, 50 and 20 ms. A timeout of 0 still tries the held requests before giving up.
int request_pool_take(RequestPool *pool, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(pool->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        retry_held(pool);
        if (!pool->free_fds.empty()) {
            const int fd = pool->free_fds.back();
            pool->free_fds.pop_back();
            return fd;
        }
        // Held requests are retried now and then; completions also wake the wait.
        const auto step = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        pool->cond.wait_until(lock, step);
        if (std::chrono::steady_clock::now() >= deadline && pool->free_fds.empty()) {
            retry_held(pool);
            if (pool->free_fds.empty())
                return -ETIMEDOUT;
        }
    }
}

int request_pool_give(RequestPool *pool, int fd)
{
    std::lock_guard<std::mutex> lock(pool->mutex);
    const int ret = kernel_ioctl(fd, MEDIA_REQUEST_IOC_REINIT, nullptr);
    if (ret < 0) {
        pool->held_fds.push_back(fd);
        return ret;
    }
    pool->free_fds.push_back(fd);
    // Only a request that is ready for use wakes a taker; a held one is found by the taker's own
    // retry.
    pool->cond.notify_one();
    return 0;
}

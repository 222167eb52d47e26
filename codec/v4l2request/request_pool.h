// A pool of media requests on one media controller. A request goes back to the pool only once
// its re-initialisation succeeded: one the driver still holds (EBUSY) is kept aside and tried
// again before each take, so a request that may still be queued is never filled again.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

struct RequestPool {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> free_fds;
    std::vector<int> held_fds; // completed or timed out, but re-initialisation refused
    std::vector<int> all_fds;
};

// Allocates `count` requests on `media_fd`. 0 or a negative error (nothing kept).
int request_pool_init(RequestPool *pool, int media_fd, int count);
void request_pool_close(RequestPool *pool);
// A free request descriptor, waiting at most `timeout_ms`; -ETIMEDOUT when none came free.
int request_pool_take(RequestPool *pool, int timeout_ms);
// Re-initialises `fd` and returns it to the pool; kept aside when the driver still holds it.
// 0, or the re-initialisation error.
int request_pool_give(RequestPool *pool, int fd);

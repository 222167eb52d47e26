/*
 * Runs one thread that waits on many descriptors and reports each event or expiry through a
 * callback. Adding an entry appends it under the mutex and wakes the thread through an eventfd, so
 * the next round rebuilds its poll set with the newcomer. Callbacks run with the mutex released,
 * which lets them register further entries. Freeing sets the stop flag, wakes the thread and joins
 * it before the eventfd and the queue go away.
 */
#include "codec/v4l2request/request_poll.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "util/hw/kernel.h"
#include "util/log.h"

namespace {

using Clock = std::chrono::steady_clock;

// The deadline counts only when the entry's timeout_ms is zero or more; with a negative timeout it
// is computed but not looked at.
struct Pending {
    RequestPollEntry entry;
    Clock::time_point deadline;
};

} // namespace

// The mutex guards the pending list and both flags. The eventfd is set before the thread starts
// and closed after the join, so it is used without the lock.
struct RequestPoll {
    std::mutex mutex;
    std::vector<Pending> pending;
    int wake_fd = -1;
    bool stopping = false;
    bool broken = false; // the poll failed; everything fails at once from now on
    std::thread thread;
};

namespace {

void wake(RequestPoll *p)
{
    uint64_t one = 1;
    (void)!write(p->wake_fd, &one, sizeof one);
}

// Takes every entry out and fails it: after a poll error (POLLERR) or at shutdown (POLLNVAL).
void fail_all(RequestPoll *p, std::unique_lock<std::mutex> &lock, short revents)
{
    // Swapping the list out first means an entry added by a callback can't disturb the loop below.
    std::vector<Pending> gone;
    gone.swap(p->pending);
    lock.unlock();
    for (const Pending &e : gone)
        e.entry.callback(e.entry.opaque, revents);
    lock.lock();
}

void run(RequestPoll *p)
{
    std::vector<pollfd> fds;
    std::vector<Pending> fired;
    std::unique_lock<std::mutex> lock(p->mutex);
    while (!p->stopping) {
        fds.assign(1, pollfd{p->wake_fd, POLLIN, 0});
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const Pending &e : p->pending) {
            fds.push_back({e.entry.fd, e.entry.events, 0});
            if (e.entry.timeout_ms >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(e.deadline - now).count();
                // The cast drops the fraction, so one is added to avoid waking just before the
                // deadline: 4.6 ms left becomes 4, then 5. An entry already past due gives 0, a
                // poll that doesn't block.
                const int ms = left < 0 ? 0 : int(left) + 1;
                timeout = timeout < 0 || ms < timeout ? ms : timeout;
            }
        }
        lock.unlock();
        const int ret = kernel_poll(fds.data(), fds.size(), timeout);
        lock.lock();
        if (ret < 0 && ret != -EINTR) {
            log_message(nullptr, LOG_ERROR, "Poll error: %s\n", strerror(-ret));
            p->broken = true;
            fail_all(p, lock, POLLERR);
            return;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t n;
            (void)!read(p->wake_fd, &n, sizeof n);
        }
        // Entries polled this round sit first in `pending`, in `fds` order after the wake fd.
        const Clock::time_point after = Clock::now();
        fired.clear();
        const size_t polled = fds.size() - 1;
        // Walks backwards so that an erase shifts only entries already looked at. Entries added
        // while the lock was released sit at index `polled` or above and wait for the next round.
        for (size_t i = polled; i-- > 0;) {
            Pending &e = p->pending[i];
            short revents = ret > 0 ? fds[i + 1].revents : 0;
            const bool late = e.entry.timeout_ms >= 0 && after >= e.deadline;
            if (!revents && !late)
                continue;
            fired.push_back(e);
            fired.back().entry.events = revents; // what the callback gets
            p->pending.erase(p->pending.begin() + ptrdiff_t(i));
        }
        lock.unlock();
        // The backward walk collected the entries last first; reading them in reverse calls them
        // in order of registration.
        for (auto it = fired.rbegin(); it != fired.rend(); ++it)
            it->entry.callback(it->entry.opaque, it->entry.events);
        lock.lock();
    }
    fail_all(p, lock, POLLNVAL);
}

} // namespace

int request_poll_create(RequestPoll **out)
{
    *out = nullptr;
    RequestPoll *p = new (std::nothrow) RequestPoll;
    if (!p)
        return -ENOMEM;
    p->wake_fd = kernel_eventfd(0, EFD_NONBLOCK);
    if (p->wake_fd < 0) {
        const int ret = p->wake_fd;
        delete p;
        return ret;
    }
    try {
        p->thread = std::thread(run, p);
    } catch (...) {
        kernel_close(p->wake_fd);
        delete p;
        return -ENOMEM;
    }
    pthread_setname_np(p->thread.native_handle(), "zm-req-poll");
    *out = p;
    return 0;
}

// Must not be called from a callback on the poll thread, which would then be joining itself.
void request_poll_free(RequestPoll **pp)
{
    RequestPoll *p = *pp;
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stopping = true;
    }
    wake(p);
    p->thread.join();
    kernel_close(p->wake_fd);
    delete p;
    *pp = nullptr;
}

int request_poll_add(RequestPoll *p, const RequestPollEntry &entry)
{
    short failed;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        failed = p->stopping ? POLLNVAL : POLLERR;
        if (!p->broken && !p->stopping) {
            try {
                p->pending.push_back({entry, Clock::now() + std::chrono::milliseconds(entry.timeout_ms)});
            } catch (...) {
                return -ENOMEM;
            }
            wake(p);
            return 0;
        }
    }
    // The queue takes no more entries, so the callback runs on the caller's thread, outside the
    // lock, and the call still returns 0.
    entry.callback(entry.opaque, failed);
    return 0;
}

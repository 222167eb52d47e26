// The slice workers wait for a new generation of bands, take bands until none are left, and
// report when the last one is done. Stopping wakes every waiter.
#include "scale/slice_threads.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <system_error>

namespace zm::detail {

// Spreads the bands of a picture over worker threads and the calling thread. start() creates the
// workers once; run() publishes a job under lock_ and bumps generation_, then it and work() draw
// bands through take() until next_ reaches bands_. The lock is dropped around each shared job
// call, so bands overlap while the counters stay consistent. The destructor sets stop_ under the
// same lock, so a worker about to sleep cannot miss it.
SliceThreads::~SliceThreads()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

int SliceThreads::start(int count)
{
    try {
        workers_.reserve(static_cast<size_t>(count > 1 ? count - 1 : 0));
        for (int i = 1; i < count; i++)
            workers_.emplace_back([this, i] {
                char name[16];
                snprintf(name, sizeof(name), "scale-slice%d", i);
                pthread_setname_np(pthread_self(), name);
                work();
            });
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (const std::system_error &e) {
        return -(e.code().value() ? e.code().value() : EAGAIN);
    }
    return 0;
}

// Call with lock_ held: the test and the increment must be one step, or two threads could get the
// same band.
bool SliceThreads::take(int *band)
{
    if (next_ >= bands_)
        return false;
    *band = next_++;
    return true;
}

void SliceThreads::work()
{
    unsigned seen = 0;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Comparing generations rather than relying on the signal lets a worker that was still
        // busy during notify_all() find the new run.
        wake_.wait(guard, [&] { return stop_ || generation_ != seen; });
        if (stop_)
            return;
        seen = generation_;
        int band;
        while (take(&band)) {
            Job job = job_;
            void *arg = arg_;
            guard.unlock();
            job(arg, band);
            guard.lock();
            if (++finished_ == bands_)
                done_.notify_all();
        }
    }
}

void SliceThreads::run(Job job, void *arg, int bands)
{
    if (workers_.empty() || bands <= 1) {
        for (int b = 0; b < bands; b++)
            job(arg, b);
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    job_ = job;
    arg_ = arg;
    bands_ = bands;
    next_ = 0;
    finished_ = 0;
    generation_++;
    wake_.notify_all();
    int band;
    while (take(&band)) {
        guard.unlock();
        job(arg, band);
        guard.lock();
        ++finished_;
    }
    // Running out of bands only means all are taken; workers may still be using arg, so wait for
    // the finished count.
    done_.wait(guard, [&] { return finished_ == bands_; });
}

} // namespace zm::detail

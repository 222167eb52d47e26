/*
 * Runs the jobs of one call on a fixed set of threads, including the calling one.
 * slice_pool_execute stores the call under the mutex, raises generation to wake the workers and
 * joins in, with all threads drawing job numbers from next_job. It returns when active reaches 0,
 * so no worker still reads the call's fields when the next call overwrites them. Only one call may
 * run at a time.
 */
#include "filter/slice_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct SlicePool {
    std::mutex mutex;
    std::condition_variable work_cv, done_cv;
    std::vector<std::thread> workers;
    bool stop = false;
    uint64_t generation = 0;
    // The current call.
    FilterContext *ctx = nullptr;
    FilterJobFn job = nullptr;
    void *arg = nullptr;
    int *ret = nullptr;
    int nb_jobs = 0;
    std::atomic<int> next_job{0};
    int active = 0; // workers still inside the current call
};

namespace {

void run_jobs(SlicePool *p)
{
    for (;;) {
        // With 3 jobs, the values 0, 1 and 2 are run, and a thread that draws 3 or more leaves.
        int j = p->next_job.fetch_add(1, std::memory_order_relaxed);
        if (j >= p->nb_jobs)
            return;
        int r = p->job(p->ctx, p->arg, j, p->nb_jobs);
        if (p->ret)
            p->ret[j] = r;
    }
}

void worker_main(SlicePool *p, int index)
{
    char name[16];
    snprintf(name, sizeof(name), "zm-slice%d", index);
    pthread_setname_np(pthread_self(), name);
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(p->mutex);
    for (;;) {
        // seen starts at 0 and the first call makes generation 1, so a worker that starts late
        // still notices it.
        p->work_cv.wait(lock, [&] { return p->stop || p->generation != seen; });
        if (p->stop)
            return;
        seen = p->generation;
        lock.unlock();
        run_jobs(p);
        lock.lock();
        if (--p->active == 0)
            p->done_cv.notify_one();
    }
}

} // namespace

SlicePool *slice_pool_create(int threads)
{
    auto *p = new (std::nothrow) SlicePool;
    if (!p)
        return nullptr;
    try {
        // Starts at 1 because the caller works too: 4 threads means 3 workers.
        for (int i = 1; i < threads; i++)
            p->workers.emplace_back(worker_main, p, i);
    } catch (...) {
        slice_pool_free(&p);
        return nullptr;
    }
    return p;
}

void slice_pool_free(SlicePool **pool)
{
    SlicePool *p = *pool;
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->stop = true;
    }
    p->work_cv.notify_all();
    for (std::thread &t : p->workers)
        t.join();
    delete p;
    *pool = nullptr;
}

int slice_pool_threads(const SlicePool *pool)
{
    return static_cast<int>(pool->workers.size()) + 1;
}

int slice_pool_execute(SlicePool *p, FilterContext *ctx, FilterJobFn job, void *arg, int *ret,
                       int nb_jobs)
{
    if (nb_jobs <= 0)
        return 0;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->ctx = ctx;
        p->job = job;
        p->arg = arg;
        p->ret = ret;
        p->nb_jobs = nb_jobs;
        p->next_job.store(0, std::memory_order_relaxed);
        // Counts every worker, even one that will find no job left.
        p->active = static_cast<int>(p->workers.size());
        p->generation++;
    }
    p->work_cv.notify_all();
    run_jobs(p);
    std::unique_lock<std::mutex> lock(p->mutex);
    p->done_cv.wait(lock, [&] { return p->active == 0; });
    return 0;
}

#include "codec/thread/slice_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "util/assert.h"

namespace zm::detail {

struct SlicePool;

namespace {

struct PoolWorker {
    SlicePool *pool;
    int index; // thread number of its jobs
    pthread_t thread;
    char name[16];
};

} // namespace

struct SlicePool {
    void *priv;
    SliceJobFn job;
    SliceMainJobFn main_fn;
    PoolWorker *workers = nullptr;
    int nb_workers = 0;
    int nb_threads = 0; // threads that take jobs

    std::mutex mutex;
    std::condition_variable work_cond; // a new call, or exit
    std::condition_variable done_cond; // the last job of a call finished
    // Counts calls; written under the mutex, read without it while spinning.
    std::atomic<unsigned long> generation{0};
    std::atomic<bool> exiting{false};
    int nb_jobs = 0;
    int active_workers = 0;             // pool threads taking part in the current call
    std::atomic<int> workers_done{0};   // of those, the ones that stopped taking jobs
    std::atomic<int> next_job{0};
};

namespace {

// Takes jobs until none is left.
void run_jobs(SlicePool *pool, int threadnr)
{
    const int n = pool->nb_jobs;
    for (int j; (j = pool->next_job.fetch_add(1, std::memory_order_relaxed)) < n;) {
        pool->job(pool->priv, j, threadnr, n, pool->nb_threads);
    }
}

// Calls of a codec come picture after picture: a short spin before sleeping saves a wake-up on
// each side per call.
constexpr auto CALL_SPIN = std::chrono::microseconds(50);

template <class Done> void spin_until(Done done)
{
    if (done())
        return;
    const auto until = std::chrono::steady_clock::now() + CALL_SPIN;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void *worker_main(void *arg)
{
    auto *w = static_cast<PoolWorker *>(arg);
    SlicePool *pool = w->pool;
    std::unique_lock lock(pool->mutex);
    unsigned long seen = 0; // a call may come before this thread first runs
    auto called = [&] { return pool->exiting.load() || pool->generation.load() != seen; };
    for (;;) {
        lock.unlock();
        spin_until(called);
        lock.lock();
        pool->work_cond.wait(lock, called);
        if (pool->exiting)
            return nullptr;
        seen = pool->generation;
        const int active = pool->active_workers;
        if (w->index >= active)
            continue;
        lock.unlock();
        run_jobs(pool, w->index);
        lock.lock();
        if (pool->workers_done.fetch_add(1) + 1 == active)
            pool->done_cond.notify_one();
    }
}

// The caller takes jobs (as the last thread number) unless the pool runs a main function there.
bool caller_takes_jobs(const SlicePool *pool)
{
    return !pool->main_fn || !pool->nb_workers;
}

void stop_workers(SlicePool *pool)
{
    {
        std::lock_guard lock(pool->mutex);
        pool->exiting = true;
        pool->work_cond.notify_all();
    }
    for (int i = 0; i < pool->nb_workers; i++)
        pthread_join(pool->workers[i].thread, nullptr);
    pool->nb_workers = 0;
}

} // namespace

int slice_pool_create(SlicePool **out, void *priv, SliceJobFn job, SliceMainJobFn main_fn,
                      const char *name, int nb_threads)
{
    *out = nullptr;
    auto *pool = new (std::nothrow) SlicePool;
    if (!pool)
        return -ENOMEM;
    pool->priv = priv;
    pool->job = job;
    pool->main_fn = main_fn;
    const int wanted = main_fn ? nb_threads : nb_threads - 1;
    if (wanted > 0) {
        pool->workers = new (std::nothrow) PoolWorker[static_cast<size_t>(wanted)];
        if (!pool->workers) {
            delete pool;
            return -ENOMEM;
        }
    }
    for (int i = 0; i < wanted; i++) {
        PoolWorker *w = &pool->workers[i];
        w->pool = pool;
        w->index = i;
        char full[32];
        std::snprintf(full, sizeof full, "av:%.7s:sl%d", name ? name : "", i);
        std::snprintf(w->name, sizeof w->name, "%.15s", full);
        if (pthread_create(&w->thread, nullptr, worker_main, w))
            break; // fewer threads than asked
        pthread_setname_np(w->thread, w->name);
        pool->nb_workers++;
    }
    pool->nb_threads = pool->nb_workers + (caller_takes_jobs(pool) ? 1 : 0);
    *out = pool;
    return pool->nb_threads;
}

void slice_pool_set_priv(SlicePool *pool, void *priv)
{
    pool->priv = priv;
}

void slice_pool_execute(SlicePool *pool, int nb_jobs, bool run_main)
{
    zm_assert_text(nb_jobs > 0, "nb_jobs > 0");
    const bool caller_jobs = caller_takes_jobs(pool);
    const int workers = std::min(pool->nb_workers, nb_jobs - (caller_jobs ? 1 : 0));
    {
        std::lock_guard lock(pool->mutex);
        pool->nb_jobs = nb_jobs;
        pool->next_job.store(0, std::memory_order_relaxed);
        pool->active_workers = workers;
        pool->workers_done.store(0);
        pool->generation.fetch_add(1);
        if (workers)
            pool->work_cond.notify_all();
    }
    if (caller_jobs)
        run_jobs(pool, pool->nb_workers);
    else if (run_main)
        pool->main_fn(pool->priv);
    auto done = [pool, workers] { return pool->workers_done.load() == workers; };
    spin_until(done);
    std::unique_lock lock(pool->mutex);
    pool->done_cond.wait(lock, done);
}

void slice_pool_free(SlicePool **pool)
{
    if (!*pool)
        return;
    stop_workers(*pool);
    delete[] (*pool)->workers;
    delete *pool;
    *pool = nullptr;
}

} // namespace zm::detail

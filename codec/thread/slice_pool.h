// A pool of named threads that run numbered jobs: the jobs of one call are taken from a shared
// counter by the pool threads and (unless a main function runs there) the calling thread, and the
// call returns when every job is done.
#pragma once

namespace zm::detail {

struct SlicePool;

// Runs job `jobnr` of `nb_jobs` on thread `threadnr` (0..threads-1).
using SliceJobFn = void (*)(void *priv, int jobnr, int threadnr, int nb_jobs, int nb_threads);
using SliceMainJobFn = void (*)(void *priv);

// A pool of up to `nb_threads` job-taking threads: nb_threads - 1 pool threads and the caller, or
// with a main function nb_threads pool threads. Pool threads are named from `name`. The number of
// job-taking threads that could start is returned (>= 1: the caller alone when no pool thread
// could start), or -ENOMEM.
int slice_pool_create(SlicePool **pool, void *priv, SliceJobFn job, SliceMainJobFn main_fn,
                      const char *name, int nb_threads);
// Runs `nb_jobs` (> 0) jobs and returns once all are done. The caller's thread takes jobs too,
// except in a pool with a main function and threads, where it runs the main function (with
// `run_main`) or waits.
void slice_pool_execute(SlicePool *pool, int nb_jobs, bool run_main);
void slice_pool_free(SlicePool **pool);
// The private pointer passed to the job functions can change between calls.
void slice_pool_set_priv(SlicePool *pool, void *priv);

} // namespace zm::detail

// The graph's slice-thread pool: runs job numbers 0..n-1 of one call exactly once each, across
// named worker threads and the calling thread, and returns when all have finished.
#pragma once
#include "filter/filter.h"

// Starts `threads` - 1 workers (the caller is the last one). Returns null on failure.
SlicePool *slice_pool_create(int threads);
void slice_pool_free(SlicePool **pool);
int slice_pool_threads(const SlicePool *pool);
int slice_pool_execute(SlicePool *pool, FilterContext *ctx, FilterJobFn job, void *arg, int *ret,
                       int nb_jobs);

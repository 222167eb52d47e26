/*
 * Defines malloc, calloc and realloc for the whole process, so that calls bump relaxed atomic
 * counters before going on to glibc. The totals are not reset; a caller measures a stretch of code
 * by subtracting an earlier reading.
 */
#include "bench/alloc_counter.h"

#include <atomic>
#include <cstddef>

// glibc's own entry points; the definitions below interpose on malloc for the whole process.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *ptr, size_t size);
}

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_large_allocations{0};

// Runs inside malloc, so it must not allocate itself: that would call malloc again without end.
void count(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= zm::bench::kLargeAllocation)
        g_large_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void *malloc(size_t size)
{
    count(size);
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t n, size_t size)
{
    count(n * size);
    return __libc_calloc(n, size);
}

extern "C" void *realloc(void *ptr, size_t size)
{
    count(size);
    return __libc_realloc(ptr, size);
}

uint64_t zm::bench::allocation_count() { return g_allocations.load(std::memory_order_relaxed); }

uint64_t zm::bench::large_allocation_count()
{
    return g_large_allocations.load(std::memory_order_relaxed);
}

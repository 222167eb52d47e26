/*
 * Measures elapsed and processor time for the process and logs the differences between successive
 * points. update_benchmark keeps the last stamps in g_previous, which has no lock, so its calls
 * belong on one thread.
 */
#include "tools/benchmark.h"

#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "tools/options/settings.h"
#include "util/log.h"

namespace {

int64_t timeval_usec(const struct timeval &tv) { return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec; }

// Starts at zero, so a first call with text logs totals, not an interval; a first call with a null
// fmt sets the baseline.
BenchmarkTimeStamps g_previous;

} // namespace

BenchmarkTimeStamps get_benchmark_time_stamps()
{
    BenchmarkTimeStamps stamps = {};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    stamps.real_usec = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        stamps.user_usec = timeval_usec(usage.ru_utime);
        stamps.sys_usec = timeval_usec(usage.ru_stime);
    }
    return stamps;
}

void update_benchmark(const char *fmt, ...)
{
    // When switched off, g_previous is left alone too.
    if (!do_benchmark_all)
        return;
    BenchmarkTimeStamps now = get_benchmark_time_stamps();
    if (fmt) {
        char text[1024];
        va_list args;
        va_start(args, fmt);
        vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        log_message(nullptr, LOG_INFO, "bench: %8lu user %8lu sys %8lu real %s \n",
                    (unsigned long)(now.user_usec - g_previous.user_usec),
                    (unsigned long)(now.sys_usec - g_previous.sys_usec),
                    (unsigned long)(now.real_usec - g_previous.real_usec), text);
    }
    g_previous = now;
}

long peak_resident_kib()
{
    struct rusage usage;
    // Linux gives ru_maxrss in KiB already; 0 means the query failed.
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

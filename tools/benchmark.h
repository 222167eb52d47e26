// Benchmark stamps: wall, user and system time in microseconds.
#pragma once

#include <cstdint>

struct BenchmarkTimeStamps {
    int64_t real_usec;
    int64_t user_usec;
    int64_t sys_usec;
};

BenchmarkTimeStamps get_benchmark_time_stamps();

// With "benchmark_all": logs the time spent since the previous call next to the formatted text
// (when fmt is not null); always takes new stamps.
void update_benchmark(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Peak resident size in KiB.
long peak_resident_kib();

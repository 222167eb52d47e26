#include "util/cpu.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "util/log.h"

namespace {

std::atomic<int> forced_count{0};
std::atomic<int> logged_override{0};

int detected_count()
{
    static const int count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        int n = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
        n = std::max(n, 1);
        log_message(nullptr, LOG_VERBOSE, "detected %d logical cores\n", n);
        return n;
    }();
    return count;
}

} // namespace

int cpu_count()
{
    int n = detected_count();
    int forced = forced_count.load(std::memory_order_relaxed);
    if (forced < 1)
        return n;
    if (logged_override.exchange(forced, std::memory_order_relaxed) != forced)
        log_message(nullptr, LOG_VERBOSE, "overriding to %d logical cores\n", forced);
    return forced;
}

void cpu_force_count(int count)
{
    forced_count.store(count < 1 ? 0 : count, std::memory_order_relaxed);
}

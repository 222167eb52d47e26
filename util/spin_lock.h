// Taking a mutex that two threads hand objects through at a high rate. Such a lock is held for a
// few instructions at a time, so the taker tries for a moment before it sleeps on it: a sleep on
// a contended lock costs a system call on both sides, the wait itself mostly far less.
#pragma once

#include <mutex>

namespace zm::detail {

// Tells the processor that this thread is busy waiting.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

inline constexpr unsigned kLockSpins = 200;

// Locks a deferred unique_lock.
inline void lock_spinning(std::unique_lock<std::mutex> &guard)
{
    for (unsigned i = 0; i < kLockSpins; i++) {
        if (guard.try_lock())
            return;
        cpu_relax();
    }
    guard.lock();
}

// A locked guard of `m`.
inline std::unique_lock<std::mutex> spin_lock(std::mutex &m)
{
    std::unique_lock<std::mutex> guard(m, std::defer_lock);
    lock_spinning(guard);
    return guard;
}

} // namespace zm::detail

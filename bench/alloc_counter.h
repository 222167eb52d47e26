// Counts heap allocations of the whole process, so benchmarks can show that a path allocates
// nothing after warm-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zm::bench {
// Every malloc, calloc and realloc so far.
uint64_t allocation_count();
// Those of at least kLargeAllocation bytes: data blocks rather than small records.
inline constexpr size_t kLargeAllocation = 1024;
uint64_t large_allocation_count();
} // namespace zm::bench

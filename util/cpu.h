// The number of logical cores the process may run on, used for thread-count decisions, with a
// process-wide override ("cpucount").
#pragma once

// Cores in the process's CPU affinity mask (at least 1), or the override when one is set. The
// detected count is logged once at verbose level, an override each time it changes.
int cpu_count();
// Replaces the detected count for every later decision; a count below 1 removes the override.
void cpu_force_count(int count);

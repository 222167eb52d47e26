// Durations given as option values: "[-][[HH:]MM:]SS[.frac][s|ms|us]" in microseconds.
#pragma once

#include <cstdint>

// Returns 0 with the value in *us, or -EINVAL (-ERANGE when it does not fit in 64 bits).
int parse_duration_arg(int64_t *us, const char *text);

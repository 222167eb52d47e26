// File names of numbered image sequences: one "%d" (with an optional zero-padded width, "%03d")
// in a name stands for the picture number; "%%" is a plain '%'.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `pattern` with its number placeholder replaced by `number` into buf (NUL-terminated).
// -EINVAL when the pattern has no placeholder, more than one, or another '%' sequence;
// -ENAMETOOLONG when the result does not fit.
int frame_filename(char *buf, size_t buf_size, const char *pattern, int64_t number);

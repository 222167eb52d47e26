// The 8-bit fast path: the conversions and resizes libyuv does, found in a table by the pair of
// formats.
#pragma once

#include <cstdint>

namespace zm::detail {

struct YuvJob {
    const uint8_t *src[4];
    int src_stride[4];
    uint8_t *dst[4];
    int dst_stride[4];
    int src_w, src_h, dst_w, dst_h;
    const void *constants; // libyuv's YuvConstants for the matrix and range
    int filter;            // libyuv FilterMode for resizes
};

struct FastPath;

// What a conversion must preserve for the fast path to apply.
struct FastQuery {
    int src_fmt, dst_fmt;
    bool resize;
    int kernel;        // the "sws_flags" kernel bit
    int src_matrix, dst_matrix; // ColorSpace values
    bool src_full, dst_full;
};

// The fast path for the query, or null. *job_constants gets the matrix constants it needs.
const FastPath *find_fast_path(const FastQuery &q, const void **constants, int *filter);
int run_fast_path(const FastPath *path, const YuvJob &job);
// True when the path converts rows independently, so that bands of rows can run in parallel.
bool fast_path_is_rowwise(const FastPath *path);
// Planes a resize converts independently (3 for planar YUV), else 0; run_fast_plane converts one.
int fast_path_planes(const FastPath *path);
int run_fast_plane(const FastPath *path, const YuvJob &job, int plane);

} // namespace zm::detail

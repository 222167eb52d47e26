// Column-tiled ("sand") frames: data[0] luma, data[1] interleaved chroma (U first) at half
// resolution; linesize[0] and [1] hold the column width in bytes, linesize[3] and [4] the
// column heights of the luma and chroma planes in rows.
#pragma once

#include <cstddef>

struct Frame;

// Bytes one row of `plane` (0 luma, 1 chroma) of a `width`-pixel sand picture spans across its
// columns; 0 for other formats or planes.
size_t sand_row_bytes(int fmt, unsigned width, int plane);

// Converts the cropped picture of the sand frame `src` into the planar frame `dst`, which must
// have buffers of at least the cropped size. -1 when the pair of formats is not supported,
// -EINVAL for an unusable crop or size. On success dst takes src's properties, crop cleared.
int sand_to_planar_frame(Frame *dst, const Frame *src);

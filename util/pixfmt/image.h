// Picture memory layout: line sizes, plane sizes and plane pointers for a format and a size,
// size checks, allocation and copies. Hardware and column-tiled formats have no generic layout:
// they are refused (-EINVAL for hardware, -ENOSYS for column-tiled) or, for copies, skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/rational.h"

// Bytes per row of `plane` for `width` pixels (0 for a plane the format does not use).
int av_image_get_linesize(int fmt, int width, int plane);
// Fills all four line sizes (0 for absent planes).
int image_fill_linesizes(int linesizes[4], int fmt, int width);
// Fills the byte size of each plane for `height` rows (0 for absent planes).
int image_fill_plane_sizes(size_t sizes[4], int fmt, int height, const int linesizes[4]);
// Points data[] into one block at `base` and returns the total size; with no base only the size
// is computed (data[] set to null).
int image_fill_pointers(uint8_t *data[4], int fmt, int height, uint8_t *base,
                        const int linesizes[4]);

// 0 when a w x h picture can be addressed safely and holds at most max_pixels pixels, else
// -EINVAL with a logged message.
int image_check_size2(unsigned w, unsigned h, int64_t max_pixels, int fmt, int log_offset,
                      void *log_ctx);
int av_image_check_size(unsigned w, unsigned h, int log_offset, void *log_ctx);
// 0 when the sample aspect ratio keeps both sides of a w x h picture positive, else -EINVAL.
int image_check_sar(unsigned w, unsigned h, Rational sar);

// Allocates one block for a w x h picture with every line size a multiple of `align` (a power
// of two). Returns the total size; the caller frees data[0] with mem_free. Paletted formats get
// a zeroed palette.
int image_alloc(uint8_t *data[4], int linesizes[4], int w, int h, int fmt, int align);

// Copies `height` rows of `bytewidth` bytes. Line sizes may be negative (bottom-up pictures) but
// their magnitude must be at least `bytewidth`.
void image_copy_plane(uint8_t *dst, int dst_linesize, const uint8_t *src, int src_linesize,
                      int bytewidth, int height);
void image_copy_plane(uint8_t *dst, ptrdiff_t dst_linesize, const uint8_t *src,
                      ptrdiff_t src_linesize, ptrdiff_t bytewidth, int height);
// Copies every plane of a picture; nothing for unknown, hardware or column-tiled formats.
void image_copy(uint8_t *const dst_data[4], const int dst_linesizes[4],
                const uint8_t *const src_data[4], const int src_linesizes[4], int fmt, int width,
                int height);
void image_copy(uint8_t *const dst_data[4], const ptrdiff_t dst_linesizes[4],
                const uint8_t *const src_data[4], const ptrdiff_t src_linesizes[4], int fmt,
                int width, int height);

// Lays out a picture in the caller's buffer `src` (or computes the size when src is null) with
// line sizes aligned to `align`; returns the size.
int image_fill_arrays(uint8_t *data[4], int linesizes[4], const uint8_t *src, int fmt, int width,
                      int height, int align);
int image_get_buffer_size(int fmt, int width, int height, int align);
// Copies a picture into `dst` (dst_size bytes) packed with line sizes aligned to `align`;
// returns the bytes written.
int image_copy_to_buffer(uint8_t *dst, int dst_size, const uint8_t *const src_data[4],
                         const int src_linesizes[4], int fmt, int width, int height, int align);

// The 256-entry palette implied by "gray", "bgr8", "bgr4_byte", "rgb8" and "rgb4_byte"; -EINVAL
// for other formats.
int set_systematic_palette(uint32_t pal[256], int fmt);

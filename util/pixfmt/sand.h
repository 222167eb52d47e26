// Column-tiled ("sand") picture layouts: the picture is cut into columns `col_width` bytes wide,
// each stored as one block of `col_height` rows. These row-block copiers turn a rectangle of such
// a plane into ordinary rows. Positions and sizes are in samples of the plane being read.
#pragma once

#include <cstddef>
#include <cstdint>

// 8-bit samples, copied as they are (luma, or interleaved chroma kept interleaved: pass x and
// width in bytes).
void sand_copy_8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                 unsigned col_height, unsigned x, unsigned y, unsigned width, unsigned height);
// Interleaved 8-bit chroma (U first) split into two planes; x and width in chroma pairs.
void sand_copy_chroma_8(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v, ptrdiff_t stride_v,
                        const uint8_t *src, unsigned col_width, unsigned col_height, unsigned x,
                        unsigned y, unsigned width, unsigned height);
// 16-bit containers copied as they are.
void sand_copy_16(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                  unsigned col_height, unsigned x, unsigned y, unsigned width, unsigned height);
// Interleaved 16-bit chroma split into two planes; x and width in chroma pairs.
void sand_copy_chroma_16(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v, ptrdiff_t stride_v,
                         const uint8_t *src, unsigned col_width, unsigned col_height, unsigned x,
                         unsigned y, unsigned width, unsigned height);
// Packed 10-bit (three samples per little-endian 32-bit word) to 8 bits, keeping the top 8 bits.
void sand_unpack10_to_8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                        unsigned col_height, unsigned x, unsigned y, unsigned width,
                        unsigned height);
// Packed 10-bit to 16-bit containers (each sample in the low 10 bits).
void sand_unpack10_to_16(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                         unsigned col_height, unsigned x, unsigned y, unsigned width,
                         unsigned height);
// Packed 10-bit interleaved chroma to two 16-bit planes; x and width in chroma pairs.
void sand_unpack10_chroma_to_16(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v,
                                ptrdiff_t stride_v, const uint8_t *src, unsigned col_width,
                                unsigned col_height, unsigned x, unsigned y, unsigned width,
                                unsigned height);

// Converts a plane of 16-bit containers in sand layout to 8-bit sand: each sample becomes
// (sample + 2^(shift-1)) >> shift, clamped to 255. Both layouts use the same column width in
// bytes, so two source column rows fill one destination column row. w and h in samples and rows.
void sand16_to_sand8(uint8_t *dst, unsigned dst_col_width, unsigned dst_col_height,
                     const uint8_t *src, unsigned src_col_width, unsigned src_col_height,
                     unsigned w, unsigned h, unsigned shift);

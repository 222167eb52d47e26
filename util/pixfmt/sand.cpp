#include "util/pixfmt/sand.h"

#include <algorithm>
#include <cstring>

#include "util/assert.h"

namespace {

constexpr unsigned kSamplesPerWord10 = 3;
constexpr unsigned kBytesPerWord10 = 4;

// Byte offset of (byte column x, row y) inside a tiled plane.
size_t tiled_offset(unsigned col_width, unsigned col_height, size_t x, size_t y)
{
    return (x / col_width) * size_t(col_width) * col_height + y * col_width + x % col_width;
}

uint16_t read_le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
void write_le16(uint8_t *p, unsigned v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Sample k of a packed 10-bit row: three samples per 32-bit word, columns of col_width bytes.
unsigned read_packed10(const uint8_t *src, unsigned col_width, unsigned col_height, size_t k,
                       size_t y)
{
    size_t per_column = size_t(col_width) / kBytesPerWord10 * kSamplesPerWord10;
    size_t in_column = k % per_column;
    size_t byte_x = (k / per_column) * col_width + in_column / kSamplesPerWord10 * kBytesPerWord10;
    const uint8_t *word = src + tiled_offset(col_width, col_height, byte_x, y);
    uint32_t w = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
                 uint32_t(word[3]) << 24;
    return (w >> (10 * (in_column % kSamplesPerWord10))) & 0x3FF;
}

// Walks `width` bytes of each row starting at byte column x, one piece per column: within one
// column a single piece, otherwise the first partial column, the full columns and the last
// partial column in turn. `piece(row, done, src, n)` gets the bytes already walked in the row.
template <typename Piece>
void walk_tiled_rows(const uint8_t *src, unsigned col_width, unsigned col_height, size_t x,
                     unsigned y, size_t width, unsigned height, Piece piece)
{
    const size_t column_bytes = size_t(col_width) * col_height;
    for (unsigned row = 0; row < height; row++) {
        size_t pos = x;
        for (size_t done = 0; done < width;) {
            size_t in_column = pos % col_width;
            size_t n = std::min<size_t>(width - done, col_width - in_column);
            piece(row, done,
                  src + (pos / col_width) * column_bytes + size_t(y + row) * col_width + in_column,
                  n);
            pos += n;
            done += n;
        }
    }
}

void copy_tiled_bytes(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                      unsigned col_height, size_t x, unsigned y, size_t width, unsigned height)
{
    walk_tiled_rows(src, col_width, col_height, x, y, width, height,
                    [&](unsigned row, size_t done, const uint8_t *p, size_t n) {
                        memcpy(dst + ptrdiff_t(row) * dst_stride + done, p, n);
                    });
}

// Splits interleaved pairs of `bytes`-wide samples into two planes.
template <size_t bytes>
void split_tiled_pairs(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v, ptrdiff_t stride_v,
                       const uint8_t *src, unsigned col_width, unsigned col_height, unsigned x,
                       unsigned y, unsigned width, unsigned height)
{
    constexpr size_t pair = 2 * bytes;
    walk_tiled_rows(src, col_width, col_height, size_t(x) * pair, y, size_t(width) * pair, height,
                    [&](unsigned row, size_t done, const uint8_t *p, size_t n) {
                        uint8_t *__restrict u = dst_u + ptrdiff_t(row) * stride_u + done / 2;
                        uint8_t *__restrict v = dst_v + ptrdiff_t(row) * stride_v + done / 2;
                        const uint8_t *__restrict in = p;
                        for (size_t i = 0; i < n / pair; i++) {
                            for (size_t b = 0; b < bytes; b++) {
                                u[i * bytes + b] = in[i * pair + b];
                                v[i * bytes + b] = in[i * pair + bytes + b];
                            }
                        }
                    });
}

} // namespace

void sand_copy_8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                 unsigned col_height, unsigned x, unsigned y, unsigned width, unsigned height)
{
    copy_tiled_bytes(dst, dst_stride, src, col_width, col_height, x, y, width, height);
}

void sand_copy_16(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                  unsigned col_height, unsigned x, unsigned y, unsigned width, unsigned height)
{
    copy_tiled_bytes(dst, dst_stride, src, col_width, col_height, size_t(x) * 2, y,
                     size_t(width) * 2, height);
}

void sand_copy_chroma_8(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v, ptrdiff_t stride_v,
                        const uint8_t *src, unsigned col_width, unsigned col_height, unsigned x,
                        unsigned y, unsigned width, unsigned height)
{
    split_tiled_pairs<1>(dst_u, stride_u, dst_v, stride_v, src, col_width, col_height, x, y, width,
                         height);
}

void sand_copy_chroma_16(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v, ptrdiff_t stride_v,
                         const uint8_t *src, unsigned col_width, unsigned col_height, unsigned x,
                         unsigned y, unsigned width, unsigned height)
{
    split_tiled_pairs<2>(dst_u, stride_u, dst_v, stride_v, src, col_width, col_height, x, y, width,
                         height);
}

void sand_unpack10_to_8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                        unsigned col_height, unsigned x, unsigned y, unsigned width,
                        unsigned height)
{
    for (unsigned row = 0; row < height; row++) {
        uint8_t *out = dst + ptrdiff_t(row) * dst_stride;
        for (unsigned i = 0; i < width; i++)
            out[i] =
                uint8_t(read_packed10(src, col_width, col_height, size_t(x) + i, y + row) >> 2);
    }
}

void sand_unpack10_to_16(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, unsigned col_width,
                         unsigned col_height, unsigned x, unsigned y, unsigned width,
                         unsigned height)
{
    for (unsigned row = 0; row < height; row++) {
        uint8_t *out = dst + ptrdiff_t(row) * dst_stride;
        for (unsigned i = 0; i < width; i++)
            write_le16(out + 2 * i,
                       read_packed10(src, col_width, col_height, size_t(x) + i, y + row));
    }
}

void sand_unpack10_chroma_to_16(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v,
                                ptrdiff_t stride_v, const uint8_t *src, unsigned col_width,
                                unsigned col_height, unsigned x, unsigned y, unsigned width,
                                unsigned height)
{
    for (unsigned row = 0; row < height; row++) {
        uint8_t *u = dst_u + ptrdiff_t(row) * stride_u;
        uint8_t *v = dst_v + ptrdiff_t(row) * stride_v;
        for (unsigned i = 0; i < width; i++) {
            size_t k = (size_t(x) + i) * 2;
            write_le16(u + 2 * i, read_packed10(src, col_width, col_height, k, y + row));
            write_le16(v + 2 * i, read_packed10(src, col_width, col_height, k + 1, y + row));
        }
    }
}

void sand16_to_sand8(uint8_t *dst, unsigned dst_col_width, unsigned dst_col_height,
                     const uint8_t *src, unsigned src_col_width, unsigned src_col_height,
                     unsigned w, unsigned h, unsigned shift)
{
    const unsigned dst_stride1 = dst_col_width, src_stride1 = src_col_width;
    zm_assert(dst_stride1 == src_stride1);
    const unsigned round = shift ? 1u << (shift - 1) : 0;
    for (unsigned y = 0; y < h; y++) {
        for (unsigned x = 0; x < w; x++) {
            unsigned sample =
                read_le16(src + tiled_offset(src_col_width, src_col_height, size_t(x) * 2, y));
            dst[tiled_offset(dst_col_width, dst_col_height, x, y)] =
                uint8_t(std::min((sample + round) >> shift, 255u));
        }
    }
}

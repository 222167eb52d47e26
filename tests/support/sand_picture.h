// An 8-bit column-tiled 4:2:0 picture in one block, laid out as the hardware writes it: each
// 128-byte column holds `col_height` rows, the luma rows first and the chroma rows (U and V
// interleaved) after them. Every sample is a function of its position, so misplaced copies show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zm::test {

struct SandPicture {
    static constexpr unsigned kColumn = 128;

    unsigned width, height, col_height;
    std::vector<uint8_t> bytes;

    static uint8_t luma(unsigned x, unsigned y) { return uint8_t(x * 7 + y * 13); }
    static uint8_t u(unsigned x, unsigned y) { return uint8_t(x * 5 + y * 3 + 17); }
    static uint8_t v(unsigned x, unsigned y) { return uint8_t(x * 11 + y * 2 + 101); }

    SandPicture(unsigned w, unsigned h, unsigned ch)
        : width(w), height(h), col_height(ch), bytes(size_t(columns()) * kColumn * ch)
    {
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++)
                bytes[offset(x, y)] = luma(x, y);
        for (unsigned y = 0; y < (h + 1) / 2; y++)
            for (unsigned x = 0; x < (w + 1) / 2; x++) {
                bytes[chroma_offset() + offset(2 * x, y)] = u(x, y);
                bytes[chroma_offset() + offset(2 * x + 1, y)] = v(x, y);
            }
    }
    unsigned columns() const { return (width + kColumn - 1) / kColumn; }
    size_t chroma_offset() const { return size_t(height) * kColumn; }
    size_t offset(unsigned x, unsigned y) const
    {
        return size_t(x / kColumn) * kColumn * col_height + size_t(y) * kColumn + x % kColumn;
    }
};

} // namespace zm::test

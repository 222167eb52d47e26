#include "util/pixfmt/sand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr unsigned kColumn = 128;

// A tiled 8-bit plane whose byte at (x, y) is a function of both, so misplaced copies show.
struct TiledPlane {
    unsigned width, height;
    std::vector<uint8_t> bytes;
    TiledPlane(unsigned w, unsigned h)
        : width(w), height(h), bytes(size_t((w + kColumn - 1) / kColumn) * kColumn * h)
    {
        for (unsigned y = 0; y < h; y++)
            for (unsigned x = 0; x < w; x++)
                at(x, y) = uint8_t(x * 7 + y * 13);
    }
    uint8_t &at(unsigned x, unsigned y)
    {
        return bytes[(x / kColumn) * kColumn * height + y * kColumn + x % kColumn];
    }
};

TEST(Sand, CropAcrossColumnsCopiesThePartsOfEachColumn)
{
    // 1920 wide is 15 columns; x = 100, width 200 takes 28 + 128 + 44 bytes of each row.
    TiledPlane plane(1920, 8);
    std::vector<uint8_t> out(200 * 3, 0);
    sand_copy_8(out.data(), 200, plane.bytes.data(), kColumn, plane.height, 100, 2, 200, 3);
    for (unsigned row = 0; row < 3; row++)
        for (unsigned i = 0; i < 200; i++)
            ASSERT_EQ(out[row * 200 + i], plane.at(100 + i, 2 + row)) << row << "," << i;
}

TEST(Sand, ChromaIsDeinterleavedUFirst)
{
    TiledPlane plane(256, 4);
    std::vector<uint8_t> u(70), v(70);
    sand_copy_chroma_8(u.data(), 35, v.data(), 35, plane.bytes.data(), kColumn, plane.height, 50, 1,
                       35, 2);
    for (unsigned row = 0; row < 2; row++)
        for (unsigned i = 0; i < 35; i++) {
            EXPECT_EQ(u[row * 35 + i], plane.at(2 * (50 + i), 1 + row));
            EXPECT_EQ(v[row * 35 + i], plane.at(2 * (50 + i) + 1, 1 + row));
        }
}

TEST(Sand, Packed10BitUnpacksByWordAndColumn)
{
    // Two columns of one row: 96 samples each, sample k = k * 5 mod 1024.
    const unsigned height = 1;
    std::vector<uint8_t> tiled(2 * kColumn * height, 0);
    for (unsigned k = 0; k < 192; k++) {
        unsigned column = k / 96, in_column = k % 96;
        uint8_t *word = &tiled[column * kColumn * height + in_column / 3 * 4];
        uint32_t w;
        memcpy(&w, word, 4);
        w |= uint32_t((k * 5) & 0x3FF) << (10 * (in_column % 3));
        memcpy(word, &w, 4);
    }
    std::vector<uint8_t> wide(2 * 100), narrow(100);
    sand_unpack10_to_16(wide.data(), 200, tiled.data(), kColumn, height, 90, 0, 100, 1);
    sand_unpack10_to_8(narrow.data(), 100, tiled.data(), kColumn, height, 90, 0, 100, 1);
    for (unsigned i = 0; i < 100; i++) {
        unsigned expected = ((90 + i) * 5) & 0x3FF;
        EXPECT_EQ(wide[2 * i] | wide[2 * i + 1] << 8, int(expected)) << i;
        EXPECT_EQ(narrow[i], expected >> 2) << i;
    }
}

TEST(Sand, Sand16ToSand8RoundsAndClamps)
{
    // One 64-sample source column row of 16-bit values fills half a destination column row.
    const unsigned samples[] = {2, 1021, 1023, 0, 5};
    std::vector<uint8_t> src(kColumn * 2, 0), dst(kColumn, 0xEE);
    for (unsigned i = 0; i < 5; i++) {
        src[2 * i] = uint8_t(samples[i]);
        src[2 * i + 1] = uint8_t(samples[i] >> 8);
    }
    // Samples 64.. live in the second source column.
    src[kColumn] = 0xFF;
    src[kColumn + 1] = 0x03;
    sand16_to_sand8(dst.data(), kColumn, 1, src.data(), kColumn, 1, 65, 1, 2);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 255);
    EXPECT_EQ(dst[2], 255); // 1023 rounds to 256, clamped
    EXPECT_EQ(dst[3], 0);
    EXPECT_EQ(dst[4], 1);
    EXPECT_EQ(dst[64], 255);
    EXPECT_EQ(dst[65], 0xEE);
}

} // namespace

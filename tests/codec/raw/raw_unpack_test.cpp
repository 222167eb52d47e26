/*
 * Checks the sample-level helpers on small hand-made buffers: widening packed palette indices to
 * bytes, widening 9 to 15-bit samples to 16 bits, and two fixups that rewrite a buffer in place.
 */
#include "codec/raw/raw_unpack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RawUnpack, SubByteIndices)
{
    // Two rows of 5 pixels; source rows are padded to 4 bytes.
    const uint8_t one_bit[] = {0xA8, 0x00, 0, 0, 0x50, 0x00, 0, 0};
    // Each output row has 5 pixels and a sixth byte of 0xEE that must survive, which shows that
    // the destination stride is skipped and not written. 0xA8 is 10101000, so the first row reads
    // 1, 0, 1, 0, 1.
    std::vector<uint8_t> out(2 * 6, 0xEE);
    raw_expand_indices(out.data(), 6, one_bit, 4, 5, 2, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 1, 0, 1, 0xEE, 0, 1, 0, 1, 0, 0xEE}));

    const uint8_t two_bits[] = {0x1B, 0xC0};
    out.assign(5, 0);
    raw_expand_indices(out.data(), 5, two_bits, 2, 5, 1, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3, 3}));

    // The spare low nibble 0xF must be ignored, as the output has room for three indices only.
    const uint8_t four_bits[] = {0x12, 0x3F};
    out.assign(3, 0);
    raw_expand_indices(out.data(), 3, four_bits, 2, 3, 1, 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

    const uint8_t eight_bits[] = {7, 8, 9};
    raw_expand_indices(out.data(), 3, eight_bits, 3, 3, 1, 8);
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9}));
}

TEST(RawUnpack, WideSamplesReplicateTheirTopBits)
{
    for (int bits = 9; bits <= 15; bits++) {
        // Maximum, zero and a mid value, packed MSB first.
        const uint32_t max = (1u << bits) - 1;
        const uint32_t values[] = {max, 0, 1u << (bits - 1), 5};
        std::vector<uint8_t> packed(raw_packed_bytes(4, bits) + 1, 0);
        uint64_t bitpos = 0;
        // Bit 0 of the stream is the top bit of byte 0, so with 9-bit samples the second one
        // starts at mask 0x40 of byte 1.
        for (uint32_t v : values)
            for (int b = bits - 1; b >= 0; b--, bitpos++)
                if (v >> b & 1)
                    packed[bitpos / 8] |= static_cast<uint8_t>(0x80 >> (bitpos % 8));
        std::vector<uint8_t> le(8), be(8);
        raw_unpack_to_16(le.data(), packed.data(), 4, bits, false);
        raw_unpack_to_16(be.data(), packed.data(), 4, bits, true);
        for (int i = 0; i < 4; i++) {
            const uint32_t v = values[i];
            // The sample moves to the top and its own high bits fill the gap: at 10 bits, 0x200
            // becomes 0x8000 | 0x20 = 0x8020.
            const uint16_t expect = static_cast<uint16_t>(v << (16 - bits) | v >> (2 * bits - 16));
            EXPECT_EQ(le[2 * i] | le[2 * i + 1] << 8, expect) << bits << " " << i;
            EXPECT_EQ(be[2 * i] << 8 | be[2 * i + 1], expect) << bits << " " << i;
        }
        EXPECT_EQ(le[0] | le[1] << 8, 0xFFFF) << bits;
    }
}

TEST(RawUnpack, InPlaceFixupsInvert)
{
    // The trailing 1, 2 are not a whole 8-byte pixel and must stay as they are.
    std::vector<uint8_t> px = {0xA0, 0xA1, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 1, 2};
    const auto original = px;
    raw_argb64_to_rgba64(px.data(), px.size());
    EXPECT_EQ(px, (std::vector<uint8_t>{0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0xA0, 0xA1, 1, 2}));
    raw_rgba64_to_argb64(px.data(), px.size());
    EXPECT_EQ(px, original);

    std::vector<uint8_t> yuyv = {16, 0x80, 17, 0x00, 18};
    raw_flip_chroma_sign(yuyv.data(), yuyv.size());
    EXPECT_EQ(yuyv, (std::vector<uint8_t>{16, 0x00, 17, 0x80, 18}));
}

} // namespace

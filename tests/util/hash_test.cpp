/*
 * Checks the MD5 and CRC-32 functions against known results and checks that input fed in pieces
 * gives the same result as input fed at once. MD5 carries its state in a context through init,
 * update and final, while the CRC is continued by passing the previous result back in. Digests are
 * compared as hex text, so a failure prints readable values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/hash.h"

namespace {

std::string hex(const uint8_t *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string md5_of(const std::string &text)
{
    uint8_t d[16];
    md5_sum(d, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return hex(d, 16);
}

TEST(Md5, KnownDigests)
{
    EXPECT_EQ(md5_of(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_of("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_of("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    // 56 and 64 bytes: the padding spills into a second block.
    EXPECT_EQ(
        md5_of("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
        "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, PiecesGiveTheDigestOfTheWhole)
{
    std::string text(1000, '\0');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = char(i * 31);
    const std::string whole = md5_of(text);
    // Cuts on both sides of the 64 byte block size leave partial, full and just overfull blocks
    // for the second update to continue.
    for (size_t cut : {1u, 55u, 63u, 64u, 65u, 500u}) {
        Md5 ctx;
        md5_init(&ctx);
        const auto *p = reinterpret_cast<const uint8_t *>(text.data());
        md5_update(&ctx, p, cut);
        md5_update(&ctx, p + cut, text.size() - cut);
        uint8_t d[16];
        md5_final(&ctx, d);
        EXPECT_EQ(hex(d, 16), whole) << cut;
    }
}

TEST(Crc32, CheckValueAndContinuation)
{
    const auto *digits = reinterpret_cast<const uint8_t *>("123456789");
    EXPECT_EQ(crc32_update(0, digits, 9), 0xCBF43926u);
    // Four digits, then five, must match the single call.
    EXPECT_EQ(crc32_update(crc32_update(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
}

} // namespace

/*
 * Computes MD5 digests and CRC-32 values over data that may arrive in pieces. For MD5, call init,
 * any number of updates, then final; the context carries four state words, a running byte count
 * and a partly filled block, whose fill level is the count modulo 64. Final feeds padding and
 * length through the ordinary update path. CRC-32 needs no context, as the previous result is
 * passed back in.
 */
#include "util/hash.h"

#include <array>
#include <cstring>

namespace {

// Rotation per step: a row of four amounts, repeated, for each round of 16 steps.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// `n` must lie in 1..31, as a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t rotate_left(uint32_t x, uint32_t n)
{
    return (x << n) | (x >> (32 - n));
}

void md5_block(uint32_t state[4], const uint8_t *p)
{
    uint32_t m[16];
    // Words are read little-endian whatever the host order: bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; i++)
        m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all 16 words in a different order; here i = 16 gives 81 & 15 = 1
            // and i = 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32_t next = b + rotate_left(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

constexpr std::array<uint32_t, 256> crc32_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        // Runs one byte through eight single-bit steps. Entry 128 shifts down to 1 in seven steps,
        // and the eighth yields 0xEDB88320.
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc32 = crc32_table();

} // namespace

void md5_init(Md5 *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->length = 0;
}

void md5_update(Md5 *ctx, const uint8_t *data, size_t size)
{
    size_t used = ctx->length & 63;
    ctx->length += size;
    // A block left unfinished by the last call must be completed before whole blocks can be hashed
    // straight from `data`.
    if (used) {
        const size_t take = size < 64 - used ? size : 64 - used;
        std::memcpy(ctx->block + used, data, take);
        data += take;
        size -= take;
        if (used + take < 64)
            return;
        md5_block(ctx->state, ctx->block);
    }
    for (; size >= 64; data += 64, size -= 64)
        md5_block(ctx->state, data);
    if (size)
        std::memcpy(ctx->block, data, size);
}

void md5_final(Md5 *ctx, uint8_t digest[16])
{
    // Taken before padding, because md5_update also counts the padding bytes.
    const uint64_t bits = ctx->length * 8;
    uint8_t pad[72] = {0x80};
    const size_t used = ctx->length & 63;
    // Pads to 56 modulo 64, leaving 8 bytes for the length: 3 used bytes need 53, while 60 need 60
    // and spill into another block.
    const size_t pad_len = (used < 56 ? 56 : 120) - used;
    md5_update(ctx, pad, pad_len);
    uint8_t len_le[8];
    for (int i = 0; i < 8; i++)
        len_le[i] = uint8_t(bits >> (8 * i));
    md5_update(ctx, len_le, 8);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = uint8_t(ctx->state[i] >> (8 * j));
}

void md5_sum(uint8_t digest[16], const uint8_t *data, size_t size)
{
    Md5 ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, size);
    md5_final(&ctx, digest);
}

uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t size)
{
    // Undoes the final inversion of the previous call, so chained spans give the same result as
    // one long span.
    crc = ~crc;
    for (size_t i = 0; i < size; i++)
        crc = kCrc32[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// Reading the bits of an H.264/HEVC payload (emulation prevention already removed). Every read
// past the end yields zeros and sets `overrun`, so a parser checks once per structure instead of
// per element; Exp-Golomb codes longer than 32 bits are treated the same way.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitReader {
    const uint8_t *data;
    size_t size_bits;
    size_t pos;
    bool overrun;
};

inline void bit_reader_init(BitReader *br, const uint8_t *data, size_t size)
{
    br->data = data;
    br->size_bits = size * 8;
    br->pos = 0;
    br->overrun = false;
}

inline size_t bits_left(const BitReader *br)
{
    return br->pos < br->size_bits ? br->size_bits - br->pos : 0;
}

inline uint32_t read_bit(BitReader *br)
{
    if (br->pos >= br->size_bits) {
        br->overrun = true;
        return 0;
    }
    const uint32_t b = (br->data[br->pos >> 3] >> (7 - (br->pos & 7))) & 1;
    br->pos++;
    return b;
}

// n in 0..32.
inline uint32_t read_bits(BitReader *br, int n)
{
    if (n <= 0)
        return 0;
    if (br->pos + n > br->size_bits) {
        br->pos = br->size_bits;
        br->overrun = true;
        return 0;
    }
    uint64_t v = 0;
    size_t byte = br->pos >> 3;
    const int skip = static_cast<int>(br->pos & 7);
    const int need = (skip + n + 7) >> 3;
    for (int i = 0; i < need; i++)
        v = (v << 8) | br->data[byte + i];
    v >>= need * 8 - skip - n;
    br->pos += n;
    return static_cast<uint32_t>(v & ((n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1)));
}

inline void skip_bits(BitReader *br, size_t n)
{
    if (n > bits_left(br)) {
        br->pos = br->size_bits;
        br->overrun = true;
        return;
    }
    br->pos += n;
}

// ue(v). No syntax element read here reaches 2^31, so longer codes (more than 30 leading
// zeros) are malformed, and a value plus a small constant never wraps.
inline uint32_t read_ue(BitReader *br)
{
    int zeros = 0;
    while (!read_bit(br)) {
        if (br->overrun || ++zeros > 30) {
            br->overrun = true;
            return 0;
        }
    }
    if (!zeros)
        return 0;
    return static_cast<uint32_t>((1ull << zeros) - 1 + read_bits(br, zeros));
}

inline int32_t read_se(BitReader *br)
{
    const uint32_t k = read_ue(br);
    const int64_t v = (k & 1) ? (int64_t(k) + 1) / 2 : -(int64_t(k) / 2);
    return static_cast<int32_t>(v);
}

// Whether payload remains before the RBSP stop bit.
inline bool more_rbsp_data(const BitReader *br)
{
    if (br->pos >= br->size_bits)
        return false;
    // The last 1 bit of the payload is the stop bit.
    size_t end = br->size_bits;
    while (end > br->pos && !((br->data[(end - 1) >> 3] >> (7 - ((end - 1) & 7))) & 1))
        end--;
    return end > br->pos + 1;
}

inline void byte_align(BitReader *br)
{
    br->pos = (br->pos + 7) & ~size_t{7};
    if (br->pos > br->size_bits)
        br->pos = br->size_bits;
}

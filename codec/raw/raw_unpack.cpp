/*
 * Rewrites raw sample bytes using only shifts, masks and moves. Two functions widen packed samples
 * into a separate buffer, the other three change bytes in place. None of them checks its
 * arguments, so the caller sizes the buffers and keeps `bits` in range.
 */
#include "codec/raw/raw_unpack.h"

#include <cstring>

namespace {

constexpr size_t PIXEL64 = 8;
constexpr size_t COMPONENT16 = 2;

} // namespace

void raw_expand_indices(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                        ptrdiff_t src_stride, int width, int height, int bits)
{
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < height; y++, dst += dst_stride, src += src_stride) {
        for (int x = 0; x < width; x++) {
            const unsigned byte = src[x / per_byte];
            // With 2 bits, pixel 1 has a shift of 8 - 2 * 2 = 4 and so takes bits 5 and 4.
            const int shift = 8 - bits * (x % per_byte + 1);
            dst[x] = static_cast<uint8_t>(byte >> shift & mask);
        }
    }
}

void raw_unpack_to_16(uint8_t *dst, const uint8_t *src, size_t count, int bits, bool big_endian)
{
    uint32_t acc = 0;
    int have = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; i++) {
        while (have < bits) {
            acc = acc << 8 | *src++;
            have += 8;
        }
        const uint32_t v = acc >> (have - bits) & mask;
        have -= bits;
        // Keeps only the unread bits, 7 at most, so the 32-bit accumulator cannot overflow.
        acc &= (1u << have) - 1;
        // For 10 bits, 0x3FF gives 0xFFC0 | 0x3F = 0xFFFF, so full scale stays full scale.
        const auto wide = static_cast<uint16_t>(v << (16 - bits) | v >> (2 * bits - 16));
        dst[2 * i + (big_endian ? 0 : 1)] = static_cast<uint8_t>(wide >> 8);
        dst[2 * i + (big_endian ? 1 : 0)] = static_cast<uint8_t>(wide);
    }
}

void raw_flip_chroma_sign(uint8_t *data, size_t size)
{
    // Bytes run Y U Y V, so chroma sits at the odd offsets.
    for (size_t i = 1; i < size; i += 2)
        data[i] ^= 0x80;
}

void raw_argb64_to_rgba64(uint8_t *data, size_t size)
{
    for (size_t i = 0; i + PIXEL64 <= size; i += PIXEL64) {
        uint8_t alpha[COMPONENT16];
        std::memcpy(alpha, data + i, COMPONENT16);
        // memmove, because the 6 bytes shift by 2 and overlap themselves.
        std::memmove(data + i, data + i + COMPONENT16, PIXEL64 - COMPONENT16);
        std::memcpy(data + i + PIXEL64 - COMPONENT16, alpha, COMPONENT16);
    }
}

void raw_rgba64_to_argb64(uint8_t *data, size_t size)
{
    for (size_t i = 0; i + PIXEL64 <= size; i += PIXEL64) {
        uint8_t alpha[COMPONENT16];
        std::memcpy(alpha, data + i + PIXEL64 - COMPONENT16, COMPONENT16);
        std::memmove(data + i + COMPONENT16, data + i, PIXEL64 - COMPONENT16);
        std::memcpy(data + i, alpha, COMPONENT16);
    }
}

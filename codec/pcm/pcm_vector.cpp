#include "codec/pcm/pcm_vector.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zm::detail {

// The vector bodies assume native samples are little-endian (every target of this build).
constexpr bool kVectors = std::endian::native == std::endian::little;

#if defined(__SSE2__)

namespace {

inline __m128i load16(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline __m128i swap_pairs(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

} // namespace

// Swaps bytes within 16-bit pairs, then reorders the pairs of each word by Order; two vectors
// per step keep the loop overhead off the loads and stores.
template <int Order> size_t swap_words(const uint8_t *src, uint8_t *dst, size_t bytes)
{
    size_t i = 0;
    for (; kVectors && i + 32 <= bytes; i += 32) {
        const __m128i a = swap_pairs(load16(src + i)), b = swap_pairs(load16(src + i + 16));
        store16(dst + i, _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, Order), Order));
        store16(dst + i + 16, _mm_shufflehi_epi16(_mm_shufflelo_epi16(b, Order), Order));
    }
    return i;
}

size_t pcm_swap32_words(const uint8_t *src, uint8_t *dst, size_t count)
{
    return swap_words<0xB1>(src, dst, 4 * count) / 4;
}

size_t pcm_swap64_words(const uint8_t *src, uint8_t *dst, size_t count)
{
    return swap_words<0x1B>(src, dst, 8 * count) / 8;
}

// Four samples per step: the words starting at bytes 0, 3, 6 and 9, each shifted up a byte.
// A step loads 16 bytes for the 12 it uses, so it stops where fewer remain.
size_t pcm_s24le_to_s32(const uint8_t *src, uint8_t *dst, size_t count)
{
    size_t i = 0;
    for (; kVectors && 3 * i + 16 <= 3 * count; i += 4) {
        const __m128i v = load16(src + 3 * i);
        const __m128i ab = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        store16(dst + 4 * i, _mm_slli_epi32(_mm_unpacklo_epi64(ab, cd), 8));
    }
    return i;
}

// Four samples per step: pairs of 24-bit values joined in each 64-bit half, then the halves
// joined into 12 bytes.
size_t pcm_s32_to_s24le(const uint8_t *src, uint8_t *dst, size_t count)
{
    const __m128i low_words = _mm_set_epi32(0, -1, 0, -1);
    const __m128i high_bits = _mm_set_epi32(-1, int(0xFF000000u), -1, int(0xFF000000u));
    size_t i = 0;
    for (; kVectors && i + 4 <= count; i += 4) {
        const __m128i v = _mm_srli_epi32(load16(src + 4 * i), 8);
        const __m128i pairs = _mm_or_si128(_mm_and_si128(v, low_words),
                                           _mm_and_si128(_mm_srli_epi64(v, 8), high_bits));
        const __m128i packed =
            _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 3 * i), packed);
        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        __builtin_memcpy(dst + 3 * i + 8, &tail, 4);
    }
    return i;
}

#elif defined(__ARM_NEON)

size_t pcm_swap32_words(const uint8_t *src, uint8_t *dst, size_t count)
{
    size_t i = 0;
    for (; kVectors && i + 4 <= count; i += 4)
        vst1q_u8(dst + 4 * i, vrev32q_u8(vld1q_u8(src + 4 * i)));
    return i;
}

size_t pcm_swap64_words(const uint8_t *src, uint8_t *dst, size_t count)
{
    size_t i = 0;
    for (; kVectors && i + 2 <= count; i += 2)
        vst1q_u8(dst + 8 * i, vrev64q_u8(vld1q_u8(src + 8 * i)));
    return i;
}

size_t pcm_s24le_to_s32(const uint8_t *src, uint8_t *dst, size_t count)
{
    size_t i = 0;
    for (; kVectors && i + 16 <= count; i += 16) {
        const uint8x16x3_t b = vld3q_u8(src + 3 * i);
        vst4q_u8(dst + 4 * i, uint8x16x4_t{{vdupq_n_u8(0), b.val[0], b.val[1], b.val[2]}});
    }
    return i;
}

size_t pcm_s32_to_s24le(const uint8_t *src, uint8_t *dst, size_t count)
{
    size_t i = 0;
    for (; kVectors && i + 16 <= count; i += 16) {
        const uint8x16x4_t b = vld4q_u8(src + 4 * i);
        vst3q_u8(dst + 3 * i, uint8x16x3_t{{b.val[1], b.val[2], b.val[3]}});
    }
    return i;
}

#else

size_t pcm_swap32_words(const uint8_t *, uint8_t *, size_t)
{
    return 0;
}
size_t pcm_swap64_words(const uint8_t *, uint8_t *, size_t)
{
    return 0;
}
size_t pcm_s24le_to_s32(const uint8_t *, uint8_t *, size_t)
{
    return 0;
}
size_t pcm_s32_to_s24le(const uint8_t *, uint8_t *, size_t)
{
    return 0;
}

#endif

} // namespace zm::detail

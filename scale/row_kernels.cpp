/*
 * Each exported function turns its run-time step or row count into a template argument and passes
 * the work to one of two inline loops, whose strides are then compile-time constants. The exported
 * functions carry ZM_VECTOR_CLONES, so with GCC on x86-64 they are built for AVX2 and for the
 * baseline. A step other than 1 runs as 2 and a row count other than 3 runs as 4, so callers must
 * keep to those values.
 */
#include "scale/row_kernels.h"

#include <cstring>

// The clones are chosen by an ifunc resolver, which runs before ThreadSanitizer's runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZM_VECTOR_CLONES
#endif

namespace zm::detail {
namespace {

template <typename S, int STEP>
inline void read_stepped(uint16_t *__restrict out, const uint8_t *__restrict p, int shift,
                         uint32_t mask, int n)
{
    for (int i = 0; i < n; i++) {
        S v;
        // memcpy lets p be unaligned. With S = uint16_t and STEP = 2, sample i starts at byte 4 *
        // i.
        memcpy(&v, p + i * STEP * sizeof(S), sizeof(S));
        // With shift 6 and mask 0x3ff, the word 0xffc0 becomes 1023.
        out[i] = uint16_t((uint32_t(v) >> shift) & mask);
    }
}

template <typename S, int N>
inline void interleave(S *__restrict out, const S *__restrict a, const S *__restrict b,
                       const S *__restrict c, const S *__restrict d, int count)
{
    for (int x = 0; x < count; x++) {
        out[x * N] = a[x];
        out[x * N + 1] = b[x];
        out[x * N + 2] = c[x];
        if constexpr (N == 4)
            out[x * N + 3] = d[x];
    }
}

} // namespace

ZM_VECTOR_CLONES
void read_le16_samples(uint16_t *out, const uint8_t *p, int step, int shift, uint32_t mask, int n)
{
    if (step == 1)
        read_stepped<uint16_t, 1>(out, p, shift, mask, n);
    else
        read_stepped<uint16_t, 2>(out, p, shift, mask, n);
}

ZM_VECTOR_CLONES
void read_u8_samples(uint16_t *out, const uint8_t *p, int step, int shift, uint32_t mask, int n)
{
    if (step == 1)
        read_stepped<uint8_t, 1>(out, p, shift, mask, n);
    else
        read_stepped<uint8_t, 2>(out, p, shift, mask, n);
}

ZM_VECTOR_CLONES
void interleave_u16(uint16_t *out, const uint16_t *const rows[], int n, int count)
{
    if (n == 3)
        interleave<uint16_t, 3>(out, rows[0], rows[1], rows[2], nullptr, count);
    else
        interleave<uint16_t, 4>(out, rows[0], rows[1], rows[2], rows[3], count);
}

ZM_VECTOR_CLONES
void interleave_u8(uint8_t *out, const uint8_t *const rows[], int n, int count)
{
    if (n == 3)
        interleave<uint8_t, 3>(out, rows[0], rows[1], rows[2], nullptr, count);
    else
        interleave<uint8_t, 4>(out, rows[0], rows[1], rows[2], rows[3], count);
}

} // namespace zm::detail

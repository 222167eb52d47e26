// The sample-format kernels. Integers map to [-1, 1) by their full scale; converting back
// rounds to nearest and saturates, so out-of-range float samples clip rather than wrap.
#include "resample/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/audio/sample_format.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zm::detail {
namespace {

// Moves samples between the caller's buffers and the float or double work arrays, one channel at a
// time, and offers shortcuts for whole buffers. The per-channel entry points turn format and
// channel into a start and a step, then pick a reader or writer by the packed sample type. Integer
// writers scale, add dither if asked, round and saturate; float writers leave the range alone. The
// whole-buffer routines use direct kernels for common pairs, go through double for the others, or
// just rearrange channels. The only state carried between calls is the caller's Dither.
template <typename S> struct Traits;
// Unsigned bytes are centred on 128, so the offset goes before scaling: 0 becomes -1, 128 becomes
// 0 and 255 becomes 127/128.
template <> struct Traits<uint8_t> {
    static constexpr double scale = 128.0;
    static constexpr double offset = 128.0;
};
template <> struct Traits<int16_t> {
    static constexpr double scale = 32768.0;
    static constexpr double offset = 0;
};
template <> struct Traits<int32_t> {
    static constexpr double scale = 2147483648.0;
    static constexpr double offset = 0;
};
// 2^63 is exact in a double, but the largest int64_t, one less, is not. The writer's saturation
// test depends on this.
template <> struct Traits<int64_t> {
    static constexpr double scale = 9223372036854775808.0;
    static constexpr double offset = 0;
};

// Where sample i of a channel lives: planar formats step 1 in their plane, packed ones step
// over all channels.
struct Layout {
    int plane;
    int first; // index of the channel's first sample in the plane
    int step;
};

// For packed stereo, channel 1 gives plane 0, first 1, step 2, so its sample i sits at index 1 +
// 2i. The planar twin gives plane 1, first 0, step 1.
Layout layout_of(int fmt, int nch, int ch)
{
    return sample_fmt_is_planar(fmt) ? Layout{ch, 0, 1} : Layout{0, ch, nch};
}

// The scale is a power of two, so its reciprocal is exact and the multiplication adds no error of
// its own. Precision is lost only when T cannot hold the integer: a float keeps 24 significant
// bits, so full-depth s32 needs double.
template <typename T, typename S>
void read_int(T *dst, const uint8_t *plane, Layout l, int offset, int n)
{
    // Widened before multiplying, because offset times channel count can exceed an int in long
    // packed buffers.
    const S *p = reinterpret_cast<const S *>(plane) + l.first + ptrdiff_t(offset) * l.step;
    const T k = T(1.0 / Traits<S>::scale), o = T(Traits<S>::offset);
    for (int i = 0; i < n; i++)
        dst[i] = (T(p[ptrdiff_t(i) * l.step]) - o) * k;
}

template <typename T, typename S>
void read_float(T *dst, const uint8_t *plane, Layout l, int offset, int n)
{
    const S *p = reinterpret_cast<const S *>(plane) + l.first + ptrdiff_t(offset) * l.step;
    // S and T are each float or double here, so equal sizes mean equal types and the bytes can be
    // copied. Packed mono also has step 1 and takes this path.
    if (l.step == 1 && sizeof(S) == sizeof(T)) {
        memcpy(dst, p, sizeof(T) * size_t(n));
        return;
    }
    for (int i = 0; i < n; i++)
        dst[i] = T(p[ptrdiff_t(i) * l.step]);
}

// A linear congruential generator that relies on unsigned wrap-around modulo 2^32. The state stays
// in the caller's Dither, so the sequence continues across calls and repeats exactly for the same
// seed.
uint32_t next_random(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// Uses the top 24 bits, since the low bits of such a generator repeat with short periods. The
// result lies in [0, 1), at most 1 - 2^-24.
double uniform(uint32_t &seed)
{
    return double(next_random(seed) >> 8) * (1.0 / 16777216.0);
}

// Returns noise in output steps. One draw gives a flat spread over [-0.5, 0.5); the sum of two
// gives a triangular one over [-1, 1).
double dither_noise(Dither &d)
{
    double v = 0;
    switch (d.method) {
    case 1: v = uniform(d.seed) - 0.5; break;
    case 2: v = uniform(d.seed) + uniform(d.seed) - 1.0; break;
    // The difference of successive draws is triangular too, but each draw enters two neighbouring
    // samples with opposite signs, which pushes the noise towards high frequencies. That holds
    // only while one Dither follows one channel's samples in order.
    case 3: {
        const double u = uniform(d.seed);
        v = u - d.previous;
        d.previous = u;
        break;
    }
    default: break;
    }
    return v * d.scale;
}

// Scales to integer steps, rounds and saturates, by one of two routes: a vectorisable one for
// undithered 8- and 16-bit output, and a double-precision one for the rest.
template <typename T, typename S>
void write_int(uint8_t *plane, Layout l, int offset, const T *src, int n, int bits, Dither *d)
{
    S *p = reinterpret_cast<S *>(plane) + l.first + ptrdiff_t(offset) * l.step;
    // s32 output with fewer significant bits: quantise to the top `bits`, then shift up.
    const int width = int(sizeof(S)) * 8;
    // With bits = 24 on s32, drop is 8 and the scale is 2^23. A sample of 0.5 becomes 4194304, and
    // multiplying by 256 gives 1073741824, the same level as at full depth with the low byte
    // clear.
    const int drop = bits > 0 && bits < width ? width - bits : 0;
    const double scale = std::ldexp(1.0, width - 1 - drop);
    const double offs = Traits<S>::offset ? scale : 0;
    // The limits are in steps before the final shift: 0 to 255 for u8, -32768 to 32767 for s16.
    // For s64 the top rounds up to 2^63 in a double.
    const double lo = offs ? 0 : -scale, top = offs ? 2 * scale - 1 : scale - 1;
    // Wider types are kept out because a float cannot hold 2^31 - 1: the clamp would let 2^31
    // through and the conversion to int32_t below would overflow.
    if (!d && !drop && sizeof(S) <= 2) {
        // Contiguous pieces that vectorise, then spread over the channel's positions.
        constexpr int kPiece = 256;
        // Constants in T keep the arithmetic in float when the work samples are float, so more of
        // them fit in a vector.
        const T k = T(scale), o = T(offs), low = T(lo), high = T(top);
        for (int start = 0; start < n; start += kPiece) {
            const int m = n - start < kPiece ? n - start : kPiece;
            S tmp[kPiece];
            for (int i = 0; i < m; i++) {
                // Clamping before rounding keeps the result in range: 1.0 as s16 scales to 32768,
                // is held at 32767, and 32767.5 then truncates to 32767.
                const T x = std::min(std::max(src[start + i] * k + o, low), high);
                // Round half away from zero without a branch.
                tmp[i] = S(int32_t(x + std::copysign(T(0.5), x)));
            }
            S *q = p + ptrdiff_t(start) * l.step;
            if (l.step == 1)
                memcpy(q, tmp, sizeof(S) * size_t(m));
            else
                for (int i = 0; i < m; i++)
                    q[ptrdiff_t(i) * l.step] = tmp[i];
        }
        return;
    }
    const int64_t unit = int64_t(1) << drop;
    for (int i = 0; i < n; i++) {
        double x = double(src[i]) * scale + offs;
        // The sample is already in output steps, so the noise is added without further scaling. It
        // must go in before rounding, or it could not break up the rounding error.
        if (d)
            x += dither_noise(*d);
        const double q = std::nearbyint(x);
        S v;
        // Tested before the integer conversion, which is undefined for values that do not fit. An
        // s64 sample of 1.0 scales to 2^63 and must stop here.
        if (q >= top) // also the 64-bit top, which a double cannot hold
            v = std::numeric_limits<S>::max();
        else if (q <= lo)
            v = offs ? S(0) : std::numeric_limits<S>::min();
        else
            v = S(static_cast<int64_t>(q) * unit);
        // The type's maximum has its low bits set, which a reduced depth must not have. For 24
        // bits the loudest value becomes (2^23 - 1) * 256 = 2147483392.
        if (drop && v == std::numeric_limits<S>::max())
            v = S(static_cast<int64_t>(top) * unit);
        p[ptrdiff_t(i) * l.step] = v;
    }
}

// Values beyond ±1 pass through unclipped, so overshoot from mixing or filtering survives in float
// output. Going from double to float only rounds.
template <typename T, typename S>
void write_float(uint8_t *plane, Layout l, int offset, const T *src, int n)
{
    S *p = reinterpret_cast<S *>(plane) + l.first + ptrdiff_t(offset) * l.step;
    if (l.step == 1 && sizeof(S) == sizeof(T)) {
        memcpy(p, src, sizeof(T) * size_t(n));
        return;
    }
    for (int i = 0; i < n; i++)
        p[ptrdiff_t(i) * l.step] = S(src[i]);
}

} // namespace

int sample_format_depth(int fmt, int bits)
{
    switch (packed_sample_fmt(fmt)) {
    case SAMPLE_FMT_U8: return 8;
    case SAMPLE_FMT_S16: return 16;
    case SAMPLE_FMT_S32: return bits > 0 && bits < 32 ? bits : 32;
    case SAMPLE_FMT_FLT: return 24;
    case SAMPLE_FMT_DBL: return 53;
    case SAMPLE_FMT_S64: return 64;
    default: return 0;
    }
}

bool sample_format_is_integer(int fmt)
{
    const int p = packed_sample_fmt(fmt);
    return p == SAMPLE_FMT_U8 || p == SAMPLE_FMT_S16 || p == SAMPLE_FMT_S32 || p == SAMPLE_FMT_S64;
}

// Picks the reader by sample type; planar and packed twins share a case because the layout already
// holds their difference. An unknown format leaves dst untouched.
template <typename T>
void samples_to_work(T *dst, const uint8_t *const *in, int fmt, int nch, int ch, int offset, int n)
{
    const Layout l = layout_of(fmt, nch, ch);
    const uint8_t *plane = in[l.plane];
    switch (packed_sample_fmt(fmt)) {
    case SAMPLE_FMT_U8: read_int<T, uint8_t>(dst, plane, l, offset, n); break;
    case SAMPLE_FMT_S16: read_int<T, int16_t>(dst, plane, l, offset, n); break;
    case SAMPLE_FMT_S32: read_int<T, int32_t>(dst, plane, l, offset, n); break;
    case SAMPLE_FMT_S64: read_int<T, int64_t>(dst, plane, l, offset, n); break;
    case SAMPLE_FMT_FLT: read_float<T, float>(dst, plane, l, offset, n); break;
    case SAMPLE_FMT_DBL: read_float<T, double>(dst, plane, l, offset, n); break;
    default: break;
    }
}

// Only s32 receives the caller's bits, and the float formats ignore the dither. A Dither passed in
// is advanced by the samples written, so the next block of that channel should bring the same one.
template <typename T>
void work_to_samples(uint8_t *const *out, int fmt, int nch, int ch, int offset, const T *src, int n,
                     int bits, Dither *dither)
{
    const Layout l = layout_of(fmt, nch, ch);
    uint8_t *plane = out[l.plane];
    switch (packed_sample_fmt(fmt)) {
    case SAMPLE_FMT_U8: write_int<T, uint8_t>(plane, l, offset, src, n, 0, dither); break;
    case SAMPLE_FMT_S16: write_int<T, int16_t>(plane, l, offset, src, n, 0, dither); break;
    case SAMPLE_FMT_S32: write_int<T, int32_t>(plane, l, offset, src, n, bits, dither); break;
    case SAMPLE_FMT_S64: write_int<T, int64_t>(plane, l, offset, src, n, 0, dither); break;
    case SAMPLE_FMT_FLT: write_float<T, float>(plane, l, offset, src, n); break;
    case SAMPLE_FMT_DBL: write_float<T, double>(plane, l, offset, src, n); break;
    default: break;
    }
}

// The template bodies live in this source file, so other files can link only against the
// instantiations named here. Another work type would need its own lines.
template void samples_to_work<float>(float *, const uint8_t *const *, int, int, int, int, int);
template void samples_to_work<double>(double *, const uint8_t *const *, int, int, int, int, int);
template void work_to_samples<float>(uint8_t *const *, int, int, int, int, const float *, int, int,
                                     Dither *);
template void work_to_samples<double>(uint8_t *const *, int, int, int, int, const double *, int,
                                      int, Dither *);

} // namespace zm::detail

namespace zm::detail {
namespace {

// Measured in output bytes: 8 MiB is 4194304 s16 samples.
constexpr int64_t kStreamingBytes = 8 << 20;

// Round to nearest (even on ties, like the other kernels) by the float mantissa: valid for
// |x| < 2^22, which the clamp guarantees.
int16_t float_to_s16_one(float v)
{
    float x = v * 32768.0f;
    x = x < -32768.0f ? -32768.0f : x;
    x = x > 32767.0f ? 32767.0f : x;
    // 12582912 is 1.5 * 2^23, where neighbouring floats are exactly 1 apart, so the addition
    // itself rounds x to a whole number. The sum's bit pattern is then 0x4B400000 plus that
    // number: x = -16384 gives 0x4B3FC000, and the subtraction returns -16384.
    const float y = x + 12582912.0f;
    int32_t bits;
    memcpy(&bits, &y, sizeof(bits));
    return int16_t(bits - 0x4B400000);
}

// Eight samples at a time by the vector unit's own conversion (nearest, ties to even) and
// saturating narrowing. The compiler turns the scalar clamp into branches, so it is spelt out.
#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen at a time where the CPU has AVX2.
__attribute__((target("avx2"))) int64_t float_to_s16_avx2(int16_t *out, const float *in, int64_t n)
{
    const __m256 scale = _mm256_set1_ps(32768.0f), top = _mm256_set1_ps(32767.0f);
    const __m256 bottom = _mm256_set1_ps(-32768.0f);
    int64_t i = 0;
    // Runs far larger than the caches bypass them on the way out, as memcpy does.
    const bool stream = n * int64_t(sizeof(int16_t)) >= kStreamingBytes;
    // The streaming store faults on addresses not aligned to 32 bytes, so single samples are
    // converted until the output pointer is aligned. The input may stay unaligned.
    for (; stream && i < n && reinterpret_cast<uintptr_t>(out + i) % 32; i++)
        out[i] = float_to_s16_one(in[i]);
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_max_ps(_mm256_min_ps(_mm256_mul_ps(_mm256_loadu_ps(in + i), scale), top), bottom);
        const __m256 b = _mm256_max_ps(_mm256_min_ps(_mm256_mul_ps(_mm256_loadu_ps(in + i + 8), scale), top), bottom);
        // The pack works within 128-bit lanes; the permute puts the quarters back in order.
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
        // The pack leaves a0-3, b0-3, a4-7, b4-7. Selector 0xD8 takes the quarters in the order 0,
        // 2, 1, 3, which restores a0-7 followed by b0-7.
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + i), ordered);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), ordered);
    }
    // Streaming stores are weakly ordered. Without the fence, another thread told that the buffer
    // is ready could still read old contents.
    if (stream)
        _mm_sfence();
    // The count already converted; the caller finishes the rest, fewer than 16 samples.
    return i;
}
#endif

void float_to_s16(int16_t *out, const float *in, int64_t n)
{
    int64_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    // The CPU is asked once, on the first call; initialisation of a function-local static is
    // thread-safe.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        i = float_to_s16_avx2(out, in, n);
#endif
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f), top = _mm_set1_ps(32767.0f);
    const __m128 bottom = _mm_set1_ps(-32768.0f);
    // Starts where the wider loop stopped, or at 0 without it. With 15 samples left, this takes 8
    // and the scalar loop at the end takes 7.
    for (; i + 8 <= n; i += 8) {
        // Clamped first: the conversion gives INT_MIN for anything out of its range.
        const __m128 a = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), top), bottom);
        const __m128 b = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), top), bottom);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), packed);
    }
#elif defined(__ARM_NEON)
    const float32x4_t scale = vdupq_n_f32(32768.0f);
    // Needs no clamp: the conversion saturates to 32 bits and the narrowing to 16.
    for (; i + 8 <= n; i += 8) {
        const int32x4_t a = vcvtnq_s32_f32(vmulq_f32(vld1q_f32(in + i), scale));
        const int32x4_t b = vcvtnq_s32_f32(vmulq_f32(vld1q_f32(in + i + 4), scale));
        vst1q_s16(out + i, vcombine_s16(vqmovn_s32(a), vqmovn_s32(b))); // saturates both ways
    }
#endif
    for (; i < n; i++)
        out[i] = float_to_s16_one(in[i]);
}

// Exact, since every int16_t fits a float's 24-bit mantissa and the factor is a power of two.
// Converting back gives the original samples.
void s16_to_float(float *out, const int16_t *in, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        out[i] = float(in[i]) * (1.0f / 32768.0f);
}

// Shifted as unsigned because left-shifting a negative signed value is undefined before C++20. -1
// becomes -65536, the same fraction of full scale.
void s16_to_s32(int32_t *out, const int16_t *in, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        out[i] = int32_t(uint32_t(int32_t(in[i])) << 16);
}

template <typename S>
void interleave(S *out, const uint8_t *const *in, int nch, int n)
{
    // Stereo fills both channels in one pass with a constant stride; the general loop below passes
    // over the whole output once per channel.
    if (nch == 2) {
        const S *l = reinterpret_cast<const S *>(in[0]), *r = reinterpret_cast<const S *>(in[1]);
        for (int i = 0; i < n; i++) {
            out[2 * i] = l[i];
            out[2 * i + 1] = r[i];
        }
        return;
    }
    for (int ch = 0; ch < nch; ch++) {
        const S *src = reinterpret_cast<const S *>(in[ch]);
        for (int i = 0; i < n; i++)
            out[ptrdiff_t(i) * nch + ch] = src[i];
    }
}

template <typename S>
void split(uint8_t *const *out, const S *in, int nch, int n)
{
    if (nch == 2) {
        S *l = reinterpret_cast<S *>(out[0]), *r = reinterpret_cast<S *>(out[1]);
        for (int i = 0; i < n; i++) {
            l[i] = in[2 * i];
            r[i] = in[2 * i + 1];
        }
        return;
    }
    for (int ch = 0; ch < nch; ch++) {
        S *dst = reinterpret_cast<S *>(out[ch]);
        for (int i = 0; i < n; i++)
            dst[i] = in[ptrdiff_t(i) * nch + ch];
    }
}

template <typename S>
void reorder(uint8_t *const *out, bool out_planar, const uint8_t *const *in, int nch, int n)
{
    if (out_planar)
        split<S>(out, reinterpret_cast<const S *>(in[0]), nch, n);
    else
        interleave<S>(reinterpret_cast<S *>(out[0]), in, nch, n);
}

} // namespace

// The buffers must not overlap, as equal types are copied with memcpy. Counts are in samples over
// all channels, not per channel.
void convert_contiguous(uint8_t *out, int out_fmt, const uint8_t *in, int in_fmt, int64_t count)
{
    const int from = packed_sample_fmt(in_fmt), to = packed_sample_fmt(out_fmt);
    if (from == to) {
        memcpy(out, in, size_t(count) * size_t(bytes_per_sample(from)));
        return;
    }
    if (from == SAMPLE_FMT_FLT && to == SAMPLE_FMT_S16)
        return float_to_s16(reinterpret_cast<int16_t *>(out), reinterpret_cast<const float *>(in), count);
    if (from == SAMPLE_FMT_S16 && to == SAMPLE_FMT_FLT)
        return s16_to_float(reinterpret_cast<float *>(out), reinterpret_cast<const int16_t *>(in), count);
    if (from == SAMPLE_FMT_S16 && to == SAMPLE_FMT_S32)
        return s16_to_s32(reinterpret_cast<int32_t *>(out), reinterpret_cast<const int16_t *>(in), count);
    // Everything else through double pieces, as mono samples.
    constexpr int kPiece = 1024;
    // A double holds every type exactly except s64, whose values beyond 53 significant bits are
    // rounded. s64 to s64 never gets here.
    double work[kPiece];
    for (int64_t done = 0; done < count; done += kPiece) {
        const int m = count - done < kPiece ? int(count - done) : kPiece;
        // Each side advances by its own sample size. The one-entry arrays serve as plane lists,
        // and one channel gives step 1 for planar and packed formats alike.
        const uint8_t *src[] = {in + size_t(done) * size_t(bytes_per_sample(from))};
        uint8_t *dst[] = {out + size_t(done) * size_t(bytes_per_sample(to))};
        samples_to_work<double>(work, src, from, 1, 0, 0, m);
        work_to_samples<double>(dst, to, 1, 0, 0, work, m, 0, nullptr);
    }
}

void reorder_channels(uint8_t *const *out, int out_fmt, const uint8_t *const *in, int in_fmt,
                      int nch, int n)
{
    // True only for packed to planar; any other pair is treated as planar to packed. The caller
    // must therefore pass one format of each kind.
    const bool out_planar = sample_fmt_is_planar(out_fmt) && !sample_fmt_is_planar(in_fmt);
    // Samples are moved as unsigned words of the same size, so float bit patterns arrive unchanged
    // and one instantiation serves all types of that width.
    switch (bytes_per_sample(in_fmt)) {
    case 1: reorder<uint8_t>(out, out_planar, in, nch, n); break;
    case 2: reorder<uint16_t>(out, out_planar, in, nch, n); break;
    case 4: reorder<uint32_t>(out, out_planar, in, nch, n); break;
    default: reorder<uint64_t>(out, out_planar, in, nch, n); break;
    }
}

} // namespace zm::detail

// Reading and writing single samples of any sample format as doubles, for the audio filters
// that work on values (volume, mixing, panning, generators). Integers map to [-1, 1).
#pragma once
#include <cstdint>

#include "util/audio/sample_format.h"

// Interleaved data lies in one plane, so with 2 channels, i = 3 and ch = 1 the sample is element 3
// * 2 + 1 = 7. Planar data has a plane per channel, indexed by i alone. The index counts samples,
// not bytes, so callers cast the plane pointer first.
inline int sample_index(int fmt, int channels, int ch, int i, int *plane)
{
    if (sample_fmt_is_planar(fmt)) {
        *plane = ch;
        return i;
    }
    *plane = 0;
    return i * channels + ch;
}

inline double read_sample(const uint8_t *const *data, int fmt, int channels, int ch, int i)
{
    int plane;
    int idx = sample_index(fmt, channels, ch, i, &plane);
    const uint8_t *p = data[plane];
    switch (packed_sample_fmt(fmt)) {
    // U8 has its silence at 128: 0 reads as -1.0 and 255 as 127/128.
    case SAMPLE_FMT_U8: return (p[idx] - 128) / 128.0;
    case SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(p)[idx] / 32768.0;
    case SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(p)[idx] / 2147483648.0;
    case SAMPLE_FMT_S64: return static_cast<double>(reinterpret_cast<const int64_t *>(p)[idx]) / 9223372036854775808.0;
    case SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(p)[idx];
    case SAMPLE_FMT_DBL: return reinterpret_cast<const double *>(p)[idx];
    default: return 0;
    }
}

// Integers are rounded and clipped; NaN writes silence.
inline void write_sample(uint8_t *const *data, int fmt, int channels, int ch, int i, double v)
{
    int plane;
    int idx = sample_index(fmt, channels, ch, i, &plane);
    uint8_t *p = data[plane];
    // NaN would pass both comparisons in clip and reach the integer casts, where the result is
    // undefined.
    if (v != v)
        v = 0;
    auto clip = [](double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; };
    switch (packed_sample_fmt(fmt)) {
    // The cast truncates, so the extra 0.5 rounds: v = 0.5 gives 192.5, stored as 192, and v = 1.0
    // gives 256.5, clipped to 255.
    case SAMPLE_FMT_U8: p[idx] = static_cast<uint8_t>(clip(v * 128 + 128.5, 0, 255)); break;
    case SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(p)[idx] = static_cast<int16_t>(clip(v * 32768 + (v >= 0 ? 0.5 : -0.5), -32768, 32767)); break;
    case SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(p)[idx] = static_cast<int32_t>(clip(v * 2147483648.0 + (v >= 0 ? 0.5 : -0.5), -2147483648.0, 2147483647.0)); break;
    // 2^63 does not fit in int64_t, so the upper bound is the double just below 1.0, which yields
    // 2^63 - 1024.
    case SAMPLE_FMT_S64: reinterpret_cast<int64_t *>(p)[idx] = static_cast<int64_t>(clip(v, -1.0, 0.99999999999999989) * 9223372036854775808.0); break;
    case SAMPLE_FMT_FLT: reinterpret_cast<float *>(p)[idx] = static_cast<float>(v); break;
    case SAMPLE_FMT_DBL: reinterpret_cast<double *>(p)[idx] = v; break;
    default: break;
    }
}

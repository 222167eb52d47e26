// Sample-format conversion between the twelve sample formats and the planar float or double
// samples the resampler works in, with dither for outputs shallower than their input.
#pragma once

#include <cstdint>

namespace zm::detail {

// Significant bits of a format: u8 8, s16 16, s32 32 (or `bits` when set), flt 24, dbl 53,
// s64 64; 0 for an unknown format.
int sample_format_depth(int fmt, int bits);
bool sample_format_is_integer(int fmt);

// Noise added before rounding to an integer output, in output LSBs.
struct Dither {
    int method = 0;
    double scale = 1;
    uint32_t seed = 1;
    double previous = 0; // the high-pass variant subtracts the previous draw
};

// Channel `ch` of `nch` channels, samples [offset, offset + n) of `in` (plane pointers; one
// plane for packed formats) into `dst`.
template <typename T>
void samples_to_work(T *dst, const uint8_t *const *in, int fmt, int nch, int ch, int offset,
                     int n);

// The reverse: `src` into channel `ch` of `out` at `offset`. `bits` limits s32 output to its
// top bits (0 = all); `dither` may be null.
template <typename T>
void work_to_samples(uint8_t *const *out, int fmt, int nch, int ch, int offset, const T *src,
                     int n, int bits, Dither *dither);

} // namespace zm::detail

namespace zm::detail {

// Converts `count` contiguous samples of packed format `in_fmt` into `out_fmt` without dither
// (either format's planar twin works too: the layout does not matter for contiguous samples).
void convert_contiguous(uint8_t *out, int out_fmt, const uint8_t *in, int in_fmt, int64_t count);

// Interleaves (planar -> packed) or splits (packed -> planar) `n` samples of `nch` channels of
// one sample type.
void reorder_channels(uint8_t *const *out, int out_fmt, const uint8_t *const *in, int in_fmt,
                      int nch, int n);

} // namespace zm::detail

// The hot loops of the general path: reading samples out of planes and pairs of samples, and
// interleaving work rows into packed pixels. On x86-64 each has an AVX2 twin chosen at load
// time, since the baseline instruction set cannot shuffle 16-bit samples into threes.
#pragma once

#include <cstdint>

namespace zm::detail {

// out[i] = (sample i >> shift) & mask for n samples `step` samples apart (1 or 2), little-endian
// 16-bit or 8-bit.
void read_le16_samples(uint16_t *out, const uint8_t *p, int step, int shift, uint32_t mask, int n);
void read_u8_samples(uint16_t *out, const uint8_t *p, int step, int shift, uint32_t mask, int n);

// out[x * N + c] = rows[c][x]: N rows of samples into `count` packed pixels (N = 3 or 4).
void interleave_u16(uint16_t *out, const uint16_t *const rows[], int n, int count);
void interleave_u8(uint8_t *out, const uint8_t *const rows[], int n, int count);

} // namespace zm::detail

// Byte-level transforms of raw pictures: widening of sub-byte and 9..15-bit samples, and the
// per-tag in-place fix-ups that both directions share.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows of 1, 2, 4 or 8-bit palette indices (most significant bits first) to one byte per
// pixel. Each destination row holds `width` bytes; `src_stride` bytes per source row.
void raw_expand_indices(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                        ptrdiff_t src_stride, int width, int height, int bits);

// Bytes a run of `count` samples of `bits` bits occupies.
inline uint64_t raw_packed_bytes(uint64_t count, int bits)
{
    return (count * static_cast<uint64_t>(bits) + 7) / 8;
}

// `count` samples of `bits` (9..15) bits, packed most significant bit first, widened to 16-bit
// samples by bit replication (the top bits repeat in the low ones), written in the byte order
// `big_endian` asks for. `src` must hold raw_packed_bytes(count, bits) bytes.
void raw_unpack_to_16(uint8_t *dst, const uint8_t *src, size_t count, int bits, bool big_endian);

// yuyv422 with signed chroma bytes <-> unsigned ones (the same flip both ways).
void raw_flip_chroma_sign(uint8_t *data, size_t size);
// 16-bit-per-component pixels: ARGB stored order to RGBA (decoding) and back (encoding).
void raw_argb64_to_rgba64(uint8_t *data, size_t size);
void raw_rgba64_to_argb64(uint8_t *data, size_t size);

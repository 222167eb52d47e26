// Vector bodies of the PCM kernels for the baseline instruction sets (SSE2, NEON). Each converts
// a prefix of `count` samples and returns how many it converted (0 where no vector unit is
// available); the plain per-sample loop of the kernel finishes the rest and is the reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zm::detail {

// Reverses the byte order of each 32-bit (64-bit) word.
size_t pcm_swap32_words(const uint8_t *src, uint8_t *dst, size_t count);
size_t pcm_swap64_words(const uint8_t *src, uint8_t *dst, size_t count);
// Little-endian 24-bit samples to and from the top 24 bits of native 32-bit ones.
size_t pcm_s24le_to_s32(const uint8_t *src, uint8_t *dst, size_t count);
size_t pcm_s32_to_s24le(const uint8_t *src, uint8_t *dst, size_t count);

} // namespace zm::detail

// Companding laws of the PCM family: G.711 A-law and mu-law and the VIDC logarithmic law. Each
// law expands a code byte to a 16-bit sample, and compresses through a table indexed by the
// sample's top 14 bits.
#pragma once

#include <cstdint>

enum PcmLaw : int {
    PCM_LAW_ALAW,
    PCM_LAW_MULAW,
    PCM_LAW_VIDC,
};

// Entries of a compression table: one per 4 consecutive 16-bit sample values.
inline constexpr int PCM_COMPRESS_TABLE_SIZE = 16384;

int alaw_to_linear(uint8_t code);
int mulaw_to_linear(uint8_t code);
int vidc_to_linear(uint8_t code);

// The 256 expanded samples of a law, indexed by code.
const int16_t *pcm_expand_table(PcmLaw law);
// The law's compression table, built once per process on first use (thread-safe).
const uint8_t *pcm_compress_table(PcmLaw law);

// The code of a sample under a law.
inline uint8_t pcm_compress(const uint8_t *table, int16_t sample)
{
    return table[(sample + 32768) >> 2];
}

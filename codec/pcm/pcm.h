// The PCM family: for each codec, the sample format it exchanges with frames, how one sample is
// stored in a packet, and the kernels that convert between the two.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts `count` consecutive stored samples at `src` into samples of the frame format at `dst`
// (or back, for the encoders' kernels).
using PcmKernel = void (*)(const uint8_t *src, uint8_t *dst, size_t count);

struct PcmCodecInfo {
    int codec_id;
    int sample_fmt;       // of the frames
    int stored_bytes;     // per sample in the packet; for the 20-bit pairs, per pair
    int samples_per_unit; // samples carried by stored_bytes (2 for 20-bit pairs, else 1)
    int raw_bits;         // bits_per_raw_sample of 32-bit outputs, else 0
    int coded_bits;       // bits_per_coded_sample of the encoder
    bool planar;          // channel blocks one after another instead of interleaved samples
    PcmKernel decode;     // null: decoded elsewhere
    PcmKernel encode;     // null: no encoder
    // 32-bit integer words decoded to float by a scale that depends on bits_per_coded_sample.
    bool int_words = false;
};

// The PCM codec with that id, or null.
const PcmCodecInfo *pcm_codec_info(int codec_id);
// Every PCM codec of the table in order, ending with a null entry.
const PcmCodecInfo *const *pcm_codec_infos();

// Bytes a packet of `nb_samples` per channel takes (0 when not representable as an int).
int64_t pcm_packet_size(const PcmCodecInfo &info, int64_t nb_samples, int channels);

// Decodes `nb_samples` per channel from `src` into `dst`: one interleaved plane for packed
// sample formats, one plane per channel for planar ones. For the 20-bit pairs nb_samples is
// even. `scale` applies to the integer-word codecs only.
void pcm_decode_samples(const PcmCodecInfo &info, const uint8_t *src, int nb_samples, int channels,
                        uint8_t *const *dst, float scale = 1.0f);
// The inverse: `src` holds the frame's planes.
void pcm_encode_samples(const PcmCodecInfo &info, const uint8_t *const *src, int nb_samples,
                        int channels, uint8_t *dst);

// The 24-bit float-word codecs store 32-bit integers of `bits` significant bits; they decode to
// float multiplied by 1 / 2^(bits - 1).
void pcm_int_words_to_float(const uint8_t *src, float *dst, size_t count, float scale);

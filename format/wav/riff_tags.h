// The RIFF tag tables: WAVE format tags of audio codecs and BITMAPINFO compression tags of video
// codecs, as RIFF-family containers store them and muxers validate codecs against them.
#pragma once

#include <cstdint>

#include "format/format.h"

inline constexpr uint32_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint32_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint32_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr uint32_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr uint32_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr uint32_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr uint32_t WAVE_FORMAT_VORBIS = 0x566F;
inline constexpr uint32_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Tables ending with codec id 0.
const CodecTagEntry *riff_wave_tags();
const CodecTagEntry *riff_bitmap_tags();

// The PCM codec a WAVE format tag stands for at a sample size in bits (rounded up to bytes), or
// 0 when the pair has no PCM meaning.
int riff_wave_pcm_codec(uint32_t tag, int bits);

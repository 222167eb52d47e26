// Bits per sample of codecs whose samples all have one fixed size.
#pragma once

// The bits of one sample of one channel for the codec id, or 0 when the size is not fixed.
int codec_bits_per_sample(int id);

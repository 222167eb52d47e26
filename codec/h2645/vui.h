// Pieces of the video usability information that H.264 and HEVC share.
#pragma once

#include "codec/h2645/bit_reader.h"

// aspect_ratio_idc and, for the extended value 255, the explicit ratio. Unknown indexes leave
// the ratio unset (0/0).
inline void read_sample_aspect_ratio(BitReader *br, int *num, int *den)
{
    static constexpr int table[17][2] = {
        {0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
        {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    const uint32_t idc = read_bits(br, 8);
    if (idc == 255) {
        *num = static_cast<int>(read_bits(br, 16));
        *den = static_cast<int>(read_bits(br, 16));
    } else if (idc < 17) {
        *num = table[idc][0];
        *den = table[idc][1];
    }
}

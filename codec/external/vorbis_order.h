// Vorbis channel order against our native order, for 1 to 8 channels (Opus mapping family 1
// uses it too).
#pragma once

namespace zm::detail {

inline constexpr int VORBIS_MAX_CHANNELS = 8;

// The Vorbis channel that native channel `ch` of a `channels`-channel layout is.
inline int vorbis_channel_of(int channels, int ch)
{
    constexpr int ORDER[VORBIS_MAX_CHANNELS][VORBIS_MAX_CHANNELS] = {
        {0},
        {0, 1},
        {0, 2, 1},
        {0, 1, 2, 3},
        {0, 2, 1, 3, 4},
        {0, 2, 1, 5, 3, 4},
        {0, 2, 1, 6, 5, 3, 4},
        {0, 2, 1, 7, 5, 6, 3, 4},
    };
    return ORDER[channels - 1][ch];
}

} // namespace zm::detail

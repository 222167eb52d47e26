/*
 * Reads the 4 header bytes of a layer III frame and works out its length, sample count and rate;
 * info is written only on success.
 */
#include "codec/mp3/mp3_header.h"

namespace zm::detail {

bool mp3_frame_info(const uint8_t *h, Mp3FrameInfo *info)
{
    // kbit/s by MPEG-1 and MPEG-2/2.5, index 1..14.
    constexpr int BITRATES[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    constexpr int RATES[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;   // 1: layer III
    const int bitrate_index = h[2] >> 4;
    const int rate_index = (h[2] >> 2) & 3;
    // Bit rate index 0 (free format) gives no rate to compute a length from; the other values
    // refused here are reserved, forbidden or another layer.
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return false;
    const bool mpeg1 = version == 3;
    const int rate = RATES[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = BITRATES[mpeg1 ? 0 : 1][bitrate_index];
    const int padding = (h[2] >> 1) & 1;
    info->sample_rate = rate;
    info->samples = mpeg1 ? 1152 : 576;
    // 128 kbit/s at 44100 Hz: 18432000 / 44100 = 417 rounded down, or 418 with the padding byte.
    info->bytes = (mpeg1 ? 144000 : 72000) * kbps / rate + padding;
    return true;
}

} // namespace zm::detail

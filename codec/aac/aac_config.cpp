/*
 * Finds a sample rate's table index by linear search and packs it, with the object type and
 * channel count, into two bytes.
 */
#include "codec/aac/aac_config.h"

namespace zm::detail {

int aac_sample_rate_index(int rate)
{
    constexpr int RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                             22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < int(sizeof(RATES) / sizeof(RATES[0])); i++)
        if (RATES[i] == rate)
            return i;
    return -1;
}

bool aac_lc_config_write(uint8_t out[AAC_LC_CONFIG_SIZE], int rate, int channels)
{
    constexpr int AAC_LC = 2;
    const int index = aac_sample_rate_index(rate);
    if (index < 0 || channels < 1 || channels > 7)
        return false;
    // The 4-bit index straddles the bytes: 48000 Hz stereo has index 3, giving 0x11 and 0x90.
    out[0] = uint8_t(AAC_LC << 3 | index >> 1);
    out[1] = uint8_t((index & 1) << 7 | channels << 3);
    return true;
}

} // namespace zm::detail

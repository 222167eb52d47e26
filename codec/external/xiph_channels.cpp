/*
 * Looks up the channel mask by count minus one, so 6 channels give 5.1, and returns 0 for counts
 * outside 1 to 8.
 */
#include "codec/external/xiph_channels.h"

#include "util/audio/channel_layout.h"

namespace zm::detail {

uint64_t xiph_channel_mask(int channels)
{
    constexpr uint64_t MASKS[FLAC_MAX_CHANNELS] = {
        CH_LAYOUT_MONO,    CH_LAYOUT_STEREO,  CH_LAYOUT_3POINT0, CH_LAYOUT_QUAD,
        CH_LAYOUT_5POINT0, CH_LAYOUT_5POINT1, CH_LAYOUT_6POINT1, CH_LAYOUT_7POINT1,
    };
    return channels >= 1 && channels <= FLAC_MAX_CHANNELS ? MASKS[channels - 1] : 0;
}

} // namespace zm::detail

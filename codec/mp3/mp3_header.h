// MPEG audio layer III frame headers: how long a frame is and how many samples it holds, for
// cutting an encoder's byte stream into one packet per frame.
#pragma once

#include <cstdint>

namespace zm::detail {

inline constexpr int MP3_HEADER_SIZE = 4;

struct Mp3FrameInfo {
    int bytes;
    int samples;
    int sample_rate;
};

// False when the 4 bytes are no layer III frame header.
bool mp3_frame_info(const uint8_t *header, Mp3FrameInfo *info);

} // namespace zm::detail

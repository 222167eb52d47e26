// The NUT packet kinds of the structural NUT target, shared with the seed writer.
#pragma once

#include <cstdint>

#include "format/nut/nut.h"

namespace zm::fuzz {

inline constexpr uint64_t NUT_PACKET_STARTCODES[] = {
    NUT_MAIN_STARTCODE, NUT_STREAM_STARTCODE, NUT_SYNCPOINT_STARTCODE, NUT_INFO_STARTCODE,
    NUT_INDEX_STARTCODE};
inline constexpr int NUT_PACKET_KINDS = 5;
// Any other kind is frame bytes, copied as they are.
inline constexpr uint8_t NUT_RAW_PIECE = 7;

inline int nut_packet_kind(uint64_t startcode)
{
    for (int k = 0; k < NUT_PACKET_KINDS; k++)
        if (NUT_PACKET_STARTCODES[k] == startcode)
            return k;
    return -1;
}

} // namespace zm::fuzz

// Codec tag tables: the 32-bit tags (four-character codes) containers use for codec ids.
#pragma once

#include <cstdint>

#include "format/format.h"

// The first tag the tables give the codec, or 0.
uint32_t codec_get_tag(const CodecTagEntry *const *tables, int codec_id);
// The codec of a tag, matched exactly first and then case-insensitively; 0 (none) if unknown.
int codec_get_id(const CodecTagEntry *const *tables, uint32_t tag);

inline constexpr uint32_t make_tag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

struct FourccText {
    char text[32];
};
// The tag as four characters, lowest byte first; bytes that do not print appear as "[N]".
FourccText fourcc_to_string(uint32_t tag);

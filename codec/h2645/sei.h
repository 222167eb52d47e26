// Walking the messages of an H.264 or HEVC SEI payload (emulation prevention removed, header
// bytes excluded).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/h2645/bit_reader.h"
#include "util/error.h"

// fn(payload_type, reader over that message's bytes) for each message up to the stop bit.
// ERR_INVALIDDATA when a message runs past the payload.
template <class Fn> int for_each_sei_message(const uint8_t *data, size_t total, Fn &&fn)
{
    size_t pos = 0;
    while (pos + 1 < total || (pos < total && data[pos] != 0x80)) {
        uint32_t type = 0, len = 0;
        while (pos < total && data[pos] == 0xFF) {
            type += 255;
            pos++;
        }
        if (pos >= total)
            return ERR_INVALIDDATA;
        type += data[pos++];
        while (pos < total && data[pos] == 0xFF) {
            len += 255;
            pos++;
        }
        if (pos >= total)
            return ERR_INVALIDDATA;
        len += data[pos++];
        if (len > total - pos)
            return ERR_INVALIDDATA;
        BitReader br;
        bit_reader_init(&br, data + pos, len);
        fn(static_cast<int>(type), &br);
        pos += len;
    }
    return 0;
}

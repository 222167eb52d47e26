/*
 * Converts between the OpusHead structure and the byte form of the Opus identification header.
 * Both directions use the same fixed fields in little-endian order, followed for family 1 by the
 * stream counts and one mapping byte per channel. The parser checks sizes, counts and mapping
 * entries; the writer relies on the caller for valid values.
 */
#include "codec/opus/opus_header.h"

#include <cstring>

#include "util/error.h"

namespace zm::detail {

namespace {

int read16(const uint8_t *p)
{
    // Low byte first: 0x38 0x01 gives 0x138 = 312.
    return p[0] | p[1] << 8;
}

} // namespace

int opus_head_parse(const uint8_t *data, int size, OpusHead *head)
{
    if (!data || size < OPUS_HEAD_SIZE || std::memcmp(data, "OpusHead", 8) != 0)
        return ERR_INVALIDDATA;
    if ((data[8] & 0xF0) != 0) // only the major version 0 is understood
        return ERR_PATCHWELCOME;
    *head = {};
    head->channels = data[9];
    head->pre_skip = read16(data + 10);
    head->input_rate = uint32_t(data[12]) | uint32_t(data[13]) << 8 | uint32_t(data[14]) << 16 |
                       uint32_t(data[15]) << 24;
    // The cast restores the sign: 0xFF00 becomes -256, which is -1 dB.
    head->gain_q8 = static_cast<int16_t>(read16(data + 16));
    head->family = data[18];
    if (head->channels < 1)
        return ERR_INVALIDDATA;
    if (head->family == 0) {
        if (head->channels > 2)
            return ERR_INVALIDDATA;
        head->streams = 1;
        // Family 0 carries no table, so it is filled in here: one stream, coupled only for stereo.
        head->coupled = head->channels - 1;
        head->mapping[0] = 0;
        head->mapping[1] = 1;
        return 0;
    }
    // Family 1 orders channels as Vorbis does; the layouts follow that order.
    if (head->family != 1 || head->channels > OPUS_MAX_CHANNELS)
        return ERR_PATCHWELCOME;
    // Two count bytes and one byte per channel must follow the fixed part before they are read.
    if (size < OPUS_HEAD_SIZE + 2 + head->channels)
        return ERR_INVALIDDATA;
    head->streams = data[19];
    head->coupled = data[20];
    // A coupled stream yields two channels, so indexes run up to streams + coupled - 1; index 255
    // is reserved.
    if (head->streams < 1 || head->coupled > head->streams || head->streams + head->coupled > 255)
        return ERR_INVALIDDATA;
    for (int ch = 0; ch < head->channels; ch++) {
        head->mapping[ch] = data[21 + ch];
        // 255 marks a silent channel. With 4 streams, 2 of them coupled, 0 to 5 are valid and 6 is
        // refused.
        if (head->mapping[ch] != 255 && head->mapping[ch] >= head->streams + head->coupled)
            return ERR_INVALIDDATA;
    }
    return 0;
}

// Returns the number of bytes written, which depends on the family.
int opus_head_write(uint8_t out[OPUS_HEAD_MAX_SIZE], const OpusHead &head)
{
    std::memcpy(out, "OpusHead", 8);
    out[8] = 1;
    out[9] = static_cast<uint8_t>(head.channels);
    out[10] = static_cast<uint8_t>(head.pre_skip);
    out[11] = static_cast<uint8_t>(head.pre_skip >> 8);
    // 48000 is 0xBB80 and is stored as 80 BB 00 00.
    for (int i = 0; i < 4; i++)
        out[12 + i] = static_cast<uint8_t>(head.input_rate >> (8 * i));
    out[16] = static_cast<uint8_t>(head.gain_q8);
    out[17] = static_cast<uint8_t>(head.gain_q8 >> 8);
    out[18] = static_cast<uint8_t>(head.family);
    if (head.family == 0)
        return OPUS_HEAD_SIZE;
    out[19] = static_cast<uint8_t>(head.streams);
    out[20] = static_cast<uint8_t>(head.coupled);
    std::memcpy(out + 21, head.mapping, size_t(head.channels));
    return OPUS_HEAD_SIZE + 2 + head.channels;
}

} // namespace zm::detail

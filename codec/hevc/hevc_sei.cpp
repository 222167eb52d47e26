/*
 * Fills an HevcSei from one SEI NAL unit: the payload is unescaped, walked message by message, and
 * two payload types go to their own parser while others are ignored. Each parser sets its has_
 * flag last, from the reader's overrun state, so a truncated message is not reported as found.
 */
#include "codec/hevc/hevc_sei.h"

#include "codec/h2645/sei.h"
#include "codec/hevc/hevc_rbsp.h"
#include "util/error.h"

namespace {

constexpr int SEI_RECOVERY_POINT = 6;
constexpr int SEI_DECODED_PICTURE_HASH = 132;

void parse_recovery_point(BitReader *br, HevcSei *sei)
{
    sei->recovery_poc_cnt = read_se(br);
    sei->exact_match = static_cast<int>(read_bit(br));
    sei->broken_link = static_cast<int>(read_bit(br));
    sei->has_recovery_point = !br->overrun;
}

void parse_picture_hash(BitReader *br, int components, HevcSei *sei)
{
    sei->hash_type = static_cast<int>(read_bits(br, 8));
    if (sei->hash_type > 2)
        return;
    // Type 0 carries 16 bytes per component, type 1 16 bits and type 2 32 bits. components must
    // not exceed 3, the rows of md5.
    for (int c = 0; c < components; c++) {
        if (sei->hash_type == 0)
            for (int i = 0; i < 16; i++)
                sei->md5[c][i] = static_cast<uint8_t>(read_bits(br, 8));
        else
            sei->crc_or_checksum[c] = read_bits(br, sei->hash_type == 1 ? 16 : 32);
    }
    sei->has_picture_hash = !br->overrun;
}

} // namespace

int hevc_parse_sei(const uint8_t *nal, size_t size, int components, HevcSei *sei)
{
    HevcRbsp r(nal, size);
    return for_each_sei_message(r.bytes.data(), r.bytes.size(), [&](int type, BitReader *br) {
        if (type == SEI_RECOVERY_POINT)
            parse_recovery_point(br, sei);
        else if (type == SEI_DECODED_PICTURE_HASH)
            parse_picture_hash(br, components, sei);
    });
}

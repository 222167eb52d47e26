/*
 * Builds an av1C record by walking the OBUs of a stream header up to the first sequence header.
 * Level and tier are read from that header's bits, the other fields come from the caller's format,
 * and the OBU itself is appended whole. Malformed lengths or a missing sequence header give an
 * empty vector.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/aom/aom_codecs.h"
#include "codec/h2645/bit_reader.h"

namespace zm::detail {

namespace {

constexpr int OBU_SEQUENCE_HEADER = 1;
constexpr int LEVEL_UNSPECIFIED = 31;

// Reads 7 bits per byte, lowest group first, until a byte without the top bit: 0x96 0x01 gives 22
// + (1 << 7) = 150. Fails when the data or the 8-byte limit ends first.
bool read_leb128(const uint8_t *p, size_t size, size_t *pos, uint64_t *value)
{
    *value = 0;
    for (int i = 0; i < 8 && *pos < size; i++) {
        const uint8_t b = p[(*pos)++];
        *value |= uint64_t{b & 0x7fu} << (7 * i);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

struct Level {
    int idx = LEVEL_UNSPECIFIED;
    int tier = 0;
};

// Level and tier of operating point 0. A header with timing information is not followed into
// its decoder models: its level stays "unspecified", which every reader accepts.
Level sequence_level(const uint8_t *payload, size_t size)
{
    Level level;
    BitReader br;
    bit_reader_init(&br, payload, size);
    skip_bits(&br, 4); // seq_profile, still_picture
    if (read_bit(&br)) { // reduced_still_picture_header
        level.idx = int(read_bits(&br, 5));
        return level;
    }
    if (read_bit(&br)) // timing_info_present_flag
        return level;
    skip_bits(&br, 1 + 5 + 12); // initial_display_delay_present, op count, operating_point_idc
    const int idx = int(read_bits(&br, 5));
    // The tier bit is present only for level indexes above 7; reading it otherwise would consume
    // the next field.
    const int tier = idx > 7 ? int(read_bit(&br)) : 0;
    // Values from a header that ended early are dropped, which leaves the level unspecified.
    if (!br.overrun) {
        level.idx = idx;
        level.tier = tier;
    }
    return level;
}

} // namespace

std::vector<uint8_t> av1_config_record(const uint8_t *obus, size_t size, const Av1StreamFormat &f)
{
    size_t pos = 0;
    while (pos < size) {
        const size_t start = pos;
        const uint8_t header = obus[pos++];
        // For example, 0x0A gives type 1 with a size field and no extension byte.
        const int type = (header >> 3) & 15;
        if (header & 4)
            pos++; // extension byte
        // Without a size field the OBU runs to the end of the buffer.
        uint64_t length = size - pos;
        if ((header & 2) && !read_leb128(obus, size, &pos, &length))
            return {};
        // Comparing with the remaining size avoids the overflow that pos + length could have.
        if (pos > size || length > size - pos)
            return {};
        if (type == OBU_SEQUENCE_HEADER) {
            const Level level = sequence_level(obus + pos, size_t(length));
            // 10-bit 4:2:0 in profile 0 at level index 8, tier 0, gives 0x81 0x08 0x4C 0x00.
            std::vector<uint8_t> record = {
                0x81, uint8_t(f.profile << 5 | level.idx),
                uint8_t(level.tier << 7 | (f.bit_depth > 8) << 6 | (f.bit_depth == 12) << 5 |
                        f.subsampling_x << 3 | f.subsampling_y << 2),
                0};
            record.insert(record.end(), obus + start, obus + pos + length);
            return record;
        }
        pos += size_t(length);
    }
    return {};
}

} // namespace zm::detail

/*
 * Rewrites length-prefixed NAL units so that each follows a four-byte start code. avcc_to_annexb
 * converts the parameter sets and reports the width of the length field, which
 * length_prefixed_to_annexb then needs for the packets. Both clear the output first, and after an
 * error it may hold the units converted so far.
 */
#include "codec/external/nal_units.h"

#include "util/error.h"

namespace zm::detail {

namespace {

constexpr uint8_t START_CODE[4] = {0, 0, 0, 1};

void append_nal(std::vector<uint8_t> *out, const uint8_t *nal, size_t size)
{
    out->insert(out->end(), START_CODE, START_CODE + 4);
    out->insert(out->end(), nal, nal + size);
}

// Appends `count` parameter sets (16-bit length, bytes) from data[*at]; false on overrun.
bool copy_parameter_sets(const uint8_t *data, int size, int *at, int count,
                         std::vector<uint8_t> *out)
{
    for (int i = 0; i < count; i++) {
        if (*at + 2 > size)
            return false;
        const int len = data[*at] << 8 | data[*at + 1];
        *at += 2;
        // Comparing with the bytes left, rather than adding len to the position, cannot overflow.
        if (len > size - *at)
            return false;
        append_nal(out, data + *at, size_t(len));
        *at += len;
    }
    return true;
}

} // namespace

bool is_avcc(const uint8_t *data, int size)
{
    // Start-code data begins with a zero byte, so a leading 1 tells the two forms apart. Seven
    // bytes are the six fixed ones plus the second set count.
    return data && size >= 7 && data[0] == 1;
}

int avcc_to_annexb(const uint8_t *data, int size, std::vector<uint8_t> *out, int *length_size)
{
    out->clear();
    if (!is_avcc(data, size))
        return ERR_INVALIDDATA;
    *length_size = (data[4] & 3) + 1;
    if (*length_size == 3)
        return ERR_INVALIDDATA;
    int at = 6;
    // The at >= size test makes sure the PPS count byte exists before it is read.
    if (!copy_parameter_sets(data, size, &at, data[5] & 0x1F, out) || at >= size)
        return ERR_INVALIDDATA;
    const int pps = data[at++];
    if (!copy_parameter_sets(data, size, &at, pps, out))
        return ERR_INVALIDDATA;
    return 0;
}

int length_prefixed_to_annexb(const uint8_t *data, int size, int length_size,
                              std::vector<uint8_t> *out)
{
    out->clear();
    int at = 0;
    while (at < size) {
        if (length_size > size - at)
            return ERR_INVALIDDATA;
        uint32_t len = 0;
        for (int i = 0; i < length_size; i++)
            len = len << 8 | data[at + i];
        at += length_size;
        if (len > uint32_t(size - at))
            return ERR_INVALIDDATA;
        // With length_size 4, the bytes 0 0 0 2 A B become 0 0 0 1 A B.
        append_nal(out, data + at, len);
        at += int(len);
    }
    return 0;
}

} // namespace zm::detail

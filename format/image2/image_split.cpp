#include "format/image2/image_split.h"

#include <cerrno>
#include <cstring>

#include "codec/codec_id.h"

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// PNG: the signature, then chunks (length, type, data, CRC) up to and including IEND.
int64_t png_size(const uint8_t *data, size_t size)
{
    if (size < sizeof PNG_SIGNATURE)
        return 0;
    if (std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE))
        return -EINVAL;
    uint64_t pos = sizeof PNG_SIGNATURE;
    while (pos + 8 <= size) {
        const uint32_t length = be32(data + pos);
        if (length > 0x7fffffffu)
            return -EINVAL;
        const bool end = !std::memcmp(data + pos + 4, "IEND", 4);
        pos += uint64_t{12} + length;
        if (end)
            return pos <= size ? static_cast<int64_t>(pos) : 0;
    }
    return 0;
}

bool standalone_marker(uint8_t m)
{
    return m == 0x01 || (m >= 0xd0 && m <= 0xd8);
}

// Entropy-coded data ends at a marker other than a stuffed zero or a restart marker; returns
// the position of that marker's 0xFF, or size when it is not in the data yet.
size_t skip_scan_data(const uint8_t *data, size_t pos, size_t size)
{
    for (; pos + 1 < size; pos++) {
        if (data[pos] != 0xff)
            continue;
        const uint8_t m = data[pos + 1];
        if (m == 0x00 || (m >= 0xd0 && m <= 0xd7) || m == 0xff)
            continue;
        return pos;
    }
    return size;
}

// JPEG: SOI, marker segments, scans, up to and including EOI.
int64_t jpeg_size(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    if (data[0] != 0xff || data[1] != 0xd8)
        return -EINVAL;
    size_t pos = 2;
    while (pos + 2 <= size) {
        if (data[pos] != 0xff)
            return -EINVAL;
        const uint8_t m = data[pos + 1];
        if (m == 0xff) { // fill byte
            pos++;
            continue;
        }
        if (m == 0xd9)
            return static_cast<int64_t>(pos + 2);
        if (standalone_marker(m)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > size)
            return 0;
        const size_t length = size_t{data[pos + 2]} << 8 | data[pos + 3];
        if (length < 2)
            return -EINVAL;
        pos += 2 + length;
        if (m == 0xda) {
            if (pos > size)
                return 0;
            pos = skip_scan_data(data, pos, size);
        }
    }
    return 0;
}

} // namespace

int image_codec_of_data(const uint8_t *data, size_t size)
{
    if (size >= sizeof PNG_SIGNATURE && !std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE))
        return CODEC_ID_PNG;
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return CODEC_ID_MJPEG;
    return 0;
}

int64_t image_size_in(int codec_id, const uint8_t *data, size_t size)
{
    switch (codec_id) {
    case CODEC_ID_PNG: return png_size(data, size);
    case CODEC_ID_MJPEG: return jpeg_size(data, size);
    default: return -EINVAL;
    }
}

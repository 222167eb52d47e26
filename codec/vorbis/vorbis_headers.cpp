/*
 * Converts between the three Vorbis headers and a single extradata block. Splitting recognises the
 * form by its first bytes and returns pointers into the caller's block, which must therefore
 * outlive them; joining writes the laced form into a new buffer.
 */
#include "codec/vorbis/vorbis_headers.h"

#include "util/error.h"

namespace zm::detail {

namespace {

int split_length_prefixed(const uint8_t *data, int size, VorbisHeaders *out)
{
    int at = 0;
    for (int i = 0; i < 3; i++) {
        if (size - at < 2)
            return ERR_INVALIDDATA;
        // Big-endian length: bytes 0x00 0x1E give 30. Bytes after the third header are ignored.
        const int len = data[at] << 8 | data[at + 1];
        at += 2;
        if (len == 0 || len > size - at)
            return ERR_INVALIDDATA;
        out->data[i] = data + at;
        out->size[i] = len;
        at += len;
    }
    return 0;
}

// Only the first two sizes are stored; the third header is whatever remains. In a 100-byte block
// starting 2, 30, 20, the data begins at offset 3 and the third header gets 100 - 3 - 50 = 47
// bytes.
int split_laced(const uint8_t *data, int size, VorbisHeaders *out)
{
    int at = 1;
    int64_t total = 0;
    for (int i = 0; i < 2; i++) {
        int len = 0;
        while (at < size && data[at] == 255)
            len += 255, at++;
        if (at >= size)
            return ERR_INVALIDDATA;
        len += data[at++];
        out->size[i] = len;
        total += len;
    }
    // Equality is refused too, because it would leave the third header empty.
    if (total >= size - at)
        return ERR_INVALIDDATA;
    out->size[2] = int(size - at - total);
    out->data[0] = data + at;
    out->data[1] = out->data[0] + out->size[0];
    out->data[2] = out->data[1] + out->size[1];
    return out->size[0] && out->size[1] ? 0 : ERR_INVALIDDATA;
}

void put_lacing(std::vector<uint8_t> *out, int size)
{
    for (; size >= 255; size -= 255)
        out->push_back(255);
    // The closing byte is written even when it is 0, since a run of 255s needs an end: 510 becomes
    // 255, 255, 0.
    out->push_back(uint8_t(size));
}

} // namespace

int vorbis_headers_split(const uint8_t *extradata, int size, VorbisHeaders *out)
{
    if (!extradata || size < 3)
        return ERR_INVALIDDATA;
    // The identification header is 30 bytes: a 16-bit length form starts 0x00 0x1E.
    if (extradata[0] == 0 && extradata[1] == 30)
        return split_length_prefixed(extradata, size, out);
    if (extradata[0] == 2)
        return split_laced(extradata, size, out);
    return ERR_INVALIDDATA;
}

std::vector<uint8_t> vorbis_headers_join(const VorbisHeaders &headers)
{
    std::vector<uint8_t> out = {2};
    put_lacing(&out, headers.size[0]);
    put_lacing(&out, headers.size[1]);
    for (int i = 0; i < 3; i++)
        out.insert(out.end(), headers.data[i], headers.data[i] + headers.size[i]);
    return out;
}

} // namespace zm::detail

/*
 * Prepares the codec configuration that accompanies the start of a stream. config_from_extradata
 * passes an H.264 record to avcc_to_annexb and copies other accepted input byte for byte, while
 * missing or empty input succeeds with a null result. The conversion runs walk_record twice over
 * the same bytes, first to add up the output size and then to fill a buffer of exactly that need.
 */
#include "codec/v4l2/m2m_extradata.h"

#include <cerrno>
#include <cstring>

#include "codec/codec_id.h"
#include "util/error.h"
#include "util/mem.h"

namespace zm::v4l2 {

namespace {

constexpr int kRecordMinSize = 8;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Walks the SPS and PPS lists; `emit` receives each parameter set.
template <typename Emit> int walk_record(const uint8_t *data, int size, Emit emit)
{
    if (size < kRecordMinSize || data[0] != 1)
        return ERR_INVALIDDATA;
    int pos = 5;
    for (int list = 0; list < 2; list++) {
        if (pos >= size)
            return list ? 0 : ERR_INVALIDDATA; // a record may end after its SPS list
        // The SPS count sits in the low five bits, so a byte of E1 means one set; the PPS count
        // takes the whole byte.
        const int count = list ? data[pos] : data[pos] & 0x1F;
        pos++;
        for (int i = 0; i < count; i++) {
            if (size - pos < 2)
                return ERR_INVALIDDATA;
            const int len = data[pos] << 8 | data[pos + 1];
            pos += 2;
            if (len > size - pos)
                return ERR_INVALIDDATA;
            emit(data + pos, len);
            pos += len;
        }
    }
    return 0;
}

} // namespace

int avcc_to_annexb(const uint8_t *data, int size, uint8_t **out, int *out_size)
{
    int64_t total = 0;
    int ret = walk_record(data, size, [&](const uint8_t *, int len) { total += 4 + len; });
    if (ret < 0)
        return ret;
    // The extra byte keeps the request above zero when both lists are empty; *out_size leaves it
    // out.
    auto *buf = static_cast<uint8_t *>(mem_alloc(size_t(total) + 1));
    if (!buf)
        return -ENOMEM;
    uint8_t *p = buf;
    walk_record(data, size, [&](const uint8_t *ps, int len) {
        memcpy(p, kStartCode, sizeof kStartCode);
        memcpy(p + sizeof kStartCode, ps, size_t(len));
        p += sizeof kStartCode + size_t(len);
    });
    *out = buf;
    *out_size = int(total);
    return 0;
}

int config_from_extradata(int codec_id, const uint8_t *data, int size, uint8_t **out, int *out_size)
{
    *out = nullptr;
    *out_size = 0;
    if (!data || size <= 0)
        return 0;
    if (codec_id == CODEC_ID_H264 && data[0] == 1)
        return avcc_to_annexb(data, size, out, out_size);
    // H.264 input that is not a record must open with two zero bytes, as a start code does.
    if (codec_id == CODEC_ID_H264 && !(size >= 2 && data[0] == 0 && data[1] == 0))
        return ERR_INVALIDDATA;
    auto *copy = static_cast<uint8_t *>(mem_alloc(size_t(size)));
    if (!copy)
        return -ENOMEM;
    memcpy(copy, data, size_t(size));
    *out = copy;
    *out_size = size;
    return 0;
}

int stream_facts(int, const uint8_t *, int, StreamFacts *) { return -ENOSYS; }

} // namespace zm::v4l2

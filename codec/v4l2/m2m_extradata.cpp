#include "codec/v4l2/m2m_extradata.h"
#include "codec/h264/h264_ps.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "codec/hevc/hevc_ps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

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

namespace {

// The parameter sets of a configuration record or an Annex B buffer, as Annex B.
int parameter_sets(int codec_id, const uint8_t *data, int size, std::vector<uint8_t> *annexb)
{
    if (!is_config_record(data, size_t(size))) {
        annexb->assign(data, data + size);
        return 0;
    }
    int length_size = 0;
    return codec_id == CODEC_ID_H264 ? ::avcc_to_annexb(data, size_t(size), &length_size, annexb)
                                     : hvcc_to_annexb(data, size_t(size), &length_size, annexb);
}

bool h264_facts(const NalUnit &nal, StreamFacts *facts)
{
    H264Sps sps{};
    if ((nal.data[0] & 0x1f) != 7 || h264_parse_sps(nal.data, nal.size, &sps) < 0)
        return false;
    *facts = {sps.profile_idc, sps.level_idc, std::max(h264_reorder_depth(&sps), 0)};
    return true;
}

bool hevc_facts(const NalUnit &nal, StreamFacts *facts)
{
    if (nal.size < 2 || ((nal.data[0] >> 1) & 0x3f) != 33)
        return false;
    auto sps = std::make_unique<HevcSps>();
    if (hevc_parse_sps(nal.data, nal.size, sps.get()) < 0)
        return false;
    const int top = std::clamp(sps->max_sub_layers - 1, 0, HEVC_MAX_SUB_LAYERS - 1);
    *facts = {sps->ptl.profile_idc, sps->ptl.level_idc, std::max(sps->max_num_reorder[top], 0)};
    return true;
}

} // namespace

int stream_facts(int codec_id, const uint8_t *data, int size, StreamFacts *facts)
{
    if (!data || size <= 0 || (codec_id != CODEC_ID_H264 && codec_id != CODEC_ID_HEVC))
        return -EINVAL;
    std::vector<uint8_t> annexb;
    if (parameter_sets(codec_id, data, size, &annexb) < 0)
        return ERR_INVALIDDATA;
    for (const NalUnit &nal : split_annexb(annexb.data(), annexb.size()))
        if (nal.size &&
            (codec_id == CODEC_ID_H264 ? h264_facts(nal, facts) : hevc_facts(nal, facts)))
            return 0;
    return ERR_INVALIDDATA;
}

} // namespace zm::v4l2

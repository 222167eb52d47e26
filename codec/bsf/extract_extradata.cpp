// "extract_extradata": finds the parameter sets in Annex B packets and attaches them as new
// extradata side data (VPS, SPS and PPS for HEVC; SPS, PPS and SPS extensions for H.264), so a
// demuxer without a header learns the codec configuration. With "remove" they also leave the
// packet.
#include <cstddef>
#include <cstring>
#include <vector>

#include "codec/bsf/bsf_internal.h"
#include "codec/codec_id.h"
#include "codec/h2645/nal.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "util/class.h"
#include "util/error.h"
#include "util/opt/opt.h"

namespace {

// The class pointer stays first, because the option code is handed the bare state and finds the
// option table through it.
struct ExtractState {
    const Class *av_class;
    int remove;
};

// "remove" being the first entry also makes it the target of the short form "extract_extradata=1".
// The empty entry ends the table.
const Option extract_options[] = {
    {.name = "remove",
     .help = "remove the extradata from the bitstream",
     .offset = offsetof(ExtractState, remove),
     .type = OPT_TYPE_INT,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = 1,
     .flags = OPTION_VIDEO | OPTION_BSF},
    {},
};

const Class extract_class = {
    .name = "extract_extradata",
    .instance_name_fn = default_instance_name,
    .options = extract_options,
    .layout_version = LIBUTIL_VERSION_INT,
};

// Reads the unit type from the header. HEVC keeps it in bits 1 to 6 of the first of two header
// bytes, so 0x42 gives 33, an SPS; H.264 keeps it in the low five bits, so 0x67 gives 7, also an
// SPS. *key_set marks the units extract_run must have seen before it announces anything, and a PPS
// is not one of them.
bool is_extradata_unit(int codec_id, const NalUnit &u, bool *key_set)
{
    if (codec_id == CODEC_ID_HEVC) {
        if (u.size < 2)
            return false;
        const int t = (u.data[0] >> 1) & 0x3F;
        *key_set = t == HEVC_NAL_VPS || t == HEVC_NAL_SPS;
        return t >= HEVC_NAL_VPS && t <= HEVC_NAL_PPS;
    }
    const int t = u.data[0] & 0x1F;
    *key_set = t == H264_NAL_SPS;
    return t == H264_NAL_SPS || t == H264_NAL_PPS || t == H264_NAL_SPS_EXT;
}

int extract_run(BSFContext *ctx, Packet *pkt)
{
    auto *st = static_cast<ExtractState *>(ctx->impl_state);
    int ret = bsf_pending_move(ctx, pkt);
    if (ret < 0)
        return ret;
    const int codec_id = ctx->params_in->codec_id;
    std::vector<uint8_t> extradata, rest;
    bool have_vps = false, have_sps = false;
    for (const NalUnit &u : split_annexb(pkt->data, size_t(pkt->size))) {
        bool key = false;
        if (is_extradata_unit(codec_id, u, &key)) {
            if (key) {
                const int t = codec_id == CODEC_ID_HEVC ? (u.data[0] >> 1) & 0x3F : -1;
                have_vps = have_vps || t == HEVC_NAL_VPS;
                have_sps = have_sps || t == HEVC_NAL_SPS || codec_id != CODEC_ID_HEVC;
            }
            annexb_append(&extradata, u.data, u.size);
        } else if (st->remove) {
            annexb_append(&rest, u.data, u.size);
        }
    }
    // Only a complete configuration is worth announcing.
    const bool complete = codec_id == CODEC_ID_HEVC ? have_vps && have_sps : have_sps;
    // A packet holding only a PPS, for instance, goes out unchanged, and its PPS stays in place
    // even with "remove" set.
    if (!complete)
        return 0;
    uint8_t *side = packet_new_side_data(pkt, PKT_DATA_NEW_EXTRADATA, extradata.size());
    if (!side) {
        packet_unref(pkt);
        return -ENOMEM;
    }
    std::memcpy(side, extradata.data(), extradata.size());
    if (st->remove) {
        // The packet's data may be shared with other references, so it needs a buffer of its own
        // before it is overwritten.
        if ((ret = packet_make_writable(pkt)) < 0) {
            packet_unref(pkt);
            return ret;
        }
        std::memcpy(pkt->data, rest.data(), rest.size());
        packet_shrink(pkt, int(rest.size()));
    }
    return 0;
}

// Zero ends the list. is_extradata_unit reads anything that is not HEVC as H.264, so another codec
// here would need its own branch there.
const int extract_codecs[] = {CODEC_ID_H264, CODEC_ID_HEVC, 0};

} // namespace

namespace zm::detail {
const BSFDescriptor bsf_extract_extradata = {
    .name = "extract_extradata",
    .codecs = extract_codecs,
    .options_class = &extract_class,
    .priv_data_size = sizeof(ExtractState),
    .run = extract_run,
};
} // namespace zm::detail

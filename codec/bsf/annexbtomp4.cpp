// "h264_annexbtomp4" and "hevc_annexbtomp4": Annex B start codes to the 4-byte NAL lengths MP4
// and Matroska store. Annex B extradata becomes the avcC/hvcC record; without extradata the
// record is built from the first key packet's parameter sets and handed on as new extradata.
// Parameter sets inside packets stay, so that converting back gives the same NAL units.
#include <cstring>
#include <new>
#include <vector>

#include "codec/bsf/bsf_internal.h"
#include "codec/codec_id.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal_walk.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "util/error.h"
#include "util/log.h"

namespace {

struct AnnexbToMp4 {
    bool live;       // constructed by setup (the state starts as zeroed memory)
    bool has_record; // the output's extradata is a configuration record
    std::vector<uint8_t> out;
    std::vector<uint8_t> record;
};

int build_record(const BSFContext *ctx, const uint8_t *annexb, size_t size,
                 std::vector<uint8_t> *out)
{
    return ctx->params_in->codec_id == CODEC_ID_HEVC ? build_hvcc(annexb, size, out)
                                                     : build_avcc(annexb, size, out);
}

int annexbtomp4_setup(BSFContext *ctx)
{
    auto *st = new (ctx->impl_state) AnnexbToMp4{};
    st->live = true;
    const CodecParameters *in = ctx->params_in;
    if (!in->extradata || in->extradata_size <= 0)
        return 0;
    if (is_config_record(in->extradata, size_t(in->extradata_size))) {
        st->has_record = true;
        return 0;
    }
    if (build_record(ctx, in->extradata, size_t(in->extradata_size), &st->record) < 0) {
        log_message(ctx, LOG_ERROR, "The Annex B extradata lacks parameter sets that parse\n");
        return ERR_INVALIDDATA;
    }
    st->has_record = true;
    return zm::detail::copy_extradata(&ctx->params_out->extradata, &ctx->params_out->extradata_size,
                                      st->record.data(), int(st->record.size()));
}

void annexbtomp4_teardown(BSFContext *ctx)
{
    auto *st = static_cast<AnnexbToMp4 *>(ctx->impl_state);
    if (st->live)
        st->~AnnexbToMp4();
}

void to_length_prefixed(const uint8_t *data, size_t size, std::vector<uint8_t> *out)
{
    out->clear();
    for_each_nal(data, size, [out](const uint8_t *nal, size_t n) {
        const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        out->insert(out->end(), len, len + 4);
        out->insert(out->end(), nal, nal + n);
        return true;
    });
}

bool is_param_set(const BSFContext *ctx, const uint8_t *nal)
{
    if (ctx->params_in->codec_id == CODEC_ID_HEVC) {
        const int type = (nal[0] >> 1) & 0x3F;
        return type >= HEVC_NAL_VPS && type <= HEVC_NAL_PPS;
    }
    const int type = nal[0] & 0x1F;
    return type == H264_NAL_SPS || type == H264_NAL_PPS || type == H264_NAL_SPS_EXT;
}

// The first key packet that carries a full set of parameter sets gives the record; its SEI
// units (encoder banners run to kilobytes) stay in the packet only.
int take_record_from(BSFContext *ctx, const Packet *in, Packet *out)
{
    auto *st = static_cast<AnnexbToMp4 *>(ctx->impl_state);
    if (st->has_record || !(in->flags & PKT_FLAG_KEY))
        return 0;
    std::vector<uint8_t> sets;
    for_each_nal(in->data, size_t(in->size), [&](const uint8_t *nal, size_t n) {
        if (is_param_set(ctx, nal))
            annexb_append(&sets, nal, n);
        return true;
    });
    if (build_record(ctx, sets.data(), sets.size(), &st->record) < 0)
        return 0;
    st->has_record = true;
    uint8_t *side = packet_new_side_data(out, PKT_DATA_NEW_EXTRADATA, st->record.size());
    if (!side)
        return -ENOMEM;
    std::memcpy(side, st->record.data(), st->record.size());
    return zm::detail::copy_extradata(&ctx->params_out->extradata, &ctx->params_out->extradata_size,
                                      st->record.data(), int(st->record.size()));
}

int annexbtomp4_run(BSFContext *ctx, Packet *out)
{
    auto *st = static_cast<AnnexbToMp4 *>(ctx->impl_state);
    Packet *in = nullptr;
    int ret = bsf_pending_packet(ctx, &in);
    if (ret < 0)
        return ret;
    to_length_prefixed(in->data, size_t(in->size), &st->out);
    if (st->out.empty() && in->size > 0) {
        log_message(ctx, LOG_ERROR, "Packet of %d bytes holds no Annex B NAL unit\n", in->size);
        packet_free(&in);
        return ERR_INVALIDDATA;
    }
    if ((ret = packet_new(out, int(st->out.size()))) < 0 ||
        (ret = packet_copy_props(out, in)) < 0 || (ret = take_record_from(ctx, in, out)) < 0) {
        packet_unref(out);
        packet_free(&in);
        return ret;
    }
    if (!st->out.empty())
        std::memcpy(out->data, st->out.data(), st->out.size());
    packet_free(&in);
    return 0;
}

const int h264_codecs[] = {CODEC_ID_H264, 0};
const int hevc_codecs[] = {CODEC_ID_HEVC, 0};

} // namespace

namespace zm::detail {
const BSFDescriptor bsf_h264_annexbtomp4 = {
    .name = "h264_annexbtomp4",
    .codecs = h264_codecs,
    .priv_data_size = sizeof(AnnexbToMp4),
    .setup = annexbtomp4_setup,
    .run = annexbtomp4_run,
    .teardown = annexbtomp4_teardown,
};
const BSFDescriptor bsf_hevc_annexbtomp4 = {
    .name = "hevc_annexbtomp4",
    .codecs = hevc_codecs,
    .priv_data_size = sizeof(AnnexbToMp4),
    .setup = annexbtomp4_setup,
    .run = annexbtomp4_run,
    .teardown = annexbtomp4_teardown,
};
} // namespace zm::detail

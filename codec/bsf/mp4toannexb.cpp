// "h264_mp4toannexb" and "hevc_mp4toannexb": length-prefixed NAL units (MP4, Matroska) to Annex
// B start codes, with the configuration record's parameter sets put in front of key frames that
// do not carry their own, until the stream has carried some itself (then they are in force, and
// adding more would change a stream that was Annex B before). Extradata that is already Annex B
// passes through untouched.
#include <cstring>
#include <new>
#include <vector>

#include "codec/bsf/bsf_internal.h"
#include "codec/codec_id.h"
#include "codec/h2645/config_record.h"
#include "codec/h2645/nal.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "util/error.h"
#include "util/log.h"

namespace {

struct Mp4ToAnnexb {
    bool live;                       // constructed by setup (the state starts as zeroed memory)
    int length_size;                 // 0: the stream is already Annex B
    bool in_band;                    // a packet since the start or a reset held parameter sets
    std::vector<uint8_t> param_sets; // Annex B
    std::vector<uint8_t> out;
};

// What tells the two codecs apart.
struct Flavour {
    int (*to_annexb)(const uint8_t *, size_t, int *, std::vector<uint8_t> *);
    int (*type_of)(const uint8_t *nal);
    bool (*is_param_set)(int type);
    bool (*needs_param_sets)(int type); // a key picture's slice
};

int h264_type(const uint8_t *nal)
{
    return nal[0] & 0x1F;
}
bool h264_ps(int t)
{
    return t == H264_NAL_SPS || t == H264_NAL_PPS;
}
bool h264_key(int t)
{
    return t == H264_NAL_IDR;
}
int hevc_type(const uint8_t *nal)
{
    return (nal[0] >> 1) & 0x3F;
}
bool hevc_ps(int t)
{
    return t >= HEVC_NAL_VPS && t <= HEVC_NAL_PPS;
}
bool hevc_key(int t)
{
    return hevc_is_irap(t) && t <= HEVC_NAL_CRA;
}

constexpr Flavour h264_flavour = {avcc_to_annexb, h264_type, h264_ps, h264_key};
constexpr Flavour hevc_flavour = {hvcc_to_annexb, hevc_type, hevc_ps, hevc_key};

const Flavour &flavour_of(const BSFContext *ctx)
{
    return ctx->params_in->codec_id == CODEC_ID_HEVC ? hevc_flavour : h264_flavour;
}

// Reads a configuration record; Annex B or absent extradata leaves the filter passing through.
int take_extradata(BSFContext *ctx, const uint8_t *data, size_t size, bool set_output)
{
    auto *st = static_cast<Mp4ToAnnexb *>(ctx->impl_state);
    if (!data || !size || !is_config_record(data, size)) {
        st->length_size = 0;
        return 0;
    }
    int ls = 0;
    std::vector<uint8_t> ps;
    if (flavour_of(ctx).to_annexb(data, size, &ls, &ps) < 0) {
        log_message(ctx, LOG_ERROR, "Invalid configuration record in extradata\n");
        return ERR_INVALIDDATA;
    }
    st->length_size = ls;
    st->param_sets = std::move(ps);
    if (!set_output)
        return 0;
    return zm::detail::copy_extradata(&ctx->params_out->extradata, &ctx->params_out->extradata_size,
                                      st->param_sets.data(), int(st->param_sets.size()));
}

int mp4toannexb_setup(BSFContext *ctx)
{
    auto *st = new (ctx->impl_state) Mp4ToAnnexb{};
    st->live = true;
    return take_extradata(ctx, ctx->params_in->extradata, size_t(ctx->params_in->extradata_size),
                          true);
}

void mp4toannexb_teardown(BSFContext *ctx)
{
    auto *st = static_cast<Mp4ToAnnexb *>(ctx->impl_state);
    if (st->live)
        st->~Mp4ToAnnexb();
}

void mp4toannexb_reset(BSFContext *ctx)
{
    static_cast<Mp4ToAnnexb *>(ctx->impl_state)->in_band = false;
}

int convert(BSFContext *ctx, const Packet *in, std::vector<uint8_t> *out)
{
    auto *st = static_cast<Mp4ToAnnexb *>(ctx->impl_state);
    const Flavour &f = flavour_of(ctx);
    out->clear();
    bool has_ps = false, inserted = false;
    const uint8_t *p = in->data;
    size_t left = size_t(in->size);
    while (left) {
        if (left < size_t(st->length_size))
            return ERR_INVALIDDATA;
        const size_t n = read_be(p, st->length_size);
        p += st->length_size;
        left -= st->length_size;
        if (n == 0 || n > left)
            return ERR_INVALIDDATA;
        const int type = f.type_of(p);
        has_ps = has_ps || f.is_param_set(type);
        if (f.needs_param_sets(type) && !has_ps && !inserted && !st->in_band) {
            out->insert(out->end(), st->param_sets.begin(), st->param_sets.end());
            inserted = true;
        }
        annexb_append(out, p, n);
        p += n;
        left -= n;
    }
    st->in_band = st->in_band || has_ps;
    return 0;
}

int mp4toannexb_run(BSFContext *ctx, Packet *out)
{
    auto *st = static_cast<Mp4ToAnnexb *>(ctx->impl_state);
    Packet *in = nullptr;
    int ret = bsf_pending_packet(ctx, &in);
    if (ret < 0)
        return ret;
    size_t extra_size = 0;
    const uint8_t *extra = packet_get_side_data(in, PKT_DATA_NEW_EXTRADATA, &extra_size);
    if (extra && (ret = take_extradata(ctx, extra, extra_size, false)) < 0) {
        packet_free(&in);
        return ret;
    }
    if (!st->length_size) {
        packet_move_ref(out, in);
        packet_free(&in);
        return 0;
    }
    if ((ret = convert(ctx, in, &st->out)) < 0) {
        log_message(ctx, LOG_ERROR, "Invalid NAL unit size in packet of %d bytes\n", in->size);
        packet_free(&in);
        return ret;
    }
    if ((ret = packet_new(out, int(st->out.size()))) < 0 ||
        (ret = packet_copy_props(out, in)) < 0) {
        packet_unref(out);
        packet_free(&in);
        return ret;
    }
    std::memcpy(out->data, st->out.data(), st->out.size());
    packet_free(&in);
    return 0;
}

const int h264_codecs[] = {CODEC_ID_H264, 0};
const int hevc_codecs[] = {CODEC_ID_HEVC, 0};

} // namespace

namespace zm::detail {
const BSFDescriptor bsf_h264_mp4toannexb = {
    .name = "h264_mp4toannexb",
    .codecs = h264_codecs,
    .priv_data_size = sizeof(Mp4ToAnnexb),
    .setup = mp4toannexb_setup,
    .run = mp4toannexb_run,
    .teardown = mp4toannexb_teardown,
    .reset = mp4toannexb_reset,
};
const BSFDescriptor bsf_hevc_mp4toannexb = {
    .name = "hevc_mp4toannexb",
    .codecs = hevc_codecs,
    .priv_data_size = sizeof(Mp4ToAnnexb),
    .setup = mp4toannexb_setup,
    .run = mp4toannexb_run,
    .teardown = mp4toannexb_teardown,
    .reset = mp4toannexb_reset,
};
} // namespace zm::detail

#include <neaacdec.h>

#include <cerrno>
#include <cstring>

#include "codec/aac/aac_codecs.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "util/audio/channel_layout.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/frame_side_data.h"
#include "util/log.h"
#include "util/media_type.h"

namespace zm::detail {

namespace {

constexpr int MAX_CHANNELS = 8;

struct FaadState {
    NeAACDecHandle dec;
    bool configured;    // initialised from extradata or the first ADTS header
    int coded_channels; // what the configuration says
    // FAAD2 gives nothing for the first frame: the priming that packet asked to skip, less the
    // frame the library dropped, is skipped from the next frame that comes out.
    int64_t carried_skip;
};

constexpr int AAC_FRAME = 1024;

void carry_skip(FaadState *st, const Packet *pkt)
{
    size_t size = 0;
    const uint8_t *sd = packet_get_side_data(pkt, PKT_DATA_SKIP_SAMPLES, &size);
    SkipSamples skip{};
    if (sd && skip_samples_read(sd, size, &skip) == 0 && skip.skip_start > AAC_FRAME)
        st->carried_skip = int64_t(skip.skip_start) - AAC_FRAME;
}

int apply_carried_skip(Frame *frame, FaadState *st)
{
    if (st->carried_skip <= 0)
        return 0;
    FrameSideData *sd = frame_new_side_data(frame, FRAME_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    if (!sd)
        return -ENOMEM;
    SkipSamples skip{};
    skip.skip_start = uint32_t(st->carried_skip);
    skip_samples_write(sd->data, skip);
    st->carried_skip = 0;
    return 0;
}

int open_library(CodecContext *ctx, FaadState *st)
{
    st->dec = NeAACDecOpen();
    if (!st->dec)
        return -ENOMEM;
    NeAACDecConfigurationPtr conf = NeAACDecGetCurrentConfiguration(st->dec);
    conf->outputFormat = FAAD_FMT_FLOAT;
    conf->downMatrix = 0;
    conf->dontUpSampleImplicitSBR = 1; // the coded rate, unless the stream signals SBR
    if (!NeAACDecSetConfiguration(st->dec, conf))
        return ERR_EXTERNAL;
    ctx->sample_fmt = SAMPLE_FMT_FLT;
    return 0;
}

int libfaad_init(CodecContext *ctx)
{
    auto *st = static_cast<FaadState *>(ctx->priv_data);
    int ret = open_library(ctx, st);
    if (ret < 0 || ctx->extradata_size <= 0)
        return ret;
    // FAAD2 accepts some malformed configurations on some builds: refuse the plainly invalid
    // ones (no object type, a reserved sample rate index) ourselves.
    const uint8_t *asc = ctx->extradata;
    const int rate_index = (asc[0] & 7) << 1 | (ctx->extradata_size > 1 ? asc[1] >> 7 : 0);
    if (ctx->extradata_size < 2 || (asc[0] >> 3) == 0 || rate_index == 13 || rate_index == 14) {
        log_message(ctx, LOG_ERROR, "Invalid AAC configuration in extradata\n");
        return ERR_INVALIDDATA;
    }
    unsigned long rate = 0;
    unsigned char channels = 0;
    if (NeAACDecInit2(st->dec, ctx->extradata, static_cast<unsigned long>(ctx->extradata_size),
                      &rate, &channels) < 0) {
        log_message(ctx, LOG_ERROR, "Invalid AAC configuration in extradata\n");
        return ERR_INVALIDDATA;
    }
    st->configured = true;
    // The library says 2 for mono (parametric stereo may follow): read the configuration's own
    // channel field (AAC-LC and other object types below 31).
    st->coded_channels =
        ctx->extradata_size >= 2 && (asc[0] >> 3) != 31 ? (asc[1] >> 3) & 0x0F : channels;
    return 0;
}

// Without extradata the first packet must carry an ADTS header.
int configure_from_packet(CodecContext *ctx, FaadState *st, Packet *pkt)
{
    unsigned long rate = 0;
    unsigned char channels = 0;
    const long used =
        NeAACDecInit(st->dec, pkt->data, static_cast<unsigned long>(pkt->size), &rate, &channels);
    if (used < 0) {
        log_message(ctx, LOG_ERROR, "AAC without configuration nor ADTS header\n");
        return ERR_INVALIDDATA;
    }
    st->configured = true;
    // The ADTS header's channel configuration, as above.
    st->coded_channels = pkt->size >= 4 && pkt->data[0] == 0xFF
                             ? ((pkt->data[2] & 1) << 2) | (pkt->data[3] >> 6)
                             : channels;
    return 0;
}

uint64_t channel_bit(unsigned char position, bool *unknown)
{
    switch (position) {
    case FRONT_CHANNEL_CENTER: return 1ull << CHAN_FRONT_CENTER;
    case FRONT_CHANNEL_LEFT: return 1ull << CHAN_FRONT_LEFT;
    case FRONT_CHANNEL_RIGHT: return 1ull << CHAN_FRONT_RIGHT;
    case SIDE_CHANNEL_LEFT: return 1ull << CHAN_SIDE_LEFT;
    case SIDE_CHANNEL_RIGHT: return 1ull << CHAN_SIDE_RIGHT;
    case BACK_CHANNEL_LEFT: return 1ull << CHAN_BACK_LEFT;
    case BACK_CHANNEL_RIGHT: return 1ull << CHAN_BACK_RIGHT;
    case BACK_CHANNEL_CENTER: return 1ull << CHAN_BACK_CENTER;
    case LFE_CHANNEL: return 1ull << CHAN_LOW_FREQUENCY;
    default: *unknown = true; return 0;
    }
}

// FAAD2 gives channels in bitstream order with their positions; we hand them out in native
// order. `order[i]` is the library channel that goes to output channel i.
int native_order(CodecContext *ctx, const NeAACDecFrameInfo &info, int order[MAX_CHANNELS])
{
    const int channels = info.channels;
    uint64_t mask = 0;
    uint64_t bits[MAX_CHANNELS];
    bool unknown = false;
    for (int ch = 0; ch < channels; ch++) {
        bits[ch] = channel_bit(info.channel_position[ch], &unknown);
        if (bits[ch] & mask)
            unknown = true;
        mask |= bits[ch];
    }
    // FAAD2 places a lone channel at the front left; it is mono.
    if (channels == 1 && !unknown)
        bits[0] = mask = 1ull << CHAN_FRONT_CENTER;
    ChannelLayout layout{};
    if (unknown) { // positions we cannot place: keep the library's order, unnamed
        layout = ChannelLayout{CHANNEL_ORDER_UNSPEC, channels, {0}, nullptr};
        for (int ch = 0; ch < channels; ch++)
            order[ch] = ch;
    } else {
        layout = layout_native(mask);
        int out = 0;
        for (int bit = 0; bit < 64; bit++)
            for (int ch = 0; ch < channels; ch++)
                if (bits[ch] == 1ull << bit)
                    order[out++] = ch;
    }
    if (av_channel_layout_compare(&ctx->ch_layout, &layout) != 0) {
        layout_uninit(&ctx->ch_layout);
        ctx->ch_layout = layout;
    }
    return 0;
}

int libfaad_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<FaadState *>(ctx->priv_data);
    int ret;
    if (!st->configured && (ret = configure_from_packet(ctx, st, pkt)) < 0)
        return ret;
    NeAACDecFrameInfo info;
    std::memset(&info, 0, sizeof(info));
    const auto *samples = static_cast<const float *>(
        NeAACDecDecode(st->dec, &info, pkt->data, static_cast<unsigned long>(pkt->size)));
    if (info.error) {
        log_message(ctx, LOG_ERROR, "AAC decoding error: %s\n",
                    NeAACDecGetErrorMessage(info.error));
        return ERR_INVALIDDATA;
    }
    if (!samples || info.samples == 0 || info.channels == 0) {
        carry_skip(st, pkt);
        return pkt->size;
    }
    if (info.channels > MAX_CHANNELS || info.samplerate == 0 || info.samples % info.channels) {
        log_message(ctx, LOG_ERROR, "Unsupported AAC output (%d channels)\n", info.channels);
        return ERR_PATCHWELCOME;
    }
    // FAAD2 doubles mono into stereo in case parametric stereo turns up; without it the
    // stream stays mono.
    const int in_channels = info.channels;
    if (in_channels == 2 && st->coded_channels == 1 && !info.ps)
        info.channels = 1;
    int order[MAX_CHANNELS];
    native_order(ctx, info, order);
    ctx->sample_rate = int(info.samplerate);
    frame->nb_samples = int(info.samples / in_channels);
    if ((ret = zm_get_buffer(ctx, frame, 0)) < 0)
        return ret;
    auto *dst = reinterpret_cast<float *>(frame->data[0]);
    const int channels = info.channels;
    for (int i = 0; i < frame->nb_samples; i++)
        for (int ch = 0; ch < channels; ch++)
            dst[i * channels + ch] = samples[i * in_channels + order[ch]];
    if ((ret = apply_carried_skip(frame, st)) < 0)
        return ret;
    *got_frame = 1;
    const long used = long(info.bytesconsumed);
    return used > 0 && used < pkt->size ? int(used) : pkt->size;
}

int libfaad_close(CodecContext *ctx)
{
    auto *st = static_cast<FaadState *>(ctx->priv_data);
    if (st->dec)
        NeAACDecClose(st->dec);
    st->dec = nullptr;
    return 0;
}

void libfaad_flush(CodecContext *ctx)
{
    auto *st = static_cast<FaadState *>(ctx->priv_data);
    if (st->dec)
        NeAACDecPostSeekReset(st->dec, 0);
    st->carried_skip = 0;
}

constexpr Codec libfaad_decoder_record()
{
    Codec c = library_decoder(MEDIA_TYPE_AUDIO, CODEC_ID_AAC, "libfaad",
                              "FAAD2 AAC (Advanced Audio Coding)", sizeof(FaadState),
                              {libfaad_init, libfaad_close, libfaad_flush}, libfaad_decode);
    c.capabilities |= CODEC_CAP_CHANNEL_CONF;
    return c;
}

} // namespace

const Codec libfaad_decoder = libfaad_decoder_record();

} // namespace zm::detail

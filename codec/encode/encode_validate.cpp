// Checks of an encoder's parameters at open, against the codec's supported lists, and the state
// the pipeline sets up for it.
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/encode/encode_internal.h"
#include "codec/packet/packet.h"
#include "codec/sample_bits.h"
#include "codec/packet/side_data_map.h"
#include "codec/supported_config.h"
#include "util/pixfmt/color_props.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"

namespace {

using zm::detail::EncodeState;

// Below this many bits per second the caller most likely meant kilobits.
constexpr int64_t LOW_BIT_RATE = 1000;
// Room for a layout description in messages.
constexpr size_t LAYOUT_TEXT_SIZE = 256;

constexpr int full_range_formats[] = {PIX_FMT_YUVJ420P, PIX_FMT_YUVJ422P, PIX_FMT_YUVJ444P,
                                      PIX_FMT_YUVJ440P, PIX_FMT_YUVJ411P};

// The codec's list of `kind` as a span of T; empty when the codec takes anything.
template <class T> std::span<const T> supported(const CodecContext *ctx, int kind)
{
    const void *list = nullptr;
    int count = 0;
    if (codec_get_supported_config(ctx, ctx->codec, kind, 0, &list, &count) < 0 || !list)
        return {};
    return {static_cast<const T *>(list), static_cast<size_t>(count)};
}

template <class T> bool contains(std::span<const T> list, T value)
{
    for (const T &v : list)
        if (v == value)
            return true;
    return false;
}

int check_common(CodecContext *ctx)
{
    if (ctx->time_base.num < 1 || ctx->time_base.den < 1) {
        log_message(ctx, LOG_ERROR, "The encoder timebase is not set.\n");
        return -EINVAL;
    }
    if (ctx->bit_rate < 0) {
        log_message(ctx, LOG_ERROR, "The encoder bitrate is negative.\n");
        return -EINVAL;
    }
    if ((ctx->flags & CODEC_FLAG_COPY_OPAQUE) &&
        !(ctx->codec->capabilities & CODEC_CAP_ENCODER_REORDERED_OPAQUE)) {
        log_message(ctx, LOG_ERROR,
                    "The copy_opaque flag is set, but the encoder does not support it.\n");
        return -EINVAL;
    }
    return 0;
}

// ---- Video ----

int check_pixel_format(CodecContext *ctx)
{
    std::span<const int> formats = supported<int>(ctx, CODEC_CONFIG_PIX_FORMAT);
    if (!formats.empty() && !contains(formats, ctx->pix_fmt)) {
        log_message(ctx, LOG_ERROR,
                    "Specified pixel format %s is not supported by the %s encoder.\n",
                    pix_fmt_name(ctx->pix_fmt), ctx->codec->name);
        log_message(ctx, LOG_ERROR, "Supported pixel formats:\n");
        for (int fmt : formats)
            log_message(ctx, LOG_ERROR, "  %s\n", pix_fmt_name(fmt));
        return -EINVAL;
    }
    for (int fmt : full_range_formats)
        if (ctx->pix_fmt == fmt)
            ctx->color_range = COLOR_RANGE_PC;
    return 0;
}

int check_alpha_mode(CodecContext *ctx, const PixelFormatDescriptor *desc)
{
    if (!(desc->flags & PIXFMT_FLAG_ALPHA) || ctx->alpha_mode == ALPHA_MODE_UNSPECIFIED)
        return 0;
    std::span<const int> modes = supported<int>(ctx, CODEC_CONFIG_ALPHA_MODE);
    if (modes.empty() || contains(modes, ctx->alpha_mode))
        return 0;
    const char *name = alpha_mode_name(ctx->alpha_mode);
    log_message(ctx, LOG_ERROR, "Specified alpha mode '%s' is not supported by the %s encoder.\n",
                name ? name : "?", ctx->codec->name);
    log_message(ctx, LOG_ERROR, "Supported alpha modes:\n");
    for (int mode : modes) {
        const char *n = alpha_mode_name(mode);
        log_message(ctx, LOG_ERROR, "  %s\n", n ? n : "?");
    }
    return -EINVAL;
}

void settle_video_bit_depth(CodecContext *ctx, const PixelFormatDescriptor *desc)
{
    int depth = desc->comp[0].depth;
    if (ctx->bits_per_raw_sample < 0 || (ctx->bits_per_raw_sample > 8 && depth <= 8)) {
        log_message(
            ctx, LOG_WARNING,
            "Specified bit depth %d not possible with the specified pixel formats depth %d\n",
            ctx->bits_per_raw_sample, depth);
        ctx->bits_per_raw_sample = depth;
    }
}

int check_hw_frames(CodecContext *ctx)
{
    if (!ctx->hw_frames_ctx)
        return 0;
    const auto *frames = reinterpret_cast<const HWFramesContext *>(ctx->hw_frames_ctx->data);
    if (ctx->pix_fmt != frames->format) {
        log_message(ctx, LOG_ERROR,
                    "Mismatching CodecContext.pix_fmt and HWFramesContext.format\n");
        return -EINVAL;
    }
    if (ctx->sw_pix_fmt != PIX_FMT_NONE && ctx->sw_pix_fmt != frames->sw_format) {
        const char *mine = pix_fmt_name(ctx->sw_pix_fmt);
        const char *theirs = pix_fmt_name(frames->sw_format);
        log_message(ctx, LOG_ERROR,
                    "Mismatching CodecContext.sw_pix_fmt (%s) and HWFramesContext.sw_format "
                    "(%s)\n",
                    mine ? mine : "?", theirs ? theirs : "?");
        return -EINVAL;
    }
    ctx->sw_pix_fmt = frames->sw_format;
    return 0;
}

int check_video(CodecContext *ctx)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(ctx->pix_fmt);
    if (!desc) {
        log_message(ctx, LOG_ERROR, "Invalid video pixel format: %d\n", ctx->pix_fmt);
        return -EINVAL;
    }
    int ret = check_pixel_format(ctx);
    if (ret >= 0)
        ret = check_alpha_mode(ctx, desc);
    if (ret < 0)
        return ret;
    settle_video_bit_depth(ctx, desc);
    if (ctx->width < 1 || ctx->height < 1) {
        log_message(ctx, LOG_ERROR, "dimensions not set\n");
        return -EINVAL;
    }
    return check_hw_frames(ctx);
}

// ---- Audio ----

int check_sample_format(CodecContext *ctx)
{
    std::span<const int> formats = supported<int>(ctx, CODEC_CONFIG_SAMPLE_FORMAT);
    if (formats.empty() || contains(formats, ctx->sample_fmt))
        return 0;
    // One channel is laid out alike packed or planar: the codec's twin of the format will do.
    if (ctx->ch_layout.nb_channels == 1) {
        for (int fmt : formats) {
            if (alt_sample_fmt(fmt, !sample_fmt_is_planar(fmt)) == ctx->sample_fmt) {
                ctx->sample_fmt = fmt;
                return 0;
            }
        }
    }
    log_message(ctx, LOG_ERROR, "Specified sample format %s is not supported by the %s encoder\n",
                sample_fmt_name(ctx->sample_fmt), ctx->codec->name);
    log_message(ctx, LOG_ERROR, "Supported sample formats:\n");
    for (int fmt : formats) {
        const char *name = sample_fmt_name(fmt);
        log_message(ctx, LOG_ERROR, "  %s\n", name ? name : "?");
    }
    return -EINVAL;
}

int check_sample_rate(CodecContext *ctx)
{
    std::span<const int> rates = supported<int>(ctx, CODEC_CONFIG_SAMPLE_RATE);
    if (rates.empty() || contains(rates, ctx->ar))
        return 0;
    log_message(ctx, LOG_ERROR, "Specified sample rate %d is not supported by the %s encoder\n",
                ctx->ar, ctx->codec->name);
    log_message(ctx, LOG_ERROR, "Supported sample rates:\n");
    for (int rate : rates)
        log_message(ctx, LOG_ERROR, "  %d\n", rate);
    return -EINVAL;
}

// The layout's description, or "?" when it has none.
const char *describe(const ChannelLayout &layout, char (&buf)[LAYOUT_TEXT_SIZE])
{
    if (layout_describe(&layout, buf, sizeof buf) < 0)
        std::strcpy(buf, "?");
    return buf;
}

int check_channel_layout(CodecContext *ctx)
{
    std::span<const ChannelLayout> layouts =
        supported<ChannelLayout>(ctx, CODEC_CONFIG_CHANNEL_LAYOUT);
    if (layouts.empty())
        return 0;
    for (const ChannelLayout &layout : layouts)
        if (!av_channel_layout_compare(&layout, &ctx->ch_layout))
            return 0;
    char text[LAYOUT_TEXT_SIZE];
    log_message(ctx, LOG_ERROR,
                "Specified channel layout '%s' is not supported by the %s encoder\n",
                describe(ctx->ch_layout, text), ctx->codec->name);
    log_message(ctx, LOG_ERROR, "Supported channel layouts:\n");
    for (const ChannelLayout &layout : layouts)
        log_message(ctx, LOG_ERROR, "  %s\n", describe(layout, text));
    return -EINVAL;
}

int check_audio(CodecContext *ctx)
{
    if (!sample_fmt_name(ctx->sample_fmt)) {
        log_message(ctx, LOG_ERROR, "Invalid audio sample format: %d\n", ctx->sample_fmt);
        return -EINVAL;
    }
    int ret = check_sample_format(ctx);
    if (ret >= 0)
        ret = check_sample_rate(ctx);
    if (ret >= 0)
        ret = check_channel_layout(ctx);
    if (ret < 0)
        return ret;
    if (!ctx->bits_per_raw_sample) {
        int bits = codec_bits_per_sample(ctx->codec_id);
        ctx->bits_per_raw_sample = bits ? bits : bytes_per_sample(ctx->sample_fmt) * 8;
    }
    return 0;
}

// ---- Rate control and state ----

void settle_rate_control(CodecContext *ctx)
{
    bool av = ctx->codec_type == MEDIA_TYPE_VIDEO || ctx->codec_type == MEDIA_TYPE_AUDIO;
    if (av && ctx->bit_rate > 0 && ctx->bit_rate < LOW_BIT_RATE)
        log_message(ctx, LOG_WARNING, "Bitrate %ld is extremely low, maybe you mean %ldk\n",
                    static_cast<long>(ctx->bit_rate), static_cast<long>(ctx->bit_rate));
    if (!ctx->rc_init_occupancy)
        ctx->rc_init_occupancy = static_cast<int>(static_cast<int64_t>(ctx->bufsize) * 3 / 4);
}

int create_state(CodecContext *ctx)
{
    auto *st = static_cast<EncodeState *>(mem_allocz(sizeof(EncodeState)));
    if (!st)
        return -ENOMEM;
    ctx->internal->pipeline = st;
    if (ctx->codec_descriptor && (ctx->codec_descriptor->props & CODEC_PROP_INTRA_ONLY))
        st->intra_only_flag = PKT_FLAG_KEY;
    if (ctx->codec->cb_type == CODEC_CB_ENCODE && !(st->in_frame = frame_alloc()))
        return -ENOMEM;
    if (ctx->flags & CODEC_FLAG_RECON_FRAME) {
        if (!(ctx->codec->capabilities & CODEC_CAP_ENCODER_RECON_FRAME)) {
            log_message(ctx, LOG_ERROR,
                        "Reconstructed frame output requested from an encoder not supporting it\n");
            return -ENOSYS;
        }
        if (!(st->recon_frame = frame_alloc()))
            return -ENOMEM;
    }
    return 0;
}

// Stream-level frame side data the caller gave goes out as stream-level packet side data,
// unless the caller set that packet type already.
int export_stream_side_data(CodecContext *ctx)
{
    for (const zm::detail::SideDataPair &pair : zm::detail::global_side_data_map()) {
        const FrameSideData *sd =
            side_data_get(ctx->decoded_side_data, ctx->nb_decoded_side_data, pair.frame);
        if (!sd || side_data_array_get(ctx->coded_side_data, ctx->nb_coded_side_data, pair.packet))
            continue;
        PacketSideData *out = side_data_array_new(&ctx->coded_side_data, &ctx->nb_coded_side_data,
                                                  pair.packet, sd->size, 0);
        if (!out)
            return -ENOMEM;
        if (sd->size)
            std::memcpy(out->data, sd->data, sd->size);
    }
    return 0;
}

} // namespace

namespace zm::detail {

int encode_preinit(CodecContext *ctx)
{
    int ret = check_common(ctx);
    if (ret < 0)
        return ret;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        ret = check_video(ctx);
    else if (ctx->codec_type == MEDIA_TYPE_AUDIO)
        ret = check_audio(ctx);
    if (ret < 0)
        return ret;
    settle_rate_control(ctx);
    if ((ret = create_state(ctx)) < 0)
        return ret;
    return export_stream_side_data(ctx);
}

} // namespace zm::detail

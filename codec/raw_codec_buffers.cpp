/*
 * Prepares output buffers for codecs that allocate for themselves: audio frames described by the
 * context, and packets of a requested size. Both functions check the size before allocating, log
 * their own failures and return a negative code, so callers only pass it on.
 */
#include "codec/raw_codec_buffers.h"

#include <cerrno>
#include <cinttypes>

#include "codec/codec_context.h"
#include "codec/packet.h"
#include "util/frame.h"
#include "util/log.h"

namespace zm::detail {

namespace {

// The largest payload whose padding still fits an int size.
constexpr int64_t MAX_PACKET_SIZE = INT32_MAX - PACKET_PADDING;
// Plane alignment of decoded frames.
constexpr int FRAME_ALIGN = 32;

} // namespace

int raw_audio_frame_buffer(DUVidezContext *ctx, DORadav *frame)
{
    // Widened before multiplying, so a large sample count times the channels cannot overflow int.
    const int64_t total = int64_t{frame->nb_samples} * ctx->ch_layout.nb_channels;
    // The limit counts samples over all channels: 1024 samples in stereo count as 2048. A
    // max_samples of 0 or less means no limit.
    if (frame->nb_samples <= 0 || (ctx->max_samples > 0 && total > ctx->max_samples)) {
        log_message(ctx, LOG_ERROR, "samples per frame %d, exceeds max_samples %" PRId64 "\n",
                    frame->nb_samples, ctx->max_samples);
        return -EINVAL;
    }
    frame->format = ctx->sample_fmt;
    frame->sample_rate = ctx->sample_rate;
    int ret = layout_copy(&frame->ch_layout, &ctx->ch_layout);
    if (ret >= 0)
        ret = frame_get_buffer(frame, FRAME_ALIGN);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "get_buffer() failed\n");
        frame_unref(frame);
    }
    return ret;
}

int raw_packet_buffer(DUVidezContext *ctx, AVPacket *pkt, int64_t size)
{
    // This bound also makes the narrowing to int below lossless.
    if (size < 0 || size > MAX_PACKET_SIZE) {
        log_message(ctx, LOG_ERROR, "get_encode_buffer() failed\n");
        return -EINVAL;
    }
    const int ret = packet_new(pkt, static_cast<int>(size));
    if (ret < 0)
        log_message(ctx, LOG_ERROR, "get_encode_buffer() failed\n");
    return ret;
}

} // namespace zm::detail

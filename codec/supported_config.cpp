/*
 * Checks the arguments of a query, passes it to the codec's own callback and normalizes the
 * answer. Once the output pointers are known to be valid, every failure leaves a null list and
 * count 0.
 */
#include "codec/supported_config.h"

#include <cerrno>

#include "codec/codec_context.h"

int codec_get_supported_config(const CodecContext *ctx, const Codec *codec, int kind,
                               unsigned flags, const void **out, int *count)
{
    if (!out || !count)
        return -EINVAL;
    *out = nullptr;
    *count = 0;
    if (!codec && ctx)
        codec = ctx->codec;
    if (!codec)
        return -EINVAL;
    switch (kind) {
    case CODEC_CONFIG_PIX_FORMAT:
    case CODEC_CONFIG_SAMPLE_RATE:
    case CODEC_CONFIG_SAMPLE_FORMAT:
    case CODEC_CONFIG_CHANNEL_LAYOUT:
    case CODEC_CONFIG_ALPHA_MODE: break;
    default: return -EINVAL;
    }
    if (!codec->get_supported_config)
        return 0;
    int ret = codec->get_supported_config(ctx, codec, kind, flags, out, count);
    // The callback may fail with one output already filled, so both are cleared together.
    if (ret < 0 || !*out || *count < 0) {
        *out = nullptr;
        *count = 0;
    }
    return ret < 0 ? ret : 0;
}

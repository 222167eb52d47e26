// Subtitle encoding: one subtitle event into a caller's buffer.
#include <cerrno>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/subtitle.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"

namespace {

// The refusal of a delayed start is reported with this plain code.
constexpr int DELAYED_START_ERROR = -1;

bool is_subtitle_encoder(const CodecContext *ctx)
{
    return codec_is_open(ctx) && ctx->codec && codec_is_encoder(ctx->codec) &&
           ctx->codec_type == MEDIA_TYPE_SUBTITLE && ctx->codec->cb_type == CODEC_CB_ENCODE_SUB;
}

} // namespace

int encode_subtitle(CodecContext *ctx, uint8_t *buf, int size, const Subtitle *sub)
{
    if (!is_subtitle_encoder(ctx) || !sub || size < 0 || (!buf && size > 0))
        return -EINVAL;
    if (sub->start_display_time) {
        log_message(ctx, LOG_ERROR, "start_display_time must be 0.\n");
        return DELAYED_START_ERROR;
    }
    int ret = ctx->codec->cb.encode_sub(ctx, buf, size, sub);
    if (ret > size) {
        log_message(ctx, LOG_ERROR, "Subtitle encoder wrote %d bytes into a buffer of %d\n", ret,
                    size);
        return ERR_BUG;
    }
    if (ret >= 0)
        ctx->frame_num++;
    return ret;
}

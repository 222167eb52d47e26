/*
 * Shared helpers of the text subtitle codecs: decoders append rectangles and get display times
 * here, and encoders deliver their finished text.
 */
#include "codec/text/subtitle_rects.h"

#include <cstring>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace zm::detail {

int add_ass_rect(Subtitle *sub, const std::string &line)
{
    auto **rects = static_cast<SubtitleRect **>(
        mem_realloc_array(sub->rects, sub->num_rects + 1, sizeof *sub->rects));
    if (!rects)
        return -ENOMEM;
    // Stored at once because the old array may be gone after the reallocation. If a later step
    // fails, `num_rects` is unchanged and the spare slot is not counted.
    sub->rects = rects;
    auto *r = static_cast<SubtitleRect *>(mem_allocz(sizeof(SubtitleRect)));
    if (!r)
        return -ENOMEM;
    r->type = SUBTITLE_ASS;
    r->ass = mem_strdup(line.c_str());
    if (!r->ass) {
        mem_free(r);
        return -ENOMEM;
    }
    sub->rects[sub->num_rects++] = r;
    return 0;
}

int write_event_text(CodecContext *ctx, const std::string &text, uint8_t *buf, int size)
{
    if (text.size() > static_cast<size_t>(size)) {
        log_message(ctx, LOG_ERROR, "Buffer too small for ASS event.\n");
        return ERR_BUFFER_TOO_SMALL;
    }
    // No terminator is written, so text of exactly `size` bytes fits.
    if (!text.empty())
        std::memcpy(buf, text.data(), text.size());
    return static_cast<int>(text.size());
}

uint32_t display_ms(const CodecContext *ctx, const Packet *pkt)
{
    if (pkt->duration > 0 && ctx->pkt_timebase.num > 0) {
        const int64_t ms = rescale_q(pkt->duration, ctx->pkt_timebase, Rational{1, 1000});
        // A duration of 48 at 1/24 gives 2000 ms. Results of 0 or too large for the field count as
        // unknown.
        if (ms > 0 && ms < UINT32_MAX)
            return static_cast<uint32_t>(ms);
    }
    return UINT32_MAX;
}

} // namespace zm::detail

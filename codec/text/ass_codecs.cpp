/*
 * Passes ASS event lines through unchanged in both directions. Decoding wraps a packet's bytes in
 * one ASS rectangle on the subtitle; encoding joins the rectangles' lines and copies them to the
 * caller's buffer. Neither direction keeps state between calls, so both records ask for 0 bytes of
 * private data.
 */
#include "codec/text/ass_codecs.h"

#include <cstring>
#include <string>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "codec/text/subtitle_rects.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

int ass_decode(CodecContext *ctx, Subtitle *sub, int *got, const Packet *pkt)
{
    sub->format = 1;
    sub->end_display_time = display_ms(ctx, pkt);
    // An empty packet adds no rectangle and is no error; *got then follows the count already on
    // the subtitle.
    if (pkt->size > 0) {
        const std::string line(reinterpret_cast<const char *>(pkt->data),
                               static_cast<size_t>(pkt->size));
        if (const int ret = add_ass_rect(sub, line); ret < 0)
            return ret;
    }
    *got = sub->num_rects > 0;
    return pkt->size;
}

// Event lines go out as they are; several rectangles make several lines.
int ass_encode(CodecContext *ctx, uint8_t *buf, int size, const Subtitle *sub)
{
    std::string out;
    for (unsigned i = 0; i < sub->num_rects; i++) {
        const SubtitleRect *r = sub->rects[i];
        if (r->type != SUBTITLE_ASS || !r->ass) {
            log_message(ctx, LOG_ERROR, "Only SUBTITLE_ASS type supported.\n");
            return -EINVAL;
        }
        // The test is on the text so far, not the index, so empty leading lines add no separator:
        // "" and "a" give "a".
        if (!out.empty())
            out += '\n';
        out += r->ass;
    }
    return write_event_text(ctx, out, buf, size);
}

} // namespace

const Codec ass_decoder = text_subtitle_record("ass", "ASS (Advanced SubStation Alpha) subtitle",
                                               CODEC_ID_ASS, true, ass_decode, nullptr, 0);
const Codec ass_encoder = text_subtitle_record("ass", "ASS (Advanced SubStation Alpha) subtitle",
                                               CODEC_ID_ASS, false, nullptr, ass_encode, 0);

} // namespace zm::detail

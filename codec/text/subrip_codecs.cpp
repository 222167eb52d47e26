/*
 * Converts SubRip text packets to ASS events and back, leaving the tag translation to the markup
 * functions. Decoding puts the event fields in front of the translated text and stores the line as
 * one rectangle. Encoding strips those fields, turns override tags back into markup and joins the
 * rectangles with line breaks. Only the decoder keeps state, the running event number.
 */
#include "codec/text/subrip_codecs.h"

#include <cstring>
#include <string>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/text/subrip_markup.h"
#include "codec/text/subtitle_rects.h"
#include "codec/subtitle.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

// Lives in the context's private data, whose size the decoder's record gives.
struct SubripDecoder {
    int read_order;
};

int subrip_decode(CodecContext *ctx, Subtitle *sub, int *got, const Packet *pkt)
{
    auto *d = static_cast<SubripDecoder *>(ctx->priv_data);
    const std::string_view text(reinterpret_cast<const char *>(pkt->data),
                                static_cast<size_t>(pkt->size));
    sub->format = 1;
    sub->end_display_time = display_ms(ctx, pkt);
    if (!text.empty()) {
        // The number rises only for packets with text, so empty ones leave no gap in the order.
        const std::string line = std::to_string(d->read_order++) + ",0,Default,,0,0,0,," +
                                 zm::subrip::markup_to_ass(text);
        if (const int ret = add_ass_rect(sub, line); ret < 0)
            return ret;
    }
    *got = sub->num_rects > 0;
    return pkt->size;
}

int subrip_encode(CodecContext *ctx, uint8_t *buf, int size, const Subtitle *sub)
{
    std::string out;
    for (unsigned i = 0; i < sub->num_rects; i++) {
        const SubtitleRect *r = sub->rects[i];
        std::string piece;
        // ASS events lose their eight leading fields before translation; plain text is copied as
        // it is.
        if (r->type == SUBTITLE_ASS && r->ass)
            piece = zm::subrip::ass_to_markup(zm::subrip::ass_event_text(r->ass));
        else if (r->type == SUBTITLE_TEXT && r->text)
            piece = r->text;
        else {
            log_message(ctx, LOG_ERROR, "Only text subtitles can be written as SubRip\n");
            return -EINVAL;
        }
        // No separator is added while the output is still empty, so a first piece that translates
        // to nothing leaves no blank line.
        if (!out.empty())
            out += '\n';
        out += piece;
    }
    return write_event_text(ctx, out, buf, size);
}

} // namespace

const Codec subrip_decoder =
    text_subtitle_record("subrip", "SubRip subtitle", CODEC_ID_SUBRIP, true, subrip_decode,
                         nullptr, sizeof(SubripDecoder));
const Codec subrip_encoder = text_subtitle_record("subrip", "SubRip subtitle", CODEC_ID_SUBRIP,
                                                  false, nullptr, subrip_encode, 0);

} // namespace zm::detail

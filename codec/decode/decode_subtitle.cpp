// Subtitle decoding: recoding of text packets to UTF-8 before the decoder, and the check that
// decoded text is UTF-8.
#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "codec/decode/decode.h"
#include "codec/decode/decode_internal.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

constexpr const char *kUtf8 = "UTF-8";
// Recoding can grow text to four bytes per input byte (single-byte charsets to UTF-8 need at
// most three).
constexpr int64_t RECODE_GROWTH = 4;

iconv_t converter_of(const zm::detail::DecodeState *ds)
{
    return static_cast<iconv_t>(ds->iconv);
}

// Text packets are recoded into `out`, which then replaces the caller's packet.
int recode_packet(CodecContext *ctx, const Packet *in, Packet *out)
{
    // Computed in 64 bits, because four times a large int size would overflow before the check
    // below could see it.
    const int64_t room = int64_t{in->size} * RECODE_GROWTH;
    if (room > INT_MAX - PACKET_PADDING) {
        log_message(ctx, LOG_ERROR, "Subtitles packet is too big for recoding\n");
        return -ERANGE;
    }
    int ret = packet_new(out, static_cast<int>(room));
    if (ret < 0)
        return ret;
    ret = packet_copy_props(out, in);
    if (ret < 0)
        return ret;
    iconv_t cd = converter_of(zm::detail::decode_state(ctx));
    char *src = reinterpret_cast<char *>(in->data);
    char *dst = reinterpret_cast<char *>(out->data);
    size_t src_left = in->size, dst_left = room;
    // Puts the converter back in its initial state, as an earlier packet may have failed halfway
    // through a shift sequence.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // The second call, without input, writes out anything the converter still holds. A sequence
    // cut off at the end of the packet counts as an error, so the packet is rejected whole.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
        // Saved before logging, which may change errno.
        const int err = -errno;
        log_message(ctx, LOG_ERROR, "Unable to recode subtitle event \"%.*s\" from %s to UTF-8\n",
                    in->size, reinterpret_cast<const char *>(in->data), ctx->sub_charenc);
        return err;
    }
    // One Latin-1 "é" gets 4 bytes of room, leaves 2 unused, and so the packet shrinks to 2.
    packet_shrink(out, static_cast<int>(room - static_cast<int64_t>(dst_left)));
    return 0;
}

// Strict check of a zero-terminated string. C3 A9 decodes to 0xE9 and passes; C0 80 decodes to 0,
// below the two-byte minimum of 0x80, and fails as overlong. Surrogates and values above 0x10FFFF
// fail too.
bool is_utf8(const char *text)
{
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    while (*p) {
        const uint8_t c = *p;
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            p++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i <= extra; i++) {
            // The terminating zero is no continuation byte either, so a sequence cut short fails
            // here before reading past the end.
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

bool subtitle_text_is_utf8(const Subtitle *sub)
{
    for (unsigned i = 0; i < sub->num_rects; i++) {
        const SubtitleRect *r = sub->rects[i];
        if ((r->text && !is_utf8(r->text)) || (r->ass && !is_utf8(r->ass)))
            return false;
    }
    return true;
}

} // namespace

namespace zm::detail {

// The converter is stored only on success, so a null `iconv` reliably means there is nothing to
// close or to recode with.
int subtitle_charenc_open(CodecContext *ctx, DecodeState *ds)
{
    iconv_t cd = iconv_open(kUtf8, ctx->sub_charenc);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        const int err = -errno;
        log_message(ctx, LOG_ERROR,
                    "Unable to open iconv context with input character encoding \"%s\"\n",
                    ctx->sub_charenc);
        return err;
    }
    ds->iconv = cd;
    return 0;
}

// Clearing the pointer makes a second call harmless.
void subtitle_charenc_close(DecodeState *ds)
{
    if (ds->iconv)
        iconv_close(converter_of(ds));
    ds->iconv = nullptr;
}

} // namespace zm::detail

// Frees the rectangles and zeroes the structure, so calling it again does nothing. It also copes
// with a partly filled array, skipping null rectangles.
void subtitle_free(Subtitle *sub)
{
    for (unsigned i = 0; i < sub->num_rects; i++) {
        SubtitleRect *r = sub->rects[i];
        if (!r)
            continue;
        for (uint8_t *&d : r->data)
            mem_freep(&d);
        mem_freep(&r->text);
        mem_freep(&r->ass);
        mem_freep(&sub->rects[i]);
    }
    mem_freep(&sub->rects);
    memset(sub, 0, sizeof *sub);
}

// Decodes one packet into `sub`, which is wiped first without freeing its old contents. `*got` is
// 1 only with a usable subtitle; on a decoder error or invalid text, `sub` is freed and `*got`
// reset.
int decode_subtitle(CodecContext *ctx, Subtitle *sub, int *got, const Packet *pkt)
{
    *got = 0;
    if (!pkt || (!pkt->data && pkt->size) || pkt->size < 0) {
        log_message(ctx, LOG_ERROR, "invalid packet: NULL data, size != 0\n");
        return -EINVAL;
    }
    if (!ctx || !codec_is_open(ctx) || !ctx->codec || !codec_is_decoder(ctx->codec) ||
        ctx->codec_type != MEDIA_TYPE_SUBTITLE || ctx->codec->cb_type != CODEC_CB_DECODE_SUB) {
        log_message(ctx, LOG_ERROR, "Codec not subtitle decoder\n");
        return -EINVAL;
    }
    memset(sub, 0, sizeof *sub);
    sub->pts = NOPTS;
    // An empty packet asks for delayed output, and a decoder without that capability has none.
    if (!pkt->size && !(ctx->codec->capabilities & CODEC_CAP_DELAY))
        return 0;

    // Empty packets skip recoding and reach the decoder as they are.
    const bool recode = ctx->sub_charenc_mode == zm::detail::SUB_CHARENC_PRE_DECODER &&
                        zm::detail::decode_state(ctx)->iconv && pkt->size;
    Packet *converted = nullptr;
    const Packet *input = pkt;
    if (recode) {
        converted = packet_alloc();
        if (!converted)
            return -ENOMEM;
        int ret = recode_packet(ctx, pkt, converted);
        if (ret < 0) {
            packet_free(&converted);
            return ret;
        }
        input = converted;
    }
    int ret = ctx->codec->cb.decode_sub(ctx, sub, got, input);
    packet_free(&converted);
    // Text is checked even without recoding, since players of the result rely on UTF-8.
    if (ret >= 0 && *got && !subtitle_text_is_utf8(sub)) {
        log_message(ctx, LOG_ERROR,
                    "Invalid UTF-8 in decoded subtitles text; maybe missing -sub_charenc option\n");
        subtitle_free(sub);
        *got = 0;
        return ERR_INVALIDDATA;
    }
    if (ret < 0) {
        subtitle_free(sub);
        *got = 0;
        return ret;
    }
    if (*got) {
        // Only a fallback: a time set by the decoder is kept. The packet time is converted from
        // pkt_timebase, which must be set for that.
        if (sub->pts == NOPTS && pkt->pts != NOPTS && ctx->pkt_timebase.num)
            sub->pts = rescale_q(pkt->pts, ctx->pkt_timebase, TIME_BASE_Q);
        ctx->frame_num++;
    }
    // The decoder consumed the recoded text: report the caller's packet as used up.
    return recode ? pkt->size : ret;
}

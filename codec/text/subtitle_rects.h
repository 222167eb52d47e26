// What the text subtitle codecs share: their records, ASS rectangles, display durations.
#pragma once

#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "util/media_type.h"

struct CodecContext;
struct Packet;
struct Subtitle;

namespace zm::detail {

using DecodeSubFn = int (*)(CodecContext *, Subtitle *, int *, const Packet *);
using EncodeSubFn = int (*)(CodecContext *, uint8_t *, int, const Subtitle *);

constexpr Codec text_subtitle_record(const char *name, const char *long_name, int id,
                                     bool decoder, DecodeSubFn decode, EncodeSubFn encode,
                                     int priv_data_size)
{
    Codec c{};
    c.name = name;
    c.long_name = long_name;
    c.type = MEDIA_TYPE_SUBTITLE;
    c.id = id;
    c.is_decoder = decoder;
    c.priv_data_size = priv_data_size;
    if (decoder) {
        c.cb_type = CODEC_CB_DECODE_SUB;
        c.cb.decode_sub = decode;
    } else {
        c.cb_type = CODEC_CB_ENCODE_SUB;
        c.cb.encode_sub = encode;
    }
    return c;
}

// Appends an ASS rectangle holding the event line.
int add_ass_rect(Subtitle *sub, const std::string &line);
// Copies the encoded text into the caller's buffer: its length, or an error when it does not fit.
int write_event_text(CodecContext *ctx, const std::string &text, uint8_t *buf, int size);
// The packet's duration in milliseconds, or "until the next" (UINT32_MAX) when unknown.
uint32_t display_ms(const CodecContext *ctx, const Packet *pkt);

} // namespace zm::detail

// Running a stream's packets through its codec parser: whole frames out of arbitrary pieces,
// each with the timestamps of the input it started in.
#include <climits>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/demux/demux_internal.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/media_type.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

// The input's extradata side data, shown to the parser as the context's extradata while it runs.
struct ExtradataOverlay {
    CodecContext *ctx;
    // The context's own extradata pointer and size, put back by the destructor. The overlay only
    // borrows the packet's side data and frees neither buffer.
    uint8_t *saved;
    int saved_size;
    bool active = false;

    // Side data above INT_MAX is ignored because extradata_size is an int; `active` then stays
    // false and the destructor leaves the context as it was.
    ExtradataOverlay(CodecContext *c, const Packet *pkt) : ctx(c)
    {
        size_t size = 0;
        uint8_t *data = packet_get_side_data(pkt, PKT_DATA_NEW_EXTRADATA, &size);
        saved = ctx->extradata;
        saved_size = ctx->extradata_size;
        if (data && size && size <= INT_MAX) {
            ctx->extradata = data;
            ctx->extradata_size = static_cast<int>(size);
            active = true;
        }
    }
    ~ExtradataOverlay()
    {
        if (active) {
            ctx->extradata = saved;
            ctx->extradata_size = saved_size;
        }
    }
};

bool is_key_frame(const ParserState *pc, int input_flags)
{
    if (pc->is_key == 1)
        return true;
    if (pc->is_key == -1 && pc->picture_type == PICTURE_TYPE_I)
        return true;
    return pc->is_key == -1 && pc->picture_type == 0 && (input_flags & PKT_FLAG_KEY);
}

// Parser durations of audio count samples: 1024 samples at 48000 Hz in a 1/1000 time base give 21
// (21.33 rounded down). A result of 0 leaves it to complete_packet_times to derive a duration.
int64_t frame_duration_of(const Stream *st, const StreamInternal *sti, const ParserState *pc,
                          int64_t input_duration)
{
    if (pc->flags & PARSER_FLAG_COMPLETE_FRAMES)
        return input_duration;
    const CodecContext *a = sti->avctx;
    if (a->codec_type == MEDIA_TYPE_AUDIO && a->sample_rate > 0 && pc->duration > 0) {
        const int64_t d =
            rescale_q_rnd(pc->duration, {1, a->sample_rate}, st->time_base, ROUND_DOWN);
        return d > 0 ? d : 0;
    }
    if (st->codecpar->codec_id == CODEC_ID_GIF && a->framerate.num > 0 && pc->duration > 0)
        return pc->duration;
    return 0;
}

// The output packet: a reference into the input's buffer when the frame lies inside it.
int make_output(Packet *out, const Packet *in, const uint8_t *base, int base_size,
                const uint8_t *data, int size)
{
    packet_unref(out);
    // A frame inside the input can share its buffer, and the new reference keeps those bytes alive
    // after the input is released. A frame the parser put together in its own memory fails this
    // test and is copied.
    if (in->buf && data >= base && data + size <= base + base_size) {
        out->buf = buffer_ref(in->buf);
        if (!out->buf)
            return -ENOMEM;
        out->data = const_cast<uint8_t *>(data);
        out->size = size;
        return 0;
    }
    const int ret = packet_new(out, size);
    if (ret < 0)
        return ret;
    std::memcpy(out->data, data, size);
    return 0;
}

} // namespace

// Feeds the input to the parser piece by piece and queues each finished frame on parse_queue. The
// stream must have a parser. The input is released on success and on failure alike.
int parse_packet(FormatContext *s, Packet *pkt, int stream_index, bool flush)
{
    FormatInternal *fi = format_internal(s);
    Stream *st = s->streams[stream_index];
    StreamInternal *sti = stream_internal(st);
    ParserState *pc = sti->parser;
    Packet *out = fi->parse_scratch;
    // Kept apart from `data` and `size`, which advance in the loop, because make_output tests
    // frames against the whole input.
    const uint8_t *base = pkt->data;
    const int base_size = pkt->size;
    const uint8_t *data = pkt->data;
    int size = pkt->size;
    const int input_flags = pkt->flags;
    const int64_t input_duration = pkt->duration;
    int ret = 0;

    if (size == 0 && flush && (pc->flags & PARSER_FLAG_COMPLETE_FRAMES)) {
        complete_packet_times(s, st, pc, pkt, pkt->dts, pkt->pts);
        // Empty theora packets carry meaning and are kept.
        if (st->codecpar->codec_id == CODEC_ID_THEORA)
            ret = packet_list_put(&fi->parse_queue, pkt, false);
    }

    ExtradataOverlay overlay(sti->avctx, pkt);
    // Starting as true lets a flush enter the loop without input; after that, draining goes on
    // only while the parser still yields frames.
    bool got_output = flush;
    bool first = true;
    while (ret >= 0 && (size > 0 || (flush && got_output))) {
        // Taken before the reset below, so the first round sees the input's timestamps and later
        // rounds see NOPTS. They serve interpolation in complete_packet_times.
        const int64_t next_pts = pkt->pts, next_dts = pkt->dts;
        const uint8_t *out_data = nullptr;
        int out_size = 0;
        const int len = parser_feed(pc, sti->avctx, &out_data, &out_size, data, size, pkt->pts,
                                    pkt->dts, pkt->pos);
        // Consuming more than was offered would push `data` past the buffer and make `size`
        // negative.
        if (len < 0 || len > size) {
            ret = len < 0 ? len : ERR_INVALIDDATA;
            break;
        }
        // The input's timestamps belong to one output only.
        pkt->pts = pkt->dts = NOPTS;
        pkt->pos = -1;
        data += len;
        size -= len;
        got_output = out_size > 0;
        if (!got_output)
            continue;
        if ((ret = make_output(out, pkt, base, base_size, out_data, out_size)) < 0)
            break;
        out->stream_index = stream_index;
        out->pts = pc->pts;
        out->dts = pc->dts;
        out->pos = sti->parse_mode == 5 ? pc->frame_start : pc->pos;
        out->duration = frame_duration_of(st, sti, pc, input_duration);
        if (is_key_frame(pc, input_flags))
            out->flags |= PKT_FLAG_KEY;
        // Ownership of the side data array moves to the output. Clearing the input's fields keeps
        // the final packet_unref from freeing it a second time.
        if (first && pkt->side_data_elems) {
            // The input's side data goes with the first frame.
            out->side_data = pkt->side_data;
            out->side_data_elems = pkt->side_data_elems;
            pkt->side_data = nullptr;
            pkt->side_data_elems = 0;
        }
        first = false;
        complete_packet_times(s, st, pc, out, next_dts, next_pts);
        ret = packet_list_put(&fi->parse_queue, out, false);
    }
    // A flush is the parser's last use: sti->parser is null from here on, so `pc` must not be
    // touched below.
    if (flush)
        detach_parser(sti);
    packet_unref(pkt);
    return ret;
}

} // namespace zm::detail

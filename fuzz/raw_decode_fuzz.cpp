// Every decoder over hostile packets. The first bytes choose the decoder and
// the stream parameters a container would have given; the rest is split into packets.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet.h"
#include "fuzz/fuzz_input.h"
#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Every registered decoder: the raw picture and PCM ones and those over codec libraries.
std::vector<const Codec *> all_decoders()
{
    std::vector<const Codec *> list;
    void *cursor = nullptr;
    // The cursor has to start null and be passed back unchanged, as codec_iterate keeps its place
    // there; a null result ends the list.
    while (const Codec *c = codec_iterate(&cursor))
        if (codec_is_decoder(c))
            list.push_back(c);
    return list;
}

// Takes frames until the decoder returns any negative code, whether it needs more input, has ended
// or has failed. Each frame is released at once so that the same Frame can be filled again.
void drain(CodecContext *ctx, Frame *frame)
{
    while (decode_receive_frame(ctx, frame) >= 0)
        frame_unref(frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The list is built on the first input and kept for the whole run, in the order of
    // registration.
    static const std::vector<const Codec *> decoders = all_decoders();
    // An empty list would make the modulus below divide by zero, so it stops the run loudly
    // instead.
    if (decoders.empty())
        __builtin_trap();
    zm::fuzz::FuzzInput in{data, size};
    const Codec *codec = decoders[in.u8() % decoders.size()];
    CodecContext *ctx = codec_context_alloc(codec);
    if (!ctx)
        return 0;
    const uint16_t packet_size = in.u16();
    const uint8_t top = in.u8();
    if (codec->type == MEDIA_TYPE_VIDEO) {
        ctx->width = in.u16() % 2048;
        ctx->height = in.u16() % 2048;
        // Covers -1 to PIX_FMT_NB inclusive, so the values just outside the valid formats at both
        // ends are tried too.
        ctx->pix_fmt = static_cast<int>(in.u16() % (PIX_FMT_NB + 2)) - 1;
        ctx->codec_tag = static_cast<int>(in.u32());
        ctx->bits_per_coded_sample = in.u8();
    } else {
        ctx->ar = static_cast<int>(in.u32() % 400000);
        layout_default(&ctx->ch_layout, in.u8() % 12);
        ctx->block_align = in.u16();
        ctx->bits_per_coded_sample = in.u8();
        ctx->pkt_timebase = {1, 48000};
    }
    if (in.u8() & 1) {
        const int n = in.u8();
        // The padding after the n bytes comes zeroed from the allocation and is left out of
        // extradata_size.
        ctx->extradata =
            static_cast<uint8_t *>(mem_allocz(static_cast<size_t>(n) + PACKET_PADDING));
        if (ctx->extradata) {
            for (int i = 0; i < n; i++)
                ctx->extradata[i] = in.u8();
            ctx->extradata_size = n;
        }
    }
    Frame *frame = frame_alloc();
    Packet *pkt = packet_alloc();
    Dictionary *options = nullptr;
    // A remainder of 0 leaves the option unset, 1 sets it to "0" and 2 sets it to "1".
    if (codec->type == MEDIA_TYPE_VIDEO && top % 3)
        dict_set(&options, "top", top % 3 == 1 ? "0" : "1", 0);
    // If either allocation failed, opening is skipped and control falls through to the frees at
    // the end.
    const int opened = frame && pkt ? codec_open(ctx, codec, &options) : -1;
    dict_free(&options);
    if (opened >= 0) {
        // Besides stamping packets, this counter decides which ones carry a palette: those
        // numbered 1, 4, 7 and so on.
        int64_t pts = 0;
        while (in.size) {
            // A packet size of 0 means one packet with all the remaining bytes. The loop condition
            // keeps n at 1 or more, so reading the first and last byte below is valid.
            const size_t n = packet_size ? std::min<size_t>(packet_size, in.size) : in.size;
            if (packet_new(pkt, static_cast<int>(n)) < 0)
                break;
            std::memcpy(pkt->data, in.data, n);
            in.data += n;
            in.size -= n;
            // A palette of any size beside some packets, as containers attach one.
            if (pts % 3 == 1 && n)
                if (uint8_t *pal = packet_new_side_data(pkt, PKT_DATA_PALETTE, pkt->data[0] * 4u))
                    std::memset(pal, pkt->data[n - 1], pkt->data[0] * 4u);
            pkt->pts = pkt->dts = pts++;
            // EAGAIN means the decoder holds frames that must be taken before it accepts more, so
            // the same packet is offered once more after draining.
            if (decode_send_packet(ctx, pkt) == -EAGAIN) {
                drain(ctx, frame);
                decode_send_packet(ctx, pkt);
            }
            packet_unref(pkt);
            drain(ctx, frame);
        }
        // A null packet marks the end of the stream, which lets the decoder hand over frames it
        // was still holding back.
        decode_send_packet(ctx, nullptr);
        drain(ctx, frame);
    }
    packet_free(&pkt);
    frame_free(&frame);
    codec_context_free(&ctx);
    return 0;
}

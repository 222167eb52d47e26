/*
 * Passes hardware frames through the wrapped_frame encoder and decoder and checks that the surface
 * itself travels, not a copy of it. A frame is sent to the encoder, comes out inside a packet, and
 * is unwrapped by the decoder, with buffer reference counts showing who still holds it. A second
 * test feeds packets that merely resemble wrapped ones and expects them to be refused.
 */
#include "codec/wrapped/wrapped_frame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "support/codec_objects.h"
#include "support/log_capture.h"
#include "util/buffer/buffer.h"
#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::PacketPtr;

// A hardware frame as a decoder hands it out: only buf[0] and data[0], no pixels to copy.
FramePtr hardware_frame(int64_t pts)
{
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_DRM_PRIME;
    f->width = 320;
    f->height = 240;
    f->pts = pts;
    f->buf[0] = buffer_allocz(64);
    f->data[0] = f->buf[0]->data;
    return f;
}

// Serves the encoder and the decoder alike. A failed open is recorded as a test failure, but the
// context is still returned.
ContextPtr open_codec(const Codec *codec)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->width = 320;
    ctx->height = 240;
    ctx->pix_fmt = PIX_FMT_DRM_PRIME;
    ctx->time_base = {1, 25};
    EXPECT_EQ(codec_open(ctx.get(), codec, nullptr), 0);
    return ctx;
}

TEST(WrappedFrame, HardwareFramesTravelByReferenceThroughEncoderAndDecoder)
{
    const Codec *enc = find_encoder(CODEC_ID_WRAPPED_FRAME);
    const Codec *dec = find_decoder(CODEC_ID_WRAPPED_FRAME);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(find_encoder_by_name("wrapped_frame"), enc);
    ContextPtr encoder = open_codec(enc);
    ContextPtr decoder = open_codec(dec);

    for (int64_t pts = 0; pts < 3; pts++) {
        FramePtr in = hardware_frame(pts);
        ASSERT_EQ(encode_send_frame(encoder.get(), in.get()), 0);
        PacketPtr pkt(packet_alloc());
        ASSERT_EQ(encode_receive_packet(encoder.get(), pkt.get()), 0);
        EXPECT_EQ(pkt->pts, pts);
        EXPECT_TRUE(pkt->flags & PKT_FLAG_KEY);
        const Frame *carried = wrapped_frame_of(pkt.get());
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(carried->data[0], in->data[0]); // the same surface, not a copy
        // One reference belongs to the input frame and one to the frame carried in the packet. A
        // count of 3 here would mean the encoder had kept its own.
        EXPECT_EQ(av_buffer_get_ref_count(in->buf[0]), 2);

        ASSERT_EQ(decode_send_packet(decoder.get(), pkt.get()), 0);
        FramePtr out(frame_alloc());
        ASSERT_EQ(decode_receive_frame(decoder.get(), out.get()), 0);
        EXPECT_EQ(out->format, PIX_FMT_DRM_PRIME);
        EXPECT_EQ(out->data[0], in->data[0]);
        // Both the packet and the output frame must go before the count is read, because each may
        // hold a reference. What remains is the input's own, which proves that neither codec
        // context kept one.
        pkt.reset();
        out.reset();
        EXPECT_EQ(av_buffer_get_ref_count(in->buf[0]), 1); // nothing kept once released
    }
}

TEST(WrappedFrame, OnlyPacketsMadeByTheEncoderAreFrames)
{
    LogCapture log;
    FramePtr in = hardware_frame(0);
    PacketPtr wrapped(packet_alloc());
    ASSERT_EQ(wrapped_frame_wrap(wrapped.get(), in.get()), 0);

    // Bytes that look like a wrapped packet (a pointer-sized payload copied from one) are not.
    PacketPtr copy(packet_alloc());
    ASSERT_EQ(packet_new(copy.get(), wrapped->size), 0);
    std::memcpy(copy->data, wrapped->data, size_t(wrapped->size));
    EXPECT_EQ(wrapped_frame_of(copy.get()), nullptr);
    PacketPtr shifted(packet_clone(wrapped.get()));
    // The clone comes from a genuine wrapped packet, so the shortened size is the only reason left
    // to refuse it.
    shifted->size = 4;
    EXPECT_EQ(wrapped_frame_of(shifted.get()), nullptr);
    EXPECT_EQ(wrapped_frame_of(nullptr), nullptr);

    ContextPtr decoder = open_codec(find_decoder(CODEC_ID_WRAPPED_FRAME));
    // The refusal has to come from the send call itself, before any frame is asked for.
    ASSERT_EQ(decode_send_packet(decoder.get(), copy.get()), -EINVAL);
    EXPECT_TRUE(LogCapture::contains("Packet does not carry a wrapped frame\n"));
}

} // namespace

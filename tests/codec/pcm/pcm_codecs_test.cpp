/*
 * Runs the PCM decoders and encoders as registered codecs on an opened CodecContext. open_pcm
 * builds and opens the context, then the tests call the codec's decode or encode callback
 * directly, so the raw return value and the got flag can be checked. Several tests change an
 * opened context or a frame between calls to see that the callback checks its input again and does
 * not rely on what held at open time. The round trip walks the PCM table and joins both
 * directions, handing the decoder's frame straight to the encoder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/pcm/pcm.h"
#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/audio/sample_format.h"

#include "tests/codec/raw/raw_codec_test_util.h"

namespace {

using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::packet_of;
using zm::test::PacketPtr;

// Opens `codec` with `channels` channels at 48 kHz; null on failure (the code in *ret).
ContextPtr open_pcm(const Codec *codec, int channels, int *ret, int bits = 0)
{
    ContextPtr ctx(codec_context_alloc(codec));
    layout_default(&ctx->ch_layout, channels);
    ctx->sample_rate = 48000;
    ctx->bits_per_coded_sample = bits;
    // An encoder must have its sample format set before codec_open, which refuses a mismatch. The
    // PCM table supplies the one that belongs to the codec id.
    if (codec_is_encoder(codec))
        ctx->sample_fmt = pcm_codec_info(codec->id)->sample_fmt;
    *ret = codec_open(ctx.get(), codec, nullptr);
    // The conditional expression creates a new ContextPtr, so without std::move it would try to
    // copy ctx instead of handing it over.
    return *ret < 0 ? nullptr : std::move(ctx);
}

// Calls the decoder callback itself. The result is the number of bytes consumed or a negative
// error, and got is cleared first so that a value left by an earlier call cannot pass for a
// decoded frame.
int decode(CodecContext *ctx, Frame *frame, Packet *pkt, int *got)
{
    *got = 0;
    const int ret = ctx->codec->cb.decode(ctx, frame, got, pkt);
    return ret;
}

TEST(PcmCodecs, TailOfAPacketIsLeftForTheNextCall)
{
    int ret;
    auto ctx = open_pcm(find_decoder_by_name("pcm_s16le"), 2, &ret);
    ASSERT_TRUE(ctx) << ret;
    EXPECT_EQ(ctx->sample_fmt, SAMPLE_FMT_S16);
    FramePtr frame(frame_alloc());
    // One stereo 16-bit unit is 2 x 2 = 4 bytes, so these 10 bytes hold two units and a 2-byte
    // remainder: 8 are consumed and nb_samples is 2.
    auto pkt = packet_of({1, 0, 2, 0, 3, 0, 4, 0, 9, 9});
    int got;
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get(), &got), 8);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(frame->nb_samples, 2);
    EXPECT_EQ(frame->ch_layout.nb_channels, 2);
    int16_t s[4];
    std::memcpy(s, frame->data[0], sizeof(s));
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[3], 4);

    frame_unref(frame.get());
    // The remainder on its own is less than one unit, which is an error and not an empty success.
    auto tail = packet_of({9, 9});
    EXPECT_EQ(decode(ctx.get(), frame.get(), tail.get(), &got), ERR_INVALIDDATA);
    EXPECT_EQ(got, 0);
}

TEST(PcmCodecs, DecoderRefusesBadContexts)
{
    int ret;
    auto ctx = open_pcm(find_decoder_by_name("pcm_u8"), 1, &ret);
    ASSERT_TRUE(ctx);
    FramePtr frame(frame_alloc());
    auto pkt = packet_of({0x80});
    int got;
    // The id in the context no longer matches the opened decoder. It is put back before the
    // channel count is cleared, so each refusal has a single cause.
    ctx->codec_id = CODEC_ID_PCM_S8;
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get(), &got), -EINVAL);
    ctx->codec_id = CODEC_ID_PCM_U8;
    ctx->ch_layout.nb_channels = 0;
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get(), &got), -EINVAL);

    // These two layouts depend on bits_per_coded_sample at open time: 0 is refused for the first
    // and 25 for the second.
    EXPECT_FALSE(open_pcm(find_decoder_by_name("pcm_f24le"), 1, &ret, 0));
    EXPECT_EQ(ret, ERR_INVALIDDATA);
    EXPECT_FALSE(open_pcm(find_decoder_by_name("pcm_f16le"), 1, &ret, 25));
    EXPECT_EQ(ret, ERR_INVALIDDATA);
}

TEST(PcmCodecs, HostilePacketSizes)
{
    int ret;
    // Many channels of wide samples: a unit is bigger than the packet.
    auto ctx = open_pcm(find_decoder_by_name("pcm_f64be"), 64, &ret);
    ASSERT_TRUE(ctx);
    FramePtr frame(frame_alloc());
    int got;
    // A unit is 64 channels x 8 bytes = 512 bytes. Sizes 0, 1 and 511 fall short of one, while 513
    // gives one sample per channel and leaves a byte unconsumed.
    for (int size : {0, 1, 511, 513}) {
        auto pkt = packet_of(std::vector<uint8_t>(static_cast<size_t>(size), 0x55));
        const int r = decode(ctx.get(), frame.get(), pkt.get(), &got);
        if (size < 512) {
            EXPECT_EQ(r, ERR_INVALIDDATA) << size;
        } else {
            EXPECT_EQ(r, 512) << size;
            EXPECT_EQ(frame->nb_samples, 1);
        }
        frame_unref(frame.get());
    }
    // A channel count whose unit does not fit an int.
    ctx = open_pcm(find_decoder_by_name("pcm_lxf"), 2, &ret);
    ASSERT_TRUE(ctx);
    // Set after opening, so it is the decode call that has to catch the oversized unit.
    ctx->ch_layout.nb_channels = INT32_MAX;
    auto pkt = packet_of({1, 2, 3, 4, 5});
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get(), &got), ERR_INVALIDDATA);
    ctx->ch_layout.nb_channels = 2;
}

// Decoding through every decoder and encoding back through the matching encoder gives the
// packet back, for every codec that has both.
TEST(PcmCodecs, DecodeEncodeRoundTrip)
{
    for (const PcmCodecInfo *const *p = pcm_codec_infos(); *p; p++) {
        const PcmCodecInfo &info = **p;
        const Codec *enc_codec = find_encoder(info.codec_id);
        ASSERT_NE(find_decoder(info.codec_id), nullptr) << info.codec_id;
        // An encoder must be registered exactly when the table entry has an encode kernel, so
        // neither can be added or removed alone.
        ASSERT_EQ(enc_codec != nullptr, info.encode != nullptr) << info.codec_id;
        if (!enc_codec)
            continue;
        EXPECT_TRUE(enc_codec->capabilities & CODEC_CAP_VARIABLE_FRAME_SIZE);
        int ret;
        auto dec = open_pcm(find_decoder(info.codec_id), 2, &ret);
        ASSERT_TRUE(dec) << ret;
        auto enc = open_pcm(enc_codec, 2, &ret);
        ASSERT_TRUE(enc) << enc_codec->name << " " << ret;
        EXPECT_EQ(enc->bits_per_coded_sample, info.coded_bits);
        // For two channels of 16 bits this gives 4 bytes per block, and the bit rate below is 16 x
        // 2 x 48000 = 1536000.
        EXPECT_EQ(enc->block_align, info.coded_bits * 2 / 8);
        EXPECT_EQ(enc->bit_rate, int64_t{info.coded_bits} * 2 * 48000);

        // Codes that decode to the same sample as another are avoided: 0x7f/0xff for mu-law
        // (both zero), 0x01 for VIDC (negative zero); the float layouts keep NaN out.
        std::vector<uint8_t> bytes(static_cast<size_t>(pcm_packet_size(info, 6, 2)));
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<uint8_t>(0x10 + i * 13);
        // Each 3-byte word carries 16 audio bits in its middle. The outer nibbles are lost in
        // decoding, so they must be zero here for the bytes to compare equal.
        if (info.codec_id == CODEC_ID_PCM_S24DAUD)
            for (size_t i = 0; i < bytes.size(); i += 3)
                bytes[i] &= 0x0f, bytes[i + 2] &= 0xf0;
        auto pkt = packet_of(bytes);
        FramePtr frame(frame_alloc());
        int got;
        ASSERT_EQ(decode(dec.get(), frame.get(), pkt.get(), &got), static_cast<int>(bytes.size()))
            << enc_codec->name;
        PacketPtr out(packet_alloc());
        // Decoding left got at 1, so it is cleared to make the check after encoding meaningful.
        got = 0;
        ASSERT_EQ(enc->codec->cb.encode(enc.get(), out.get(), frame.get(), &got), 0);
        EXPECT_EQ(got, 1);
        ASSERT_EQ(out->size, static_cast<int>(bytes.size())) << enc_codec->name;
        EXPECT_EQ(std::memcmp(out->data, bytes.data(), bytes.size()), 0) << enc_codec->name;
    }
}

TEST(PcmCodecs, EncoderRejectsFramesThatDifferFromTheContext)
{
    int ret;
    auto enc = open_pcm(find_encoder_by_name("pcm_s16be"), 2, &ret);
    ASSERT_TRUE(enc);
    FramePtr frame(frame_alloc());
    frame->format = SAMPLE_FMT_S16;
    frame->nb_samples = 4;
    layout_default(&frame->ch_layout, 2);
    ASSERT_EQ(frame_get_buffer(frame.get(), 32), 0);
    PacketPtr pkt(packet_alloc());
    int got = 0;
    EXPECT_EQ(enc->codec->cb.encode(enc.get(), pkt.get(), frame.get(), &got), 0);
    // 4 samples x 2 channels x 2 bytes.
    EXPECT_EQ(pkt->size, 16);
    packet_unref(pkt.get());

    // From here one frame field at a time departs from the context and is restored before the
    // next, so each -EINVAL can be traced to one mismatch.
    frame->format = SAMPLE_FMT_S32;
    EXPECT_EQ(enc->codec->cb.encode(enc.get(), pkt.get(), frame.get(), &got), -EINVAL);
    frame->format = SAMPLE_FMT_S16;
    frame->ch_layout.nb_channels = 1;
    EXPECT_EQ(enc->codec->cb.encode(enc.get(), pkt.get(), frame.get(), &got), -EINVAL);
    frame->ch_layout.nb_channels = 2;
    frame->nb_samples = 1 << 20; // more than the planes hold
    // The buffer was allocated for 4 samples, while this count would need 4 MiB of input, so the
    // encoder has to compare nb_samples with the plane size before reading.
    EXPECT_EQ(enc->codec->cb.encode(enc.get(), pkt.get(), frame.get(), &got), -EINVAL);

    // Built by hand because open_pcm would fill in the matching sample format. Here the wrong one
    // has to reach codec_open.
    ContextPtr wrong(codec_context_alloc(find_encoder_by_name("pcm_s16be")));
    layout_default(&wrong->ch_layout, 2);
    wrong->sample_rate = 48000;
    wrong->sample_fmt = SAMPLE_FMT_FLT;
    EXPECT_LT(codec_open(wrong.get(), wrong->codec, nullptr), 0);
}

} // namespace

/*
 * Sends a synthetic picture through the libjpeg encoder and decoder and compares the first planes
 * by PSNR, with a lower limit where the quality setting is lower. An unsupported pixel format has
 * to fail in the encoder, and damaged bytes have to fail in the decoder without yielding a frame.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/codec.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/picture_codec.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using namespace zm::test;

const Codec *jpeg_encoder()
{
    return find_encoder_by_name("libjpeg");
}
const Codec *jpeg_decoder()
{
    return find_decoder_by_name("libjpeg");
}

// A smooth picture (JPEG's case) of a packed format.
FramePtr smooth_picture(int width, int height, int fmt)
{
    FramePtr f(frame_alloc());
    f->width = width;
    f->height = height;
    f->format = fmt;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    const int components = fmt == PIX_FMT_GRAY ? 1 : 3;
    // The sine stays between 28 and 228, so the cast to a byte cannot wrap. Rows step by linesize
    // because the buffer may pad them beyond width * components.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++)
                f->data[0][y * f->linesize[0] + x * components + c] =
                    uint8_t(128 + 100 * std::sin((x + 2 * y + 40 * c) * 0.05));
    return f;
}

TEST(LibJpeg, RoundTripWithinQuality)
{
    const struct {
        int fmt;
        const char *options;
        double min_psnr;
    } cases[] = {
        {PIX_FMT_RGB24, "quality=95", 35},
        {PIX_FMT_RGB24, "quality=30", 25},
        {PIX_FMT_GRAY, nullptr, 35},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options ? c.options : "defaults");
        FramePtr picture = smooth_picture(48, 32, c.fmt);
        PictureTrip trip =
            picture_round_trip(jpeg_encoder(), jpeg_decoder(), picture.get(), c.options);
        ASSERT_EQ(trip.encode_result, 0);
        ASSERT_EQ(trip.decode_result, 0);
        ASSERT_TRUE(trip.decoded);
        EXPECT_EQ(trip.decoded->format, c.fmt);
        // The first plane of both holds every sample: compare it as one wide gray picture.
        FramePtr a(frame_clone(picture.get())), b(frame_clone(trip.decoded.get()));
        const int components = c.fmt == PIX_FMT_GRAY ? 1 : 3;
        // An RGB row of 48 pixels is 144 bytes, hence 144 gray pixels. Only the clones are
        // widened.
        a->width = b->width = 48 * components;
        EXPECT_GT(luma_psnr(a.get(), b.get()), c.min_psnr);
    }
    // The buffer is allocated as gray and then relabelled, so no chroma planes back the new
    // format: the encoder must refuse on the format alone.
    FramePtr yuv = smooth_picture(16, 16, PIX_FMT_GRAY);
    yuv->format = PIX_FMT_YUV420P;
    EXPECT_EQ(picture_round_trip(jpeg_encoder(), jpeg_decoder(), yuv.get()).encode_result, -EINVAL);
}

TEST(LibJpeg, DamagedFilesAreErrors)
{
    FramePtr picture = smooth_picture(32, 16, PIX_FMT_RGB24);
    PictureTrip trip = picture_round_trip(jpeg_encoder(), jpeg_decoder(), picture.get());
    ASSERT_EQ(trip.decode_result, 0);
    // A good file cut after 20 bytes, a frame header whose length covers only the length field
    // itself, and bytes with no JPEG marker at all.
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(trip.coded.begin(), trip.coded.begin() + 20),
        {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02},
        {1, 2, 3},
    };
    for (const auto &bytes : bad) {
        std::vector<PacketPtr> packets;
        packets.push_back(packet_with(bytes));
        DecodedVideo dec = decode_video(jpeg_decoder(), {}, packets);
        EXPECT_EQ(dec.error, ERR_INVALIDDATA);
        EXPECT_TRUE(dec.frames.empty());
    }
}

} // namespace

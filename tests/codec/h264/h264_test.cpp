#include <gtest/gtest.h>

#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tests/codec/external/video_round_trip.h"

namespace {

using namespace zm::test;

const Codec *x264()
{
    return find_encoder_by_name("libx264");
}
const Codec *openh264()
{
    return find_decoder_by_name("libopenh264");
}

TEST(H264, X264ToOpenH264KeepsOrderTimingAndPictures)
{
    const struct {
        VideoSettings s;
        double min_psnr;
    } cases[] = {
        {{64, 48, 12, "preset=ultrafast:crf=18", 0}, 30},
        {{64, 48, 12, "preset=medium:bf=2:g=5:qp=20", 0}, 30},
        {{80, 64, 8, "preset=fast:tune=zerolatency:b=400000", CODEC_FLAG_GLOBAL_HEADER}, 25},
        {{64, 48, 6, "x264-params=keyint=3:bframes=1:ref=2", 0}, 28},
    };
    for (const auto &c : cases) {
        EncodedVideo enc = check_video_round_trip(x264(), openh264(), c.s, c.min_psnr);
        // Parameter sets in the stream header only when asked for.
        EXPECT_EQ(!enc.extradata.empty(), bool(c.s.flags & CODEC_FLAG_GLOBAL_HEADER));
    }
}

TEST(H264, RefusesBadOptionsAndSurvivesDamage)
{
    const char *bad[] = {"preset=warpspeed", "tune=nonsense", "profile=ultra",
                         "x264-params=nosuchkey=1", "x264-params=keyint=abc"};
    for (const char *options : bad) {
        SCOPED_TRACE(options);
        EXPECT_EQ(encode_video(x264(), {64, 48, 1, options, 0}).open_result, -EINVAL);
    }

    EncodedVideo enc = encode_video(x264(), {64, 48, 6, "preset=ultrafast", 0});
    ASSERT_EQ(enc.open_result, 0);
    ASSERT_EQ(enc.packets.size(), 6u);
    // Damage the middle of a picture and drop another: the decoder conceals or reports, and
    // gives no more pictures than it was sent.
    PacketPtr &hit = enc.packets[3];
    for (int i = hit->size / 2; i < hit->size; i++)
        hit->data[i] ^= 0xA5;
    enc.packets.erase(enc.packets.begin() + 4);
    DecodedVideo dec = decode_video(openh264(), enc.extradata, enc.packets);
    EXPECT_EQ(dec.open_result, 0);
    EXPECT_LE(dec.frames.size(), 5u);
    EXPECT_GE(dec.frames.size(), 3u);

    // avcC extradata that lies about its lengths.
    std::vector<PacketPtr> none;
    EXPECT_EQ(decode_video(openh264(), {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x00, 0x40, 0x67}, none)
                  .open_result,
              ERR_INVALIDDATA);
}

} // namespace

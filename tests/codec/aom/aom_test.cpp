#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/aom/aom_codecs.h"
#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tests/codec/external/ivf_file.h"
#include "tests/codec/external/video_round_trip.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"

namespace {

using namespace zm::test;

const Codec *aom()
{
    return find_encoder_by_name("libaom-av1");
}

const Codec *dav1d()
{
    return find_decoder_by_name("libdav1d");
}

TEST(Aom, RoundTripKeepsOrderTimingAndPictures)
{
    ASSERT_TRUE(aom() && dav1d());
    check_video_round_trip(aom(), dav1d(), {64, 48, 10, "cpu-used=8:crf=20", 0}, 30);
    // A bit rate, a short key-frame distance and look-ahead with hidden alternate references:
    // still one packet per picture, in order.
    check_video_round_trip(aom(), dav1d(),
                           {64, 48, 12, "cpu-used=8:b=400000:g=4:lag-in-frames=8", 0}, 26);
    check_video_round_trip(aom(), dav1d(),
                           {64, 48, 6, "usage=realtime:cpu-used=10:aom-params=enable-cdef=0", 0},
                           26);
}

// The stream header as av1C: marker and version, profile 0, 4:2:0, then the sequence header.
TEST(Aom, GlobalHeaderIsAnAv1cRecord)
{
    EncodedVideo enc = encode_video(aom(), {64, 48, 2, "cpu-used=8", CODEC_FLAG_GLOBAL_HEADER});
    ASSERT_EQ(enc.open_result, 0);
    ASSERT_GT(enc.extradata.size(), 6u);
    EXPECT_EQ(enc.extradata[0], 0x81);
    EXPECT_EQ(enc.extradata[1] >> 5, 0);       // profile
    EXPECT_EQ(enc.extradata[2] & 0x0c, 0x0c); // subsampling x and y
    EXPECT_EQ((enc.extradata[4] >> 3) & 15, 1); // a sequence header OBU
    DecodedVideo dec = decode_video(dav1d(), enc.extradata, enc.packets);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.frames.size(), 2u);

    // Records of headers that hold no sequence header, or are cut, are refused.
    const uint8_t padding_only[] = {0x7a, 0x02, 0x00, 0x00};
    EXPECT_TRUE(zm::detail::av1_config_record(padding_only, sizeof padding_only, {0, 8, 1, 1})
                    .empty());
    EXPECT_TRUE(zm::detail::av1_config_record(enc.extradata.data() + 4, 3, {0, 8, 1, 1}).empty());
}

TEST(Aom, RefusesBadSettings)
{
    EXPECT_LT(encode_video(aom(), {64, 48, 1, "aom-params=no-such-option=1", 0}).open_result, 0);
    EXPECT_LT(encode_video(aom(), {64, 48, 1, "cpu-used=99", 0}).open_result, 0);
    EXPECT_LT(encode_video(aom(), {64, 48, 1, "usage=sometimes", 0}).open_result, 0);
}

// The dav1d tool decodes our streams to exactly our decoder's pictures.
TEST(Aom, StreamsDecodeWithTheDav1dTool)
{
    if (!zm_test::have_program("dav1d"))
        GTEST_SKIP() << "the dav1d tool is not installed";
    TempDir dir;
    EncodedVideo enc = encode_video(aom(), {64, 48, 8, "cpu-used=8:crf=24", 0});
    ASSERT_EQ(enc.open_result, 0);
    std::vector<std::vector<uint8_t>> units;
    for (const PacketPtr &pkt : enc.packets)
        units.emplace_back(pkt->data, pkt->data + pkt->size);
    write_file(dir.file("ours.ivf"), ivf_file("AV01", 64, 48, units));
    int status = 0;
    zm_test::run_command("dav1d -q -i " + dir.file("ours.ivf") + " -o " + dir.file("peer.yuv"),
                         &status);
    ASSERT_EQ(status, 0);
    DecodedVideo ours = decode_video(dav1d(), {}, enc.packets);
    ASSERT_EQ(ours.frames.size(), 8u);
    EXPECT_EQ(read_file(dir.file("peer.yuv")), i420_bytes(ours.frames));
}

} // namespace

/*
 * Puts the libvpx encoders and decoders for VP8 and VP9 through a round trip, through bad input,
 * and through a comparison with the vpxenc and vpxdec programs. Generated pictures become packets,
 * and the packets go back through the matching decoder found under the same name. In the
 * comparison, streams cross over in both directions through IVF files in a temporary directory,
 * and raw I420 bytes are what gets compared. That part is skipped when either program is absent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/ivf_file.h"
#include "tests/codec/external/video_round_trip.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"

namespace {

using namespace zm::test;

// The third character of fourcc also selects the codec argument for vpxenc, so the two strings
// have to describe the same codec.
struct Flavour {
    const char *name; // of both records
    const char *fourcc;
};
const Flavour FLAVOURS[] = {{"libvpx", "VP80"}, {"libvpx-vp9", "VP90"}};

TEST(Vpx, RoundTripKeepsOrderTimingAndPictures)
{
    for (const Flavour &f : FLAVOURS) {
        SCOPED_TRACE(f.name);
        const Codec *enc = find_encoder_by_name(f.name);
        const Codec *dec = find_decoder_by_name(f.name);
        ASSERT_TRUE(enc && dec);
        check_video_round_trip(enc, dec, {64, 48, 10, "deadline=realtime:cpu-used=8:b=300000", 0},
                               28);
        check_video_round_trip(enc, dec, {64, 48, 8, "crf=20:g=4:lag-in-frames=0", 0}, 30);
    }
    // VP9 with its look-ahead and hidden alternate references still gives one packet a picture.
    const Codec *vp9 = find_encoder_by_name("libvpx-vp9");
    check_video_round_trip(vp9, find_decoder_by_name("libvpx-vp9"),
                           {64, 48, 12, "crf=30:lag-in-frames=8:auto-alt-ref=1:cpu-used=4", 0}, 28);
}

TEST(Vpx, RefusesBadSettingsAndBadPackets)
{
    EXPECT_EQ(
        encode_video(find_encoder_by_name("libvpx"), {64, 48, 1, "auto-alt-ref=1", 0}).open_result,
        -EINVAL);
    // Only the sign is checked here, so any negative result passes, while the VP8 case above
    // insists on -EINVAL.
    EXPECT_LT(
        encode_video(find_encoder_by_name("libvpx-vp9"), {64, 48, 1, "cpu-used=99", 0}).open_result,
        0);
    for (const Flavour &f : FLAVOURS) {
        SCOPED_TRACE(f.name);
        std::vector<PacketPtr> packets;
        // 9d 01 2a is the VP8 key frame start code, which in a real frame comes after a three-byte
        // frame tag. Here it opens the packet, so neither this nor the run of 0x55 is a valid
        // frame.
        packets.push_back(packet_with({0x9d, 0x01, 0x2a, 0xFF, 0xFF, 0xFF}));
        packets.push_back(packet_with(std::vector<uint8_t>(100, 0x55)));
        DecodedVideo dec = decode_video(find_decoder_by_name(f.name), {}, packets);
        // Opening succeeds, so the error below can only come from the packets.
        EXPECT_EQ(dec.open_result, 0);
        EXPECT_EQ(dec.error, ERR_INVALIDDATA);
        EXPECT_TRUE(dec.frames.empty());
    }
}

// libvpx's own tools: vpxdec decodes our streams to our decoder's pictures, and our decoder
// decodes vpxenc's streams to vpxdec's pictures, byte for byte.
TEST(Vpx, AgreesWithTheVpxTools)
{
    if (!zm_test::have_program("vpxenc") || !zm_test::have_program("vpxdec"))
        GTEST_SKIP() << "vpx-tools (vpxenc, vpxdec) is not installed";
    for (const Flavour &f : FLAVOURS) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        EncodedVideo enc =
            encode_video(find_encoder_by_name(f.name), {64, 48, 6, "deadline=realtime", 0});
        ASSERT_EQ(enc.open_result, 0);
        std::vector<std::vector<uint8_t>> frames;
        for (const PacketPtr &pkt : enc.packets)
            frames.emplace_back(pkt->data, pkt->data + pkt->size);
        write_file(dir.file("ours.ivf"), ivf_file(f.fourcc, 64, 48, frames));
        int status = 0;
        zm_test::run_command(
            "vpxdec --i420 -o " + dir.file("peer.yuv") + " " + dir.file("ours.ivf"), &status);
        ASSERT_EQ(status, 0);
        // Our decoder gets the packets straight from the encoder while vpxdec reads them from the
        // IVF file, so a match also covers what ivf_file wrote.
        DecodedVideo ours = decode_video(find_decoder_by_name(f.name), {}, enc.packets);
        ASSERT_EQ(ours.frames.size(), 6u);
        EXPECT_EQ(read_bytes(dir.file("peer.yuv")), i420_bytes(ours.frames));

        // The tools' stream the other way: raw pictures in, vpxenc, then both decoders.
        std::vector<FramePtr> source;
        for (int i = 0; i < 6; i++)
            source.push_back(test_picture(64, 48, i));
        write_file(dir.file("in.yuv"), i420_bytes(source));
        // "VP80" has '8' at index 2 and gives vp8; "VP90" has '9' there and gives vp9. The &&
        // makes status cover both programs, since vpxdec runs only if vpxenc succeeded.
        zm_test::run_command(
            std::string("vpxenc --quiet --codec=") + (f.fourcc[2] == '8' ? "vp8" : "vp9") +
                " --i420 -w 64 -h 48 --rt --cpu-used=8 --ivf -o " + dir.file("peer.ivf") + " " +
                dir.file("in.yuv") + " 2>/dev/null" + " && vpxdec --i420 -o " +
                dir.file("peer2.yuv") + " " + dir.file("peer.ivf"),
            &status);
        ASSERT_EQ(status, 0);
        std::vector<PacketPtr> packets;
        for (const std::vector<uint8_t> &frame : ivf_frames(read_bytes(dir.file("peer.ivf"))))
            packets.push_back(packet_with(frame));
        ASSERT_EQ(packets.size(), 6u);
        DecodedVideo theirs = decode_video(find_decoder_by_name(f.name), {}, packets);
        EXPECT_EQ(theirs.error, 0);
        EXPECT_EQ(read_bytes(dir.file("peer2.yuv")), i420_bytes(theirs.frames));
    }
}

} // namespace

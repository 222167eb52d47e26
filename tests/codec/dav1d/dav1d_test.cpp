/*
 * Tests the decoder registered as libdav1d against outside programs and against undecodable input.
 * The first test writes generated pictures as raw I420, has aomenc code them and the dav1d tool
 * decode them, then feeds the same IVF stream to our decoder and compares the two outputs. The
 * second needs no tools and expects an error and no frames.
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

// Found by name and not by codec id, so the tests cannot end up on another decoder for the same
// format.
const Codec *dav1d()
{
    return find_decoder_by_name("libdav1d");
}

// aomenc codes the test pictures; our decoder gives dav1d's own pictures byte for byte, in
// order with their timestamps, and close to the source.
TEST(Dav1d, DecodesAomencStreamsAsTheDav1dToolDoes)
{
    if (!zm_test::have_program("aomenc") || !zm_test::have_program("dav1d"))
        GTEST_SKIP() << "aomenc (aom-tools) or the dav1d tool is not installed";
    TempDir dir;
    const int frames = 6;
    std::vector<FramePtr> source;
    for (int i = 0; i < frames; i++)
        source.push_back(test_picture(64, 48, i));
    write_file(dir.file("in.yuv"), i420_bytes(source));
    int status = 0;
    // The two commands are joined by &&, so status is 0 only if coding and reference decoding both
    // worked.
    zm_test::run_command("aomenc --quiet --i420 -w 64 -h 48 --fps=25/1 --limit=6 --cpu-used=9 "
                         "--end-usage=q --cq-level=10 --ivf -o " +
                             dir.file("t.ivf") + " " + dir.file("in.yuv") +
                             " 2>/dev/null && dav1d -q -i " + dir.file("t.ivf") + " -o " +
                             dir.file("peer.yuv"),
                         &status);
    ASSERT_EQ(status, 0);
    std::vector<PacketPtr> packets;
    // Packets are numbered 0 to 5 in stream order, and the decoded frames must carry the same
    // numbers back.
    int64_t pts = 0;
    for (const std::vector<uint8_t> &tu : ivf_frames(read_bytes(dir.file("t.ivf")))) {
        packets.push_back(packet_with(tu));
        packets.back()->pts = pts++;
    }
    ASSERT_EQ(int(packets.size()), frames);
    DecodedVideo dec = decode_video(dav1d(), {}, packets);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    ASSERT_EQ(int(dec.frames.size()), frames);
    // Equality with the tool shows that our output path loses nothing; the PSNR check below guards
    // against both agreeing on a wrong picture.
    EXPECT_EQ(read_bytes(dir.file("peer.yuv")), i420_bytes(dec.frames));
    for (int i = 0; i < frames; i++) {
        EXPECT_EQ(dec.frames[size_t(i)]->pts, i);
        EXPECT_GT(luma_psnr(source[size_t(i)].get(), dec.frames[size_t(i)].get()), 30);
    }
}

TEST(Dav1d, ReportsGarbageWithoutPictures)
{
    std::vector<PacketPtr> packets;
    packets.push_back(packet_with({0x12, 0x00, 0x0A, 0x0B, 0x00, 0x00, 0x00, 0x24}));
    packets.push_back(packet_with(std::vector<uint8_t>(64, 0xFF)));
    DecodedVideo dec = decode_video(dav1d(), {}, packets);
    EXPECT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, ERR_INVALIDDATA);
    EXPECT_TRUE(dec.frames.empty());
}

} // namespace

/*
 * Tests the libpng encoder and decoder by passing generated pictures through both, by feeding the
 * decoder damaged files, and by exchanging files with GStreamer. The shared helpers run the codecs
 * and return result codes with the coded bytes or decoded frames, which the tests compare with the
 * source picture. The GStreamer test is skipped where gst-launch-1.0 is not installed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/picture_codec.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using namespace zm::test;

const Codec *png_encoder()
{
    return find_encoder_by_name("libpng");
}
const Codec *png_decoder()
{
    return find_decoder_by_name("libpng");
}

TEST(LibPng, EveryFormatComesBackExactly)
{
    // Gray and RGB, with and without alpha, at 8 and 16 bits. The 16-bit formats are big-endian,
    // the order in which PNG stores its samples.
    const int formats[] = {PIX_FMT_RGB24,   PIX_FMT_RGBA,     PIX_FMT_GRAY,     PIX_FMT_YA8,
                           PIX_FMT_RGB48BE, PIX_FMT_RGBA64BE, PIX_FMT_GRAY16BE, PIX_FMT_YA16BE};
    for (int fmt : formats) {
        SCOPED_TRACE(fmt);
        FramePtr picture = pattern_picture(37, 21, fmt);
        PictureTrip trip =
            picture_round_trip(png_encoder(), png_decoder(), picture.get(), "compression_level=9");
        ASSERT_EQ(trip.encode_result, 0);
        ASSERT_EQ(trip.decode_result, 0);
        ASSERT_TRUE(trip.decoded);
        EXPECT_TRUE(same_pixels(picture.get(), trip.decoded.get()));
    }
    // PNG has no subsampled YUV colour type, so the encoder must refuse the picture and not
    // convert it.
    FramePtr yuv = pattern_picture(16, 16, PIX_FMT_YUV420P);
    EXPECT_EQ(picture_round_trip(png_encoder(), png_decoder(), yuv.get()).encode_result, -EINVAL);
}

TEST(LibPng, DamagedFilesAreErrors)
{
    FramePtr picture = pattern_picture(32, 16, PIX_FMT_RGB24);
    PictureTrip trip = picture_round_trip(png_encoder(), png_decoder(), picture.get());
    // The intact file has to decode first, so the errors below can only come from the damage.
    ASSERT_EQ(trip.decode_result, 0);
    // Half a file, the 8-byte PNG signature alone, and bytes that are not PNG at all.
    std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(trip.coded.begin(), trip.coded.begin() + long(trip.coded.size() / 2)),
        std::vector<uint8_t>(trip.coded.begin(), trip.coded.begin() + 8),
        {1, 2, 3},
    };
    std::vector<uint8_t> huge = trip.coded; // IHDR claims 2^31-1 x 2^31-1 (its CRC now wrong)
    // Width starts at byte 16, after the 8-byte signature and the chunk's 4-byte length and 4-byte
    // type; height follows at byte 20. Both become 0x7FFFFFFF.
    huge[16] = huge[20] = 0x7F;
    huge[17] = huge[18] = huge[19] = huge[21] = huge[22] = huge[23] = 0xFF;
    bad.push_back(huge);
    for (const auto &bytes : bad) {
        std::vector<PacketPtr> packets;
        packets.push_back(packet_with(bytes));
        DecodedVideo dec = decode_video(png_decoder(), {}, packets);
        EXPECT_EQ(dec.error, ERR_INVALIDDATA);
        EXPECT_TRUE(dec.frames.empty());
    }
}

// GStreamer's pngdec reads our file back to the same bytes, and our decoder reads pngenc's.
TEST(LibPng, AgreesWithGstreamer)
{
    if (!zm_test::have_program("gst-launch-1.0"))
        GTEST_SKIP() << "GStreamer (gst-launch-1.0) is not installed";
    TempDir dir;
    FramePtr picture = pattern_picture(64, 32, PIX_FMT_RGB24);
    PictureTrip trip = picture_round_trip(png_encoder(), png_decoder(), picture.get());
    ASSERT_EQ(trip.decode_result, 0);
    write_file(dir.file("ours.png"), trip.coded);
    std::vector<uint8_t> raw;
    // Copies only the 64 x 3 visible bytes of each row, because linesize may include padding that
    // the raw file must not contain.
    for (int y = 0; y < 32; y++)
        raw.insert(raw.end(), picture->data[0] + y * picture->linesize[0],
                   picture->data[0] + y * picture->linesize[0] + 64 * 3);
    write_file(dir.file("in.rgb"), raw);
    int status = 0;
    // The && makes status cover both pipelines. The blocksize is one whole picture, 64 x 32 x 3 =
    // 6144 bytes, so pngenc receives it as a single frame.
    zm_test::run_command(
        "gst-launch-1.0 -q filesrc location=" + dir.file("ours.png") +
            " ! pngdec ! video/x-raw,format=RGB ! filesink location=" + dir.file("peer.rgb") +
            " && gst-launch-1.0 -q filesrc location=" + dir.file("in.rgb") +
            " blocksize=6144 ! video/x-raw,format=RGB,width=64,height=32,"
            "framerate=1/1 ! pngenc ! filesink location=" +
            dir.file("peer.png"),
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_bytes(dir.file("peer.rgb")), raw);
    std::vector<PacketPtr> packets;
    packets.push_back(packet_with(read_bytes(dir.file("peer.png"))));
    DecodedVideo dec = decode_video(png_decoder(), {}, packets);
    ASSERT_EQ(dec.frames.size(), 1u);
    EXPECT_TRUE(same_pixels(picture.get(), dec.frames[0].get()));
}

} // namespace

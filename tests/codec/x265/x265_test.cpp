/*
 * Encodes generated pictures with libx265 and has libde265, an independent decoder, read the
 * streams back. Packet timing, key flag and stream header are checked first, then each decoded
 * picture is matched to its source by position, pts and luma PSNR. Without ZM_HAVE_LIBDE265 that
 * test is skipped, while the test of refused options still runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "tests/codec/external/video_round_trip.h"

#ifdef ZM_HAVE_LIBDE265
#include <libde265/de265.h>
#endif

// x265 3.5 keeps some of its own allocations past x265_encoder_close (parameter copies, filter
// buffers): the leak checker is told to look past the library, not past our code.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}

namespace {

using namespace zm::test;

const Codec *x265()
{
    return find_encoder_by_name("libx265");
}

#ifdef ZM_HAVE_LIBDE265
// The stream header and packets through libde265; the luma PSNR of each picture against the
// source in presentation order, and their pts.
void check_with_libde265(const EncodedVideo &enc, const VideoSettings &s, double min_psnr)
{
    de265_decoder_context *dec = de265_new_decoder();
    ASSERT_TRUE(dec);
    // With a global header the parameter sets are in the extradata, so they have to reach the
    // decoder before the first packet.
    if (!enc.extradata.empty())
        de265_push_data(dec, enc.extradata.data(), int(enc.extradata.size()), 0, nullptr);
    for (const PacketPtr &pkt : enc.packets)
        ASSERT_EQ(de265_push_data(dec, pkt->data, pkt->size, pkt->pts, nullptr), DE265_OK);
    // Marks the end of input, so that pictures held back for reordering are released too.
    de265_flush_data(dec);
    int index = 0;
    // de265_decode clears more once it has nothing left to do. One call may make several pictures
    // ready or none, hence the inner loop.
    for (int more = 1; more;) {
        de265_error err = de265_decode(dec, &more);
        ASSERT_TRUE(err == DE265_OK || err == DE265_ERROR_WAITING_FOR_INPUT_DATA) << err;
        while (const de265_image *img = de265_get_next_picture(dec)) {
            SCOPED_TRACE(index);
            FramePtr ref = test_picture(s.width, s.height, index);
            FramePtr got(frame_alloc());
            got->width = de265_get_image_width(img, 0);
            got->height = de265_get_image_height(img, 0);
            int stride = 0;
            got->data[0] = const_cast<uint8_t *>(de265_get_image_plane(img, 0, &stride));
            got->linesize[0] = stride;
            EXPECT_EQ(de265_get_image_PTS(img), index);
            EXPECT_GT(luma_psnr(ref.get(), got.get()), min_psnr);
            // The plane belongs to libde265 and was only borrowed for the PSNR, so the pointer is
            // dropped before the frame is released.
            got->data[0] = nullptr;
            index++;
        }
    }
    EXPECT_EQ(index, s.frames);
    de265_free_decoder(dec);
}
#endif

TEST(X265, StreamsDecodeWithLibde265InOrder)
{
#ifndef ZM_HAVE_LIBDE265
    GTEST_SKIP() << "libde265 is not installed";
#else
    const struct {
        VideoSettings s;
        double min_psnr;
    } cases[] = {
        {{64, 64, 8, "preset=ultrafast:crf=20", 0}, 30},
        {{64, 64, 8, "preset=fast:qp=22:bf=3:g=4", CODEC_FLAG_GLOBAL_HEADER}, 30},
        {{64, 64, 6, "preset=ultrafast:b=300000:x265-params=keyint=2:bframes=0", 0}, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s.options);
        EncodedVideo enc = encode_video(x265(), c.s);
        ASSERT_EQ(enc.open_result, 0);
        EXPECT_EQ(enc.error, 0);
        ASSERT_EQ(int(enc.packets.size()), c.s.frames);
        EXPECT_TRUE(enc.packets.front()->flags & PKT_FLAG_KEY);
        EXPECT_EQ(!enc.extradata.empty(), bool(c.s.flags & CODEC_FLAG_GLOBAL_HEADER));
        for (size_t i = 0; i < enc.packets.size(); i++) {
            // With B-frames, coding order differs from presentation order. Packets with pts 0, 3,
            // 1, 2 could carry dts -1, 0, 1, 2: strictly rising, and never later than their own
            // pts.
            EXPECT_LE(enc.packets[i]->dts, enc.packets[i]->pts);
            if (i)
                EXPECT_LT(enc.packets[i - 1]->dts, enc.packets[i]->dts);
        }
        check_with_libde265(enc, c.s, c.min_psnr);
    }
#endif
}

TEST(X265, RefusesBadOptions)
{
    const char *bad[] = {"preset=warpspeed", "tune=nonsense", "profile=ultra",
                         "x265-params=nosuchkey=1", "x265-params=bframes=abc"};
    // Shows that the size and a good preset do open, so the refusals in the loop come from the
    // option strings.
    EXPECT_EQ(encode_video(x265(), {64, 64, 1, "preset=ultrafast", 0}).open_result, 0);
    for (const char *options : bad) {
        SCOPED_TRACE(options);
        EXPECT_EQ(encode_video(x265(), {64, 64, 1, options, 0}).open_result, -EINVAL);
    }
    // Smaller than one coding tree unit: x265 refuses, and so do we.
    EXPECT_EQ(encode_video(x265(), {32, 32, 1, nullptr, 0}).open_result, -EINVAL);
}

} // namespace

/*
 * The V4L2 memory-to-memory decoder wrappers run here against a fake device whose node each test
 * can configure. Packets carry a picture made from a seed, and decoded frames are compared with
 * the test picture of the same seed. Timestamps are ten times the seed in most streams, which ties
 * a frame to its packet whatever order it arrives in. The device is created before the context and
 * so outlives it, which lets tests read its counts of open descriptors and mappings after the
 * codec has closed. Other tests make the device misbehave and check the error code and log text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/packet/packet_side_data.h"
#include "codec/v4l2/m2m_codecs.h"
#include "fakes/fake_m2m.h"
#include "support/log_capture.h"
#include "tests/codec/v4l2/m2m_test_util.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/hw/drm_frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::fake::DqbufFault;
using zm::fake::FakeM2mDevice;
using zm::fake::FakeM2mNode;
using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::LogCaptureOptions;
using zm::test::PacketPtr;
using zm::test::picture_packet;

// For tests that look for messages which the default capture options might leave out.
LogCaptureOptions every_line()
{
    LogCaptureOptions o;
    o.max_level = LogCaptureOptions::kEveryLevel;
    o.set_level = LOG_TRACE;
    return o;
}

// The context is returned even when opening fails, with the result in ret, so the caller must
// check ret before decoding. The options are consumed: they are freed here on success and failure
// alike, and callers must not free them.
ContextPtr open_decoder(const Codec *codec, int *ret, Dictionary *opts = nullptr,
                        void (*setup)(CodecContext *) = nullptr)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->pkt_timebase = {1, 25};
    // Runs between allocation and open because the open reads the fields it sets, such as coded
    // size, extradata and get_format.
    if (setup)
        setup(ctx.get());
    *ret = codec_open(ctx.get(), codec, &opts);
    dict_free(&opts);
    return ctx;
}

const Codec *mpeg2() { return &zm::detail::mpeg2_v4l2m2m_decoder; }

// Picture i uses seed first_seed + i and timestamp ten times that, so first_seed 5 with count 2
// gives timestamps 50 and 60. The first packet of each call is marked as a key frame, so a second
// batch starts with a key frame again.
std::vector<PacketPtr> pictures(int w, int h, int count, int first_seed = 0)
{
    std::vector<PacketPtr> out;
    for (int i = 0; i < count; i++)
        out.push_back(picture_packet(w, h, first_seed + i, 10 * (first_seed + i), i == 0));
    return out;
}

struct LayoutCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    bool mplane;
    uint32_t fourcc;
    int pix_fmt;
};

class DecoderLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Each picture comes back exactly, with the timestamps of its own packet, in every buffer layout
// the queues handle; closing leaves no descriptor or mapping behind.
TEST_P(DecoderLayouts, PicturesAndTimestampsRoundTrip)
{
    const LayoutCase &c = GetParam();
    FakeM2mNode node;
    node.mplane = c.mplane;
    // Offering a single raw format leaves the decoder no choice, so the expected pixel format is
    // certain.
    node.raw_formats = {c.fourcc};
    FakeM2mDevice dev({node});
    {
        int ret;
        ContextPtr ctx = open_decoder(mpeg2(), &ret);
        ASSERT_EQ(ret, 0);
        std::vector<PacketPtr> packets = pictures(64, 48, 5);
        std::vector<FramePtr> frames;
        // End of stream is the normal result here: the packets were sent, the decoder was drained
        // and the frames collected.
        EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
        ASSERT_EQ(frames.size(), 5u);
        for (size_t i = 0; i < frames.size(); i++) {
            const Frame *f = frames[i].get();
            EXPECT_EQ(f->format, c.pix_fmt);
            EXPECT_EQ(f->width, 64);
            EXPECT_EQ(f->height, 48);
            EXPECT_EQ(f->pts, int64_t(10 * i));
            EXPECT_EQ(zm::test::frame_i420(f), FakeM2mDevice::test_picture(64, 48, int(i))) << "frame " << i;
            EXPECT_EQ(bool(f->flags & FRAME_FLAG_KEY), i == 0);
        }
        EXPECT_EQ(ctx->pix_fmt, c.pix_fmt);
        // Frames can hold device buffers, so they are released first; the context follows at the
        // end of the scope, and the counts below are read with both gone.
        frames.clear();
    }
    EXPECT_EQ(dev.stats().open_fds, 0);
    EXPECT_EQ(dev.stats().live_mappings, 0);
}

// NV12M keeps luma and chroma in separate memory planes while NV12 holds both in one, yet both
// must come out as the same pixel format.
INSTANTIATE_TEST_SUITE_P(M2mDecoder, DecoderLayouts,
                         ::testing::Values(LayoutCase{"mplane_nv12", true, V4L2_PIX_FMT_NV12, PIX_FMT_NV12},
                                           LayoutCase{"mplane_yu12", true, V4L2_PIX_FMT_YUV420, PIX_FMT_YUV420P},
                                           LayoutCase{"splane_yu12", false, V4L2_PIX_FMT_YUV420, PIX_FMT_YUV420P},
                                           LayoutCase{"splane_nv12", false, V4L2_PIX_FMT_NV12, PIX_FMT_NV12},
                                           LayoutCase{"two_planes", true, V4L2_PIX_FMT_NV12M, PIX_FMT_NV12}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(M2mDecoder, RecordsDescribeTheWrapper)
{
    // Looked up by name, so this also checks that the decoder is registered.
    const Codec *c = find_decoder_by_name("vp9_v4l2m2m");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->long_name, "V4L2 mem2mem VP9 decoder wrapper");
    EXPECT_STREQ(c->wrapper_name, "v4l2m2m");
    EXPECT_STREQ(c->priv_class->name, "vp9_v4l2m2m_decoder");
    EXPECT_EQ(c->capabilities, CODEC_CAP_DELAY | CODEC_CAP_AVOID_PROBING | CODEC_CAP_HARDWARE);
    const CodecHWConfig *hw = codec_get_hw_config(c, 0);
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->pix_fmt, PIX_FMT_DRM_PRIME);
    EXPECT_EQ(hw->methods, HW_CONFIG_METHOD_INTERNAL);
    // A null second entry shows that the list holds one configuration.
    EXPECT_EQ(codec_get_hw_config(c, 1), nullptr);
    // These filters turn length-prefixed units into start-code form before the packets reach the
    // wrapper.
    EXPECT_STREQ(zm::detail::h264_v4l2m2m_decoder.bsfs, "h264_mp4toannexb");
    EXPECT_STREQ(zm::detail::hevc_v4l2m2m_decoder.bsfs, "hevc_mp4toannexb");
}

// The offered formats end with -1. Returning -1 when DRM PRIME is missing refuses the others
// instead of silently taking a software format.
int pick_drm_prime(CodecContext *, const int *fmts)
{
    for (const int *p = fmts; *p != -1; p++)
        if (*p == PIX_FMT_DRM_PRIME)
            return *p;
    return -1;
}

// "drm_prime" pictures reference the device's exported buffers; downloading one gives the
// picture, and a frame that outlives its codec frees only its own memory.
TEST(M2mDecoder, DrmPrimeFramesOutliveTheCodec)
{
    FakeM2mDevice dev;
    // Declared outside the inner scope so that it outlives the context, but after the device so
    // that it is still destroyed first.
    FramePtr kept;
    {
        int ret;
        ContextPtr ctx = open_decoder(mpeg2(), &ret, nullptr, [](CodecContext *c) { c->get_format = pick_drm_prime; });
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(ctx->pix_fmt, PIX_FMT_DRM_PRIME);
        // The hardware format says only how frames are passed; the pixel layout inside the buffers
        // is reported here.
        EXPECT_EQ(ctx->sw_pix_fmt, PIX_FMT_NV12);
        std::vector<PacketPtr> packets = pictures(64, 48, 3);
        std::vector<FramePtr> frames;
        EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_GT(dev.stats().exported_fds, 0);
        for (size_t i = 0; i < frames.size(); i++) {
            const Frame *f = frames[i].get();
            ASSERT_EQ(f->format, PIX_FMT_DRM_PRIME);
            ASSERT_NE(f->hw_frames_ctx, nullptr);
            // In a DRM PRIME frame data[0] points to a descriptor and not to pixels.
            const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(f->data[0]);
            EXPECT_EQ(drm_frame_descriptor_check(desc), 0);
            EXPECT_EQ(desc->layers[0].nb_planes, 2);
            FramePtr sw(frame_alloc());
            // The format set on the empty destination selects the layout of the download.
            sw->format = PIX_FMT_NV12;
            ASSERT_EQ(hwframe_transfer_data(sw.get(), f, 0), 0);
            EXPECT_EQ(zm::test::frame_i420(sw.get()), FakeM2mDevice::test_picture(64, 48, int(i)));
        }
        // The other two frames are released at the end of the scope, along with the context.
        kept = std::move(frames[1]);
    }
    // The context is gone, but the kept frame still refers to its buffer, so a mapping must
    // survive until the reset. After that nothing may be left.
    EXPECT_GT(dev.stats().live_mappings, 0);
    kept.reset();
    EXPECT_EQ(dev.stats().live_mappings, 0);
    EXPECT_EQ(dev.stats().exported_fds, 0);
    EXPECT_EQ(dev.stats().open_fds, 0);
}

// A device that hands pictures back in another order still gives each its own timestamps.
TEST(M2mDecoder, ReorderedPicturesKeepTheirTimestamps)
{
    FakeM2mNode node;
    node.reorder_pairs = true;
    FakeM2mDevice dev({node});
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    // The first picture sets the stream size; the rest are submitted in pairs.
    std::vector<PacketPtr> packets = pictures(32, 32, 7);
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    ASSERT_EQ(frames.size(), 7u);
    bool out_of_order = false;
    for (size_t i = 0; i < frames.size(); i++) {
        // The seed is recovered from the timestamp, so pts 30 must carry picture 3 at whatever
        // position it arrives. A timestamp given to the wrong picture fails the comparison.
        const int seed = int(frames[i]->pts / 10);
        EXPECT_EQ(zm::test::frame_i420(frames[i].get()), FakeM2mDevice::test_picture(32, 32, seed));
        out_of_order |= frames[i]->pts != int64_t(10 * i);
    }
    // Had the device returned everything in order, the checks above would prove nothing about
    // reordering.
    EXPECT_TRUE(out_of_order);
}

TEST(M2mDecoder, SizeChangeMidStreamGoesThroughSourceChange)
{
    FakeM2mDevice dev;
    LogCapture log(every_line());
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    // Seeds 0 and 1 are 64x48; seeds 2 and 3 follow at 96x64.
    std::vector<PacketPtr> packets = pictures(64, 48, 2);
    for (PacketPtr &p : pictures(96, 64, 2, 2))
        packets.push_back(std::move(p));
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    ASSERT_EQ(frames.size(), 4u);
    // The last picture of the old size and the first of the new one: the switch must neither lose
    // the former nor give the latter the old width.
    EXPECT_EQ(frames[1]->width, 64);
    EXPECT_EQ(frames[2]->width, 96);
    EXPECT_EQ(frames[3]->height, 64);
    EXPECT_EQ(zm::test::frame_i420(frames[3].get()), FakeM2mDevice::test_picture(96, 64, 3));
    EXPECT_EQ(ctx->width, 96);
    // The first change comes when the first picture sets the stream size, the second at the switch
    // to 96x64.
    EXPECT_EQ(dev.stats().source_changes, 2);
    EXPECT_TRUE(LogCapture::contains("V4L2 capture changed: alloc=1 (64x48) -> (96x64)\n"));
}

// 1080 is not a multiple of 16, so such video is coded as 68 rows of 16 lines, 1088 in all. The 8
// extra lines must not be shown even though the device reports no crop.
TEST(M2mDecoder, Height1088WithoutCropShows1080Lines)
{
    FakeM2mDevice dev;
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret, nullptr, [](CodecContext *c) {
        c->coded_width = 1920;
        c->coded_height = 1088;
    });
    ASSERT_EQ(ret, 0);
    // One and a half bytes per pixel for 4:2:0, 3133440 in all. The content does not matter, as
    // only the height is checked.
    std::vector<uint8_t> flat(size_t(1920) * 1088 * 3 / 2, 16);
    std::vector<PacketPtr> packets;
    packets.push_back(zm::test::coded_packet(FakeM2mDevice::encode_picture(1920, 1088, flat, true), 0, true));
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->height, 1080); // the pipeline applies the crop
    EXPECT_EQ(ctx->height, 1080);
}

// After a flush the pictures of earlier packets are dropped and the configuration goes out again.
TEST(M2mDecoder, FlushDropsOldPicturesAndResendsConfiguration)
{
    FakeM2mNode node;
    node.never_answers = false;
    FakeM2mDevice dev({node});
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret, nullptr,
                                  [](CodecContext *c) { zm::test::set_extradata(c, {0, 0, 1, 0xB3, 7, 7}); });
    ASSERT_EQ(ret, 0);
    // Silenced only after the open, so that the two pictures sent next are still pending when the
    // flush comes.
    dev.set_never_answers(true);
    std::vector<FramePtr> frames;
    for (int i = 0; i < 2; i++) {
        PacketPtr p = picture_packet(32, 32, i, 10 * i, i == 0);
        ASSERT_EQ(decode_send_packet(ctx.get(), p.get()), 0);
        EXPECT_EQ(zm::test::receive_all(ctx.get(), frames), -EAGAIN);
    }
    EXPECT_TRUE(frames.empty());
    // Both packets have been accepted and neither picture has come back, which is the state the
    // flush has to clear.
    codec_flush(ctx.get());
    dev.set_never_answers(false);
    // Seeds 5 and 6 give timestamps 50 and 60, so a leftover from before the flush, at 0 or 10,
    // would be noticed.
    std::vector<PacketPtr> packets = pictures(32, 32, 2, 5);
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->pts, 50);
    EXPECT_EQ(frames[1]->pts, 60);
    const auto inputs = dev.decoder_inputs();
    // Two inputs before the flush and two after it. The configuration must lead the first of each
    // pair, so inputs 0 and 2 have it and 1 and 3 do not.
    ASSERT_GE(inputs.size(), 4u);
    const std::vector<uint8_t> config = {0, 0, 1, 0xB3, 7, 7};
    auto starts_with_config = [&](const std::vector<uint8_t> &b) {
        // Strictly longer, because picture data must follow the configuration in the same buffer.
        return b.size() > config.size() && std::equal(config.begin(), config.end(), b.begin());
    };
    EXPECT_TRUE(starts_with_config(inputs[0]));
    EXPECT_FALSE(starts_with_config(inputs[1]));
    EXPECT_TRUE(starts_with_config(inputs[2]));
    EXPECT_FALSE(starts_with_config(inputs[3]));
}

TEST(M2mDecoder, DrainOnASilentDeviceEndsAfterTheTimeout)
{
    FakeM2mDevice dev;
    LogCapture log;
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    std::vector<PacketPtr> packets = pictures(32, 32, 1);
    std::vector<FramePtr> frames;
    ASSERT_EQ(decode_send_packet(ctx.get(), packets[0].get()), 0);
    // The first picture is collected while the device still answers, so one frame is already in
    // the list.
    EXPECT_EQ(zm::test::receive_all(ctx.get(), frames), -EAGAIN);
    dev.set_never_answers(true);
    PacketPtr late = picture_packet(32, 32, 1, 10);
    ASSERT_EQ(decode_send_packet(ctx.get(), late.get()), 0);
    // A null packet starts the drain, with the late picture still owed by the device.
    ASSERT_EQ(decode_send_packet(ctx.get(), nullptr), 0);
    // The drain must end by itself when no answer comes. Only the first picture is in the list;
    // the late one never arrives.
    EXPECT_EQ(zm::test::receive_all(ctx.get(), frames), ERR_EOF);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(LogCapture::contains("Timeout in drain - assume EOF"));
}

TEST(M2mDecoder, ReceiveBeforeAnyPacketIsTryAgain)
{
    FakeM2mDevice dev;
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    FramePtr f(frame_alloc());
    // With nothing queued the call must neither wait for the device nor send it an empty buffer.
    EXPECT_EQ(decode_receive_frame(ctx.get(), f.get()), -EAGAIN);
    EXPECT_TRUE(dev.decoder_inputs().empty());
}

// Each case spoils one property of an otherwise default node and names the error code and log text
// that must result.
struct OpenFailure {
    const char *name;
    void (*setup)(FakeM2mNode &);
    int expected;
    const char *message;
};

class DecoderOpenFailures : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(DecoderOpenFailures, FailCleanly)
{
    const OpenFailure &c = GetParam();
    FakeM2mNode node;
    c.setup(node);
    FakeM2mDevice dev({node});
    LogCapture log(every_line());
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    EXPECT_EQ(ret, c.expected);
    EXPECT_TRUE(LogCapture::contains(c.message)) << LogCapture::text();
    // A failed open still returns a context, so it is destroyed before the counts are read.
    ctx.reset();
    EXPECT_EQ(dev.stats().open_fds, 0);
    EXPECT_EQ(dev.stats().live_mappings, 0);
}

// The decoder under test is MPEG-2, so a node that takes only VP8 refuses it. Without events the
// device cannot report the size found in the stream, so the open demands a size in advance, and
// this test gives none.
INSTANTIATE_TEST_SUITE_P(
    M2mDecoder, DecoderOpenFailures,
    ::testing::Values(
        OpenFailure{"no_node", [](FakeM2mNode &n) { n.name = "media0"; }, -EINVAL, "Could not find a valid device\n"},
        OpenFailure{"codec_refused", [](FakeM2mNode &n) { n.coded_formats = {V4L2_PIX_FMT_VP8}; }, -ENOENT,
                    "v4l2 output format not supported\n"},
        OpenFailure{"no_picture_format", [](FakeM2mNode &n) { n.raw_formats = {V4L2_PIX_FMT_GREY + 1}; }, -ENOENT,
                    "v4l2 capture format not supported\n"},
        OpenFailure{"set_format_refused", [](FakeM2mNode &n) { n.refuse_s_fmt = true; }, -EINVAL,
                    "can't set v4l2 output format\n"},
        OpenFailure{"no_events", [](FakeM2mNode &n) { n.events = false; }, -EINVAL,
                    "you must provide codec_height and codec_width on input\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(M2mDecoder, Bcm2835RefusesPicturesOver8192Macroblocks)
{
    FakeM2mNode node;
    // The driver name is what switches on the size limit.
    node.driver = "bcm2835-codec";
    FakeM2mDevice dev({node});
    LogCapture log(every_line());
    int ret;
    // 4096 / 16 = 256 by 2304 / 16 = 144 macroblocks is 36864, well over 8192. The size must be
    // set before the open, where formats are chosen.
    ContextPtr ctx = open_decoder(mpeg2(), &ret, nullptr, [](CodecContext *c) {
        c->coded_width = 4096;
        c->coded_height = 2304;
    });
    EXPECT_EQ(ret, -ENOENT);
    EXPECT_TRUE(LogCapture::contains("check_size: 4096 x 2304 > 8192 macroblocks (quirk)\n"));
    EXPECT_TRUE(LogCapture::contains("choose_capture_format: No usable formats found\n"));
}

// "New Extradata" side data replaces the configuration, which goes out with the next packet.
TEST(M2mDecoder, NewExtradataIsSentWithTheNextPacket)
{
    FakeM2mDevice dev;
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    std::vector<PacketPtr> packets = pictures(32, 32, 3);
    const uint8_t config[] = {0, 0, 1, 0xB5, 9};
    // The side data belongs to the packet, so the configuration is copied into it before the
    // packet is sent.
    uint8_t *side = packet_new_side_data(packets[2].get(), PKT_DATA_NEW_EXTRADATA, sizeof config);
    ASSERT_NE(side, nullptr);
    memcpy(side, config, sizeof config);
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    EXPECT_EQ(frames.size(), 3u);
    const auto inputs = dev.decoder_inputs();
    // Three packets give three inputs: the configuration shares a buffer with its picture and is
    // not sent alone.
    ASSERT_EQ(inputs.size(), 3u);
    // The picture data itself starts with this byte, so the packet before the change carries no
    // configuration.
    EXPECT_EQ(inputs[1][0], 'Z');
    ASSERT_GT(inputs[2].size(), sizeof config);
    EXPECT_TRUE(std::equal(config, config + sizeof config, inputs[2].begin()));
}

TEST(M2mDecoder, UnknownDmabufAllocMethodIsRefused)
{
    FakeM2mDevice dev;
    LogCapture log;
    Dictionary *opts = nullptr;
    // The dictionary passes to open_decoder, which frees it although the open fails.
    dict_set(&opts, "dmabuf_alloc", "heap", 0);
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret, opts);
    EXPECT_EQ(ret, -EINVAL);
    EXPECT_TRUE(LogCapture::contains("Unknown dmabuf alloc method: 'heap'\n"));
}

// Kernel answers that do not describe one of our buffers, or lie outside it, are I/O errors.
class DequeueFaults : public ::testing::TestWithParam<DqbufFault> {};

TEST_P(DequeueFaults, AreIoErrors)
{
    FakeM2mDevice dev;
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    // Set after the open so that the fault hits decoding and not the set-up.
    dev.set_dqbuf_fault(GetParam());
    std::vector<PacketPtr> packets = pictures(32, 32, 2);
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), -EIO);
}

INSTANTIATE_TEST_SUITE_P(M2mDecoder, DequeueFaults,
                         ::testing::Values(DqbufFault::Index, DqbufFault::Planes, DqbufFault::Bytesused,
                                           DqbufFault::DataOffset));

TEST(M2mDecoder, OversizePacketIsRefusedNotCut)
{
    FakeM2mNode node;
    node.coded_sizeimage = 8192;
    FakeM2mDevice dev({node});
    LogCapture log;
    int ret;
    ContextPtr ctx = open_decoder(mpeg2(), &ret);
    ASSERT_EQ(ret, 0);
    std::vector<PacketPtr> packets;
    // 808 bytes more than the input buffer holds.
    packets.push_back(zm::test::coded_packet(std::vector<uint8_t>(9000, 0x55), 0, true));
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_INVALIDDATA);
    EXPECT_TRUE(LogCapture::contains("Buffer overflow in zm_v4l2_context_enqueue_packet: pkt->size=9000 > buf->length=8192\n"));
    // The packet is refused whole: the device must not receive even the first 8192 bytes.
    EXPECT_TRUE(dev.decoder_inputs().empty());
}

// A picture layout the buffer cannot hold (pitch 0, or chroma planes past the end) is refused.
TEST(M2mDecoder, PictureLayoutsOutsideTheBufferAreRefused)
{
    // The unary plus turns each lambda into a function pointer; two lambdas have different types
    // and could not share one list otherwise.
    for (auto setup : {+[](FakeM2mNode &n) { n.pitch_zero = true; },
                       +[](FakeM2mNode &n) { n.short_picture_buffers = true; }}) {
        FakeM2mNode node;
        node.mplane = false;
        // All three planes lie in one buffer, so the places of the chroma planes follow from pitch
        // and height. At 32x32 with pitch 32, luma takes 1024 bytes and each chroma plane 256, so
        // 1536 must fit.
        node.raw_formats = {V4L2_PIX_FMT_YUV420};
        setup(node);
        FakeM2mDevice dev({node});
        int ret;
        ContextPtr ctx = open_decoder(mpeg2(), &ret);
        // The open succeeds; the layout is refused only once a picture is fetched.
        ASSERT_EQ(ret, 0);
        std::vector<PacketPtr> packets = pictures(32, 32, 1);
        std::vector<FramePtr> frames;
        EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), -EIO);
        EXPECT_TRUE(frames.empty());
    }
}

// The H.264 record with its input filter left out, to exercise configuration and profiles.
Codec h264_without_filter()
{
    Codec c = zm::detail::h264_v4l2m2m_decoder;
    c.bsfs = nullptr;
    return c;
}

TEST(M2mDecoder, H264ConfigurationRecordIsSentInStartCodeForm)
{
    FakeM2mDevice dev;
    // Static, so the record outlives the context that points to it.
    static const Codec codec = h264_without_filter();
    int ret;
    ContextPtr ctx = open_decoder(&codec, &ret, nullptr, [](CodecContext *c) {
        // After four header bytes, the low bits of 0xFF give 4-byte lengths and those of 0xE1 one
        // sequence parameter set. It is 2 bytes long, 0x67 0x42; then comes one picture parameter
        // set of 1 byte, 0x68.
        zm::test::set_extradata(c, {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68});
    });
    ASSERT_EQ(ret, 0);
    std::vector<PacketPtr> packets = pictures(32, 32, 1);
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    const auto inputs = dev.decoder_inputs();
    ASSERT_FALSE(inputs.empty());
    // Each parameter set gets a 4-byte start code in place of its length: 4 + 2 + 4 + 1 = 11
    // bytes.
    const std::vector<uint8_t> annexb = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68};
    ASSERT_GT(inputs[0].size(), annexb.size());
    EXPECT_TRUE(std::equal(annexb.begin(), annexb.end(), inputs[0].begin()));
}

TEST(M2mDecoder, TruncatedConfigurationRecordIsNotSent)
{
    FakeM2mDevice dev;
    LogCapture log;
    static const Codec codec = h264_without_filter();
    int ret;
    ContextPtr ctx = open_decoder(&codec, &ret, nullptr, [](CodecContext *c) {
        // The length 0x10 0x00 promises 4096 bytes, but only one follows.
        zm::test::set_extradata(c, {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0x10, 0, 0x67});
    });
    // A bad record is not fatal: the open logs a warning and goes on without it.
    ASSERT_EQ(ret, 0);
    EXPECT_TRUE(LogCapture::contains("Extradata does not parse. Playback may fail\n"));
    std::vector<PacketPtr> packets = pictures(32, 32, 1);
    std::vector<FramePtr> frames;
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    EXPECT_EQ(frames.size(), 1u);
    // The input starts directly with picture data, so no part of the broken record was sent.
    EXPECT_EQ(dev.decoder_inputs()[0][0], 'Z');
}

TEST(M2mDecoder, ProfileCheckUsesTheDeviceMenu)
{
    struct Case {
        int profile;
        int expected;
    } cases[] = {{100, 0}, {66, 0}, {110, -ENOENT}, {118, -ENOENT}, {0, 0}};
    for (const Case &c : cases) {
        FakeM2mNode node;
        node.profile_menu = {0, 2, 4};
        FakeM2mDevice dev({node});
        static const Codec codec = h264_without_filter();
        // Static so that the lambda can use it without a capture. It is assigned separately
        // because a static initialiser would run only in the first round.
        static int profile;
        profile = c.profile;
        int ret;
        ContextPtr ctx = open_decoder(&codec, &ret, nullptr, [](CodecContext *x) { x->profile = profile; });
        EXPECT_EQ(ret, c.expected) << "profile " << c.profile;
    }
}

} // namespace

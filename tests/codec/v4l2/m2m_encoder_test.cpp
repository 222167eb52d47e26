/*
 * Drives the mem2mem encoders through the public codec calls against an emulated V4L2 device. Most
 * tests describe the device's nodes, open an encoder on it, push numbered pictures through and
 * inspect the packets; several also decode those packets on the same emulated device. Picture
 * content depends on a seed, so the expected pixels can be generated again for comparison. The
 * device object is declared before the contexts, packets and frames, and C++ destroys locals in
 * reverse order, so it outlives them.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet_side_data.h"
#include "codec/v4l2/m2m_codecs.h"
#include "fakes/fake_m2m.h"
#include "support/log_capture.h"
#include "tests/codec/v4l2/m2m_test_util.h"
#include "util/error.h"
#include "util/hw/drm_frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::fake::FakeM2mDevice;
using zm::fake::FakeM2mNode;
using zm::fake::M2mRole;
using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::PacketPtr;

// Both sizes are even, as 4:2:0 needs: 64x48 gives 3072 luma bytes and two 32x24 chroma planes of
// 768 bytes, 4608 in all. The height is not a multiple of 32, which the rounding test relies on.
constexpr int kW = 64, kH = 48;

// Returns a fresh node by value, so a test can change its copy before building the device, and can
// read the default stream header from another copy. The two raw formats cover the planar pictures
// and the NV12 "drm_prime" ones.
FakeM2mNode encoder_node()
{
    FakeM2mNode n;
    n.name = "video0";
    n.role = M2mRole::Encoder;
    n.raw_formats = {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_NV12};
    return n;
}

FakeM2mNode decoder_node()
{
    FakeM2mNode n;
    n.name = "video1";
    return n;
}

// Returns the context even when opening fails, with the result in `ret`, so a test can release it
// and then check what the device still holds. `setup` is a plain function pointer, so a lambda
// passed here cannot capture.
ContextPtr open_encoder(int *ret, void (*setup)(CodecContext *) = nullptr, const Codec *codec = nullptr)
{
    codec = codec ? codec : &zm::detail::h264_v4l2m2m_encoder;
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->width = kW;
    ctx->height = kH;
    ctx->pix_fmt = PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    // Runs after the defaults and before codec_open, so it can override them and the encoder sees
    // the final values.
    if (setup)
        setup(ctx.get());
    *ret = codec_open(ctx.get(), codec, nullptr);
    return ctx;
}

// The same seed given to test_picture later yields the pixels to compare with. Failures are
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
FramePtr picture_frame(int seed, int64_t pts)
{
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_YUV420P;
    f->width = kW;
    f->height = kH;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    const std::vector<uint8_t> pic = FakeM2mDevice::test_picture(kW, kH, seed);
    // Planes are packed one after another: U starts at byte 3072 and V at 3840.
    const uint8_t *y = pic.data(), *u = y + kW * kH, *v = u + kW * kH / 4;
    // Copied row by row because the frame's line size may be larger than the picture width.
    for (int r = 0; r < kH; r++)
        memcpy(f->data[0] + r * f->linesize[0], y + r * kW, kW);
    for (int r = 0; r < kH / 2; r++) {
        memcpy(f->data[1] + r * f->linesize[1], u + r * kW / 2, kW / 2);
        memcpy(f->data[2] + r * f->linesize[2], v + r * kW / 2, kW / 2);
    }
    f->pts = pts;
    return f;
}

// Returns the code that ended the run: ERR_EOF once everything has been flushed, otherwise the
// first error. Packets received before an error stay in `packets`.
int encode_frames(CodecContext *ctx, std::vector<FramePtr> &frames, std::vector<PacketPtr> &packets)
{
    // Leaves its loop on a negative code, so it never returns 0; the packet allocated for the
    // failed call is released by its owner.
    auto drain = [&]() {
        for (;;) {
            PacketPtr p(packet_alloc());
            const int ret = encode_receive_packet(ctx, p.get());
            if (ret < 0)
                return ret;
            packets.push_back(std::move(p));
        }
    };
    for (FramePtr &f : frames) {
        int ret = encode_send_frame(ctx, f.get());
        if (ret < 0)
            return ret;
        // Between pictures -EAGAIN is the normal answer, meaning the encoder wants more input. Any
        // other code ends the run here.
        if ((ret = drain()) != -EAGAIN)
            return ret;
    }
    // A null frame marks the end of input; the last drain then collects the delayed packets and
    // should stop with ERR_EOF.
    int ret = encode_send_frame(ctx, nullptr);
    return ret < 0 ? ret : drain();
}

// The index is both seed and pts, so picture 4 has pts 4 and test_picture(kW, kH, 4) as its
// content.
std::vector<FramePtr> pictures(int count)
{
    std::vector<FramePtr> out;
    for (int i = 0; i < count; i++)
        out.push_back(picture_frame(i, i));
    return out;
}

// Works on a copy, so the registered decoder keeps its bitstream filters while the packets here
// reach the decoder as the encoder wrote them.
Codec h264_decoder_without_filter()
{
    Codec c = zm::detail::h264_v4l2m2m_decoder;
    c.bsfs = nullptr;
    return c;
}

// Decodes what the encoder made on the same emulated device.
std::vector<FramePtr> decode(std::vector<PacketPtr> &packets, const std::vector<uint8_t> &extradata = {})
{
    static const Codec codec = h264_decoder_without_filter();
    ContextPtr ctx(codec_context_alloc(&codec));
    // Equal to the encoder's time base, so timestamps are in the same units on both sides.
    ctx->pkt_timebase = {1, 25};
    if (!extradata.empty())
        zm::test::set_extradata(ctx.get(), extradata);
    std::vector<FramePtr> frames;
    EXPECT_EQ(codec_open(ctx.get(), &codec, nullptr), 0);
    EXPECT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
    return frames;
}

// The size is compared first, so a packet shorter than the prefix is never read past its end.
bool starts_with(const Packet *p, const std::vector<uint8_t> &prefix)
{
    return p->size >= int(prefix.size()) && std::equal(prefix.begin(), prefix.end(), p->data);
}

// Without "global_header" every key packet carries the stream header; the pictures decode back
// exactly with their own timestamps.
TEST(M2mEncoder, EncodedStreamDecodesBack)
{
    FakeM2mDevice dev({encoder_node(), decoder_node()});
    int ret;
    ContextPtr ctx = open_encoder(&ret, [](CodecContext *c) { c->g = 3; });
    ASSERT_EQ(ret, 0);
    std::vector<FramePtr> frames = pictures(6);
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), ERR_EOF);
    ASSERT_EQ(packets.size(), 6u);
    const std::vector<uint8_t> header = encoder_node().header;
    for (size_t i = 0; i < packets.size(); i++) {
        // With g = 3, packets 0 and 3 of the six must be key and begin with the header; the other
        // four must do neither.
        const bool key = i % 3 == 0;
        EXPECT_EQ(bool(packets[i]->flags & PKT_FLAG_KEY), key) << i;
        EXPECT_EQ(starts_with(packets[i].get(), header), key) << i;
        EXPECT_EQ(packets[i]->pts, int64_t(i));
        EXPECT_EQ(packets[i]->dts, int64_t(i));
    }
    EXPECT_EQ(ctx->extradata, nullptr);
    EXPECT_EQ(dev.control(0x9909CB), 3);
    std::vector<FramePtr> decoded = decode(packets);
    ASSERT_EQ(decoded.size(), 6u);
    for (size_t i = 0; i < decoded.size(); i++) {
        EXPECT_EQ(zm::test::frame_i420(decoded[i].get()), FakeM2mDevice::test_picture(kW, kH, int(i)));
        EXPECT_EQ(decoded[i]->pts, int64_t(i));
    }
    // The decoder's context already ended inside decode(), so closing the encoder must bring the
    // open descriptors to zero although packets and decoded frames are still alive.
    ctx.reset();
    EXPECT_EQ(dev.stats().open_fds, 0);
    // Packets still hold device buffers after the codec is gone; they keep only their memory.
    EXPECT_GT(dev.stats().live_mappings, 0);
    // Both lists have to be emptied before the count is checked, since decoded frames may hold
    // mappings as well as packets.
    packets.clear();
    decoded.clear();
    EXPECT_EQ(dev.stats().live_mappings, 0);
}

// With the global header flag the header leaves the stream: it must appear in the context's
// extradata and as side data on the first packet, while the key packet itself starts without it.
TEST(M2mEncoder, GlobalHeaderBecomesExtradataAndNewExtradataSideData)
{
    FakeM2mDevice dev({encoder_node(), decoder_node()});
    int ret;
    ContextPtr ctx = open_encoder(&ret, [](CodecContext *c) { c->flags |= CODEC_FLAG_GLOBAL_HEADER; });
    ASSERT_EQ(ret, 0);
    std::vector<FramePtr> frames = pictures(3);
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), ERR_EOF);
    ASSERT_EQ(packets.size(), 3u);
    const std::vector<uint8_t> header = encoder_node().header;
    // Fatal on mismatch, because the comparison below reads header.size() bytes from extradata.
    ASSERT_EQ(ctx->extradata_size, int(header.size()));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), ctx->extradata));
    size_t size = 0;
    const uint8_t *side = packet_get_side_data(packets[0].get(), PKT_DATA_NEW_EXTRADATA, &size);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(side, side + size), header);
    EXPECT_TRUE(packets[0]->flags & PKT_FLAG_KEY);
    EXPECT_FALSE(starts_with(packets[0].get(), header));
    EXPECT_EQ(packet_get_side_data(packets[1].get(), PKT_DATA_NEW_EXTRADATA, &size), nullptr);
    // The packets carry no header, so the decoder is given it as extradata.
    EXPECT_EQ(decode(packets, header).size(), 3u);
}

// A device without the header-mode control sends no header of its own: the first packet is a
// picture and is kept.
TEST(M2mEncoder, DeviceWithoutHeaderModeKeepsEveryPicture)
{
    FakeM2mNode node = encoder_node();
    node.header_mode = false;
    FakeM2mDevice dev({node, decoder_node()});
    int ret;
    ContextPtr ctx = open_encoder(&ret);
    ASSERT_EQ(ret, 0);
    std::vector<FramePtr> frames = pictures(3);
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), ERR_EOF);
    ASSERT_EQ(packets.size(), 3u);
    // If the first packet were taken for a header and dropped, two packets would remain and the
    // first pts would be 1.
    EXPECT_EQ(packets[0]->pts, 0);
    EXPECT_TRUE(packets[0]->flags & PKT_FLAG_KEY);
    std::vector<FramePtr> decoded = decode(packets);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(zm::test::frame_i420(decoded[0].get()), FakeM2mDevice::test_picture(kW, kH, 0));
}

TEST(M2mEncoder, DeviceKeepingBFramesRefusesToOpen)
{
    FakeM2mNode node = encoder_node();
    // The node holds on to two B-frames whatever is asked, and the encoder has to fail and report
    // that count.
    node.b_frames_kept = 2;
    FakeM2mDevice dev({node});
    LogCapture log;
    int ret;
    ContextPtr ctx = open_encoder(&ret, [](CodecContext *c) { c->bf = 2; });
    EXPECT_EQ(ret, ERR_PATCHWELCOME);
    EXPECT_TRUE(LogCapture::contains("Encoder does not support 2 b-frames yet\n"));
    ctx.reset();
    EXPECT_EQ(dev.stats().open_fds, 0);
}

// A picture of type I asks the device for a key frame; the packet is key because the device
// marks its buffer so.
TEST(M2mEncoder, ForcedKeyFrame)
{
    FakeM2mDevice dev({encoder_node()});
    int ret;
    ContextPtr ctx = open_encoder(&ret);
    ASSERT_EQ(ret, 0);
    std::vector<FramePtr> frames = pictures(5);
    // With the default key interval the five pictures have one key packet, the first; marking
    // picture 3 must add exactly one more.
    frames[3]->pict_type = PICTURE_TYPE_I;
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), ERR_EOF);
    ASSERT_EQ(packets.size(), 5u);
    for (size_t i = 0; i < packets.size(); i++)
        EXPECT_EQ(bool(packets[i]->flags & PKT_FLAG_KEY), i == 0 || i == 3) << i;
}

// A limit of -1 counts as unset and falls back to its end of 0..51, so {5, -1} gives 5..51 without
// a warning although 5 exceeds -1. When both are set and reversed, as in {30, 20}, both are
// dropped for 0..51 and a warning is logged.
TEST(M2mEncoder, QuantiserLimits)
{
    struct Case {
        int qmin, qmax;
        int want_min, want_max;
        bool warns;
    } cases[] = {
        {-1, -1, 0, 51, false}, {5, -1, 5, 51, false}, {-1, 40, 0, 40, false},
        {10, 40, 10, 40, false}, {30, 20, 0, 51, true},
    };
    for (const Case &c : cases) {
        // A new device and log for each case keep control values and messages from leaking into
        // the next one.
        FakeM2mDevice dev({encoder_node()});
        LogCapture log;
        // The setup lambda cannot capture the loop variable but may use a static local, so the
        // case is copied here before the encoder opens.
        static Case current;
        current = c;
        int ret;
        ContextPtr ctx = open_encoder(&ret, [](CodecContext *x) {
            x->qmin = current.qmin;
            x->qmax = current.qmax;
        });
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(dev.control(0x990A61), c.want_min) << c.qmin << "/" << c.qmax;
        EXPECT_EQ(dev.control(0x990A62), c.want_max) << c.qmin << "/" << c.qmax;
        EXPECT_EQ(LogCapture::contains("qmin should not exceed qmax"), c.warns);
    }
}

// Needs no device: the first context is allocated but not opened, and the second codec is just
// looked up by name.
TEST(M2mEncoder, DefaultsMarkUnsetQuantisers)
{
    ContextPtr ctx(codec_context_alloc(&zm::detail::vp8_v4l2m2m_encoder));
    EXPECT_EQ(ctx->qmin, -1);
    EXPECT_EQ(ctx->qmax, -1);
    const Codec *c = find_encoder_by_name("hevc_v4l2m2m");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->long_name, "V4L2 mem2mem HEVC encoder wrapper");
    EXPECT_EQ(c->capabilities, CODEC_CAP_DELAY | CODEC_CAP_HARDWARE);
}

// A "drm_prime" picture in one memfd-backed object, NV12 with `pitch`.
struct DrmPicture {
    // Owns the descriptor, with -1 for none. Frames made by drm_frame point into `desc`, so a
    // picture must stay in place and outlive them.
    int fd = -1;
    size_t size = 0;
    DRMFrameDescriptor desc{};
    ~DrmPicture()
    {
        if (fd >= 0)
            close(fd);
    }
};

// `pitch` goes into the description alone; the pixels are always written with rows of kW bytes. A
// pitch of 0 therefore gives good data with an unusable layout. The function returns void so that
// ASSERT can be used.
void fill_drm_picture(DrmPicture &p, int seed, ptrdiff_t pitch)
{
    const std::vector<uint8_t> pic = FakeM2mDevice::test_picture(kW, kH, seed);
    const size_t luma = size_t(kW) * kH;
    p.size = size_t(kW) * kH * 3 / 2;
    p.fd = memfd_create("drm-picture", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(p.fd, off_t(p.size)), 0);
    std::vector<uint8_t> nv12(p.size);
    memcpy(nv12.data(), pic.data(), luma);
    // Interleaves the 768 chroma pairs: for i = 0, byte 3072 takes U from 3072 and byte 3073 takes
    // V from 3840.
    for (size_t i = 0; i < luma / 4; i++) {
        nv12[luma + 2 * i] = pic[luma + i];
        nv12[luma + 2 * i + 1] = pic[luma + luma / 4 + i];
    }
    ASSERT_EQ(pwrite(p.fd, nv12.data(), nv12.size(), 0), ssize_t(nv12.size()));
    p.desc.nb_objects = 1;
    p.desc.objects[0] = {p.fd, p.size, 0};
    p.desc.nb_layers = 1;
    p.desc.layers[0].format = V4L2_PIX_FMT_NV12; // DRM's NV12 has the same code
    p.desc.layers[0].nb_planes = 2;
    p.desc.layers[0].planes[0] = {0, 0, pitch};
    // Both planes lie in object 0, with chroma starting right after the 3072 luma bytes.
    p.desc.layers[0].planes[1] = {0, ptrdiff_t(luma), pitch};
}

FramePtr drm_frame(DrmPicture &p, int64_t pts)
{
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_DRM_PRIME;
    f->width = kW;
    f->height = kH;
    // The free callback does nothing because the descriptor belongs to the DrmPicture, not to the
    // frame.
    f->buf[0] = buffer_create(reinterpret_cast<uint8_t *>(&p.desc), sizeof p.desc,
                              [](void *, uint8_t *) {}, nullptr, 0);
    f->data[0] = reinterpret_cast<uint8_t *>(&p.desc);
    f->pts = pts;
    return f;
}

void drm_input(CodecContext *c)
{
    c->pix_fmt = PIX_FMT_DRM_PRIME;
    c->sw_pix_fmt = PIX_FMT_NV12;
}

// "drm_prime" pictures reach the device as imported dma-bufs, never through a CPU copy.
TEST(M2mEncoder, DrmPrimeInputIsImported)
{
    FakeM2mDevice dev({encoder_node(), decoder_node()});
    int ret;
    ContextPtr ctx = open_encoder(&ret, drm_input);
    ASSERT_EQ(ret, 0);
    // Declared before the frames, so the descriptors they point to are destroyed after them.
    DrmPicture pics[3];
    std::vector<FramePtr> frames;
    for (int i = 0; i < 3; i++) {
        fill_drm_picture(pics[i], i, kW);
        frames.push_back(drm_frame(pics[i], i));
    }
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), ERR_EOF);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(dev.stats().imported_qbufs, 3);
    std::vector<FramePtr> decoded = decode(packets);
    ASSERT_EQ(decoded.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(zm::test::frame_i420(decoded[size_t(i)].get()), FakeM2mDevice::test_picture(kW, kH, i));
}

TEST(M2mEncoder, DrmPrimeInputWithZeroPitchIsRefused)
{
    FakeM2mDevice dev({encoder_node()});
    LogCapture log;
    int ret;
    ContextPtr ctx = open_encoder(&ret, drm_input);
    // Opening succeeds because the pitch is first seen with a frame; the refusal comes while
    // encoding, before any buffer is queued.
    ASSERT_EQ(ret, 0);
    DrmPicture pic;
    fill_drm_picture(pic, 0, 0);
    std::vector<FramePtr> frames;
    frames.push_back(drm_frame(pic, 0));
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), -EINVAL);
    EXPECT_TRUE(LogCapture::contains("Failed to get V4L2 format from DRM_PRIME frame\n"));
    EXPECT_EQ(dev.stats().imported_qbufs, 0);
}

// A driver that puts another format in place of the one asked for is not taken for one that has it.
TEST(M2mEncoder, SubstitutedFormatIsNotAccepted)
{
    FakeM2mNode node = encoder_node();
    // The encoder is opened for YUV420P while the node has NV12 alone and answers with that
    // instead of failing.
    node.raw_formats = {V4L2_PIX_FMT_NV12};
    node.substitutes_formats = true;
    FakeM2mDevice dev({node});
    LogCapture log;
    int ret;
    ContextPtr ctx = open_encoder(&ret);
    EXPECT_LT(ret, 0);
    EXPECT_TRUE(LogCapture::contains("Could not find a valid device\n"));
}

// A device that rounds the picture size up is told the visible area, so the stream shows what
// was asked.
TEST(M2mEncoder, RoundedUpSizeGetsTheVisibleArea)
{
    FakeM2mNode node = encoder_node();
    // 48 rows become 64 on the device, while the crop rectangle must still say 64x48. It is read
    // before any frame is sent, so opening alone has to set it.
    node.height_align = 32;
    FakeM2mDevice dev({node});
    int ret;
    ContextPtr ctx = open_encoder(&ret);
    ASSERT_EQ(ret, 0);
    const v4l2_rect crop = dev.stats().output_crop;
    EXPECT_EQ(crop.width, uint32_t(kW));
    EXPECT_EQ(crop.height, uint32_t(kH));
    std::vector<FramePtr> frames = pictures(2);
    std::vector<PacketPtr> packets;
    EXPECT_EQ(encode_frames(ctx.get(), frames, packets), ERR_EOF);
    EXPECT_EQ(packets.size(), 2u);
}

TEST(M2mEncoder, NoDeviceForTheSize)
{
    FakeM2mNode node = encoder_node();
    // The node reduces the width from 64 to 32 instead of failing, so the encoder has to compare
    // the size it got with the size it asked for.
    node.max_width = 32;
    FakeM2mDevice dev({node});
    LogCapture log;
    int ret;
    ContextPtr ctx = open_encoder(&ret);
    EXPECT_LT(ret, 0);
    EXPECT_TRUE(LogCapture::contains("check_size: Size check failed: asked for 64x48, got: 32x48\n"));
    EXPECT_TRUE(LogCapture::contains("can't configure encoder\n"));
}

} // namespace

/*
 * Drives the vout_drm muxer against an emulated display and checks what reached the device, what
 * was logged and what was left open. An Output writes the header, wraps each frame in a packet and
 * writes it, and the muxer's display thread then imports the buffers and updates a plane. Because
 * that thread works behind the caller, most checks on the display come after the Output has
 * finished, which joins it. Frames point into memfds owned by the fixture, which therefore outlive
 * the outputs in the test body.
 */
#include "device/drm/vout_drm.h"

#include <gtest/gtest.h>

#include <drm_fourcc.h>
#include <drm_mode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/wrapped/wrapped_frame.h"
#include "device/device_list.h"
#include "device/drm/drm_scanout.h"
#include "fakes/fake_display.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mux/mux.h"
#include "support/codec_objects.h"
#include "support/log_capture.h"
#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/hw/drm_frame.h"
#include "util/hw/hwcontext.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::fake::FakeDisplay;
using zm::fake::FakeDisplayConfig;
using zm::fake::FakeOp;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::LogCaptureOptions;
using zm::test::PacketPtr;

constexpr int kWidth = 64, kHeight = 48;

// Lets the capture see messages of every level, since the tests search the log for informational
// text as well as for errors.
LogCaptureOptions every_level()
{
    LogCaptureOptions o;
    o.max_level = LogCaptureOptions::kEveryLevel;
    o.set_level = LOG_TRACE;
    return o;
}

// memfd "dma-bufs" the frames point into; closed with the fixture.
struct Buffers {
    std::vector<int> fds;
    ~Buffers()
    {
        for (int fd : fds)
            close(fd);
    }
    // The returned descriptor stays owned by this struct, so callers must not close it. The
    // default of 64 * 48 * 4 = 12288 bytes covers XRGB exactly and leaves room to spare for NV12,
    // which needs 4608.
    int make(size_t size = kWidth * kHeight * 4)
    {
        int fd = memfd_create("test-dmabuf", MFD_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
        fds.push_back(fd);
        return fd;
    }
};

// Both planes lie in one object. Luma fills the first 64 * 48 = 3072 bytes, so the interleaved
// chroma starts at offset 3072, with the same pitch of 64 because each pair of bytes covers two
// pixels.
DRMFrameDescriptor nv12(int fd, uint64_t modifier = DRM_FORMAT_MOD_LINEAR)
{
    DRMFrameDescriptor d = {};
    d.nb_objects = 1;
    d.objects[0] = {fd, size_t(kWidth * kHeight * 4), modifier};
    d.nb_layers = 1;
    d.layers[0].format = DRM_FORMAT_NV12;
    d.layers[0].nb_planes = 2;
    d.layers[0].planes[0] = {0, 0, kWidth};
    d.layers[0].planes[1] = {0, kWidth * kHeight, kWidth};
    return d;
}

DRMFrameDescriptor xrgb(int fd)
{
    DRMFrameDescriptor d = {};
    d.nb_objects = 1;
    d.objects[0] = {fd, size_t(kWidth * kHeight * 4), DRM_FORMAT_MOD_LINEAR};
    d.nb_layers = 1;
    d.layers[0].format = DRM_FORMAT_XRGB8888;
    d.layers[0].nb_planes = 1;
    d.layers[0].planes[0] = {0, 0, kWidth * 4};
    return d;
}

// The descriptor is copied into the frame's own buffer, so the caller's may go out of scope or
// change without effect. The file descriptor inside is not duplicated and must stay open for as
// long as the frame is in use.
FramePtr prime_frame(const DRMFrameDescriptor &desc, int64_t pts = 0)
{
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_DRM_PRIME;
    f->width = kWidth;
    f->height = kHeight;
    f->pts = pts;
    f->buf[0] = buffer_allocz(sizeof desc);
    std::memcpy(f->buf[0]->data, &desc, sizeof desc);
    f->data[0] = f->buf[0]->data;
    return f;
}

// One "vout_drm" output on the emulated display.
class Output {
  public:
    // The result of write_header is kept rather than asserted, because some tests expect it to
    // fail. Options are key=value pairs separated by colons, and whatever write_header leaves in
    // the dictionary is freed here.
    explicit Output(const char *options = "show_all=1", int streams = 1,
                    int codec = CODEC_ID_WRAPPED_FRAME, int type = MEDIA_TYPE_VIDEO)
    {
        EXPECT_EQ(alloc_output_context(&s_, &vout_drm_muxer, nullptr, nullptr), 0);
        for (int i = 0; i < streams; i++) {
            Stream *st = new_stream(s_);
            st->codecpar->codec_type = type;
            st->codecpar->codec_id = codec;
            st->codecpar->width = kWidth;
            st->codecpar->height = kHeight;
            st->codecpar->format = type == MEDIA_TYPE_VIDEO ? PIX_FMT_DRM_PRIME : 1;
            st->codecpar->sample_rate = 48000;
            layout_default(&st->codecpar->ch_layout, 2);
            st->time_base = {1, 25};
        }
        Dictionary *opts = nullptr;
        dict_parse_string(&opts, options, "=", ":", 0);
        header_ = write_header(s_, &opts);
        dict_free(&opts);
    }
    ~Output() { finish(); }
    int header() const { return header_; }
    FormatContext *ctx() { return s_; }

    // Returns the muxer's own verdict. Zero means that the frame was accepted, not that it was
    // displayed: failures on the display thread show up only in the log and in the fake's records.
    int show(const Frame *frame)
    {
        PacketPtr pkt(packet_alloc());
        EXPECT_EQ(wrapped_frame_wrap(pkt.get(), frame), 0);
        pkt->pts = pkt->dts = frame->pts;
        return av_write_frame(s_, pkt.get());
    }
    // Joins the display thread; everything shown has reached the fake afterwards.
    void finish()
    {
        // A trailer may only follow a header that succeeded. Clearing s_ below keeps the
        // destructor from writing a second one after an explicit call.
        if (s_ && header_ >= 0)
            write_trailer(s_);
        format_free_context(s_);
        s_ = nullptr;
    }

  private:
    FormatContext *s_ = nullptr;
    int header_ = 0;
};

class VoutDrm : public ::testing::Test {
  protected:
    LogCapture log{every_level()};
    Buffers buffers;
};

TEST_F(VoutDrm, ShowsFramesOnTheFormatsPlaneOverTheWholeCrtc)
{
    FakeDisplay display;
    {
        Output out;
        ASSERT_EQ(out.header(), 0);
        for (int i = 0; i < 4; i++) {
            FramePtr f = prime_frame(nv12(buffers.make()), i);
            // Cropping leaves 64 - 2 - 6 = 56 columns and 48 - 8 = 40 rows. The framebuffer is
            // expected to have that size, and the plane's source rectangle too, but in 16.16 fixed
            // point, hence the shifts by 16 below.
            f->crop_left = 2;
            f->crop_right = 6;
            f->crop_bottom = 8;
            ASSERT_EQ(out.show(f.get()), 0);
        }
        out.finish();
    }
    const auto shown = display.shown();
    ASSERT_EQ(shown.size(), 4u);
    for (const auto &p : shown) {
        EXPECT_EQ(p.request.plane_id, 52u); // the overlay: the primary takes no NV12
        EXPECT_EQ(p.request.crtc_id, 41u);
        EXPECT_EQ(p.request.crtc_w, 1920u);
        EXPECT_EQ(p.request.crtc_h, 1080u);
        EXPECT_EQ(p.request.src_w, 56u << 16);
        EXPECT_EQ(p.request.src_h, 40u << 16);
        EXPECT_EQ(p.format, uint32_t(DRM_FORMAT_NV12));
    }
    const auto fbs = display.framebuffers_added();
    ASSERT_EQ(fbs.size(), 4u);
    EXPECT_EQ(fbs[0].width, 56u);
    EXPECT_EQ(fbs[0].height, 40u);
    EXPECT_EQ(fbs[0].pitches[1], uint32_t(kWidth));
    EXPECT_EQ(fbs[0].offsets[1], uint32_t(kWidth * kHeight));
    // Both planes name the same object, so they must share one imported handle.
    EXPECT_EQ(fbs[0].handles[0], fbs[0].handles[1]);
    // One plane search: zpos raised to its maximum once.
    ASSERT_EQ(display.property_sets().size(), 1u);
    EXPECT_EQ(display.property_sets()[0], std::make_pair(61u, uint64_t(2)));
    // One wait for each of the four frames shown.
    EXPECT_EQ(display.vblank_waits(), 4);
    // Shutdown leaves nothing behind on the device.
    EXPECT_EQ(display.framebuffers_live(), 0);
    EXPECT_EQ(display.handles_open(), 0);
    EXPECT_EQ(display.bad_handle_closes(), 0);
    EXPECT_EQ(display.devices_open(), 0);
    EXPECT_TRUE(LogCapture::contains("No connector ID specified.  Choosing default from list:\n"));
    EXPECT_TRUE(LogCapture::contains("Connector 21 (crtc 41): type 11, 1920x1080 (chosen)\n"));
    EXPECT_TRUE(LogCapture::contains("ZPOS set to 2\n"));
    EXPECT_TRUE(LogCapture::contains("0 of 4 frames dropped\n"));
}

// The linear and invalid modifiers must leave the flag unset. Only the Broadcom one is handed to
// the kernel, and it is looked up at index 1 to show that the second plane carries it as well.
TEST_F(VoutDrm, ModifiersArePassedOnlyWhenReal)
{
    struct Case {
        uint64_t modifier;
        uint32_t flags;
    };
    const Case cases[] = {
        {DRM_FORMAT_MOD_LINEAR, 0},
        {DRM_FORMAT_MOD_INVALID, 0},
        {DRM_FORMAT_MOD_BROADCOM_SAND128, DRM_MODE_FB_MODIFIERS},
    };
    FakeDisplay display;
    {
        Output out;
        for (const Case &c : cases)
            ASSERT_EQ(out.show(prime_frame(nv12(buffers.make(), c.modifier)).get()), 0);
    }
    const auto fbs = display.framebuffers_added();
    ASSERT_EQ(fbs.size(), std::size(cases));
    for (size_t i = 0; i < fbs.size(); i++) {
        EXPECT_EQ(fbs[i].flags, cases[i].flags) << i;
        if (cases[i].flags)
            EXPECT_EQ(fbs[i].modifiers[1], cases[i].modifier);
    }
    EXPECT_EQ(display.shown().size(), std::size(cases));
}

// Five frames are written: NV12, XRGB twice, P010, NV12. They land on planes 52, 51, 51, none and
// 52. Only the two searches that pick the overlay set a property, which gives two sets in all.
TEST_F(VoutDrm, AFormatChangeSearchesThePlanesAgain)
{
    FakeDisplay display;
    {
        Output out;
        ASSERT_EQ(out.show(prime_frame(nv12(buffers.make())).get()), 0);
        ASSERT_EQ(out.show(prime_frame(xrgb(buffers.make())).get()), 0);
        ASSERT_EQ(out.show(prime_frame(xrgb(buffers.make())).get()), 0);
        // A format no plane takes is dropped and the next frame searches again.
        DRMFrameDescriptor p010 = nv12(buffers.make());
        p010.layers[0].format = DRM_FORMAT_P010;
        // The write still succeeds, since a missing plane costs only this frame.
        ASSERT_EQ(out.show(prime_frame(p010).get()), 0);
        ASSERT_EQ(out.show(prime_frame(nv12(buffers.make())).get()), 0);
    }
    const auto shown = display.shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].request.plane_id, 52u);
    EXPECT_EQ(shown[1].request.plane_id, 51u);
    EXPECT_EQ(shown[2].request.plane_id, 51u);
    EXPECT_EQ(shown[3].request.plane_id, 52u);
    EXPECT_EQ(display.property_sets().size(), 2u); // only the overlay has a zpos
    // The format is logged as a little-endian fourcc: 'P', '0', '1', '0' are the bytes 50 30 31
    // 30, which read as 0x30313050.
    EXPECT_TRUE(LogCapture::contains("No plane for format: 0x30313050\n"));
    EXPECT_TRUE(LogCapture::contains("1 of 5 frames dropped\n"));
    EXPECT_EQ(display.framebuffers_live(), 0);
}

// Decoders recycle their buffers, and the kernel gives a re-imported buffer the handle it
// already has: per-slot handles would be closed under newer slots.
TEST_F(VoutDrm, RecycledBuffersNeverLoseAHandleToAnotherSlot)
{
    FakeDisplay display;
    const int pool[2] = {buffers.make(), buffers.make()};
    {
        Output out;
        // Nine frames alternate between two buffers, so the same buffer keeps coming back while
        // earlier uses of it may still be on screen or queued.
        for (int i = 0; i < 9; i++)
            ASSERT_EQ(out.show(prime_frame(nv12(pool[i % 2]), i).get()), 0);
        // Two objects of one buffer, through two descriptors.
        DRMFrameDescriptor twice = nv12(pool[0]);
        // A duplicate has another number but refers to the same memory, so importing both objects
        // yields one handle under two names. It must then be closed once, not twice.
        const int again = dup(pool[0]);
        buffers.fds.push_back(again);
        twice.nb_objects = 2;
        twice.objects[1] = twice.objects[0];
        twice.objects[1].fd = again;
        twice.layers[0].planes[1].object_index = 1;
        ASSERT_EQ(out.show(prime_frame(twice).get()), 0);
    }
    EXPECT_EQ(display.shown().size(), 10u);
    EXPECT_EQ(display.bad_handle_closes(), 0);
    EXPECT_EQ(display.handles_open(), 0);
    EXPECT_EQ(display.framebuffers_live(), 0);
}

// Every seam call of showing `frames` frames of a pool of three buffers, start to end.
int calls_to_show(Buffers &buffers, int frames)
{
    FakeDisplay display;
    const int pool[3] = {buffers.make(), buffers.make(), buffers.make()};
    {
        Output out;
        for (int i = 0; i < frames; i++)
            EXPECT_EQ(out.show(prime_frame(nv12(pool[i % 3]), i).get()), 0);
    }
    EXPECT_EQ(display.shown().size(), size_t(frames));
    EXPECT_EQ(display.framebuffers_added().size(), 3u); // one per buffer, kept
    EXPECT_EQ(display.framebuffers_live(), 0);
    EXPECT_EQ(display.handles_open(), 0);
    return display.calls();
}

// Recycled surfaces come back to their framebuffers: a frame costs a vblank wait and a plane
// update, nothing else.
TEST_F(VoutDrm, RecycledBuffersReuseTheirFramebuffers)
{
    // The longer run shows 30 - 6 = 24 more frames at two calls each, so the difference must be
    // 48. A repeated import or framebuffer creation would raise it.
    EXPECT_EQ(calls_to_show(buffers, 30) - calls_to_show(buffers, 6), 24 * 2);
}

TEST_F(VoutDrm, FramebuffersFollowTheBuffersAndTheirLayout)
{
    FakeDisplay display;
    const int kept = buffers.make();
    {
        Output out;
        // The same buffer with another crop is another framebuffer.
        FramePtr cropped = prime_frame(nv12(kept), 0);
        cropped->crop_bottom = 8;
        ASSERT_EQ(out.show(cropped.get()), 0);
        ASSERT_EQ(out.show(prime_frame(nv12(kept), 1).get()), 0);
        ASSERT_EQ(out.show(prime_frame(nv12(kept), 2).get()), 0);
        // A show returns once the display thread took the frame before: with the third one
        // taken, the second (the first uncropped) has been put on screen.
        ASSERT_EQ(out.show(prime_frame(nv12(kept), 3).get()), 0);
        // One framebuffer for the cropped layout and one for the full picture, although the buffer
        // is the same. The later uncropped frames reuse the second.
        EXPECT_EQ(display.framebuffers_added().size(), 2u);
        // Buffers seen once (a decoder that never recycles): the cache stays bounded.
        for (int i = 0; i < 3 * DRM_FB_CACHE_SIZE; i++)
            ASSERT_EQ(out.show(prime_frame(nv12(buffers.make()), 4 + i).get()), 0);
        EXPECT_LE(display.framebuffers_live(), DRM_FB_CACHE_SIZE);
        // One buffer shown on and on: the others' framebuffers go once they are stale.
        for (int i = 0; i < 6 * DRM_FB_CACHE_SIZE; i++)
            ASSERT_EQ(out.show(prime_frame(nv12(kept), 100 + i).get()), 0);
        // Checked while the output is still open, so the drop to one comes from stale entries
        // being evicted and not from shutdown.
        EXPECT_EQ(display.framebuffers_live(), 1);
    }
    EXPECT_EQ(display.framebuffers_live(), 0);
    EXPECT_EQ(display.handles_open(), 0);
    EXPECT_EQ(display.bad_handle_closes(), 0);
}

// Twelve frames are written back to back while each refresh takes 30 ms, so some must be lost. How
// many depends on timing, so the test asks only for at least one shown and one dropped, and builds
// the log line from the real count: with 3 shown it expects "9 of 12 frames dropped".
TEST_F(VoutDrm, WithoutShowAllABusyDisplayDropsFramesAndNeverBlocks)
{
    FakeDisplayConfig slow = zm::fake::standard_display();
    slow.vblank = std::chrono::milliseconds(30);
    FakeDisplay display(slow);
    constexpr int kFrames = 12;
    {
        Output out("show_all=0");
        ASSERT_EQ(out.header(), 0);
        for (int i = 0; i < kFrames; i++)
            ASSERT_EQ(out.show(prime_frame(nv12(buffers.make()), i).get()), 0);
    }
    const int shown = int(display.shown().size());
    EXPECT_GE(shown, 1);
    EXPECT_LT(shown, kFrames);
    EXPECT_TRUE(LogCapture::contains(std::to_string(kFrames - shown) + " of " +
                                     std::to_string(kFrames) + " frames dropped\n"));
    EXPECT_EQ(display.framebuffers_live(), 0);
}

// With show_all set, a write waits until the display thread has taken the previous frame, so a
// slow display holds the caller back instead of losing pictures.
TEST_F(VoutDrm, WithShowAllASlowDisplayShowsEveryFrame)
{
    FakeDisplayConfig slow = zm::fake::standard_display();
    slow.vblank = std::chrono::milliseconds(5);
    FakeDisplay display(slow);
    {
        Output out("show_all=1");
        for (int i = 0; i < 6; i++)
            ASSERT_EQ(out.show(prime_frame(nv12(buffers.make()), i).get()), 0);
    }
    EXPECT_EQ(display.shown().size(), 6u);
    EXPECT_TRUE(LogCapture::contains("0 of 6 frames dropped\n"));
}

TEST_F(VoutDrm, RefusedFramesAndPackets)
{
    FakeDisplay display;
    Output out;
    ASSERT_EQ(out.header(), 0);
    const int fd = buffers.make();
    struct Case {
        const char *name;
        // Receives the frame and the descriptor stored inside it, so that a case can break either
        // one.
        std::function<void(Frame *, DRMFrameDescriptor *)> spoil;
        const char *message;
    };
    // Each case breaks a single thing in an otherwise good NV12 frame. A left crop of 64 uses up
    // the whole width of 64, and a pitch of 1 << 33 does not fit in 32 bits.
    const Case cases[] = {
        {"no layers", [](Frame *, DRMFrameDescriptor *d) { d->nb_layers = 0; },
         "Invalid DRM frame descriptor.\n"},
        {"object index past the objects",
         [](Frame *, DRMFrameDescriptor *d) { d->layers[0].planes[1].object_index = 1; },
         "Invalid DRM frame descriptor.\n"},
        {"five objects", [](Frame *, DRMFrameDescriptor *d) { d->nb_objects = 5; },
         "Invalid DRM frame descriptor.\n"},
        {"five planes", [](Frame *, DRMFrameDescriptor *d) { d->layers[0].nb_planes = 5; },
         "Invalid DRM frame descriptor.\n"},
        {"crop wider than the frame", [](Frame *f, DRMFrameDescriptor *) { f->crop_left = 64; },
         "Invalid DRM frame descriptor.\n"},
        {"pitch past 32 bits",
         [](Frame *, DRMFrameDescriptor *d) { d->layers[0].planes[0].pitch = 1ll << 33; },
         "Invalid DRM frame descriptor.\n"},
        {"software frame",
         [](Frame *f, DRMFrameDescriptor *) { f->format = PIX_FMT_YUV420P; },
         "Frame (format=0) not DRM_PRiME\n"},
    };
    for (const Case &c : cases) {
        // Several cases expect the same message, so the log is emptied first to keep an earlier
        // case from satisfying a later one.
        LogCapture::clear();
        DRMFrameDescriptor d = nv12(fd);
        FramePtr f = prime_frame(d);
        // The change goes to the copy in the frame's buffer, because altering d at this point
        // would no longer reach the frame.
        c.spoil(f.get(), reinterpret_cast<DRMFrameDescriptor *>(f->data[0]));
        EXPECT_EQ(out.show(f.get()), -EINVAL) << c.name;
        EXPECT_TRUE(LogCapture::contains(c.message)) << c.name << ": " << LogCapture::text();
    }
    // A hardware frame of another type that cannot be mapped to DRM PRIME.
    BufferRef *device = nullptr;
    ASSERT_EQ(hwdevice_ctx_create(&device, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0), 0);
    BufferRef *frames = hwframe_ctx_alloc(device);
    FramePtr other = prime_frame(nv12(fd));
    other->format = PIX_FMT_VAAPI;
    // The frame takes over this reference, so resetting the frame releases it and only the device
    // is left to unref.
    other->hw_frames_ctx = frames;
    EXPECT_EQ(out.show(other.get()), -EINVAL);
    EXPECT_TRUE(LogCapture::contains("Failed to map frame (format=44) to DRM_PRiME\n"));
    other.reset();
    buffer_unref(&device);

    // Bytes that are no wrapped frame are refused, whatever they hold.
    PacketPtr raw(packet_alloc());
    ASSERT_EQ(packet_new(raw.get(), 8), 0);
    EXPECT_EQ(av_write_frame(out.ctx(), raw.get()), -EINVAL);

    // A corrupt frame is discarded, and the call succeeds.
    FramePtr corrupt = prime_frame(nv12(fd), 7);
    corrupt->flags |= FRAME_FLAG_CORRUPT;
    EXPECT_EQ(out.show(corrupt.get()), 0);
    EXPECT_TRUE(LogCapture::contains("Discard corrupt frame: fmt=178, ts=7\n"));
    out.finish();
    EXPECT_TRUE(display.shown().empty());
    // The frames refused with -EINVAL do not count as dropped. Only the single frame that was
    // accepted and then discarded does.
    EXPECT_TRUE(LogCapture::contains("1 of 9 frames dropped\n"));
}

TEST_F(VoutDrm, HeaderTakesExactlyOneWrappedVideoStream)
{
    FakeDisplay display;
    struct Case {
        int streams, codec, type;
    };
    const Case cases[] = {
        {2, CODEC_ID_WRAPPED_FRAME, MEDIA_TYPE_VIDEO},
        {1, CODEC_ID_RAWVIDEO, MEDIA_TYPE_VIDEO},
        {1, CODEC_ID_PCM_S16LE, MEDIA_TYPE_AUDIO},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        // When the header is refused, the destructor frees the context without writing a trailer.
        Output out("", c.streams, c.codec, c.type);
        EXPECT_EQ(out.header(), -EINVAL) << c.streams << " " << c.codec;
        EXPECT_TRUE(LogCapture::contains("Only supports one wrapped avframe stream\n"))
            << LogCapture::text();
    }
    EXPECT_EQ(display.devices_open(), 0);
}

TEST_F(VoutDrm, DisplaysWithoutAUsablePipeFailCleanly)
{
    struct Case {
        const char *name;
        // Works on a fresh standard configuration for each case, so the changes never add up.
        std::function<void(FakeDisplayConfig &)> change;
        const char *options;
        int error;
        const char *message;
    };
    const Case cases[] = {
        {"module", [](FakeDisplayConfig &) {}, "drm_module=nosuch", -ENODEV,
         "Failed to drmOpen nosuch: No such device\n"},
        {"resources", [](FakeDisplayConfig &c) { c.no_resources = true; }, "", -EINVAL,
         "drmModeGetResources failed: "},
        {"crtcs", [](FakeDisplayConfig &c) { c.crtcs.clear(); }, "", -EINVAL, "drm: no crts\n"},
        {"encoder", [](FakeDisplayConfig &c) { c.connectors[0].encoder_id = 0; }, "", -EINVAL,
         "No suitable enabled connector found.\n"},
        {"crtc list", [](FakeDisplayConfig &c) { c.encoders[0].crtc_id = 99; }, "", -EINVAL,
         "drm: CRTC 99 not found\n"},
        {"modes", [](FakeDisplayConfig &c) { c.connectors[0].modes = 0; }, "", -EINVAL,
         "connector supports no mode\n"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        FakeDisplayConfig config = zm::fake::standard_display();
        c.change(config);
        FakeDisplay display(config);
        {
            Output out(c.options);
            EXPECT_EQ(out.header(), c.error) << c.name;
        }
        EXPECT_TRUE(LogCapture::contains(c.message)) << c.name << ": " << LogCapture::text();
        // The module case ends with -ENODEV because no device could be opened. The others get as
        // far as looking for a mode and must log this second message too.
        if (c.error == -EINVAL)
            EXPECT_TRUE(LogCapture::contains("failed to find valid mode\n")) << c.name;
        EXPECT_EQ(display.devices_open(), 0) << c.name;
    }
}

TEST_F(VoutDrm, DeviceFailuresDropTheFrameAndKeepGoing)
{
    FakeDisplay display;
    {
        Output out;
        // An injected error stays in force until the same operation is set to 0, so each one is
        // cleared before the next block relies on that step working.
        display.fail(FakeOp::PrimeImport, EBADF);
        ASSERT_EQ(out.show(prime_frame(nv12(buffers.make())).get()), 0);
        // Joins the display thread, which is where the import fails, so the message is in the log
        // before it is looked for.
        out.finish();
    }
    EXPECT_TRUE(LogCapture::contains("drmPrimeFDToHandle[0]("));
    display.fail(FakeOp::PrimeImport, 0);
    {
        Output out;
        display.fail(FakeOp::AddFb, EINVAL);
        ASSERT_EQ(out.show(prime_frame(nv12(buffers.make())).get()), 0);
        out.finish();
        // Framebuffers have to be creatable again, or the last block would never get as far as the
        // plane update.
        display.fail(FakeOp::AddFb, 0);
    }
    EXPECT_TRUE(LogCapture::contains("drmModeAddFB2WithModifiers failed: Invalid argument\n"));
    EXPECT_TRUE(display.shown().empty());
    {
        Output out;
        display.fail(FakeOp::SetPlane, EBUSY);
        ASSERT_EQ(out.show(prime_frame(nv12(buffers.make())).get()), 0);
        out.finish();
    }
    EXPECT_TRUE(LogCapture::contains("drmModeSetPlane failed: Device or resource busy\n"));
    // In the last block a framebuffer existed when the plane update failed, so it must have been
    // released in spite of the error.
    EXPECT_EQ(display.framebuffers_live(), 0);
    EXPECT_EQ(display.handles_open(), 0);
}

TEST_F(VoutDrm, PlanesAreChosenForTheConnectorsCrtc)
{
    FakeDisplayConfig two = zm::fake::standard_display();
    two.crtcs.push_back({42, 0, 0, 1280, 720});
    // Connector 21 leads to encoder 31, which has no CRTC, so it is passed over. Connector 22
    // leads through encoder 32 to CRTC 42 and is chosen.
    two.encoders = {{31, 0}, {32, 42}};
    two.connectors = {{21, 31}, {22, 32, 14}};
    // The mask 2 has only bit 1 set. Bits stand for positions in the CRTC list and not for ids, so
    // this plane fits CRTC 42 at index 1.
    two.planes.push_back({53, 2, {DRM_FORMAT_NV12}}); // only on the second CRTC
    FakeDisplay display(two);
    {
        Output out;
        ASSERT_EQ(out.header(), 0);
        ASSERT_EQ(out.show(prime_frame(nv12(buffers.make())).get()), 0);
    }
    ASSERT_EQ(display.shown().size(), 1u);
    EXPECT_EQ(display.shown()[0].request.plane_id, 53u);
    EXPECT_EQ(display.shown()[0].request.crtc_w, 1280u);
    EXPECT_TRUE(LogCapture::contains("Connector 21 (crtc 0): type 11, 0x0\n"));
    EXPECT_TRUE(LogCapture::contains("Connector 22 (crtc 42): type 14, 1280x720 (chosen)\n"));
}

// Calls the muxer's callbacks directly. One control code is accepted with 0, another gets -ENOSYS,
// and uncoded frames are turned down with -ENOSYS after a log line, even when the frame pointer is
// null.
TEST_F(VoutDrm, ControlMessagesAndUncodedFrames)
{
    FakeDisplay display;
    Output out;
    ASSERT_EQ(out.header(), 0);
    const OutputFormat &f = vout_drm_muxer;
    EXPECT_EQ(f.control_message(out.ctx(), int(0x52455041), nullptr, 0), 0);
    EXPECT_EQ(f.control_message(out.ctx(), int(0x51554954), nullptr, 0), -ENOSYS);
    Frame *none = nullptr;
    EXPECT_EQ(f.write_uncoded_frame(out.ctx(), 0, &none, 0), -ENOSYS);
    EXPECT_TRUE(LogCapture::contains("drm_vout_write_frame: NIF: idx=0, flags=0\n"));
}

// Software pictures reach the display once uploaded into the device's dumb buffers.
TEST_F(VoutDrm, UploadedSoftwarePicturesAreShown)
{
    FakeDisplay display;
    BufferRef *device = nullptr;
    ASSERT_EQ(hwdevice_ctx_create(&device, HWDEVICE_TYPE_DRM, "/dev/dri/fake-card0", nullptr, 0),
              0);
    BufferRef *frames = hwframe_ctx_alloc(device);
    auto *ctx = reinterpret_cast<HWFramesContext *>(frames->data);
    // format is what the frames are handed round as, and sw_format is the pixel layout behind
    // them. Both, along with the size, must be set before hwframe_ctx_init.
    ctx->format = PIX_FMT_DRM_PRIME;
    ctx->sw_format = PIX_FMT_BGR0;
    ctx->width = kWidth;
    ctx->height = kHeight;
    ASSERT_EQ(hwframe_ctx_init(frames), 0);
    {
        Output out;
        ASSERT_EQ(out.header(), 0);
        for (int i = 0; i < 5; i++) {
            FramePtr sw(frame_alloc());
            sw->format = PIX_FMT_BGR0;
            sw->width = kWidth;
            sw->height = kHeight;
            ASSERT_EQ(frame_get_buffer(sw.get(), 32), 0);
            memset(sw->data[0], 0x10 * i, size_t(sw->linesize[0]) * kHeight);
            FramePtr hw(frame_alloc());
            // Takes a surface from the frames context, and the transfer below copies the software
            // picture into it. The pts is set by hand afterwards, since it is needed for the
            // packet.
            ASSERT_EQ(hwframe_get_buffer(frames, hw.get(), 0), 0);
            ASSERT_EQ(hwframe_transfer_data(hw.get(), sw.get(), 0), 0);
            hw->pts = i;
            ASSERT_EQ(out.show(hw.get()), 0);
        }
    }
    // Released after the output is gone, so these are the last references and the checks below can
    // expect no handle or device to remain open.
    buffer_unref(&frames);
    buffer_unref(&device);
    const auto shown = display.shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].request.plane_id, 51u); // the primary plane takes XR24
    // BGR0 has its bytes in the order blue, green, red, unused, which read as a little-endian word
    // is XRGB8888.
    EXPECT_EQ(shown[0].format, uint32_t(DRM_FORMAT_XRGB8888));
    EXPECT_EQ(display.handles_open(), 0);
    EXPECT_EQ(display.framebuffers_live(), 0);
    EXPECT_EQ(display.devices_open(), 0);
}

TEST(VoutDrmRegistry, FoundAmongTheMuxersWithWrappedFramesAsDefault)
{
    device_register_all();
    const OutputFormat *f = guess_muxer("vout_drm", nullptr, nullptr);
    ASSERT_EQ(f, &vout_drm_muxer);
    EXPECT_EQ(guess_muxer_codec(f, "vout_drm", nullptr, nullptr, MEDIA_TYPE_VIDEO),
              CODEC_ID_WRAPPED_FRAME);
    EXPECT_EQ(guess_muxer_codec(f, "vout_drm", nullptr, nullptr, MEDIA_TYPE_AUDIO),
              CODEC_ID_NONE);
    EXPECT_TRUE(f->flags & FORMAT_OWN_IO);
    // Registration is global to the process, so the lists are set back to null for the tests that
    // run afterwards.
    register_device_lists(nullptr, nullptr);
}

} // namespace

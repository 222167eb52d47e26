/*
 * Drives the decoding layer through small decoders that exist only for these tests. Packets enter
 * through decode_send_packet, reach a decoder callback, and come back as frames through
 * decode_receive_frame; the callbacks copy packet bytes into pixels or samples, so a result can be
 * traced to its input. Globals steer the callbacks (drain_error, video_fault) or record what they
 * did (accel_inits, offers_seen); the Decode fixture resets them before a test, except
 * offers_seen, which its user must clear. Further tests call the buffer, format negotiation, EXIF
 * and subtitle functions directly.
 */
#include "codec/decode/decode.h"

#include <gtest/gtest.h>

#include "tests/support/test_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_internal.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "support/codec_objects.h"
#include "support/log_capture.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

namespace {

using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::PacketPtr;

// ---- Test-only decoders ----

// Receive-frame video decoder with one frame of latency: each packet's first byte becomes the
// first pixel of the frame it yields one packet later.
struct DelayPriv {
    // Allocated in delay_init, freed in delay_close and reused for each packet in between, so it
    // has to be unreferenced after every read.
    Packet *pkt;
    // Value of the picture not yet output; it means something only while has_held is true.
    int held;
    bool has_held;
};

int delay_init(CodecContext *ctx)
{
    static_cast<DelayPriv *>(ctx->priv_data)->pkt = packet_alloc();
    return 0;
}

int delay_close(CodecContext *ctx)
{
    packet_free(&static_cast<DelayPriv *>(ctx->priv_data)->pkt);
    return 0;
}

// Drops the held picture, so the next packet counts as the first of a stream again. The packet
// itself stays allocated for further use.
void delay_flush(CodecContext *ctx)
{
    static_cast<DelayPriv *>(ctx->priv_data)->has_held = false;
}

// Marks only the first pixel and leaves the rest of the picture as the buffer came. When the
// buffer request fails, the error is returned and no pixel is touched.
int emit_picture(CodecContext *ctx, Frame *frame, int value)
{
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret >= 0)
        frame->data[0][0] = static_cast<uint8_t>(value);
    return ret;
}

// Loops until it has a picture or an error to return. With packets 1, 2, 3 the first call reads 1
// and 2 and emits 1, the next reads 3 and emits 2, and 3 itself comes out only at the end of the
// stream.
int delay_receive(CodecContext *ctx, Frame *frame)
{
    auto *priv = static_cast<DelayPriv *>(ctx->priv_data);
    for (;;) {
        int ret = zm_decode_get_packet(ctx, priv->pkt);
        // At the end of the stream the held picture goes out once. Clearing has_held first makes
        // the following call take the error return below and report ERR_EOF.
        if (ret == ERR_EOF && priv->has_held) {
            priv->has_held = false;
            return emit_picture(ctx, frame, priv->held);
        }
        // This also passes on -EAGAIN, leaving the held value in place for the next call.
        if (ret < 0)
            return ret;
        // The byte must be read before packet_unref, which gives up the data.
        const int value = priv->pkt->size ? priv->pkt->data[0] : 0;
        packet_unref(priv->pkt);
        // The first packet after opening or flushing only fills the slot, so the loop asks for
        // another instead of returning without a frame.
        if (!priv->has_held) {
            priv->held = value;
            priv->has_held = true;
            continue;
        }
        // The old value goes out before the new one replaces it. The replacement happens even if
        // the buffer request failed, so an error costs one picture and the stream goes on.
        ret = emit_picture(ctx, frame, priv->held);
        priv->held = value;
        return ret;
    }
}

// Decode-one-packet decoders. Video: one picture per packet (first byte in the first pixel).
// Audio: the packet's bytes are the s16 samples. While draining both fail with
// `drain_error` when it is set.
int drain_error = 0;
// What the video decoder does wrong on purpose.
enum class VideoFault { none, bad_size, failing_post_process };
VideoFault video_fault = VideoFault::none;

// Installed as a frame's post_process hook by video_decode; it fails whatever it is given, so its
// error has to travel back to the caller.
int failing_post_process(void *, Frame *)
{
    return -EIO;
}

// Returns the bytes consumed, here the whole packet, and sets *got when a frame was produced. An
// empty packet is the request to drain: *got is left alone and drain_error returned, where 0 means
// that nothing is left.
int video_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    if (!pkt->size)
        return drain_error;
    int ret = emit_picture(ctx, frame, pkt->data[0]);
    if (ret < 0)
        return ret;
    if (pkt->size >= 3) { // bytes 1 and 2 crop the right and bottom edges
        frame->crop_right = pkt->data[1];
        frame->crop_bottom = pkt->data[2];
    }
    // Set after the buffer request, so allocation succeeds and the bad height can only be noticed
    // when the output is checked.
    if (video_fault == VideoFault::bad_size)
        frame->height = -1;
    // The hook lives in the data attached to the frame by the buffer request, so it can be
    // installed only after emit_picture has succeeded.
    if (video_fault == VideoFault::failing_post_process)
        static_cast<FrameDecodeData *>(frame->private_ref)->post_process = failing_post_process;
    *got = 1;
    return pkt->size;
}

// Two bytes make one sample, and the whole packet counts as consumed, so an odd last byte is
// dropped: 5 bytes give 2 samples.
int audio_decode(CodecContext *ctx, Frame *frame, int *got, Packet *pkt)
{
    if (!pkt->size)
        return drain_error;
    if (pkt->size == 1)
        return 0; // stalls: neither consumes nor outputs
    // Must be set before zm_get_buffer, which takes the size of an audio buffer from it.
    frame->nb_samples = pkt->size / 2;
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    memcpy(frame->data[0], pkt->data, static_cast<size_t>(frame->nb_samples) * 2);
    *got = 1;
    return pkt->size;
}

// Text subtitles: the packet's text becomes one rectangle.
int text_sub_decode(CodecContext *, Subtitle *sub, int *got, const Packet *pkt)
{
    // The pointer array, the rectangle and the text are separate allocations that pass to the
    // caller through sub; the tests release them with subtitle_free.
    auto **rects = static_cast<SubtitleRect **>(mem_allocz(sizeof(SubtitleRect *)));
    auto *rect = static_cast<SubtitleRect *>(mem_allocz(sizeof(SubtitleRect)));
    // Packet data carries no terminator, so the copy is bounded by the packet size and ends up as
    // a proper C string.
    char *text = mem_strndup(reinterpret_cast<const char *>(pkt->data), pkt->size);
    // The three results are checked together so that one error path releases whichever of them
    // succeeded, before sub points at any of them.
    if (!rects || !rect || !text) {
        mem_free(rects), mem_free(rect), mem_free(text);
        return -ENOMEM;
    }
    rect->type = SUBTITLE_TEXT;
    rect->text = text;
    rects[0] = rect;
    sub->rects = rects;
    sub->num_rects = 1;
    *got = 1;
    return pkt->size;
}

// A hardware accelerator that only records its set-up.
int accel_inits = 0;
int accel_init(CodecContext *)
{
    accel_inits++;
    return 0;
}

// The two accelerators differ only in name and capability flag. The private data size is nonzero
// so that a test can see that private data was allocated.
constexpr HWAccel make_accel(const char *name, int caps)
{
    HWAccel a{};
    a.name = name;
    a.pix_fmt = PIX_FMT_DRM_PRIME;
    a.capabilities = caps;
    a.priv_data_size = 16;
    a.init = accel_init;
    return a;
}
const HWAccel drm_accel = make_accel("zmtest_drm", 0);
const HWAccel experimental_accel = make_accel("zmtest_exp", HWACCEL_CAP_EXPERIMENTAL);
// Usable only through a hardware device context of type DRM, so it is out of reach until a test
// sets hw_device_ctx.
const CodecHWConfig drm_config = {PIX_FMT_DRM_PRIME, HW_CONFIG_METHOD_HW_DEVICE_CTX,
                                  HWDEVICE_TYPE_DRM, &drm_accel};
const CodecHWConfig experimental_config = {PIX_FMT_DRM_PRIME, HW_CONFIG_METHOD_HW_DEVICE_CTX,
                                           HWDEVICE_TYPE_DRM, &experimental_accel};
const CodecHWConfig *const drm_configs[] = {&drm_config, nullptr};
const CodecHWConfig *const experimental_configs[] = {&experimental_config, nullptr};

constexpr Codec make_decoder(const char *name, int type, int id, int caps, unsigned cb)
{
    return zm::test::test_codec(name, type, id, true, caps, cb);
}

// Declares no CODEC_CAP_DELAY although it holds a picture back: a receive-frame decoder fetches
// packets itself and learns of the end of the stream from ERR_EOF.
constexpr Codec delay_decoder()
{
    Codec c = make_decoder("zmtest_delay", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, CODEC_CAP_DR1,
                           CODEC_CB_RECEIVE_FRAME);
    c.priv_data_size = sizeof(DelayPriv);
    c.init = delay_init;
    c.close = delay_close;
    c.flush = delay_flush;
    c.cb.receive_frame = delay_receive;
    return c;
}

constexpr Codec simple_decoder(const char *name, int type, int caps,
                               const CodecHWConfig *const *hw = nullptr)
{
    // The media type picks both the codec id and the callback, and anything other than video is
    // treated as audio. CODEC_CAP_DELAY is what gets the callbacks called with empty packets
    // during draining, where drain_error takes effect.
    Codec c =
        make_decoder(name, type, type == MEDIA_TYPE_VIDEO ? CODEC_ID_RAWVIDEO : CODEC_ID_PCM_S16LE,
                     caps | CODEC_CAP_DR1 | CODEC_CAP_DELAY, CODEC_CB_DECODE);
    c.cb.decode = type == MEDIA_TYPE_VIDEO ? video_decode : audio_decode;
    c.hw_configs = hw;
    return c;
}

constexpr Codec sub_decoder(const char *name, int id)
{
    Codec c = make_decoder(name, MEDIA_TYPE_SUBTITLE, id, 0, CODEC_CB_DECODE_SUB);
    c.cb.decode_sub = text_sub_decode;
    return c;
}

const Codec delay_dec = delay_decoder();
// Apart from the name, CODEC_CAP_PARAM_CHANGE is the only difference from plain_video_dec, so a
// pair of cases can show that the flag decides whether a change is accepted.
const Codec video_dec = simple_decoder("zmtest_video", MEDIA_TYPE_VIDEO, CODEC_CAP_PARAM_CHANGE);
const Codec plain_video_dec = simple_decoder("zmtest_plainvideo", MEDIA_TYPE_VIDEO, 0);
const Codec audio_dec = simple_decoder("zmtest_audio", MEDIA_TYPE_AUDIO, 0);
const Codec hw_dec = simple_decoder("zmtest_hw", MEDIA_TYPE_VIDEO, 0, drm_configs);
const Codec exp_hw_dec = simple_decoder("zmtest_exphw", MEDIA_TYPE_VIDEO, 0, experimental_configs);
const Codec text_dec = sub_decoder("zmtest_text", CODEC_ID_SUBRIP);
// Uses the same text callback as text_dec; its codec id alone marks it as bitmap-based.
const Codec bitmap_dec = sub_decoder("zmtest_bitmap", CODEC_ID_DVD_SUBTITLE);

const Codec *const test_codecs[] = {&delay_dec,  &video_dec, &plain_video_dec, &audio_dec, &hw_dec,
                                    &exp_hw_dec, &text_dec,  &bitmap_dec,      nullptr};

// ---- Fixture ----

PacketPtr make_packet(const std::vector<uint8_t> &bytes, int64_t pts = NOPTS, int64_t dts = NOPTS)
{
    PacketPtr pkt(packet_alloc());
    EXPECT_EQ(packet_new(pkt.get(), static_cast<int>(bytes.size())), 0);
    // An empty vector may have a null data(), which must not be passed to memcpy even for zero
    // bytes.
    if (!bytes.empty())
        memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pts;
    pkt->dts = dts;
    return pkt;
}

// Returns void because ASSERT_NE requires it. A failed assertion leaves only this helper, and the
// calling test carries on.
void add_side_data(Packet *pkt, int type, const std::vector<uint8_t> &bytes)
{
    uint8_t *sd = packet_new_side_data(pkt, type, bytes.size());
    ASSERT_NE(sd, nullptr);
    if (!bytes.empty())
        memcpy(sd, bytes.data(), bytes.size());
}

// Shifting gives the same bytes on any host: 0x01020304 is appended as 04 03 02 01.
void put_le32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

class Decode : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zm::detail::codec_list_override(test_codecs);
        // These globals outlive the fixture object that gtest builds for a test, so a fault left
        // set by one test would leak into the next.
        drain_error = 0;
        video_fault = VideoFault::none;
        accel_inits = 0;
        frame.reset(frame_alloc());
    }
    void TearDown() override { zm::detail::codec_list_override(nullptr); }

    // A video context is 16x16 grey, an audio one mono s16 at 48 kHz with a 1/48000 packet
    // time base; `options` is "key=value:..." text.
    ContextPtr open(const Codec *codec, const char *options = nullptr, int delay = 0)
    {
        // Stream parameters go in before codec_open. The result is stored in open_result and not
        // asserted, because some tests expect opening to fail; the context is returned in either
        // case.
        ContextPtr ctx(codec_context_alloc(codec));
        if (!ctx)
            return ctx;
        if (codec->type == MEDIA_TYPE_VIDEO) {
            ctx->width = ctx->height = 16;
            ctx->pix_fmt = PIX_FMT_GRAY;
        } else if (codec->type == MEDIA_TYPE_AUDIO) {
            ctx->ar = 48000;
            ctx->sample_fmt = SAMPLE_FMT_S16;
            layout_default(&ctx->ch_layout, 1);
            ctx->pkt_timebase = {1, 48000};
        }
        // For audio this becomes the number of priming samples to skip, 1024 in the tests that set
        // it.
        ctx->delay = delay;
        Dictionary *opts = nullptr;
        if (options)
            EXPECT_GE(dict_parse_string(&opts, options, "=", ":", 0), 0);
        open_result = codec_open(ctx.get(), codec, &opts);
        // Runs whether or not opening worked, and takes along any options that codec_open left in
        // the dictionary.
        dict_free(&opts);
        return ctx;
    }

    // The packet is a temporary that is freed as soon as the statement ends, so decoding may not
    // rely on the caller's packet after decode_send_packet returns.
    int send(CodecContext *ctx, const std::vector<uint8_t> &bytes, int64_t pts = NOPTS,
             int64_t dts = NOPTS)
    {
        return decode_send_packet(ctx, make_packet(bytes, pts, dts).get());
    }

    FramePtr frame;
    // Holds the result of the latest open() only, so a test that opens several contexts has to
    // check it after each one.
    int open_result = 0;
};

// ---- send/receive state machine ----

TEST_F(Decode, SendReceiveFollowTheTryAgainAndEndOfStreamRules)
{
    ContextPtr ctx = open(&delay_dec);
    ASSERT_EQ(open_result, 0);
    CodecContext *c = ctx.get();
    EXPECT_EQ(decode_receive_frame(c, frame.get()), -EAGAIN);

    // The decoder holds 1, then yields it into the spare frame while taking 2; 3 waits in the
    // spare packet, so 4 must wait.
    EXPECT_EQ(send(c, {1}), 0);
    EXPECT_EQ(send(c, {2}), 0);
    EXPECT_EQ(send(c, {3}), 0);
    EXPECT_EQ(send(c, {4}), -EAGAIN);
    const int expected[] = {1, 2};
    for (int value : expected) {
        ASSERT_EQ(decode_receive_frame(c, frame.get()), 0);
        EXPECT_EQ(frame->data[0][0], value);
    }
    // The decoder now holds 3, but has no later packet that would push it out.
    EXPECT_EQ(decode_receive_frame(c, frame.get()), -EAGAIN);
    EXPECT_EQ(c->frame_num, 2);

    EXPECT_EQ(decode_send_packet(c, nullptr), 0);
    // Once the null packet has announced the end, new data is refused with ERR_EOF. Unlike
    // -EAGAIN, this will not change by receiving more frames.
    EXPECT_EQ(send(c, {5}), ERR_EOF);
    ASSERT_EQ(decode_receive_frame(c, frame.get()), 0);
    EXPECT_EQ(frame->data[0][0], 3);
    EXPECT_EQ(decode_receive_frame(c, frame.get()), ERR_EOF);
    EXPECT_EQ(decode_receive_frame(c, frame.get()), ERR_EOF);
    EXPECT_EQ(decode_send_packet(c, nullptr), ERR_EOF);

    // A flush starts a new stream.
    codec_flush(c);
    EXPECT_EQ(send(c, {6}), 0);
    // Packet 6 is only held, as on a fresh stream, and nothing from before the flush may show up
    // here.
    EXPECT_EQ(decode_receive_frame(c, frame.get()), -EAGAIN);
    EXPECT_EQ(decode_send_packet(c, nullptr), 0);
    ASSERT_EQ(decode_receive_frame(c, frame.get()), 0);
    EXPECT_EQ(frame->data[0][0], 6);
    EXPECT_EQ(decode_receive_frame(c, frame.get()), ERR_EOF);
}

TEST_F(Decode, MalformedPacketsAndClosedContextsAreInvalidArguments)
{
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    PacketPtr pkt = make_packet({1, 2, 3});
    struct Case {
        uint8_t *data;
        int size;
    } cases[] = {{pkt->data, 0}, {nullptr, 3}, {pkt->data, -1}};
    for (const Case &c : cases) {
        // The copy borrows pkt's bytes. Clearing buf and the side data fields keeps it from
        // claiming references that belong to pkt, which stays the only owner.
        Packet bad = *pkt;
        bad.buf = nullptr;
        bad.side_data = nullptr;
        bad.side_data_elems = 0;
        bad.data = c.data;
        bad.size = c.size;
        EXPECT_EQ(decode_send_packet(ctx.get(), &bad), -EINVAL) << c.size;
    }
    // Allocated but never opened, so both calls must refuse it before looking for a decoder to
    // run.
    ContextPtr closed(codec_context_alloc(&video_dec));
    EXPECT_EQ(decode_send_packet(closed.get(), pkt.get()), -EINVAL);
    EXPECT_EQ(decode_receive_frame(closed.get(), frame.get()), -EINVAL);
    // A subtitle decoder's callback has another shape: only decode_subtitle drives it.
    ContextPtr sub = open(&text_dec);
    ASSERT_EQ(open_result, 0);
    EXPECT_EQ(decode_send_packet(sub.get(), pkt.get()), -EINVAL);
    EXPECT_EQ(decode_receive_frame(sub.get(), frame.get()), -EINVAL);
}

TEST_F(Decode, DrainingErrorsAreCappedThenTheStreamEnds)
{
    LogCapture log;
    ContextPtr ctx = open(&audio_dec);
    ASSERT_EQ(open_result, 0);
    drain_error = ERR_INVALIDDATA;
    EXPECT_EQ(decode_send_packet(ctx.get(), nullptr), 0);
    // The first 21 errors are passed on as they are. The 22nd call logs the message and returns
    // ERR_BUG, and from then on the stream counts as ended.
    for (int i = 0; i < 21; i++)
        ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), ERR_INVALIDDATA) << i;
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), ERR_BUG);
    EXPECT_EQ(LogCapture::count("Too many errors when draining, this is a bug. Stop draining and "
                                "force EOF.\n"),
              1);
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), ERR_EOF);
}

TEST_F(Decode, TimestampsAreGuessedFromDtsOncePtsGoBackwards)
{
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    const int64_t pts[] = {10, 11, 12, 11, 14};
    // The first three timestamps rise and are used unchanged. The second 11 goes back from 12,
    // which leaves pts with one fault and dts with none, so dts is preferred from there on: 3,
    // then 4, even though the last pts of 14 looks plausible again.
    const int64_t guessed[] = {10, 11, 12, 3, 4};
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(send(ctx.get(), {1}, pts[i], i), 0);
        ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
        EXPECT_EQ(frame->guessed_pts, guessed[i]) << i;
        EXPECT_EQ(frame->pkt_dts, i);
        // Intra-only codecs mark every picture as a key picture.
        EXPECT_TRUE(frame->flags & FRAME_FLAG_KEY);
        EXPECT_EQ(frame->pict_type, PICTURE_TYPE_I);
    }
}

TEST_F(Decode, DecoderCroppingIsAppliedOrRefused)
{
    struct Case {
        const char *options;
        uint8_t right, bottom;
        int width, height;
        bool warned;
    } cases[] = {
        {nullptr, 4, 2, 12, 14, false},
        {"apply_cropping=0", 4, 2, 16, 16, false},
        {nullptr, 16, 0, 16, 16, true},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ContextPtr ctx = open(&video_dec, c.options);
        ASSERT_EQ(open_result, 0);
        ASSERT_EQ(send(ctx.get(), {1, c.right, c.bottom}), 0);
        ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
        // Cropping 4 and 2 from a 16x16 picture leaves 12x14, while apply_cropping=0 keeps the
        // full size. A right crop of 16 would leave no width at all, so it is ignored with a
        // warning and the whole picture is returned.
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(LogCapture::count("Invalid cropping information set by a decoder: 0/16/0/0 "
                                    "(frame size 16x16). This is a bug, please report it\n"),
                  c.warned ? 1 : 0);
    }
}

TEST_F(Decode, BrokenDecoderOutputIsRefused)
{
    LogCapture log;
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    video_fault = VideoFault::bad_size;
    // The picture size is checked only when a frame is handed out, so this send still succeeds and
    // the error appears at the receive call.
    ASSERT_EQ(send(ctx.get(), {1}), 0);
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), ERR_BUG);
    // The refused frame must come back without buffers, so the caller cannot use it by mistake.
    EXPECT_EQ(frame->buf[0], nullptr);
    EXPECT_EQ(LogCapture::count("An invalid frame was output by a decoder. This is a bug, please "
                                "report it.\n"),
              1);

    // Post-processing failures come back from the send that decoded ahead.
    video_fault = VideoFault::failing_post_process;
    EXPECT_EQ(send(ctx.get(), {2}), -EIO);
    video_fault = VideoFault::none;
    // Packet 2 was lost with its error, and the context keeps working: the next picture belongs to
    // packet 3.
    ASSERT_EQ(send(ctx.get(), {3}), 0);
    ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
    EXPECT_EQ(frame->data[0][0], 3);
    // The decoder's private data must be gone from the frame by the time the caller sees it.
    EXPECT_EQ(frame->private_ref, nullptr);
}

// ---- parameter changes ----

std::vector<uint8_t> param_change(uint32_t flags, std::initializer_list<uint32_t> values)
{
    // The block is a flags word followed by its values, all 32-bit little-endian. param_change(8,
    // {32, 24}) gives 12 bytes that ask for a 32x24 picture.
    std::vector<uint8_t> v;
    put_le32(v, flags);
    for (uint32_t x : values)
        put_le32(v, x);
    return v;
}

TEST_F(Decode, ParameterChangesApplyOrFailWithTheirMessage)
{
    struct Case {
        const Codec *codec;
        const char *options;
        std::vector<uint8_t> side_data;
        // Without err_detect=explode a bad change is logged and the packet is still decoded at the
        // old size, so 0 is expected next to an error message. With the option set, the same kind
        // of problem fails the packet.
        int expect_receive;
        int width;
        const char *message;
    } cases[] = {
        {&video_dec, nullptr, param_change(8, {32, 24}), 0, 32, nullptr},
        {&video_dec, nullptr, param_change(8, {0x7fffffff, 0x7fffffff}), 0, 16,
         "Error applying parameter changes.\n"},
        {&video_dec, "err_detect=explode", param_change(8, {0x7fffffff, 3}), -EINVAL, 16,
         "Error applying parameter changes.\n"},
        {&video_dec, "err_detect=explode", param_change(8, {32}), ERR_INVALIDDATA, 16,
         "PARAM_CHANGE side data too small.\n"},
        {&video_dec, "err_detect=explode", param_change(4, {0}), ERR_INVALIDDATA, 16,
         "Invalid sample rate"},
        {&plain_video_dec, "err_detect=explode", param_change(8, {32, 24}), -EINVAL, 16,
         "This decoder does not support parameter changes, but PARAM_CHANGE side data was sent "
         "to it.\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ContextPtr ctx = open(c.codec, c.options);
        ASSERT_EQ(open_result, 0);
        PacketPtr pkt = make_packet({7});
        add_side_data(pkt.get(), PKT_DATA_PARAM_CHANGE, c.side_data);
        const int sent = decode_send_packet(ctx.get(), pkt.get());
        // Sending decodes ahead, so the error may come from either call; taking the first failure
        // keeps the test independent of which one reports it.
        const int got = sent < 0 ? sent : decode_receive_frame(ctx.get(), frame.get());
        EXPECT_EQ(got, c.expect_receive) << c.width;
        // A refused change must leave the context at its old width of 16, and an accepted one must
        // reach the context as well as the frame.
        EXPECT_EQ(ctx->width, c.width);
        if (got == 0)
            EXPECT_EQ(frame->width, c.width);
        if (c.message)
            EXPECT_EQ(LogCapture::count(c.message), 1) << LogCapture::text();
        if (c.message && c.expect_receive == 0)
            EXPECT_EQ(LogCapture::count("Error applying parameter changes.\n"), 1);
    }
}

// ---- audio skipping and discarding ----

std::vector<uint8_t> ramp(int samples, int start = 0)
{
    std::vector<uint8_t> v;
    // Sample i holds start + i, low byte first, so the first value that survives trimming tells
    // how many samples were cut before it.
    for (int i = 0; i < samples; i++) {
        v.push_back(static_cast<uint8_t>((start + i) & 0xff));
        v.push_back(static_cast<uint8_t>((start + i) >> 8));
    }
    return v;
}

// Copies the two bytes out instead of casting the pointer, so neither alignment nor aliasing rules
// come into play.
int16_t sample(const Frame *f, int i)
{
    int16_t s;
    memcpy(&s, f->data[0] + 2 * i, 2);
    return s;
}

TEST_F(Decode, PrimingSamplesAreSkippedAndTimestampsShifted)
{
    ContextPtr ctx = open(&audio_dec, nullptr, 1024);
    ASSERT_EQ(open_result, 0);
    ASSERT_EQ(send(ctx.get(), ramp(1000), 0, 0), 0);
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), -EAGAIN); // all 1000 skipped
    ASSERT_EQ(send(ctx.get(), ramp(1000, 1000), 1000, 1000), 0);
    ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
    // Of the 1024 samples to skip, the first packet used up 1000 and left 24. The second loses
    // those 24, so 1000 - 24 = 976 remain, beginning with value 1000 + 24 = 1024; one time base
    // tick is one sample, so both timestamps move by 24 as well.
    EXPECT_EQ(frame->nb_samples, 976);
    EXPECT_EQ(sample(frame.get(), 0), 1024);
    EXPECT_EQ(frame->pts, 1024);
    EXPECT_EQ(frame->pkt_dts, 1024);
}

TEST_F(Decode, SkipSamplesSideDataTrimsBothEnds)
{
    ContextPtr ctx = open(&audio_dec);
    ASSERT_EQ(open_result, 0);
    struct Case {
        // With skip 10 and discard 90, 1000 - 10 - 90 = 900 samples remain and the first has value
        // 10. Duration shrinks by both amounts, but pts moves only by the part cut at the front.
        // Discarding all 1000 drops the frame, and receive asks for more input.
        uint32_t skip, discard;
        int nb_samples; // 0: dropped
        int first;
        int64_t pts, duration;
    } cases[] = {
        {0, 100, 900, 0, 0, 900},
        {10, 0, 990, 10, 10, 990},
        {10, 90, 900, 10, 10, 900},
        {0, 1000, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        PacketPtr pkt = make_packet(ramp(1000), 0, 0);
        pkt->duration = 1000;
        uint8_t block[SKIP_SAMPLES_SIZE];
        skip_samples_write(block, {c.skip, c.discard, 0, 0});
        add_side_data(pkt.get(), PKT_DATA_SKIP_SAMPLES, {block, block + sizeof block});
        ASSERT_EQ(decode_send_packet(ctx.get(), pkt.get()), 0);
        const int ret = decode_receive_frame(ctx.get(), frame.get());
        if (!c.nb_samples) {
            EXPECT_EQ(ret, -EAGAIN);
            continue;
        }
        ASSERT_EQ(ret, 0) << c.skip << "/" << c.discard;
        EXPECT_EQ(frame->nb_samples, c.nb_samples);
        EXPECT_EQ(sample(frame.get(), 0), c.first);
        EXPECT_EQ(frame->pts, c.pts);
        EXPECT_EQ(frame->duration, c.duration);
        // The trimming has been done, so its side data must not stay on the frame, or a caller
        // might trim a second time.
        EXPECT_EQ(frame_get_side_data(frame.get(), FRAME_DATA_SKIP_SAMPLES), nullptr);
    }
}

TEST_F(Decode, SkipManualKeepsSamplesAndReportsThePendingSkip)
{
    ContextPtr ctx = open(&audio_dec, "flags2=+skip_manual", 1024);
    ASSERT_EQ(open_result, 0);
    ASSERT_EQ(send(ctx.get(), ramp(1000), 0, 0), 0);
    ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
    // skip_manual leaves trimming to the caller: all 1000 samples come out and the timestamps are
    // not the caller's only hint, since the pending skip travels along as side data.
    EXPECT_EQ(frame->nb_samples, 1000);
    const FrameSideData *sd = frame_get_side_data(frame.get(), FRAME_DATA_SKIP_SAMPLES);
    ASSERT_NE(sd, nullptr);
    SkipSamples s;
    ASSERT_EQ(skip_samples_read(sd->data, sd->size, &s), 0);
    // The whole pending amount is reported even though it exceeds the 1000 samples of this frame.
    EXPECT_EQ(s.skip_start, 1024u);
    EXPECT_EQ(s.discard_end, 0u);
}

TEST_F(Decode, DiscardedPacketsAndTheSampleGuardDropOutput)
{
    ContextPtr ctx = open(&audio_dec);
    ASSERT_EQ(open_result, 0);
    PacketPtr pkt = make_packet(ramp(100), 0, 0);
    // The flag affects the output and not the sending: the packet is accepted, and then no frame
    // appears.
    pkt->flags |= PKT_FLAG_DISCARD;
    ASSERT_EQ(decode_send_packet(ctx.get(), pkt.get()), 0);
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), -EAGAIN);

    // A decoder that makes no progress on a packet does not stall the pipeline.
    ASSERT_EQ(send(ctx.get(), {1}), 0);
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), -EAGAIN);

    // No sample may be discarded at all: every receive call must wait.
    ctx->max_samples = -1;
    ASSERT_EQ(send(ctx.get(), ramp(100)), 0);
    EXPECT_EQ(decode_receive_frame(ctx.get(), frame.get()), -EAGAIN);
}

// ---- buffers ----

TEST_F(Decode, DefaultBuffersComeFromPoolsThatFollowTheFrameShape)
{
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    // A buffer request reads the picture shape from the context, so changing these three fields is
    // enough to ask for another shape.
    ctx->width = 64;
    ctx->height = 48;
    ctx->pix_fmt = PIX_FMT_YUV420P;
    FramePtr a(frame_alloc()), b(frame_alloc());
    ASSERT_EQ(zm_get_buffer(ctx.get(), a.get(), 0), 0);
    ASSERT_EQ(zm_get_buffer(ctx.get(), b.get(), 0), 0);
    EXPECT_EQ(a->width, 64);
    EXPECT_EQ(a->format, PIX_FMT_YUV420P);
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(a->data[i], nullptr);
        EXPECT_EQ(a->linesize[i] % 16, 0);
    }
    EXPECT_EQ(a->data[3], nullptr);
    EXPECT_NE(a->data[0], b->data[0]);
    uint8_t *first = a->data[0];
    // This gives up the only reference to the block, which returns it to the pool. Since b still
    // holds its own block, the next request can get this one back.
    frame_unref(a.get());
    ASSERT_EQ(zm_get_buffer(ctx.get(), a.get(), 0), 0);
    EXPECT_EQ(a->data[0], first); // the returned block is handed out again

    // A larger shape needs new pools, because a recycled 64x48 block could not hold the 640 * 480
    // = 307200 luma bytes checked below.
    ctx->width = 640;
    ctx->height = 480;
    frame_unref(a.get());
    ASSERT_EQ(zm_get_buffer(ctx.get(), a.get(), 0), 0);
    EXPECT_EQ(a->width, 640);
    EXPECT_GE(a->linesize[0], 640);
    EXPECT_GE(a->buf[0]->size, size_t{640} * 480);
}

TEST_F(Decode, DefaultBuffersCoverEveryPlaneOfCommonFormats)
{
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    const int formats[] = {PIX_FMT_PAL8,        PIX_FMT_NV12,     PIX_FMT_RGB24,
                           PIX_FMT_YUV420P10LE, PIX_FMT_YUVA420P, PIX_FMT_GRAY};
    for (int fmt : formats) {
        ctx->pix_fmt = fmt;
        ctx->width = 33;
        ctx->height = 17;
        ASSERT_EQ(zm_get_buffer(ctx.get(), frame.get(), 0), 0) << fmt;
        // PAL8 counts as one plane but keeps its palette in data[1], so two pointers have to be
        // checked for it.
        const int planes = std::max(av_pix_fmt_count_planes(fmt), fmt == PIX_FMT_PAL8 ? 2 : 1);
        for (int i = 0; i < planes; i++) {
            ASSERT_NE(frame->data[i], nullptr) << fmt;
            // The odd height of 17 exposes rounding: halved chroma needs (17 + 1) / 2 = 9 rows,
            // while plane 0 and the alpha plane of YUVA420P keep all 17. Rounding down to 8 would
            // lose the last chroma row.
            const size_t rows = (i == 0 || (fmt == PIX_FMT_YUVA420P && i == 3)) ? 17 : 9;
            // A palette is not stored as rows of linesize bytes, so the size formula does not
            // apply to it.
            if (fmt != PIX_FMT_PAL8 || i == 0)
                EXPECT_GE(frame->buf[i]->size, rows * frame->linesize[i]) << fmt << " " << i;
        }
        frame_unref(frame.get());
    }
}

TEST_F(Decode, AudioBuffersBeyondEightPlanesUseExtendedBuffers)
{
    ContextPtr ctx = open(&audio_dec);
    ASSERT_EQ(open_result, 0);
    ctx->sample_fmt = SAMPLE_FMT_S16P;
    // The mono layout set up by open() is released before the ten-channel one is written over it.
    layout_uninit(&ctx->ch_layout);
    layout_default(&ctx->ch_layout, 10);
    frame->nb_samples = 256;
    ASSERT_EQ(zm_get_buffer(ctx.get(), frame.get(), 0), 0);
    // Planar audio needs one plane per channel, and a frame has eight ordinary buffer slots, so 10
    // - 8 = 2 buffers go into the extended array.
    EXPECT_EQ(frame->nb_extended_buf, 2);
    for (int i = 0; i < 10; i++)
        ASSERT_NE(frame->extended_data[i], nullptr);
    // Fills the last plane completely, 256 samples of 2 bytes, to show that its pointer leads to
    // storage of the full length.
    memset(frame->extended_data[9], 1, 512);
}

TEST_F(Decode, BufferRequestsBeyondTheLimitsFail)
{
    LogCapture log;
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    // 2^20 by 2^20 is 2^40 pixels, a size that does not fit in an int and has to be refused before
    // any allocation.
    ctx->width = 1 << 20;
    ctx->height = 1 << 20;
    EXPECT_EQ(zm_get_buffer(ctx.get(), frame.get(), 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("video_get_buffer: image parameters invalid\n"), 1);
    // The failure is logged twice: the allocation function names the cause, and the general
    // request adds that it failed.
    EXPECT_EQ(LogCapture::count("get_buffer() failed\n"), 1);

    ContextPtr audio = open(&audio_dec, "max_samples=100");
    ASSERT_EQ(open_result, 0);
    frame->nb_samples = 101;
    EXPECT_EQ(zm_get_buffer(audio.get(), frame.get(), 0), -EINVAL);
    EXPECT_EQ(LogCapture::count("samples per frame 101, exceeds max_samples 100\n"), 1);
}

TEST_F(Decode, DimensionsAlignPerFormatAndCodec)
{
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    struct Case {
        // The same 4:2:0 layout gives different results per codec: raw video rounds 17x17 up to
        // 32x32, while H.264 turns 16x16 into 32x34, two rows above a multiple of 32. RGB24 is
        // left at 7x5 until lowres is set, and the Bayer format is rounded up to even numbers.
        int fmt, codec_id, lowres, w, h, want_w, want_h;
    } cases[] = {
        {PIX_FMT_YUV420P, CODEC_ID_RAWVIDEO, 0, 17, 17, 32, 32},
        {PIX_FMT_YUV420P, CODEC_ID_H264, 0, 16, 16, 32, 34},
        {PIX_FMT_YUV411P, CODEC_ID_RAWVIDEO, 0, 33, 1, 64, 32},
        {PIX_FMT_RGB24, CODEC_ID_RAWVIDEO, 0, 7, 5, 7, 5},
        {PIX_FMT_BAYER_RGGB8, CODEC_ID_RAWVIDEO, 0, 7, 5, 8, 6},
        {PIX_FMT_RGB24, CODEC_ID_RAWVIDEO, 1, 7, 5, 32, 7},
    };
    for (const Case &c : cases) {
        ctx->pix_fmt = c.fmt;
        // Overwritten on the open context to reach the codec-specific rules without needing a
        // decoder for each id.
        ctx->codec_id = c.codec_id;
        ctx->lowres = c.lowres;
        int w = c.w, h = c.h, align[4];
        align_dimensions(ctx.get(), &w, &h, align);
        EXPECT_EQ(w, c.want_w) << c.fmt;
        EXPECT_EQ(h, c.want_h) << c.fmt;
        EXPECT_EQ(align[0], 16);
    }
}

TEST_F(Decode, RegetBufferKeepsWritablePicturesAndCopiesSharedOnes)
{
    LogCapture log;
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    // On an empty frame the call acts as a plain buffer request.
    ASSERT_EQ(reget_buffer(ctx.get(), frame.get(), 0), 0);
    frame->data[0][0] = 42;
    uint8_t *own = frame->data[0];
    ASSERT_EQ(reget_buffer(ctx.get(), frame.get(), 0), 0);
    // The frame is the only owner of its picture and therefore writable, so the same memory must
    // be kept.
    EXPECT_EQ(frame->data[0], own);

    FramePtr shared(frame_alloc());
    // A second reference makes the picture read-only. The next call must move to a new buffer and
    // copy the content, or writing to frame would also change shared.
    ASSERT_EQ(frame_ref(shared.get(), frame.get()), 0);
    ASSERT_EQ(reget_buffer(ctx.get(), frame.get(), 0), 0);
    EXPECT_NE(frame->data[0], own);
    EXPECT_EQ(frame->data[0][0], 42);

    // With a new size the old picture cannot be carried over, so a fresh buffer is taken and a
    // message notes the change.
    ctx->width = 32;
    ASSERT_EQ(reget_buffer(ctx.get(), frame.get(), 0), 0);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(LogCapture::count("Picture changed from size:16x16 fmt:gray to size:32x16 fmt:gray "
                                "in reget buffer()\n"),
              1);
}

// ---- format negotiation ----

std::vector<std::vector<int>> offers_seen;
// Records each offer without its PIX_FMT_NONE terminator, then takes the first entry, which is the
// hardware format as long as it is still on offer.
int pick_first(CodecContext *, const int *fmts)
{
    offers_seen.emplace_back();
    for (const int *p = fmts; *p != PIX_FMT_NONE; p++)
        offers_seen.back().push_back(*p);
    return fmts[0];
}
int pick_unoffered(CodecContext *, const int *)
{
    return PIX_FMT_RGB24;
}

// Callers store the returned reference in ctx->hw_device_ctx and leave its release to the context,
// so none of them unreferences it.
BufferRef *drm_device()
{
    BufferRef *dev = nullptr;
    EXPECT_EQ(hwdevice_ctx_create(&dev, HWDEVICE_TYPE_DRM, "", nullptr, 0), 0);
    return dev;
}

// The hardware format comes first and a software one second, so refusing the first still leaves
// something to fall back on.
constexpr int kOffer[] = {PIX_FMT_DRM_PRIME, PIX_FMT_YUV420P, PIX_FMT_NONE};

TEST_F(Decode, GetFormatPrefersHardwareOnlyWithAMatchingDevice)
{
    ContextPtr ctx = open(&hw_dec);
    ASSERT_EQ(open_result, 0);
    // drm_config requires a device context and none is set yet, so the default choice passes over
    // the hardware format and never initialises the accelerator.
    EXPECT_EQ(zm_get_format(ctx.get(), kOffer), PIX_FMT_YUV420P);
    EXPECT_EQ(ctx->sw_pix_fmt, PIX_FMT_YUV420P);
    EXPECT_EQ(accel_inits, 0);

    ctx->hw_device_ctx = drm_device();
    EXPECT_EQ(zm_get_format(ctx.get(), kOffer), PIX_FMT_DRM_PRIME);
    EXPECT_EQ(ctx->hwaccel, &drm_accel);
    // Allocated because make_accel asks for a nonzero private data size.
    EXPECT_NE(ctx->internal->hwaccel_priv_data, nullptr);
    EXPECT_EQ(accel_inits, 1);

    // Asking again starts from scratch: the accelerator is set up anew.
    EXPECT_EQ(zm_get_format(ctx.get(), kOffer), PIX_FMT_DRM_PRIME);
    EXPECT_EQ(accel_inits, 2);
}

TEST_F(Decode, UnusableHardwareFormatsAreWithdrawnAndTheOfferRetried)
{
    struct Case {
        const Codec *codec;
        bool device;
        const char *message;
    } cases[] = {
        {&hw_dec, false, "Invalid setup for format drm_prime: missing configuration.\n"},
        {&exp_hw_dec, true, "Ignoring experimental hwaccel: zmtest_exp\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ContextPtr ctx = open(c.codec);
        ASSERT_EQ(open_result, 0);
        // The experimental case gets a device so that the experimental flag, and not a missing
        // configuration, is what rules the accelerator out.
        if (c.device)
            ctx->hw_device_ctx = drm_device();
        ctx->get_format = pick_first;
        offers_seen.clear();
        EXPECT_EQ(zm_get_format(ctx.get(), kOffer), PIX_FMT_YUV420P);
        // The callback is asked twice. It takes the hardware format from the full offer, set-up
        // refuses that, and the second offer holds only the software format. Neither case gets as
        // far as accel_init.
        ASSERT_EQ(offers_seen.size(), 2u);
        EXPECT_EQ(offers_seen[0], (std::vector<int>{PIX_FMT_DRM_PRIME, PIX_FMT_YUV420P}));
        EXPECT_EQ(offers_seen[1], std::vector<int>{PIX_FMT_YUV420P});
        EXPECT_EQ(LogCapture::count(c.message), 1) << LogCapture::text();
        EXPECT_EQ(ctx->hwaccel, nullptr);
        EXPECT_EQ(accel_inits, 0);
    }
}

TEST_F(Decode, GetFormatRefusesAFormatThatWasNotOffered)
{
    LogCapture log;
    ContextPtr ctx = open(&hw_dec);
    ASSERT_EQ(open_result, 0);
    ctx->get_format = pick_unoffered;
    // A format outside the offer ends the negotiation with PIX_FMT_NONE; it is not retried as an
    // unusable hardware format would be.
    EXPECT_EQ(zm_get_format(ctx.get(), kOffer), PIX_FMT_NONE);
    EXPECT_EQ(LogCapture::count("Invalid return from get_format(): rgb24 not in possible list.\n"),
              1);

    EXPECT_EQ(zm_decode_get_hw_frames_ctx(ctx.get(), HWDEVICE_TYPE_DRM), -EINVAL);
    EXPECT_EQ(LogCapture::count("A hardware frames or device context is required for hardware "
                                "accelerated decoding.\n"),
              1);
    // Now a device exists but has the wrong type for the request, which gives the same error code
    // with a different message.
    ctx->hw_device_ctx = drm_device();
    EXPECT_EQ(zm_decode_get_hw_frames_ctx(ctx.get(), HWDEVICE_TYPE_VAAPI), -EINVAL);
    EXPECT_EQ(LogCapture::count("Device type vaapi expected for hardware decoding, but got drm.\n"),
              1);
}

// ---- EXIF ----

// A little- or big-endian TIFF block with one IFD of (tag, type, count, value) entries, and
// extra bytes after it for values stored out of line.
std::vector<uint8_t> tiff(bool little, std::initializer_list<std::array<uint32_t, 4>> entries,
                          const std::vector<uint8_t> &tail = {})
{
    std::vector<uint8_t> v;
    auto put16 = [&](uint32_t x) {
        if (little)
            v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
        else
            v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
    };
    // Both the halves and the bytes within them follow the byte order: 8 is written as 08 00 00 00
    // in little-endian and as 00 00 00 08 in big-endian.
    auto put32 = [&](uint32_t x) {
        if (little)
            put16(x & 0xffff), put16(x >> 16);
        else
            put16(x >> 16), put16(x & 0xffff);
    };
    v.insert(v.end(), little ? std::initializer_list<uint8_t>{'I', 'I'}
                             : std::initializer_list<uint8_t>{'M', 'M'});
    put16(42);
    // The IFD starts directly after the 8-byte header, so offsets in the entries can be worked out
    // from the number of entries.
    put32(8);
    put16(static_cast<uint32_t>(entries.size()));
    for (const auto &e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
        // Written as one 32-bit number, a big-endian 6 would become 00 00 00 06, and a reader
        // taking the first two bytes would see 0.
        if (e[1] == 3 && e[2] == 1)
            put16(e[3]), put16(0); // a short sits at the start of the value field
        else
            put32(e[3]);
    }
    // No further IFD follows. With n entries the tail begins at 8 + 2 + 12 * n + 4, which is where
    // out-of-line values must point.
    put32(0);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

TEST_F(Decode, ExifReaderReadsTagsAndOrientationInBothByteOrders)
{
    for (bool little : {true, false}) {
        // "Make" inline (4 bytes), "Model" out of line after the IFD (offset 8+2+3*12+4 = 50).
        std::vector<uint8_t> block = tiff(little,
                                          {{0x0112, 3, 1, 6},
                                           {0x010F, 2, 4, little ? 0x00646550u : 0x50656400u},
                                           {0x0110, 2, 6, 50}},
                                          {'Z', 'e', 'm', 'b', 'r', 0});
        zm::detail::ExifInfo info;
        uint8_t *cleaned = nullptr;
        ASSERT_EQ(zm::detail::exif_parse(block.data(), block.size(), &info, &cleaned), 0);
        EXPECT_EQ(info.orientation, 6);
        // The inline value is passed as a number, so it needs a different constant per byte order
        // to yield the same bytes 50 65 64 00, the string "Ped".
        EXPECT_STREQ(dict_get(info.tags, "Make", nullptr, 0)->value, "Ped");
        EXPECT_STREQ(dict_get(info.tags, "Model", nullptr, 0)->value, "Zembr");
        zm::detail::ExifInfo again;
        // The cleaned copy has the same size but its orientation is reset to 1, so that a picture
        // already turned according to the parsed value is not turned again. Passing nullptr skips
        // making another copy.
        ASSERT_EQ(zm::detail::exif_parse(cleaned, block.size(), &again, nullptr), 0);
        EXPECT_EQ(again.orientation, 1);
        // The caller owns the tag dictionaries and the cleaned block and has to free all three.
        dict_free(&info.tags);
        dict_free(&again.tags);
        mem_free(cleaned);
    }
}

TEST_F(Decode, ExifReaderRefusesTruncatedAndHostileBlocks)
{
    const std::vector<uint8_t> valid = tiff(true, {{0x0112, 3, 1, 3}});
    std::vector<uint8_t> bad_magic = valid;
    // Byte 2 is the low byte of the magic number 42 in little-endian order.
    bad_magic[2] = 43;
    std::vector<uint8_t> far_ifd = valid;
    // The low byte of the IFD offset changes from 8 to 240, far outside the 26-byte block.
    far_ifd[4] = 0xf0;
    // The only entry of the valid block covers bytes 10 to 21, so cutting at 20 leaves its value
    // field incomplete.
    const std::vector<std::vector<uint8_t>> hostile = {
        {},
        {'I', 'I', 42},
        bad_magic,
        far_ifd,
        std::vector<uint8_t>(valid.begin(), valid.begin() + 20), // entries cut off
        tiff(true, {{0x010F, 2, 100, 8}}),                       // value past the end
        tiff(true, {{0x010F, 4, 0xffffffffu, 0}}),               // count x size overflows
        tiff(true, {{0x8769, 4, 1, 8}}),                         // sub-IFD pointing at itself
        tiff(true, {{0x8769, 4, 1, 0xfffffff0u}}),               // sub-IFD far away
    };
    for (size_t i = 0; i < hostile.size(); i++) {
        zm::detail::ExifInfo info;
        uint8_t *cleaned = nullptr;
        EXPECT_EQ(zm::detail::exif_parse(hostile[i].data(), hostile[i].size(), &info, &cleaned),
                  ERR_INVALIDDATA)
            << i;
        // On failure neither output may be set, which is why this loop has nothing to free.
        EXPECT_EQ(info.tags, nullptr);
        EXPECT_EQ(cleaned, nullptr);
    }
    int32_t m[9];
    // Orientations run from 1 to 8, so 9 yields no matrix.
    EXPECT_FALSE(zm::detail::exif_orientation_matrix(9, m));
    ASSERT_TRUE(zm::detail::exif_orientation_matrix(1, m));
    // Both values stand for 1.0: the first eight-entry part uses 16 fraction bits where it scales,
    // and the last element uses 30.
    EXPECT_EQ(m[0], 1 << 16);
    EXPECT_EQ(m[8], 1 << 30);
}

TEST_F(Decode, PacketSideDataReachesTheFrame)
{
    ContextPtr ctx = open(&video_dec);
    ASSERT_EQ(open_result, 0);
    PacketPtr pkt = make_packet({1}, 5, 5);
    add_side_data(pkt.get(), PKT_DATA_EXIF,
                  tiff(true, {{0x0112, 3, 1, 8}, {0x0131, 2, 3, 0x00417a}}));
    add_side_data(pkt.get(), PKT_DATA_A53_CC, {9, 8, 7});
    Dictionary *strings = nullptr;
    dict_set(&strings, "title", "zed", 0);
    size_t size = 0;
    uint8_t *packed = packet_pack_dictionary(strings, &size);
    // The packet takes over the packed block, so only the dictionary it was made from is freed
    // here.
    ASSERT_EQ(packet_add_side_data(pkt.get(), PKT_DATA_STRINGS_METADATA, packed, size), 0);
    dict_free(&strings);

    ASSERT_EQ(decode_send_packet(ctx.get(), pkt.get()), 0);
    ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
    EXPECT_EQ(frame->pts, 5);
    const FrameSideData *cc = frame_get_side_data(frame.get(), FRAME_DATA_A53_CC);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->size, 3u);
    // No matrix was attached to the packet; this one is derived from the EXIF orientation of 8.
    EXPECT_NE(frame_get_side_data(frame.get(), FRAME_DATA_DISPLAYMATRIX), nullptr);
    EXPECT_NE(frame_get_side_data(frame.get(), FRAME_DATA_EXIF), nullptr);
    // The value 0x00417a is stored little-endian as 7a 41 00, which reads as "zA".
    EXPECT_STREQ(dict_get(frame->metadata, "Software", nullptr, 0)->value, "zA");
    EXPECT_STREQ(dict_get(frame->metadata, "title", nullptr, 0)->value, "zed");

    // A hostile EXIF block fails the buffer request, and with it the packet.
    LogCapture log;
    PacketPtr bad = make_packet({2});
    // The header is well formed, but its IFD offset of 0x7fffffff lies far beyond the 8 bytes of
    // the block.
    add_side_data(bad.get(), PKT_DATA_EXIF, {'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f});
    ASSERT_EQ(decode_send_packet(ctx.get(), bad.get()), ERR_INVALIDDATA);
    EXPECT_EQ(LogCapture::count("get_buffer() failed\n"), 1);
}

TEST_F(Decode, PacketSideDataWinsOnlyWhereThePreferenceSaysSo)
{
    // The cast gives both list elements the type const char *; a bare nullptr has a type of its
    // own, and the list could not be deduced.
    for (const char *options : {"side_data_prefer_packet=displaymatrix", (const char *)nullptr}) {
        ContextPtr ctx = open(&video_dec, options);
        ASSERT_EQ(open_result, 0);
        PacketPtr pkt = make_packet({1});
        add_side_data(pkt.get(), PKT_DATA_DISPLAYMATRIX, std::vector<uint8_t>(36, 7));
        ASSERT_EQ(decode_send_packet(ctx.get(), pkt.get()), 0);
        ASSERT_EQ(decode_receive_frame(ctx.get(), frame.get()), 0);
        FrameSideData *sd = nullptr;
        ASSERT_EQ(
            zm_decode_side_data_new(ctx.get(), frame.get(), FRAME_DATA_DISPLAYMATRIX, 36, &sd), 0);
        // When the packet is preferred, the call succeeds but returns no entry, telling the
        // decoder to leave its own data out, and the packet's bytes of 7 stay on the frame.
        // Otherwise a new entry replaces them, and its first byte is 0.
        EXPECT_EQ(sd == nullptr, options != nullptr);
        EXPECT_EQ(frame_get_side_data(frame.get(), FRAME_DATA_DISPLAYMATRIX)->data[0],
                  options ? 7 : 0);
    }
    ContextPtr bad = open(&video_dec, "side_data_prefer_packet=43");
    // An entry that is not accepted makes opening fail instead of being ignored.
    EXPECT_EQ(open_result, -EINVAL);
}

// ---- subtitles ----

TEST_F(Decode, SubtitleTextIsRecodedFromTheGivenCharset)
{
    ContextPtr ctx = open(&text_dec, "sub_charenc=ISO-8859-1");
    ASSERT_EQ(open_result, 0);
    EXPECT_EQ(ctx->sub_charenc_mode, 1);
    PacketPtr pkt = make_packet({'c', 'a', 'f', 0xe9});
    Subtitle sub;
    int got = 0;
    // The result counts the 4 packet bytes consumed, although the text grows to 5 bytes when 0xe9
    // becomes c3 a9.
    EXPECT_EQ(decode_subtitle(ctx.get(), &sub, &got, pkt.get()), 4);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(sub.num_rects, 1u);
    EXPECT_STREQ(sub.rects[0]->text, "caf\xc3\xa9");
    subtitle_free(&sub);

    // Without recoding the Latin-1 byte is not UTF-8.
    LogCapture log;
    ContextPtr plain = open(&text_dec);
    ASSERT_EQ(open_result, 0);
    EXPECT_EQ(decode_subtitle(plain.get(), &sub, &got, pkt.get()), ERR_INVALIDDATA);
    // The callback did set got to 1, so the failed UTF-8 check has to put it back to 0 to keep the
    // caller from using the subtitle.
    EXPECT_EQ(got, 0);
    EXPECT_EQ(LogCapture::count("Invalid UTF-8 in decoded subtitles text; maybe missing "
                                "-sub_charenc option\n"),
              1);
}

TEST_F(Decode, SubtitleCharsetProblemsAreReported)
{
    struct Case {
        const Codec *codec;
        int result;
        const char *message;
    } cases[] = {
        {&text_dec, -EINVAL,
         "Unable to open iconv context with input character encoding \"NO-SUCH-CHARSET-ZM\"\n"},
        {&video_dec, -EINVAL, "Character encoding is only supported with subtitles codecs\n"},
        {&bitmap_dec, 0,
         "Codec 'dvd_subtitle' is bitmap-based, subtitles character encoding will be ignored\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ContextPtr ctx = open(c.codec, "sub_charenc=NO-SUCH-CHARSET-ZM");
        // An unknown charset stops a text decoder from opening, and a video decoder refuses the
        // option whatever its value. For bitmap subtitles the charset is ignored, so opening
        // succeeds with only a message.
        EXPECT_EQ(open_result, c.result) << c.message;
        EXPECT_EQ(LogCapture::count(c.message), 1) << LogCapture::text();
    }
    LogCapture log;
    ContextPtr video = open(&video_dec);
    Subtitle sub;
    int got;
    PacketPtr pkt = make_packet({'a'});
    EXPECT_EQ(decode_subtitle(video.get(), &sub, &got, pkt.get()), -EINVAL);
    EXPECT_EQ(LogCapture::count("Codec not subtitle decoder\n"), 1);
}

// ---- hostile input ----

TEST_F(Decode, HostilePacketsNeverBreakThePipeline)
{
    // The fixed seed produces the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    const int kinds[] = {PKT_DATA_PARAM_CHANGE,     PKT_DATA_SKIP_SAMPLES, PKT_DATA_EXIF,
                         PKT_DATA_STRINGS_METADATA, PKT_DATA_STEREO3D,     PKT_DATA_DISPLAYMATRIX};
    const int level = get_log_level();
    for (const Codec *codec : {&video_dec, &audio_dec, &delay_dec}) {
        ContextPtr ctx = open(codec);
        ASSERT_EQ(open_result, 0);
        // Random input triggers floods of expected errors. Logging is silenced only after the
        // opening check, so an early return there cannot leave it off, and the old level comes
        // back after each codec.
        set_log_level(LOG_QUIET);
        for (int i = 0; i < 300; i++) {
            // Between 1 and 64 bytes; a packet with data but size 0 would be refused as an invalid
            // argument before reaching a decoder.
            std::vector<uint8_t> bytes(rng() % 64 + 1);
            for (uint8_t &b : bytes)
                b = static_cast<uint8_t>(rng());
            PacketPtr pkt = make_packet(bytes, rng() % 3 ? int64_t(rng()) : NOPTS);
            for (int k = rng() % 3; k > 0; k--) {
                // Between 0 and 23 bytes, which is too short for a 36-byte display matrix and so
                // exercises the length checks.
                std::vector<uint8_t> sd(rng() % 24);
                for (uint8_t &b : sd)
                    b = static_cast<uint8_t>(rng());
                add_side_data(pkt.get(), kinds[rng() % std::size(kinds)], sd);
            }
            const int sent = decode_send_packet(ctx.get(), pkt.get());
            // Refusals of any kind are accepted; only a positive result would fail.
            EXPECT_TRUE(sent == 0 || sent == -EAGAIN || sent < 0);
            int ret;
            // Takes out everything that is ready so the next send finds room. The loop ends on
            // -EAGAIN as well as on a decoding error.
            while ((ret = decode_receive_frame(ctx.get(), frame.get())) == 0)
                EXPECT_NE(frame->buf[0], nullptr);
            // Bad input may cause errors, but ERR_BUG is for decoders that break the rules, and
            // damaged packets must not make these look as if they did.
            EXPECT_NE(ret, ERR_BUG);
            // After packets 99, 199 and 299 the stream is ended, drained and flushed. Without the
            // flush, later sends would be refused with ERR_EOF.
            if (i % 100 == 99) {
                decode_send_packet(ctx.get(), nullptr);
                while (decode_receive_frame(ctx.get(), frame.get()) == 0) {
                }
                codec_flush(ctx.get());
            }
        }
        set_log_level(level);
    }
}

} // namespace

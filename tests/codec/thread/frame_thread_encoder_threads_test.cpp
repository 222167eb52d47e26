/*
 * Encodes small gray pictures with a toy CRC encoder, on one thread and on several, and checks
 * that packets, errors and thread counts come out as expected. open_encoder makes the context,
 * picture builds the frames, and encode_frames alternates between sending and receiving until the
 * encoder is drained, collecting the results in an Encoded. crc_encode keeps no state between
 * frames and sleeps according to the timestamp, so workers overtake each other while the packets
 * still have to arrive in the order the frames were sent.
 */
#include "codec/thread/frame_thread_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/codec_internal.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "support/codec_objects.h"
#include "support/log_capture.h"
#include "tests/support/test_codec.h"
#include "util/cpu.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hash.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::LogCapture;
using zm::test::LogCaptureOptions;
using zm::test::PacketPtr;

// Lies outside the timestamps pts_range makes here (0 to 29 at most), so a frame fails just when a
// test puts this value in its list.
constexpr int64_t kFailingPts = 666;

// Intra-only: a packet holds the CRC of the picture and its first pixel. Frames take different
// times, so workers finish out of order.
int crc_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got)
{
    // Fails before a packet buffer is requested, so no half-written packet is left behind.
    if (frame->pts == kFailingPts)
        return ERR_INVALIDDATA;
    // The delays cycle through 0, 200, 400 and 600 microseconds. Frame 3 sleeps 600 and frame 4
    // not at all, so the worker with frame 4 can finish first.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (frame->pts % 4)));
    uint32_t crc = 0;
    // Goes row by row because linesize may exceed the width; padding bytes would make the CRC
    // depend on the allocation.
    for (int y = 0; y < frame->height; y++)
        crc = crc32_update(crc, frame->data[0] + y * frame->linesize[0],
                           static_cast<size_t>(frame->width));
    int ret = zm_get_encode_buffer(ctx, pkt, 5, 0);
    if (ret < 0)
        return ret;
    std::memcpy(pkt->data, &crc, 4);
    pkt->data[4] = frame->data[0][0];
    pkt->flags |= PKT_FLAG_KEY;
    *got = 1;
    return 0;
}

constexpr Codec crc_encoder_record(const char *name, int id)
{
    Codec c = zm::test::test_codec(name, MEDIA_TYPE_VIDEO, id, false, CODEC_CAP_FRAME_THREADS,
                                   CODEC_CB_ENCODE);
    c.cb.encode = crc_encode;
    return c;
}
const Codec crc_encoder = crc_encoder_record("zmtest_crcenc", CODEC_ID_RAWVIDEO);
// Uses the same callback as crc_encoder. Just the name and the codec id differ, so a different
// thread count or message in the last test has to come from those.
const Codec mjpeg_like = crc_encoder_record("zmtest_mjpeg", CODEC_ID_MJPEG);
const Codec huffyuv_like = crc_encoder_record("zmtest_huffyuv", CODEC_ID_HUFFYUV);

// Returns null if codec_open fails. The code is stored in result before the context is dropped, so
// the caller can still check why.
ContextPtr open_encoder(const Codec *codec, int threads, int flags = 0, int *result = nullptr)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->pix_fmt = PIX_FMT_GRAY;
    ctx->width = 16;
    ctx->height = 8;
    ctx->time_base = Rational{1, 25};
    ctx->threads = threads;
    ctx->thread_type = THREAD_FRAME;
    ctx->flags |= flags;
    int ret = codec_open(ctx.get(), codec, nullptr);
    if (result)
        *result = ret;
    if (ret < 0)
        ctx.reset();
    return ctx;
}

// A pixel is pts * 31 + x * y cut to 8 bits: for pts 10 the first one is 310 - 256 = 54.
// Neighbouring timestamps give different pictures, so a packet made from the wrong frame is
// noticed.
FramePtr picture(int64_t pts)
{
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_GRAY;
    f->width = 16;
    f->height = 8;
    f->pts = pts;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(pts * 31 + x * y);
    return f;
}

struct Coded {
    std::vector<uint8_t> data;
    int64_t pts;
    bool operator==(const Coded &) const = default;
};

struct Encoded {
    std::vector<Coded> packets;
    std::vector<int> errors;
};

// Takes what is ready now. A failed frame is recorded and the loop goes on, because packets of
// later frames may be waiting behind it.
void receive_all(CodecContext *ctx, Encoded *out)
{
    for (;;) {
        PacketPtr pkt(packet_alloc());
        int ret = encode_receive_packet(ctx, pkt.get());
        if (ret == -EAGAIN || ret == ERR_EOF)
            return;
        if (ret < 0) {
            out->errors.push_back(ret);
            continue;
        }
        out->packets.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts});
    }
}

Encoded encode_frames(CodecContext *ctx, const std::vector<int64_t> &pts_list)
{
    Encoded out;
    for (int64_t pts : pts_list) {
        FramePtr f = picture(pts);
        // -EAGAIN means the frame was not taken, so packets are received to make room and the same
        // frame is sent again. Any other result ends the loop.
        for (;;) {
            int ret = encode_send_frame(ctx, f.get());
            if (ret != -EAGAIN) {
                if (ret < 0)
                    out.errors.push_back(ret);
                break;
            }
            receive_all(ctx, &out);
        }
        receive_all(ctx, &out);
    }
    // A null frame starts draining, so the last receive_all can run to ERR_EOF and collect the
    // frames still with the workers.
    encode_send_frame(ctx, nullptr);
    receive_all(ctx, &out);
    return out;
}

std::vector<int64_t> pts_range(int n)
{
    std::vector<int64_t> v;
    for (int i = 0; i < n; i++)
        v.push_back(i);
    return v;
}

TEST(FrameThreadEncoder, PacketsMatchTheSingleThreadedEncoderInSubmissionOrder)
{
    ContextPtr single_ctx = open_encoder(&crc_encoder, 1);
    ASSERT_TRUE(single_ctx);
    // One thread gets no frame-threaded encoder, which makes this run the reference for the
    // others.
    EXPECT_EQ(single_ctx->internal->frame_encoder, nullptr);
    const Encoded single = encode_frames(single_ctx.get(), pts_range(30));
    ASSERT_EQ(single.packets.size(), 30u);
    for (int threads : {2, 3, 8, 16}) {
        ContextPtr ctx = open_encoder(&crc_encoder, threads);
        ASSERT_TRUE(ctx);
        EXPECT_NE(ctx->internal->frame_encoder, nullptr);
        const Encoded out = encode_frames(ctx.get(), pts_range(30));
        EXPECT_TRUE(out.errors.empty()) << threads;
        EXPECT_EQ(out.packets, single.packets) << threads;
    }
}

TEST(FrameThreadEncoder, AFailedFrameIsReportedOnceAndTheOthersStillComeOut)
{
    std::vector<int64_t> pts = pts_range(12);
    // The list becomes 0 to 4, 666, 6 to 11. The eleven good frames still have rising timestamps,
    // which the loop at the end relies on.
    pts[5] = kFailingPts;
    ContextPtr ctx = open_encoder(&crc_encoder, 4);
    ASSERT_TRUE(ctx);
    const Encoded out = encode_frames(ctx.get(), pts);
    EXPECT_EQ(out.errors, std::vector<int>{ERR_INVALIDDATA});
    ASSERT_EQ(out.packets.size(), 11u);
    for (size_t i = 1; i < out.packets.size(); i++)
        EXPECT_LT(out.packets[i - 1].pts, out.packets[i].pts);
}

TEST(FrameThreadEncoder, ClosingWithFramesInFlightStopsEveryWorker)
{
    for (int sent : {0, 1, 5}) {
        ContextPtr ctx = open_encoder(&crc_encoder, 8);
        ASSERT_TRUE(ctx);
        // Nothing is received: frames pile up in the tasks until the pipeline holds a packet.
        for (int i = 0; i < sent; i++) {
            FramePtr f = picture(i);
            int ret = encode_send_frame(ctx.get(), f.get());
            if (ret == -EAGAIN)
                break;
            EXPECT_EQ(ret, 0);
        }
        // Nothing was drained, so freeing the context has to end the workers by itself, idle or
        // busy.
        ctx.reset();
    }
}

TEST(FrameThreadEncoder, CountsAndTheRulesOfParticularEncoders)
{
    struct Case {
        const Codec *codec;
        int threads;
        int flags;
        int cores;
        int want_result;
        int want_threads; // 1: no frame-threaded encoder
        const char *message;
    };
    const char *mjpeg_warning = "MJPEG CBR encoding works badly with frame multi-threading";
    const char *mjpeg_forced = "Forcing thread count to 1 for MJPEG encoding";
    const char *huffyuv_forced = "Forcing thread count to 1 for huffyuv encoding with first pass";
    // Zero threads asks for the automatic count, which follows the cores up to 64: 6 cores give 6
    // and 100 give 64. An explicit 64 is kept on 4 cores, while 65 is refused; that case has no
    // context, so its want_threads is not looked at.
    const Case cases[] = {
        {&crc_encoder, 0, 0, 6, 0, 6, nullptr},
        {&crc_encoder, 0, 0, 100, 0, 64, nullptr},
        {&crc_encoder, 64, 0, 4, 0, 64, nullptr},
        {&crc_encoder, 65, 0, 4, -EINVAL, 0, nullptr},
        {&mjpeg_like, 0, 0, 4, 0, 1, mjpeg_forced}, // the automatic count, without a warning
        {&mjpeg_like, 3, 0, 4, 0, 3, mjpeg_warning},
        {&mjpeg_like, 0, CODEC_FLAG_QSCALE, 4, 0, 4, nullptr},
        {&huffyuv_like, 4, CODEC_FLAG_PASS1, 4, 0, 1, huffyuv_forced},
        {&huffyuv_like, 4, 0, 4, 0, 4, nullptr},
    };
    for (const Case &c : cases) {
        // Each case has its own capture, so a message from an earlier case cannot satisfy this
        // one.
        LogCapture log(LogCaptureOptions{LogCaptureOptions::kEveryLevel});
        cpu_force_count(c.cores);
        int result = 0;
        ContextPtr ctx = open_encoder(c.codec, c.threads, c.flags, &result);
        // Lifted before the checks, so no forced count is left over for the next test.
        cpu_force_count(0);
        EXPECT_EQ(result, c.want_result) << c.codec->name << " " << c.threads;
        if (c.message)
            EXPECT_TRUE(log.contains(c.message)) << c.message;
        if (c.message == mjpeg_forced)
            EXPECT_FALSE(log.contains(mjpeg_warning));
        if (!ctx)
            continue;
        EXPECT_EQ(ctx->threads, c.want_threads) << c.codec->name << " " << c.threads;
        EXPECT_EQ(ctx->internal->frame_encoder != nullptr, c.want_threads > 1);
    }
}

} // namespace

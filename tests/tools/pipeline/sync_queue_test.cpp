/*
 * Checks how a sync queue holds back, releases, recuts and ends streams of frames or packets,
 * judged by return codes, by what comes out and by the queue's debug log. A typical test allocates
 * a queue, adds streams, sends timed input through the small helpers, then drains until the queue
 * answers -EAGAIN (nothing ready yet) or ERR_EOF (finished). The fixture captures the log at debug
 * level, so the decisions the queue logs can be compared as exact text. Rewording a log line in
 * the queue therefore breaks tests here.
 */
#include "tools/pipeline/sync_queue.h"

#include "tests/support/codec_objects.h"
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

namespace {

struct QueueDeleter {
    // sq_free() takes the address of a pointer; the by-value parameter supplies one, so the
    // unique_ptr's own pointer is left alone.
    void operator()(SyncQueue *sq) const { sq_free(&sq); }
};
using QueuePtr = std::unique_ptr<SyncQueue, QueueDeleter>;

using zm::test::FramePtr;
using zm::test::PacketPtr;

// Collects the queue's debug lines.
class SyncQueueTest : public ::testing::Test {
  protected:
    // gtest builds a new fixture object for each test, so the capture starts and ends with the
    // test. The level has to be LOG_DEBUG for the "sq:" lines to be seen.
    zm::test::LogCapture log_{
        {.max_level = zm::test::LogCaptureOptions::kEveryLevel, .set_level = LOG_DEBUG}};

    // Matches a whole line, so the trailing newline must be part of the expected text.
    static bool logged(const std::string &line)
    {
        for (const auto &l : zm::test::LogCapture::line_texts())
            if (l == line)
                return true;
        return false;
    }
};

constexpr Rational kVideoTb = {1, 25};
constexpr int kRate = 48000;

// Sends a frame lasting one tick of 1/25 s, so pts n ends at (n + 1) / 25 s: pts 2 ends at 0.12.
// The local frame is freed on return, so what comes out later must be held by the queue itself.
// Returns the queue's answer unchanged, which lets tests expect refusals too.
int send_video(SyncQueue *sq, unsigned stream, int64_t pts)
{
    FramePtr frame(frame_alloc());
    frame->pts = pts;
    frame->duration = 1;
    frame->time_base = kVideoTb;
    return sq_send(sq, stream, SyncQueueFrame{.f = frame.get()});
}

// A null frame marks the end of the stream; packet queues take a null packet in the same way.
int send_eof(SyncQueue *sq, unsigned stream)
{
    return sq_send(sq, stream, SyncQueueFrame{.f = nullptr});
}

// The stream index is the non-negative return value of sq_receive().
struct Released {
    int stream;
    int64_t pts;
};

// Receives from any stream until nothing more comes out; returns the last answer.
int drain(SyncQueue *sq, std::vector<Released> *out)
{
    // Both -EAGAIN and ERR_EOF are negative and stop the loop, so callers must check which one
    // came back. Results are appended, so one vector can gather output over many calls.
    for (;;) {
        FramePtr frame(frame_alloc());
        const int ret = sq_receive(sq, -1, SyncQueueFrame{.f = frame.get()});
        if (ret < 0)
            return ret;
        out->push_back({ret, frame->pts});
    }
}

// Keeps the release order within one stream; how the streams were interleaved is not checked.
std::vector<int64_t> pts_of(const std::vector<Released> &got, int stream)
{
    std::vector<int64_t> pts;
    for (const auto &r : got)
        if (r.stream == stream)
            pts.push_back(r.pts);
    return pts;
}

TEST_F(SyncQueueTest, ShorterLimitingStreamEndsTheLongerOne)
{
    // Ten seconds of room keeps the overflow rule out of this test, whose frames cover only 0.16
    // s.
    QueuePtr sq(sq_alloc(SYNC_QUEUE_FRAMES, 10 * TIME_BASE, nullptr));
    ASSERT_EQ(sq_add_stream(sq.get(), 1), 0);
    ASSERT_EQ(sq_add_stream(sq.get(), 1), 1);
    std::vector<Released> got;

    // Nothing leaves before every limiting stream has shown where it is.
    for (int64_t pts = 0; pts < 4; pts++) {
        ASSERT_EQ(send_video(sq.get(), 1, pts), 0);
        EXPECT_EQ(drain(sq.get(), &got), -EAGAIN);
    }
    EXPECT_TRUE(got.empty());

    for (int64_t pts = 0; pts < 3; pts++) {
        ASSERT_EQ(send_video(sq.get(), 0, pts), 0);
        EXPECT_EQ(drain(sq.get(), &got), -EAGAIN);
    }
    ASSERT_EQ(send_eof(sq.get(), 0), 0);
    // Heads are the end times of the last frames sent: (2 + 1) / 25 = 0.12 for stream 0 and (3 +
    // 1) / 25 = 0.16 for stream 1. Stream 1 is already past the end of stream 0, so it finishes
    // too, and with it the queue.
    EXPECT_TRUE(logged("sq: finish 0; head ts 0.12\n"));
    EXPECT_TRUE(logged("sq: finish secondary 1; head ts 0.16\n"));
    EXPECT_TRUE(logged("sq: finish queue\n"));

    // Stream 1's frame ending at 0.16 s lies beyond the end of stream 0 and is dropped.
    EXPECT_EQ(drain(sq.get(), &got), ERR_EOF);
    EXPECT_EQ(pts_of(got, 0), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(pts_of(got, 1), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(send_video(sq.get(), 1, 4), ERR_EOF);
    FramePtr frame(frame_alloc());
    EXPECT_EQ(sq_receive(sq.get(), 1, SyncQueueFrame{.f = frame.get()}), ERR_EOF);
}

TEST_F(SyncQueueTest, FrameLimitsEndTheStream)
{
    QueuePtr sq(sq_alloc(SYNC_QUEUE_FRAMES, TIME_BASE, nullptr));
    ASSERT_EQ(sq_add_stream(sq.get(), 0), 0);
    ASSERT_EQ(sq_add_stream(sq.get(), 0), 1);

    // A limit of 0 ends the stream when it is set.
    sq_limit_frames(sq.get(), 0, 0);
    EXPECT_TRUE(logged("sq: finish 0; head ts NOPTS\n"));
    EXPECT_EQ(send_video(sq.get(), 0, 0), ERR_EOF);

    sq_limit_frames(sq.get(), 1, 2);
    EXPECT_EQ(send_video(sq.get(), 1, 0), 0);
    // The frame that reaches the limit is still accepted; only the one after it is refused.
    EXPECT_EQ(send_video(sq.get(), 1, 1), 0);
    EXPECT_TRUE(logged("sq: 1 frames_max 2 reached\n"));
    EXPECT_TRUE(logged("sq: finish queue\n"));
    EXPECT_EQ(send_video(sq.get(), 1, 2), ERR_EOF);

    std::vector<Released> got;
    EXPECT_EQ(drain(sq.get(), &got), ERR_EOF);
    EXPECT_EQ(pts_of(got, 1), (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(pts_of(got, 0).empty());
}

// An audio frame of `nb_samples` samples whose values count on from `first`.
FramePtr audio_frame(int format, int channels, int nb_samples, int64_t pts, int first)
{
    // Format, sample count and layout are set before frame_get_buffer(), as they decide how large
    // the buffer is.
    FramePtr frame(frame_alloc());
    frame->format = format;
    frame->nb_samples = nb_samples;
    frame->sample_rate = kRate;
    frame->time_base = make_q(1, kRate);
    frame->pts = pts;
    layout_default(&frame->ch_layout, channels);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(frame_get_buffer(frame.get(), 32), 0);
    // Only S16 is filled, with all channels of one sample sharing a value: in stereo, indexes 0
    // and 1 hold first, 2 and 3 hold first + 1. Other formats keep unset contents, so tests must
    // not compare their samples.
    if (format == SAMPLE_FMT_S16) {
        auto *samples = reinterpret_cast<int16_t *>(frame->data[0]);
        for (int i = 0; i < nb_samples * channels; i++)
            samples[i] = static_cast<int16_t>(first + i / channels);
    }
    return frame;
}

TEST_F(SyncQueueTest, AudioIsRecutIntoFixedSizeFrames)
{
    QueuePtr sq(sq_alloc(SYNC_QUEUE_FRAMES, TIME_BASE, nullptr));
    ASSERT_EQ(sq_add_stream(sq.get(), 1), 0);
    sq_frame_samples(sq.get(), 0, 1024);

    struct Expected {
        int frames_sent;
        std::vector<int> sizes;
    };
    // After each 960-sample frame, then after the end of the stream.
    const Expected steps[] = {{1, {}}, {2, {1024}}, {3, {1024}}, {-1, {832}}};
    int64_t next_pts = 0;
    for (const Expected &step : steps) {
        if (step.frames_sent > 0) {
            const int index = step.frames_sent - 1;
            // Pts and first sample value are both 960 * index, so each sample's value equals its
            // own timestamp, and a lost, repeated or shifted sample shows up in the output check.
            FramePtr in = audio_frame(SAMPLE_FMT_S16, 1, 960, 960 * index, 960 * index);
            ASSERT_EQ(sq_send(sq.get(), 0, SyncQueueFrame{.f = in.get()}), 0);
        } else {
            ASSERT_EQ(send_eof(sq.get(), 0), 0);
        }
        for (int size : step.sizes) {
            FramePtr out(frame_alloc());
            ASSERT_EQ(sq_receive(sq.get(), 0, SyncQueueFrame{.f = out.get()}), 0);
            EXPECT_EQ(out->nb_samples, size);
            EXPECT_EQ(out->pts, next_pts);
            EXPECT_EQ(out->duration, size);
            const auto *samples = reinterpret_cast<const int16_t *>(out->data[0]);
            for (int i = 0; i < size; i++)
                ASSERT_EQ(samples[i], static_cast<int16_t>(next_pts + i)) << "sample " << i;
            next_pts += size;
        }
        // One more receive proves that the step released no more than the listed frames.
        FramePtr out(frame_alloc());
        EXPECT_EQ(sq_receive(sq.get(), 0, SyncQueueFrame{.f = out.get()}),
                  step.frames_sent > 0 ? -EAGAIN : ERR_EOF);
    }
    EXPECT_EQ(next_pts, 2880);
}

TEST_F(SyncQueueTest, AudioOfAnotherLayoutIsNotJoined)
{
    QueuePtr sq(sq_alloc(SYNC_QUEUE_FRAMES, TIME_BASE, nullptr));
    ASSERT_EQ(sq_add_stream(sq.get(), 0), 0);
    sq_frame_samples(sq.get(), 0, 1024);
    FramePtr mono = audio_frame(SAMPLE_FMT_S16, 1, 960, 0, 0);
    // The pts follows on directly from the mono frame, so the layout is the only thing that
    // differs. The 960 mono samples are still queued then, being fewer than 1024.
    FramePtr stereo = audio_frame(SAMPLE_FMT_S16, 2, 960, 960, 960);
    ASSERT_EQ(sq_send(sq.get(), 0, SyncQueueFrame{.f = mono.get()}), 0);
    EXPECT_EQ(sq_send(sq.get(), 0, SyncQueueFrame{.f = stereo.get()}), -EINVAL);
    EXPECT_EQ(stereo->nb_samples, 960); // still the caller's
    // The queued samples are intact and come out at the end of the stream.
    ASSERT_EQ(send_eof(sq.get(), 0), 0);
    FramePtr out(frame_alloc());
    EXPECT_EQ(sq_receive(sq.get(), 0, SyncQueueFrame{.f = out.get()}), 0);
    EXPECT_EQ(out->nb_samples, 960);
}

TEST_F(SyncQueueTest, AlignedAudioIsCutByReference)
{
    const struct {
        int format;
        int bytes_per_plane_step; // bytes one 256-sample cut moves each plane
        // Both cases come to 1024 bytes: interleaved S16 holds two channels of 2 bytes in one
        // plane, while planar float has 4 bytes per sample in each of two planes.
        int planes;
    } cases[] = {{SAMPLE_FMT_S16, 256 * 2 * 2, 1}, {SAMPLE_FMT_FLTP, 256 * 4, 2}};
    for (const auto &c : cases) {
        QueuePtr sq(sq_alloc(SYNC_QUEUE_FRAMES, TIME_BASE, nullptr));
        ASSERT_EQ(sq_add_stream(sq.get(), 0), 0);
        sq_frame_samples(sq.get(), 0, 256);
        FramePtr in = audio_frame(c.format, 2, 1024, 0, 0);
        // Taken before the send, because the queue takes over the frame's contents. Only the first
        // c.planes entries are compared.
        uint8_t *planes[2] = {in->extended_data[0], in->extended_data[1]};
        ASSERT_EQ(sq_send(sq.get(), 0, SyncQueueFrame{.f = in.get()}), 0);
        for (int k = 0; k < 4; k++) {
            FramePtr out(frame_alloc());
            ASSERT_EQ(sq_receive(sq.get(), 0, SyncQueueFrame{.f = out.get()}), 0);
            EXPECT_EQ(out->nb_samples, 256);
            EXPECT_EQ(out->pts, 256 * k);
            // Equal addresses prove that nothing was copied: cut 3 must start 3 * 1024 = 3072
            // bytes into the plane that was sent.
            for (int p = 0; p < c.planes; p++)
                EXPECT_EQ(out->extended_data[p], planes[p] + k * c.bytes_per_plane_step)
                    << sample_fmt_name(c.format) << " cut " << k << " plane " << p;
        }
    }
}

TEST_F(SyncQueueTest, SilentLimitingStreamIsPushedForwardByTheOverflowRule)
{
    QueuePtr sq(sq_alloc(SYNC_QUEUE_FRAMES, TIME_BASE, nullptr));
    ASSERT_EQ(sq_add_stream(sq.get(), 1), 0);
    ASSERT_EQ(sq_add_stream(sq.get(), 1), 1); // sends nothing
    std::vector<Released> got;
    auto overflow_lines = [] {
        std::vector<std::string> lines;
        for (const auto &l : zm::test::LogCapture::line_texts())
            if (l.find("overflow") != std::string::npos)
                lines.push_back(l);
        return lines;
    };

    // 26 frames span one second from the end of the oldest to the head: the limit is reached.
    for (int64_t pts = 0; pts < 26; pts++) {
        // The oldest frame ends at 0.04 s and pts 25 ends at 1.04 s, so the span reaches 1 s only
        // with the last send. Even then nothing leaves, since a head of 0 lies before the end of
        // the first frame.
        ASSERT_EQ(send_video(sq.get(), 0, pts), 0);
        EXPECT_EQ(drain(sq.get(), &got), -EAGAIN);
    }
    EXPECT_TRUE(got.empty());
    // The silent stream has the initial 1/1 time base, so its new head rounds down to 0 first.
    EXPECT_EQ(overflow_lines(),
              (std::vector<std::string>{"sq: 1 overflow heardbeat NOPTS -> 0\n"}));

    // Next time its head moves on by one unit, and everything up to 1 s is released.
    ASSERT_EQ(send_video(sq.get(), 0, 26), 0);
    EXPECT_EQ(drain(sq.get(), &got), -EAGAIN);
    // The log keeps growing through the test, so the earlier line is expected again.
    EXPECT_EQ(overflow_lines(), (std::vector<std::string>{"sq: 1 overflow heardbeat NOPTS -> 0\n",
                                                          "sq: 1 overflow heardbeat 0 -> 1\n"}));
    std::vector<int64_t> expected;
    // Pts 24 ends at exactly 1 s and is released; pts 25 ends at 1.04 s and stays queued.
    for (int64_t pts = 0; pts < 25; pts++)
        expected.push_back(pts);
    EXPECT_EQ(pts_of(got, 0), expected);
}

TEST_F(SyncQueueTest, PacketQueueLogsEachStep)
{
    QueuePtr sq(sq_alloc(SYNC_QUEUE_PACKETS, TIME_BASE, nullptr));
    ASSERT_EQ(sq_add_stream(sq.get(), 1), 0);
    PacketPtr pkt(packet_alloc());
    pkt->pts = 0;
    pkt->duration = 1;
    pkt->time_base = make_q(1, 10);
    ASSERT_EQ(sq_send(sq.get(), 0, SyncQueueFrame{.p = pkt.get()}), 0);
    // The packet just sent is reused as the destination. The 0 returned is the stream index.
    ASSERT_EQ(sq_receive(sq.get(), -1, SyncQueueFrame{.p = pkt.get()}), 0);
    EXPECT_EQ(pkt->duration, 1);
    ASSERT_EQ(sq_send(sq.get(), 0, SyncQueueFrame{.p = nullptr}), 0);
    EXPECT_EQ(sq_receive(sq.get(), -1, SyncQueueFrame{.p = pkt.get()}), ERR_EOF);
    // Compares the whole log, so an extra or reordered line fails too. Each ts is the packet's
    // end, (0 + 1) / 10 = 0.1, not its pts.
    EXPECT_EQ(zm::test::LogCapture::line_texts(), (std::vector<std::string>{
                                                      "sq: send 0 ts 0.1\n",
                                                      "sq: receive 0 ts 0.1 queue head 0 ts 0.1\n",
                                                      "sq: 0 EOF\n",
                                                      "sq: finish 0; head ts 0.1\n",
                                                      "sq: finish queue\n",
                                                  }));
}

} // namespace

/*
 * Runs an MPEG-2 decoder on the emulated memory-to-memory device while a second thread gives its
 * pictures back. One test races those releases against the closing of the codec; the other starves
 * the decoder of capture buffers, so decoding goes on as the consumer drops frames. The device is
 * created before the codec and outlives it. Threads are joined before the results they touch are
 * checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/v4l2/m2m_codecs.h"
#include "fakes/fake_m2m.h"
#include "tests/codec/v4l2/m2m_test_util.h"
#include "util/dict.h"
#include "util/error.h"

namespace {

using zm::fake::FakeM2mDevice;
using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::PacketPtr;

ContextPtr open_mpeg2(int capture_buffers)
{
    const Codec *codec = &zm::detail::mpeg2_v4l2m2m_decoder;
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->pkt_timebase = {1, 25};
    Dictionary *opts = nullptr;
    // The buffer count is what sets the two tests apart: eight lets the decoder finish with every
    // picture held, two forces buffers to be reused.
    dict_set_int(&opts, "num_capture_buffers", capture_buffers, 0);
    EXPECT_EQ(codec_open(ctx.get(), codec, &opts), 0);
    dict_free(&opts);
    return ctx;
}

// Frames released on another thread while their codec closes: every buffer either goes back to
// its queue or, once the queue is gone, frees only its own memory.
TEST(M2mDecoderThreads, FramesReleasedWhileTheCodecCloses)
{
    FakeM2mDevice dev;
    for (int round = 0; round < 20; round++) {
        // Six pictures stay in `frames` until the drain has ended, so the eight buffers must
        // suffice without any coming back.
        ContextPtr ctx = open_mpeg2(8);
        std::vector<PacketPtr> packets;
        for (int i = 0; i < 6; i++)
            packets.push_back(zm::test::picture_packet(32, 32, i, i, i == 0));
        std::vector<FramePtr> frames;
        ASSERT_EQ(zm::test::decode_packets(ctx.get(), packets, frames), ERR_EOF);
        ASSERT_EQ(frames.size(), 6u);
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            pthread_setname_np(pthread_self(), "m2m-release");
            while (!go.load())
                std::this_thread::yield();
            for (FramePtr &f : frames)
                f.reset();
        });
        // The releaser spins on this flag, so its releases start at about the same moment as the
        // reset below and the two overlap.
        go.store(true);
        ctx.reset();
        // The thread uses `frames` and `go` by reference, so it must end before the round's locals
        // go away.
        releaser.join();
    }
    EXPECT_EQ(dev.stats().live_mappings, 0);
    EXPECT_EQ(dev.stats().open_fds, 0);
}

// A consumer thread holds and drops pictures while the decoder, short of capture buffers, waits
// for them to come back.
TEST(M2mDecoderThreads, CaptureBuffersComeBackFromAnotherThread)
{
    FakeM2mDevice dev;
    ContextPtr ctx = open_mpeg2(2);
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<FramePtr> handed;
    bool finished = false;
    int64_t received = 0;
    std::thread consumer([&] {
        pthread_setname_np(pthread_self(), "m2m-consumer");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // With `finished` set but frames still queued, the wait returns and the queue is
            // emptied first; the thread ends when nothing is left.
            cond.wait(lock, [&] { return finished || !handed.empty(); });
            if (handed.empty())
                return;
            FramePtr f = std::move(handed.front());
            handed.pop_front();
            received++;
            // The frame is released without the lock, so the decoding thread can hand over more
            // while a buffer goes back.
            lock.unlock();
            f.reset();
            lock.lock();
        }
    });
    int64_t decoded = 0;
    // Hands over pictures until the decoder gives a negative result, and returns that result:
    // -EAGAIN, ERR_EOF or an error.
    auto take = [&]() {
        for (;;) {
            FramePtr f(frame_alloc());
            const int ret = decode_receive_frame(ctx.get(), f.get());
            if (ret < 0)
                return ret;
            EXPECT_EQ(f->pts, decoded);
            decoded++;
            std::lock_guard<std::mutex> lock(mutex);
            handed.push_back(std::move(f));
            cond.notify_one();
        }
    };
    const int count = 40;
    int ret = 0;
    for (int i = 0; i < count && ret >= 0; i++) {
        PacketPtr p = zm::test::picture_packet(32, 32, i % 7, i, i == 0);
        while ((ret = decode_send_packet(ctx.get(), p.get())) == -EAGAIN)
            if ((ret = take()) != -EAGAIN)
                break;
        // After an accepted packet, -EAGAIN from take() is the normal end and becomes 0; anything
        // else becomes -1 and stops the loop.
        if (ret >= 0 || ret == -EAGAIN)
            ret = take() == -EAGAIN ? 0 : -1;
    }
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(decode_send_packet(ctx.get(), nullptr), 0);
    int last;
    // In the drain -EAGAIN means that pictures are still to come, perhaps once the consumer frees
    // a buffer, so polling goes on.
    while ((last = take()) == -EAGAIN) {
    }
    EXPECT_EQ(last, ERR_EOF);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the consumer cannot miss it between testing its condition and
        // going to sleep.
        finished = true;
    }
    cond.notify_one();
    consumer.join();
    EXPECT_EQ(decoded, count);
    EXPECT_EQ(received, count);
}

} // namespace

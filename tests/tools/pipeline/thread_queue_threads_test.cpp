#include "tools/pipeline/thread_queue.h"

#include "tests/support/codec_objects.h"
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>

#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"

namespace {

struct QueueDeleter {
    void operator()(ThreadQueue *tq) const { tq_free(&tq); }
};
using QueuePtr = std::unique_ptr<ThreadQueue, QueueDeleter>;

using zm::test::PacketPtr;

PacketPtr make_packet(int64_t pts)
{
    PacketPtr pkt(packet_alloc());
    pkt->pts = pts;
    return pkt;
}

int send_packet(ThreadQueue *tq, unsigned stream, int64_t pts)
{
    PacketPtr pkt = make_packet(pts);
    return tq_send(tq, stream, pkt.get());
}

struct Received {
    int ret;
    int stream;
    int64_t pts;
};

Received receive_packet(ThreadQueue *tq, unsigned flags = 0)
{
    PacketPtr pkt(packet_alloc());
    Received r{};
    r.ret = tq_receive(tq, &r.stream, pkt.get(), flags);
    r.pts = pkt->pts;
    return r;
}

// Receives until every stream has ended, handing over each object and each stream's end.
template <typename OnObject, typename OnEnd>
void receive_all(ThreadQueue *tq, OnObject on_object, OnEnd on_end)
{
    for (;;) {
        Received r = receive_packet(tq);
        if (r.ret == ERR_EOF && r.stream < 0)
            return;
        ASSERT_GE(r.stream, 0);
        if (r.ret == ERR_EOF) {
            on_end(r.stream);
            continue;
        }
        ASSERT_EQ(r.ret, 0);
        on_object(r);
    }
}

// Long enough for a thread that is going to return to do so; the checks that follow it can only
// miss a fault, never report a false one.
void let_other_thread_run()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

TEST(ThreadQueue, FullQueueBlocksTheSenderUntilTheConsumerTakesOne)
{
    QueuePtr tq(tq_alloc(1, 2, THREAD_QUEUE_PACKETS));
    ASSERT_TRUE(tq);
    std::atomic<int> sent{0};
    std::thread producer([&] {
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(send_packet(tq.get(), 0, 100 + i), 0);
            sent++;
        }
    });
    while (sent < 2)
        std::this_thread::yield();
    let_other_thread_run();
    EXPECT_EQ(sent, 2);

    Received r = receive_packet(tq.get());
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stream, 0);
    EXPECT_EQ(r.pts, 100);
    producer.join();
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(receive_packet(tq.get()).pts, 101);
    EXPECT_EQ(receive_packet(tq.get()).pts, 102);
    EXPECT_EQ(receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK).ret, -EAGAIN);
}

TEST(ThreadQueue, ReceiveDoneReleasesABlockedSenderWithEndOfFile)
{
    QueuePtr tq(tq_alloc(1, 1, THREAD_QUEUE_PACKETS));
    ASSERT_EQ(send_packet(tq.get(), 0, 1), 0);
    PacketPtr kept = make_packet(2);
    int blocked_ret = 0;
    std::thread producer([&] { blocked_ret = tq_send(tq.get(), 0, kept.get()); });
    let_other_thread_run();
    tq_receive_done(tq.get(), 0);
    producer.join();
    EXPECT_EQ(blocked_ret, ERR_EOF);
    // The refused packet stays with the sender.
    EXPECT_EQ(kept->pts, 2);
    EXPECT_EQ(send_packet(tq.get(), 0, 3), -EINVAL);
    // What was queued for the stream is dropped, and every stream has ended.
    Received r = receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK);
    EXPECT_EQ(r.ret, ERR_EOF);
    EXPECT_EQ(r.stream, -1);
}

// A refused send hands the object back untouched, payload and all, whichever way it is refused.
TEST(ThreadQueue, RefusedSendLeavesTheWholePacketWithTheSender)
{
    struct Case {
        const char *name;
        void (*end)(ThreadQueue *tq);
        int expected;
    };
    const Case cases[] = {
        {"consumer done", [](ThreadQueue *tq) { tq_receive_done(tq, 1); }, ERR_EOF},
        {"sender done", [](ThreadQueue *tq) { tq_send_done(tq, 1); }, -EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueuePtr tq(tq_alloc(2, 4, THREAD_QUEUE_PACKETS));
        ASSERT_EQ(send_packet(tq.get(), 0, 1), 0);
        c.end(tq.get());
        PacketPtr pkt = make_packet(7);
        ASSERT_EQ(packet_new(pkt.get(), 16), 0);
        pkt->data[0] = 0x5a;
        pkt->pts = 7;
        const uint8_t *payload = pkt->data;
        EXPECT_EQ(tq_send(tq.get(), 1, pkt.get()), c.expected);
        EXPECT_EQ(pkt->data, payload);
        EXPECT_EQ(pkt->size, 16);
        EXPECT_EQ(pkt->data[0], 0x5a);
        EXPECT_EQ(pkt->pts, 7);
        // The other stream is not affected.
        Received r = receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.pts, 1);
    }
}

// Objects travel through a short ring many times over while the producer often finds it full:
// every payload arrives with its own packet, in order.
TEST(ThreadQueue, PayloadsStayWithTheirPacketsThroughAShortRing)
{
    QueuePtr tq(tq_alloc(1, 3, THREAD_QUEUE_PACKETS));
    constexpr int kPackets = 3000;
    std::thread producer([&] {
        for (int i = 0; i < kPackets; i++) {
            PacketPtr pkt = make_packet(i);
            ASSERT_EQ(packet_new(pkt.get(), 1 + i % 64), 0);
            pkt->pts = i;
            pkt->data[0] = static_cast<uint8_t>(i);
            if (tq_send(tq.get(), 0, pkt.get()) < 0)
                return;
            EXPECT_EQ(pkt->data, nullptr); // moved in
        }
        tq_send_done(tq.get(), 0);
    });
    PacketPtr pkt(packet_alloc());
    bool intact = true;
    for (int i = 0; i < kPackets && intact; i++) {
        int stream = -1;
        intact = tq_receive(tq.get(), &stream, pkt.get(), 0) == 0 && pkt->pts == i &&
                 pkt->size == 1 + i % 64 && pkt->data[0] == static_cast<uint8_t>(i);
        EXPECT_TRUE(intact) << "packet " << i;
        packet_unref(pkt.get());
    }
    int stream = -1;
    if (intact) {
        EXPECT_EQ(tq_receive(tq.get(), &stream, pkt.get(), 0), ERR_EOF);
        EXPECT_EQ(stream, 0);
    }
    tq_receive_done(tq.get(), 0); // a failed check must not leave the producer blocked
    producer.join();
}

TEST(ThreadQueue, EachStreamEndIsReportedOnceLowestFirst)
{
    QueuePtr tq(tq_alloc(3, 4, THREAD_QUEUE_FRAMES));
    Frame *frame = frame_alloc();
    frame->pts = 42;
    ASSERT_EQ(tq_send(tq.get(), 1, frame), 0);
    tq_send_done(tq.get(), 2);
    tq_send_done(tq.get(), 0);
    tq_send_done(tq.get(), 1);

    int stream = 7;
    ASSERT_EQ(tq_receive(tq.get(), &stream, frame, 0), 0);
    EXPECT_EQ(stream, 1);
    EXPECT_EQ(frame->pts, 42);
    frame_free(&frame);

    const int expected_streams[] = {0, 1, 2, -1, -1};
    for (int expected : expected_streams) {
        Received r = receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK);
        EXPECT_EQ(r.ret, ERR_EOF);
        EXPECT_EQ(r.stream, expected);
    }
}

TEST(ThreadQueue, BlockedConsumerWakesForTheEndOfAStream)
{
    QueuePtr tq(tq_alloc(2, 2, THREAD_QUEUE_PACKETS));
    Received r{};
    std::thread consumer([&] { r = receive_packet(tq.get()); });
    let_other_thread_run();
    tq_send_done(tq.get(), 1);
    consumer.join();
    EXPECT_EQ(r.ret, ERR_EOF);
    EXPECT_EQ(r.stream, 1);
}

TEST(ThreadQueue, PausedQueueHoldsItsDataUntilUnpausedOrAStreamEnds)
{
    QueuePtr tq(tq_alloc(2, 4, THREAD_QUEUE_PACKETS));
    ASSERT_EQ(send_packet(tq.get(), 0, 5), 0);
    tq_set_paused(tq.get(), 1);
    EXPECT_EQ(receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK).ret, -EAGAIN);

    // A blocked consumer is woken by the pause being lifted.
    Received r{};
    std::thread consumer([&] { r = receive_packet(tq.get()); });
    let_other_thread_run();
    tq_set_paused(tq.get(), 0);
    consumer.join();
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.pts, 5);

    // send_done on any stream lifts the pause.
    ASSERT_EQ(send_packet(tq.get(), 0, 6), 0);
    tq_set_paused(tq.get(), 1);
    EXPECT_EQ(receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK).ret, -EAGAIN);
    tq_send_done(tq.get(), 1);
    r = receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.stream, 0);
    EXPECT_EQ(r.pts, 6);
}

// Once every sender has finished, nothing would lift a pause: the consumer drains what is left.
TEST(ThreadQueue, PauseAfterEverySenderFinishedIsRefused)
{
    QueuePtr tq(tq_alloc(1, 4, THREAD_QUEUE_PACKETS));
    ASSERT_EQ(send_packet(tq.get(), 0, 7), 0);
    tq_send_done(tq.get(), 0);
    tq_set_paused(tq.get(), 1);
    Received r = receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.pts, 7);
    EXPECT_EQ(receive_packet(tq.get(), THREAD_QUEUE_FLAG_NONBLOCK).ret, ERR_EOF);
}

// Keeps the calling thread on one processor, the first it may use, so that two threads pinned
// so find each other on theirs and the queue lets them sleep without watching.
void pin_to_first_cpu()
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        cpu++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
}

TEST(ThreadQueue, ConsumerThatDropsAndSleepsStillWakesTheBlockedSender)
{
    // The queue is full of a stream the consumer stopped reading; a sender of another stream
    // sleeps on it. The consumer drops the stale objects, finds nothing to take and sleeps: the
    // room it made must reach the sender, or both sleep for good.
    QueuePtr tq(tq_alloc(2, 2, THREAD_QUEUE_PACKETS));
    ASSERT_EQ(send_packet(tq.get(), 0, 1), 0);
    ASSERT_EQ(send_packet(tq.get(), 0, 2), 0);
    tq_receive_done(tq.get(), 0);

    std::thread producer([&] {
        pin_to_first_cpu();
        EXPECT_EQ(send_packet(tq.get(), 1, 7), 0);
    });
    let_other_thread_run();
    std::atomic<bool> received{false};
    Received r{};
    std::thread consumer([&] {
        pin_to_first_cpu();
        r = receive_packet(tq.get());
        received = true;
    });
    // A watchdog, not a speed check: a lost wake-up never ends by itself.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!received && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool woke = received;
    EXPECT_TRUE(woke);
    if (!woke)
        tq_send_done(tq.get(), 1); // frees both threads so that the test can end
    producer.join();
    consumer.join();
    if (woke) {
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.stream, 1);
        EXPECT_EQ(r.pts, 7);
    }
}

TEST(ThreadQueue, ManyProducersKeepPerStreamOrder)
{
    constexpr unsigned streams = 4;
    constexpr int per_stream = 300;
    QueuePtr tq(tq_alloc(streams, 2, THREAD_QUEUE_PACKETS));
    std::vector<std::thread> producers;
    for (unsigned s = 0; s < streams; s++)
        producers.emplace_back([&, s] {
            for (int i = 0; i < per_stream; i++)
                EXPECT_EQ(send_packet(tq.get(), s, i), 0);
            tq_send_done(tq.get(), s);
        });

    std::vector<int64_t> next(streams, 0);
    std::vector<int> ends(streams, 0);
    receive_all(
        tq.get(), [&](const Received &r) { EXPECT_EQ(r.pts, next[r.stream]++); },
        [&](int stream) {
            EXPECT_EQ(next[stream], per_stream);
            ends[stream]++;
        });
    for (auto &t : producers)
        t.join();
    for (unsigned s = 0; s < streams; s++)
        EXPECT_EQ(ends[s], 1) << "stream " << s;
}

// Puts the calling thread, and the threads it starts from then on, on one processor; the old
// affinity comes back at the end of the scope. With one processor the queue wakes a sleeping
// side only once the other waits itself, so that one switch hands over a whole batch.
class OneProcessor {
  public:
    OneProcessor()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        pin_to_first_cpu();
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessor(const OneProcessor &) = delete;
    OneProcessor &operator=(const OneProcessor &) = delete;

  private:
    cpu_set_t saved_;
};

TEST(ThreadQueue, OnOneProcessorAPacketArrivesWhileItsSenderBlocksElsewhere)
{
    OneProcessor pinned;
    QueuePtr tq(tq_alloc(1, 8, THREAD_QUEUE_PACKETS));
    // A first hand-over lets each side learn where the other runs.
    ASSERT_EQ(send_packet(tq.get(), 0, 4), 0);
    std::promise<Received> taken;
    std::future<Received> result = taken.get_future();
    std::thread consumer([&] {
        EXPECT_EQ(receive_packet(tq.get()).pts, 4);
        taken.set_value(receive_packet(tq.get()));
    });
    let_other_thread_run(); // the consumer sleeps
    ASSERT_EQ(send_packet(tq.get(), 0, 5), 0);
    // This thread now waits on something else, as a demuxer waits for its input. A watchdog,
    // not a speed check: a wake-up that is never paid never ends by itself.
    const bool arrived = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(arrived);
    if (!arrived)
        tq_send_done(tq.get(), 0);
    consumer.join();
    if (arrived) {
        Received r = result.get();
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.pts, 5);
    }
}

// The end of a stream and a stream the consumer stops reading take effect at once, whatever was
// handed over before them and however the two threads share the processors.
class ThreadQueueEnds : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override
    {
        if (GetParam())
            pinned_ = std::make_unique<OneProcessor>();
    }
    std::unique_ptr<OneProcessor> pinned_;
};

TEST_P(ThreadQueueEnds, AStreamEndFollowsEveryObjectSentBeforeIt)
{
    for (int round = 0; round < 200; round++) {
        const int count = round % 11;
        QueuePtr tq(tq_alloc(1, 8, THREAD_QUEUE_PACKETS));
        std::thread producer([&] {
            for (int i = 0; i < count; i++)
                EXPECT_EQ(send_packet(tq.get(), 0, i), 0);
            tq_send_done(tq.get(), 0);
        });
        for (int i = 0; i < count; i++) {
            Received r = receive_packet(tq.get());
            ASSERT_EQ(r.ret, 0) << "round " << round;
            EXPECT_EQ(r.pts, i);
        }
        Received end = receive_packet(tq.get());
        EXPECT_EQ(end.ret, ERR_EOF);
        EXPECT_EQ(end.stream, 0);
        end = receive_packet(tq.get());
        EXPECT_EQ(end.ret, ERR_EOF);
        EXPECT_EQ(end.stream, -1);
        producer.join();
    }
}

TEST_P(ThreadQueueEnds, AStreamNoLongerReadStopsAtOnceAndTheOthersGoOn)
{
    constexpr int per_stream = 400;
    constexpr int read_of_first = 10;
    QueuePtr tq(tq_alloc(2, 4, THREAD_QUEUE_PACKETS));
    std::atomic<int> first_refused_at{-1};
    std::thread producer([&] {
        bool first_open = true;
        for (int i = 0; i < per_stream; i++) {
            if (first_open) {
                const int ret = send_packet(tq.get(), 0, i);
                if (ret == ERR_EOF) {
                    first_open = false;
                    first_refused_at = i;
                    EXPECT_EQ(send_packet(tq.get(), 0, i), -EINVAL);
                } else {
                    EXPECT_EQ(ret, 0);
                }
            }
            EXPECT_EQ(send_packet(tq.get(), 1, i), 0);
        }
        tq_send_done(tq.get(), 1);
    });
    int64_t next_first = 0, next_second = 0;
    bool first_done = false;
    receive_all(
        tq.get(),
        [&](const Received &r) {
            if (r.stream == 1) {
                EXPECT_EQ(r.pts, next_second++);
                return;
            }
            EXPECT_FALSE(first_done) << "a packet of a stream no longer read";
            EXPECT_EQ(r.pts, next_first++);
            if (next_first == read_of_first) {
                tq_receive_done(tq.get(), 0);
                first_done = true;
            }
        },
        [](int stream) { EXPECT_EQ(stream, 1); });
    producer.join();
    EXPECT_EQ(next_second, per_stream);
    EXPECT_GE(first_refused_at.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Placement, ThreadQueueEnds, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "OneProcessor" : "AnyProcessor";
                         });

} // namespace

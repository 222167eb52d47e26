// Pooled payloads made on one thread and released on another, as a demuxer hands packets to
// decoders and muxers: a block goes back to its class only with its last reference, and the
// pool may be freed while packets are still on their way.
#include "codec/packet/packet_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A bounded hand-over of packets between two threads.
class Channel {
  public:
    void send(Packet *pkt)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kDepth; });
        queue_.push_back(pkt);
        ready_.notify_one();
    }
    // Null once the sender has finished and everything was taken.
    Packet *receive()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || done_; });
        if (queue_.empty())
            return nullptr;
        Packet *pkt = queue_.front();
        queue_.pop_front();
        room_.notify_one();
        return pkt;
    }
    void finish()
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        ready_.notify_all();
    }

  private:
    static constexpr size_t kDepth = 8;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Packet *> queue_;
    bool done_ = false;
};

int size_of(int i)
{
    constexpr int kSizes[] = {100, 1500, 4000, 70000, 3 << 20};
    return kSizes[i % 5];
}

uint8_t fill_of(int i)
{
    return static_cast<uint8_t>(i * 37 + 1);
}

TEST(PacketPool, PayloadsReleasedOnAnotherThreadAcrossThePoolsEnd)
{
    constexpr int kPackets = 1000;
    constexpr int kFreeAt = 700; // the producer's pool goes while packets are in flight
    Channel channel;
    int corrupt = 0, received = 0;
    std::thread consumer([&] {
        while (Packet *pkt = channel.receive()) {
            // The index travels in the packet; every byte must still be what was written.
            const int i = static_cast<int>(pkt->pts);
            bool intact = pkt->size == size_of(i);
            for (int k = 0; intact && k < pkt->size; k += 97)
                intact = pkt->data[k] == fill_of(i);
            corrupt += !intact;
            received++;
            packet_free(&pkt);
        }
    });
    PacketPool *pool = packet_pool_alloc();
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < kPackets; i++) {
        if (i == kFreeAt)
            packet_pool_free(&pool);
        Packet *pkt = packet_alloc();
        ASSERT_NE(pkt, nullptr);
        ASSERT_EQ(packet_new_pooled(pkt, size_of(i), pool), 0);
        for (int k = 0; k < pkt->size; k += 97)
            pkt->data[k] = fill_of(i);
        pkt->pts = i;
        channel.send(pkt);
    }
    channel.finish();
    consumer.join();
    packet_pool_free(&pool);
    EXPECT_EQ(received, kPackets);
    EXPECT_EQ(corrupt, 0);
}

} // namespace

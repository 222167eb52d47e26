/*
 * Exercises packet payloads whose blocks are recycled through a pool. Blocks are dirtied before
 * they go back, so that a later packet shows whether its padding was zeroed again. The tests also
 * follow a block's lifetime: it returns with its last reference, and it stays valid after the
 * pool's owner has freed the pool. Sizes the pool does not serve, and calls without a pool, must
 * give plain blocks of exact size.
 */
#include "codec/packet/packet_pool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "tests/support/codec_objects.h"
#include "util/buffer/buffer.h"
#include "util/timestamp.h"

namespace {

using zm::test::PacketPtr;

// The free function clears the pointer it is given, so it gets the address of the local copy.
struct PoolDeleter {
    void operator()(PacketPool *pool) const { packet_pool_free(&pool); }
};
using PoolPtr = std::unique_ptr<PacketPool, PoolDeleter>;

bool padding_is_zero(const Packet *pkt)
{
    for (int i = 0; i < PACKET_PADDING; i++)
        if (pkt->data[pkt->size + i] != 0)
            return false;
    return true;
}

TEST(PacketPool, PacketsLookLikeFreshOnes)
{
    PoolPtr pool(packet_pool_alloc());
    PacketPtr pkt(packet_alloc());
    ASSERT_TRUE(pool && pkt);
    pkt->pts = 5;
    pkt->stream_index = 3;
    // The packet is refilled without an unref in between, so each call must itself replace the old
    // payload and reset the fields.
    for (int size : {0, 1, 1000, 4096, 5000, 1 << 20}) {
        ASSERT_EQ(packet_new_pooled(pkt.get(), size, pool.get()), 0) << size;
        EXPECT_EQ(pkt->size, size);
        EXPECT_EQ(pkt->data, pkt->buf->data);
        // A pooled block may be larger than asked for, so only a lower bound holds here.
        EXPECT_GE(pkt->buf->size, static_cast<size_t>(size) + PACKET_PADDING);
        EXPECT_EQ(pkt->pts, NOPTS);
        EXPECT_EQ(pkt->stream_index, 0);
        EXPECT_TRUE(buffer_is_writable(pkt->buf));
        EXPECT_TRUE(padding_is_zero(pkt.get()));
        // Dirty the whole block, padding included, so that a reuse must zero it again.
        std::memset(pkt->data, 0xAB, pkt->buf->size);
        // A stale timestamp gives the NOPTS check of the next round something to catch.
        pkt->pts = 5;
    }
}

TEST(PacketPool, BlockComesBackOnlyWithItsLastReference)
{
    PoolPtr pool(packet_pool_alloc());
    PacketPtr a(packet_alloc()), kept(packet_alloc());
    ASSERT_EQ(packet_new_pooled(a.get(), 4096, pool.get()), 0);
    std::memset(a->data, 0x11, 4096);
    ASSERT_EQ(packet_ref(kept.get(), a.get()), 0);
    const uint8_t *block = a->data;

    // With a second holder the block stays out of the pool.
    ASSERT_EQ(packet_new_pooled(a.get(), 4096, pool.get()), 0);
    EXPECT_NE(a->data, block);
    std::memset(a->data, 0x22, 4096);
    EXPECT_EQ(kept->data[0], 0x11);
    EXPECT_EQ(kept->data[4095], 0x11);

    // Released by its last holder, it is what the next packet of its size gets.
    packet_unref(kept.get());
    packet_unref(a.get());
    PacketPtr b(packet_alloc());
    // 4100 differs from the 4096 used before but is expected to be served by the same blocks. Two
    // blocks were released above and their order of reuse is left open, so two packets are taken
    // and either may hold the first block.
    ASSERT_EQ(packet_new_pooled(b.get(), 4100, pool.get()), 0);
    ASSERT_EQ(packet_new_pooled(a.get(), 4100, pool.get()), 0);
    EXPECT_TRUE(a->data == block || b->data == block);
    EXPECT_TRUE(padding_is_zero(a.get()) && padding_is_zero(b.get()));
}

TEST(PacketPool, PayloadsOutliveThePool)
{
    PacketPool *pool = packet_pool_alloc();
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(packet_new_pooled(pkt.get(), 3000, pool), 0);
    std::memset(pkt->data, 0x5A, 3000);
    PacketPtr copy(packet_clone(pkt.get()));
    ASSERT_TRUE(copy);
    packet_pool_free(&pool);
    EXPECT_EQ(pool, nullptr);
    // From here the clone is the only holder; byte 2999 is the last of its payload.
    packet_unref(pkt.get());
    // The last holder frees the block and the pool behind it (checked by the sanitizer).
    EXPECT_EQ(copy->data[2999], 0x5A);
}

TEST(PacketPool, GrowingAPooledPacketKeepsItsBytes)
{
    PoolPtr pool(packet_pool_alloc());
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(packet_new_pooled(pkt.get(), 100, pool.get()), 0);
    for (int i = 0; i < 100; i++)
        pkt->data[i] = static_cast<uint8_t>(i);
    // The size runs 100, 110, 5110, 2102262, and the first 100 bytes must survive each step.
    for (int grow : {10, 5000, 1 << 21}) {
        const int old = pkt->size;
        ASSERT_EQ(packet_grow(pkt.get(), grow), 0);
        EXPECT_EQ(pkt->size, old + grow);
        EXPECT_TRUE(padding_is_zero(pkt.get()));
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(pkt->data[i], static_cast<uint8_t>(i));
    }
}

TEST(PacketPool, OtherSizesAndNoPoolGetMemoryOfTheirOwn)
{
    PoolPtr pool(packet_pool_alloc());
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(packet_new_pooled(pkt.get(), 40 << 20, pool.get()), 0);
    // An exact size, with no rounding up, shows that the block was made for this packet alone.
    EXPECT_EQ(pkt->buf->size, (40u << 20) + PACKET_PADDING);
    ASSERT_EQ(packet_new_pooled(pkt.get(), 10, nullptr), 0);
    EXPECT_EQ(pkt->buf->size, 10u + PACKET_PADDING);
    EXPECT_TRUE(padding_is_zero(pkt.get()));
    // A refused size still drops the payload the packet held before, as the null buf shows.
    EXPECT_EQ(packet_new_pooled(pkt.get(), -1, pool.get()), -EINVAL);
    EXPECT_EQ(pkt->buf, nullptr);
    // Adding the padding to this size would overflow an int.
    EXPECT_EQ(packet_new_pooled(pkt.get(), INT_MAX, pool.get()), -EINVAL);
    packet_pool_free(nullptr);
}

} // namespace

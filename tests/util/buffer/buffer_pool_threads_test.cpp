#include "util/buffer/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/mem.h"

namespace {

struct PoolLog {
    std::atomic<int> blocks_made{0};
    std::atomic<int> blocks_freed{0};
    std::atomic<int> pool_freed{0};
};

void count_block_free(void *opaque, uint8_t *data)
{
    static_cast<PoolLog *>(opaque)->blocks_freed++;
    mem_free(data);
}

BufferRef *counting_alloc(void *opaque, size_t size)
{
    auto *log = static_cast<PoolLog *>(opaque);
    log->blocks_made++;
    uint8_t *data = static_cast<uint8_t *>(mem_alloc(size));
    return buffer_create(data, size, count_block_free, log, 0);
}

void count_pool_free(void *opaque)
{
    static_cast<PoolLog *>(opaque)->pool_freed++;
}

TEST(BufferPool, AReturnedBlockIsHandedOutAgain)
{
    BufferPool *pool = buffer_pool_init(100, nullptr);
    ASSERT_NE(pool, nullptr);
    BufferRef *a = buffer_pool_get(pool);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 100u);
    uint8_t *block = a->data;
    buffer_unref(&a);
    BufferRef *b = buffer_pool_get(pool);
    EXPECT_EQ(b->data, block);
    EXPECT_EQ(buffer_is_writable(b), 1);
    BufferRef *c = buffer_pool_get(pool);
    EXPECT_NE(c->data, block);
    buffer_unref(&b);
    buffer_unref(&c);
    buffer_pool_uninit(&pool);
    EXPECT_EQ(pool, nullptr);
}

TEST(BufferPool, OutlivesItsOwnerUntilTheLastBlockReturns)
{
    PoolLog log;
    BufferPool *pool = buffer_pool_init2(64, &log, counting_alloc, count_pool_free);
    BufferRef *a = buffer_pool_get(pool);
    BufferRef *b = buffer_pool_get(pool);
    BufferRef *spare = buffer_pool_get(pool);
    buffer_unref(&spare); // sits on the free list
    BufferRef *b2 = buffer_ref(b);
    buffer_pool_uninit(&pool);
    EXPECT_EQ(log.blocks_freed, 1); // the free list goes with the owner
    EXPECT_EQ(log.pool_freed, 0);

    memset(a->data, 1, a->size); // still valid
    buffer_unref(&a);
    buffer_unref(&b);
    EXPECT_EQ(log.pool_freed, 0);
    memset(b2->data, 2, b2->size);
    buffer_unref(&b2);
    EXPECT_EQ(log.blocks_made, 3);
    EXPECT_EQ(log.blocks_freed, 3);
    EXPECT_EQ(log.pool_freed, 1);
}

// The last return of a reused entry frees the pool, and with it the record the reference used.
TEST(BufferPool, LastReturnOfAReusedEntryFreesThePool)
{
    PoolLog log;
    BufferPool *pool = buffer_pool_init2(32, &log, counting_alloc, count_pool_free);
    BufferRef *a = buffer_pool_get(pool);
    buffer_unref(&a);
    a = buffer_pool_get(pool);
    BufferRef *b = buffer_ref(a);
    buffer_pool_uninit(&pool);
    buffer_unref(&a);
    EXPECT_EQ(log.pool_freed, 0);
    buffer_unref(&b);
    EXPECT_EQ(log.pool_freed, 1);
    EXPECT_EQ(log.blocks_freed, 1);
}

// A reused block hands out the reference record kept beside it; dropping that one first while
// a copy holds the block must neither free nor reuse the block early.
TEST(BufferPool, ReusedBlockWaitsForItsLastReference)
{
    PoolLog log;
    BufferPool *pool = buffer_pool_init2(16, &log, counting_alloc, count_pool_free);
    BufferRef *a = buffer_pool_get(pool);
    uint8_t *block = a->data;
    buffer_unref(&a);
    a = buffer_pool_get(pool);
    ASSERT_EQ(a->data, block);
    BufferRef *copy = buffer_ref(a);
    buffer_unref(&a);
    EXPECT_EQ(a, nullptr);
    BufferRef *other = buffer_pool_get(pool);
    EXPECT_NE(other->data, block);
    memset(copy->data, 3, copy->size);
    EXPECT_EQ(buffer_is_writable(copy), 1);
    buffer_unref(&copy);
    BufferRef *again = buffer_pool_get(pool);
    EXPECT_EQ(again->data, block);
    buffer_unref(&other);
    buffer_pool_uninit(&pool);
    buffer_unref(&again);
    EXPECT_EQ(log.blocks_made, 2);
    EXPECT_EQ(log.blocks_freed, 2);
    EXPECT_EQ(log.pool_freed, 1);
}

// One thread takes blocks and hands them through a short queue to another that drops them, as
// a demuxer and a muxer do: blocks coming back on the other thread are reused, so the pool
// holds no more than are in flight.
TEST(BufferPool, BlocksReturnedOnAnotherThreadAreReused)
{
    PoolLog log;
    BufferPool *pool = buffer_pool_init2(64, &log, counting_alloc, count_pool_free);
    constexpr size_t kInFlight = 4;
    constexpr int kBlocks = 5000;
    std::mutex lock;
    std::condition_variable cond;
    std::deque<BufferRef *> queue;
    std::thread dropper([&] {
        for (int i = 0; i < kBlocks; i++) {
            std::unique_lock guard(lock);
            cond.wait(guard, [&] { return !queue.empty(); });
            BufferRef *ref = queue.front();
            queue.pop_front();
            cond.notify_all();
            guard.unlock();
            EXPECT_EQ(ref->data[0], static_cast<uint8_t>(i));
            buffer_unref(&ref);
        }
    });
    for (int i = 0; i < kBlocks; i++) {
        BufferRef *ref = buffer_pool_get(pool);
        ASSERT_NE(ref, nullptr);
        ref->data[0] = static_cast<uint8_t>(i);
        std::unique_lock guard(lock);
        cond.wait(guard, [&] { return queue.size() < kInFlight; });
        queue.push_back(ref);
        cond.notify_all();
    }
    dropper.join();
    buffer_pool_uninit(&pool);
    // In the queue, taken by the dropper, and the one being filled.
    EXPECT_LE(log.blocks_made, static_cast<int>(kInFlight + 2));
    EXPECT_EQ(log.blocks_freed.load(), log.blocks_made.load());
    EXPECT_EQ(log.pool_freed, 1);
}

TEST(BufferPool, EntryOpaqueIsTheBlocksOwn)
{
    PoolLog log;
    BufferPool *pool = buffer_pool_init2(8, &log, counting_alloc, nullptr);
    BufferRef *a = buffer_pool_get(pool);
    EXPECT_EQ(buffer_pool_entry_opaque(a), &log);
    buffer_unref(&a);
    a = buffer_pool_get(pool); // reused entry
    EXPECT_EQ(buffer_pool_entry_opaque(a), &log);
    buffer_unref(&a);
    buffer_pool_uninit(&pool);
}

TEST(BufferPoolDeathTest, EntryOpaqueOfAPlainBufferStops)
{
    BufferRef *plain = buffer_alloc(4);
    EXPECT_DEATH(buffer_pool_entry_opaque(plain), "Assertion buf failed");
    buffer_unref(&plain);
}

TEST(BufferPool, FailedAllocationGivesNoneAndKeepsThePoolUsable)
{
    const size_t old = get_max_alloc();
    BufferPool *pool = buffer_pool_init(4096, nullptr);
    set_max_alloc(100);
    EXPECT_EQ(buffer_pool_get(pool), nullptr);
    set_max_alloc(old);
    BufferRef *ok = buffer_pool_get(pool);
    EXPECT_NE(ok, nullptr);
    buffer_pool_uninit(&pool);
    buffer_unref(&ok);
}

// Several threads take, share and drop blocks while the owner gives the pool up half-way; the
// pool must be freed exactly once, after the last block, with every block released.
TEST(BufferPool, ConcurrentGetAndReleaseAcrossUninit)
{
    PoolLog log;
    BufferPool *pool = buffer_pool_init2(256, &log, counting_alloc, count_pool_free);
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::vector<BufferRef *> held(kThreads, nullptr);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // Each thread keeps one block of its own beyond the owner's lifetime.
        held[t] = buffer_pool_get(pool);
        threads.emplace_back([&, t] {
            started++;
            for (int i = 0; i < kRounds; i++) {
                BufferRef *ref = buffer_ref(held[t]);
                ref->data[i % 256] = static_cast<uint8_t>(t);
                buffer_unref(&ref);
            }
        });
    }
    std::vector<std::thread> getters;
    for (int t = 0; t < kThreads; t++) {
        getters.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                BufferRef *a = buffer_pool_get(pool);
                BufferRef *b = buffer_pool_get(pool);
                ASSERT_TRUE(a && b);
                EXPECT_NE(a->data, b->data);
                a->data[0] = 1;
                b->data[0] = 2;
                std::thread dropper([&] { buffer_unref(&b); });
                buffer_unref(&a);
                dropper.join();
            }
        });
    }
    for (auto &g : getters)
        g.join();
    buffer_pool_uninit(&pool);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(log.pool_freed, 0);
    std::vector<std::thread> finishers;
    for (int t = 0; t < kThreads; t++)
        finishers.emplace_back([&, t] { buffer_unref(&held[t]); });
    for (auto &f : finishers)
        f.join();
    EXPECT_EQ(log.pool_freed, 1);
    EXPECT_EQ(log.blocks_made.load(), log.blocks_freed.load());
}

} // namespace

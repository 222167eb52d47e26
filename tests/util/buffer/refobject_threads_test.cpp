/*
 * Checks counted objects and the pools that recycle them, by counting the callbacks they trigger.
 * One Calls record is the opaque pointer for these callbacks, so it must outlive the pool and its
 * objects. Objects are plain pointers; unref takes the pointer's address and clears it. A pool
 * given up by its owner lives on until its last object returns, which the final test also checks
 * with several threads dropping objects at once.
 */
#include "util/buffer/refobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Item {
    int value;
    int inits;
    char pad[40];
};

// The counters are atomic because a callback runs on whichever thread gets or drops an object.
// init_result is plain, as it is set before the pool is used.
struct Calls {
    std::atomic<int> init{0}, reset{0}, free_entry{0}, pool_free{0}, obj_free{0};
    int init_result = 0;
};

void note_free(void *opaque, void *)
{
    static_cast<Calls *>(opaque)->obj_free++;
}

// Returning init_result lets a test make refobj_pool_get fail by setting a negative value first.
int note_init(void *opaque, void *obj)
{
    auto *calls = static_cast<Calls *>(opaque);
    calls->init++;
    static_cast<Item *>(obj)->inits++;
    return calls->init_result;
}
void note_reset(void *opaque, void *)
{
    static_cast<Calls *>(opaque)->reset++;
}
void note_free_entry(void *opaque, void *)
{
    static_cast<Calls *>(opaque)->free_entry++;
}
void note_pool_free(void *opaque)
{
    static_cast<Calls *>(opaque)->pool_free++;
}

RefObjectPool *make_pool(Calls *calls, unsigned flags)
{
    return refobj_pool_alloc(sizeof(Item), flags, calls, note_init, note_reset, note_free_entry,
                             note_pool_free);
}

TEST(RefObject, CountsAndFreesOnTheLastReference)
{
    Calls calls;
    auto *item = static_cast<Item *>(refobj_alloc(sizeof(Item), 0, &calls, note_free));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 16, 0u);
    EXPECT_EQ(refobj_is_writable(item), 1);
    Item *second = refobj_ref(item);
    EXPECT_EQ(second, item);
    EXPECT_EQ(refobj_is_writable(item), 0);
    refobj_unref(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(calls.obj_free, 0);
    refobj_unref(&item);
    EXPECT_EQ(calls.obj_free, 1);
    // The pointer is null by now, and unref has to accept that.
    refobj_unref(&item);
}

TEST(RefObject, ReplaceSkipsEqualPointers)
{
    void *a = refobj_alloc(8);
    void *b = refobj_alloc(8);
    void *slot = refobj_ref(a);
    // The count must stay at 2. An extra reference taken by mistake would show up further down,
    // where a has to be writable again once slot moves to b.
    refobj_replace(&slot, a);
    EXPECT_EQ(refobj_is_writable(a), 0);
    refobj_replace(&slot, b);
    EXPECT_EQ(slot, b);
    EXPECT_EQ(refobj_is_writable(a), 1);
    EXPECT_EQ(refobj_is_writable(b), 0);
    refobj_replace(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);
    refobj_unref(&a);
    refobj_unref(&b);
}

TEST(RefObject, OversizedRequestFails)
{
    // Adding more than 8 bytes of bookkeeping to this size would wrap round to a tiny allocation.
    EXPECT_EQ(refobj_alloc(SIZE_MAX - 8), nullptr);
}

TEST(RefObjectPool, ReusesObjectsAndRunsCallbacksInOrder)
{
    Calls calls;
    RefObjectPool *pool = make_pool(&calls, 0);
    auto *a = static_cast<Item *>(refobj_pool_get(pool));
    ASSERT_NE(a, nullptr);
    a->value = 7;
    EXPECT_EQ(calls.init, 1);
    // Dropping a reference that is not the last must not trigger a reset.
    Item *extra = refobj_ref(a);
    refobj_unref(&extra);
    EXPECT_EQ(calls.reset, 0);
    // Kept only to compare addresses; it holds no reference.
    Item *old = a;
    refobj_unref(&a);
    EXPECT_EQ(calls.reset, 1);
    auto *b = static_cast<Item *>(refobj_pool_get(pool));
    EXPECT_EQ(b, old);
    EXPECT_EQ(b->value, 7); // reused as it was left
    // Init runs when an object is created, not when it is reused, so the count stays at 1.
    EXPECT_EQ(calls.init, 1);
    EXPECT_EQ(refobj_is_writable(b), 1);

    refobj_pool_uninit(&pool);
    EXPECT_EQ(calls.pool_free, 0);
    // With the owner gone, this last return resets the object, frees it instead of keeping it for
    // reuse, and then frees the pool.
    refobj_unref(&b);
    EXPECT_EQ(calls.reset, 2);
    EXPECT_EQ(calls.free_entry, 1);
    EXPECT_EQ(calls.pool_free, 1);
}

TEST(RefObjectPool, UninitFreesTheFreeList)
{
    Calls calls;
    RefObjectPool *pool = make_pool(&calls, 0);
    void *a = refobj_pool_get(pool);
    void *b = refobj_pool_get(pool);
    refobj_unref(&a);
    refobj_unref(&b);
    // Both objects are back and nothing is in use, so the pool goes at once.
    refobj_pool_uninit(&pool);
    EXPECT_EQ(calls.free_entry, 2);
    EXPECT_EQ(calls.pool_free, 1);
}

TEST(RefObjectPool, ZeroEveryTimeClearsReusedObjects)
{
    RefObjectPool *pool = refobj_pool_alloc(sizeof(Item), REFOBJ_POOL_FLAG_ZERO_EVERY_TIME);
    auto *a = static_cast<Item *>(refobj_pool_get(pool));
    a->value = 5;
    refobj_unref(&a);
    a = static_cast<Item *>(refobj_pool_get(pool));
    EXPECT_EQ(a->value, 0);
    refobj_unref(&a);
    refobj_pool_uninit(&pool);
}

// Expected callback counts after a single failed get. Without callbacks, reset and free_entry are
// passed as null while init still runs and fails.
struct InitFailureCase {
    unsigned flags;
    bool with_callbacks;
    int resets, free_entries;
};

TEST(RefObjectPool, InitFailureRunsTheCallbacksItsFlagsAskFor)
{
    const unsigned both =
        REFOBJ_POOL_FLAG_RESET_ON_INIT_ERROR | REFOBJ_POOL_FLAG_FREE_ON_INIT_ERROR;
    const InitFailureCase cases[] = {
        {0, true, 0, 0},
        {REFOBJ_POOL_FLAG_RESET_ON_INIT_ERROR, true, 1, 0},
        {REFOBJ_POOL_FLAG_FREE_ON_INIT_ERROR, true, 0, 1},
        {both, true, 1, 1},
        {both, false, 0, 0}, // flags without callbacks are dropped
    };
    for (const auto &c : cases) {
        Calls calls;
        calls.init_result = -22;
        RefObjectPool *pool = refobj_pool_alloc(
            sizeof(Item), c.flags, &calls, note_init, c.with_callbacks ? note_reset : nullptr,
            c.with_callbacks ? note_free_entry : nullptr, note_pool_free);
        EXPECT_EQ(refobj_pool_get(pool), nullptr);
        EXPECT_EQ(calls.reset, c.resets) << c.flags;
        EXPECT_EQ(calls.free_entry, c.free_entries) << c.flags;
        // A failed get must not leave the pool counted as in use, or this call would not free it.
        refobj_pool_uninit(&pool);
        EXPECT_EQ(calls.pool_free, 1);
    }
}

TEST(RefObjectPool, ConcurrentUseFreesThePoolOnce)
{
    Calls calls;
    RefObjectPool *pool = make_pool(&calls, 0);
    // Sized up front, so each thread can write its own slot without a lock.
    std::vector<void *> kept(4, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                void *obj = refobj_pool_get(pool);
                ASSERT_NE(obj, nullptr);
                static_cast<Item *>(obj)->value = i;
                refobj_unref(&obj);
            }
            // One object per thread stays out, so the pool has to survive its owner.
            kept[t] = refobj_pool_get(pool);
        });
    }
    for (auto &t : threads)
        t.join();
    // Must come after the joins, since the threads read pool by reference.
    refobj_pool_uninit(&pool);
    std::vector<std::thread> droppers;
    // The four returns race to be the last, and exactly one of them may free the pool.
    for (int t = 0; t < 4; t++)
        droppers.emplace_back([&, t] { refobj_unref(&kept[t]); });
    for (auto &d : droppers)
        d.join();
    EXPECT_EQ(calls.pool_free, 1);
    // How many objects get created depends on timing, so the test only asks that each one
    // initialised was also freed.
    EXPECT_EQ(calls.init.load(), calls.free_entry.load());
}

} // namespace

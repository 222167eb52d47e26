/*
 * Checks reference-counted buffers by watching when a block is released, when it is copied and
 * when it is shared. Blocks from make_logged carry a ReleaseLog as their opaque pointer, and
 * log_release records each release there. Comparing data and buffer pointers tells a copy from a
 * shared block, and reference counts show who still holds it. The allocation ceiling is state
 * shared by all tests, so a test that lowers it puts the old value back.
 */
#include "util/buffer/buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "util/mem.h"

namespace {

struct ReleaseLog {
    int calls = 0;
    uint8_t *data = nullptr;
};

// Writes to the log on release, so the log must outlive every reference to the block. The stored
// pointer is already freed afterwards and serves only for comparison.
void log_release(void *opaque, uint8_t *data)
{
    auto *log = static_cast<ReleaseLog *>(opaque);
    log->calls++;
    log->data = data;
    mem_free(data);
}

BufferRef *make_logged(size_t size, ReleaseLog *log, int flags = 0)
{
    uint8_t *data = static_cast<uint8_t *>(mem_alloc(size));
    return buffer_create(data, size, log_release, log, flags);
}

TEST(Buffer, ReleaseRunsOnceWhenTheLastReferenceGoes)
{
    ReleaseLog log;
    BufferRef *a = make_logged(16, &log);
    uint8_t *block = a->data;
    BufferRef *b = buffer_ref(a);
    // Two references to one block make both unwritable; once a is dropped, b is the sole holder
    // and may write.
    EXPECT_EQ(av_buffer_get_ref_count(a), 2);
    EXPECT_EQ(buffer_is_writable(a), 0);
    EXPECT_EQ(buffer_get_opaque(b), &log);
    buffer_unref(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(log.calls, 0);
    EXPECT_EQ(buffer_is_writable(b), 1);
    buffer_unref(&b);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.data, block);
    buffer_unref(&b); // already cleared
    buffer_unref(nullptr);
}

TEST(Buffer, AllocZeroesOnlyWhenAsked)
{
    BufferRef *z = buffer_allocz(64);
    ASSERT_NE(z, nullptr);
    for (size_t i = 0; i < z->size; i++)
        EXPECT_EQ(z->data[i], 0);
    buffer_unref(&z);
    // A zero-sized request still yields a real reference, so null keeps meaning failure.
    BufferRef *empty = buffer_alloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0u);
    buffer_unref(&empty);
}

TEST(Buffer, AllocRespectsTheCeiling)
{
    const size_t old = get_max_alloc();
    // The ceiling is inclusive: 1001 bytes fail and exactly 1000 pass.
    set_max_alloc(1000);
    EXPECT_EQ(buffer_alloc(1001), nullptr);
    BufferRef *ok = buffer_alloc(1000);
    EXPECT_NE(ok, nullptr);
    buffer_unref(&ok);
    set_max_alloc(old);
}

TEST(Buffer, MakeWritableCopiesSharedAndReadOnlyBlocks)
{
    ReleaseLog log;
    BufferRef *ro = make_logged(4, &log, BUFFER_READONLY);
    memcpy(ro->data, "abcd", 4);
    uint8_t *old = ro->data;
    // One reference alone is not enough here, because the read-only flag also forces the copy.
    ASSERT_EQ(buffer_make_writable(&ro), 0);
    EXPECT_NE(ro->data, old);
    EXPECT_EQ(memcmp(ro->data, "abcd", 4), 0);
    EXPECT_EQ(log.calls, 1); // the single read-only reference was dropped
    EXPECT_EQ(buffer_is_writable(ro), 1);

    // This time sharing forces the copy: shared moves to a new block and ro's count falls from 2
    // to 1.
    BufferRef *shared = buffer_ref(ro);
    uint8_t *before = ro->data;
    ASSERT_EQ(buffer_make_writable(&shared), 0);
    EXPECT_NE(shared->data, before);
    EXPECT_EQ(av_buffer_get_ref_count(ro), 1);
    uint8_t *unchanged = shared->data;
    ASSERT_EQ(buffer_make_writable(&shared), 0); // already writable: nothing happens
    EXPECT_EQ(shared->data, unchanged);
    buffer_unref(&shared);
    buffer_unref(&ro);
}

TEST(Buffer, ReallocGrowsInPlaceOnlyForItsOwnWholeBlocks)
{
    BufferRef *ref = nullptr;
    ASSERT_EQ(buffer_realloc(&ref, 8), 0);
    memcpy(ref->data, "12345678", 8);
    ASSERT_EQ(buffer_realloc(&ref, 4096), 0);
    EXPECT_EQ(ref->size, 4096u);
    EXPECT_EQ(memcmp(ref->data, "12345678", 8), 0);
    ASSERT_EQ(buffer_realloc(&ref, 4096), 0);

    // A sub-range is copied out, and the other holder keeps the old block.
    BufferRef *other = buffer_ref(ref);
    BufferRef *sub = buffer_ref(ref);
    // The view starts at byte 2 and covers "345678", so cutting it to 3 bytes must leave "345",
    // not the block's first bytes.
    sub->data += 2;
    sub->size = 6;
    ASSERT_EQ(buffer_realloc(&sub, 3), 0);
    EXPECT_NE(sub->buffer, ref->buffer);
    EXPECT_EQ(memcmp(sub->data, "345", 3), 0);
    EXPECT_EQ(av_buffer_get_ref_count(ref), 2);
    buffer_unref(&sub);
    buffer_unref(&other);

    // Caller memory is never reallocated in place.
    ReleaseLog log;
    BufferRef *made = make_logged(4, &log);
    memcpy(made->data, "wxyz", 4);
    ASSERT_EQ(buffer_realloc(&made, 2), 0);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(memcmp(made->data, "wx", 2), 0);
    buffer_unref(&made);
    buffer_unref(&ref);
}

TEST(Buffer, ReallocRejectsNegativeSizesAndKeepsDataOnFailure)
{
    BufferRef *ref = nullptr;
    ASSERT_EQ(buffer_realloc(&ref, 4), 0);
    memcpy(ref->data, "keep", 4);
    // The largest size_t is refused as invalid, while 101 is a proper size that merely exceeds the
    // ceiling and gives -ENOMEM.
    EXPECT_EQ(buffer_realloc(&ref, static_cast<size_t>(-1)), -EINVAL);
    const size_t old = get_max_alloc();
    set_max_alloc(100);
    EXPECT_EQ(buffer_realloc(&ref, 101), -ENOMEM);
    // Restored before the next ASSERT, which would leave the function on failure and carry the low
    // ceiling into later tests.
    set_max_alloc(old);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->size, 4u);
    EXPECT_EQ(memcmp(ref->data, "keep", 4), 0);
    buffer_unref(&ref);
}

TEST(Buffer, ReplaceReusesAReferenceToTheSameBlock)
{
    BufferRef *a = buffer_alloc(32);
    BufferRef *b = buffer_ref(a);
    b->data += 8;
    b->size = 4;
    BufferRef *dst = buffer_ref(a);
    BufferRef *dst_record = dst;
    // Both already refer to the same block, so dst keeps its record and only takes over b's view,
    // 4 bytes from offset 8. The count stays at 3: a, b and dst.
    ASSERT_EQ(buffer_replace(&dst, b), 0);
    EXPECT_EQ(dst, dst_record);
    EXPECT_EQ(dst->data, b->data);
    EXPECT_EQ(dst->size, 4u);
    EXPECT_EQ(av_buffer_get_ref_count(a), 3);

    BufferRef *c = buffer_alloc(8);
    // With a different block, dst gives up its share of a's block (3 to 2) and joins c's (1 to 2).
    ASSERT_EQ(buffer_replace(&dst, c), 0);
    EXPECT_EQ(dst->buffer, c->buffer);
    EXPECT_EQ(av_buffer_get_ref_count(a), 2);
    EXPECT_EQ(av_buffer_get_ref_count(c), 2);
    ASSERT_EQ(buffer_replace(&dst, nullptr), 0);
    EXPECT_EQ(dst, nullptr);
    buffer_unref(&a);
    buffer_unref(&b);
    buffer_unref(&c);
}

} // namespace

/*
 * Checks a queue of frames that takes them by move or by reference and hands them back in order.
 * Each frame carries a pts to identify it and a counted buffer that shows whether the queue still
 * holds it.
 */
#include "util/buffer/container_fifo.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "util/frame.h"

namespace {

Frame *numbered_frame(int64_t pts)
{
    Frame *f = frame_alloc();
    f->pts = pts;
    f->opaque_ref = buffer_allocz(4); // something counted to follow
    return f;
}

TEST(FrameFifo, MovesAndReferencesInOrder)
{
    ContainerFifo *cf = container_fifo_alloc_frame(0);
    ASSERT_NE(cf, nullptr);
    Frame *a = numbered_frame(1);
    Frame *b = numbered_frame(2);
    ASSERT_EQ(container_fifo_write(cf, a, 0), 0);
    EXPECT_EQ(a->opaque_ref, nullptr); // moved out: blank
    EXPECT_EQ(a->pts, INT64_MIN);
    ASSERT_EQ(container_fifo_write(cf, b, CONTAINER_FIFO_FLAG_REF), 0);
    ASSERT_NE(b->opaque_ref, nullptr); // referenced: kept
    EXPECT_EQ(av_buffer_get_ref_count(b->opaque_ref), 2);
    for (int i = 3; i <= 5; i++) {
        Frame *f = numbered_frame(i);
        ASSERT_EQ(container_fifo_write(cf, f, 0), 0);
        frame_free(&f);
    }
    EXPECT_EQ(av_container_fifo_can_read(cf), 5u);

    void *peeked;
    // Offsets count from the oldest entry, so 1 finds pts 2. With five queued, 4 is the last valid
    // offset.
    ASSERT_EQ(container_fifo_peek(cf, &peeked, 1), 0);
    EXPECT_EQ(static_cast<Frame *>(peeked)->pts, 2);
    EXPECT_EQ(container_fifo_peek(cf, &peeked, 5), -EINVAL);

    ASSERT_EQ(container_fifo_read(cf, a), 0);
    EXPECT_EQ(a->pts, 1);
    frame_unref(a);
    // Drops frames 2 and 3 unread. Losing frame 2 releases the queue's reference to b's buffer,
    // and frame 4 is next.
    container_fifo_drain(cf, 2);
    EXPECT_EQ(av_buffer_get_ref_count(b->opaque_ref), 1);
    ASSERT_EQ(container_fifo_read(cf, a), 0);
    EXPECT_EQ(a->pts, 4);
    frame_unref(a);

    // Containers are reused and the ring wraps around.
    for (int round = 0; round < 20; round++) {
        Frame *f = numbered_frame(100 + round);
        ASSERT_EQ(container_fifo_write(cf, f, 0), 0);
        frame_free(&f);
        ASSERT_EQ(container_fifo_read(cf, a), 0);
        // Frame 5 is still queued at the start, so reads lag one write behind: round 0 gives 5,
        // round 1 gives 100 and round 19 gives 118, leaving 119 queued.
        EXPECT_EQ(a->pts, round == 0 ? 5 : 99 + round);
        frame_unref(a);
    }
    EXPECT_EQ(av_container_fifo_can_read(cf), 1u);
    frame_free(&a);
    frame_free(&b);
    container_fifo_free(&cf); // drops the queued frame
    EXPECT_EQ(cf, nullptr);
}

TEST(FrameFifo, ReadingAnEmptyFifoFails)
{
    ContainerFifo *cf = container_fifo_alloc_frame(0);
    Frame *f = frame_alloc();
    EXPECT_EQ(container_fifo_read(cf, f), -EINVAL);
    frame_free(&f);
    container_fifo_free(&cf);
}

TEST(FrameFifoDeathTest, DrainingMoreThanQueuedStops)
{
    ContainerFifo *cf = container_fifo_alloc_frame(0);
    // The statement runs in a child process, so the parent's queue is untouched and still has to
    // be freed.
    EXPECT_DEATH(container_fifo_drain(cf, 1),
                 "Assertion nb_elems <= av_fifo_can_read\\(cf->fifo\\) failed");
    container_fifo_free(&cf);
}

} // namespace

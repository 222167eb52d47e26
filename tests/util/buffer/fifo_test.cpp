#include "util/buffer/fifo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/mem.h"

namespace {

struct FifoDeleter {
    void operator()(Fifo *f) const { fifo_free(&f); }
};
using FifoPtr = std::unique_ptr<Fifo, FifoDeleter>;

FifoPtr make_fifo(size_t nb_elems, size_t elem_size, unsigned flags)
{
    return FifoPtr(fifo_alloc(nb_elems, elem_size, flags));
}

// Writes `count` consecutive values starting at `first`, one call.
int write_run(Fifo *f, uint32_t first, size_t count)
{
    std::vector<uint32_t> values(count);
    for (size_t i = 0; i < count; i++)
        values[i] = first + static_cast<uint32_t>(i);
    return fifo_write(f, values.data(), count);
}

// Reads `count` values and checks they run on from `first`.
void expect_read_run(Fifo *f, uint32_t first, size_t count)
{
    std::vector<uint32_t> values(count);
    ASSERT_EQ(fifo_read(f, values.data(), count), 0);
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(values[i], first + i) << "element " << i;
}

TEST(Fifo, RingKeepsOrderAcrossTheWrapAndTellsFullFromEmpty)
{
    FifoPtr f = make_fifo(4, sizeof(uint32_t), 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(av_fifo_can_read(f.get()), 0u);
    EXPECT_EQ(fifo_can_write(f.get()), 4u);

    ASSERT_EQ(write_run(f.get(), 0, 3), 0);
    expect_read_run(f.get(), 0, 2);
    // Three more wrap past the end; the ring is then full with equal positions.
    ASSERT_EQ(write_run(f.get(), 3, 3), 0);
    EXPECT_EQ(av_fifo_can_read(f.get()), 4u);
    EXPECT_EQ(fifo_can_write(f.get()), 0u);

    uint32_t peeked[2] = {};
    ASSERT_EQ(fifo_peek(f.get(), peeked, 2, 1), 0);
    EXPECT_EQ(peeked[0], 3u);
    EXPECT_EQ(peeked[1], 4u);
    EXPECT_EQ(fifo_peek(f.get(), peeked, 2, 3), -EINVAL);
    EXPECT_EQ(fifo_peek(f.get(), peeked, 0, 5), -EINVAL);

    expect_read_run(f.get(), 2, 4);
    EXPECT_EQ(av_fifo_can_read(f.get()), 0u);
    EXPECT_EQ(fifo_can_write(f.get()), 4u);
}

TEST(Fifo, ShortReadRemovesNothing)
{
    FifoPtr f = make_fifo(4, sizeof(uint32_t), 0);
    ASSERT_EQ(write_run(f.get(), 10, 2), 0);
    uint32_t values[3] = {};
    EXPECT_EQ(fifo_read(f.get(), values, 3), -EINVAL);
    EXPECT_EQ(av_fifo_can_read(f.get()), 2u);
    expect_read_run(f.get(), 10, 2);
}

TEST(Fifo, FullWithoutGrowthFlagRefusesWithNoSpace)
{
    FifoPtr f = make_fifo(2, sizeof(uint32_t), 0);
    ASSERT_EQ(write_run(f.get(), 0, 1), 0);
    EXPECT_EQ(write_run(f.get(), 1, 2), -ENOSPC);
    EXPECT_EQ(av_fifo_can_read(f.get()), 1u);
    EXPECT_EQ(fifo_can_write(f.get()), 1u);
}

TEST(Fifo, AutomaticGrowthDoublesTheShortfallAndKeepsOrder)
{
    FifoPtr f = make_fifo(4, sizeof(uint32_t), FIFO_FLAG_AUTO_GROW);
    // Wrap the contents first so that growing has to unwrap them.
    ASSERT_EQ(write_run(f.get(), 0, 3), 0);
    expect_read_run(f.get(), 0, 2);
    ASSERT_EQ(write_run(f.get(), 3, 3), 0);
    // Four queued, capacity four: five more are short by five, so the buffer grows by ten.
    ASSERT_EQ(write_run(f.get(), 6, 5), 0);
    EXPECT_EQ(av_fifo_can_read(f.get()), 9u);
    EXPECT_EQ(fifo_can_write(f.get()), 5u);
    expect_read_run(f.get(), 2, 9);
}

TEST(Fifo, GrowthStopsAtTheLimitAndAWriteThatStillDoesNotFitFails)
{
    // 512 KiB elements: the automatic limit is two of them.
    const size_t big = 512 * 1024;
    FifoPtr f = make_fifo(1, big, FIFO_FLAG_AUTO_GROW);
    std::vector<uint8_t> data(3 * big, 0x5a);
    ASSERT_EQ(fifo_write(f.get(), data.data(), 1), 0);
    // Short by two with only one element of headroom: growing to the limit is not enough.
    EXPECT_EQ(fifo_write(f.get(), data.data(), 2), -ENOSPC);
    EXPECT_EQ(av_fifo_can_read(f.get()), 1u);
    EXPECT_EQ(fifo_can_write(f.get()), 1u);
    ASSERT_EQ(fifo_write(f.get(), data.data(), 1), 0);
    EXPECT_EQ(fifo_write(f.get(), data.data(), 1), -ENOSPC);

    // Elements larger than the limit still allow one.
    FifoPtr huge = make_fifo(0, 2 * 1024 * 1024, FIFO_FLAG_AUTO_GROW);
    ASSERT_TRUE(huge);
    std::vector<uint8_t> one(2 * 1024 * 1024);
    EXPECT_EQ(fifo_write(huge.get(), one.data(), 1), 0);
    EXPECT_EQ(fifo_write(huge.get(), one.data(), 1), -ENOSPC);
}

TEST(Fifo, ExplicitGrowthErrorsLeaveTheContents)
{
    FifoPtr f = make_fifo(2, sizeof(uint32_t), 0);
    ASSERT_EQ(write_run(f.get(), 7, 2), 0);
    EXPECT_EQ(fifo_grow(f.get(), SIZE_MAX), -EINVAL);
    EXPECT_EQ(fifo_grow(f.get(), SIZE_MAX / 2), -EINVAL);

    const size_t ceiling = get_max_alloc();
    set_max_alloc(8);
    EXPECT_EQ(fifo_grow(f.get(), 1), -ENOMEM);
    set_max_alloc(ceiling);
    EXPECT_EQ(fifo_can_write(f.get()), 0u);

    ASSERT_EQ(fifo_grow(f.get(), 1), 0);
    ASSERT_EQ(write_run(f.get(), 9, 1), 0);
    expect_read_run(f.get(), 7, 3);
}

TEST(Fifo, ZeroElementSizeIsRefused)
{
    EXPECT_EQ(fifo_alloc(4, 0, 0), nullptr);
    fifo_free(nullptr);
}

} // namespace

/*
 * Tests the arithmetic and memory handling of audio sample buffers. Size calculation comes first,
 * since the expected plane pointers and allocation sizes follow from its line size and total.
 * Later tests lay planes out in a buffer, allocate blocks filled with silence, and copy or silence
 * runs of samples. Offsets and counts are in samples per channel, so the expected byte positions
 * depend on whether the format is packed or planar.
 */
#include "util/audio/samples.h"

#include "util/mem.h"
#include "util/audio/sample_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Both size tests share this row. The failure table leaves linesize at 0 because its loop checks a
// marker value instead.
struct SizeCase {
    int channels, nb_samples, fmt, align;
    int linesize, total; // total < 0: the expected error
};

TEST(SamplesBufferSize, LinesAndTotals)
{
    // Alignment 0 rounds the sample count up to a multiple of 32, while a positive alignment
    // rounds the bytes of a line. A planar line holds one channel: a single fltp sample takes 4
    // bytes, rounds to 16, and six channels give 96. INT_MAX - 31 is already a multiple of 32, so
    // it is the largest count that alignment 0 accepts.
    const SizeCase cases[] = {
        {2, 1000, SAMPLE_FMT_S16, 0, 4096, 4096}, // 1000 rounds up to 1024 samples
        {2, 1000, SAMPLE_FMT_S16P, 1, 2000, 4000},
        {2, 1000, SAMPLE_FMT_S16P, 0, 2048, 4096},
        {3, 5, SAMPLE_FMT_S16, 8, 32, 32}, // 30 bytes up to 32
        {6, 1, SAMPLE_FMT_FLTP, 16, 16, 96},
        {1, 1, SAMPLE_FMT_DBL, 1, 8, 8},
        {3, 7, SAMPLE_FMT_U8P, 3, 9, 27}, // any positive alignment rounds up
        {1, INT_MAX - 31, SAMPLE_FMT_U8, 0, INT_MAX - 31, INT_MAX - 31},
        {1, INT_MAX - 1, SAMPLE_FMT_U8, 1, INT_MAX - 1, INT_MAX - 1},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "x" << c.nb_samples << " "
                                        << sample_fmt_name(c.fmt) << " align " << c.align);
        int line = -1;
        EXPECT_EQ(samples_get_buffer_size(&line, c.channels, c.nb_samples, c.fmt, c.align),
                  c.total);
        EXPECT_EQ(line, c.linesize);
        // The line size output is optional; the total must not depend on it.
        EXPECT_EQ(samples_get_buffer_size(nullptr, c.channels, c.nb_samples, c.fmt, c.align),
                  c.total);
    }
}

TEST(SamplesBufferSize, RejectsBadArgumentsAndOverflow)
{
    // Each row must fail before a wrapped product can pass for a small valid size. 65536 x 65536
    // is 2^32, which truncates to 0 in 32 bits.
    const SizeCase cases[] = {
        {0, 10, SAMPLE_FMT_S16, 1, 0, -EINVAL},
        {-1, 10, SAMPLE_FMT_S16, 1, 0, -EINVAL},
        {2, 0, SAMPLE_FMT_S16, 1, 0, -EINVAL},
        {2, -5, SAMPLE_FMT_S16, 1, 0, -EINVAL},
        {2, 10, SAMPLE_FMT_NONE, 1, 0, -EINVAL},
        {2, 10, SAMPLE_FMT_NB, 1, 0, -EINVAL},
        {2, 10, SAMPLE_FMT_S16, -4, 0, -EINVAL},
        {1, INT_MAX - 30, SAMPLE_FMT_U8, 0, 0, -EINVAL}, // cannot round up to 32
        {1, INT_MAX, SAMPLE_FMT_U8, 1, 0, -EINVAL},      // no room for the alignment
        {2, INT_MAX / 2, SAMPLE_FMT_DBL, 1, 0, -EINVAL},
        {INT_MAX, INT_MAX, SAMPLE_FMT_S64P, 64, 0, -EINVAL},
        {1 << 20, 1, SAMPLE_FMT_U8, 4096, 0, -EINVAL}, // channels x align beyond INT_MAX
        {65536, 65536, SAMPLE_FMT_S16, 1, 0, -EINVAL}, // product wraps 32 bits
    };
    for (const SizeCase &c : cases) {
        // An arbitrary marker that shows whether a failing call wrote to its output.
        int line = 1234;
        EXPECT_EQ(samples_get_buffer_size(&line, c.channels, c.nb_samples, c.fmt, c.align), c.total)
            << c.channels << "x" << c.nb_samples << " fmt " << c.fmt << " align " << c.align;
        EXPECT_EQ(line, 1234) << "linesize is untouched on failure";
    }
}

TEST(SamplesFillArrays, PlanesFollowEachOther)
{
    std::vector<uint8_t> buf(4096);
    uint8_t *data[4];
    int line = 0;
    EXPECT_EQ(samples_fill_arrays(data, &line, buf.data(), 3, 10, SAMPLE_FMT_FLTP, 32), 192);
    EXPECT_EQ(line, 64); // 40 bytes up to 64
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(data[i], buf.data() + 64 * i);

    // Packed data is interleaved in one plane, so only data[0] may be written; callers can then
    // pass a one-element array. The size is 3 * 10 * 4 = 120.
    uint8_t sentinel;
    data[1] = &sentinel;
    EXPECT_EQ(samples_fill_arrays(data, &line, buf.data(), 3, 10, SAMPLE_FMT_FLT, 1), 120);
    EXPECT_EQ(data[0], buf.data());
    EXPECT_EQ(data[1], &sentinel) << "a packed format has one pointer";

    // With a null buffer the call still returns the size, 2 * 10 * 2 = 40, and sets the plane
    // pointers to null. Restoring the marker first makes the null in data[1] proof of a write.
    data[1] = &sentinel;
    EXPECT_EQ(samples_fill_arrays(data, &line, nullptr, 2, 10, SAMPLE_FMT_S16P, 1), 40);
    EXPECT_EQ(data[0], nullptr);
    EXPECT_EQ(data[1], nullptr);
    EXPECT_EQ(samples_fill_arrays(data, &line, buf.data(), 2, 0, SAMPLE_FMT_S16P, 1), -EINVAL);
    EXPECT_EQ(samples_fill_arrays(nullptr, &line, buf.data(), 2, 4, SAMPLE_FMT_S16P, 1), -EINVAL);
}

TEST(SamplesAlloc, WholeBlockIsSilence)
{
    uint8_t *data[2] = {};
    int line = 0;
    // Five bytes per plane round up to 16, giving 32 in total. The loop covers the padding too,
    // which must also hold the unsigned midpoint 0x80.
    int size = samples_alloc(data, &line, 2, 5, SAMPLE_FMT_U8P, 16);
    ASSERT_EQ(size, 32);
    EXPECT_EQ(line, 16);
    EXPECT_EQ(data[1], data[0] + 16);
    for (int i = 0; i < size; i++)
        ASSERT_EQ(data[0][i], 0x80) << i;
    // Both planes lie in one block that starts at data[0], so this single call frees them; data[1]
    // must not be freed separately.
    mem_freep(&data[0]);

    // Alignment 0 raises 5 samples to 32, hence the 256 bytes expected.
    size = samples_alloc(data, &line, 2, 5, SAMPLE_FMT_S32, 0);
    ASSERT_EQ(size, 2 * 32 * 4);
    for (int i = 0; i < size; i++)
        ASSERT_EQ(data[0][i], 0) << i;
    mem_freep(&data[0]);

    EXPECT_EQ(samples_alloc(data, &line, 2, 5, SAMPLE_FMT_NONE, 0), -EINVAL);
}

TEST(SamplesAlloc, ArrayVariantOwnsItsPointers)
{
    uint8_t **data = nullptr;
    int line = 0;
    // Each plane takes 100 * 8 = 800 bytes, and six of them make 4800.
    ASSERT_EQ(samples_alloc_array_and_samples(&data, &line, 6, 100, SAMPLE_FMT_DBLP, 1), 4800);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[5], data[0] + 5 * 800);
    // The samples go first, because data[0] is read through the pointer array that the next call
    // frees.
    mem_freep(&data[0]);
    mem_freep(&data);

    // A non-null pointer that was never allocated: the failing call must replace it with null, so
    // that a caller's cleanup does not free a stale value.
    data = reinterpret_cast<uint8_t **>(&line);
    EXPECT_EQ(samples_alloc_array_and_samples(&data, &line, 6, -1, SAMPLE_FMT_DBLP, 1), -EINVAL);
    EXPECT_EQ(data, nullptr);

    // The limit outlives this test, so it is saved here and put back below. The request needs 1000
    // * 2 * 2 = 4000 bytes, over the limit of 1000. The checks in between use EXPECT, which lets a
    // failure still reach the restore.
    size_t ceiling = get_max_alloc();
    set_max_alloc(1000);
    EXPECT_EQ(samples_alloc_array_and_samples(&data, &line, 2, 1000, SAMPLE_FMT_S16, 1), -ENOMEM);
    EXPECT_EQ(data, nullptr);
    set_max_alloc(ceiling);
}

TEST(SamplesCopy, PackedPlanarAndOverlapping)
{
    // Packed stereo s16: a sample position is 4 bytes.
    std::vector<uint8_t> src(40), dst(40, 0xEE);
    std::iota(src.begin(), src.end(), 0);
    uint8_t *s[1] = {src.data()}, *d[1] = {dst.data()};
    // Destination offset 1 and source offset 2 become bytes 4 and 8, and 3 positions are 12 bytes.
    // Source bytes 8 to 19 land in 4 to 15, with 0xEE intact on either side.
    ASSERT_EQ(samples_copy(d, s, 1, 2, 3, 2, SAMPLE_FMT_S16), 0);
    EXPECT_EQ(dst[3], 0xEE);
    EXPECT_EQ(dst[4], 8);
    EXPECT_EQ(dst[15], 19);
    EXPECT_EQ(dst[16], 0xEE);

    // Moving within one buffer, forwards by less than the length.
    std::vector<uint8_t> same(src);
    uint8_t *p[1] = {same.data()};
    // Shifts 32 bytes up by 4 in place. A plain ascending copy would overwrite source bytes before
    // reading them, so the result is compared with the untouched src.
    ASSERT_EQ(samples_copy(p, p, 1, 0, 8, 1, SAMPLE_FMT_S32), 0);
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(same[4 + i], src[i]) << i;

    // Planar: every plane copies its own run.
    std::vector<uint8_t> a(16), b(16, 0);
    std::iota(a.begin(), a.end(), 100);
    uint8_t *pa[2] = {a.data(), a.data() + 8}, *pb[2] = {b.data(), b.data() + 8};
    // Offsets count within a plane: skipping one s16 sample starts at byte 2, and 3 samples copy 6
    // bytes. The second plane therefore starts at 110, and b[6] stays 0.
    ASSERT_EQ(samples_copy(pb, pa, 0, 1, 3, 2, SAMPLE_FMT_S16P), 0);
    EXPECT_EQ(b[0], 102);
    EXPECT_EQ(b[5], 107);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[8], 110);
    EXPECT_EQ(b[13], 115);
}

TEST(SamplesCopy, RejectsBadArguments)
{
    uint8_t byte = 0;
    uint8_t *p[1] = {&byte};
    EXPECT_EQ(samples_copy(p, p, -1, 0, 1, 1, SAMPLE_FMT_U8), -EINVAL);
    EXPECT_EQ(samples_copy(p, p, 0, 0, 1, 1, SAMPLE_FMT_NB), -EINVAL);
    EXPECT_EQ(samples_copy(p, p, 0, 0, 1, 0, SAMPLE_FMT_U8), -EINVAL);
    // The byte offset of this run does not fit 64 bits: refused before any pointer is formed.
    EXPECT_EQ(samples_copy(p, p, INT_MAX, 0, 1, INT_MAX, SAMPLE_FMT_S64), -EINVAL);
    EXPECT_EQ(samples_set_silence(p, INT_MAX, INT_MAX, INT_MAX, SAMPLE_FMT_DBL), -EINVAL);
    // A zero count is a successful no-op here, whereas the size calculation rejects it.
    EXPECT_EQ(samples_copy(p, p, 0, 0, 0, 1, SAMPLE_FMT_U8), 0);

    // A missing plane is refused before any plane is written.
    uint8_t one = 1, two = 2;
    uint8_t *dst[2] = {&one, nullptr}, *src[2] = {&two, &two};
    EXPECT_EQ(samples_copy(dst, src, 0, 0, 1, 2, SAMPLE_FMT_U8P), -EINVAL);
    EXPECT_EQ(samples_set_silence(dst, 0, 1, 2, SAMPLE_FMT_U8P), -EINVAL);
    // Checking planes while writing them would have left 2 here after the copy, or 128 after the
    // silence.
    EXPECT_EQ(one, 1);
}

TEST(SamplesSilence, UnsignedIs128AndOnlyTheRunChanges)
{
    std::vector<uint8_t> buf(12, 7);
    uint8_t *packed[1] = {buf.data()};
    // One position is 3 bytes wide, so offset 1 starts at byte 3 and two positions cover bytes 3
    // to 8.
    ASSERT_EQ(samples_set_silence(packed, 1, 2, 3, SAMPLE_FMT_U8), 0);
    EXPECT_EQ(buf, (std::vector<uint8_t>{7, 7, 7, 128, 128, 128, 128, 128, 128, 7, 7, 7}));

    std::fill(buf.begin(), buf.end(), 7);
    uint8_t *planes[2] = {buf.data(), buf.data() + 6};
    // Offset 2 is byte 4 of each 6-byte plane, and one s16 sample clears two bytes there.
    ASSERT_EQ(samples_set_silence(planes, 2, 1, 2, SAMPLE_FMT_S16P), 0);
    EXPECT_EQ(buf, (std::vector<uint8_t>{7, 7, 7, 7, 0, 0, 7, 7, 7, 7, 0, 0}));
}

} // namespace

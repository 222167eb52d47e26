/*
 * Checks the sample format lookups against one hand-written table, so that name, byte size, layout
 * and packed/planar counterpart of an id must agree with each other. Further tests feed ids and
 * names outside the table, then compare the text lines produced for a format listing.
 */
#include "util/audio/sample_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct FormatRow {
    int fmt;
    const char *name;
    int bytes;
    int planar;
    // Id of the same sample type in the other layout: s16 (1) and s16p (6) point at each other.
    int twin;
};

constexpr FormatRow kRows[] = {
    {0, "u8", 1, 0, 5},   {1, "s16", 2, 0, 6},  {2, "s32", 4, 0, 7},   {3, "flt", 4, 0, 8},
    {4, "dbl", 8, 0, 9},  {5, "u8p", 1, 1, 0},  {6, "s16p", 2, 1, 1},  {7, "s32p", 4, 1, 2},
    {8, "fltp", 4, 1, 3}, {9, "dblp", 8, 1, 4}, {10, "s64", 8, 0, 11}, {11, "s64p", 8, 1, 10},
};

TEST(SampleFormat, TableOfNamesSizesAndTwins)
{
    // Breaks the build when a format is added without a row here.
    static_assert(std::size(kRows) == SAMPLE_FMT_NB);
    for (const FormatRow &r : kRows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(sample_fmt_name(r.fmt), r.name);
        EXPECT_EQ(sample_fmt_from_name(r.name), r.fmt);
        EXPECT_EQ(bytes_per_sample(r.fmt), r.bytes);
        EXPECT_EQ(sample_fmt_is_planar(r.fmt), r.planar);
        EXPECT_EQ(alt_sample_fmt(r.fmt, r.planar), r.fmt);
        EXPECT_EQ(alt_sample_fmt(r.fmt, !r.planar), r.twin);
        EXPECT_EQ(packed_sample_fmt(r.fmt), r.planar ? r.twin : r.fmt);
        EXPECT_EQ(planar_sample_fmt(r.fmt), r.planar ? r.fmt : r.twin);
    }
}

TEST(SampleFormat, UnknownFormatsAndNames)
{
    for (int fmt : {-1, -2, 12, 1000}) {
        EXPECT_EQ(sample_fmt_name(fmt), nullptr);
        EXPECT_EQ(bytes_per_sample(fmt), 0);
        EXPECT_EQ(sample_fmt_is_planar(fmt), 0);
        EXPECT_EQ(alt_sample_fmt(fmt, 1), SAMPLE_FMT_NONE);
        EXPECT_EQ(packed_sample_fmt(fmt), SAMPLE_FMT_NONE);
    }
    // Matching is exact: neither upper case nor a trailing space is forgiven.
    for (const char *name : {"S16", "s16 ", "", "none", "s24"})
        EXPECT_EQ(sample_fmt_from_name(name), SAMPLE_FMT_NONE) << name;
    EXPECT_EQ(sample_fmt_from_name(nullptr), SAMPLE_FMT_NONE);
}

TEST(SampleFormat, ListingLines)
{
    char buf[32];
    // An id of -1 yields the column header; depth is in bits, so 2-byte s16 shows 16.
    EXPECT_STREQ(sample_fmt_string(buf, sizeof buf, -1), "name   depth");
    EXPECT_STREQ(sample_fmt_string(buf, sizeof buf, SAMPLE_FMT_S16), "s16      16 ");
    EXPECT_STREQ(sample_fmt_string(buf, sizeof buf, SAMPLE_FMT_S64P), "s64p     64 ");
    EXPECT_STREQ(sample_fmt_string(buf, sizeof buf, SAMPLE_FMT_U8), "u8        8 ");
    // buf still holds the u8 line, so the empty string below proves that failure clears it.
    EXPECT_EQ(sample_fmt_string(buf, sizeof buf, SAMPLE_FMT_NB), nullptr);
    EXPECT_STREQ(buf, "");
    // Four bytes leave room for three characters and the terminator.
    EXPECT_STREQ(sample_fmt_string(buf, 4, SAMPLE_FMT_FLTP), "flt");
}

} // namespace

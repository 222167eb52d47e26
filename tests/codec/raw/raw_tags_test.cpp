/*
 * Checks the lookup tables that tie raw video tags and bit depths to pixel formats, in both
 * directions. The tests walk the main table up to its PIX_FMT_NONE entry, then look up tags,
 * formats and bit counts one at a time. Table order is part of what is tested: several formats can
 * share a tag and one format can have several, and the earliest entry wins.
 */
#include "codec/raw/raw_tags.h"

#include <gtest/gtest.h>

#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

TEST(RawTags, MainTableShape)
{
    int count = 0;
    for (const PixelFormatTag *t = raw_pix_fmt_tags(); t->pix_fmt != PIX_FMT_NONE; t++, count++)
        ASSERT_NE(pix_fmt_desc_get(t->pix_fmt), nullptr) << count;
    // The exact count makes an entry added or dropped by accident fail here, so a deliberate table
    // change has to update it.
    EXPECT_EQ(count, 271);
    EXPECT_EQ(raw_pix_fmt_tags()[0].tag, make_tag('I', '4', '2', '0'));
}

TEST(RawTags, TagToFormat)
{
    // Tag bytes may be plain numbers as well as letters, and the order matters: 'Y', '3', 11, 10
    // is the little-endian format and the reversed bytes are the big-endian one. The last two rows
    // check that an unlisted tag and zero both give PIX_FMT_NONE.
    const struct {
        uint32_t tag;
        int fmt;
    } cases[] = {
        {make_tag('I', '4', '2', '0'), PIX_FMT_YUV420P}, // not yuvj420p, which comes later
        {make_tag('Y', 'V', '1', '2'), PIX_FMT_YUV420P},
        {make_tag('Y', '8', ' ', ' '), PIX_FMT_GRAY},
        {make_tag('R', 'G', 'B', 24), PIX_FMT_RGB24},
        {make_tag(15, 'B', 'G', 'R'), PIX_FMT_RGB555BE},
        {make_tag('Y', '3', 11, 10), PIX_FMT_YUV420P10LE},
        {make_tag(10, 11, '3', 'Y'), PIX_FMT_YUV420P10BE},
        {make_tag('G', '3', 0, '!'), PIX_FMT_GBRPF32LE},
        {make_tag(186, 'B', 'G', 8), PIX_FMT_BAYER_BGGR8},
        {make_tag('0', 'R', 'G', 'B'), PIX_FMT_RGB48BE},
        {make_tag(0, 'R', 'G', 'B'), PIX_FMT_0RGB},
        {make_tag('b', '6', '4', 'a'), PIX_FMT_RGBA64BE},
        {make_tag(3, 0, 0, 0), PIX_FMT_RGB565LE},
        {make_tag('S', 'A', 'N', 'D'), PIX_FMT_SAND128},
        {make_tag('S', 'N', 'D', 'A'), PIX_FMT_SAND64_10},
        {make_tag('S', 'N', 'D', 'B'), PIX_FMT_TLX4_10},
        {make_tag('N', 'O', 'N', 'E'), PIX_FMT_NONE},
        {0, PIX_FMT_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(raw_pix_fmt_from_tag(c.tag), c.fmt) << std::hex << c.tag;
}

TEST(RawTags, FormatToFirstTag)
{
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_YUV420P), make_tag('I', '4', '2', '0'));
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_YUVJ420P), make_tag('I', '4', '2', '0'));
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_UYVY422), make_tag('U', 'Y', 'V', 'Y'));
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_BGRA), make_tag('B', 'G', 'R', 'A'));
    // This tag leads back to PIX_FMT_SAND128 in the test above, so it does not round-trip to the
    // same format.
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_TLX4_8), make_tag('S', 'A', 'N', 'D'));
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_SAND64_16), 0u);
    EXPECT_EQ(raw_tag_from_pix_fmt(PIX_FMT_NONE), 0u);
    // Every format found from its first tag gives that tag back, except where an earlier
    // entry claims the same tag for another format.
    for (const PixelFormatTag *t = raw_pix_fmt_tags(); t->pix_fmt != PIX_FMT_NONE; t++) {
        const uint32_t first = raw_tag_from_pix_fmt(t->pix_fmt);
        ASSERT_NE(first, 0u);
        // For example, yuvj420p gives I420, I420 gives back yuv420p, and the first tag of yuv420p
        // is I420 again, which is accepted.
        const int back = raw_pix_fmt_from_tag(first);
        if (back != t->pix_fmt)
            EXPECT_EQ(raw_tag_from_pix_fmt(back), first) << pix_fmt_name(t->pix_fmt);
    }
}

TEST(RawTags, BitDepthTables)
{
    // The same depth means different formats in the two tables: 16 bits is little-endian RGB555
    // for AVI and big-endian for MOV. A depth with no entry gives PIX_FMT_NONE.
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 1), PIX_FMT_PAL8);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 12), PIX_FMT_RGB444LE);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 15), PIX_FMT_RGB555LE);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 16), PIX_FMT_RGB555LE);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 24), PIX_FMT_BGR24);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 32), PIX_FMT_BGRA);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_AVI, 33), PIX_FMT_NONE);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_MOV, 16), PIX_FMT_RGB555BE);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_MOV, 24), PIX_FMT_RGB24);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_MOV, 32), PIX_FMT_ARGB);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_MOV, 33), PIX_FMT_PAL8);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_MOV, 12), PIX_FMT_NONE);
    EXPECT_EQ(raw_pix_fmt_from_bits(RAW_BITS_MOV, 0), PIX_FMT_NONE);
}

} // namespace

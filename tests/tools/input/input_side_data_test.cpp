/*
 * Checks how option values become side data: numbers into a display matrix, text into packed
 * integers, and names into a comma-separated preference list. The parsers fill a caller's buffer,
 * which the tests read back field by field, and malformed text must give -EINVAL.
 */
#include "tools/input/input_side_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "util/dict.h"

namespace {

// Reads little-endian on any host. Each byte is widened to unsigned before the shift, so a set top
// bit cannot overflow a signed int.
int32_t rd32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

TEST(InputSideData, DisplayMatrixRotatesThenMirrors)
{
    int32_t m[9];
    ASSERT_TRUE(display_matrix_make(m, 90, false, false));
    EXPECT_EQ(m[0], 0);
    // Entries are 16.16 fixed point, so 65536 is 1.0; the last entry is 2.30, where 1.0 is 1 <<
    // 30.
    EXPECT_EQ(m[1], -65536);
    EXPECT_EQ(m[3], 65536);
    EXPECT_EQ(m[4], 0);
    EXPECT_EQ(m[8], 1 << 30);
    ASSERT_TRUE(display_matrix_make(m, 0, true, true));
    EXPECT_EQ(m[0], -65536);
    EXPECT_EQ(m[4], -65536);
    EXPECT_FALSE(display_matrix_make(m, NAN, false, false));
}

TEST(InputSideData, MasteringDisplayText)
{
    uint8_t out[MASTERING_DISPLAY_SIZE];
    ASSERT_EQ(mastering_display_parse(
                  "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)", out),
              0);
    // Red first, each primary over 50000; luminance min then max over 10000.
    EXPECT_EQ(rd32(out), 34000);
    // Every value is a numerator and denominator pair of 8 bytes, so green x follows red x and y
    // at offset 16.
    EXPECT_EQ(rd32(out + 4), 50000);
    EXPECT_EQ(rd32(out + 16), 13250);
    EXPECT_EQ(rd32(out + 48), 15635);
    EXPECT_EQ(rd32(out + 64), 1);
    EXPECT_EQ(rd32(out + 68), 10000);
    EXPECT_EQ(rd32(out + 72), 10000000);
    EXPECT_EQ(rd32(out + 80), 1);
    EXPECT_EQ(rd32(out + 84), 1);
    for (const char *bad :
         {"", "G(1,2)", "G(1,2)B(1,2)R(1,2)WP(1,2)L(1,2)x", "G(1,2)B(1,2)R(1,2)WP(1,2)L(-1,2)"})
        EXPECT_EQ(mastering_display_parse(bad, out), -EINVAL) << bad;
}

TEST(InputSideData, ContentLightText)
{
    uint8_t out[CONTENT_LIGHT_SIZE];
    ASSERT_EQ(content_light_parse("1000,400", out), 0);
    EXPECT_EQ(rd32(out), 1000);
    EXPECT_EQ(rd32(out + 4), 400);
    // 65536 is refused in either position, as are a missing, an extra and a non-numeric value.
    for (const char *bad : {"65536,1", "1,65536", "1", "1,2,3", "a,b"})
        EXPECT_EQ(content_light_parse(bad, out), -EINVAL) << bad;
}

TEST(InputSideData, PreferPacketListGrows)
{
    Dictionary *d = nullptr;
    ASSERT_EQ(dict_set(&d, "side_data_prefer_packet", "replaygain", 0), 0);
    ASSERT_EQ(prefer_packet_side_data(&d, "displaymatrix"), 0);
    ASSERT_EQ(prefer_packet_side_data(&d, "content_light_level"), 0);
    EXPECT_STREQ(dict_get(d, "side_data_prefer_packet", nullptr, 0)->value,
                 "replaygain,displaymatrix,content_light_level");
    dict_free(&d);
}

} // namespace

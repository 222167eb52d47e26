/*
 * Checks that colour property names, enumerator numbers and chroma sample positions convert both
 * ways without drifting. properties() pairs the conversion functions of each kind with the names
 * they must agree on, and one test walks those rows, so a new kind needs only a new row. Two
 * further tests pin enumerator numbers and take chroma locations to coordinates and back. The
 * tests share no state.
 */
#include "util/pixfmt/color_props.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// extra_value and extra_name describe one named value that lies beyond the end of names. A null
// extra_name means the kind has none, and extra_value is then not used.
struct Property {
    const char *what;
    const char *(*name)(int);
    int (*from_name)(const char *);
    // Names by value from 0; null marks an unnamed slot.
    std::vector<const char *> names;
    int extra_value;
    const char *extra_name;
};

// The position in each list is the value itself, so gaps must be filled with nulls to keep later
// names in place. In the primaries, nine nulls cover 13 to 21 so that ebu3213 lands on 22.
std::vector<Property> properties()
{
    return {
        {"range", color_range_name, color_range_from_name, {"unknown", "tv", "pc"}, -1, nullptr},
        {"primaries",
         color_primaries_name,
         color_primaries_from_name,
         {"reserved",  "bt709",     "unknown", "reserved", "bt470m",   "bt470bg",
          "smpte170m", "smpte240m", "film",    "bt2020",   "smpte428", "smpte431",
          "smpte432",  nullptr,     nullptr,   nullptr,    nullptr,    nullptr,
          nullptr,     nullptr,     nullptr,   nullptr,    "ebu3213"},
         256,
         "vgamut"},
        {"transfer",
         color_transfer_name,
         color_transfer_from_name,
         {"reserved", "bt709", "unknown", "reserved", "bt470m", "bt470bg", "smpte170m", "smpte240m",
          "linear", "log100", "log316", "iec61966-2-4", "bt1361e", "iec61966-2-1", "bt2020-10",
          "bt2020-12", "smpte2084", "smpte428", "arib-std-b67"},
         256,
         "vlog"},
        {"matrix",
         color_space_name,
         color_space_from_name,
         {"gbr", "bt709", "unknown", "reserved", "fcc", "bt470bg", "smpte170m", "smpte240m",
          "ycgco", "bt2020nc", "bt2020c", "smpte2085", "chroma-derived-nc", "chroma-derived-c",
          "ictcp", "ipt-c2", "ycgco-re", "ycgco-ro"},
         -1,
         nullptr},
        {"chroma location",
         chroma_location_name,
         chroma_location_from_name,
         {"unspecified", "left", "center", "topleft", "top", "bottomleft", "bottom"},
         -1,
         nullptr},
        {"alpha mode",
         alpha_mode_name,
         alpha_mode_from_name,
         {"unspecified", "premultiplied", "straight"},
         -1,
         nullptr},
    };
}

TEST(ColorProperties, NamesByValueAndBack)
{
    for (const Property &p : properties()) {
        SCOPED_TRACE(p.what);
        for (int v = 0; v < static_cast<int>(p.names.size()); v++) {
            const char *want = p.names[v];
            const char *got = p.name(v);
            if (!want) {
                EXPECT_EQ(got, nullptr) << v;
                continue;
            }
            ASSERT_NE(got, nullptr) << v;
            EXPECT_STREQ(got, want) << v;
            // "reserved" names two slots; the lookup gives the first.
            const int first = p.from_name(want);
            // For "reserved" at 3 the lookup gives 0, so the name must match while the value may
            // be lower than v.
            EXPECT_EQ(p.names[first], std::string(want));
            EXPECT_LE(first, v);
        }
        EXPECT_EQ(p.name(-1), nullptr);
        EXPECT_EQ(p.name(static_cast<int>(p.names.size())), nullptr);
        // 255 sits just below the extra values at 256 and must still be unnamed.
        EXPECT_EQ(p.name(255), nullptr);
        EXPECT_EQ(p.from_name("nosuch"), -EINVAL);
        EXPECT_EQ(p.from_name(""), -EINVAL);
        EXPECT_EQ(p.from_name(nullptr), -EINVAL);
        if (p.extra_name) {
            EXPECT_STREQ(p.name(p.extra_value), p.extra_name);
            EXPECT_EQ(p.from_name(p.extra_name), p.extra_value);
        }
    }
}

// The name test works on plain integers and would not notice an enumerator that moved, so these
// numbers are pinned directly.
TEST(ColorProperties, EnumerationValues)
{
    EXPECT_EQ(COLOR_RANGE_PC, 2);
    EXPECT_EQ(COLOR_PRI_UNSPECIFIED, 2);
    EXPECT_EQ(COLOR_PRI_EBU3213, 22);
    EXPECT_EQ(COLOR_TRC_ARIB_STD_B67, 18);
    EXPECT_EQ(COLOR_TRC_NB, 19);
    EXPECT_EQ(COLOR_SPACE_YCGCO_RO, 17);
    EXPECT_EQ(CHROMA_LOC_NB, 7);
    EXPECT_EQ(ALPHA_MODE_STRAIGHT, 2);
}

TEST(ChromaLocation, PositionsAndBack)
{
    struct Case {
        int location, x, y;
    };
    const Case cases[] = {
        {CHROMA_LOC_LEFT, 0, 128}, {CHROMA_LOC_CENTER, 128, 128},   {CHROMA_LOC_TOPLEFT, 0, 0},
        {CHROMA_LOC_TOP, 128, 0},  {CHROMA_LOC_BOTTOMLEFT, 0, 256}, {CHROMA_LOC_BOTTOM, 128, 256},
    };
    for (const Case &c : cases) {
        int x = -1, y = -1;
        EXPECT_EQ(chroma_location_enum_to_pos(&x, &y, c.location), 0);
        EXPECT_EQ(x, c.x) << c.location;
        EXPECT_EQ(y, c.y) << c.location;
        EXPECT_EQ(chroma_location_pos_to_enum(c.x, c.y), c.location);
    }
    int x = 7, y = 7;
    // 0 is the unspecified location and 7 is CHROMA_LOC_NB, so neither has a position.
    for (int bad : {0, 7, -1, 100})
        EXPECT_EQ(chroma_location_enum_to_pos(&x, &y, bad), -EINVAL) << bad;
    EXPECT_EQ(x, 7);
    // A position must match exactly: 64 is halfway between left and center, 129 one step past
    // left, and neither is rounded to a neighbour.
    EXPECT_EQ(chroma_location_pos_to_enum(64, 128), CHROMA_LOC_UNSPECIFIED);
    EXPECT_EQ(chroma_location_pos_to_enum(0, 129), CHROMA_LOC_UNSPECIFIED);
}

} // namespace

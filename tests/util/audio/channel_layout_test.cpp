/*
 * Tests channel layouts: parsing and describing them, naming channels, looking them up, comparing,
 * copying and converting between the native, custom, ambisonic and unspecified orders. Much of it
 * is a round trip, where text is parsed to a layout, described, and parsed again to an equal
 * layout. Custom layouts own an allocated map, so tests release them with layout_uninit, either
 * directly or through Parsed. Tests that lower the allocation ceiling restore it before they end,
 * since it outlives the test.
 */
#include "util/audio/channel_layout.h"

#include "util/mem.h"
#include "util/parse/text_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

// A failure becomes text of its own, so a string comparison shows the error code instead of an
// unset buffer.
std::string describe(const ChannelLayout &l)
{
    char buf[512];
    int ret = layout_describe(&l, buf, sizeof buf);
    return ret < 0 ? "error " + std::to_string(ret) : std::string(buf);
}

// A parsed layout that frees itself.
struct Parsed {
    // Declared before ret on purpose: members are initialized in declaration order, and the
    // initializer of ret parses into l.
    ChannelLayout l;
    int ret;
    explicit Parsed(const char *s) : ret(layout_from_string(&l, s)) {}
    ~Parsed() { layout_uninit(&l); }
};

// This is the state a failed parse or copy must leave behind, and also what layout_uninit
// produces.
bool is_empty(const ChannelLayout &l)
{
    return l.order == CHANNEL_ORDER_UNSPEC && l.nb_channels == 0 && l.mask == 0 && !l.opaque;
}

struct ParseCase {
    const char *text;
    ChannelOrder order;
    int nb_channels;
    uint64_t mask; // native and ambisonic orders
    // The canonical text, which can differ from the input: "0x3" comes back as "stereo".
    const char *description;
};

// Each row is parsed, checked, described, and the description parsed again, so a change to either
// the parser or the describer shows up here.
TEST(LayoutFromString, ParsesEverySyntaxAndDescribesBack)
{
    // Numbers follow C prefixes, so "017" is octal 15, mask 0xf, or 3.1. Lower-case "6c" picks the
    // default layout for six channels, while "5C" gives just a count. Ambisonic order n has (n +
    // 1)^2 channels: "ambisonic 0x2" has 9, and "ambisonic 1+stereo" has 4 + 2 = 6. A list becomes
    // native when its channels are in ascending bit order without labels; "FR+FL" is not, so it
    // stays custom. "USR7" is described as FRC because id 7 has a name.
    const ParseCase cases[] = {
        {"5.1", CHANNEL_ORDER_NATIVE, 6, 0x3f, "5.1"},
        {"7.1(wide-side)", CHANNEL_ORDER_NATIVE, 8, 0x6cf, "7.1(wide-side)"},
        {"22.2", CHANNEL_ORDER_NATIVE, 24, 0x1f80003ffff, "22.2"},
        {"FL+FR", CHANNEL_ORDER_NATIVE, 2, 0x3, "stereo"},
        {"FR+FL", CHANNEL_ORDER_CUSTOM, 2, 0, "2 channels (FR+FL)"},
        {"2 channels (FL+FR)", CHANNEL_ORDER_NATIVE, 2, 0x3, "stereo"},
        {"2 channels (FR+FL)", CHANNEL_ORDER_CUSTOM, 2, 0, "2 channels (FR+FL)"},
        {"FL+FC", CHANNEL_ORDER_NATIVE, 2, 0x5, "2 channels (FL+FC)"},
        {"0x3", CHANNEL_ORDER_NATIVE, 2, 0x3, "stereo"},
        {"3", CHANNEL_ORDER_NATIVE, 2, 0x3, "stereo"},
        {"0x5", CHANNEL_ORDER_NATIVE, 2, 0x5, "2 channels (FL+FC)"},
        {"017", CHANNEL_ORDER_NATIVE, 4, 0xf, "3.1"},
        {"0x6000000000000000", CHANNEL_ORDER_NATIVE, 2, 0x6000000000000000, "binaural"},
        {"6c", CHANNEL_ORDER_NATIVE, 6, 0x3f, "5.1"},
        {"24c", CHANNEL_ORDER_NATIVE, 24, 0x1f80003ffff, "22.2"},
        {"5C", CHANNEL_ORDER_UNSPEC, 5, 0, "5 channels"},
        {"5 channels", CHANNEL_ORDER_UNSPEC, 5, 0, "5 channels"},
        {"UNK+UNK", CHANNEL_ORDER_UNSPEC, 2, 0, "2 channels"},
        {"ambisonic 1", CHANNEL_ORDER_AMBISONIC, 4, 0, "ambisonic 1"},
        {"ambisonic 0x2", CHANNEL_ORDER_AMBISONIC, 9, 0, "ambisonic 2"},
        {"ambisonic 1+stereo", CHANNEL_ORDER_AMBISONIC, 6, 0x3, "ambisonic 1+stereo"},
        {"ambisonic 0+FL+FC", CHANNEL_ORDER_AMBISONIC, 3, 0x5, "ambisonic 0+2 channels (FL+FC)"},
        {"AMBI0+AMBI1+AMBI2+AMBI3+FC", CHANNEL_ORDER_AMBISONIC, 5, 0x4, "ambisonic 1+mono"},
        {"ambisonic 0+FR+FL", CHANNEL_ORDER_CUSTOM, 3, 0, "ambisonic 0+2 channels (FR+FL)"},
        {"ambisonic 0+2C", CHANNEL_ORDER_CUSTOM, 3, 0, "ambisonic 0+2 channels (UNK+UNK)"},
        {"ambisonic 0+FL@x", CHANNEL_ORDER_CUSTOM, 2, 0, "ambisonic 0+1 channels (FL@x)"},
        {"FL@left+FR@right", CHANNEL_ORDER_CUSTOM, 2, 0, "2 channels (FL@left+FR@right)"},
        {"FL@+FR", CHANNEL_ORDER_NATIVE, 2, 0x3, "stereo"}, // an empty label is no label
        {"FL@a@b", CHANNEL_ORDER_CUSTOM, 1, 0, "1 channels (FL@a@b)"},
        {"FC@012345678901234", CHANNEL_ORDER_CUSTOM, 1, 0, "1 channels (FC@012345678901234)"},
        {"AMBI0@w+AMBI1+AMBI2+AMBI3", CHANNEL_ORDER_CUSTOM, 4, 0,
         "4 channels (AMBI0@w+AMBI1+AMBI2+AMBI3)"},
        {"AMBI1+AMBI0", CHANNEL_ORDER_CUSTOM, 2, 0, "2 channels (AMBI1+AMBI0)"},
        {"USR7+UNSD+AMBI0x10+USR70", CHANNEL_ORDER_CUSTOM, 4, 0,
         "4 channels (FRC+UNSD+AMBI16+USR70)"},
        {"FL+FL", CHANNEL_ORDER_CUSTOM, 2, 0, "2 channels (FL+FL)"},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p(c.text);
        ASSERT_EQ(p.ret, 0);
        EXPECT_EQ(p.l.order, c.order);
        EXPECT_EQ(p.l.nb_channels, c.nb_channels);
        // The mask column carries meaning for these two orders; other rows hold a placeholder 0.
        if (c.order == CHANNEL_ORDER_NATIVE || c.order == CHANNEL_ORDER_AMBISONIC) {
            EXPECT_EQ(p.l.mask, c.mask);
        }
        EXPECT_EQ(layout_check(&p.l), 1);
        std::string text = describe(p.l);
        EXPECT_EQ(text, c.description);
        Parsed again(text.c_str());
        ASSERT_EQ(again.ret, 0);
        EXPECT_EQ(again.l.order, p.l.order);
        // Comparison ignores labels, so it is the description check above that proves they
        // survived.
        EXPECT_EQ(av_channel_layout_compare(&again.l, &p.l), 0);
    }
}

TEST(LayoutFromString, CustomFormsKeepIdsAndLabels)
{
    // Order 0 is one ambisonic channel, (0 + 1)^2, so it takes map entry 0 and the listed channels
    // start at entry 1.
    Parsed p("ambisonic 0+FR@r+FL");
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.l.order, CHANNEL_ORDER_CUSTOM);
    EXPECT_EQ(p.l.map[0].id, CHAN_AMBISONIC_BASE);
    EXPECT_EQ(p.l.map[1].id, CHAN_FRONT_RIGHT);
    EXPECT_STREQ(p.l.map[1].name, "r");
    EXPECT_EQ(p.l.map[2].id, CHAN_FRONT_LEFT);
    EXPECT_STREQ(p.l.map[2].name, "");
}

TEST(LayoutFromString, MalformedTextFailsAndLeavesTheLayoutEmpty)
{
    // Several rows sit just past a limit. "08" is not valid octal, and "0x10000000000000000" is
    // 2^64, one too many for the mask. The label in "FL@0123456789abcdef" has 16 characters where
    // 15 are accepted. "ambisonic 46340" would need 46341^2 = 2147488281 channels, more than an
    // int holds. "ambisonic 40+FR+FL" needs a custom map with 41^2 = 1681 ambisonic entries, but
    // there are 1024 such ids. "13c" asks for a default layout of a count that has none.
    const char *bad[] = {
        "",
        "3 channels (FL+FR)",
        "2 channels (FL+FR",
        "2 channels (FL+FR)x",
        "1 channels ()",
        "99999999999 channels (FL)",
        "13c",
        "0c",
        "-6c",
        "0",
        "0C",
        "5c5",
        "5 chan",
        "-3",
        "0x",
        "0x1g",
        "08",
        "99999999999999999999",
        "0x10000000000000000",
        "FL+",
        "+FL",
        "FL++FR",
        "FL+XX",
        "fl",
        "NONE",
        "@x",
        "stereo+FC",
        "FL@0123456789abcdef",
        "ambisonic",
        "ambisonic ",
        "ambisonic -1",
        "ambisonic x",
        "ambisonic 1x",
        "ambisonic 1+",
        "ambisonic 46340",
        "ambisonic 1+ambisonic 1",
        "ambisonic 1+AMBI0",
        "ambisonic 0+AMBI0+AMBI1+AMBI2+AMBI3",
        "ambisonic 40+FR+FL",
        "ambisonic 46339+2147483647C",
        "AMBI1024",
        "USR-1",
        "USR",
        "USR1x",
        " 3",
        "+3",
        "ambisonic 1 + stereo",
    };
    for (const char *s : bad) {
        ChannelLayout l;
        // Filled with a nonzero pattern so that an empty result must come from the parser and not
        // from memory that happened to be zero.
        memset(&l, 0x5A, sizeof l);
        EXPECT_EQ(layout_from_string(&l, s), -EINVAL) << '"' << s << '"';
        EXPECT_TRUE(is_empty(l)) << s;
    }
    ChannelLayout l;
    EXPECT_EQ(layout_from_string(&l, nullptr), -EINVAL);
    EXPECT_TRUE(is_empty(l));
    EXPECT_EQ(layout_from_string(nullptr, "stereo"), -EINVAL);
}

TEST(LayoutFromString, LargestCountsStayWithinAnInt)
{
    // 46340^2 is 2147395600, just under INT_MAX at 2147483647, so this is the highest order whose
    // channel count fits.
    Parsed big("ambisonic 46339");
    ASSERT_EQ(big.ret, 0);
    EXPECT_EQ(big.l.nb_channels, 46340 * 46340);
    EXPECT_EQ(describe(big.l), "ambisonic 46339");
    Parsed most("2147483646C");
    ASSERT_EQ(most.ret, 0);
    EXPECT_EQ(most.l.nb_channels, INT_MAX - 1);
    // One more than INT_MAX, so the count must be refused and not wrap to a negative number.
    Parsed beyond("2147483648C");
    EXPECT_EQ(beyond.ret, -EINVAL);
}

TEST(LayoutFromString, AllocationFailureIsOutOfMemory)
{
    size_t ceiling = get_max_alloc();
    // A map entry holds an id and a label of up to 15 characters with its terminator, so not even
    // one entry fits in 16 bytes. Layouts that need a map therefore fail, while "5.1" is just a
    // mask.
    set_max_alloc(16);
    ChannelLayout l;
    EXPECT_EQ(layout_from_string(&l, "FR+FL"), -ENOMEM);
    EXPECT_TRUE(is_empty(l));
    EXPECT_EQ(layout_from_string(&l, "ambisonic 1+FR+FL"), -ENOMEM);
    EXPECT_TRUE(is_empty(l));
    EXPECT_EQ(layout_from_string(&l, "5.1"), 0) << "no allocation needed";
    set_max_alloc(ceiling);
}

struct Standard {
    const char *name;
    int nb_channels;
    const char *channels; // as listed for the layout
};

TEST(StandardLayouts, TableMatchesTheirChannelLists)
{
    // Rows stand in the order in which layout_standard returns the layouts, because the loop below
    // walks both together. A layout added to the library's table needs a row at the same position
    // here.
    const Standard table[] = {
        {"mono", 1, "FC"},
        {"stereo", 2, "FL+FR"},
        {"2.1", 3, "FL+FR+LFE"},
        {"3.0", 3, "FL+FR+FC"},
        {"3.0(back)", 3, "FL+FR+BC"},
        {"4.0", 4, "FL+FR+FC+BC"},
        {"quad", 4, "FL+FR+BL+BR"},
        {"quad(side)", 4, "FL+FR+SL+SR"},
        {"3.1", 4, "FL+FR+FC+LFE"},
        {"5.0", 5, "FL+FR+FC+BL+BR"},
        {"5.0(side)", 5, "FL+FR+FC+SL+SR"},
        {"4.1", 5, "FL+FR+FC+LFE+BC"},
        {"5.1", 6, "FL+FR+FC+LFE+BL+BR"},
        {"5.1(side)", 6, "FL+FR+FC+LFE+SL+SR"},
        {"6.0", 6, "FL+FR+FC+BC+SL+SR"},
        {"6.0(front)", 6, "FL+FR+FLC+FRC+SL+SR"},
        {"3.1.2", 6, "FL+FR+FC+LFE+TFL+TFR"},
        {"hexagonal", 6, "FL+FR+FC+BL+BR+BC"},
        {"6.1", 7, "FL+FR+FC+LFE+BC+SL+SR"},
        {"6.1(back)", 7, "FL+FR+FC+LFE+BL+BR+BC"},
        {"6.1(front)", 7, "FL+FR+LFE+FLC+FRC+SL+SR"},
        {"7.0", 7, "FL+FR+FC+BL+BR+SL+SR"},
        {"7.0(front)", 7, "FL+FR+FC+FLC+FRC+SL+SR"},
        {"7.1", 8, "FL+FR+FC+LFE+BL+BR+SL+SR"},
        {"7.1(wide)", 8, "FL+FR+FC+LFE+BL+BR+FLC+FRC"},
        {"7.1(wide-side)", 8, "FL+FR+FC+LFE+FLC+FRC+SL+SR"},
        {"5.1.2", 8, "FL+FR+FC+LFE+SL+SR+TFL+TFR"},
        {"5.1.2(back)", 8, "FL+FR+FC+LFE+BL+BR+TFL+TFR"},
        {"octagonal", 8, "FL+FR+FC+BL+BR+BC+SL+SR"},
        {"cube", 8, "FL+FR+BL+BR+TFL+TFR+TBL+TBR"},
        {"5.1.4", 10, "FL+FR+FC+LFE+SL+SR+TFL+TFR+TBL+TBR"},
        {"7.1.2", 10, "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR"},
        {"7.1.4", 12, "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR"},
        {"7.2.3", 12, "FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBC+LFE2"},
        {"9.1.4", 14, "FL+FR+FC+LFE+BL+BR+FLC+FRC+SL+SR+TFL+TFR+TBL+TBR"},
        {"9.1.6", 16, "FL+FR+FC+LFE+BL+BR+FLC+FRC+SL+SR+TFL+TFR+TBL+TBR+TSL+TSR"},
        {"hexadecagonal", 16, "FL+FR+FC+BL+BR+BC+SL+SR+TFL+TFC+TFR+TBL+TBC+TBR+WL+WR"},
        {"binaural", 2, "BIL+BIR"},
        {"downmix", 2, "DL+DR"},
        {"22.2", 24,
         "FL+FR+FC+LFE+BL+BR+FLC+FRC+BC+SL+SR+TC+TFL+TFC+TFR+TBL+TBC+TBR+LFE2+TSL+TSR+"
         "BFC+BFL+BFR"},
    };
    // The iteration state lives in this pointer: null starts at the first layout, and each call
    // moves it on.
    void *iter = nullptr;
    for (const Standard &s : table) {
        SCOPED_TRACE(s.name);
        const ChannelLayout *l = layout_standard(&iter);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->order, CHANNEL_ORDER_NATIVE);
        EXPECT_EQ(l->nb_channels, s.nb_channels);
        EXPECT_EQ(describe(*l), s.name);
        Parsed by_name(s.name), by_list(s.channels);
        ASSERT_EQ(by_name.ret, 0);
        ASSERT_EQ(by_list.ret, 0);
        EXPECT_EQ(by_list.l.order, CHANNEL_ORDER_NATIVE) << "the list is in mask order";
        EXPECT_EQ(by_name.l.mask, l->mask);
        // The name, the channel list and the table entry must all lead to the same mask.
        EXPECT_EQ(by_list.l.mask, l->mask);
    }
    EXPECT_EQ(layout_standard(&iter), nullptr);
    // Asking again after the end must still answer null, and not start over.
    EXPECT_EQ(layout_standard(&iter), nullptr);
}

TEST(StandardLayouts, DefaultIsTheFirstOfItsCount)
{
    // Where several standard layouts share a count, the earlier one in the table above wins: 3
    // gives 2.1 and not 3.0, and 10 gives 5.1.4 and not 7.1.2.
    const std::pair<int, uint64_t> defaults[] = {
        {1, CH_LAYOUT_MONO},           {2, CH_LAYOUT_STEREO},         {3, CH_LAYOUT_2POINT1},
        {4, CH_LAYOUT_4POINT0},        {5, CH_LAYOUT_5POINT0},        {6, CH_LAYOUT_5POINT1},
        {7, CH_LAYOUT_6POINT1},        {8, CH_LAYOUT_7POINT1},        {10, CH_LAYOUT_5POINT1POINT4},
        {12, CH_LAYOUT_7POINT1POINT4}, {14, CH_LAYOUT_9POINT1POINT4}, {16, CH_LAYOUT_9POINT1POINT6},
        {24, CH_LAYOUT_22POINT2},
    };
    for (auto [n, mask] : defaults) {
        ChannelLayout l;
        layout_default(&l, n);
        EXPECT_EQ(l.order, CHANNEL_ORDER_NATIVE) << n;
        EXPECT_EQ(l.mask, mask) << n;
    }
    // No standard layout has these counts, so the result keeps the number and leaves the channels
    // unspecified. That includes 0, although layout_check refuses a layout without channels.
    for (int n : {0, 9, 13, 64}) {
        ChannelLayout l;
        layout_default(&l, n);
        EXPECT_EQ(l.order, CHANNEL_ORDER_UNSPEC);
        EXPECT_EQ(l.nb_channels, n);
    }
}

struct ChannelText {
    int id;
    const char *name;
    const char *description;
};

TEST(ChannelNames, NamesDescriptionsAndParsing)
{
    // Ids without a name of their own, such as 18, 45 or 63, are written as USR plus the number.
    // The rows sit on the edges of the named ranges: 17 is still TBR and 18 is already USR18.
    const ChannelText cases[] = {
        {0, "FL", "front left"},
        {6, "FLC", "front left-of-center"},
        {17, "TBR", "top back right"},
        {18, "USR18", "user 18"},
        {28, "USR28", "user 28"},
        {29, "DL", "downmix left"},
        {35, "LFE2", "low frequency 2"},
        {44, "TTR", "top surround right"},
        {45, "USR45", "user 45"},
        {62, "BIR", "binaural right"},
        {63, "USR63", "user 63"},
        {CHAN_NONE, "NONE", "none"},
        {CHAN_UNUSED, "UNSD", "unused"},
        {CHAN_UNKNOWN, "UNK", "unknown"},
        {CHAN_AMBISONIC_BASE, "AMBI0", "ambisonic ACN 0"},
        {CHAN_AMBISONIC_END, "AMBI1023", "ambisonic ACN 1023"},
        {2048, "USR2048", "user 2048"},
        {-7, "USR-7", "user -7"},
    };
    for (const ChannelText &c : cases) {
        char buf[64];
        // The returned size counts the terminator, so "FL" gives 3.
        EXPECT_EQ(channel_name(buf, sizeof buf, c.id), int(strlen(c.name)) + 1);
        EXPECT_STREQ(buf, c.name);
        EXPECT_EQ(channel_description(buf, sizeof buf, c.id), int(strlen(c.description)) + 1);
        EXPECT_STREQ(buf, c.description);
        // strncmp is nonzero when the prefix differs, so USR names skip this check; "USR-7" could
        // not pass it, because negative numbers are refused when parsing. Parsing of USR names is
        // covered separately.
        if (strncmp(c.name, "USR", 3) && c.id != CHAN_NONE) {
            EXPECT_EQ(channel_from_string(c.name), c.id) << c.name;
        }
    }
    // The range includes unnamed ids, which must return through their USR form: 18 becomes "USR18"
    // and then 18 again.
    for (int id = 0; id <= 62; id++) {
        char buf[16];
        channel_name(buf, sizeof buf, id);
        EXPECT_EQ(channel_from_string(buf), id) << buf;
    }
}

TEST(ChannelNames, TruncationAndBufferErrors)
{
    char buf[4] = "xyz";
    // Size 2 leaves room for one character and the terminator, so "LFE2" is cut to "L". The result
    // is still the full need, 4 + 1 = 5, which lets a caller size its buffer.
    EXPECT_EQ(channel_name(buf, 2, CHAN_LOW_FREQUENCY_2), 5);
    EXPECT_STREQ(buf, "L");
    EXPECT_EQ(channel_description(buf, sizeof buf, CHAN_FRONT_LEFT), 11);
    EXPECT_STREQ(buf, "fro");
    // A null buffer is accepted with size 0, as a query for the length. With any other size it is
    // an error.
    EXPECT_EQ(channel_name(nullptr, 0, CHAN_FRONT_LEFT), 3);
    EXPECT_EQ(channel_name(nullptr, 8, CHAN_FRONT_LEFT), -EINVAL);
    EXPECT_EQ(channel_description(nullptr, 8, CHAN_FRONT_LEFT), -EINVAL);
}

TEST(ChannelNames, FromString)
{
    // Ambisonic numbers accept C prefixes and are added to 1024: "AMBI0x10" is 1024 + 16 = 1040,
    // and octal "AMBI010" is 1024 + 8 = 1032. They end at 1023. USR numbers take no hexadecimal
    // prefix or sign and must fit in an int. "NONE" and a null string both give -1.
    const std::pair<const char *, int> cases[] = {
        {"FL", 0},          {"BIR", 62},        {"AMBI0", 1024},
        {"AMBI1023", 2047}, {"AMBI0x10", 1040}, {"AMBI010", 1032},
        {"AMBI1024", -1},   {"AMBI", -1},       {"AMBI-1", -1},
        {"AMBI1x", -1},     {"USR7", 7},        {"USR3000", 3000},
        {"USR0", 0},        {"USR", -1},        {"USR7x", -1},
        {"USR-1", -1},      {"USR0x7", -1},     {"USR2147483648", -1},
        {"UNK", 768},       {"UNSD", 512},      {"NONE", -1},
        {"fl", -1},         {"FL ", -1},        {"", -1},
    };
    for (auto [s, id] : cases)
        EXPECT_EQ(channel_from_string(s), id) << s;
    EXPECT_EQ(channel_from_string(nullptr), -1);
}

// Builds a custom layout from ids and labels. The map is allocated, and returning by value hands
// it on, so the caller has to release it with layout_uninit.
ChannelLayout custom(std::initializer_list<std::pair<int, const char *>> channels)
{
    ChannelLayout l;
    // EXPECT is used because the fatal ASSERT form works only in functions that return void.
    EXPECT_EQ(layout_custom_init(&l, int(channels.size())), 0);
    int i = 0;
    for (auto [id, label] : channels) {
        l.map[i].id = id;
        snprintf(l.map[i].name, sizeof l.map[i].name, "%s", label);
        i++;
    }
    return l;
}

TEST(LayoutCompare, AcrossOrders)
{
    ChannelLayout stereo = layout_native(CH_LAYOUT_STEREO);
    ChannelLayout fl_fr = custom({{0, ""}, {1, ""}});
    ChannelLayout labelled = custom({{0, "a"}, {1, "b"}});
    ChannelLayout fr_fl = custom({{1, ""}, {0, ""}});
    ChannelLayout unspec2 = {CHANNEL_ORDER_UNSPEC, 2, {0}, nullptr};
    ChannelLayout unspec2b = {CHANNEL_ORDER_UNSPEC, 2, {0}, nullptr};
    ChannelLayout unspec3 = {CHANNEL_ORDER_UNSPEC, 3, {0}, nullptr};
    // Six channels with a two-bit mask: the other four are the ambisonic part, order 1. The custom
    // version below spells out the same channels as ids 1024 to 1027 followed by 0 and 1.
    ChannelLayout ambi = {CHANNEL_ORDER_AMBISONIC, 6, {CH_LAYOUT_STEREO}, nullptr};
    ChannelLayout ambi_other = {CHANNEL_ORDER_AMBISONIC, 6, {0x5}, nullptr};
    ChannelLayout ambi_custom =
        custom({{1024, ""}, {1025, ""}, {1026, ""}, {1027, ""}, {0, ""}, {1, ""}});
    ChannelLayout fl_fc = layout_native(0x5);

    // The comparison answers 0 for equal and 1 for different. What counts is which channel sits at
    // each position, not the order in which the layout is stored.
    EXPECT_EQ(av_channel_layout_compare(&fl_fr, &stereo), 0);
    EXPECT_EQ(av_channel_layout_compare(&stereo, &fl_fr), 0);
    EXPECT_EQ(av_channel_layout_compare(&labelled, &stereo), 0) << "labels are ignored";
    EXPECT_EQ(av_channel_layout_compare(&fr_fl, &stereo), 1);
    // Equal counts are not enough: an unspecified layout says nothing about which channels it has,
    // so it differs from stereo in both directions.
    EXPECT_EQ(av_channel_layout_compare(&unspec2, &stereo), 1);
    EXPECT_EQ(av_channel_layout_compare(&stereo, &unspec2), 1);
    EXPECT_EQ(av_channel_layout_compare(&unspec2, &unspec2b), 0);
    EXPECT_EQ(av_channel_layout_compare(&unspec2, &unspec3), 1);
    EXPECT_EQ(av_channel_layout_compare(&ambi, &ambi_custom), 0);
    EXPECT_EQ(av_channel_layout_compare(&ambi, &ambi_other), 1);
    EXPECT_EQ(av_channel_layout_compare(&stereo, &fl_fc), 1);
    EXPECT_EQ(av_channel_layout_compare(&stereo, &stereo), 0);
    // These four own maps; the other layouts in this test hold their data inline.
    for (ChannelLayout *l : {&fl_fr, &labelled, &fr_fl, &ambi_custom})
        layout_uninit(l);
}

TEST(LayoutLookup, ByIndexAndByChannel)
{
    // A native layout's index counts the set bits from the lowest. In 5.1, mask 0x3f, bits 0 to 5
    // are all set, so index and channel id agree and index 6 is past the end.
    ChannelLayout l51 = layout_native(CH_LAYOUT_5POINT1);
    EXPECT_EQ(layout_channel_from_index(&l51, 3), CHAN_LOW_FREQUENCY);
    EXPECT_EQ(layout_channel_from_index(&l51, 5), CHAN_BACK_RIGHT);
    EXPECT_EQ(layout_channel_from_index(&l51, 6), CHAN_NONE);
    EXPECT_EQ(layout_index_from_channel(&l51, CHAN_LOW_FREQUENCY), 3);
    EXPECT_EQ(layout_index_from_channel(&l51, CHAN_BACK_LEFT), 4);
    EXPECT_EQ(layout_index_from_channel(&l51, CHAN_SIDE_LEFT), -EINVAL);
    // Neither 64 nor -1 is a bit of the 64-bit mask, so both must be refused like an absent
    // channel.
    EXPECT_EQ(layout_index_from_channel(&l51, 64), -EINVAL);
    EXPECT_EQ(layout_index_from_channel(&l51, -1), -EINVAL);

    Parsed ambi("ambisonic 1+stereo");
    ASSERT_EQ(ambi.ret, 0);
    // The ambisonic channels come first, here indices 0 to 3, and the channels of the mask follow
    // at 4 and 5.
    for (unsigned i = 0; i < 4; i++)
        EXPECT_EQ(layout_channel_from_index(&ambi.l, i), int(CHAN_AMBISONIC_BASE + i));
    EXPECT_EQ(layout_channel_from_index(&ambi.l, 4), CHAN_FRONT_LEFT);
    EXPECT_EQ(layout_channel_from_index(&ambi.l, 5), CHAN_FRONT_RIGHT);
    EXPECT_EQ(layout_channel_from_index(&ambi.l, 6), CHAN_NONE);
    EXPECT_EQ(layout_index_from_channel(&ambi.l, CHAN_AMBISONIC_BASE + 3), 3);
    // The fifth ambisonic channel would belong to order 2, which this layout does not reach.
    EXPECT_EQ(layout_index_from_channel(&ambi.l, CHAN_AMBISONIC_BASE + 4), -EINVAL);
    EXPECT_EQ(layout_index_from_channel(&ambi.l, CHAN_FRONT_RIGHT), 5);
    EXPECT_EQ(layout_index_from_channel(&ambi.l, CHAN_FRONT_CENTER), -EINVAL);

    ChannelLayout unspec = {CHANNEL_ORDER_UNSPEC, 2, {0}, nullptr};
    // Index 0 is within the count, but an unspecified layout cannot tell which channel is there.
    EXPECT_EQ(layout_channel_from_index(&unspec, 0), CHAN_NONE);
    EXPECT_EQ(layout_index_from_channel(&unspec, CHAN_FRONT_LEFT), -EINVAL);
}

TEST(LayoutLookup, ByStringAndLabel)
{
    // Map entries: 0 is FL@a, 1 is FL@b, 2 is FR and 3 is BL@a. The repeated channel and the
    // repeated label make it visible which match is taken.
    Parsed p("FL@a+FL@b+FR+BL@a");
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(p.l.order, CHANNEL_ORDER_CUSTOM);
    // A bare name or a bare label finds the first entry that matches it, so "FL" and "@a" both
    // give 0. With both parts given, both must match the same entry: "FL@b" is 1 and "FR@a" fails.
    // An empty label counts as none, so "FR@" finds FR.
    const std::pair<const char *, int> index_cases[] = {
        {"FL", 0},       {"FR", 2},       {"BL", 3},         {"FL@b", 1},       {"@b", 1},
        {"@a", 0},       {"BL@a", 3},     {"FR@a", -EINVAL}, {"XX@a", -EINVAL}, {"@c", -EINVAL},
        {"SL", -EINVAL}, {"XX", -EINVAL}, {"FR@", 2},
    };
    for (auto [s, idx] : index_cases)
        EXPECT_EQ(layout_index_from_string(&p.l, s), idx) << s;
    // The same search, answering with the channel id. A channel that is not in the layout gives
    // CHAN_NONE, but an unknown name combined with a label, as in "XX@a", is an error.
    const std::pair<const char *, int> channel_cases[] = {
        {"FL", 0},         {"@b", 0},         {"BL@a", 4},       {"FR@a", CHAN_NONE},
        {"XX@a", -EINVAL}, {"SL", CHAN_NONE}, {"XX", CHAN_NONE},
    };
    for (auto [s, id] : channel_cases)
        EXPECT_EQ(layout_channel_from_string(&p.l, s), id) << s;

    ChannelLayout l51 = layout_native(CH_LAYOUT_5POINT1);
    EXPECT_EQ(layout_index_from_string(&l51, "BR"), 5);
    // Native layouts have no labels, so a text that asks for one cannot match.
    EXPECT_EQ(layout_index_from_string(&l51, "BR@x"), -EINVAL);
    EXPECT_EQ(layout_channel_from_string(&l51, "LFE"), CHAN_LOW_FREQUENCY);
    EXPECT_EQ(layout_channel_from_string(&l51, "SL"), CHAN_NONE);
}

TEST(LayoutLookup, Subset)
{
    ChannelLayout l51 = layout_native(CH_LAYOUT_5POINT1);
    // 5.1 has its surround pair at the back and quad(side) at the side, so only front left and
    // right are common to both.
    EXPECT_EQ(layout_subset(&l51, CH_LAYOUT_QUAD_SIDE), CH_LAYOUT_STEREO);
    Parsed c("SL@x+FL+USR70+AMBI0");
    ASSERT_EQ(c.ret, 0);
    // SL is id 9 and FL is id 0, so the result is 0x200 + 0x1 = 0x201. USR70 and AMBI0 have ids
    // above 63 and no bit in a mask, so they are left out.
    EXPECT_EQ(layout_subset(&c.l, ~uint64_t(0)), 0x201u);
    EXPECT_EQ(layout_subset(&c.l, 0x1), 0x1u);
    ChannelLayout ambi = {CHANNEL_ORDER_AMBISONIC, 6, {CH_LAYOUT_STEREO}, nullptr};
    // Only the mask part of an ambisonic layout takes part: 0x3 and 0x6 share 0x2.
    EXPECT_EQ(layout_subset(&ambi, 0x6), 0x2u);
    ChannelLayout unspec = {CHANNEL_ORDER_UNSPEC, 2, {0}, nullptr};
    EXPECT_EQ(layout_subset(&unspec, ~uint64_t(0)), 0u);
}

TEST(LayoutCheck, ValidityPerOrder)
{
    ChannelLayout ok_native = layout_native(CH_LAYOUT_STEREO);
    // The count must agree with the mask: three channels are claimed, but two bits are set.
    ChannelLayout bad_native = {CHANNEL_ORDER_NATIVE, 3, {CH_LAYOUT_STEREO}, nullptr};
    ChannelLayout no_channels = {CHANNEL_ORDER_UNSPEC, 0, {0}, nullptr};
    ChannelLayout unspec = {CHANNEL_ORDER_UNSPEC, 7, {0}, nullptr};
    ChannelLayout ambi = {CHANNEL_ORDER_AMBISONIC, 4, {0}, nullptr};
    // Both channels are taken by the mask, which leaves none for the ambisonic part, and even
    // order 0 needs one.
    ChannelLayout ambi_all_mask = {CHANNEL_ORDER_AMBISONIC, 2, {CH_LAYOUT_STEREO}, nullptr};
    ChannelLayout custom_no_map = {CHANNEL_ORDER_CUSTOM, 2, {0}, nullptr};
    ChannelLayout bad_order = {ChannelOrder(9), 2, {3}, nullptr};
    ChannelLayout with_none = custom({{0, ""}, {CHAN_NONE, ""}});
    // An entry marked unused is still valid in a custom map, unlike CHAN_NONE in the layout above.
    ChannelLayout good_custom = custom({{0, ""}, {CHAN_UNUSED, ""}});
    EXPECT_EQ(layout_check(&ok_native), 1);
    EXPECT_EQ(layout_check(&bad_native), 0);
    EXPECT_EQ(layout_check(&no_channels), 0);
    EXPECT_EQ(layout_check(&unspec), 1);
    EXPECT_EQ(layout_check(&ambi), 1);
    EXPECT_EQ(layout_check(&ambi_all_mask), 0);
    EXPECT_EQ(layout_check(&custom_no_map), 0);
    EXPECT_EQ(layout_check(&bad_order), 0);
    EXPECT_EQ(layout_check(&with_none), 0);
    EXPECT_EQ(layout_check(&good_custom), 1);
    EXPECT_EQ(layout_check(nullptr), 0);
    // A null buffer with size 0 is a valid length query, so the error here comes from the layout
    // itself.
    EXPECT_EQ(layout_describe(&bad_order, nullptr, 0), -EINVAL);
    EXPECT_EQ(layout_describe(&custom_no_map, nullptr, 0), -EINVAL);
    layout_uninit(&with_none);
    layout_uninit(&good_custom);
}

TEST(AmbisonicOrder, PerOrder)
{
    // 11 channels less the two in the mask leave 9 = 3^2, which is order 2.
    ChannelLayout ambi = {CHANNEL_ORDER_AMBISONIC, 11, {CH_LAYOUT_STEREO}, nullptr};
    EXPECT_EQ(ambisonic_order(&ambi), 2);
    // Three is not a square number, so no order fits.
    ChannelLayout ambi3 = {CHANNEL_ORDER_AMBISONIC, 3, {0}, nullptr};
    EXPECT_EQ(ambisonic_order(&ambi3), -EINVAL);
    EXPECT_EQ(layout_describe(&ambi3, nullptr, 0), -EINVAL);
    // A custom layout has an order when its map starts with a full square of ambisonic channels,
    // counted up from 1024, with the others after them. Here 1024 to 1027 make order 1. The next
    // two break the rule: one starts at 1025, the other has an ordinary channel in between.
    ChannelLayout a = custom({{1024, ""}, {1025, ""}, {1026, ""}, {1027, ""}, {1, ""}});
    ChannelLayout shifted = custom({{1025, ""}, {1026, ""}, {1027, ""}, {1028, ""}});
    ChannelLayout late = custom({{1024, ""}, {0, ""}, {1025, ""}});
    ChannelLayout none = custom({{0, ""}});
    EXPECT_EQ(ambisonic_order(&a), 1);
    EXPECT_EQ(ambisonic_order(&shifted), -EINVAL);
    EXPECT_EQ(ambisonic_order(&late), -EINVAL);
    EXPECT_EQ(ambisonic_order(&none), -EINVAL);
    ChannelLayout stereo = layout_native(CH_LAYOUT_STEREO);
    EXPECT_EQ(ambisonic_order(&stereo), -EINVAL);
    for (ChannelLayout *l : {&a, &shifted, &late, &none})
        layout_uninit(l);
}

// Follows one layout through a chain of conversions, so each step depends on the order the step
// before left behind. The result is 0 when nothing was lost, 1 when something was, and -ENOSYS
// when the target order cannot hold the layout or the loss was refused.
TEST(LayoutRetype, ExplicitConversions)
{
    ChannelLayout l = custom({{0, ""}, {1, ""}});
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, 0), 0);
    EXPECT_EQ(l.order, CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(l.mask, CH_LAYOUT_STEREO);
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, 0), 0) << "already native";
    // Stereo has no ambisonic channels, so there is nothing this order could describe.
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_AMBISONIC, 0), -ENOSYS);
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_CUSTOM, 0), 0);
    ASSERT_EQ(l.order, CHANNEL_ORDER_CUSTOM);
    EXPECT_EQ(l.map[1].id, CHAN_FRONT_RIGHT);
    layout_uninit(&l);

    // The label on the first channel is what gets lost here: a mask has no place for it. With
    // RETYPE_LOSSLESS the conversion is refused, and without the flag it goes through and returns
    // 1.
    l = custom({{0, "a"}, {1, ""}});
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, RETYPE_LOSSLESS), -ENOSYS);
    ASSERT_EQ(l.order, CHANNEL_ORDER_CUSTOM) << "a refused loss leaves the layout";
    EXPECT_STREQ(l.map[0].name, "a");
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, 0), 1);
    EXPECT_EQ(l.mask, CH_LAYOUT_STEREO);
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_UNSPEC, RETYPE_LOSSLESS), -ENOSYS);
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_UNSPEC, 0), 1);
    EXPECT_EQ(l.order, CHANNEL_ORDER_UNSPEC);
    EXPECT_EQ(l.nb_channels, 2);
    // Once the channels are forgotten, a mask cannot be rebuilt from the count alone.
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, 0), -ENOSYS);
    // A custom map can still be made from a count, with each entry set to unknown. Going back to
    // unspecified then loses nothing.
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_CUSTOM, 0), 0);
    ASSERT_EQ(l.order, CHANNEL_ORDER_CUSTOM);
    EXPECT_EQ(l.map[0].id, CHAN_UNKNOWN);
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_UNSPEC, RETYPE_LOSSLESS), 0) << "all unknown";
    layout_uninit(&l);

    // A mask lists its channels in ascending bit order, so right before left cannot be expressed
    // in it, not even with a loss.
    l = custom({{1, ""}, {0, ""}});
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, 0), -ENOSYS);
    EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_AMBISONIC, 0), -ENOSYS);
    // Values on either side of the known orders are bad arguments, and not merely unsupported
    // conversions.
    EXPECT_EQ(layout_retype(&l, 4, 0), -EINVAL);
    EXPECT_EQ(layout_retype(&l, -1, 0), -EINVAL);
    layout_uninit(&l);

    ChannelLayout ambi = {CHANNEL_ORDER_AMBISONIC, 6, {CH_LAYOUT_STEREO}, nullptr};
    EXPECT_EQ(layout_retype(&ambi, CHANNEL_ORDER_CUSTOM, 0), 0);
    ASSERT_EQ(ambi.order, CHANNEL_ORDER_CUSTOM);
    EXPECT_EQ(ambi.map[3].id, CHAN_AMBISONIC_BASE + 3);
    EXPECT_EQ(ambi.map[4].id, CHAN_FRONT_LEFT);
    EXPECT_EQ(layout_retype(&ambi, CHANNEL_ORDER_NATIVE, 0), -ENOSYS);
    // The four ambisonic entries and the two plain ones in ascending order fit the ambisonic form
    // exactly, so the mask is rebuilt without loss.
    EXPECT_EQ(layout_retype(&ambi, CHANNEL_ORDER_AMBISONIC, RETYPE_LOSSLESS), 0);
    EXPECT_EQ(ambi.order, CHANNEL_ORDER_AMBISONIC);
    EXPECT_EQ(ambi.mask, CH_LAYOUT_STEREO);
    EXPECT_EQ(ambi.nb_channels, 6);
    EXPECT_EQ(layout_retype(&ambi, CHANNEL_ORDER_UNSPEC, 0), 1);

    ChannelLayout invalid = {CHANNEL_ORDER_NATIVE, 3, {CH_LAYOUT_STEREO}, nullptr};
    // The layout is checked before it is converted: its count of 3 contradicts its two-bit mask.
    EXPECT_EQ(layout_retype(&invalid, CHANNEL_ORDER_CUSTOM, 0), -EINVAL);
    EXPECT_EQ(layout_retype(nullptr, CHANNEL_ORDER_CUSTOM, 0), -EINVAL);
}

// With RETYPE_CANONICAL the requested order is not what decides: the layout moves to the simplest
// order that holds it without loss, or stays as it is. The call returns 0 either way.
TEST(LayoutRetype, Canonical)
{
    struct Case {
        std::initializer_list<std::pair<int, const char *>> channels;
        ChannelOrder order;
        uint64_t mask;
    };
    // All unknown reduces to a count. Ids 0, 2 and 62 give bits 0x1, 0x4 and 0x4000000000000000,
    // added up in the mask. Four ambisonic channels followed by id 3 become order 1 with mask 0x8.
    // The other rows have to stay custom: a label, descending ids, id 63, two ambisonic channels
    // where a square is needed, or plain channels out of order after an ambisonic one.
    const Case cases[] = {
        {{{768, ""}, {768, ""}}, CHANNEL_ORDER_UNSPEC, 0},
        {{{0, ""}, {2, ""}, {62, ""}}, CHANNEL_ORDER_NATIVE, 0x4000000000000005},
        {{{1024, ""}}, CHANNEL_ORDER_AMBISONIC, 0},
        {{{1024, ""}, {1025, ""}, {1026, ""}, {1027, ""}, {3, ""}}, CHANNEL_ORDER_AMBISONIC, 0x8},
        {{{0, "x"}, {1, ""}}, CHANNEL_ORDER_CUSTOM, 0},
        {{{768, "x"}}, CHANNEL_ORDER_CUSTOM, 0},
        {{{1, ""}, {0, ""}}, CHANNEL_ORDER_CUSTOM, 0},
        {{{63, ""}}, CHANNEL_ORDER_CUSTOM, 0},
        {{{1024, ""}, {1025, ""}}, CHANNEL_ORDER_CUSTOM, 0},
        {{{1024, ""}, {1, ""}, {0, ""}}, CHANNEL_ORDER_CUSTOM, 0},
    };
    for (const Case &c : cases) {
        ChannelLayout l = custom(c.channels);
        EXPECT_EQ(layout_retype(&l, CHANNEL_ORDER_NATIVE, RETYPE_CANONICAL), 0);
        EXPECT_EQ(l.order, c.order) << describe(l);
        EXPECT_EQ(l.nb_channels, int(c.channels.size()));
        if (c.order == CHANNEL_ORDER_NATIVE || c.order == CHANNEL_ORDER_AMBISONIC) {
            EXPECT_EQ(l.mask, c.mask);
        }
        layout_uninit(&l);
    }
    ChannelLayout stereo = layout_native(CH_LAYOUT_STEREO);
    // Custom is requested, but native is already the simplest form, so nothing changes.
    EXPECT_EQ(layout_retype(&stereo, CHANNEL_ORDER_CUSTOM, RETYPE_CANONICAL), 0);
    EXPECT_EQ(stereo.order, CHANNEL_ORDER_NATIVE);
}

TEST(LayoutBuild, MaskCustomInitCopyAndUninit)
{
    ChannelLayout l;
    // 0x107 has bits 0, 1, 2 and 8 set, hence four channels.
    EXPECT_EQ(layout_from_mask(&l, 0x107), 0);
    EXPECT_EQ(l.order, CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(l.nb_channels, 4);
    // An empty mask is an error, and the earlier content of the layout must be gone afterwards.
    EXPECT_EQ(layout_from_mask(&l, 0), -EINVAL);
    EXPECT_TRUE(is_empty(l));
    EXPECT_EQ(layout_custom_init(&l, 0), -EINVAL);
    EXPECT_EQ(layout_custom_init(&l, -3), -EINVAL);
    EXPECT_TRUE(is_empty(l));

    ASSERT_EQ(layout_custom_init(&l, 3), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(l.map[i].id, CHAN_UNKNOWN);
    snprintf(l.map[2].name, sizeof l.map[2].name, "rear");
    // Must start out empty, because layout_copy first releases what the destination holds.
    ChannelLayout copy = {};
    ASSERT_EQ(layout_copy(&copy, &l), 0);
    // The copy has a map of its own, so it stays readable after the source is released below.
    EXPECT_NE(copy.map, l.map);
    EXPECT_STREQ(copy.map[2].name, "rear");
    layout_uninit(&l);
    EXPECT_TRUE(is_empty(l));
    EXPECT_EQ(describe(copy), "3 channels (UNK+UNK+UNK@rear)");
    layout_uninit(&copy);

    size_t ceiling = get_max_alloc();
    set_max_alloc(16);
    EXPECT_EQ(layout_custom_init(&l, 3), -ENOMEM);
    EXPECT_TRUE(is_empty(l));
    set_max_alloc(ceiling);

    ChannelLayout no_map = {CHANNEL_ORDER_CUSTOM, 2, {0}, nullptr};
    // A failed copy must leave the destination empty and not half filled.
    EXPECT_EQ(layout_copy(&copy, &no_map), -EINVAL);
    EXPECT_TRUE(is_empty(copy));
    ChannelLayout native = layout_native(CH_LAYOUT_5POINT1);
    ASSERT_EQ(layout_copy(&copy, &native), 0);
    EXPECT_EQ(av_channel_layout_compare(&copy, &native), 0);

    // Copying over a custom layout releases its map (the leak checker would tell otherwise).
    ASSERT_EQ(layout_from_string(&l, "FR+FL"), 0);
    ASSERT_EQ(layout_copy(&copy, &l), 0);
    ASSERT_EQ(layout_copy(&copy, &native), 0);
    EXPECT_EQ(copy.order, CHANNEL_ORDER_NATIVE);
    // Copying a layout onto itself must keep it intact; releasing the destination first would
    // destroy the source as well.
    EXPECT_EQ(layout_copy(&l, &l), 0);
    EXPECT_EQ(l.order, CHANNEL_ORDER_CUSTOM);
    layout_uninit(&l);
}

TEST(LayoutDescribe, TruncatesAndReportsTheFullLength)
{
    // Mask 0x5 has no standard name, so the long form is used: 18 characters, 19 with the
    // terminator. Eight bytes hold the first seven characters, yet the full 19 is returned.
    ChannelLayout l = layout_native(0x5);
    const char *full = "2 channels (FL+FC)";
    char buf[8];
    EXPECT_EQ(layout_describe(&l, buf, sizeof buf), int(strlen(full)) + 1);
    EXPECT_STREQ(buf, "2 chann");
    EXPECT_EQ(layout_describe(&l, nullptr, 0), int(strlen(full)) + 1);
    EXPECT_EQ(layout_describe(&l, nullptr, 4), -EINVAL);
    ChannelLayout none = layout_native(0);
    EXPECT_EQ(describe(none), "0 channels");
    // The highest bit has no name, so it is described by its number. This also shows that bit 63
    // of the mask is read correctly.
    ChannelLayout top = layout_native(uint64_t(1) << 63);
    EXPECT_EQ(describe(top), "1 channels (USR63)");
}

TEST(LayoutDescribe, AppendsToATextBuffer)
{
    TextBuffer text;
    text_buffer_init(&text, 0, TEXT_BUFFER_UNLIMITED);
    // Text already in the buffer must be kept, with the description added after it. Unlike
    // layout_describe, success here is 0 and not a length.
    text_buffer_printf(&text, "44100 Hz, ");
    ChannelLayout l = layout_native(CH_LAYOUT_5POINT1_SIDE);
    EXPECT_EQ(layout_describe_text(&l, &text), 0);
    EXPECT_STREQ(text.str, "44100 Hz, 5.1(side)");
    ChannelLayout bad = {ChannelOrder(7), 1, {0}, nullptr};
    EXPECT_EQ(layout_describe_text(&bad, &text), -EINVAL);
    text_buffer_finalize(&text, nullptr);
}

// Garbage built from the syntax's own pieces never crashes; whatever parses is valid and
// describes to text that parses to an equal layout.
TEST(LayoutFromString, GarbageNeverCrashesAndWhatParsesRoundTrips)
{
    // "+" is listed three times out of 35 pieces, so that joined lists, and with them valid
    // layouts, come up more often.
    const char *pieces[] = {
        "FL",    "FR",  "LFE",    "AMBI",      "AMBI0",       "AMBI3",      "USR",
        "USR70", "UNK", "UNSD",   "@",         "@lbl",        "+",          "+",
        "+",     "(",   ")",      " channels", " channels (", "ambisonic ", "0",
        "1",     "2",   "7",      "0x",        "ff",          "c",          "C",
        "-",     " ",   "stereo", "5.1",       "\xff",        "\x01",       "9999999999",
    };
    // The fixed seed repeats the same rounds on each run, so a failing text can be reproduced.
    std::mt19937 rng(12345);
    // The upper bound is inclusive, hence the minus one.
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> len(1, 8);
    int parsed = 0;
    for (int round = 0; round < 20000; round++) {
        std::string s;
        for (int n = len(rng); n > 0; n--)
            s += pieces[pick(rng)];
        ChannelLayout l;
        int ret = layout_from_string(&l, s.c_str());
        ASSERT_TRUE(ret == 0 || ret == -EINVAL) << s;
        if (ret < 0) {
            ASSERT_TRUE(is_empty(l)) << s;
            // A failed parse leaves an empty layout, so there is no map to release.
            continue;
        }
        parsed++;
        ASSERT_EQ(layout_check(&l), 1) << s;
        std::string text = describe(l);
        ChannelLayout again;
        ASSERT_EQ(layout_from_string(&again, text.c_str()), 0) << s << " -> " << text;
        EXPECT_EQ(av_channel_layout_compare(&l, &again), 0) << s << " -> " << text;
        layout_uninit(&again);
        layout_uninit(&l);
    }
    // Guards against a hollow pass: if the parser refused everything, the round-trip checks would
    // never run.
    EXPECT_GT(parsed, 100);
}

} // namespace

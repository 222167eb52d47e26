/*
 * Checks the text parsers of util/parse for ratios, video sizes and rates, colors, times and query
 * items, first against fixed tables and then with pseudo-random text. A table test feeds each row
 * to one parser and compares the return code, then the outputs, naming the row's text on failure.
 * Parsers that return a code give 0 or a negative errno value, while small_strptime and
 * color_name_at signal failure with null and find_info_tag answers 1 or 0. Tests that depend on
 * local time run under a fixture that changes TZ for the whole process and puts it back
 * afterwards.
 */
#include "util/parse/parse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/log_capture.h"
#include "util/log.h"

namespace {

using zm::test::LogCapture;

TEST(ParseRatio, PairsNumbersAndRejections)
{
    Rational q{};
    ASSERT_EQ(parse_ratio(&q, "16:9", 255, 0, nullptr), 0);
    EXPECT_EQ(q.num, 16);
    EXPECT_EQ(q.den, 9);
    // Results are in lowest terms: 60 and 40 share the factor 20, which leaves 3/2.
    ASSERT_EQ(parse_ratio(&q, "60:40", 100, 0, nullptr), 0);
    EXPECT_EQ(q.num, 3);
    EXPECT_EQ(q.den, 2);
    // This ratio is already reduced but exceeds the limit of 1000, so a close fraction that fits
    // is expected: 989/33 is about 29.96970, against 29.97003.
    ASSERT_EQ(parse_ratio(&q, "30000:1001", 1000, 0, nullptr), 0);
    EXPECT_EQ(q.num, 989);
    EXPECT_EQ(q.den, 33);
    ASSERT_EQ(parse_ratio(&q, "1.5", 100, 0, nullptr), 0);
    EXPECT_EQ(q.num, 3);
    EXPECT_EQ(q.den, 2);
    ASSERT_EQ(parse_ratio(&q, "-0.25", 100, 0, nullptr), 0);
    EXPECT_EQ(q.num, -1);
    EXPECT_EQ(q.den, 4);
    // Anything else is an expression.
    ASSERT_EQ(parse_ratio(&q, "16/9", 255, 0, nullptr), 0);
    EXPECT_EQ(q.num, 16);
    EXPECT_EQ(q.den, 9);
    // The limit bounds irrational results too: three times pi is about 9.42478, and 688/73 is
    // about 9.42466.
    ASSERT_EQ(parse_ratio(&q, "(1+2)*PI", 1000, 0, nullptr), 0);
    EXPECT_EQ(q.num, 688);
    EXPECT_EQ(q.den, 73);
    // Division by zero is accepted and stored as 1/0, so a caller that needs a finite value must
    // check the denominator. 0/0 has no value and is rejected below.
    ASSERT_EQ(parse_ratio(&q, "1/0", 1000, 0, nullptr), 0);
    EXPECT_EQ(q.num, 1);
    EXPECT_EQ(q.den, 0);

    LogCapture log;
    for (const char *bad : {"", "abc", "16:9x", "99999999999:1", "1:99999999999", "0/0"})
        EXPECT_EQ(parse_ratio(&q, bad, 255, 0, nullptr), -EINVAL) << bad;
    EXPECT_NE(LogCapture::text().find("abc"), std::string::npos) << LogCapture::text();
    // The limit must be positive and the destination non-null, even when the text itself is valid.
    EXPECT_EQ(parse_ratio(&q, "1:2", 0, 0, nullptr), -EINVAL);
    EXPECT_EQ(parse_ratio(&q, "1:2", -5, 0, nullptr), -EINVAL);
    EXPECT_EQ(parse_ratio(nullptr, "1:2", 5, 0, nullptr), -EINVAL);
}

// Names and explicit sizes go through one parser, and some names begin with a digit, so 4cif or 2k
// must not be taken for a malformed WxH.
TEST(ParseVideoSize, EveryAbbreviationAndWxH)
{
    struct {
        const char *name;
        int w, h;
    } sizes[] = {
        {"ntsc", 720, 480},        {"pal", 720, 576},
        {"qntsc", 352, 240},       {"qpal", 352, 288},
        {"sntsc", 640, 480},       {"spal", 768, 576},
        {"film", 352, 240},        {"ntsc-film", 352, 240},
        {"sqcif", 128, 96},        {"qcif", 176, 144},
        {"cif", 352, 288},         {"4cif", 704, 576},
        {"16cif", 1408, 1152},     {"qqvga", 160, 120},
        {"qvga", 320, 240},        {"vga", 640, 480},
        {"svga", 800, 600},        {"xga", 1024, 768},
        {"uxga", 1600, 1200},      {"qxga", 2048, 1536},
        {"sxga", 1280, 1024},      {"qsxga", 2560, 2048},
        {"hsxga", 5120, 4096},     {"wvga", 852, 480},
        {"wxga", 1366, 768},       {"wsxga", 1600, 1024},
        {"wuxga", 1920, 1200},     {"woxga", 2560, 1600},
        {"wqhd", 2560, 1440},      {"wqsxga", 3200, 2048},
        {"wquxga", 3840, 2400},    {"whsxga", 6400, 4096},
        {"whuxga", 7680, 4800},    {"cga", 320, 200},
        {"ega", 640, 350},         {"hd480", 852, 480},
        {"hd720", 1280, 720},      {"hd1080", 1920, 1080},
        {"quadhd", 2560, 1440},    {"2k", 2048, 1080},
        {"2kdci", 2048, 1080},     {"2kflat", 1998, 1080},
        {"2kscope", 2048, 858},    {"4k", 4096, 2160},
        {"4kdci", 4096, 2160},     {"4kflat", 3996, 2160},
        {"4kscope", 4096, 1716},   {"nhd", 640, 360},
        {"hqvga", 240, 160},       {"wqvga", 400, 240},
        {"fwqvga", 432, 240},      {"hvga", 480, 320},
        {"qhd", 960, 540},         {"uhd2160", 3840, 2160},
        {"uhd4320", 7680, 4320},   {"640x480", 640, 480},
        {"1920*1080", 1920, 1080}, {"2147483647x1", INT_MAX, 1},
    };
    for (const auto &s : sizes) {
        int w = 0, h = 0;
        ASSERT_EQ(parse_video_size(&w, &h, s.name), 0) << s.name;
        EXPECT_EQ(w, s.w) << s.name;
        EXPECT_EQ(h, s.h) << s.name;
    }
    // Both sides must be positive ints and nothing may follow the height. Names match exactly, so
    // upper case and a trailing space fail, and 2147483648 is one more than INT_MAX.
    for (const char *bad :
         {"640x0", "640x480x", "0x480", "-640x480", "640x-480", "640", "640x", "x480", "", "HD720",
          "2147483648x1", "1x99999999999999999999", "hd720 "}) {
        int w = 7, h = 7;
        EXPECT_EQ(parse_video_size(&w, &h, bad), -EINVAL) << bad;
    }
}

// A rate must be positive and finite, so 1:0 fails here although parse_ratio accepts 1/0. The row
// 0.0000001 needs a denominator of 10000000, so a tighter limit inside the parser would break it.
TEST(ParseVideoRate, AbbreviationsRatiosAndRejections)
{
    struct {
        const char *text;
        int num, den;
    } rates[] = {
        {"ntsc", 30000, 1001},  {"pal", 25, 1},
        {"qntsc", 30000, 1001}, {"qpal", 25, 1},
        {"sntsc", 30000, 1001}, {"spal", 25, 1},
        {"film", 24, 1},        {"ntsc-film", 24000, 1001},
        {"25", 25, 1},          {"30000:1001", 30000, 1001},
        {"29.97", 2997, 100},   {"0.0000001", 1, 10000000},
    };
    for (const auto &r : rates) {
        // Starting from zeros, a call that returned 0 without storing a result would fail the
        // comparisons.
        Rational q{};
        ASSERT_EQ(parse_video_rate(&q, r.text), 0) << r.text;
        EXPECT_EQ(q.num, r.num) << r.text;
        EXPECT_EQ(q.den, r.den) << r.text;
    }
    LogCapture log;
    for (const char *bad : {"0", "0:1", "1:0", "-25", "-1:25", "fast", ""}) {
        Rational q{};
        EXPECT_EQ(parse_video_rate(&q, bad), -EINVAL) << bad;
    }
}

// Text that parse_color must accept, with the bytes expected at indices 0 to 3 of its output.
struct ColorCase {
    const char *text;
    uint8_t r, g, b, a;
};

// An alpha fraction is scaled by 255 and truncated: 0.5 gives 127.5, stored as 127, and 0.25 gives
// 63.75, stored as 63. A hexadecimal alpha is the byte itself. In the last row the suffix replaces
// the alpha among the digits, which would have been 64.
TEST(ParseColor, NamesHexAndAlpha)
{
    const ColorCase cases[] = {
        {"red", 0xFF, 0, 0, 0xFF},
        {"RED", 0xFF, 0, 0, 0xFF},
        {"AliceBlue", 0xF0, 0xF8, 0xFF, 0xFF},
        {"yellowgreen", 0x9A, 0xCD, 0x32, 0xFF},
        {"darkorange", 0xFF, 0x8C, 0x00, 0xFF},
        {"red@0.5", 0xFF, 0, 0, 127},
        {"red@1", 0xFF, 0, 0, 255},
        {"red@0", 0xFF, 0, 0, 0},
        {"red@0x40", 0xFF, 0, 0, 0x40},
        {"0xff000080", 0xFF, 0, 0, 0x80},
        {"#102030", 0x10, 0x20, 0x30, 0xFF},
        {"102030", 0x10, 0x20, 0x30, 0xFF},
        {"aBcDeF", 0xAB, 0xCD, 0xEF, 0xFF},
        {"0x10203040@0.25", 0x10, 0x20, 0x30, 63},
    };
    for (const auto &c : cases) {
        // These starting bytes differ from the expected ones in each position, so a byte left
        // unwritten is noticed even where zero is expected.
        uint8_t rgba[4] = {1, 2, 3, 4};
        ASSERT_EQ(parse_color(rgba, c.text, -1, nullptr), 0) << c.text;
        EXPECT_EQ(rgba[0], c.r) << c.text;
        EXPECT_EQ(rgba[1], c.g) << c.text;
        EXPECT_EQ(rgba[2], c.b) << c.text;
        EXPECT_EQ(rgba[3], c.a) << c.text;
    }
    // A length limit cuts the text: "redX" read as its first three characters.
    uint8_t rgba[4] = {};
    ASSERT_EQ(parse_color(rgba, "redX", 3, nullptr), 0);
    EXPECT_EQ(rgba[0], 0xFF);
    for (const char *random : {"random", "Bikeshed", "RANDOM@0.5"})
        EXPECT_EQ(parse_color(rgba, random, -1, nullptr), 0) << random;
    EXPECT_EQ(rgba[3], 127);
}

// Hex messages quote the digits without their prefix, while alpha messages quote the suffix and
// then the full text. "bad" consists of hex digits, so it is reported as a hex string of the wrong
// length and not as an unknown name.
TEST(ParseColor, BadInputIsLoggedAndRejected)
{
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"#12345", "Invalid 0xRRGGBB[AA] color string: '12345'\n"},
        {"0x1234567", "Invalid 0xRRGGBB[AA] color string: '1234567'\n"},
        {"#gggggg", "Invalid 0xRRGGBB[AA] color string: 'gggggg'\n"},
        {"", "Invalid 0xRRGGBB[AA] color string: ''\n"},
        {"bad", "Invalid 0xRRGGBB[AA] color string: 'bad'\n"},
        {"notacolor", "Cannot find color 'notacolor'\n"},
        {"red@1.5", "Invalid alpha value specifier '1.5' in 'red@1.5'\n"},
        {"red@-0.1", "Invalid alpha value specifier '-0.1' in 'red@-0.1'\n"},
        {"red@0x100", "Invalid alpha value specifier '0x100' in 'red@0x100'\n"},
        {"red@0x", "Invalid alpha value specifier '0x' in 'red@0x'\n"},
        {"red@", "Invalid alpha value specifier '' in 'red@'\n"},
        {"red@0.5x", "Invalid alpha value specifier '0.5x' in 'red@0.5x'\n"},
        {"red@nan", "Invalid alpha value specifier 'nan' in 'red@nan'\n"},
    };
    for (const auto &c : cases) {
        // Each row needs its own capture, because the log is compared in full and must hold this
        // row's message alone.
        LogCapture log;
        uint8_t rgba[4] = {};
        EXPECT_EQ(parse_color(rgba, c.text, -1, nullptr), -EINVAL) << c.text;
        EXPECT_EQ(LogCapture::text(), c.message) << c.text;
    }
    // Over-long text is cut, never overrun.
    std::string long_text(4096, 'a');
    LogCapture log;
    uint8_t rgba[4] = {};
    EXPECT_EQ(parse_color(rgba, long_text.c_str(), -1, nullptr), -EINVAL);
    EXPECT_EQ(parse_color(rgba, nullptr, -1, nullptr), -EINVAL);
}

// Walks the table by index until color_name_at returns null. Names must rise strictly without
// regard to case, which rules out duplicates as well.
TEST(ColorNameAt, TableIsCompleteAndSorted)
{
    int count = 0;
    const char *previous = nullptr;
    uint8_t rgb[3];
    while (const char *name = color_name_at(count, rgb)) {
        if (previous) {
            EXPECT_LT(strcasecmp(previous, name), 0) << previous << " " << name;
        }
        // Every entry is found again by its name.
        uint8_t rgba[4];
        ASSERT_EQ(parse_color(rgba, name, -1, nullptr), 0) << name;
        // Only three bytes are compared, because the table supplies no alpha.
        EXPECT_EQ(memcmp(rgba, rgb, 3), 0) << name;
        previous = name;
        count++;
    }
    EXPECT_EQ(count, 140);
    EXPECT_EQ(color_name_at(-1, rgb), nullptr);
    // The color output is optional: with null, the name is still returned.
    EXPECT_STREQ(color_name_at(0, nullptr), "AliceBlue");
}

TEST(SmallStrptime, ConversionsAndFailures)
{
    struct tm dt {};
    // The result points at the first unread character, so a caller that wants the whole text
    // consumed must check for the terminator itself.
    const char *end = small_strptime("2024-02-29 13:05:09rest", "%Y-%m-%d %T", &dt);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "rest");
    // struct tm counts years from 1900 and months from 0, so 2024 is 124 and February is 1.
    EXPECT_EQ(dt.tm_year, 124);
    EXPECT_EQ(dt.tm_mon, 1);
    EXPECT_EQ(dt.tm_mday, 29);
    EXPECT_EQ(dt.tm_hour, 13);
    EXPECT_EQ(dt.tm_min, 5);
    EXPECT_EQ(dt.tm_sec, 9);

    // From here dt carries over between calls, so each check reads a field that its own format has
    // just set. Month names match in any case, and one space in the format takes both spaces
    // before 1999.
    dt = {};
    ASSERT_NE(small_strptime("5 SEPTEMBER  1999", "%d %B %Y", &dt), nullptr);
    EXPECT_EQ(dt.tm_mon, 8);
    ASSERT_NE(small_strptime("Dec1999", "%b%Y", &dt), nullptr);
    EXPECT_EQ(dt.tm_mon, 11);
    // %J takes an hour count past 23, which %H refuses below.
    ASSERT_NE(small_strptime("9999:59", "%J:%M", &dt), nullptr);
    EXPECT_EQ(dt.tm_hour, 9999);
    ASSERT_NE(small_strptime("10%", "%H%%", &dt), nullptr);
    EXPECT_EQ(dt.tm_hour, 10);
    // Whitespace in the format also matches none.
    EXPECT_NE(small_strptime("12:00", "%H : %M", &dt), nullptr);

    // Null covers values out of range, text of the wrong kind, a refused conversion such as %y, a
    // lone percent sign, a literal that differs and exhausted input.
    for (auto [text, fmt] : {std::pair{"24", "%H"},
                             {"60", "%M"},
                             {"60", "%S"},
                             {"13", "%m"},
                             {"0", "%m"},
                             {"0", "%d"},
                             {"32", "%d"},
                             {"x", "%H"},
                             {"Foo", "%b"},
                             {"1", "%y"},
                             {"1", "%"},
                             {"1-", "%H:"},
                             {"", "%Y"}}) {
        EXPECT_EQ(small_strptime(text, fmt, &dt), nullptr) << text << " " << fmt;
    }
}

// Months count from 0. The 2000 and 1900 rows fall on 1 March, just after the day the century rule
// decides: 2000 has a 29 February and 1900 has none. The result -1 is a real time, one second
// before the epoch, so it cannot double as an error mark.
TEST(TimegmUtc, ProlepticGregorian)
{
    struct {
        int year, mon, mday, hour, min, sec;
        int64_t expected;
    } cases[] = {
        {1970, 0, 1, 0, 0, 0, 0},
        {2024, 1, 29, 12, 0, 0, 1709208000},
        {2000, 2, 1, 0, 0, 0, 951868800},
        {1900, 2, 1, 0, 0, 0, -2203891200},
        {1969, 11, 31, 23, 59, 59, -1},
        {0, 0, 1, 0, 0, 0, -62167219200},
        {9999, 11, 31, 23, 59, 59, 253402300799},
        // Months beyond the year roll over.
        {2023, 13, 29, 12, 0, 0, 1709208000},
        {2025, -11, 29, 12, 0, 0, 1709208000},
    };
    // Month 13 of 2023 is a full year plus index 1, so February 2024, and month -11 of 2025 counts
    // back to the same month.
    for (const auto &c : cases) {
        struct tm dt {};
        dt.tm_year = c.year - 1900;
        dt.tm_mon = c.mon;
        dt.tm_mday = c.mday;
        dt.tm_hour = c.hour;
        dt.tm_min = c.min;
        dt.tm_sec = c.sec;
        EXPECT_EQ(timegm_utc(&dt), c.expected) << c.year << "-" << c.mon << "-" << c.mday;
    }
}

// One parse_time call: ret is the expected return code, and value the expected microseconds,
// compared only when ret is 0.
struct TimeCase {
    const char *text;
    int ret;
    int64_t value;
};

// A last argument of 1 selects durations: 1:02:03.5 is 3600 + 120 + 3.5 seconds, or 3723500000
// microseconds. Digits below a microsecond are dropped, so 10.9us gives 10. The ERANGE rows
// include values just past INT64_MAX: 9223372036854776ms would be 9223372036854776000, against a
// limit of 9223372036854775807. Bad syntax gives EINVAL instead.
TEST(ParseTime, Durations)
{
    const TimeCase cases[] = {
        {"1:02:03.5", 0, 3723500000},
        {"-1.5", 0, -1500000},
        {"500ms", 0, 500000},
        {"10us", 0, 10},
        {"10.9us", 0, 10},
        {"1.5ms", 0, 1500},
        {"2s", 0, 2000000},
        {"90", 0, 90000000},
        {"01:30", 0, 90000000},
        {"1000:00:00", 0, 3600000000000},
        {"0.1234567", 0, 123456},
        {"0.000001", 0, 1},
        {"-0", 0, 0},
        {"9223372036854", 0, 9223372036854000000},
        {"9223372036854.775807", 0, INT64_MAX},
        {"9223372036854775807us", 0, INT64_MAX},
        {"-9223372036854775807us", 0, -INT64_MAX},
        {"9223372036855", -ERANGE, 0},
        {"9223372036854.775808", -ERANGE, 0},
        {"9223372036854776ms", -ERANGE, 0},
        {"99999999999999999999", -ERANGE, 0},
        {"1.5x", -EINVAL, 0},
        {"", -EINVAL, 0},
        {"-", -EINVAL, 0},
        {"abc", -EINVAL, 0},
        {"1.", -EINVAL, 0},
        {".5", -EINVAL, 0},
        {"1 s", -EINVAL, 0},
        {"12:345", -EINVAL, 0},
        {"1:60", -EINVAL, 0},
        {"--1", -EINVAL, 0},
        {"1sms", -EINVAL, 0},
    };
    for (const auto &c : cases) {
        int64_t v = 0;
        EXPECT_EQ(parse_time(&v, c.text, 1), c.ret) << c.text;
        if (c.ret == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// Runs the body with TZ set to a fixed zone without daylight saving, then restores it.
class FixedTimeZone : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The old value is copied into saved_ before setenv runs, because the pointer from getenv
        // may not survive that call.
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_)
            saved_ = tz;
        // A POSIX offset is what must be added to local time to reach UTC, hence the minus sign
        // for a zone to the east.
        setenv("TZ", "ZMT-2", 1); // two hours east of UTC
        // The C library has to be told to read TZ again, as localtime_r is not required to do so
        // by itself.
        tzset();
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        // Without this call, later tests in the same process could still see the fixed zone.
        tzset();
    }

  private:
    // Keeps an unset TZ apart from one set to an empty string, which saved_ alone could not tell.
    bool had_tz_ = false;
    std::string saved_;
};

// A last argument of 0 selects dates, in microseconds since 1970. An offset is subtracted: 14:30
// at +0230 and 09:00 at -03 are both 12:00 UTC. The fraction is added to the whole seconds even
// before 1970, so -1 second plus 0.5 gives -500000. A date alone or a time without seconds is
// rejected.
TEST_F(FixedTimeZone, DatesInUtcOffsetsAndLocalTime)
{
    const TimeCase cases[] = {
        {"2024-02-29T12:00:00Z", 0, 1709208000000000},
        {"2024-02-29 12:00:00z", 0, 1709208000000000},
        {"20240229T120000Z", 0, 1709208000000000},
        {"2024 - 02 - 29t12:00:00.25Z", 0, 1709208000250000},
        {"2024-02-29T14:00:00+02:00", 0, 1709208000000000},
        {"2024-02-29T14:30:00+0230", 0, 1709208000000000},
        {"2024-02-29T09:00:00-03", 0, 1709208000000000},
        // Local time: two hours east of UTC.
        {"2024-02-29T14:00:00", 0, 1709208000000000},
        {"1969-12-31T23:59:59.5Z", 0, -500000},
        {"2024-02-29", -EINVAL, 0},
        {"2024-02-29T12:00", -EINVAL, 0},
        {"2024-02-29T12:00:00Zx", -EINVAL, 0},
        {"2024-02-29T12:00:00+", -EINVAL, 0},
        {"2024-02-29T12:00:00+25:00", -EINVAL, 0},
        {"2024-02-29T12:00:00 ", -EINVAL, 0},
        {"2024-13-01T12:00:00Z", -EINVAL, 0},
        {"", -EINVAL, 0},
        {"yesterday", -EINVAL, 0},
    };
    for (const auto &c : cases) {
        int64_t v = 0;
        EXPECT_EQ(parse_time(&v, c.text, 0), c.ret) << c.text;
        if (c.ret == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(FixedTimeZone, TimeWithoutDateIsToday)
{
    const int64_t now = static_cast<int64_t>(time(nullptr));
    struct tm utc {};
    time_t t = now;
    gmtime_r(&t, &utc);
    // Only the time fields are replaced, so the date stays today's date in UTC, which the Z in the
    // parsed text calls for.
    utc.tm_hour = 12;
    utc.tm_min = 0;
    utc.tm_sec = 0;
    int64_t expected = timegm_utc(&utc) * 1000000;
    int64_t v = 0;
    ASSERT_EQ(parse_time(&v, "12:00:00Z", 0), 0);
    // A date change between the two reads moves the answer by one day at most.
    EXPECT_TRUE(v == expected || v == expected + 86400000000LL) << v;

    ASSERT_EQ(parse_time(&v, "NOW", 0), 0);
    // The five seconds allow for the time that passes between the clock reading above and the
    // parser's own.
    EXPECT_LE(std::llabs(v / 1000000 - now), 5);

    // Local noon in a zone two hours east is 10:00 UTC of the local date.
    ASSERT_EQ(parse_time(&v, "120000", 0), 0);
    // Only the time of day is compared, so the check holds for whichever date the parser took:
    // 43200 seconds less 7200 is 36000.
    EXPECT_EQ((v / 1000000) % 86400, 10 * 3600);
}

// The result is 1 when the item exists and 0 when it does not. A leading question mark is skipped,
// plus signs become spaces, and an item without an equals sign counts as present with an empty
// value.
TEST(FindInfoTag, QueryItems)
{
    char buf[16];
    EXPECT_EQ(find_info_tag(buf, sizeof buf, "b", "?a=1&b=two+words&c"), 1);
    EXPECT_STREQ(buf, "two words");
    EXPECT_EQ(find_info_tag(buf, sizeof buf, "c", "a=1&b=2&c"), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(find_info_tag(buf, sizeof buf, "a", "a=1&b=2"), 1);
    EXPECT_STREQ(buf, "1");
    EXPECT_EQ(find_info_tag(buf, sizeof buf, "d", "a=1&b=2"), 0);
    // The whole name must match, so ab is not found through the item a.
    EXPECT_EQ(find_info_tag(buf, sizeof buf, "ab", "a=1&b=2"), 0);
    EXPECT_EQ(find_info_tag(buf, sizeof buf, "a", ""), 0);
    // Four bytes hold abc and the terminator. The call still returns 1, so a caller cannot tell
    // from it that the value was cut.
    EXPECT_EQ(find_info_tag(buf, 4, "x", "x=abcdefgh"), 1);
    EXPECT_STREQ(buf, "abc");
    // Names are compared on their first 127 characters.
    std::string name(127, 'n');
    std::string query = name + "tail=v";
    // The item's name is cut to its 127 leading characters before the comparison, so the tail is
    // ignored and the names are equal.
    EXPECT_EQ(find_info_tag(buf, sizeof buf, name.c_str(), query.c_str()), 1);
    EXPECT_STREQ(buf, "v");
    // Without a buffer the call serves as a plain test for presence.
    EXPECT_EQ(find_info_tag(nullptr, 0, "x", "x=1"), 1);
}

// Random texts from the characters the parsers care about, and a few arbitrary bytes: every
// parser answers 0 or an error, within its buffers (the sanitizers check the rest).
TEST(Parsers, ArbitraryTextNeverCrashes)
{
    static const char kAlphabet[] = "0123456789:.-+xX#@aAbBfFzZTtmsunow%HJMSYmdT \t\xff\x80";
    // The fixed seed produces the same texts on each run, so a failing one can be reproduced.
    uint64_t seed = 0x5eed;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of this kind of generator repeat after short periods, so the upper 31 bits
        // are used.
        return static_cast<unsigned>(seed >> 33);
    };
    LogCapture log;
    for (int i = 0; i < 20000; i++) {
        char text[48];
        // The length is at most 46, which leaves room for the terminator.
        size_t len = next() % (sizeof text - 1);
        // The array's closing zero is excluded from the choice, as it would end the text early.
        for (size_t k = 0; k < len; k++)
            text[k] = kAlphabet[next() % (sizeof kAlphabet - 1)];
        text[len] = '\0';
        Rational q{};
        int w = 0, h = 0;
        uint8_t rgba[4];
        int64_t t = 0;
        struct tm dt {};
        char value[8];
        // The remainder is at most INT_MAX - 1, so the limit runs from 1 to INT_MAX and adding 1
        // cannot overflow.
        EXPECT_LE(parse_ratio(&q, text, 1 + static_cast<int>(next() % INT_MAX), 0, nullptr), 0);
        EXPECT_LE(parse_video_size(&w, &h, text), 0);
        EXPECT_LE(parse_video_rate(&q, text), 0);
        // The length runs from -1, meaning the whole text, to 62, which is past the end of any
        // text built here.
        EXPECT_LE(parse_color(rgba, text, static_cast<int>(next() % 64) - 1, nullptr), 0);
        EXPECT_LE(parse_time(&t, text, 1), 0);
        EXPECT_LE(parse_time(&t, text, 0), 0);
        // The second half of the text serves as the format for the whole of it, so formats vary
        // too. A non-null result must point into the text or at its terminator.
        const char *end = small_strptime(text, text + len / 2, &dt);
        EXPECT_TRUE(end == nullptr || (end >= text && end <= text + len));
        EXPECT_GE(find_info_tag(value, sizeof value, "a", text), 0);
    }
}

} // namespace

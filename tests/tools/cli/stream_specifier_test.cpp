/*
 * Tests stream specifiers in two stages: parsing the text into a StreamSpec, and matching the
 * result against the streams of a container. Table-driven cases pin each parsed field or the exact
 * error text, and a small fixed container shows which streams a specifier selects. A final loop
 * feeds randomly edited specifiers through both stages. A successfully parsed StreamSpec can own
 * strings, so it is released with stream_spec_uninit after use.
 */
#include "tools/cli/stream_specifier.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/tools/log_capture.h"

namespace {

struct ParseCase {
    const char *spec;
    // Also decides what expected means: a result of zero or more compares it with describe(), a
    // negative one with the captured log.
    int ret;
    // On success: idx/list kind/list id/media type/no_apic/usable/disposition/metadata.
    const char *expected;
};

// Flattens a parsed specifier into one line so that a single comparison covers every listed field.
// Absent metadata strings print as a dash, which keeps m:title (no value) apart from a key with a
// value.
std::string describe(const StreamSpec &ss)
{
    char buf[256];
    snprintf(buf, sizeof(buf), "idx=%d list=%d:%lld type=%d apic=%d usable=%d disp=0x%x meta=%s:%s",
             ss.idx, ss.stream_list, (long long)ss.list_id, ss.media_type, ss.no_apic,
             ss.usable_only, ss.disposition, ss.meta_key ? ss.meta_key : "-",
             ss.meta_val ? ss.meta_val : "-");
    return buf;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses)
{
    const ParseCase &c = GetParam();
    LogCapture log(LOG_ERROR);
    // Left uninitialised on purpose, since the parser has to set every field that describe()
    // reads. Only a successful parse is followed by a release.
    StreamSpec ss;
    int ret = parse_stream_spec(&ss, c.spec, 0, nullptr);
    EXPECT_EQ(ret, c.ret) << c.spec;
    if (ret >= 0) {
        EXPECT_EQ(describe(ss), c.expected) << c.spec;
        stream_spec_uninit(&ss);
    } else {
        EXPECT_EQ(log.str(), c.expected) << c.spec;
    }
}

// Numbers follow C prefixes, so 0x10 is 16 and 010 is 8, and 99999999999 is clamped to 2147483647.
// The list kinds seen here are 1 for a stream ID, 2 for a program, 3 for a group ID and 4 for a
// group index. default+forced gives 0x1 | 0x40 = 0x41. A number may touch the next designator, as
// in g:2a, but a type letter may not, so va fails. An index or stream ID ends the specifier, which
// makes the tail of v:0:a and #5:v garbage.
INSTANTIATE_TEST_SUITE_P(
    Specifiers, ParseTest,
    ::testing::Values(
        ParseCase{"", 0, "idx=-1 list=0:0 type=-1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"v", 0, "idx=-1 list=0:0 type=0 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"v:1", 0, "idx=1 list=0:0 type=0 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"0x10", 0, "idx=16 list=0:0 type=-1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"010", 0, "idx=8 list=0:0 type=-1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"p:3:a", 0, "idx=-1 list=2:3 type=1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"m:language:eng", 0,
                  "idx=-1 list=0:0 type=-1 apic=0 usable=0 disp=0x0 meta=language:eng"},
        ParseCase{"s:m:title", 0, "idx=-1 list=0:0 type=3 apic=0 usable=0 disp=0x0 meta=title:-"},
        ParseCase{"m:a\\:b:'x:y'", 0,
                  "idx=-1 list=0:0 type=-1 apic=0 usable=0 disp=0x0 meta=a:b:x:y"},
        ParseCase{"V", 0, "idx=-1 list=0:0 type=0 apic=1 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"disp:default+forced", 0,
                  "idx=-1 list=0:0 type=-1 apic=0 usable=0 disp=0x41 meta=-:-"},
        ParseCase{"g:#7:v", 0, "idx=-1 list=3:7 type=0 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"g:i:7", 0, "idx=-1 list=3:7 type=-1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"g:2a", 0, "idx=-1 list=4:2 type=1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"#0x100", 0, "idx=-1 list=1:256 type=-1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"a:i:5", 0, "idx=-1 list=1:5 type=1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"a:u", 0, "idx=-1 list=0:0 type=1 apic=0 usable=1 disp=0x0 meta=-:-"},
        ParseCase{"99999999999", 0,
                  "idx=2147483647 list=0:0 type=-1 apic=0 usable=0 disp=0x0 meta=-:-"},
        ParseCase{"va", -EINVAL, "Trailing garbage at the end of a stream specifier: va\n"},
        ParseCase{"v:0:a", -EINVAL, "Trailing garbage at the end of a stream specifier: :a\n"},
        ParseCase{"#5:v", -EINVAL, "Trailing garbage at the end of a stream specifier: :v\n"},
        ParseCase{"v:a", -EINVAL, "Stream type specified multiple times\n"},
        ParseCase{"p:x", -EINVAL, "Expected program ID, got: x\n"},
        ParseCase{"g:", -EINVAL, "Expected stream group idx/ID, got: \n"},
        ParseCase{"#", -EINVAL, "Expected stream ID, got: \n"},
        ParseCase{"p:1:g:2", -EINVAL,
                  "Cannot combine multiple program/group designators in a single stream "
                  "specifier\n"},
        ParseCase{"disp:bogus", -EINVAL, "Invalid disposition specifier\n"},
        ParseCase{"disp:", -EINVAL, "Invalid disposition specifier\n"},
        ParseCase{"disp:default:disp:forced", -EINVAL, "Multiple disposition specifiers\n"},
        ParseCase{"m", -EINVAL, "Trailing garbage at the end of a stream specifier: m\n"},
        ParseCase{"ux", -EINVAL, "Trailing garbage at the end of a stream specifier: ux\n"}));

TEST(StreamSpecifier, RemainderWhenAllowed)
{
    StreamSpec ss;
    // The third argument permits a tail: parsing stops after index 0 and keeps what follows the
    // next colon. With 0 there, the similar v:0:a is an error.
    ASSERT_EQ(parse_stream_spec(&ss, "a:0:rest:more", 1, nullptr), 0);
    EXPECT_EQ(ss.media_type, SPEC_MEDIA_AUDIO);
    EXPECT_EQ(ss.idx, 0);
    EXPECT_STREQ(ss.remainder, "rest:more");
    stream_spec_uninit(&ss);
}

// Three video streams (the middle one an attached picture with metadata), two audio streams in
// program 3, and one stream group with identifier 7.
class MatchTest : public ::testing::Test {
  protected:
    // Keys and values alternate, and a null pointer ends the list.
    static constexpr const char *kEnglish[] = {"language", "eng", nullptr};
    // These are stream indexes, not stream IDs.
    static constexpr int kProgram[] = {3, 4};
    // Deliberately not in file order, so that a test can tell position in the group from position
    // in the container.
    static constexpr int kGroup[] = {2, 0};
    // Each row starts with index, ID, media type, disposition and metadata. Disposition 0x400
    // marks the attached picture, and 0x41 is default plus forced. Streams 1 and 4 have zero sizes
    // or rates and -1 formats, which is what makes them unusable for the u specifier.
    StreamSpecStream streams_[5] = {
        {0, 0x100, SPEC_MEDIA_VIDEO, 0x1, nullptr, 640, 480, 0, 0, 0, -1},
        {1, 0x101, SPEC_MEDIA_VIDEO, 0x400, kEnglish, 0, 0, -1, 0, 0, -1},
        {2, 0x102, SPEC_MEDIA_VIDEO, 0x41, nullptr, 320, 240, 0, 0, 0, -1},
        {3, 0x103, SPEC_MEDIA_AUDIO, 0x41, kEnglish, 0, 0, -1, 48000, 2, 1},
        {4, 0x104, SPEC_MEDIA_AUDIO, 0, nullptr, 0, 0, -1, 0, 0, -1},
    };
    StreamSpecSet programs_[1] = {{3, kProgram, 2}};
    StreamSpecSet groups_[1] = {{7, kGroup, 2}};
    StreamSpecContainer container_{streams_, 5, programs_, 1, groups_, 1};

    // The indexes of the streams `spec` selects.
    std::string matches(const char *spec)
    {
        std::string out;
        for (const StreamSpecStream &st : streams_) {
            int ret = check_stream_spec(&container_, &st, spec);
            // The text is parsed anew for each stream, so a malformed specifier already fails on
            // the first one.
            if (ret < 0)
                return "error";
            // Indexes are single digits here, so 34 means streams 3 and 4.
            if (ret)
                out += std::to_string(st.index);
        }
        return out;
    }
};

TEST_F(MatchTest, SelectsStreams)
{
    LogCapture log(LOG_WARNING);
    EXPECT_EQ(matches(""), "01234");
    EXPECT_EQ(matches("v"), "012");
    EXPECT_EQ(matches("v:1"), "1");
    EXPECT_EQ(matches("V"), "02");
    // An index counts only the streams that pass the rest of the specifier: V leaves 0 and 2, so
    // position 1 is stream 2.
    EXPECT_EQ(matches("V:1"), "2");
    EXPECT_EQ(matches("3"), "3");
    EXPECT_EQ(matches("p:3:a"), "34");
    EXPECT_EQ(matches("p:3:a:1"), "4");
    EXPECT_EQ(matches("m:language:eng"), "13");
    EXPECT_EQ(matches("m:language"), "13");
    EXPECT_EQ(matches("m:language:fre"), "");
    // All named dispositions are required; stream 0 has only 0x1 and is left out.
    EXPECT_EQ(matches("disp:default+forced"), "23");
    EXPECT_EQ(matches("g:#7:v"), "02");
    // Position 0 follows the group's own order of 2, 0 and therefore selects stream 2.
    EXPECT_EQ(matches("g:0:0"), "2");
    EXPECT_EQ(matches("#0x100"), "0");
    EXPECT_EQ(matches("#0x104"), "4");
    EXPECT_EQ(matches("u"), "023");
    EXPECT_EQ(matches("a:u"), "3");
    // The selections above, including the empty result for fre, must not warn; only a missing
    // program or group does.
    EXPECT_EQ(log.str(), "");
    // Called directly for one stream because matches() would repeat each warning five times.
    EXPECT_EQ(check_stream_spec(&container_, &streams_[0], "p:9"), 0);
    EXPECT_EQ(check_stream_spec(&container_, &streams_[0], "g:#9"), 0);
    EXPECT_EQ(check_stream_spec(&container_, &streams_[0], "g:1"), 0);
    EXPECT_EQ(log.str(),
              "No program with ID 9 exists, stream specifier can never match\n"
              "No stream group with group ID 9 exists, stream specifier can never match\n"
              "No stream group with group index 1 exists, stream specifier can never "
              "match\n");
    // Placed after the log comparison, since the parse error adds a message of its own.
    EXPECT_EQ(matches("va"), "error");
}

// Random and mutated specifiers never crash and always either parse or fail with EINVAL.
TEST(StreamSpecifier, HostileInputNeverCrashes)
{
    LogCapture log(LOG_QUIET);
    // Valid forms to mutate, plus a lone backslash and quotes that are left open, to reach the
    // unescaping code.
    const char *seeds[] = {"v:0",    "p:3:a:1", "m:'k\\':v", "g:#7:v", "disp:default+forced",
                           "#0x100", "a:u",     "\\",        "'"};
    const char alphabet[] = "vVasdtgpimu#:x0123456789+_'\\disp\xff\x80 ";
    // The fixed seed gives the same inputs on every run, so a failing text can be reproduced.
    std::mt19937 rng(1234);
    StreamSpecStream st{0, 0, SPEC_MEDIA_VIDEO, 0, nullptr, 1, 1, 0, 0, 0, -1};
    StreamSpecContainer s{&st, 1, nullptr, 0, nullptr, 0};
    for (int round = 0; round < 20000; round++) {
        std::string text = seeds[round % std::size(seeds)];
        int edits = rng() % 6;
        for (int e = 0; e < edits; e++) {
            // The extra position allows insertion at the very end; an overwrite wraps it back into
            // range below.
            size_t pos = text.empty() ? 0 : rng() % (text.size() + 1);
            // Subtracting 1 leaves out the terminating zero, which would cut the text short when
            // passed as a C string.
            char c = alphabet[rng() % (sizeof(alphabet) - 1)];
            // Empty text must take the insert branch, as the overwrite would compute a remainder
            // by zero.
            if (rng() % 2 || text.empty())
                text.insert(pos, 1, c);
            else
                text[pos % text.size()] = c;
        }
        StreamSpec ss;
        // The random third argument switches between allowing and rejecting a remainder.
        int ret = parse_stream_spec(&ss, text.c_str(), rng() % 2, nullptr);
        ASSERT_TRUE(ret == 0 || ret == -EINVAL) << text;
        if (ret == 0) {
            // The result is ignored: any answer will do as long as matching copes with whatever
            // the parser accepted.
            match_stream_spec(&ss, &s, &st, nullptr);
            stream_spec_uninit(&ss);
        }
    }
}

} // namespace

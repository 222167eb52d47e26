// Options as text: the help listing, serialisation, key-value lists and dictionaries.
#include "util/opt/opt.h"
#include "util/parse/expr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <string>

#include "tests/util/opt/opt_test_context.h"
#include "util/error.h"
#include "util/mem.h"

namespace {

using opt_test::Fixture;
using opt_test::LogCapture;

// The class pointer comes first because the option functions receive a bare object pointer and
// find the class there. blob_size and nb_list have no table entries of their own; as in
// TestContext, each directly follows the pointer it belongs to, so keep the pairs together.
struct ShowContext {
    const Class *cls;
    int speed;
    uint32_t mode;
    double ratio;
    char *name;
    uint8_t *blob;
    int blob_size;
    int *list;
    unsigned nb_list;
    int64_t dur;
    int hidden;
    int on;
};

const ArrayOptionDef list_def = {"1,2", 0, 0, 0};

#define OFF(field) int(offsetof(ShowContext, field))
// The flags differ from entry to entry so that the letter columns of the listing are exercised,
// and the defaults are picked for their special texts, such as a number that equals a named
// constant.
const Option show_options[] = {
    {"speed",
     "how fast",
     OFF(speed),
     OPT_TYPE_INT,
     {.i64 = 3},
     0,
     INT_MAX,
     OPTION_ENCODING | OPTION_VIDEO,
     "speed"},
    {"slow",
     "slowly",
     0,
     OPT_TYPE_CONST,
     {.i64 = 1},
     0,
     0,
     OPTION_ENCODING | OPTION_VIDEO,
     "speed"},
    {"fast",
     "quickly",
     0,
     OPT_TYPE_CONST,
     {.i64 = 3},
     0,
     0,
     OPTION_ENCODING | OPTION_VIDEO,
     "speed"},
    {"mode",
     "modes",
     OFF(mode),
     OPT_TYPE_FLAGS,
     {.i64 = 3},
     0,
     UINT_MAX,
     OPTION_DECODING | OPTION_AUDIO,
     "m"},
    {"a", "mode a", 0, OPT_TYPE_CONST, {.i64 = 1}, 0, 0, OPTION_DECODING, "m"},
    {"b", "mode b", 0, OPT_TYPE_CONST, {.i64 = 2}, 0, 0, OPTION_DECODING, "m"},
    {"ratio",
     "a ratio",
     OFF(ratio),
     OPT_TYPE_DOUBLE,
     {.dbl = 0.5},
     -DBL_MAX,
     DBL_MAX,
     OPTION_FILTERING | OPTION_RUNTIME,
     nullptr},
    {"name",
     "the name",
     OFF(name),
     OPT_TYPE_STRING,
     {.str = "x y"},
     0,
     0,
     OPTION_ENCODING | OPTION_EXPORT | OPTION_READONLY,
     nullptr},
    {"blob",
     "some bytes",
     OFF(blob),
     OPT_TYPE_BINARY,
     {.str = "00"},
     0,
     0,
     OPTION_ENCODING,
     nullptr},
    {"list",
     "a list",
     OFF(list),
     OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY,
     {.arr = &list_def},
     0,
     9,
     OPTION_ENCODING,
     nullptr},
    {"dur",
     "a duration",
     OFF(dur),
     OPT_TYPE_DURATION,
     {.i64 = 90000000},
     0,
     double(INT64_MAX),
     OPTION_ENCODING | OPTION_DEPRECATED,
     nullptr},
    {"hidden",
     "not shown",
     OFF(hidden),
     OPT_TYPE_INT,
     {.i64 = 0},
     0,
     1,
     OPTION_ENCODING | OPTION_SUBTITLE,
     nullptr},
    {"on", "a switch", OFF(on), OPT_TYPE_BOOL, {.i64 = 1}, -1, 1, OPTION_BSF, nullptr},
    {},
};
#undef OFF

// The members left out are zero, so this class has no child callbacks and the listing stays with
// its own options.
const Class show_class = {"Show", default_instance_name, show_options, LIBUTIL_VERSION_INT};

// Pins the whole listing character by character, so a change of column width or wording has to be
// repeated here.
TEST(OptShow, ExactLines)
{
    // Only the class is set and the defaults are not applied; the fields stay zero, so the
    // defaults in the listing must come from the table.
    ShowContext ctx{&show_class};
    LogCapture log;
    // One bit of the first mask is enough to be listed, while a bit of the second excludes:
    // "hidden" passes with OPTION_ENCODING but is dropped for OPTION_SUBTITLE.
    EXPECT_EQ(opt_show(&ctx, nullptr,
                       OPTION_ENCODING | OPTION_DECODING | OPTION_FILTERING | OPTION_BSF,
                       OPTION_SUBTITLE),
              0);
    // Defaults are shown by name where one fits: speed 3 equals the constant "fast", and mode 3 is
    // 1|2, so a+b. The duration of 90000000 microseconds is 90 seconds, hence 1:30. The filtering
    // option "ratio" has no leading dash, and the binary default is left out.
    const std::string want =
        "Show options:\n"
        "  -speed             <int>        E..V....... how fast (from 0 to INT_MAX) (default "
        "fast)\n"
        "     slow            1            E..V....... slowly\n"
        "     fast            3            E..V....... quickly\n"
        "  -mode              <flags>      .D..A...... modes (default a+b)\n"
        "     a                            .D......... mode a\n"
        "     b                            .D......... mode b\n"
        "  ratio             <double>     ..F......T. a ratio (from -DBL_MAX to DBL_MAX) "
        "(default 0.5)\n"
        "  -name              <string>     E.....XR... the name (default \"x y\")\n"
        "  -blob              <binary>     E.......... some bytes\n"
        "  -list              [int       ] E.......... a list (default 1,2)\n"
        "  -dur               <duration>   E.........P a duration (default 1:30)\n"
        "  -on                <boolean>    ........B.. a switch (default true)\n";
    EXPECT_EQ(log.text(), want);
    // The text filtered by level equals the whole text, so the complete listing was logged at
    // LOG_INFO.
    for (int level : {LOG_INFO})
        EXPECT_EQ(log.text(level), want);
}

TEST(OptShow, DefaultsOfEveryKind)
{
    Fixture f(false);
    LogCapture log;
    // -1 has every bit set, and 0 rejects nothing. The options looked for below carry
    // OPTION_DECODING, hence the D in their lines.
    opt_show(f.obj(), nullptr, -1, 0);
    std::string text = log.text();
    // Values with a meaning of their own are translated: -1 is "none" for a pixel format and
    // "auto" for a boolean, and 0.75 becomes 3/4. strs has no default text, so its line ends after
    // the flags. The double space comes from the null help text.
    const char *expected[] = {
        "  -num64             <int64>      .D.........  (from I64_MIN to I64_MAX) (default 0)\n",
        "  -q                 <rational>   .D.........  (from -1000 to 1000) (default 3/4)\n",
        "  -dict              <dictionary> .D.........  (default \"a=1:b=2\")\n",
        "  -pix               <pix_fmt>    .D.........  (default none)\n",
        "  -u32               <unsigned>   .D.........  (from 0 to UINT32_MAX) (default 7)\n",
        "  -bool              <boolean>    .D.........  (default auto)\n",
        "  -strs              [string    ] .D......... \n",
        "  -layout            <channel_layout> .D.........  (default \"stereo\")\n",
    };
    // Looks for single lines rather than the whole text, so adding an option to the shared table
    // does not break this test.
    for (const char *line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

TEST(OptGet, DurationTexts)
{
    // Minutes appear only above 60 seconds and hours only above 3600: 60 seconds stay "60", 3600
    // give "60:00", and one microsecond more gives "1:00:00.000001". Trailing zeros of the
    // fraction are dropped. The two extremes have names; INT64_MIN + 1 is the largest negative
    // value written out, 2562047788 hours and 54.775807 seconds.
    struct Case {
        int64_t us;
        const char *text;
    } cases[] = {
        {0, "0"},
        {1500000, "1.5"},
        {60000000, "60"},
        {90000000, "1:30"},
        {3600000000, "60:00"},
        {3600000001, "1:00:00.000001"},
        {-1500000, "-1.5"},
        {1, "0.000001"},
        {INT64_MAX, "INT64_MAX"},
        {INT64_MIN, "INT64_MIN"},
        {INT64_MIN + 1, "-2562047788:00:54.775807"},
    };
    Fixture f;
    for (const Case &c : cases) {
        // Written straight into the field, since the option's range starts at 0 and some cases are
        // negative.
        f.ctx.dur = c.us;
        EXPECT_EQ(f.get("dur"), c.text) << c.us;
    }
}

TEST(OptGet, AbsentStringAndTooLongNumbers)
{
    Fixture f;
    // Removes the default "hello" and leaves a null pointer, which is what makes the string
    // absent.
    mem_freep(&f.ctx.str);
    // An invalid non-null start value, so the null found afterwards must have been written by
    // opt_get.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(opt_get(f.obj(), "str", OPT_ALLOW_NULL, &text), 0);
    EXPECT_EQ(text, nullptr);
    // Without OPT_ALLOW_NULL the same absent string reads as an empty text.
    EXPECT_EQ(f.get("str"), "");
    f.ctx.dbl = DBL_MAX; // "%f" of it does not fit the number buffer
    EXPECT_EQ(f.get("dbl"), "(error -22)");
    // depth belongs to the child, so it is found only once SEARCH_CHILDREN is given.
    EXPECT_EQ(opt_get(f.obj(), "depth", 0, &text), ERR_OPTION_NOT_FOUND);
    EXPECT_EQ(f.get("depth", SEARCH_CHILDREN), "2");
}

// Sets options from a text, serialises them, and feeds the result to a second object, whose own
// output must match.
TEST(OptSerialize, RoundTripsThroughSetOptionsString)
{
    Fixture f;
    f.ctx.ro = 1; // read-only options keep what the object put there
    // Two levels of escapes: one for the list, one for the array.
    ASSERT_GE(set_options_string(f.obj(),
                                 "str=a\\:b=c:num=7:dict=k\\=v\\:w\\=x:strs=p|q\\\\|r:"
                                 "ints=5,6:flags=a+b",
                                 "=", ":"),
              0);
    char *text = nullptr;
    // Only values that differ from their defaults are written, in table order rather than in the
    // order they were set. Flags come out as hexadecimal, a+b being 1|2 = 3. The "=" inside str
    // gains a backslash although the input had none there. The array text q\\|r loses one
    // backslash to the list and one to the array, leaving the elements "p" and "q|r".
    ASSERT_EQ(opt_serialize(f.obj(), 0, OPT_SERIALIZE_SKIP_DEFAULTS, &text, '=', ':'), 0);
    EXPECT_STREQ(text, "flags=0x00000003:num=7:str=a\\:b\\=c:dict=k\\=v\\:w\\=x:ints=5,6:"
                       "strs=p|q\\\\|r");
    Fixture back;
    // The second object needs the same value, or ro would differ from its default of 1 and show up
    // in the output.
    back.ctx.ro = 1;
    // Six is the number of pairs in the text, which also shows that no escaped separator split a
    // value.
    EXPECT_EQ(set_options_string(back.obj(), text, "=", ":"), 6);
    char *again = nullptr;
    ASSERT_EQ(opt_serialize(back.obj(), 0, OPT_SERIALIZE_SKIP_DEFAULTS, &again, '=', ':'), 0);
    EXPECT_STREQ(again, text);
    mem_free(text);
    mem_free(again);

    // Everything, then options carrying exactly the given flags, then children first.
    ASSERT_EQ(opt_serialize(f.obj(), 0, 0, &text, '=', ':'), 0);
    EXPECT_NE(std::string(text).find("ro=1:rt=0:dep=0"), std::string::npos) << text;
    mem_free(text);
    // With the exact flag, an option must carry OPTION_ENCODING and nothing else. That leaves num;
    // the constant "seven" shares the flag but has no value to write.
    ASSERT_EQ(
        opt_serialize(f.obj(), OPTION_ENCODING, OPT_SERIALIZE_OPT_FLAGS_EXACT, &text, '=', ':'), 0);
    EXPECT_STREQ(text, "num=7");
    mem_free(text);
    f.ctx.child.depth = 4;
    // Children are searched and depth is no longer at its default, yet it stays out because it
    // lacks OPTION_VIDEO.
    ASSERT_EQ(opt_serialize(f.obj(), OPTION_VIDEO,
                            OPT_SERIALIZE_SKIP_DEFAULTS | OPT_SERIALIZE_SEARCH_CHILDREN, &text, '=',
                            ':'),
              0);
    EXPECT_STREQ(text, "flags=0x00000003");
    mem_free(text);
    ASSERT_EQ(opt_serialize(f.obj(), 0, OPT_SERIALIZE_SKIP_DEFAULTS | OPT_SERIALIZE_SEARCH_CHILDREN,
                            &text, '#', ';'),
              0);
    // rfind with position 0 can match only at the start, so this is a prefix test: the child's
    // depth precedes the parent's options.
    EXPECT_EQ(std::string(text).rfind("depth#4;flags#0x00000003;", 0), 0u) << text;
    mem_free(text);

    LogCapture log;
    // Refused are two equal separators, the backslash, which is the escape character, and the NUL
    // character. On entry text still holds the pointer freed above, so the null check proves that
    // a failing call resets it.
    for (auto [kv, pair] : {std::pair{'=', '='}, {'\\', ':'}, {'=', '\0'}}) {
        EXPECT_EQ(opt_serialize(f.obj(), 0, 0, &text, kv, pair), -EINVAL);
        EXPECT_EQ(text, nullptr);
    }
    EXPECT_NE(log.text().find("Invalid separator(s) found."), std::string::npos);
}

// Success returns the number of pairs set, failure a negative error code.
TEST(SetOptionsString, CountsAndErrors)
{
    // A trailing ":" adds no pair, and spaces around keys and values are ignored. num=99 exceeds
    // the maximum of 10 and gives -ERANGE, even though the pair before it was valid.
    struct Case {
        const char *text;
        int ret;
        const char *message;
    } cases[] = {
        {"num=3:str=x", 2, nullptr},
        {"", 0, nullptr},
        {"num=3:", 1, nullptr},
        {" num = 4 : depth = 7 ", 2, nullptr},
        {"num", -EINVAL, "Missing key or no key/value separator found after key 'num'\n"},
        {"=3", -EINVAL, "Missing key or no key/value separator found after key ''\n"},
        {"nope=1", ERR_OPTION_NOT_FOUND, "Key 'nope' not found.\n"},
        {"num=3:num=99", -ERANGE, nullptr},
    };
    // Each case gets a new object and a new log, so no value or message carries over.
    for (const Case &c : cases) {
        Fixture f;
        LogCapture log;
        EXPECT_EQ(set_options_string(f.obj(), c.text, "=", ":"), c.ret) << c.text;
        if (c.message)
            EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    Fixture f;
    EXPECT_EQ(set_options_string(f.obj(), " num = 4 : depth = 7 ", "=", ":"), 2);
    EXPECT_EQ(f.ctx.num, 4);
    // depth was reached without asking for it: this function searches children by itself.
    EXPECT_EQ(f.ctx.child.depth, 7);
}

// Values of a list are evaluated against the budget of the scope they run in, so hostile lists
// end in bounded time; a plain number needs no evaluation.
TEST(SetOptionsString, ValuesDrawOnTheEvaluationBudgetInForce)
{
    Fixture f;
    LogCapture log;
    // A budget of 0 makes any evaluation fail, so only values that are plain numbers can still be
    // set.
    ExprStepScope spent(0);
    EXPECT_LT(set_options_string(f.obj(), "num=1+1", "=", ":"), 0);
    EXPECT_EQ(set_options_string(f.obj(), "num=3", "=", ":"), 1);
    EXPECT_EQ(f.ctx.num, 3);
}

// Bare values take their names from the shorthand list in order, here "3" for num and "abc" for
// str. The list ends with a null, and a null list means no shorthand.
TEST(OptSetFromString, ShorthandThenNamedPairs)
{
    const char *const shorthand[] = {"num", "str", nullptr};
    Fixture f;
    EXPECT_EQ(opt_set_from_string(f.obj(), "3:abc:dbl=2", shorthand, "=", ":"), 3);
    EXPECT_EQ(f.ctx.num, 3);
    EXPECT_STREQ(f.ctx.str, "abc");
    EXPECT_EQ(f.ctx.dbl, 2.0);

    // A named pair ends the shorthand: a later bare value has no name.
    LogCapture log;
    EXPECT_EQ(opt_set_from_string(f.obj(), "str=q:4", shorthand, "=", ":"), -EINVAL);
    // The pair before the error stays applied; a failing call does not roll back.
    EXPECT_STREQ(f.ctx.str, "q");
    EXPECT_NE(log.text().find("No option name near '4'\n"), std::string::npos) << log.text();
    // Three bare values but only two shorthand names, so the third has none.
    EXPECT_EQ(opt_set_from_string(f.obj(), "1:2:3", shorthand, "=", ":"), -EINVAL);
    EXPECT_EQ(opt_set_from_string(f.obj(), "nope=1", shorthand, "=", ":"), ERR_OPTION_NOT_FOUND);
    EXPECT_NE(log.text().find("Option 'nope' not found\n"), std::string::npos);
    // No child search here.
    EXPECT_EQ(opt_set_from_string(f.obj(), "depth=1", nullptr, "=", ":"), ERR_OPTION_NOT_FOUND);
    EXPECT_EQ(opt_set_from_string(f.obj(), "", shorthand, "=", ":"), 0);
}

TEST(GetKeyValue, KeysAreWordCharacters)
{
    // rest is where the parse position must end: on the pair separator, not behind it, and at the
    // start again after a failure. Quotes let a value contain ":". With an implicit key allowed,
    // "a b=1" is one value, because a space cannot be part of a key.
    struct Case {
        const char *text;
        unsigned flags;
        int ret;
        const char *key, *value, *rest;
    } cases[] = {
        {"a=1:b=2", 0, 0, "a", "1", ":b=2"},
        {"  k.x/y_z-w = v v :x", 0, 0, "k.x/y_z-w", "v v", ":x"},
        {"k='a:b'", 0, 0, "k", "a:b", ""},
        {"value", OPT_FLAG_IMPLICIT_KEY, 0, nullptr, "value", ""},
        {"a b=1", OPT_FLAG_IMPLICIT_KEY, 0, nullptr, "a b=1", ""},
        {"value", 0, -EINVAL, nullptr, nullptr, "value"},
        {"=v", 0, -EINVAL, nullptr, nullptr, "=v"},
    };
    for (const Case &c : cases) {
        const char *p = c.text;
        // Both start as invalid non-null pointers, so the comparisons also show that they are
        // overwritten when there is no key or the call fails.
        char *key = reinterpret_cast<char *>(1), *value = reinterpret_cast<char *>(1);
        EXPECT_EQ(get_key_value(&p, "=", ":", c.flags, &key, &value), c.ret) << c.text;
        EXPECT_EQ(key ? std::string(key) : "(null)", c.key ? c.key : "(null)") << c.text;
        EXPECT_EQ(value ? std::string(value) : "(null)", c.value ? c.value : "(null)") << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
        mem_free(key);
        mem_free(value);
    }
}

TEST(OptSetDict, KeepsOnlyUnusedEntries)
{
    Fixture f;
    Dictionary *d = nullptr;
    dict_set(&d, "num", "2", 0);
    dict_set(&d, "unknown", "x", 0);
    dict_set(&d, "depth", "3", 0);
    dict_set(&d, "other", "y", 0);
    // Entries that set an option are removed and the others keep their order. depth remains since
    // this call does not look at the child.
    EXPECT_EQ(opt_set_dict(f.obj(), &d), 0);
    EXPECT_EQ(f.ctx.num, 2);
    ASSERT_EQ(dict_count(d), 3);
    EXPECT_STREQ(d->elems[0].key, "unknown");
    EXPECT_STREQ(d->elems[1].key, "depth");
    EXPECT_STREQ(d->elems[2].key, "other");

    EXPECT_EQ(opt_set_dict_search(f.obj(), &d, SEARCH_CHILDREN), 0);
    EXPECT_EQ(f.ctx.child.depth, 3);
    // Only "unknown" and "other" are left.
    ASSERT_EQ(dict_count(d), 2);

    // Above the maximum of 10. The entry joins the two left over, which makes the three counted
    // below.
    dict_set(&d, "num", "99", 0);
    LogCapture log;
    EXPECT_EQ(opt_set_dict(f.obj(), &d), -ERANGE);
    EXPECT_NE(log.text().find("Error setting option num to value 99.\n"), std::string::npos);
    EXPECT_EQ(dict_count(d), 3); // untouched on failure
    dict_free(&d);

    dict_set(&d, "num", "1", 0);
    EXPECT_EQ(opt_set_dict(f.obj(), &d), 0);
    // Once all entries are used the dictionary itself is gone, so there is nothing left to free.
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(opt_set_dict(f.obj(), nullptr), 0);
}

} // namespace

/*
 * Exercises options set from text and through typed calls, along with defaults, copies, lookups
 * and ranges. A Fixture supplies a context whose options already hold their defaults; a test sets
 * options by name, then checks the return code, the field itself or the text read back with get.
 * LogCapture collects the messages logged meanwhile. Tests that need special options declare a
 * small context, an option table and a Class of their own, tied together by field offsets and by
 * the class pointer in the context's first field.
 */
#include "util/opt/opt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/util/opt/opt_test_context.h"
#include "util/error.h"
#include "util/mem.h"

namespace {

using opt_test::Fixture;
using opt_test::LogCapture;

// A row for an option that does not exist has a null after, because there is nothing to read back.
struct SetCase {
    const char *name;
    const char *text;
    int ret;
    const char *after; // the value read back
};

// Each row gets a new Fixture, so a refused text must read back as the default, such as 5 for num.
// Null text has no single meaning: it empties str, bin and dict, gives 0x0 for size and 0 for dur,
// and is refused for num and layout.
TEST(OptSet, EveryTypeFromText)
{
    // With default 5 and range 0 to 10, num turns "default*2" into 10 and refuses "11"; "010" is
    // decimal 10, not octal. 9007199254740993 is 2^53 + 1, which a double cannot hold, so that row
    // fails if integers are parsed through one. 9223372036854775808 is one past the largest int64
    // and is clamped, while 1e19 is refused. Arrays check both the element count and the range of
    // the elements, and a backslash keeps a separator inside a string element.
    const SetCase cases[] = {
        {"num", "max", 0, "10"},
        {"num", "min", 0, "0"},
        {"num", "11", -ERANGE, "5"},
        {"num", "default*2", 0, "10"},
        {"num", "seven", 0, "7"},
        {"num", "seven+1", 0, "8"},
        {"num", "0x3", 0, "3"},
        {"num", "010", 0, "10"},
        {"num", "bogus", -EINVAL, "5"},
        {"num", nullptr, -EINVAL, "5"},
        {"num", "", -EINVAL, "5"},
        {"num64", "9223372036854775807", 0, "9223372036854775807"},
        {"num64", "-9223372036854775808", 0, "-9223372036854775808"},
        {"num64", "-5", 0, "-5"},
        {"num64", "9007199254740993", 0, "9007199254740993"},
        {"num64", "9223372036854775808", 0, "9223372036854775807"},
        {"num64", "1e19", -ERANGE, "0"},
        {"dbl", "1.5", 0, "1.500000"},
        {"dbl", "1k", -ERANGE, "0.500000"},
        {"dbl", "min", 0, "-100.000000"},
        {"flt", "0.25", 0, "0.250000"},
        {"str", "abc", 0, "abc"},
        {"str", nullptr, 0, ""},
        {"q", "16:9", 0, "16/9"},
        {"q", "16/9", 0, "16/9"},
        {"q", "1.5", 0, "3/2"},
        {"q", "-2/4", 0, "-2/4"},
        {"q", "2000", -ERANGE, "3/4"},
        {"bin", "0aFF", 0, "0AFF"},
        {"bin", "abc", -EINVAL, "0102"},
        {"bin", "zz", -EINVAL, "0102"},
        {"bin", "", 0, ""},
        {"bin", nullptr, 0, ""},
        {"dict", "x=1:y=2", 0, "x=1:y=2"},
        {"dict", "x=", -EINVAL, "a=1:b=2"},
        {"dict", nullptr, 0, ""},
        {"u64", "18446744073709551615", 0, "18446744073709551615"},
        {"u64", "9223372036854775808", 0, "9223372036854775808"},
        {"u64", "-1", -ERANGE, "3"},
        {"u64", "18446744073709551614", 0, "18446744073709551614"},
        {"u64", "0x8000000000000001", 0, "9223372036854775809"},
        {"u64", "18446744073709551616", 0, "18446744073709551615"},
        {"size", "1280x720", 0, "1280x720"},
        {"size", "none", 0, "0x0"},
        {"size", nullptr, 0, "0x0"},
        {"size", "bad", -EINVAL, "320x240"},
        {"pix", "yuv420p", 0, "yuv420p"},
        {"pix", "0", 0, "yuv420p"},
        {"pix", "272", -EINVAL, "none"},
        {"pix", "nosuchformat", -EINVAL, "none"},
        {"smp", "s16", 0, "s16"},
        {"smp", "0x1", 0, "s16"},
        {"smp", "12", -EINVAL, "none"},
        {"smp", nullptr, 0, "none"},
        {"rate", "30000/1001", 0, "30000/1001"},
        {"rate", "bad", -EINVAL, "25/1"},
        {"dur", "1:30", 0, "1:30"},
        {"dur", "1.5", 0, "1.5"},
        {"dur", "-1", -ERANGE, "1"},
        {"dur", nullptr, 0, "0"},
        {"color", "0x11223344", 0, "0x11223344"},
        {"color", "nocolor", -EINVAL, "0xff0000ff"},
        {"color", nullptr, 0, "0xff0000ff"},
        {"bool", "Yes", 0, "true"},
        {"bool", "off", 0, "false"},
        {"bool", "auto", 0, "auto"},
        {"bool", "1", 0, "true"},
        {"bool", "2", -EINVAL, "auto"},
        {"bool", "AUTO", -EINVAL, "auto"},
        {"bool", nullptr, 0, "auto"},
        {"layout", "5.1", 0, "5.1"},
        {"layout", "nonsense", -EINVAL, "stereo"},
        {"layout", nullptr, -EINVAL, "stereo"},
        {"u32", "4294967295", 0, "4294967295"},
        {"u32", "4294967296", -ERANGE, "7"},
        {"ints", "3,4,5", 0, "3,4,5"},
        {"ints", "1,2,3,4", -EINVAL, "1,2"},
        {"ints", "", -EINVAL, "1,2"},
        {"ints", "7,101", -ERANGE, "1,2"},
        {"strs", "a|b\\|c|d\\\\", 0, "a|b\\|c|d\\\\"},
        {"strs", "x|", 0, "x|"},
        {"strs", nullptr, 0, ""},
        {"ro", "2", -EINVAL, "0"},
        {"nosuch", "1", ERR_OPTION_NOT_FOUND, nullptr},
    };
    LogCapture quiet;
    for (const SetCase &c : cases) {
        Fixture f;
        // Adding a null pointer to a std::string is undefined behaviour, so null text gets a
        // printable substitute.
        SCOPED_TRACE(std::string(c.name) + " = " + (c.text ? c.text : "(null)"));
        EXPECT_EQ(opt_set(f.obj(), c.name, c.text, 0), c.ret);
        if (c.after)
            EXPECT_EQ(f.get(c.name), c.after);
    }
}

TEST(OptSet, ParseFailuresSayWhatFailed)
{
    struct Case {
        const char *name, *text, *message;
    } cases[] = {
        {"num", "bogus", "Unable to parse \"num\" option value \"bogus\"\n"},
        {"num", "11", "Value 11.000000 for parameter 'num' out of range [0 - 10]\n"},
        {"size", "bad", "Unable to parse \"size\" option value \"bad\" as image size\n"},
        {"pix", "272", "Unable to parse \"pix\" option value \"272\" as pixel format\n"},
        {"smp", "x", "Unable to parse \"smp\" option value \"x\" as sample format\n"},
        {"rate", "x", "Unable to parse \"rate\" option value \"x\" as video rate\n"},
        {"dur", "x", "Unable to parse \"dur\" option value \"x\" as duration\n"},
        {"dur", "-1", "Value -1.000000 for parameter 'dur' out of range [0 - 9.22337e+12]\n"},
        {"color", "x", "Unable to parse \"color\" option value \"x\" as color\n"},
        {"bool", "2", "Unable to parse \"bool\" option value \"2\" as boolean\n"},
        {"layout", "x", "Unable to parse \"layout\" option value \"x\" as channel layout\n"},
        {"ints", "1,2,3,4", "Cannot assign more than 3 elements to array option ints\n"},
        {"ints", "", "Cannot assign fewer than 1 elements to array option ints\n"},
        {"dep", "1", "The \"dep\" option is deprecated: use num instead\n"},
    };
    for (const Case &c : cases) {
        Fixture f;
        // Declared after the fixture and anew for each row, so text() holds what this row's
        // opt_set logged and nothing from earlier rows.
        LogCapture log;
        opt_set(f.obj(), c.name, c.text, 0);
        EXPECT_NE(log.text().find(c.message), std::string::npos)
            << c.name << "=" << c.text << " logged: " << log.text();
    }
}

// The option allows 2 to 5000, but the format type has its own upper end, so the range in force is
// the overlap of the two, 2 to 271. That is why 1 is refused here although it is a valid format
// number, and why the message names 271 and not 5000.
TEST(OptSet, FormatRangesFollowTheOptionLimits)
{
    struct PixContext {
        const Class *cls;
        int pix;
    };
    // The empty last entry ends the table; opt functions walk the options until they reach it.
    static const Option options[] = {
        {"pix",
         nullptr,
         int(offsetof(PixContext, pix)),
         OPT_TYPE_PIXEL_FMT,
         {.i64 = 0},
         2,
         5000,
         0,
         nullptr},
        {},
    };
    static const Class cls = {"Fmt", default_instance_name, options, LIBUTIL_VERSION_INT};
    PixContext ctx = {&cls, 3};
    LogCapture log;
    EXPECT_EQ(opt_set(&ctx, "pix", "1", 0), -ERANGE);
    EXPECT_NE(log.text().find("Value 1 for parameter 'pix' out of pixel format range [2 - 271]\n"),
              std::string::npos)
        << log.text();
    // Null text asks for no format, and that value is held to the same lower limit of 2.
    EXPECT_EQ(opt_set(&ctx, "pix", nullptr, 0), -ERANGE);
    EXPECT_EQ(opt_set(&ctx, "pix", "271", 0), 0);
    EXPECT_EQ(ctx.pix, 271);
}

// The constants are a = 1, b = 2 and c = 4. A text without a leading sign replaces the old value,
// so "a+c" on 7 gives 1 + 4 = 5. A leading sign edits it: "-b" on 7 clears bit 2 and leaves 5, and
// "+a-c" leaves 3. Tokens are applied one by one, so "+a+nope" returns -EINVAL with a already set.
TEST(OptSet, FlagsTokensAndConstants)
{
    struct Case {
        uint32_t start;
        const char *text;
        int ret;
        uint32_t after;
    } cases[] = {
        {7, "-b", 0, 5},
        {7, "a+c", 0, 5},
        {7, "+a-c", 0, 3},
        {0, "all", 0, 0xFFFFFFFF},
        {7, "none", 0, 0},
        {0, "+b+a", 0, 3},
        {5, "-all", 0, 0},
        {0, "0x10+a", 0, 0x11},
        {0, "+a+nope", -EINVAL, 1},
        {0, "1.5", -ERANGE, 0},
        {0, "4294967296", -ERANGE, 0},
        {0, "-2", 0, 0},
        {0, "", -EINVAL, 0},
    };
    LogCapture quiet;
    for (const Case &c : cases) {
        Fixture f;
        f.ctx.flags = c.start;
        EXPECT_EQ(opt_set(f.obj(), "flags", c.text, 0), c.ret) << c.text;
        EXPECT_EQ(f.ctx.flags, c.after) << c.text;
    }
    Fixture f;
    f.ctx.flags = 2;
    EXPECT_EQ(f.get("flags"), "0x00000002");
    // The result is the matching bits, 2 for b, and not 1. An unknown constant or option gives 0
    // rather than an error code, so callers cannot tell it from a flag that is not set.
    EXPECT_EQ(opt_flag_is_set(f.obj(), "flags", "b"), 2);
    EXPECT_EQ(opt_flag_is_set(f.obj(), "flags", "a"), 0);
    EXPECT_EQ(opt_flag_is_set(f.obj(), "flags", "nope"), 0);
    EXPECT_EQ(opt_flag_is_set(f.obj(), "nope", "a"), 0);
}

TEST(OptSet, FlagsTokenTooLongIsRefused)
{
    Fixture f;
    LogCapture log;
    // A number too large for the field gives -ERANGE, as "4294967296" does in the table above. The
    // 300 digits must give -EINVAL instead, which shows that the token is turned down before it is
    // evaluated.
    std::string text = "+a+" + std::string(300, '1');
    EXPECT_EQ(opt_set(f.obj(), "flags", text.c_str(), 0), -EINVAL);
    EXPECT_EQ(f.ctx.flags, 1u); // tokens before the fault stay applied
    EXPECT_NE(log.text().find("Unable to parse \"flags\" option value"), std::string::npos);
}

TEST(OptSet, DeprecatedConstantWarns)
{
    Fixture f;
    LogCapture log;
    // Deprecation does not block the constant: the bit is set and the call succeeds, with a
    // warning logged beside it.
    EXPECT_EQ(opt_set(f.obj(), "flags", "c", 0), 0);
    EXPECT_EQ(f.ctx.flags, 4u);
    EXPECT_NE(log.text(LOG_WARNING).find("The \"c\" option is deprecated: flag c\n"),
              std::string::npos);
}

// Once the context is marked initialized, an option needs the runtime flag to be changed. The text
// setter and the typed setter must apply the same rule, and a refusal must leave num at 5.
TEST(OptSet, RuntimeRuleAfterInitialisation)
{
    Fixture f;
    f.ctx.state_flags = OPT_STATE_INITIALIZED;
    LogCapture log;
    EXPECT_EQ(opt_set(f.obj(), "num", "3", 0), -EINVAL);
    EXPECT_EQ(opt_set_int(f.obj(), "num", 3, 0), -EINVAL);
    EXPECT_EQ(f.ctx.num, 5);
    EXPECT_NE(log.text(LOG_ERROR).find("Option 'num' is not a runtime option and so cannot be set "
                                       "after the object has been initialized\n"),
              std::string::npos);
    EXPECT_EQ(opt_set(f.obj(), "rt", "3", 0), 0);
    EXPECT_EQ(f.ctx.rt, 3);
    // A child without state flags of its own follows its parent.
    EXPECT_EQ(opt_set(f.obj(), "depth", "9", SEARCH_CHILDREN), -EINVAL);
    // Clearing the parent's flag is enough to make the child's option writable again, which shows
    // that the child's state is looked up in the parent.
    f.ctx.state_flags = 0;
    EXPECT_EQ(opt_set(f.obj(), "depth", "9", SEARCH_CHILDREN), 0);
    EXPECT_EQ(f.ctx.child.depth, 9);
}

// One fixture and one log serve the whole test, so later steps see values set by earlier ones and
// the log keeps growing. Two kinds of refusal are kept apart: a value outside the range gives
// -ERANGE, and a setter that does not fit the option's type gives -EINVAL.
TEST(OptTyped, SettersCheckTypesAndRanges)
{
    Fixture f;
    LogCapture log;
    EXPECT_EQ(opt_set_int(f.obj(), "num", 11, 0), -ERANGE);
    EXPECT_EQ(opt_set_int(f.obj(), "num", 9, 0), 0);
    EXPECT_EQ(f.ctx.num, 9);
    // Number setters convert to the type of the field: 0.5 becomes 1/2 in a rational, and below
    // 1/4 becomes 0.25 in a double.
    EXPECT_EQ(opt_set_double(f.obj(), "q", 0.5, 0), 0);
    EXPECT_EQ(f.get("q"), "1/2");
    EXPECT_EQ(opt_set_q(f.obj(), "dbl", Rational{1, 4}, 0), 0);
    EXPECT_EQ(f.ctx.dbl, 0.25);
    EXPECT_EQ(opt_set_int(f.obj(), "str", 1, 0), -EINVAL);
    EXPECT_EQ(opt_set_int(f.obj(), "ints", 1, 0), -EINVAL);
    EXPECT_EQ(opt_set_int(f.obj(), "ro", 1, 0), -EINVAL);

    EXPECT_EQ(opt_set_image_size(f.obj(), "num", 1, 1, 0), -EINVAL);
    EXPECT_NE(log.text().find("Tried to set option 'num' of type <int> from value of type "
                              "<image_size>, this is not supported\n"),
              std::string::npos);
    EXPECT_EQ(opt_set_image_size(f.obj(), "size", -1, 5, 0), -EINVAL);
    EXPECT_NE(log.text().find("Invalid negative size value -1x5 for size 'size'\n"),
              std::string::npos);
    EXPECT_EQ(opt_set_image_size(f.obj(), "size", 64, 48, 0), 0);
    int w = 0, h = 0;
    EXPECT_EQ(opt_get_image_size(f.obj(), "size", 0, &w, &h), 0);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);

    EXPECT_EQ(opt_set_pixel_fmt(f.obj(), "pix", 0, 0), 0);
    EXPECT_EQ(opt_set_pixel_fmt(f.obj(), "pix", 272, 0), -ERANGE);
    EXPECT_EQ(opt_set_sample_fmt(f.obj(), "pix", 1, 0), -EINVAL);
    EXPECT_EQ(opt_set_sample_fmt(f.obj(), "smp", 1, 0), 0);
    // Starts at a value that the getter must overwrite, so the check for 0 cannot pass by
    // accident.
    int fmt = -5;
    EXPECT_EQ(opt_get_pixel_fmt(f.obj(), "pix", 0, &fmt), 0);
    EXPECT_EQ(fmt, 0);
    EXPECT_EQ(opt_get_sample_fmt(f.obj(), "pix", 0, &fmt), -EINVAL);
    EXPECT_NE(log.text().find("The value for option 'pix' is not a sample format.\n"),
              std::string::npos);

    EXPECT_EQ(opt_set_video_rate(f.obj(), "rate", Rational{24000, 1001}, 0), 0);
    EXPECT_EQ(f.get("rate"), "24000/1001");
    // q also holds a rational, but its option type is not a video rate, and the type decides.
    EXPECT_EQ(opt_set_video_rate(f.obj(), "q", Rational{1, 2}, 0), -EINVAL);

    const uint8_t bytes[] = {0xde, 0xad};
    EXPECT_EQ(opt_set_bin(f.obj(), "bin", bytes, 2, 0), 0);
    EXPECT_EQ(f.get("bin"), "DEAD");
    EXPECT_EQ(opt_set_bin(f.obj(), "bin", bytes, -1, 0), -EINVAL);
    // A null pointer is accepted together with size 0 and clears the field, whereas a negative
    // size is refused.
    EXPECT_EQ(opt_set_bin(f.obj(), "bin", nullptr, 0, 0), 0);
    EXPECT_EQ(f.ctx.bin_size, 0);

    Dictionary *d = nullptr;
    dict_set(&d, "k", "v", 0);
    EXPECT_EQ(opt_set_dict_val(f.obj(), "dict", d, 0), 0);
    // Freeing the source before reading back shows that the option holds its own copy. The getter
    // hands out another copy, which the caller frees; the fixture later releases the one in the
    // context.
    dict_free(&d);
    EXPECT_EQ(opt_get_dict_val(f.obj(), "dict", 0, &d), 0);
    EXPECT_STREQ(dict_get(d, "k", nullptr, 0)->value, "v");
    dict_free(&d);

    ChannelLayout mono = layout_native(CH_LAYOUT_MONO), out{};
    EXPECT_EQ(opt_set_chlayout(f.obj(), "layout", &mono, 0), 0);
    EXPECT_EQ(opt_get_chlayout(f.obj(), "layout", 0, &out), 0);
    EXPECT_EQ(out.nb_channels, 1);
    // As with the dictionary, the getter fills out with a layout that the caller has to release.
    layout_uninit(&out);
    EXPECT_EQ(opt_get_chlayout(f.obj(), "num", 0, &out), -EINVAL);
    EXPECT_NE(log.text().find("The value for option 'num' is not a channel layout.\n"),
              std::string::npos);
}

// Covers the conversions where a plain cast would go wrong. 3/2 reads as the integer 2, so it is
// rounded and not cut to 1. 0.1 comes back as 1/10 and not as the long fraction that the double
// really holds. 1e300 is clamped to INT64_MAX, and 0/0 reads as 0, since converting NaN to an
// integer is undefined.
TEST(OptTyped, GettersConvertBetweenNumbers)
{
    Fixture f;
    f.ctx.q = Rational{3, 2};
    int64_t i = 0;
    double d = 0;
    Rational q{};
    EXPECT_EQ(opt_get_int(f.obj(), "q", 0, &i), 0);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(opt_get_double(f.obj(), "q", 0, &d), 0);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(opt_get_q(f.obj(), "num", 0, &q), 0);
    EXPECT_EQ(q.num, 5);
    EXPECT_EQ(q.den, 1);
    f.ctx.dbl = 0.1;
    EXPECT_EQ(opt_get_q(f.obj(), "dbl", 0, &q), 0);
    EXPECT_EQ(q.num, 1);
    EXPECT_EQ(q.den, 10);
    f.ctx.dbl = 1e300;
    EXPECT_EQ(opt_get_int(f.obj(), "dbl", 0, &i), 0);
    EXPECT_EQ(i, INT64_MAX);
    f.ctx.q = Rational{0, 0};
    EXPECT_EQ(opt_get_int(f.obj(), "q", 0, &i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(opt_get_int(f.obj(), "str", 0, &i), -EINVAL);
    EXPECT_EQ(opt_get_int(f.obj(), "ints", 0, &i), -EINVAL);
    EXPECT_EQ(opt_get_int(f.obj(), "nope", 0, &i), ERR_OPTION_NOT_FOUND);
}

// The eval functions parse as opt_set does, with the option supplying type, limits and constants,
// but write to the caller's variable. The context is left alone, so num keeps its 5.
TEST(OptTyped, EvalIntoCallerVariables)
{
    Fixture f;
    const Option *num = opt_find(f.obj(), "num", nullptr, 0, 0);
    const Option *flags = opt_find(f.obj(), "flags", nullptr, 0, 0);
    const Option *ro = opt_find(f.obj(), "ro", nullptr, 0, 0);
    int v = 0;
    EXPECT_EQ(opt_eval_int(f.obj(), num, "seven-2", &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(f.ctx.num, 5);
    // For flags the variable is input as well as output: "+b" adds 2 to the 1 already there and
    // gives 3.
    v = 1;
    EXPECT_EQ(opt_eval_flags(f.obj(), flags, "+b", &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(opt_eval_int(f.obj(), flags, "1", &v), -EINVAL);
    EXPECT_EQ(opt_eval_int(f.obj(), ro, "1", &v), -EINVAL);
    EXPECT_EQ(opt_eval_int(f.obj(), nullptr, "1", &v), -EINVAL);
    Rational q{};
    EXPECT_EQ(opt_eval_q(f.obj(), opt_find(f.obj(), "q", nullptr, 0, 0), "4:3", &q), 0);
    EXPECT_EQ(q.num, 4);
    EXPECT_EQ(q.den, 3);
}

TEST(OptDefaults, AppliedComparedAndReleased)
{
    Fixture f;
    EXPECT_EQ(f.ctx.num, 5);
    EXPECT_STREQ(f.ctx.str, "hello");
    // Cross multiplication compares the value with 3/4 whatever terms the fraction is stored in,
    // so 6/8 would pass too.
    EXPECT_EQ(f.ctx.q.num * 4, f.ctx.q.den * 3);
    EXPECT_EQ(f.ctx.bin_size, 2);
    EXPECT_EQ(f.get("dict"), "a=1:b=2");
    EXPECT_EQ(f.get("size"), "320x240");
    EXPECT_EQ(f.get("rate"), "25/1");
    EXPECT_EQ(f.get("color"), "0xff0000ff");
    EXPECT_EQ(f.get("layout"), "stereo");
    EXPECT_EQ(f.get("ints"), "1,2");
    EXPECT_EQ(f.get("dur"), "1");
    EXPECT_EQ(f.ctx.ro, 0); // read-only options are skipped

    // opt_next takes null to start and returns null at the end. Constants have no field of their
    // own, and read-only options are not written by the defaults, so both are left out.
    for (const Option *o = nullptr; (o = opt_next(f.obj(), o));)
        if (o->type != OPT_TYPE_CONST && !(o->flags & OPTION_READONLY))
            EXPECT_EQ(opt_is_set_to_default(f.obj(), o), 1) << o->name;

    // One value per option that differs from its default. For ints the change is from "1,2" to
    // "1", so a shorter array with the same start must count as different.
    const char *changes[][2] = {
        {"num", "6"},       {"num64", "1"},     {"dbl", "2"},    {"flt", "2"},  {"str", "x"},
        {"q", "1/3"},       {"bin", "03"},      {"dict", "a=1"}, {"u64", "4"},  {"size", "1x1"},
        {"pix", "yuv420p"}, {"smp", "s16"},     {"rate", "30"},  {"dur", "2"},  {"color", "blue"},
        {"bool", "1"},      {"layout", "mono"}, {"u32", "8"},    {"ints", "1"}, {"strs", "a"},
        {"flags", "a"},
    };
    for (auto &c : changes) {
        // Stops here if the set fails, since the option would then still hold its default and the
        // next check would fail for the wrong reason.
        ASSERT_EQ(opt_set(f.obj(), c[0], c[1], 0), 0) << c[0];
        EXPECT_EQ(opt_is_set_to_default_by_name(f.obj(), c[0], 0), 0) << c[0];
    }
    EXPECT_EQ(opt_is_set_to_default_by_name(f.obj(), "nope", 0), ERR_OPTION_NOT_FOUND);
    // The fixture's opt_free releases everything; the sanitizer reports any leak.
}

// Copies own what they hold: a fresh object, and a byte copy that shares its source's values until
// the copy replaces them.
TEST(OptDefaults, CopiesDuplicateEveryValue)
{
    Fixture src;
    // Values unlike the defaults, so that a copy which did nothing would be noticed in the fresh
    // object.
    const char *changes[][2] = {
        {"num", "6"},  {"str", "copied"}, {"bin", "0304"}, {"dict", "k=v"},  {"layout", "5.1"},
        {"ints", "4,5,6"}, {"strs", "a,b"}, {"size", "2x3"}, {"q", "1/3"}, {"dbl", "0.25"},
    };
    for (auto &c : changes)
        ASSERT_EQ(opt_set(src.obj(), c[0], c[1], 0), 0) << c[0];

    Fixture fresh;
    ASSERT_EQ(opt_copy(fresh.obj(), src.obj()), 0);
    // After the memcpy, pointers in bytes refer to memory owned by src. opt_copy must overwrite
    // them with duplicates and must not free the old ones, or src would be left with dangling
    // pointers.
    opt_test::TestContext bytes;
    std::memcpy(static_cast<void *>(&bytes), &src.ctx, sizeof bytes);
    ASSERT_EQ(opt_copy(&bytes, src.obj()), 0);
    for (const Option *o = nullptr; (o = opt_next(src.obj(), o));) {
        if (o->type == OPT_TYPE_CONST)
            continue;
        char *want = nullptr, *got = nullptr, *got_bytes = nullptr;
        // opt_get allocates the text it returns, so three strings have to be freed in each round.
        // Comparing as text lets one loop cover every option type.
        opt_get(src.obj(), o->name, 0, &want);
        opt_get(fresh.obj(), o->name, 0, &got);
        opt_get(&bytes, o->name, 0, &got_bytes);
        EXPECT_STREQ(got, want) << o->name;
        EXPECT_STREQ(got_bytes, want) << o->name;
        mem_free(want), mem_free(got), mem_free(got_bytes);
    }
    // The texts were found equal above; different addresses show that the strings are duplicates
    // and not shared.
    EXPECT_NE(fresh.ctx.str, src.ctx.str);
    EXPECT_NE(bytes.str, src.ctx.str);
    opt_free(&bytes); // the source keeps its own values (the sanitizer sees a double free)
    EXPECT_STREQ(src.ctx.str, "copied");
}

// An option is reset when its flags, cut down to the mask, equal the given value. flags carries
// OPTION_VIDEO and goes back to 0; num does not and keeps 1.
TEST(OptDefaults, MaskSelectsOptions)
{
    Fixture f;
    f.ctx.num = 1;
    f.ctx.flags = 9;
    opt_set_defaults_masked(f.obj(), OPTION_VIDEO, OPTION_VIDEO);
    EXPECT_EQ(f.ctx.num, 1);
    EXPECT_EQ(f.ctx.flags, 0u);
}

TEST(OptFind, ChildrenAndChildClasses)
{
    Fixture f;
    void *target = nullptr;
    EXPECT_EQ(opt_find(f.obj(), "depth", nullptr, 0, 0), nullptr);
    // The last argument receives the object that owns the option: the child for depth, and the
    // parent for num even though children are searched too.
    const Option *o = opt_find(f.obj(), "depth", nullptr, 0, SEARCH_CHILDREN, &target);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(target, &f.ctx.child);
    o = opt_find(f.obj(), "num", nullptr, 0, SEARCH_CHILDREN, &target);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(target, f.obj());

    // Constants are found only with their unit; required flags must all be present.
    EXPECT_EQ(opt_find(f.obj(), "seven", nullptr, 0, 0), nullptr);
    EXPECT_NE(opt_find(f.obj(), "seven", "n", 0, 0), nullptr);
    EXPECT_EQ(opt_find(f.obj(), "seven", "fl", 0, 0), nullptr);
    EXPECT_NE(opt_find(f.obj(), "num", nullptr, OPTION_ENCODING, 0), nullptr);
    EXPECT_EQ(opt_find(f.obj(), "num", nullptr, OPTION_ENCODING | OPTION_AUDIO, 0), nullptr);

    // A fake object: only the class, searched through the child classes.
    const Class *cls = &opt_test::test_class;
    // Any non-null address will do: it lets the check below show that the search wrote null.
    target = &target;
    // The address of a class pointer passes for an object that has nothing but its first field. No
    // child objects exist behind it, so child classes are walked instead and the target is null.
    // For the same reason opt_set has no field to write and reports the option as not found.
    o = opt_find(&cls, "depth", nullptr, 0, SEARCH_CHILDREN | SEARCH_FAKE_OBJECT, &target);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(opt_set(&cls, "num", "1", SEARCH_FAKE_OBJECT), ERR_OPTION_NOT_FOUND);

    EXPECT_EQ(opt_find(nullptr, "num", nullptr, 0, 0), nullptr);
    EXPECT_EQ(child_next(f.obj(), &f.ctx.child), nullptr);
    // The iterator is opaque, starts as null and is advanced by the call until it returns null.
    void *iter = nullptr;
    EXPECT_EQ(child_class_next(&opt_test::test_class, &iter), &opt_test::child_class);
    EXPECT_EQ(child_class_next(&opt_test::test_class, &iter), nullptr);
    EXPECT_EQ(child_class_next(&opt_test::child_class, &iter), nullptr);
}

// A positive result is the number of ranges, here 1. On failure r has to be null, and
// opt_freep_ranges also resets it to null, so a row starts without a leftover from the one before.
TEST(OptRanges, DefaultsAndTypesWithoutRange)
{
    Fixture f;
    OptionRanges *r = nullptr;
    struct Case {
        const char *name;
        int ret;
        double lo, hi;
    } cases[] = {
        {"num", 1, 0, 10},         {"str", 1, -1, INT_MAX},
        {"rate", 1, 1, INT_MAX},   {"size", 1, 0, INT_MAX / 8},
        {"flags", -ENOSYS, 0, 0},  {"dict", -ENOSYS, 0, 0},
        {"layout", -ENOSYS, 0, 0}, {"nope", ERR_OPTION_NOT_FOUND, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(opt_query_ranges(&r, f.obj(), c.name, 0), c.ret) << c.name;
        if (c.ret < 0) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->nb_ranges, 1);
        EXPECT_EQ(r->range[0]->value_min, c.lo) << c.name;
        EXPECT_EQ(r->range[0]->value_max, c.hi) << c.name;
        opt_freep_ranges(&r);
        EXPECT_EQ(r, nullptr);
    }
}

// A failed set leaves the previous value in place, for every type but flags (whose tokens before
// the failing one stay applied): colours written component by component, numbers, formats, and
// the values built apart.
TEST(OptSet, FailedSetLeavesThePreviousValue)
{
    // good is set first and bad must then leave it untouched. The rows aim at failures that come
    // late in parsing: "green@7" names a valid colour before it fails after the @, "64x" has a
    // width but no height, and "6,x" breaks on its second element.
    struct Case {
        const char *name, *good, *bad;
    } cases[] = {
        {"num", "7", "11"},
        {"num64", "12", "x"},
        {"dbl", "2.5", "1e999"},
        {"flt", "3.5", "nan("},
        {"q", "3/4", "1/"},
        {"bin", "abcd", "abc"},
        {"dict", "k=v", "=:="},
        {"u64", "9", "-1"},
        {"size", "64x48", "64x"},
        {"pix", "yuv420p", "nosuch"},
        {"smp", "s16", "nosuch"},
        {"rate", "30000/1001", "fast"},
        {"dur", "1.5", "1:xx"},
        {"color", "red@0.5", "nosuch"},
        {"color", "red@0.5", "green@7"},
        {"color", "0x11223344", "0x112233445"},
        {"bool", "true", "maybe"},
        {"layout", "stereo", "nosuch"},
        {"u32", "8", "-3"},
        {"ints", "4,5", "6,x"},
    };
    LogCapture quiet;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.bad);
        Fixture f;
        ASSERT_GE(opt_set(f.obj(), c.name, c.good, 0), 0);
        // The value is compared as text, so types held through pointers are compared by content
        // and not by address.
        const std::string before = f.get(c.name);
        EXPECT_LT(opt_set(f.obj(), c.name, c.bad, 0), 0);
        EXPECT_EQ(f.get(c.name), before);
    }
}

// Garbage text for every option never crashes and always leaves a readable value.
TEST(OptSet, ArbitraryTextNeverBreaksAnything)
{
    // Chosen for edge cases: lone and doubled signs, numbers beyond double range, NaN, division by
    // zero, -2147483648/-1, whose quotient does not fit in an int, and separators with nothing
    // between them.
    const char *seeds[] = {"",
                           "-",
                           "+",
                           "++--",
                           "0x",
                           "1e999",
                           "-1e999",
                           "nan",
                           "inf",
                           "'",
                           "\\",
                           "a=b:c",
                           "::::",
                           "1/0",
                           "0/0",
                           "-2147483648/-1",
                           "99999999999999999999999",
                           "1,2,3,4,5",
                           "|||",
                           "  ",
                           "(",
                           "1+",
                           "min-max",
                           "all+all",
                           "ffff",
                           "auto,",
                           "0:0",
                           "1x",
                           "x1",
                           "#"};
    // A fixed seed yields the same strings in each run, so a failure can be repeated. Taking the
    // remainder of the raw output also keeps them equal across standard libraries, which a
    // distribution class does not promise.
    std::mt19937 rng(12345);
    const char alphabet[] = "0123456789abcxyz+-*/:=,|\\' .()#@x";
    LogCapture quiet;
    // One fixture takes all the strings, so a set has to cope with and release whatever the
    // earlier ones left in the field.
    Fixture f;
    for (const Option *o = nullptr; (o = opt_next(f.obj(), o));) {
        if (o->type == OPT_TYPE_CONST)
            continue;
        for (const char *s : seeds)
            opt_set(f.obj(), o->name, s, 0);
        for (int i = 0; i < 200; i++) {
            std::string s;
            // Lengths run from 0 to 11; the - 1 below keeps the alphabet's terminating zero from
            // being picked.
            size_t len = rng() % 12;
            for (size_t k = 0; k < len; k++)
                s += alphabet[rng() % (sizeof alphabet - 1)];
            opt_set(f.obj(), o->name, s.c_str(), 0);
        }
        EXPECT_NE(f.get(o->name).substr(0, 6), "(error") << o->name;
    }
}

} // namespace

namespace {

struct ManyContext {
    const Class *cls;
    int value;
};

// 59 constants of one unit: more than the expression names can hold.
struct ManyTable {
    // One option, 59 constants and two zeroed entries, which end the table.
    Option options[62] = {};
    // Option stores just a pointer to its name, so the texts live here beside the table. The
    // pointers refer into this very object, so it must not be copied and has to outlive its use.
    char names[59][8] = {};
    ManyTable()
    {
        options[0] = {"value",      nullptr,    int(offsetof(ManyContext, value)),
                      OPT_TYPE_INT, {.i64 = 0}, 0,
                      100,          0,          "u"};
        for (int i = 0; i < 59; i++) {
            snprintf(names[i], sizeof names[i], "k%d", i);
            options[i + 1] = {names[i], nullptr, 0, OPT_TYPE_CONST, {.i64 = i}, 0, 0, 0, "u"};
        }
    }
};

TEST(OptSet, TooManyConstantsForAnExpression)
{
    static ManyTable table;
    static const Class cls = {"Many", default_instance_name, table.options, LIBUTIL_VERSION_INT};
    ManyContext ctx = {&cls, 0};
    LogCapture log;
    EXPECT_EQ(opt_set(&ctx, "value", "k7", 0), 0); // a constant alone needs no expression
    EXPECT_EQ(ctx.value, 7);
    // An expression needs the constants of the unit as names, and 59 are too many, so the call
    // fails and leaves 7 in place. The lone "k7" above was matched directly.
    EXPECT_EQ(opt_set(&ctx, "value", "k7+1", 0), ERR_PATCHWELCOME);
    EXPECT_NE(log.text().find("const_values array too small for u\n"), std::string::npos);
    EXPECT_EQ(ctx.value, 7);
}

struct ParentContext {
    const Class *cls;
    int mode;
    opt_test::ChildContext *child;
};

// "turbo" exists in the child's class alone, under the same unit as the parent's options.
const Option child_const_options[] = {
    {"turbo", nullptr, 0, OPT_TYPE_CONST, {.i64 = 9}, 0, 0, 0, "mode"},
    {},
};
const Class child_const_class = {"ChildConsts", default_instance_name, child_const_options,
                                   LIBUTIL_VERSION_INT};

// Follows the child iteration rule: a null prev asks for the first child, anything else for the
// next. With one child the second call ends the walk, and a null child pointer means that there
// are none.
void *parent_child(void *obj, void *prev)
{
    return prev ? nullptr : static_cast<ParentContext *>(obj)->child;
}

TEST(OptSet, ChildConstantsWhenTheOptionAsksForThem)
{
    // Both options share the field, limits and unit and differ in OPTION_CHILD_CONSTS. So "turbo"
    // gives 9 through mode, while plain does not look into the child and refuses it.
    static const Option options[] = {
        {"mode",
         nullptr,
         int(offsetof(ParentContext, mode)),
         OPT_TYPE_INT,
         {.i64 = 0},
         0,
         10,
         OPTION_CHILD_CONSTS,
         "mode"},
        {"plain",
         nullptr,
         int(offsetof(ParentContext, mode)),
         OPT_TYPE_INT,
         {.i64 = 0},
         0,
         10,
         0,
         "mode"},
        {},
    };
    static const Class cls = {"Parent",
                                default_instance_name,
                                options,
                                LIBUTIL_VERSION_INT,
                                0,
                                0,
                                CLASS_CATEGORY_NA,
                                nullptr,
                                nullptr,
                                parent_child};
    opt_test::ChildContext child{&child_const_class};
    ParentContext ctx = {&cls, 0, &child};
    LogCapture quiet;
    EXPECT_EQ(opt_set(&ctx, "mode", "turbo", 0), 0);
    EXPECT_EQ(ctx.mode, 9);
    EXPECT_EQ(opt_set(&ctx, "plain", "turbo", 0), -EINVAL);
}

TEST(OptDefaultsDeathTest, ArraySeparatorMustNotBeALetter)
{
    // The table gives the offset of v alone, so the element count has to follow the pointer
    // directly.
    struct ArrayContext {
        const Class *cls;
        int *v;
        unsigned n;
    };
    // With 'a' as separator, "1a2" would have to be split at a letter, which could also belong to
    // a value or a constant's name.
    static const ArrayOptionDef def = {"1a2", 0, 0, 'a'};
    static const Option options[] = {
        {"v",
         nullptr,
         int(offsetof(ArrayContext, v)),
         OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY,
         {.arr = &def},
         0,
         10,
         0,
         nullptr},
        {},
    };
    static const Class cls = {"Array", default_instance_name, options, LIBUTIL_VERSION_INT};
    ArrayContext ctx = {&cls, nullptr, 0};
    // Applying the defaults meets the bad separator and aborts. EXPECT_DEATH runs the call in a
    // child process and matches its stderr against the pattern, so the test program itself goes
    // on.
    EXPECT_DEATH(opt_set_defaults(&ctx), "Assertion .* failed at");
}

} // namespace

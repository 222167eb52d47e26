/*
 * Checks the option helpers behind the command line: parsing numbers, storing values through an
 * option table, finding an option in argv, validating a table, reading yes or no and limiting
 * allocations. The storing tests write through kTestOptions into the shared g_test, so values stay
 * there after a test ends. Messages are compared as exact text gathered by LogCapture, where
 * several failures add up. Strings left in g_test.filter_complex are freed by the test that stored
 * them.
 */
#include "tools/cli/cmdutils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/tools/log_capture.h"
#include "tests/tools/cli/test_options.h"
#include "tools/cli/common_options.h"
#include "util/error.h"
#include "util/mem.h"

namespace {

using enum ToolOptionType;

// One parse_number call and its outcome. value counts only when ret is 0; message is the whole log
// text, empty on success.
struct NumberCase {
    const char *text;
    ToolOptionType type;
    double min, max;
    int ret;
    double value;
    const char *message;
};

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, ChecksInOrder)
{
    const NumberCase &c = GetParam();
    LogCapture log(LOG_FATAL);
    double d = -1;
    EXPECT_EQ(parse_number("opt", c.text, c.type, c.min, c.max, &d), c.ret) << c.text;
    if (c.ret == 0)
        EXPECT_EQ(d, c.value) << c.text;
    EXPECT_EQ(log.str(), c.message) << c.text;
}

// INT64_MAX has no exact double and rounds up to 2^63, so this bound lets 2^63 itself pass the
// range check. The 8Ei case (8 * 2^60 = 2^63) must therefore be refused by the int64 check.
constexpr double kI64Min = double(INT64_MIN), kI64Max = double(INT64_MAX);

// The messages fix the order of the checks, range before type: 3000000000 is whole but above
// INT_MAX and gets the range message, while 2.5 lies within 0 to 10 and gets the type message.
// Suffixes are decimal or binary: 1.5k is 1500, 2Ki is 2048.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseNumberTest,
    ::testing::Values(
        NumberCase{"42", OPT_TYPE_INTEGER, INT_MIN, INT_MAX, 0, 42, ""},
        NumberCase{"1.5k", OPT_TYPE_FLOAT64, -INFINITY, INFINITY, 0, 1500, ""},
        NumberCase{"2Ki", OPT_TYPE_INTEGER64, kI64Min, kI64Max, 0, 2048, ""},
        NumberCase{"0x10", OPT_TYPE_INTEGER, INT_MIN, INT_MAX, 0, 16, ""},
        NumberCase{"12abc", OPT_TYPE_INTEGER, INT_MIN, INT_MAX, -EINVAL, 0,
                   "Expected number for opt but found: 12abc\n"},
        NumberCase{"", OPT_TYPE_INTEGER, INT_MIN, INT_MAX, -EINVAL, 0,
                   "Expected number for opt but found: \n"},
        NumberCase{"3000000000", OPT_TYPE_INTEGER64, INT_MIN, INT_MAX, -EINVAL, 0,
                   "The value for opt was 3000000000 which is not within -2147483648.000000 - "
                   "2147483647.000000\n"},
        NumberCase{"1.5", OPT_TYPE_INTEGER64, INT_MIN, INT_MAX, -EINVAL, 0,
                   "Expected int64 for opt but found 1.5\n"},
        NumberCase{"nan", OPT_TYPE_INTEGER64, kI64Min, kI64Max, -EINVAL, 0,
                   "Expected int64 for opt but found nan\n"},
        NumberCase{"8Ei", OPT_TYPE_INTEGER64, kI64Min, kI64Max, -EINVAL, 0,
                   "Expected int64 for opt but found 8Ei\n"},
        NumberCase{"2.5", OPT_TYPE_INTEGER, 0, 10, -EINVAL, 0,
                   "Expected int for opt but found 2.5\n"},
        NumberCase{"inf", OPT_TYPE_FLOAT32, -INFINITY, INFINITY, 0, INFINITY, ""}));

// 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so plain integers
// must not pass through double.
TEST(ParseNumberInt64, IntegerLiteralsAreExact)
{
    LogCapture log(LOG_FATAL);
    int64_t v = 0;
    EXPECT_EQ(parse_number_int64("n", "9223372036854775807", &v), 0);
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_EQ(parse_number_int64("n", "-9223372036854775808", &v), 0);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(parse_number_int64("n", "9007199254740993", &v), 0);
    EXPECT_EQ(v, 9007199254740993);
    EXPECT_EQ(parse_number_int64("n", "0x7fffffffffffffff", &v), 0);
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_EQ(parse_number_int64("n", "1M", &v), 0);
    EXPECT_EQ(v, 1000000);
    EXPECT_EQ(log.str(), "");
    // These three lie above INT64_MAX, the first two by exactly one. A failed call leaves v alone,
    // so it keeps the 1000000 from 1M.
    EXPECT_EQ(parse_number_int64("n", "9223372036854775808", &v), -EINVAL);
    EXPECT_EQ(parse_number_int64("n", "0x8000000000000000", &v), -EINVAL);
    EXPECT_EQ(parse_number_int64("n", "9.3e18", &v), -EINVAL);
    EXPECT_EQ(v, 1000000);
}

// The result is the number of following words used: 0 for a flag such as y or noy, 1 for an option
// with a value, negative on error.
TEST(WriteOption, StoresEveryType)
{
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(parse_option(nullptr, "y", nullptr, kTestOptions), 0);
    EXPECT_EQ(g_test.overwrite, 1);
    EXPECT_EQ(parse_option(nullptr, "noy", nullptr, kTestOptions), 0);
    EXPECT_EQ(g_test.overwrite, 0);
    EXPECT_EQ(parse_option(nullptr, "threads", "-3", kTestOptions), 1);
    EXPECT_EQ(g_test.threads, -3);
    EXPECT_EQ(parse_option(nullptr, "volume", "0.25", kTestOptions), 1);
    EXPECT_EQ(g_test.volume, 0.25f);
    // -1e300 is too large for a float and becomes minus infinity instead of an error.
    EXPECT_EQ(parse_option(nullptr, "volume", "-1e300", kTestOptions), 1);
    EXPECT_EQ(g_test.volume, -INFINITY);
    EXPECT_EQ(parse_option(nullptr, "ratio", "1e-3", kTestOptions), 1);
    EXPECT_EQ(g_test.ratio, 1e-3);
    EXPECT_EQ(parse_option(nullptr, "max_bytes", "1Gi", kTestOptions), 1);
    EXPECT_EQ(g_test.max_bytes, int64_t(1) << 30);
    EXPECT_EQ(parse_option(nullptr, "filter_complex", "null", kTestOptions), 1);
    EXPECT_EQ(parse_option(nullptr, "filter_complex", "anull", kTestOptions), 1);
    EXPECT_STREQ(g_test.filter_complex, "anull");
    mem_freep(&g_test.filter_complex);
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(parse_option(nullptr, "threads", nullptr, kTestOptions), -EINVAL);
    EXPECT_EQ(log.str(), "Missing argument for option 'threads'\n");
}

TEST(WriteOption, UnknownOptionGoesToRouting)
{
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(parse_option(nullptr, "bogus", "1", kTestOptions), ERR_OPTION_NOT_FOUND);
    EXPECT_EQ(log.str(), "Failed to set value '1' for option 'bogus': Option not found\n");
}

// A slash before the option name turns the argument into a path, and the file's content becomes
// the value.
TEST(WriteOption, ArgumentFromFile)
{
    char path[] = "/tmp/zm_arg_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string graph(5000, 'n');
    ASSERT_EQ(write(fd, graph.data(), graph.size()), ssize_t(graph.size()));
    close(fd);

    LogCapture log(LOG_ERROR);
    const ToolOption *po = find_option(kTestOptions, "/filter_complex");
    ASSERT_TRUE(po);
    EXPECT_EQ(write_option(nullptr, po, "/filter_complex", path, kTestOptions), 0);
    EXPECT_EQ(g_test.filter_complex, graph);
    mem_freep(&g_test.filter_complex);

    EXPECT_EQ(write_option(nullptr, find_option(kTestOptions, "y"), "/y", path, kTestOptions),
              -EINVAL);
    // With the file gone the open fails, yet the caller gets -EINVAL, not -ENOENT. The log below
    // also holds the refusal for y.
    unlink(path);
    EXPECT_EQ(write_option(nullptr, po, "/filter_complex", path, kTestOptions), -EINVAL);
    EXPECT_EQ(log.str(), std::string("Requested to load an argument from file for an option 'y' "
                                     "which does not take an argument\n"
                                     "Error opening file ") +
                             path +
                             ".\nError reading the value for option 'filter_complex' from "
                             "file: " +
                             path + "\n");
}

// -threads takes a value, so the -y at index 2 is that value and the search for y goes on to -noy
// at index 4. 0, the program name's index, means not found.
TEST(LocateOption, SkipsArgumentsOfKnownOptions)
{
    std::vector<const char *> words = {"zembra", "-threads", "-y", "-", "-noy", "x", "-report"};
    char **argv = const_cast<char **>(words.data());
    EXPECT_EQ(locate_option(7, argv, kTestOptions, "report"), 6);
    EXPECT_EQ(locate_option(7, argv, kTestOptions, "y"), 4);
    EXPECT_EQ(locate_option(7, argv, kTestOptions, "hide_banner"), 0);
}

// The valid table must return, while the broken ones abort in a child process. The patterns spell
// flag bits as numbers, such as 1 << 11, so renumbering the flags means changing them too.
TEST(CheckOptions, BrokenTableAborts)
{
    static const ToolOption per_file_without_kind[] = {
        {"x", OPT_TYPE_INTEGER, OPTF_PER_FILE | OPTF_OFFSET, {.off = 0}, "x"}, {nullptr}};
    static const ToolOption arg_on_value[] = {
        {"x", OPT_TYPE_INTEGER, OPTF_TAKES_ARG, {nullptr}, "x"}, {nullptr}};
    static const ToolOption offset_handler[] = {{"x", OPT_TYPE_FUNC, OPTF_OFFSET, {nullptr}, "x"},
                                                {nullptr}};
    check_options(kTestOptions);
    EXPECT_DEATH(check_options(per_file_without_kind),
                 "Assertion po->flags & \\(\\(1 << 11\\) \\| \\(1 << 12\\) \\| \\(1 << 15\\)\\) "
                 "failed");
    EXPECT_DEATH(check_options(arg_on_value), "Assertion \\(po->type == OPT_TYPE_FUNC\\)");
    EXPECT_DEATH(check_options(offset_handler), "Assertion !\\(po->flags & \\(\\(1 << 8\\)");
}

// A pipe stands in for standard input. The whole line "yes please" is one answer, the last Y
// counts without a newline, and end of input means no.
TEST(AskYesNo, ReadsOneAnswerPerLine)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char answers[] = "yes please\nno\nY";
    ASSERT_EQ(write(fds[1], answers, sizeof(answers) - 1), ssize_t(sizeof(answers) - 1));
    // With the write end still open, reads past the last answer would wait instead of seeing the
    // end of input.
    close(fds[1]);
    int saved = dup(0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    EXPECT_TRUE(ask_yes_no());
    EXPECT_FALSE(ask_yes_no());
    EXPECT_TRUE(ask_yes_no());
    EXPECT_FALSE(ask_yes_no());
    // The end-of-file mark would stay on stdin after the old descriptor is back, so it is cleared
    // for later readers.
    clearerr(stdin);
    dup2(saved, 0);
    close(saved);
}

// max_alloc takes a plain byte count: 1M, valid for parse_number_int64, is refused here. A refused
// value leaves the earlier limit in place.
TEST(CommonOptions, MaxAlloc)
{
    LogCapture log(LOG_FATAL);
    size_t saved = get_max_alloc();
    EXPECT_EQ(opt_max_alloc(nullptr, "max_alloc", "1048576"), 0);
    EXPECT_EQ(get_max_alloc(), 1048576u);
    EXPECT_EQ(opt_max_alloc(nullptr, "max_alloc", "1M"), -EINVAL);
    EXPECT_EQ(opt_max_alloc(nullptr, "max_alloc", "-1"), -EINVAL);
    EXPECT_EQ(get_max_alloc(), 1048576u);
    set_max_alloc(saved);
    EXPECT_EQ(log.str(), "Invalid max_alloc \"1M\".\nInvalid max_alloc \"-1\".\n");
}

} // namespace

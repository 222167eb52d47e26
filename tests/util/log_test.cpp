/*
 * Checks the logger's output byte for byte. A test body runs in a child process, and the stderr
 * text that comes back is compared with an expected string. Level, flags, callback and environment
 * are changed inside the child, so they do not carry over into later tests. Contexts are static
 * because a body passed as a plain function pointer cannot capture locals. format_log_line needs
 * no child: it writes to a caller's buffer and keeps its line state in a caller's variable.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/process.h"

namespace {

using zm::test::run_in_child;
using zm::test::Stderr;

// The class pointer comes first, since the logger receives a void pointer and is told no offset
// for it; the other two fields are found through the offsets in Class.
struct Context {
    const Class *cls;
    int level_offset;
    void *parent;
};

const char *named_instance(void *) { return "named"; }

// Offset 0 is where cls lies, so it can mean that there is no level offset or parent to read.
// Without a name callback the prefix shows the class name, "Plain"; kDecoderClass has one, so its
// prefix shows "named" and not "Dec".
constexpr Class kPlainClass = {"Plain", nullptr, nullptr, LIBUTIL_VERSION_INT, 0, 0,
                                 CLASS_CATEGORY_NA};
constexpr Class kDecoderClass = {
    "Dec",  named_instance, nullptr, LIBUTIL_VERSION_INT, offsetof(Context, level_offset),
    offsetof(Context, parent), CLASS_CATEGORY_DECODER};
constexpr Class kDemuxerClass = {"Demux", nullptr, nullptr, LIBUTIL_VERSION_INT, 0, 0,
                                   CLASS_CATEGORY_DEMUXER};

std::string prefix(const char *name, const void *ctx)
{
    char buf[128];
    snprintf(buf, sizeof buf, "[%s @ %p] ", name, ctx);
    return buf;
}

// Runs `body` in a child with a clean colour environment; returns what it wrote to stderr.
std::string logged(void (*body)(), Stderr kind = Stderr::Pipe, const char *colour_env = nullptr)
{
    return run_in_child(
               [&] {
                   // Settings inherited from the shell that runs the tests would otherwise add or
                   // suppress escape codes.
                   unsetenv("ZM_LOG_FORCE_NOCOLOR");
                   unsetenv("ZM_LOG_FORCE_COLOR");
                   unsetenv("ZM_LOG_FORCE_256COLOR");
                   unsetenv("TERM");
                   if (colour_env)
                       putenv(const_cast<char *>(colour_env));
                   body();
               },
               kind)
        .err;
}

TEST(Log, PrefixesOnlyAtLineStartWithParentFirst)
{
    static Context demuxer = {&kDemuxerClass, 0, nullptr};
    static Context decoder = {&kDecoderClass, 0, &demuxer};
    static Context plain = {&kPlainClass, 0, nullptr};
    std::string out = logged([] {
        log_message(nullptr, LOG_INFO, "no context\n");
        // No newline, so the line stays open and "def" follows without a second prefix.
        log_message(&plain, LOG_INFO, "abc");
        log_message(&plain, LOG_INFO, "def\n");
        log_message(&decoder, LOG_INFO, "child\n");
    });
    EXPECT_EQ(out, "no context\n" + prefix("Plain", &plain) + "abcdef\n" + prefix("Demux", &demuxer) +
                       prefix("named", &decoder) + "child\n");
}

// The offset is added before the threshold test. LOG_ERROR is 16, so -8 gives 8, which passes
// LOG_FATAL. With +100, LOG_FATAL lands above the threshold and is dropped, while LOG_PANIC still
// prints because the offset is not applied to it.
TEST(Log, LevelThresholdAndContextOffset)
{
    static Context quiet_decoder = {&kDecoderClass, -8, nullptr};
    static Context loud_decoder = {&kDecoderClass, 100, nullptr};
    std::string out = logged([] {
        set_log_level(LOG_FATAL);
        log_message(nullptr, LOG_ERROR, "dropped\n");
        log_message(&quiet_decoder, LOG_ERROR, "raised to fatal\n");
        log_message(&loud_decoder, LOG_PANIC, "offset skips levels below fatal\n");
        log_message(&loud_decoder, LOG_FATAL, "pushed below the threshold\n");
    });
    EXPECT_EQ(out, prefix("named", &quiet_decoder) + "raised to fatal\n" +
                       prefix("named", &loud_decoder) + "offset skips levels below fatal\n");
}

TEST(Log, LevelTagFlag)
{
    std::string out = logged([] {
        set_log_flags(LOG_PRINT_LEVEL);
        log_message(nullptr, LOG_WARNING, "w\n");
        // 20 matches no named level, hence the empty tag. The tint bits in the next call do not
        // disturb the lookup of "info".
        log_message(nullptr, 20, "odd\n");
        log_message(nullptr, LOG_INFO | log_tint(99), "tinted\n");
    });
    EXPECT_EQ(out, "[warning] w\n[] odd\n[info] tinted\n");
}

TEST(Log, ControlBytesAreSanitised)
{
    std::string out = logged([] {
        std::string all;
        for (int c = 1; c < 32; c++)
            all += char(c);
        log_message(nullptr, LOG_INFO, "%s|\033[31m\x7f\n", all.c_str());
    });
    // Bytes 1 to 7 give seven question marks, 8 to 13 pass through, and 14 to 31 give eighteen.
    // The escape byte in the format is replaced as well, while 0x7f is kept.
    std::string expected = "???????\b\t\n\v\f\r??????????????????|?[31m\x7f\n";
    EXPECT_EQ(out, expected);
}

void three_repeats_then_other()
{
    set_log_flags(LOG_SKIP_REPEATED);
    for (int i = 0; i < 3; i++)
        log_message(nullptr, LOG_INFO, "same\n");
    log_message(nullptr, LOG_INFO, "other\n");
}

TEST(Log, RepeatSuppressionToAFile)
{
    // On a pipe the count is held back until a different message arrives: the first "same" is
    // printed, the next two are only counted.
    EXPECT_EQ(logged(three_repeats_then_other),
              "same\n    Last message repeated 2 times\nother\n");
}

TEST(Log, RepeatSuppressionOnATerminal)
{
    // On a terminal each repeat redraws the count, and the carriage return lets the next text
    // overwrite it. When "other" arrives, the count of 2 is written once more with a newline so
    // that it stays on screen.
    EXPECT_EQ(logged(three_repeats_then_other, Stderr::Terminal),
              "same\n    Last message repeated 1 times\r    Last message repeated 2 times\r"
              "    Last message repeated 2 times\nother\n");
}

TEST(Log, RepeatsNeedWholeLinesAndNoCarriageReturn)
{
    std::string out = logged([] {
        set_log_flags(LOG_SKIP_REPEATED);
        log_message(nullptr, LOG_INFO, "progress\r");
        log_message(nullptr, LOG_INFO, "progress\r");
        // Equal pieces of an unfinished line are content, not repeats, so both must appear.
        log_message(nullptr, LOG_INFO, "part");
        log_message(nullptr, LOG_INFO, "part");
        log_message(nullptr, LOG_INFO, "\n");
    });
    EXPECT_EQ(out, "progress\rprogress\rpartpart\n");
}

TEST(Log, NullCallbackSilencesAndReplacementSeesShiftedLevel)
{
    // Written and read inside the child; the parent learns the value from the printed text, 16 + 3
    // = 19.
    static int seen_level;
    std::string out = logged([] {
        set_log_callback(nullptr);
        log_message(nullptr, LOG_ERROR, "silent\n");
        set_log_callback([](void *, int level, const char *, va_list) { seen_level = level; });
        static Context ctx = {&kDecoderClass, 3, nullptr};
        log_message(&ctx, LOG_ERROR, "x");
        set_log_callback(default_log_callback);
        log_message(nullptr, LOG_ERROR, "level %d\n", seen_level);
    });
    EXPECT_EQ(out, "level 19\n");
}

struct ColourCase {
    const char *env;
    Stderr kind;
    int level;
    const char *expected;
};

TEST(Log, ColourSelectionAndEscapes)
{
    const ColourCase cases[] = {
        {"TERM=xterm", Stderr::Pipe, LOG_ERROR, "e\n"},
        {"TERM=xterm", Stderr::Terminal, LOG_ERROR, "\033[1;31me\n\033[0m"},
        {"TERM=xterm-256color", Stderr::Terminal, LOG_ERROR, "\033[48;5;0m\033[38;5;196me\n\033[0m"},
        {"ZM_LOG_FORCE_COLOR=1", Stderr::Pipe, LOG_WARNING, "\033[0;33me\n\033[0m"},
        {"ZM_LOG_FORCE_COLOR=1", Stderr::Pipe, LOG_INFO, "e\n"},
        {"ZM_LOG_FORCE_COLOR=1", Stderr::Pipe, LOG_PANIC, "\033[4;31me\n\033[0m"},
        {"ZM_LOG_FORCE_NOCOLOR=1", Stderr::Terminal, LOG_ERROR, "e\n"},
        {"ZM_LOG_FORCE_256COLOR=1", Stderr::Pipe, LOG_ERROR, "e\n"},
        {"ZM_LOG_FORCE_256COLOR=1", Stderr::Terminal, LOG_PANIC,
         "\033[48;5;52m\033[38;5;196me\n\033[0m"},
    };
    for (const ColourCase &c : cases) {
        static int level;
        level = c.level;
        // putenv keeps the pointer it is given, so the text needs writable storage that lives
        // until the child is done.
        std::string env = c.env;
        // The 256-colour variable alone needs TERM set for a terminal to be coloured.
        std::string out = zm::test::run_in_child(
                              [&] {
                                  unsetenv("TERM");
                                  putenv(env.data());
                                  if (strncmp(c.env, "ZM_LOG_FORCE_256", 16) == 0)
                                      setenv("TERM", "dumb", 1);
                                  log_message(nullptr, level, "e\n");
                              },
                              c.kind)
                              .err;
        EXPECT_EQ(out, c.expected) << c.env << " level " << c.level;
    }
}

TEST(Log, TintAndCategoryColours)
{
    static Context decoder = {&kDecoderClass, 0, nullptr};
    std::string out = logged(
        [] {
            log_message(&decoder, LOG_INFO | log_tint(99), "t\n");
        },
        Stderr::Terminal, "TERM=xterm-256color");
    // Prefix and message are coloured and reset separately: 39 comes from the class category, 99
    // from log_tint(99), which reaches the message but not the prefix.
    EXPECT_EQ(out, "\033[48;5;0m\033[38;5;39m" + prefix("named", &decoder) +
                       "\033[0m\033[48;5;0m\033[38;5;99mt\n\033[0m");
}

std::string format_line(void *ctx, int *state, const char *fmt, ...)
{
    char buf[64];
    va_list args;
    va_start(args, fmt);
    int n = format_log_line(ctx, LOG_INFO, fmt, args, buf, sizeof buf, state);
    va_end(args);
    // Holds while the text fits in buf, because the return value is the full length even when the
    // text is cut.
    EXPECT_EQ(size_t(n), strlen(buf));
    return buf;
}

TEST(Log, FormatLogLineKeepsItsOwnLineState)
{
    static Context plain = {&kPlainClass, 0, nullptr};
    // 1 means that the next text starts a line and gets a prefix. "a1" leaves it at 0, and the
    // newline after "b" sets it back to 1.
    int state = 1;
    EXPECT_EQ(format_line(&plain, &state, "a%d", 1), prefix("Plain", &plain) + "a1");
    EXPECT_EQ(state, 0);
    EXPECT_EQ(format_line(&plain, &state, "b\n"), "b\n");
    EXPECT_EQ(state, 1);

    char small[8];
    va_list none{};
    int n = format_log_line(nullptr, LOG_INFO, "0123456789", none, small, sizeof small, &state);
    // As with snprintf, the result is the length needed: 10, though 8 bytes hold just seven digits
    // and the terminator.
    EXPECT_EQ(n, 10);
    EXPECT_STREQ(small, "0123456");
}

TEST(Log, LogOnceAndMissingFeature)
{
    std::string out = logged([] {
        // State 0 makes log_once use LOG_WARNING; the second call finds the state changed and uses
        // LOG_DEBUG, which the default threshold drops.
        int state = 0;
        for (int i = 0; i < 2; i++)
            log_once(nullptr, LOG_WARNING, LOG_DEBUG, &state, "once\n");
        report_missing_feature(nullptr, "Feature %d", 7);
    });
    EXPECT_EQ(out, "once\nFeature 7 is not implemented. Update your Zembra version to the newest one "
                   "from Git. If the problem still occurs, it means that your file has a feature "
                   "which has not been implemented.\n");
}

TEST(Log, LongMessagesAreKeptWhole)
{
    std::string out = logged([] {
        std::string big(20000, 'x');
        log_message(nullptr, LOG_INFO, "%s\n", big.c_str());
    });
    EXPECT_EQ(out, std::string(20000, 'x') + "\n");
}

} // namespace

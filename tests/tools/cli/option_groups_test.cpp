/*
 * Follows a command line through its three stages. split_command_line sorts argv into a global
 * group and a list of groups for each kind of file, apply_group writes a group's options into a
 * TestFileOptions record or into g_test, and open_groups applies and opens the groups of one list
 * in turn. Records are released with test_file_options_uninit and the split with
 * uninit_parse_context, in that order, also after failures. A last test feeds random command lines
 * through splitting and applying.
 */
#include "tools/cli/option_groups.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/tools/log_capture.h"
#include "tests/tools/cli/test_options.h"
#include "util/error.h"

namespace {

using enum ToolOptionType;

std::string describe_group(const ParsedGroup &g)
{
    std::string s = g.group_def->name;
    if (g.arg)
        s += std::string("(") + g.arg + ")";
    s += ":";
    for (int i = 0; i < g.nb_opts; i++)
        s += std::string(" ") + g.opts[i].key + "=" + (g.opts[i].val ? g.opts[i].val : "<none>");
    return s;
}

// Groups are listed by kind, in the order of kTestGroups, not as they stood in argv. That is why
// out.nut comes before in.nut in the table although -i in.nut was given first.
std::string describe(const CommandLineSplit &octx)
{
    std::string s = describe_group(octx.global_opts);
    for (int k = 0; k < octx.nb_groups; k++)
        for (int i = 0; i < octx.groups[k].nb_groups; i++)
            s += " | " + describe_group(octx.groups[k].groups[i]);
    return s;
}

struct SplitCase {
    std::vector<const char *> words;
    int ret;
    const char *expected; // the groups on success, the error text on failure
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// On success the log is not compared, so the case with trailing options passes here despite its
// warning. The split is released after a failure too.
TEST_P(SplitTest, GroupsOrError)
{
    const SplitCase &c = GetParam();
    LogCapture log(LOG_WARNING);
    std::vector<char *> argv{const_cast<char *>("zembra")};
    for (const char *w : c.words)
        argv.push_back(const_cast<char *>(w));
    CommandLineSplit octx;
    int ret =
        split_command_line(&octx, int(argv.size()), argv.data(), kTestOptions, kTestGroups, 3);
    EXPECT_EQ(ret, c.ret);
    if (ret >= 0)
        EXPECT_EQ(describe(octx), c.expected);
    else
        EXPECT_EQ(log.str(), c.expected);
    uninit_parse_context(&octx);
}

// Options collect until a file ends their group and don't carry over to the next one: with "-ss 5
// -f nut -i a", a gets both options, b gets those after a, and c gets just "-ss 1". The no prefix
// stores 0 for flags such as y, but threads takes a value, so nothreads is unknown. -h may stand
// last without a topic.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SplitTest,
    ::testing::Values(
        SplitCase{{}, 0, "global:"},
        SplitCase{{"-y", "-i", "in.nut", "out.nut"},
                  0,
                  "global: y=1 | output url(out.nut): | input url(in.nut):"},
        SplitCase{{"-noy", "-nostdin", "x"}, 0, "global: y=0 stdin=0 | output url(x):"},
        SplitCase{{"-ss", "5", "-f", "nut", "-i", "a", "-c:v:0", "h264", "-frames:v", "10", "b",
                   "-ss", "1", "c"},
                  0,
                  "global: | output url(b): c:v:0=h264 frames:v=10 | output url(c): ss=1 | "
                  "input url(a): ss=5 f=nut"},
        // "-" alone and the word after "--" are files.
        SplitCase{{"-", "--", "-y"}, 0, "global: | output url(-): | output url(-y):"},
        SplitCase{{"-c", "copy", "-dec", "0:0", "-h"},
                  0,
                  "global: h=<none> | loopback decoder(0:0): c=copy"},
        SplitCase{{"-i"}, -EINVAL, "Missing argument for option 'i'.\n"},
        SplitCase{{"-threads"}, -EINVAL, "Missing argument for option 'threads'.\n"},
        SplitCase{{"-bogus", "1", "out"}, ERR_OPTION_NOT_FOUND, "Unrecognized option 'bogus'.\n"},
        SplitCase{{"-nothreads", "x"}, ERR_OPTION_NOT_FOUND, "Unrecognized option 'nothreads'.\n"},
        SplitCase{{"-c", "h264"}, 0, "global:"}));

// Options after the last file belong to no group; this is a warning and the split still succeeds.
TEST(SplitCommandLine, TrailingOptionsWarn)
{
    LogCapture log(LOG_WARNING);
    CommandLineSplit octx;
    EXPECT_EQ(split(&octx, {"in", "-c", "h264"}), 0);
    EXPECT_EQ(log.str(), "Trailing option(s) found in the command: may be ignored.\n");
    uninit_parse_context(&octx);
}

// Applies the first group of list kind, 0 being the outputs, so the split must contain such a
// group. The record is returned even when ret is negative and must be released by the caller in
// both cases.
TestFileOptions apply_first_group(CommandLineSplit *octx, int kind, int *ret)
{
    TestFileOptions o{};
    *ret = apply_group(&o, &octx->groups[kind].groups[0], kTestOptions);
    return o;
}

// The split accepts a misplaced option; it is apply_group that compares it with the kind of file
// and refuses.
TEST(ApplyGroup, InputOptionBeforeOutputFails)
{
    LogCapture log(LOG_ERROR);
    CommandLineSplit octx;
    ASSERT_EQ(split(&octx, {"-itsoffset", "1", "out.nut"}), 0);
    int ret;
    TestFileOptions o = apply_first_group(&octx, 0, &ret);
    EXPECT_EQ(ret, -EINVAL);
    EXPECT_EQ(log.str(),
              "Option itsoffset (set the input ts offset) cannot be applied to output url "
              "out.nut -- you are trying to apply an input option to an output file or "
              "vice versa. Move this option before the file it belongs to.\n");
    test_file_options_uninit(&o);
    uninit_parse_context(&octx);
}

TEST(ApplyGroup, StoresValuesBySpecifier)
{
    CommandLineSplit octx;
    ASSERT_EQ(split(&octx, {"-ss", "1:02:03.5", "-c:v:0", "h264", "-codec:a", "pcm_s16le", "-f",
                            "nut", "-f", "wav", "-frames", "9223372036854775807", "-metadata:s:0",
                            "title=x", "out.wav"}),
              0);
    int ret;
    TestFileOptions o = apply_first_group(&octx, 0, &ret);
    ASSERT_EQ(ret, 0);
    // 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5 seconds, stored in microseconds.
    EXPECT_EQ(o.start_time, 3723500000);
    EXPECT_STREQ(o.format, "wav");
    // -c and -codec feed one list under the name codec, in the order given. For the plain option
    // -f the later value, wav, replaces nut.
    ASSERT_EQ(o.codec_names.nb_opt, 2);
    EXPECT_STREQ(o.codec_names.opt[0].specifier, "v:0");
    EXPECT_STREQ(o.codec_names.opt[0].u.str, "h264");
    EXPECT_EQ(o.codec_names.opt[0].stream_spec.media_type, SPEC_MEDIA_VIDEO);
    EXPECT_EQ(o.codec_names.opt[0].stream_spec.idx, 0);
    EXPECT_STREQ(o.codec_names.opt[1].specifier, "a");
    EXPECT_STREQ(o.codec_names.opt_canon->name, "codec");
    EXPECT_EQ(o.codec_names.type, OPT_TYPE_STRING);
    ASSERT_EQ(o.max_frames.nb_opt, 1);
    // An option given without a specifier has an empty string here, not a null pointer.
    EXPECT_STREQ(o.max_frames.opt[0].specifier, "");
    EXPECT_EQ(o.max_frames.opt[0].u.i64, INT64_MAX);
    // A specifier list without stream specifiers keeps the text unparsed.
    ASSERT_EQ(o.metadata.nb_opt, 1);
    EXPECT_STREQ(o.metadata.opt[0].specifier, "s:0");
    test_file_options_uninit(&o);
    uninit_parse_context(&octx);
}

// Entries applied before the failure stay, here the one for v, but the failing va adds none, so
// the list never holds a half-filled entry.
TEST(ApplyGroup, BadStreamSpecifierLeavesListUnchanged)
{
    LogCapture log(LOG_ERROR);
    CommandLineSplit octx;
    ASSERT_EQ(split(&octx, {"-c:v", "h264", "-c:va", "x", "out"}), 0);
    int ret;
    TestFileOptions o = apply_first_group(&octx, 0, &ret);
    EXPECT_EQ(ret, -EINVAL);
    EXPECT_EQ(log.str(), "Trailing garbage at the end of a stream specifier: va\n");
    EXPECT_EQ(o.codec_names.nb_opt, 1);
    test_file_options_uninit(&o);
    uninit_parse_context(&octx);
}

struct Opened {
    std::string log;
};

// Zeroed memory makes the format pointer null, which open_file relies on to tell that no format
// was given.
int open_record(void **optctx, ParsedGroup *)
{
    *optctx = mem_allocz(sizeof(TestFileOptions));
    return *optctx ? 0 : -ENOMEM;
}
std::string g_opened;
// Notes the file and its format at the time of opening, which shows whether the options were
// applied first. The name fail simulates an I/O error.
int open_file(void *optctx, const char *arg)
{
    auto *o = static_cast<TestFileOptions *>(optctx);
    g_opened += std::string(arg) + "[" + (o->format ? o->format : "-") + "]";
    return std::string(arg) == "fail" ? -EIO : 0;
}
// Releases what the record holds before the record itself, which open_record allocated.
void release_record(void *optctx)
{
    test_file_options_uninit(static_cast<TestFileOptions *>(optctx));
    mem_free(optctx);
}

// Files open in command-line order, and c is never tried after fail. b shows no format because it
// has a record of its own, without the nut given for a. When applying options fails, the option's
// own message comes before the one naming the file.
TEST(OpenGroups, OpensInOrderAndStopsAtFailure)
{
    const GroupOpener opener{open_record, open_file, release_record};
    LogCapture log(LOG_ERROR);
    CommandLineSplit octx;
    ASSERT_EQ(split(&octx, {"-f", "nut", "a", "b", "fail", "c"}), 0);
    g_opened.clear();
    EXPECT_EQ(open_groups(&octx.groups[0], "output", &opener, kTestOptions), -EIO);
    EXPECT_EQ(g_opened, "a[nut]b[-]fail[-]");
    EXPECT_EQ(log.str(), "Error opening output file fail.\n");

    log.clear();
    uninit_parse_context(&octx);
    ASSERT_EQ(split(&octx, {"-ss", "bogus", "a"}), 0);
    EXPECT_EQ(open_groups(&octx.groups[0], "output", &opener, kTestOptions), -EINVAL);
    EXPECT_EQ(log.str(), "Invalid duration for option ss: bogus\n"
                         "Error parsing options for output file a.\n");
    uninit_parse_context(&octx);
}

// An exit option runs its handler once and then returns ERR_EXIT, a negative result that tells the
// caller to stop without a real failure. Global options need no record, hence the null.
TEST(ApplyGroup, GlobalExitOptionEndsWithExit)
{
    CommandLineSplit octx;
    ASSERT_EQ(split(&octx, {"-h", "long"}), 0);
    g_test.exits = 0;
    EXPECT_EQ(apply_group(nullptr, &octx.global_opts, kTestOptions), ERR_EXIT);
    EXPECT_EQ(g_test.exits, 1);
    uninit_parse_context(&octx);
}

// Random command lines from a vocabulary of options, values and junk are split and applied
// without crashes or leaks; every failure is a clean error code.
TEST(SplitCommandLine, HostileCommandLinesNeverCrash)
{
    const char *vocabulary[] = {"-i",
                                "-dec",
                                "--",
                                "-",
                                "-y",
                                "-noy",
                                "-nostdin",
                                "-threads",
                                "-volume",
                                "-max_bytes",
                                "-f",
                                "-ss",
                                "-itsoffset",
                                "-c:v",
                                "-c:va",
                                "-codec:#",
                                "-frames:v:0",
                                "-metadata:s",
                                "-qscale:m:a:'b",
                                "-h",
                                "-vpre",
                                "-fpre",
                                "-/threads",
                                "-/filter_complex",
                                "-bogus",
                                "-no",
                                "1",
                                "-1",
                                "1e999",
                                "nan",
                                "0x",
                                "9223372036854775808",
                                "1:2:3",
                                "x",
                                "",
                                "\xff",
                                "'",
                                "out.nut"};
    // The fixed seed gives the same command lines in each run, so a failure can be repeated.
    std::mt19937 rng(99);
    LogCapture log(LOG_QUIET);
    for (int round = 0; round < 3000; round++) {
        std::vector<char *> argv{const_cast<char *>("zembra")};
        int n = int(rng() % 8);
        for (int i = 0; i < n; i++)
            argv.push_back(const_cast<char *>(vocabulary[rng() % std::size(vocabulary)]));
        CommandLineSplit octx;
        int ret =
            split_command_line(&octx, int(argv.size()), argv.data(), kTestOptions, kTestGroups, 3);
        // Global options come first; an error or an exit option among them skips the file groups
        // of this round.
        if (ret >= 0)
            ret = apply_group(nullptr, &octx.global_opts, kTestOptions);
        for (int k = 0; ret >= 0 && k < octx.nb_groups; k++)
            for (int g = 0; g < octx.groups[k].nb_groups; g++) {
                TestFileOptions o{};
                o.group = &octx.groups[k].groups[g];
                // The result stays apart from ret, so one bad group doesn't keep the remaining
                // groups from being applied.
                int r = apply_group(&o, o.group, kTestOptions);
                EXPECT_TRUE(r >= 0 || r == -EINVAL || r == -ENOENT || r == ERR_OPTION_NOT_FOUND)
                    << r;
                test_file_options_uninit(&o);
            }
        EXPECT_TRUE(ret >= 0 || ret == -EINVAL || ret == ERR_OPTION_NOT_FOUND || ret == ERR_EXIT)
            << ret;
        uninit_parse_context(&octx);
    }
    // This string belongs to g_test and not to a record, so the releases inside the loop don't
    // reach it.
    mem_freep(&g_test.filter_complex);
}

} // namespace

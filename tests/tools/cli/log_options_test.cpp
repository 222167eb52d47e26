/*
 * Covers the log level option, the early scan of argv for log and banner options, and the report
 * file described by the ZMREPORT variable. Level cases call opt_loglevel directly, while report
 * tests go through parse_loglevel, which opens the report, and read the file back after
 * close_report. Log level, flags, hide_banner, environment and working folder belong to the whole
 * process, so the tests set the ones they depend on, and ReportTest undoes its folder and
 * variable.
 */
#include "tools/cli/log_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/tools/log_capture.h"
#include "tests/tools/cli/test_options.h"
#include "tests/support/process.h"

using zm::test::TempDir;

namespace {

// Log state before and after one opt_loglevel call; after a failure both halves are equal.
struct LoglevelCase {
    int flags_before;
    int level_before;
    const char *arg;
    int ret;
    int flags_after;
    int level_after;
};

class LoglevelTest : public ::testing::TestWithParam<LoglevelCase> {};

TEST_P(LoglevelTest, SetsFlagsAndLevel)
{
    const LoglevelCase &c = GetParam();
    LogCapture log(LOG_QUIET);
    set_log_flags(c.flags_before);
    set_log_level(c.level_before);
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", c.arg), c.ret) << c.arg;
    EXPECT_EQ(get_log_flags(), c.flags_after) << c.arg;
    EXPECT_EQ(get_log_level(), c.level_after) << c.arg;
}

// This flag is the reverse of the word repeat: "+repeat" clears it and "-repeat" sets it.
constexpr int kSkip = LOG_SKIP_REPEATED;
constexpr int kLevel = LOG_PRINT_LEVEL;
constexpr int kTime = LOG_PRINT_TIME;
constexpr int kDate = LOG_PRINT_DATETIME;

// A level given alone keeps the flags, as debug does, whereas an unprefixed flag word first resets
// them. "-8" is read as a number, not as a removed flag. A number needs no named level, so 99 is
// stored as it is. In "level+loud" the valid first word must not take effect, because the second
// one fails.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LoglevelTest,
    ::testing::Values(
        // Prefixed words keep the other flags; repeat with '+' shows repeated lines.
        LoglevelCase{kSkip | kTime, LOG_INFO, "+repeat+level+verbose", 0, kLevel | kTime,
                     LOG_VERBOSE},
        // A first word without prefix clears everything else and keeps the level.
        LoglevelCase{kSkip | kTime | kDate, LOG_WARNING, "level", 0, kLevel, LOG_WARNING},
        LoglevelCase{kTime, LOG_INFO, "level+time", 0, kLevel | kTime, LOG_INFO},
        LoglevelCase{0, LOG_INFO, "-repeat", 0, kSkip, LOG_INFO},
        LoglevelCase{kSkip | kLevel, LOG_INFO, "-level+datetime", 0, kSkip | kDate, LOG_INFO},
        LoglevelCase{kSkip, LOG_INFO, "debug", 0, kSkip, LOG_DEBUG},
        LoglevelCase{kSkip, LOG_INFO, "+quiet", 0, kSkip, LOG_QUIET},
        LoglevelCase{kSkip, LOG_INFO, "56", 0, kSkip, LOG_TRACE},
        LoglevelCase{kSkip, LOG_INFO, "-8", 0, kSkip, LOG_QUIET},
        LoglevelCase{kSkip, LOG_INFO, "repeat+99", 0, 0, 99},
        // Nothing changes on failure.
        LoglevelCase{kSkip, LOG_INFO, "bogus", -EINVAL, kSkip, LOG_INFO},
        LoglevelCase{kSkip, LOG_INFO, "level+loud", -EINVAL, kSkip, LOG_INFO},
        LoglevelCase{kSkip, LOG_INFO, "99999999999", -EINVAL, kSkip, LOG_INFO},
        LoglevelCase{kSkip, LOG_INFO, "+", -EINVAL, kSkip, LOG_INFO}));

TEST(Loglevel, BogusValueListsLevelsAndFlags)
{
    LogCapture log(LOG_FATAL);
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "bogus"), -EINVAL);
    EXPECT_EQ(log.str(), "Invalid loglevel \"bogus\". Possible levels are numbers or:\n"
                         "\"quiet\"\n\"panic\"\n\"fatal\"\n\"error\"\n\"warning\"\n\"info\"\n"
                         "\"verbose\"\n\"debug\"\n\"trace\"\n"
                         "Possible flags are:\n\"repeat\"\n\"level\"\n\"time\"\n\"datetime\"\n");
}

// Gives an empty string when the file can't be opened, so a report that was never written fails
// the text checks.
std::string read_file(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a test inside a temporary folder; scan puts the program name before the given words and
// passes them to parse_loglevel.
class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = tmp_.path();
        // Reports with the default name land in the working folder.
        ASSERT_TRUE(getcwd(cwd_, sizeof(cwd_)));
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    // close_report runs here even after a test has called it, so it must accept having no open
    // report. The old folder is restored before tmp_ is destroyed.
    void TearDown() override
    {
        close_report();
        unsetenv("ZMREPORT");
        ASSERT_EQ(chdir(cwd_), 0);
    }
    int scan(std::vector<const char *> words)
    {
        std::vector<char *> argv{const_cast<char *>("zembra")};
        for (const char *w : words)
            argv.push_back(const_cast<char *>(w));
        return parse_loglevel(int(argv.size()), argv.data(), kTestOptions);
    }
    TempDir tmp_;
    std::string dir_;
    char cwd_[4096];
};

// An unknown key is logged and the keys after it still apply. In the file name %p becomes the
// program name and %% a percent sign, giving zembra-100%.log. In the command line, words with
// special characters are quoted, bytes outside ASCII become \x escapes, and $, backquote, double
// quote and backslash get a backslash.
TEST_F(ReportTest, BadKeyIsReportedAndTheFileStillOpens)
{
    std::string env = "foo=1:file=" + dir_ + "/%p-100%%.log:level=16";
    setenv("ZMREPORT", env.c_str(), 1);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(scan({"-i", "in put", "-y", "caf\xc3\xa9$`\"\\"}), 0);
    close_report();
    EXPECT_EQ(log.str(), "Unknown key 'foo' in ZMREPORT\n");
    std::string text = read_file(dir_ + "/zembra-100%.log");
    // At level 16 the start message stays out of the file.
    EXPECT_EQ(text, "Command line:\nzembra -i \"in put\" -y \"caf\\xc3\\xa9\\$\\`\\\"\\\\\"\n");
}

TEST_F(ReportTest, InvalidLevelFailsAndSyntaxErrorIsReported)
{
    {
        LogCapture log(LOG_ERROR);
        setenv("ZMREPORT", "level=high", 1);
        EXPECT_EQ(scan({}), -EINVAL);
        EXPECT_EQ(log.str(), "Invalid report file level\n");
    }
    {
        // A first pair that is no pair ends the list silently: the default name is used.
        LogCapture log(LOG_ERROR);
        setenv("ZMREPORT", "oops:file=never.log", 1);
        EXPECT_EQ(scan({}), 0);
        close_report();
        EXPECT_EQ(log.str(), "");
        EXPECT_NE(access("never.log", F_OK), 0);
    }
    {
        LogCapture log(LOG_ERROR);
        // After one good pair a broken one is logged, but the scan still succeeds.
        std::string env = "file=" + dir_ + "/r.log:oops";
        setenv("ZMREPORT", env.c_str(), 1);
        EXPECT_EQ(scan({}), 0);
        close_report();
        EXPECT_EQ(log.str(), "Failed to parse ZMREPORT environment variable: Invalid argument\n");
    }
}

// The report has a level of its own: the normal log is quiet, yet level=32 still lets the info
// line into the file and keeps the debug line out.
TEST_F(ReportTest, ReportOptionWritesMessagesUpToItsLevel)
{
    std::string env = "file=" + dir_ + "/r.log:level=32";
    setenv("ZMREPORT", env.c_str(), 1);
    set_log_level(LOG_QUIET);
    ASSERT_EQ(scan({"-report", "-v", "quiet"}), 0);
    log_message(nullptr, LOG_INFO, "kept %d\n", 1);
    log_message(nullptr, LOG_DEBUG, "dropped\n");
    close_report();
    set_log_level(LOG_INFO);
    std::string text = read_file(dir_ + "/r.log");
    EXPECT_NE(text.find("Command line:\nzembra -report -v quiet\n"), std::string::npos);
    EXPECT_NE(text.find("\nLog level: 32\n"), std::string::npos);
    EXPECT_NE(text.find("\nkept 1\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

// Both failures stop the scan with an error: a missing folder gives -ENOENT, and a name of 1100
// characters gives -ENOMEM while the name is being built.
TEST_F(ReportTest, UnopenableFileAndOverlongName)
{
    LogCapture log(LOG_ERROR);
    std::string env = "file=" + dir_ + "/missing/r.log";
    setenv("ZMREPORT", env.c_str(), 1);
    EXPECT_EQ(scan({}), -ENOENT);
    EXPECT_EQ(log.str(),
              "Failed to open report \"" + dir_ + "/missing/r.log\": No such file or directory\n");
    log.clear();
    env = "file=" + std::string(1100, 'x');
    setenv("ZMREPORT", env.c_str(), 1);
    EXPECT_EQ(scan({}), -ENOMEM);
    EXPECT_EQ(log.str(), "Out of memory building report file name\n");
}

// -f takes a value, so the first -hide_banner is that value and the banner stays visible, while
// -loglevel after it is still found. In the second line -nohide_banner hides the banner as well,
// since the scan accepts the option with its no prefix.
TEST(EarlyScan, FindsOptionsButNotTheirArguments)
{
    LogCapture log(LOG_QUIET);
    hide_banner = 0;
    std::vector<const char *> words = {"zembra", "-f", "-hide_banner", "-loglevel", "error"};
    EXPECT_EQ(parse_loglevel(int(words.size()), const_cast<char **>(words.data()), kTestOptions),
              0);
    EXPECT_FALSE(banner_hidden());
    EXPECT_EQ(get_log_level(), LOG_ERROR);
    words = {"zembra", "-v", "+level+debug", "-nohide_banner", "x"};
    EXPECT_EQ(parse_loglevel(int(words.size()), const_cast<char **>(words.data()), kTestOptions),
              0);
    EXPECT_TRUE(banner_hidden());
    EXPECT_EQ(get_log_level(), LOG_DEBUG);
    hide_banner = 0;
}

} // namespace

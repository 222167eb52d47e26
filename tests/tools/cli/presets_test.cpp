/*
 * Runs preset files through the ordinary option parser and checks what they change, how nesting is
 * limited and what is logged on failure. Each test writes its files to a temporary directory that
 * both search variables point to, then applies vpre or fpre as if it came from the command line.
 * The handler reads the file and feeds each line back into the parser, so results land in the file
 * options, the global test values or the group's routed dictionaries. The environment and the
 * pending routed options outlive a test and are therefore reset in TearDown.
 */
#include "tools/cli/presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/tools/log_capture.h"
#include "tests/tools/cli/test_options.h"
#include "tests/tools/cli/test_routing.h"
#include "tests/support/process.h"
#include "util/error.h"

using zm::test::TempDir;

namespace {

class PresetTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = tmp_.path();
        const char *home = getenv("HOME");
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes HOME.
        saved_home_ = home ? home : "";
        setenv("ZEMBRA_DATADIR", dir_.c_str(), 1);
        setenv("HOME", dir_.c_str(), 1);
        // The preset handler takes the destination of routed options from this pointer, so it must
        // be set before any preset is applied.
        options_.group = &group_;
        group_.group_def = &kTestGroups[0];
        install_test_routing();
    }
    void TearDown() override
    {
        set_routing_classes(nullptr);
        unsetenv("ZEMBRA_DATADIR");
        setenv("HOME", saved_home_.c_str(), 1);
        test_file_options_uninit(&options_);
        routed_options_uninit(pending_routed_options());
        dict_free(&group_.codec_opts);
        dict_free(&group_.format_opts);
        dict_free(&group_.sws_dict);
        dict_free(&group_.swr_opts);
    }
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ + "/" + name) << text;
    }
    // Returns 1 when the argument was consumed and a negative error code on failure.
    int apply(const char *opt, const char *arg)
    {
        return parse_option(&options_, opt, arg, kTestOptions);
    }
    TempDir tmp_;
    std::string dir_, saved_home_;
    ParsedGroup group_{};
    TestFileOptions options_{};
};

TEST_F(PresetTest, SelfInclusionStopsAfterThreeLevels)
{
    write("self.zmpreset", "vpre=self\n");
    LogCapture log(LOG_DEBUG);
    EXPECT_EQ(apply("vpre", "self"), -EINVAL);
    const std::string &text = log.str();
    size_t sets = 0;
    // Only the log prefix has a bracket after zmpreset, so the file name inside the path is not
    // counted; pos++ steps past the current hit.
    for (size_t pos = 0; (pos = text.find("zmpreset[", pos)) != std::string::npos; pos++)
        sets++;
    EXPECT_EQ(sets, 3u);
    EXPECT_NE(text.find("too deep recursion\n"), std::string::npos);
    // The depth must fall back to zero after an error too, or later presets would start with part
    // of the limit used up.
    EXPECT_EQ(options_.preset_depth, 0);
}

TEST_F(PresetTest, AppliesToolAndRoutedOptions)
{
    // Covers a comment, an empty line, a CRLF ending, an alternate option name, a negated boolean
    // and two routed options.
    write("h264-fast.zmpreset",
          "# fast\n\nvcodec=libfast\r\nthreads=4\nb=1M\nnoy=1\nprobesize=99\n");
    // Starts at 1 so that the effect of noy=1 is visible.
    g_test.overwrite = 1;
    LogCapture log(LOG_DEBUG);
    // The codec has to be chosen first: its name is what makes vpre fast resolve to
    // h264-fast.zmpreset.
    ASSERT_EQ(apply("c:v", "h264"), 1);
    ASSERT_EQ(apply("vpre", "fast"), 1);
    EXPECT_NE(
        log.str().find("zmpreset[" + dir_ + "/h264-fast.zmpreset]: set 'codec:v' = 'libfast'\n"),
        std::string::npos);
    // The preset's codec is appended after h264 and does not replace it, so the list grows to two.
    ASSERT_EQ(options_.codec_names.nb_opt, 2);
    EXPECT_STREQ(options_.codec_names.opt[1].specifier, "v");
    EXPECT_STREQ(options_.codec_names.opt[1].u.str, "libfast");
    EXPECT_EQ(g_test.threads, 4);
    EXPECT_EQ(g_test.overwrite, 0);
    // Routed options go to the file's group, not to the next group's pending sets.
    EXPECT_STREQ(dict_get(group_.codec_opts, "b", nullptr, 0)->value, "1M");
    EXPECT_STREQ(dict_get(group_.format_opts, "probesize", nullptr, 0)->value, "99");
    EXPECT_EQ(pending_routed_options()->codec_opts, nullptr);
    EXPECT_EQ(pending_routed_options()->format_opts, nullptr);
}

TEST_F(PresetTest, ErrorsNameTheFileAndLine)
{
    write("bad.zmpreset", "threads 4\n");
    write("unknown.zmpreset", "bogus=1\n");
    write("long.zmpreset", std::string(1500, 'x') + "=1\n");
    LogCapture log(LOG_FATAL);
    EXPECT_EQ(apply("vpre", "nope"), -ENOENT);
    // This missing preset gets a hint of its own in place of the general not-found message.
    EXPECT_EQ(apply("vpre", "libx264-lossless_fast"), -ENOENT);
    EXPECT_EQ(apply("vpre", "bad"), -EINVAL);
    EXPECT_EQ(apply("vpre", "unknown"), -EINVAL);
    EXPECT_EQ(apply("vpre", "long"), -EINVAL);
    std::string path = dir_ + "/";
    // The comparison stops at the long file's name, leaving the rest of that message unpinned.
    EXPECT_EQ(log.str().substr(0, log.str().find("long.zmpreset")),
              "File for preset 'nope' not found\n"
              "Please use -preset <speed> -qp 0\n" +
                  path + "bad.zmpreset: Invalid syntax: 'threads 4'\n" + path +
                  "unknown.zmpreset: Invalid option or argument: 'bogus=1', parsed as 'bogus' = "
                  "'1'\n" +
                  path);
}

TEST_F(PresetTest, FileByPathAndOverlongPaths)
{
    write("direct.txt", "threads=7\n");
    std::string path = dir_ + "/direct.txt";
    ASSERT_EQ(apply("fpre", path.c_str()), 1);
    EXPECT_EQ(g_test.threads, 7);

    char filename[PRESET_PATH_MAX];
    write("x.zmpreset", "threads=1\n");
    const std::string deep = dir_ + "/" + std::string(990, 'd');
    setenv("ZEMBRA_DATADIR", deep.c_str(), 1);
    setenv("HOME", deep.c_str(), 1);
    EXPECT_EQ(find_preset_file(filename, sizeof(filename), "x", 0, nullptr), nullptr);
    // HOME still points to the overlong directory, so one unusable location must not end the
    // search.
    setenv("ZEMBRA_DATADIR", dir_.c_str(), 1);
    FILE *f = find_preset_file(filename, sizeof(filename), "x", 0, nullptr);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(std::string(filename), dir_ + "/x.zmpreset");
    // The file exists, but ten bytes cannot hold its path, so the lookup must fail and not open a
    // truncated name.
    EXPECT_EQ(find_preset_file(filename, 10, path.c_str(), 1, nullptr), nullptr);
}

} // namespace

/*
 * Compares the help pages that show_help prints with expected text, either as whole pages or as
 * fragments. help_text captures standard output for one topic, and the tests work on the returned
 * string. Class tables and topic pages come from hooks set with set_help_classes and
 * set_help_pages; these outlast the call, so the tests reset them before asking for pages that
 * should not use them. Longer pages are checked against shorter ones by prefix.
 */
#include "tools/cli/help.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/log_capture.h"
#include "tests/tools/cli/test_options.h"
#include "tests/tools/cli/test_routing.h"

namespace {

using enum ToolOptionType;

// Prints one page and returns its text. The result of show_help is not passed on, so an unknown
// topic shows only in the text.
std::string help_text(const char *topic, const ToolOption *options = kTestOptions)
{
    LogCapture restore_log;
    testing::internal::CaptureStdout();
    show_help(options, topic);
    return testing::internal::GetCapturedStdout();
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

const std::string kUsage =
    "Universal media converter\n"
    "usage: zembra [options] [[infile options] -i infile]... {[outfile options] outfile}...\n"
    "Getting help:\n"
    "    -h      -- print basic options\n"
    "    -h long -- print more options\n"
    "    -h full -- print all options (including all format and codec specific options, very "
    "long)\n"
    "    -h type=name -- print all options for the named "
    "decoder/encoder/demuxer/muxer/filter/bsf/protocol\n"
    "    See man zembra for detailed description of the options.\n\n"
    "Per-stream options can be followed by :<stream_spec> to apply that option to specific "
    "streams only. <stream_spec> can be a stream index, or v/a/s for video/audio/subtitle (see "
    "manual for full syntax).\n\n";

// The fragments run across section borders, which also checks the order of the sections and the
// blank line between them. An empty topic gives the same page as a null one.
TEST(Help, BasicPageListsNonExpertSections)
{
    std::string text = help_text(nullptr);
    EXPECT_EQ(text.substr(0, kUsage.size()), kUsage);
    EXPECT_TRUE(contains(text, "Print help / information / capabilities:\n"
                               "-h <topic>          show help\n\n"
                               "Global options (affect whole program instead of just one file):\n"
                               "-loglevel <loglevel>  set logging level\n"));
    EXPECT_TRUE(contains(text, "Per-file options (input-only):\n"
                               "-itsoffset <time_off>  set the input ts offset\n\n"
                               "Per-file options (output-only):\n"
                               "-metadata[:<spec>] <key=value>  add metadata\n\n"
                               "Per-stream options:\n"
                               "-codec[:<stream_spec>] <codec>  select encoder/decoder\n"));
    EXPECT_FALSE(contains(text, "Advanced"));
    EXPECT_FALSE(contains(text, "-report"));
    EXPECT_FALSE(contains(text, "Subtitle options:"));
    EXPECT_EQ(help_text(""), text);
}

TEST(Help, LongAndFullPages)
{
    std::string text = help_text("long");
    EXPECT_TRUE(
        contains(text, "Advanced global options:\n-report             generate a report\n"));
    EXPECT_TRUE(contains(text, "Advanced Video options:\n"
                               "-qscale[:<stream_spec>] <q>  use fixed quality scale\n\n"));
    EXPECT_FALSE(contains(text, " options:\n  -")); // no class tables on the long page

    const HelpClass classes[] = {{&kTestCodecClass, OPTION_ENCODING | OPTION_DECODING},
                                 {&kTestScalerClass, OPTION_VIDEO}};
    set_help_classes(classes, 2);
    std::string full = help_text("full");
    set_help_classes(nullptr, 0);
    // The full page starts with the entire long page, so whatever follows text.size() is class
    // tables.
    EXPECT_EQ(full.substr(0, text.size()), text);
    std::string classes_text = full.substr(text.size());
    size_t codec = classes_text.find("CodecContext options:\n");
    size_t priv = classes_text.find("testenc options:\n");
    size_t scaler = classes_text.find("SWScaler options:\n");
    // The tables follow the order of classes, with testenc placed between the two listed classes.
    // If the scaler table were absent, find would return npos and the comparison with priv would
    // still hold, hence the last check.
    EXPECT_EQ(codec, 0u);
    EXPECT_LT(codec, priv);
    EXPECT_LT(priv, scaler);
    EXPECT_NE(scaler, std::string::npos);

    // A class reached twice (components sharing one) is listed once.
    const HelpClass twice[] = {{&kTestScalerClass, OPTION_VIDEO},
                               {&kTestScalerClass, OPTION_VIDEO}};
    set_help_classes(twice, 2);
    std::string shared = help_text("full").substr(text.size());
    set_help_classes(nullptr, 0);
    // Equal first and last positions mean one occurrence, or none at all, which the next check
    // rules out.
    EXPECT_EQ(shared.find("SWScaler options:\n"), shared.rfind("SWScaler options:\n"));
    EXPECT_NE(shared.find("SWScaler options:\n"), std::string::npos);
}

std::string g_page;
// Stands in for a real filter page: it records the name it was given and prints nothing. Returning
// false reports the name as unknown.
bool filter_page(const char *name)
{
    g_page = std::string("filter page ") + name;
    return std::string(name) != "missing";
}

// A topic is a kind, optionally followed by = and a name; a kind without a name gets its own
// message. Until a page function is set, even scale is an unknown filter.
TEST(Help, TopicPages)
{
    EXPECT_EQ(help_text("filter"), "No filter name specified.\n");
    EXPECT_EQ(help_text("filter="), "No filter name specified.\n");
    EXPECT_EQ(help_text("filter=scale"), "Unknown filter 'scale'.\n");
    EXPECT_EQ(help_text("bsf"), "No bitstream filter name specified.\n");
    EXPECT_EQ(help_text("bsf=x"), "Unknown bit stream filter 'x'.\n");
    EXPECT_EQ(help_text("protocol="), "No protocol name specified.\n");
    EXPECT_EQ(help_text("protocol=zz"), "Unknown protocol 'zz'.\n");
    EXPECT_EQ(help_text("demuxer=zz"), "Unknown format 'zz'.\n");
    EXPECT_EQ(help_text("muxer=zz"), "Unknown format 'zz'.\n");

    HelpPages pages{};
    pages.filter = filter_page;
    set_help_pages(&pages);
    // The output is empty because filter_page prints nothing, so show_help adds no text of its own
    // on success.
    EXPECT_EQ(help_text("filter=scale"), "");
    EXPECT_EQ(g_page, "filter page scale");
    EXPECT_EQ(help_text("filter=missing"), "Unknown filter 'missing'.\n");
    set_help_pages(nullptr);

    // Topics must match in full: longer is not taken for long. The notice comes first, then the
    // basic page.
    std::string text = help_text("longer");
    const std::string unknown = "Unknown help option 'longer'.\n";
    EXPECT_EQ(text.substr(0, unknown.size()), unknown);
    EXPECT_EQ(text.substr(unknown.size()), help_text(nullptr));
}

// An entry is cut to 128 characters, here the dash and 127 of the 200 letters, which drops the
// argument name too. A short entry is padded to 18 characters, and two spaces come before the help
// text in both cases.
TEST(Help, LongEntriesAreCut)
{
    const std::string name(200, 'n');
    const ToolOption options[] = {
        {name.c_str(), OPT_TYPE_INTEGER, 0, {nullptr}, "help", "arg"},
        {"x", OPT_TYPE_INTEGER, 0, {nullptr}, "help"},
        {nullptr},
    };
    std::string text = help_text(nullptr, options);
    EXPECT_TRUE(contains(text, "-" + std::string(127, 'n') + "  help\n"));
    EXPECT_TRUE(contains(text, "-x                  help\n"));
}

} // namespace

/*
 * Checks how filter descriptions are turned into graphs, and which code and log text a bad
 * description gives. A table drives graph_parse_all over single strings, while the other tests
 * look at the resulting links, instance names, open pads and options. The last ones cover the
 * other ways in: the segment steps, the form with the caller's pad lists and the simple form. Most
 * graphs are only parsed and not configured, so they may be incomplete or even circular.
 */
#include "filter/graph_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

struct ParseCase {
    const char *text;
    int ret;              // of graph_parse_all
    const char *message;  // expected in the log, or null
};

class GraphParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GraphParserTable, GivesTheMessageAndCode)
{
    const ParseCase &c = GetParam();
    // Starts before the parse so that its messages are captured; the text is also printed when a
    // check fails.
    LogCapture log;
    GraphPtr graph(graph_alloc());
    OpenPad *in = nullptr, *out = nullptr;
    int ret = graph_parse_all(graph.get(), c.text, &in, &out);
    EXPECT_EQ(ret, c.ret) << c.text << "\n" << LogCapture::text();
    if (c.message)
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos)
            << c.text << "\nlog:\n" << LogCapture::text();
    // A failed parse must take back the filters it had already created, as in
    // "split=outputs=2,,null", where the first one is valid.
    if (ret < 0)
        EXPECT_EQ(graph->nb_filters, 0u);
    openpad_free(&in);
    openpad_free(&out);
}

// Null as the message means the log is not checked. split has two outputs by default, hence 3 > 2
// for three labels. It takes one value by position, so in "split=3:4" the 4 has no option to go
// to. A label runs to the next ']', so "[it[e][e][j]" is the three labels "it[e", "e" and "j". In
// the last row [x] would match the first filter's open input, but the surplus label is refused all
// the same.
INSTANTIATE_TEST_SUITE_P(
    Messages, GraphParserTable,
    ::testing::Values(
        ParseCase{"null", 0, nullptr},
        ParseCase{"", -EINVAL, "No filters specified in the graph description\n"},
        ParseCase{"  \n\t", -EINVAL, "No filters specified in the graph description\n"},
        ParseCase{"null x", -EINVAL, "Trailing garbage after a filter: x\n"},
        ParseCase{"[]null", -EINVAL, "Bad (empty?) label found in the following: \"[]null\".\n"},
        ParseCase{"[a null", -EINVAL, "Mismatched '[' found in the following: \"[a null\".\n"},
        ParseCase{"nosuchfilter", ERR_FILTER_NOT_FOUND, "No such filter: 'nosuchfilter'\n"},
        ParseCase{"nosuchfilter=1:2", ERR_FILTER_NOT_FOUND, "No such filter: 'nosuchfilter'\n"},
        ParseCase{"sws_flags=bicubic", -EINVAL, "sws_flags not terminated with ';'.\n"},
        ParseCase{"split[a][b][c]", -EINVAL,
                  "More output link labels specified for filter 'split' than it has outputs: 3 > 2\n"},
        ParseCase{"[a][b]null", -EINVAL,
                  "More input link labels specified for filter 'null' than it has inputs: 2 > 1\n"},
        ParseCase{"null=nope=1", ERR_OPTION_NOT_FOUND, "Could not set non-existent option 'nope' to value '1'\n"},
        ParseCase{"split=outputs=x", -EINVAL, "Unable to parse 'x'"},
        ParseCase{"split=3:4", -EINVAL, "No option name near '4'\n"},
        ParseCase{"split=333333", -ERANGE, "Unable to parse '333333'"},
        ParseCase{"null=enable=1", -EINVAL, "Timeline ('enable' option) not supported with filter 'null'\n"},
        ParseCase{"split=outputs=2,,null", ERR_FILTER_NOT_FOUND, "No such filter: ''\n"},
        ParseCase{"null,nullsink;null,nullsink", 0, nullptr},
        // A label that a later filter carries beyond its pads.
        ParseCase{"[in]split[it[e][e][j];[a]hflip[x];[b][c]hstack[oet]", -EINVAL, "More output link labels specified for filter 'split' than it has outputs: 3 > 2\n"},
        ParseCase{"[x]null;split[a][b][x]", -EINVAL, "More output link labels specified for filter 'split' than it has outputs: 3 > 2\n"}));

// The two filters form a ring: [b] is defined before it is used and [a] is used before it is
// defined, so links are made in both directions. The ring is only parsed; it is never configured.
TEST(GraphParser, LabelsLinkWhicheverComesFirst)
{
    GraphPtr graph(graph_alloc());
    OpenPad *in = nullptr, *out = nullptr;
    ASSERT_EQ(graph_parse_all(graph.get(), "[a]null[b];[b]null[a]", &in, &out), 0);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(graph->nb_filters, 2u);
    EXPECT_EQ(graph->filters[0]->inputs[0]->src, graph->filters[1]);
    EXPECT_EQ(graph->filters[1]->inputs[0]->src, graph->filters[0]);
}

TEST(GraphParser, NamesInstancesAndReturnsOpenPads)
{
    GraphPtr graph(graph_alloc());
    OpenPad *in = nullptr, *out = nullptr;
    // An instance with @ keeps its given name, and the others become Parsed_, the filter name and
    // their position. The position counts the named instance too, so split is number 1. [l2] is
    // used up by the last filter and [l1] is left over.
    ASSERT_EQ(graph_parse_all(graph.get(), "null@x,split[l1][l2];[l2]null", &in, &out), 0);
    ASSERT_EQ(graph->nb_filters, 3u);
    EXPECT_STREQ(graph->filters[0]->name, "null@x");
    EXPECT_STREQ(graph->filters[1]->name, "Parsed_split_1");
    EXPECT_STREQ(graph->filters[2]->name, "Parsed_null_2");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->name, nullptr);
    EXPECT_EQ(in->filter_ctx, graph->filters[0]);
    EXPECT_EQ(in->next, nullptr);
    // split's first output stays open under its label, the second null's output unlabelled.
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name, "l1");
    ASSERT_NE(out->next, nullptr);
    EXPECT_EQ(out->next->name, nullptr);
    EXPECT_EQ(out->next->filter_ctx, graph->filters[2]);
    openpad_free(&in);
    openpad_free(&out);
}

TEST(GraphParser, ScalerFlagsReachTheGraph)
{
    GraphPtr graph(graph_alloc());
    OpenPad *in = nullptr, *out = nullptr;
    // The leading sws_flags part is a setting of the graph and not a filter, so scale is the only
    // filter and has number 0.
    ASSERT_EQ(graph_parse_all(graph.get(), "sws_flags=bicubic;scale", &in, &out), 0);
    EXPECT_STREQ(graph->scale_sws_opts, "flags=bicubic");
    ASSERT_EQ(graph->nb_filters, 1u);
    EXPECT_STREQ(graph->filters[0]->name, "Parsed_scale_0");
    char *flags = nullptr;
    // SEARCH_CHILDREN makes the lookup go on from the filter context into the objects below it.
    // The string is allocated for the caller and must be freed.
    ASSERT_GE(opt_get(graph->filters[0], "flags", SEARCH_CHILDREN, &flags), 0);
    EXPECT_STREQ(flags, "bicubic");
    mem_free(flags);
    openpad_free(&in);
    openpad_free(&out);
}

TEST(GraphParser, FailingParseKeepsTheCallersFilters)
{
    GraphPtr graph(graph_alloc());
    FilterContext *mine = nullptr;
    ASSERT_EQ(graph_create_filter(&mine, filter_get_by_name("null"), "mine", nullptr, graph.get()), 0);
    OpenPad *in = nullptr, *out = nullptr;
    // The first filter of the text is valid, and only the second name is unknown. The new null has
    // to be removed again while the one created earlier by the caller stays.
    EXPECT_LT(graph_parse_all(graph.get(), "null,nosuch", &in, &out), 0);
    ASSERT_EQ(graph->nb_filters, 1u);
    EXPECT_EQ(graph->filters[0], mine);
}

TEST(GraphParser, SegmentStepsRefuseFlagsAndPendingFilters)
{
    LogCapture log;
    GraphPtr graph(graph_alloc());
    GraphSegment *seg = nullptr;
    // Any flag other than 0 is refused, so the segment for the next step comes from the second
    // call.
    EXPECT_EQ(graph_segment_parse(graph.get(), "null", 1, &seg), -ENOSYS);
    ASSERT_EQ(graph_segment_parse(graph.get(), "null,null", 0, &seg), 0);
    // Parsing a segment only describes its filters. Initialising it before they are created must
    // fail and name the first one that is pending.
    EXPECT_EQ(graph_segment_init(seg, 0), -EINVAL);
    EXPECT_NE(LogCapture::text().find("A creation-pending filter 'null' present in the segment. All "
                                      "filters must be created or disabled before calling "
                                      "graph_segment_init().\n"),
              std::string::npos);
    graph_segment_free(&seg);
}

TEST(GraphParser, WithListsMatchesTheCallersPads)
{
    LogCapture log;
    SimpleGraph g = SimpleGraph::video("video_size=8x8:pix_fmt=yuv420p:time_base=1/25", "null,null");
    ASSERT_EQ(g.ret, 0) << LogCapture::text();
    // Source, sink and the two null filters. The count is taken after configuration, so it also
    // shows that no conversion filter was inserted.
    EXPECT_EQ(g.graph->nb_filters, 4u);
    // Two unlabelled outputs cannot both be "out".
    GraphPtr graph(graph_alloc());
    OpenPad *in = nullptr, *out = nullptr;
    // Both lists are empty, so neither of split's outputs has a label or a pad of the caller to go
    // to.
    EXPECT_EQ(graph_parse_with_lists(graph.get(), "split", &in, &out, nullptr), -EINVAL);
    EXPECT_NE(LogCapture::text().find("Invalid filterchain containing an unlabelled output pad: \"split\"\n"),
              std::string::npos);
}

TEST(GraphParser, SimpleFormAddsInAndOut)
{
    GraphPtr graph(graph_alloc());
    FilterContext *src = nullptr, *sink = nullptr;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "src",
                                  "video_size=4x4:pix_fmt=gray:time_base=1/10", graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "sink", nullptr, graph.get()), 0);
    // Here in is the source and out the sink, the reverse of the list roles in build(), where the
    // source goes into the outputs list.
    OpenPad *in = openpad_alloc(), *out = openpad_alloc();
    in->name = mem_strdup("in");
    in->filter_ctx = src;
    out->name = mem_strdup("out");
    out->filter_ctx = sink;
    // The text has no labels: the open input of its first filter is joined to "in" and the open
    // output of its last to "out". The pads are passed as plain pointers, so the call cannot hand
    // back changed lists, and the test does not touch them afterwards.
    ASSERT_EQ(graph_parse_simple(graph.get(), "null,null", in, out, nullptr), 0);
    EXPECT_EQ(graph_config(graph.get(), nullptr), 0);
}

} // namespace
} // namespace zm::test

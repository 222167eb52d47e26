// Which conversion negotiation inserts where, and the failures when none can be.
#include "filter/negotiate.h"

#include <gtest/gtest.h>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"
#include "util/pixfmt/color_props.h"

namespace zm::test {
namespace {

// One row describes a whole graph, from the buffer source through the filter text to the sink, and
// what negotiation has to make of it.
struct VideoCase {
    const char *src;  // buffer arguments
    const char *text; // between [in] and [out]
    // Just null or non-null matters here: the test looks up the fixed name auto_scale_0 and
    // compares its presence with this pointer.
    const char *inserted; // instance expected in the graph, or null for none
    int sink_format;
};

class VideoNegotiation : public ::testing::TestWithParam<VideoCase> {};

// Each row must configure, contain a scaler exactly when the row expects one, and end in the
// expected format. A scaler that is not needed fails the test just as a missing one does.
TEST_P(VideoNegotiation, InsertsWhatIsNeeded)
{
    const VideoCase &c = GetParam();
    LogCapture log;
    SimpleGraph g = SimpleGraph::video(c.src, c.text);
    // Stops the row here when configuration fails, because the checks below read the graph and the
    // sink.
    ASSERT_EQ(g.ret, 0) << LogCapture::text();
    bool found = graph_get_filter(g.graph.get(), "auto_scale_0") != nullptr;
    EXPECT_EQ(found, c.inserted != nullptr) << c.text;
    EXPECT_EQ(buffersink_get_format(g.sink), c.sink_format) << pix_fmt_name(buffersink_get_format(g.sink));
}

// In the gray|yuv420p row the source's own format wins although gray is listed first, so no scaler
// is needed. The last two rows keep yuv420p from end to end and still expect a scaler: the colour
// space or range of the source is not the one the format filter accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoNegotiation,
    ::testing::Values(
        VideoCase{"video_size=16x8:pix_fmt=yuv444p:time_base=1/25", "format=rgb24", "auto_scale_0", PIX_FMT_RGB24},
        VideoCase{"video_size=16x8:pix_fmt=yuv444p:time_base=1/25", "format=yuv444p", nullptr, PIX_FMT_YUV444P},
        VideoCase{"video_size=16x8:pix_fmt=yuv444p:time_base=1/25", "null,null", nullptr, PIX_FMT_YUV444P},
        VideoCase{"video_size=16x8:pix_fmt=yuv420p:time_base=1/25", "format=gray|yuv420p", nullptr, PIX_FMT_YUV420P},
        VideoCase{"video_size=16x8:pix_fmt=yuv420p:time_base=1/25:colorspace=bt709", "format=color_spaces=5", "auto_scale_0", PIX_FMT_YUV420P},
        VideoCase{"video_size=16x8:pix_fmt=yuv420p:time_base=1/25:range=pc", "format=color_ranges=1", "auto_scale_0", PIX_FMT_YUV420P}));

TEST(Negotiation, PicksTheSourceColourProperties)
{
    SimpleGraph g = SimpleGraph::video("video_size=16x8:pix_fmt=yuv420p:time_base=1/25:colorspace=bt709:range=tv", "null");
    ASSERT_EQ(g.ret, 0);
    EXPECT_EQ(buffersink_get_colorspace(g.sink), COLOR_SPACE_BT709);
    EXPECT_EQ(buffersink_get_color_range(g.sink), COLOR_RANGE_TV);
    // No range is given here, yet the sink must report full range: the yuvj420p format itself
    // implies it.
    SimpleGraph j = SimpleGraph::video("video_size=16x8:pix_fmt=yuvj420p:time_base=1/25", "null");
    ASSERT_EQ(j.ret, 0);
    EXPECT_EQ(buffersink_get_color_range(j.sink), COLOR_RANGE_PC);
}

// Two ways of having no conversion between yuv444p and rgb24: it is switched off for the graph, or
// the filter that would do it is absent. Both must give -EINVAL and a message saying which.
TEST(Negotiation, FailuresNameTheFilters)
{
    {
        LogCapture log;
        GraphPtr graph(graph_alloc());
        // Has to be set before graph_config, which runs the negotiation. With conversion left on,
        // the same pair of formats gets a scaler, as in the first row of the table above.
        graph_set_auto_convert(graph.get(), AUTO_CONVERT_NONE);
        FilterContext *src, *fmt, *sink;
        ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "src", "video_size=4x4:pix_fmt=yuv444p:time_base=1/25", graph.get()), 0);
        ASSERT_EQ(graph_create_filter(&fmt, filter_get_by_name("format"), "fmt", "rgb24", graph.get()), 0);
        ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "sink", nullptr, graph.get()), 0);
        ASSERT_EQ(link(src, 0, fmt, 0), 0);
        ASSERT_EQ(link(fmt, 0, sink, 0), 0);
        EXPECT_EQ(graph_config(graph.get(), nullptr), -EINVAL);
        EXPECT_NE(LogCapture::text().find("The filters 'src' and 'fmt' do not have a common format and automatic conversion is disabled.\n"), std::string::npos);
    }
    // The setting is not tied to a graph, so it outlives this block and must be undone with
    // nullptr below. Between the two calls stand EXPECT checks, which do not return early and so
    // cannot leave the filter hidden for later tests.
    zm::detail::filter_hide_builtin("scale");
    {
        LogCapture log;
        SimpleGraph g = SimpleGraph::video("video_size=4x4:pix_fmt=yuv444p:time_base=1/25", "format=rgb24");
        EXPECT_EQ(g.ret, -EINVAL);
        EXPECT_NE(LogCapture::text().find("'scale' filter not present, cannot convert formats.\n"), std::string::npos);
    }
    zm::detail::filter_hide_builtin(nullptr);
}

TEST(Negotiation, AudioRatesAndLayouts)
{
    // The source gives 44100 and the filter accepts 48000 alone, so a resampler must appear
    // between them and the sink must see the new rate.
    SimpleGraph g = SimpleGraph::audio("sample_rate=44100:sample_fmt=s16:channel_layout=stereo", "aformat=sample_rates=48000");
    ASSERT_EQ(g.ret, 0);
    EXPECT_NE(graph_get_filter(g.graph.get(), "auto_aresample_0"), nullptr);
    EXPECT_EQ(buffersink_get_sample_rate(g.sink), 48000);

    // A side with any rate takes the other's without conversion.
    SimpleGraph any = SimpleGraph::audio("sample_rate=22050:sample_fmt=fltp:channel_layout=mono", "anull");
    ASSERT_EQ(any.ret, 0);
    EXPECT_EQ(graph_get_filter(any.graph.get(), "auto_aresample_0"), nullptr);
    EXPECT_EQ(buffersink_get_sample_rate(any.sink), 22050);
    EXPECT_EQ(buffersink_get_format(any.sink), SAMPLE_FMT_FLTP);

    // A layout known only by its count cannot be chosen for a sink taking any named layout...
    {
        LogCapture log;
        // channels=2 gives a count without saying which speakers the two channels are, and anull
        // adds no choice of its own.
        SimpleGraph unknown = SimpleGraph::audio("sample_rate=8000:sample_fmt=s16:channels=2", "anull");
        EXPECT_EQ(unknown.ret, -EINVAL);
        EXPECT_NE(LogCapture::text().find("Cannot select channel layout for the link between filters"), std::string::npos);
        EXPECT_NE(LogCapture::text().find("Unknown channel layouts not supported, try specifying a channel layout using 'aformat=channel_layouts=something'.\n"), std::string::npos);
    }
    // ...unless a format filter names it.
    SimpleGraph fixed = SimpleGraph::audio("sample_rate=8000:sample_fmt=s16:channels=2", "aformat=channel_layouts=stereo");
    ASSERT_EQ(fixed.ret, 0);
    ChannelLayout l = {};
    ASSERT_EQ(buffersink_get_ch_layout(fixed.sink, &l), 0);
    ChannelLayout stereo = layout_native(CH_LAYOUT_STEREO);
    // Zero means the layouts are equal: the two unnamed channels have become stereo by the time
    // they reach the sink.
    EXPECT_EQ(av_channel_layout_compare(&l, &stereo), 0);
    layout_uninit(&l);
}

// The lists are options of the sink itself, with no filter in between. The source's s16 and 48000
// both stand second in their lists, so a negotiation that simply took the first entry would give
// flt and 44100 and fail.
TEST(Negotiation, SinkListsRestrictAndPickTheClosest)
{
    SimpleGraph g = SimpleGraph::audio("sample_rate=48000:sample_fmt=s16:channel_layout=stereo", "",
                                       "sample_formats=flt|s16|dbl:samplerates=44100|48000");
    ASSERT_EQ(g.ret, 0);
    EXPECT_EQ(buffersink_get_format(g.sink), SAMPLE_FMT_S16);
    EXPECT_EQ(buffersink_get_sample_rate(g.sink), 48000);
    SimpleGraph v = SimpleGraph::video("video_size=4x4:pix_fmt=yuv420p10le:time_base=1/25", "", "pixel_formats=gray|yuv420p");
    ASSERT_EQ(v.ret, 0);
    // The least lossy choice from 10-bit 4:2:0 is 8-bit 4:2:0, not grey.
    EXPECT_EQ(buffersink_get_format(v.sink), PIX_FMT_YUV420P);
}

// A filter that can never decide is named.
int always_later(FilterContext *)
{
    // Tells negotiation to ask again later. As the answer does not change, repeated passes make no
    // progress and configuration has to give up with -EIO.
    return -EAGAIN;
}
// One pad array serves as both input and output of the three descriptors in this file.
const FilterPad undecided_pad[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO}};
// formats_state says that the formats come from query_func, so the callback is what negotiation
// runs for this filter.
const FilterDescriptor undecided = {
    .name = "undecided", .description = "", .inputs = undecided_pad, .outputs = undecided_pad,
    .nb_inputs = 1, .nb_outputs = 1, .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = always_later}};

TEST(Negotiation, UndecidedFiltersAreNamed)
{
    LogCapture log;
    GraphPtr graph(graph_alloc());
    FilterContext *src, *mid, *sink;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "src", "video_size=4x4:pix_fmt=gray:time_base=1/25", graph.get()), 0);
    // The descriptor is passed directly, without a lookup by name. The instance is called "stuck"
    // so that the message can be seen to use the instance name and not the filter's name,
    // "undecided".
    ASSERT_EQ(graph_create_filter(&mid, &undecided, "stuck", nullptr, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "sink", nullptr, graph.get()), 0);
    ASSERT_EQ(link(src, 0, mid, 0), 0);
    ASSERT_EQ(link(mid, 0, sink, 0), 0);
    EXPECT_EQ(graph_config(graph.get(), nullptr), -EIO);
    EXPECT_NE(LogCapture::text().find("The following filters could not choose their formats: stuck\nConsider inserting the (a)format filter near their input or output.\n"), std::string::npos);
}

int empty_list(FilterContext *ctx)
{
    // -1 ends a format list, so a list that starts with it has no entries.
    const int none[] = {-1};
    return set_common_formats_from_list(ctx, none);
}
int doubled_list(FilterContext *ctx)
{
    // Gray is what the source in the test below delivers, so the refusal comes from the repetition
    // and not from a mismatch of formats.
    const int twice[] = {PIX_FMT_GRAY, PIX_FMT_GRAY, -1};
    return set_common_formats_from_list(ctx, twice);
}
const FilterDescriptor empty_query = {
    .name = "empty", .description = "", .inputs = undecided_pad, .outputs = undecided_pad,
    .nb_inputs = 1, .nb_outputs = 1, .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = empty_list}};
const FilterDescriptor doubled_query = {
    .name = "doubled", .description = "", .inputs = undecided_pad, .outputs = undecided_pad,
    .nb_inputs = 1, .nb_outputs = 1, .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = doubled_list}};

// A query function that returns a malformed list must make graph_config fail with -EINVAL. Both
// filters go through the same source and sink, so the list is the one thing that differs between
// the two rounds.
TEST(Negotiation, QueryListsAreChecked)
{
    for (const auto &[filter, message] : {std::pair{&empty_query, "Empty pixel format list\n"},
                                          std::pair{&doubled_query, "Duplicated pixel format\n"}}) {
        LogCapture log;
        GraphPtr graph(graph_alloc());
        FilterContext *src, *mid, *sink;
        ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "src", "video_size=4x4:pix_fmt=gray:time_base=1/25", graph.get()), 0);
        ASSERT_EQ(graph_create_filter(&mid, filter, "mid", nullptr, graph.get()), 0);
        ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "sink", nullptr, graph.get()), 0);
        ASSERT_EQ(link(src, 0, mid, 0), 0);
        ASSERT_EQ(link(mid, 0, sink, 0), 0);
        EXPECT_EQ(graph_config(graph.get(), nullptr), -EINVAL);
        EXPECT_NE(LogCapture::text().find(message), std::string::npos) << LogCapture::text();
    }
    // Duplicates in a sink's own option are folded, not refused.
    SimpleGraph g = SimpleGraph::video("video_size=4x4:pix_fmt=gray:time_base=1/25", "", "pixel_formats=gray|gray");
    EXPECT_EQ(g.ret, 0);
}

} // namespace
} // namespace zm::test

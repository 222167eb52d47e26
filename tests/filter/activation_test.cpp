// Frame flow through graphs: statuses, requests, queues, commands and the buffer source and
// sink rules.
#include <gtest/gtest.h>

#include <string>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"
#include "util/pixfmt/color_props.h"

namespace zm::test {
namespace {

// These tests push frames into graphs of filters and check what comes out at the sinks: return
// codes, timestamps, plane pointers, sample values and log text. Frames enter at a buffer source,
// wait in the queues of the links and move on when a sink is read or the graph is run, while
// end-of-stream and closing travel as statuses. Graphs wired by hand have their filters created,
// linked and configured before the first frame is pushed. The tests share no graph, but the
// recorder's callbacks report through two globals that have to be reset before use.
const char *kVideo = "video_size=16x8:pix_fmt=yuv420p:time_base=1/25";
const char *kAudio = "sample_rate=8000:sample_fmt=s16:channel_layout=stereo";

// Counts overlapping matches too, since each search resumes one character past the last hit: "aa"
// is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// Passing through is proved by address: each output frame must have the same luma pointer that
// went in, after ten filters.
TEST(Activation, NullChainPassesFramesWithoutCopying)
{
    SimpleGraph g = SimpleGraph::video(kVideo, "null,null,null,null,null,null,null,null,null,null");
    ASSERT_EQ(g.ret, 0);
    std::vector<uint8_t *> planes;
    for (int i = 0; i < 5; i++) {
        FramePtr f = make_video_frame(PIX_FMT_YUV420P, 16, 8, i);
        // The pointer is noted before the move below, after which f no longer holds the frame.
        planes.push_back(f->data[0]);
        ASSERT_EQ(g.push(std::move(f)), 0);
    }
    // Ending the stream first makes the drain finish with ERR_EOF rather than -EAGAIN.
    ASSERT_EQ(g.end(), 0);
    int last = 0;
    std::vector<FramePtr> out = g.drain(&last);
    EXPECT_EQ(last, ERR_EOF);
    ASSERT_EQ(out.size(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(out[i]->pts, i);
        EXPECT_EQ(out[i]->data[0], planes[i]);
    }
    // Closed for good: the source refuses more.
    EXPECT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 16, 8, 9)), ERR_EOF);
}

// The source's failed-request counter tells the two kinds of read apart: both return -EAGAIN on an
// empty graph, but only the plain read goes upstream and raises the count.
TEST(Activation, SinkReadsPeekAndNoRequest)
{
    SimpleGraph g = SimpleGraph::video(kVideo, "null");
    ASSERT_EQ(g.ret, 0);
    FramePtr f(frame_alloc());
    EXPECT_EQ(buffersink_get_frame_flags(g.sink, f.get(), BUFFERSINK_FLAG_NO_REQUEST), -EAGAIN);
    EXPECT_EQ(buffersrc_get_nb_failed_requests(g.src), 0u);
    EXPECT_EQ(buffersink_get_frame(g.sink, f.get()), -EAGAIN);
    EXPECT_GE(buffersrc_get_nb_failed_requests(g.src), 1u);

    ASSERT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 16, 8, 7)), 0);
    // Peeking leaves the frame in the queue, so the plain read that follows gets pts 7 again, and
    // only the third read finds nothing.
    ASSERT_EQ(buffersink_get_frame_flags(g.sink, f.get(), BUFFERSINK_FLAG_PEEK), 0);
    EXPECT_EQ(f->pts, 7);
    frame_unref(f.get());
    ASSERT_EQ(buffersink_get_frame(g.sink, f.get()), 0);
    EXPECT_EQ(f->pts, 7);
    frame_unref(f.get());
    EXPECT_EQ(buffersink_get_frame(g.sink, f.get()), -EAGAIN);
}

// Nothing reads the sink, so the queue grows by one with every push and passes each threshold
// once.
TEST(Activation, QueueWarningsGrowTenfold)
{
    LogCapture log;
    SimpleGraph g = SimpleGraph::video("video_size=2x2:pix_fmt=gray:time_base=1/25", "");
    ASSERT_EQ(g.ret, 0);
    FramePtr f = make_video_frame(PIX_FMT_GRAY, 2, 2, 0);
    for (int i = 0; i < 10000; i++)
        ASSERT_EQ(g.push(FramePtr(frame_clone(f.get()))), 0);
    std::string text = LogCapture::text();
    // The shorter numbers do not match inside the longer ones: "1000 buffers" has "000 buffers" at
    // its end, not "100 buffers", so each count stands for one threshold.
    EXPECT_EQ(count_of(text, "100 buffers queued in in, something may be wrong.\n"), 1u) << text;
    EXPECT_EQ(count_of(text, "1000 buffers queued in in, something may be wrong.\n"), 1u);
    EXPECT_EQ(count_of(text, "10000 buffers queued in in, something may be wrong.\n"), 1u);
    // The total of three rules out warnings at any other queue length.
    EXPECT_EQ(count_of(text, "buffers queued"), 3u);
}

// With a limit of 3, frames 0 to 2 fill the graph and the fourth push gets -EAGAIN. Reading one
// frame leaves two queued, so the same held frame is then accepted.
TEST(Activation, MaxBufferedFramesHoldsTheSourceBack)
{
    GraphPtr graph(graph_alloc());
    ASSERT_EQ(opt_set(graph.get(), "max_buffered_frames", "3", 0), 0);
    FilterContext *src, *sink;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", kVideo, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, graph.get()), 0);
    ASSERT_EQ(link(src, 0, sink, 0), 0);
    ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(buffersrc_add_frame(src, make_video_frame(PIX_FMT_YUV420P, 16, 8, i).get(), 0), 0);
    FramePtr held = make_video_frame(PIX_FMT_YUV420P, 16, 8, 3);
    EXPECT_EQ(buffersrc_add_frame(src, held.get(), 0), -EAGAIN);
    EXPECT_NE(held->data[0], nullptr); // still the caller's
    FramePtr out(frame_alloc());
    ASSERT_EQ(buffersink_get_frame(sink, out.get()), 0);
    EXPECT_EQ(buffersrc_add_frame(src, held.get(), 0), 0);
}

// Audio and video differ here: a new sample rate is an error, while a new picture size only brings
// a warning and the frame still goes through.
TEST(Activation, PropertyChanges)
{
    LogCapture log({.max_level = LOG_VERBOSE, .set_level = LOG_VERBOSE});
    SimpleGraph a = SimpleGraph::audio(kAudio, "anull");
    ASSERT_EQ(a.ret, 0);
    // The graph was configured for 8000 Hz, so a 16000 Hz frame stops at the source's own format
    // check.
    EXPECT_EQ(a.push(make_audio_frame(SAMPLE_FMT_S16, 16000, 2, 32, 0)), -EINVAL);
    EXPECT_NE(LogCapture::text().find("Changing audio frame properties on the fly is not supported.\n"), std::string::npos);
    // Past the source's check, the link itself refuses the change.
    EXPECT_EQ(a.push(make_audio_frame(SAMPLE_FMT_S16, 16000, 2, 32, 0), BUFFERSRC_FLAG_NO_CHECK_FORMAT), ERR_PATCHWELCOME);
    EXPECT_NE(LogCapture::text().find("Sample rate change is not supported\n"), std::string::npos);

    SimpleGraph v = SimpleGraph::video(kVideo, "null");
    ASSERT_EQ(v.ret, 0);
    // The frame is 32 wide on a link configured for 16.
    EXPECT_EQ(v.push(make_video_frame(PIX_FMT_YUV420P, 32, 8, 0)), 0);
    EXPECT_NE(LogCapture::text().find("Changing video frame properties on the fly is not supported by all filters.\n"), std::string::npos);
    EXPECT_EQ(v.push(make_video_frame(PIX_FMT_YUV420P, 16, 8, 1)), 0);
    // The second frame is back to 16x8, and its pts of 1 in a time base of 1/25 is 0.04 s.
    EXPECT_NE(LogCapture::text().find("video frame properties congruent with link at pts_time: 0.04\n"), std::string::npos);
    // Both frames arrive, the one of the other size included.
    EXPECT_EQ(v.drain().size(), 2u);
}

// Closing travels against the flow of frames: from the sink's input link to the null's input, and
// from there to the source.
TEST(Activation, ClosedOutputsCloseTheInputs)
{
    SimpleGraph g = SimpleGraph::video(kVideo, "null");
    ASSERT_EQ(g.ret, 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 16, 8, i)), 0);
    // The graph description gave the filter no name, so it is looked up by the one made for it
    // from its type and position.
    FilterContext *null = graph_get_filter(g.graph.get(), "Parsed_null_0");
    ASSERT_NE(null, nullptr);
    // All three frames still wait in front of the null, because nothing has read the sink or run
    // the graph yet.
    EXPECT_EQ(inlink_queued_frames(null->inputs[0]), 3u);
    // The sink stops reading: the null's only output is closed.
    inlink_set_status(g.sink->inputs[0], ERR_EOF);
    // The loop needs no body: each call does one step, and -EAGAIN means that no filter has work
    // left.
    while (graph_run_once(g.graph.get()) != -EAGAIN) {
    }
    EXPECT_EQ(null->inputs[0]->status_out, ERR_EOF);
    // Frames that can no longer be delivered are dropped from the queue when the link closes.
    EXPECT_EQ(inlink_queued_frames(null->inputs[0]), 0u);
    // The source learns that nobody listens any more.
    EXPECT_EQ(g.push(make_video_frame(PIX_FMT_YUV420P, 16, 8, 5)), ERR_EOF);
    FramePtr f(frame_alloc());
    EXPECT_EQ(buffersink_get_frame(g.sink, f.get()), ERR_EOF);
}

// The last frame starts at 10 and lasts 1, so the stream ends at 10 + 1 = 11, and the sink's link
// has to show that end time instead of the last frame's pts.
TEST(Activation, EndTimeTravelsWithTheStatus)
{
    SimpleGraph g = SimpleGraph::video(kVideo, "null");
    ASSERT_EQ(g.ret, 0);
    FramePtr f = make_video_frame(PIX_FMT_YUV420P, 16, 8, 10);
    // Without a duration the end would not be distinguishable from the start of the frame.
    f->duration = 1;
    ASSERT_EQ(g.push(std::move(f)), 0);
    ASSERT_EQ(g.end(), 0);
    int last = 0;
    EXPECT_EQ(g.drain(&last).size(), 1u);
    EXPECT_EQ(last, ERR_EOF);
    EXPECT_EQ(g.sink->inputs[0]->current_pts, 11);
}

// Five frames of 64 samples make 320, which are regrouped as 100 + 100 + 100 + 20: the sink joins
// and splits frames, and the short rest is handed out only because the stream has ended.
TEST(Activation, FixedSizeAudioFrames)
{
    SimpleGraph g = SimpleGraph::audio(kAudio, "anull");
    ASSERT_EQ(g.ret, 0);
    // The start value i * 64 matches the pts, so the sample values run on without a break from
    // frame to frame and a lost or repeated sample shows up at the seams.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(g.push(make_audio_frame(SAMPLE_FMT_S16, 8000, 2, 64, i * 64, i * 64)), 0);
    ASSERT_EQ(g.end(), 0);
    std::vector<int> sizes;
    int expected = 0;
    for (;;) {
        FramePtr f(frame_alloc());
        int ret = buffersink_get_samples(g.sink, f.get(), 100);
        if (ret < 0) {
            EXPECT_EQ(ret, ERR_EOF);
            break;
        }
        sizes.push_back(f->nb_samples);
        // The pts counts samples, so each output frame starts where the previous one ended: 0,
        // 100, 200, 300.
        EXPECT_EQ(f->pts, expected);
        auto *s = reinterpret_cast<const int16_t *>(f->data[0]);
        for (int i = 0; i < f->nb_samples; i++) {
            // s16 is interleaved, so sample i of the left channel is at 2 * i and of the right at
            // 2 * i + 1. Left carries the running sample number and right twice that.
            ASSERT_EQ(s[2 * i], expected + i);
            ASSERT_EQ(s[2 * i + 1], 2 * (expected + i));
        }
        expected += f->nb_samples;
    }
    EXPECT_EQ(sizes, (std::vector<int>{100, 100, 100, 20}));
}

// ---- commands ----

int g_commands_seen = 0;
// -1 means that no frame has been seen since the command; note_frame writes it only while it is
// negative, so the first such frame is kept.
int64_t g_command_pts = -1;
// Any command but "mark" is answered with -ENOSYS and not counted, so g_commands_seen is the
// number of "mark" commands delivered.
int record_command(FilterContext *ctx, const char *cmd, const char *, char *, int, int)
{
    if (strcmp(cmd, "mark"))
        return -ENOSYS;
    g_commands_seen++;
    return 0;
}
// Notes the pts of the first frame to arrive after record_command has run, then passes the frame
// on through the recorder's only output.
int note_frame(FilterLink *in, Frame *frame)
{
    if (g_commands_seen && g_command_pts < 0)
        g_command_pts = frame->pts;
    return filter_frame(in->dst->outputs[0], frame);
}
const FilterPad recorder_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = note_frame}};
const FilterPad recorder_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO}};
// This descriptor is handed to graph_create_filter by address and not looked up by name. The pad
// counts have to agree with the two arrays above.
const FilterDescriptor recorder = {.name = "recorder", .description = "", .inputs = recorder_in, .outputs = recorder_out,
                                   .nb_inputs = 1, .nb_outputs = 1, .process_command = record_command};

// A target can be a filter type, an instance name or "all". Without CMD_FLAG_ONE every match is
// asked and the buffer ends up with the last answer, from null@b; with it the first match, null@a,
// ends the search.
TEST(Commands, PingAnswersFromEachOrTheFirst)
{
    SimpleGraph g = SimpleGraph::video(kVideo, "null@a,null@b");
    ASSERT_EQ(g.ret, 0);
    char res[256];
    EXPECT_EQ(graph_send_command(g.graph.get(), "all", "ping", "", res, sizeof(res), 0), 0);
    EXPECT_STREQ(res, "pong from:null null@b\n");
    EXPECT_EQ(graph_send_command(g.graph.get(), "null", "ping", "", res, sizeof(res), CMD_FLAG_ONE), 0);
    EXPECT_STREQ(res, "pong from:null null@a\n");
    // An unknown command and a target that matches no filter give the same error.
    EXPECT_EQ(graph_send_command(g.graph.get(), "null@b", "nosuch", "", res, sizeof(res), 0), -ENOSYS);
    EXPECT_EQ(graph_send_command(g.graph.get(), "nobody", "ping", "", res, sizeof(res), 0), -ENOSYS);
}

// The command is queued for 5.0 s; with a time base of 1/2 that is pts 10.
TEST(Commands, QueuedCommandRunsAtItsTime)
{
    GraphPtr graph(graph_alloc());
    FilterContext *src, *rec, *sink;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", "video_size=4x4:pix_fmt=gray:time_base=1/2", graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&rec, &recorder, "rec", nullptr, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, graph.get()), 0);
    ASSERT_EQ(link(src, 0, rec, 0), 0);
    ASSERT_EQ(link(rec, 0, sink, 0), 0);
    ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
    ASSERT_EQ(graph_queue_command(graph.get(), "rec", "mark", "", 0, 5.0), 0);
    // The globals outlive a test run, so a repeated run in the same process would otherwise start
    // with the old count.
    g_commands_seen = 0;
    g_command_pts = -1;
    FramePtr f(frame_alloc());
    for (int i = 0; i < 14; i++) {
        ASSERT_EQ(buffersrc_add_frame(src, make_video_frame(PIX_FMT_GRAY, 4, 4, i).get(), 0), 0);
        // Each frame is pulled through before the next is pushed, so the recorder's time moves on
        // one frame at a time.
        ASSERT_EQ(buffersink_get_frame(sink, f.get()), 0);
        frame_unref(f.get());
        // Frames 0 to 9 reach 4.5 s at most, so the command must not have run yet.
        if (i < 10)
            EXPECT_EQ(g_commands_seen, 0) << i;
    }
    // Still one after frames 11 to 13: a queued command runs once.
    EXPECT_EQ(g_commands_seen, 1);
    // The command runs ahead of the frame that reaches its time, so note_frame already sees it on
    // frame 10 and not on 11.
    EXPECT_EQ(g_command_pts, 10); // 10 * 1/2 s = 5 s
}

// Two separate chains in one graph show which sink is chosen, by which of the two sources counts a
// failed request.
TEST(Activation, OldestSinkIsServedFirst)
{
    GraphPtr graph(graph_alloc());
    FilterContext *a, *b, *sa, *sb;
    ASSERT_EQ(graph_create_filter(&a, filter_get_by_name("buffer"), "a", kVideo, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&b, filter_get_by_name("buffer"), "b", kVideo, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sa, filter_get_by_name("buffersink"), "sa", nullptr, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sb, filter_get_by_name("buffersink"), "sb", nullptr, graph.get()), 0);
    ASSERT_EQ(link(a, 0, sa, 0), 0);
    ASSERT_EQ(link(b, 0, sb, 0), 0);
    ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
    ASSERT_EQ(buffersrc_add_frame(a, make_video_frame(PIX_FMT_YUV420P, 16, 8, 5).get(), 0), 0);
    FramePtr f(frame_alloc());
    // Reading this frame gives sink "sa" a time of 5/25 = 0.2 s, while "sb" has none.
    ASSERT_EQ(buffersink_get_frame(sa, f.get()), 0);
    // Sink "sb" is behind (no time yet): the oldest request goes there, and its source is dry.
    EXPECT_EQ(graph_request_oldest(graph.get()), -EAGAIN);
    EXPECT_GE(buffersrc_get_nb_failed_requests(b), 1u);
    EXPECT_EQ(buffersrc_get_nb_failed_requests(a), 0u);
    // A null frame marks the end of the stream. Both sources are ended, so that no sink is left to
    // serve and the result is ERR_EOF.
    ASSERT_EQ(buffersrc_add_frame(a, nullptr, 0), 0);
    ASSERT_EQ(buffersrc_add_frame(b, nullptr, 0), 0);
    EXPECT_EQ(graph_request_oldest(graph.get()), ERR_EOF);
}

// A filter with two inputs and two outputs, so that a loop can be closed through it.
int two_by_two_config(FilterLink *out)
{
    // Accepts the link and sets no properties of its own.
    return 0;
}
// In the cycle test in0 and out0 join the ring to the source and the sink, while in1 and out1
// carry the loop.
const FilterPad ring_in[] = {{.name = "in0", .type = MEDIA_TYPE_VIDEO}, {.name = "in1", .type = MEDIA_TYPE_VIDEO}};
const FilterPad ring_out[] = {{.name = "out0", .type = MEDIA_TYPE_VIDEO, .config_props = two_by_two_config},
                              {.name = "out1", .type = MEDIA_TYPE_VIDEO, .config_props = two_by_two_config}};
const FilterDescriptor ring = {.name = "ring", .description = "", .inputs = ring_in, .outputs = ring_out,
                               .nb_inputs = 2, .nb_outputs = 2};

// The loop runs from the ring's second output through "back" to its second input. Configuration
// has to end despite it and return 0, so the log message is the only sign of the loop.
TEST(GraphConfig, CycleIsReportedNotFatal)
{
    LogCapture log({.max_level = LOG_INFO, .set_level = LOG_INFO});
    GraphPtr graph(graph_alloc());
    FilterContext *src, *r, *n, *sink;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", kVideo, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&r, &ring, "ring", nullptr, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&n, filter_get_by_name("null"), "back", nullptr, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, graph.get()), 0);
    ASSERT_EQ(link(src, 0, r, 0), 0);
    ASSERT_EQ(link(r, 0, sink, 0), 0);
    ASSERT_EQ(link(r, 1, n, 0), 0);
    ASSERT_EQ(link(n, 0, r, 1), 0);
    EXPECT_EQ(graph_config(graph.get(), nullptr), 0);
    EXPECT_NE(LogCapture::text().find("circular filter chain detected\n"), std::string::npos);
}

// The source is the only filter and its output leads nowhere; creating it succeeds, and the gap is
// found at configuration.
TEST(GraphConfig, UnconnectedPadIsNamed)
{
    LogCapture log;
    GraphPtr graph(graph_alloc());
    FilterContext *src;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", kVideo, graph.get()), 0);
    EXPECT_EQ(graph_config(graph.get(), nullptr), -EINVAL);
    EXPECT_NE(LogCapture::text().find("Output pad \"default\" with type video of the filter instance \"in\" of buffer not connected to any destination\n"), std::string::npos);
}

// The mismatch is refused by link() itself, before any configuration.
TEST(GraphConfig, LinkRefusesMismatchedTypes)
{
    LogCapture log;
    GraphPtr graph(graph_alloc());
    FilterContext *src, *sink;
    ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", kVideo, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("abuffersink"), "out", nullptr, graph.get()), 0);
    EXPECT_EQ(link(src, 0, sink, 0), -EINVAL);
    EXPECT_NE(LogCapture::text().find("Media type mismatch between the 'in' filter output pad 0 (video) and the 'out' filter input pad 0 (audio)\n"), std::string::npos);
}

// Each row leaves out or contradicts one setting, and creation has to fail with the message for
// it. With only pix_fmt given, for example, the size stays at 0x0; three channels contradict
// stereo, which has two.
TEST(GraphConfig, SourceOptionChecks)
{
    struct Case {
        const char *filter, *args, *message;
    } cases[] = {
        {"buffer", "video_size=4x4", "Unspecified pixel format\n"},
        {"buffer", "pix_fmt=gray", "Invalid size 0x0\n"},
        {"abuffer", "sample_rate=8000:channels=1", "Sample format was not set or was invalid\n"},
        {"abuffer", "sample_fmt=s16:channels=1", "Sample rate not set\n"},
        {"abuffer", "sample_fmt=s16:sample_rate=8000", "Neither number of channels nor channel layout specified\n"},
        {"abuffer", "sample_fmt=s16:sample_rate=8000:channels=3:channel_layout=stereo", "Mismatching channel count 3 and layout 'stereo' (2 channels)\n"},
        {"buffer", "video_size=4x4:pix_fmt=gray:nosuch=1", "No such option: nosuch.\n"},
    };
    for (const Case &c : cases) {
        // A fresh capture for each row keeps a message from an earlier one from satisfying the
        // search.
        LogCapture log;
        GraphPtr graph(graph_alloc());
        FilterContext *f = nullptr;
        EXPECT_LT(graph_create_filter(&f, filter_get_by_name(c.filter), "src", c.args, graph.get()), 0) << c.args;
        // A failed creation must not hand back a filter.
        EXPECT_EQ(f, nullptr);
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos) << c.args << "\n" << LogCapture::text();
    }
}

// Allocation and initialisation are separate steps here, because the parameters have to be set
// between them; graph_create_filter does both at once.
TEST(GraphConfig, ParametersSetDirectly)
{
    GraphPtr graph(graph_alloc());
    FilterContext *src = graph_alloc_filter(graph.get(), filter_get_by_name("buffer"), "in");
    ASSERT_NE(src, nullptr);
    BufferSrcParameters *par = buffersrc_parameters_alloc();
    par->format = PIX_FMT_RGB24;
    par->width = 6;
    par->height = 4;
    par->time_base = make_q(1, 30);
    par->frame_rate = make_q(30, 1);
    par->color_range = COLOR_RANGE_PC;
    ASSERT_EQ(buffersrc_parameters_set(src, par), 0);
    // Freed before the source is initialised, so the checks below also show that the source does
    // not need the caller's structure any longer.
    buffersrc_parameters_free(&par);
    // There is no option string: size, format and time base come from the parameters alone.
    ASSERT_EQ(init_str(src, nullptr), 0);
    FilterContext *sink;
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, graph.get()), 0);
    ASSERT_EQ(link(src, 0, sink, 0), 0);
    ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
    EXPECT_EQ(buffersink_get_w(sink), 6);
    EXPECT_EQ(buffersink_get_h(sink), 4);
    EXPECT_EQ(buffersink_get_format(sink), PIX_FMT_RGB24);
    EXPECT_EQ(rational_cmp(buffersink_get_frame_rate(sink), make_q(30, 1)), 0);
    EXPECT_EQ(rational_cmp(buffersink_get_time_base(sink), make_q(1, 30)), 0);
}

} // namespace
} // namespace zm::test

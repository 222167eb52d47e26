// The demuxer thread under a real scheduler, feeding a muxer node that records what it gets.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/format/ts_demuxer.cpp"
#include "codec/codec_id.h"
#include "format/format_registry.h"
#include "tests/tools/input/input_test_support.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/recording_muxer.h"
#include "tools/decode/decoder.h"
#include "tools/input/input_file.h"
#include "tools/options/settings.h"
#include "util/audio/channel_layout.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/audio/sample_format.h"

using zm::test::TempDir;

namespace {

using zm_test::TsFile;

using Sink = zm_test::RecordingMuxer;

// An encoder that records the timing of the frames it is given and encodes nothing.
struct FrameSink {
    // The node index and scheduler are stored before the run starts; the worker reads both from
    // its own thread.
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    // pts and marks grow together, one entry per received frame, and the test reads them only
    // after the run has stopped.
    std::vector<int64_t> pts;
    std::vector<intptr_t> marks;
    Rational tb{0, 1};
};

int frame_sink_open(void *, const Frame *)
{
    return 0;
}

// Receives frames until encoder_receive returns a negative value. ERR_EOF is the normal end and
// becomes 0; another error is returned as the worker's result.
int frame_sink_worker(void *arg)
{
    auto *c = static_cast<FrameSink *>(arg);
    Frame *frame = frame_alloc();
    int ret;
    while ((ret = encoder_receive(c->sch, c->idx, frame)) >= 0) {
        c->pts.push_back(frame->pts);
        // The opaque pointer is used as an integer tag here and is not dereferenced. Everything
        // wanted is copied out before the unref, because the same frame is reused for the next
        // receive.
        c->marks.push_back(reinterpret_cast<intptr_t>(frame->opaque));
        c->tb = frame->time_base;
        frame_unref(frame);
    }
    frame_free(&frame);
    return ret == ERR_EOF ? 0 : ret;
}

// A live source that never has data: every read asks to try again.
int eagain_read_header(FormatContext *s)
{
    // One stream is declared even though no packet will follow, so that a test has streams[0] to
    // connect to the sink.
    Stream *st = new_stream(s);
    if (!st)
        return -ENOMEM;
    st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = CODEC_ID_RAWVIDEO;
    st->time_base = {1, 1000};
    return 0;
}
int eagain_read_packet(FormatContext *, Packet *)
{
    return -EAGAIN;
}
const InputFormat eagain_demuxer = {.name = "zmeagain",
                                    .long_name = "never ready",
                                    .read_header = eagain_read_header,
                                    .read_packet = eagain_read_packet};

// A test sets options in `o`, opens the input with `sch`, asks the stream for its source node,
// connects a sink to it and only then starts the scheduler.
class DemuxThreadTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Looping seeks back through the index the core builds.
        static const InputFormat *const demuxers[] = {&zm_test::ts_index_demuxer, &eagain_demuxer,
                                                      nullptr};
        // The list ends with a null pointer and is static, so it stays valid after SetUp returns.
        zm::detail::format_lists_override(demuxers, nullptr);
        // Video ticks are milliseconds. Audio ticks are 1/8000 s at a rate of 8000 Hz, so one tick
        // is one sample and a timestamp can be read as a sample count.
        zm_test::ts_configure = [](FormatContext *s) {
            Stream *st = s->streams[0];
            if (st->codecpar->codec_type == MEDIA_TYPE_AUDIO) {
                st->time_base = {1, 8000};
                st->codecpar->sample_rate = 8000;
                layout_default(&st->codecpar->ch_layout, 1);
                st->codecpar->format = SAMPLE_FMT_S16;
            } else {
                st->time_base = {1, 1000};
            }
            return 0;
        };
        file_options_init(&o, nullptr);
        o.find_stream_info = 0;
        // The format name is a heap copy held by the options; a test that picks another demuxer
        // frees this one first.
        o.format = mem_strdup("zmts_index");
        sch = scheduler_create();
        ASSERT_NE(sch, nullptr);
    }
    void TearDown() override
    {
        // The scheduler goes before the inputs, since ifile_open tied them to it. The hook and the
        // demuxer list are global, so they are reset for whatever test runs next.
        scheduler_destroy(&sch);
        ifile_close_all();
        file_options_uninit(&o);
        zm_test::ts_configure = nullptr;
        zm::detail::format_lists_override(nullptr, nullptr);
    }

    // The packet sink as the one consumer of `src`.
    void attach_sink(SchedulerNode src)
    {
        // The sink's fields must be complete before the scheduler starts, because its worker gets
        // only the pointer to `sink`.
        sink.sch = sch;
        sink.idx = unsigned(add_muxer(sch, zm_test::recording_mux_worker,
                                      zm_test::recording_mux_init, &sink, 0, 0));
        ASSERT_EQ(add_muxer_stream(sch, sink.idx), 0);
        ASSERT_EQ(scheduler_connect(sch, src, sch_mux_stream(sink.idx, 0)), 0);
        ASSERT_EQ(muxer_stream_ready(sch, sink.idx, 0), 0);
    }

    // Three video packets 40 ms apart, copied to the sink.
    void run(int loop, size_t stop_after)
    {
        TsFile ts;
        ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
        ts.packet(0, 0, 0, 40).packet(0, 40, 40, 40).packet(0, 80, 80, 40);
        std::string path = write(ts);

        // The value counts repeats after the first pass: 0 plays once, 2 plays three times, and -1
        // repeats without end.
        o.loop = loop;
        ASSERT_EQ(ifile_open(&o, path.c_str(), sch), 0);
        SchedulerNode src{};
        // With flags 0 the node returned supplies packets for copying; run_decoding passes
        // DECODING_FOR_OST and gets a decoder node instead.
        ASSERT_EQ(ist_use(input_files[0]->streams[0], 0, &src), 0);
        sink.stop_after = stop_after;
        attach_sink(src);
        run_scheduler(sch);
    }

    std::string write(const TsFile &ts) { return write_ts_file(dir.path(), ts); }

    // Three packets of 8 mono samples, decoded and given to a frame sink.
    void run_decoding(int loop)
    {
        TsFile ts;
        ts.header({{MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
        ts.packet(0, 0, 0, 8).packet(0, 8, 8, 8).packet(0, 16, 16, 8);
        o.loop = loop;
        ASSERT_EQ(ifile_open(&o, write(ts).c_str(), sch), 0);
        SchedulerNode src{};
        ASSERT_EQ(ist_use(input_files[0]->streams[0], DECODING_FOR_OST, &src), 0);
        EXPECT_EQ(src.type, SchNodeType::DEC);
        frames.sch = sch;
        frames.idx = unsigned(add_encoder(sch, frame_sink_worker, &frames, frame_sink_open));
        ASSERT_EQ(scheduler_connect(sch, src, sch_enc(frames.idx)), 0);
        // The frame sink passes no packets on, but the muxer behind it gives the run an output
        // whose end can be waited for.
        attach_sink(sch_enc(frames.idx));
        run_scheduler(sch);
    }

    TempDir dir;
    // The workers hold plain pointers to `frames` and `sink`. TearDown destroys the scheduler
    // while both members still exist.
    FrameSink frames;
    FileOptions o{};
    Scheduler *sch = nullptr;
    Sink sink;
};

// One pass lasts 80 + 40 = 120 ms, counting the last packet's duration, so the passes start at 0,
// 120 and 240. Without that duration the second pass would start on 80 again.
TEST_F(DemuxThreadTest, LoopingTwicePlaysThreeContinuousPasses)
{
    run(2, 0);
    std::vector<int64_t> want = {0, 40, 80, 120, 160, 200, 240, 280, 320};
    EXPECT_EQ(sink.dts(), want);
    EXPECT_EQ(input_files[0]->streams[0]->nb_packets, 9u);
}

// The option has to be set before run(), which opens the file with `o`. The null filter leaves
// packets unchanged, so two passes must give the same timing as an unfiltered copy.
TEST_F(DemuxThreadTest, FilteredStreamLoopsToo)
{
    ASSERT_EQ(parse_option(&o, "bsf:v", "null", zembra_options), 1);
    run(1, 0);
    EXPECT_EQ(sink.dts(), (std::vector<int64_t>{0, 40, 80, 120, 160, 200}));
}

// Only the sink can end this run. Ten packets reach into the fourth pass: the tenth has dts 3 *
// 120 + 0 = 360, which is 9 * 40.
TEST_F(DemuxThreadTest, EndlessLoopEndsWhenTheConsumerIsDone)
{
    LogCapture log(LOG_VERBOSE);
    run(-1, 10);
    ASSERT_GE(sink.dts().size(), 10u);
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(sink.dts()[i], int64_t(i) * 40);
}

// Streams that appear after the open are dropped, with one warning per new highest index; a
// corrupt packet only warns.
TEST_F(DemuxThreadTest, LateStreamsAreIgnoredWithOneWarningEach)
{
    // Replaces the fixture's hook, and must do so before the open. The flag announces that streams
    // may still appear after the header.
    zm_test::ts_configure = [](FormatContext *s) {
        s->ctx_flags |= CTX_FLAG_NOHEADER;
        s->streams[0]->time_base = {1, 1000};
        return 0;
    };
    TsFile ts;
    ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    // Stream 1 sends two packets to show that the warning is not repeated. The packet with the
    // extra flags argument is the one reported as corrupt, yet its dts of 40 is still expected at
    // the sink.
    ts.packet(0, 0, 0, 40).packet(1, 0, 0, 40).packet(1, 40, 40, 40).packet(0, 40, 40, 40, 1 | 2);
    ts.packet(2, 0, 0, 40).packet(0, 80, 80, 40);
    ASSERT_EQ(ifile_open(&o, write(ts).c_str(), sch), 0);
    // Capturing starts after the open, so the text holds only what the run itself logs.
    LogCapture log(LOG_WARNING);
    SchedulerNode src{};
    ASSERT_EQ(ist_use(input_files[0]->streams[0], 0, &src), 0);
    attach_sink(src);
    run_scheduler(sch);
    EXPECT_EQ(sink.dts(), (std::vector<int64_t>{0, 40, 80}));
    const std::string text = log.str();
    EXPECT_NE(text.find("New video stream with index 1 at pos:"), std::string::npos) << text;
    EXPECT_NE(text.find("New video stream with index 2 at pos:"), std::string::npos) << text;
    // The second search starts one character past the first hit, so finding nothing proves that
    // index 1 was named once.
    EXPECT_EQ(text.find("index 1", text.find("index 1") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("corrupt input packet in stream 0\n"), std::string::npos) << text;
}

// A read error ends the input like its end does: what came before is delivered and the run
// succeeds. With "-xerror" the error is the input's result.
TEST_F(DemuxThreadTest, ReadErrorEndsTheInputUnlessErrorsAreFatal)
{
    TsFile ts;
    ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    ts.packet(0, 0, 0, 40).packet(0, 40, 40, 40);
    // Reading fails at this tag, so the packet at 80 behind it must not reach the sink in either
    // round.
    ts.tag("JUNK");
    ts.packet(0, 80, 80, 40);
    const std::string path = write(ts);
    for (int xerror : {0, 1}) {
        exit_on_error = xerror;
        ASSERT_EQ(ifile_open(&o, path.c_str(), sch), 0);
        LogCapture log(LOG_ERROR);
        SchedulerNode src{};
        ASSERT_EQ(ist_use(input_files[0]->streams[0], 0, &src), 0);
        attach_sink(src);
        // run_scheduler() is not used here because it expects a result of 0, while the second
        // round must return the read error.
        ASSERT_EQ(scheduler_start(sch), 0);
        while (!scheduler_wait(sch, 100000, nullptr)) {
        }
        EXPECT_EQ(scheduler_stop(sch, nullptr), xerror ? ERR_INVALIDDATA : 0);
        exit_on_error = 0;
        EXPECT_EQ(sink.dts(), (std::vector<int64_t>{0, 40})) << xerror;
        EXPECT_NE(log.str().find("Error during demuxing: Invalid data found when processing "
                                 "input\n"),
                  std::string::npos)
            << log.str();
        // Each round needs a fresh scheduler and an empty input list, so that the next file is
        // input_files[0] again. The last scheduler created is left for TearDown to destroy.
        scheduler_destroy(&sch);
        ifile_close_all();
        sink.got.clear();
        sch = scheduler_create();
        ASSERT_NE(sch, nullptr);
    }
}

// Retrying a source that is not ready ends when the run stops.
TEST_F(DemuxThreadTest, RetriesEndWhenTheSchedulerStops)
{
    TsFile ts;
    // The file only provides a path to open; the stream comes from eagain_read_header, not from
    // this empty header.
    ts.header({});
    mem_freep(&o.format);
    o.format = mem_strdup("zmeagain");
    ASSERT_EQ(ifile_open(&o, write(ts).c_str(), sch), 0);
    SchedulerNode src{};
    ASSERT_EQ(ist_use(input_files[0]->streams[0], 0, &src), 0);
    attach_sink(src);
    ASSERT_EQ(scheduler_start(sch), 0);
    // False means the wait timed out with the output still unfinished. The stop that follows must
    // then end the retry loop and still report success.
    EXPECT_FALSE(scheduler_wait(sch, 50000, nullptr));
    EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
    EXPECT_TRUE(sink.dts().empty());
}

// The decoder's end time of the first pass sets the loop offset: the samples stay contiguous.
TEST_F(DemuxThreadTest, DecodedLoopContinuesFromTheDecodedEnd)
{
    // Two passes of three 8-sample packets give six frames at 0 to 40; the second pass starts at
    // 16 + 8 = 24. The seventh entry is no decoded frame but the end mark, whose pts of 48 is the
    // end time. Hence 6 frames and 48 samples are counted.
    run_decoding(1);
    std::vector<int64_t> want = {0, 8, 16, 24, 32, 40, 48};
    EXPECT_EQ(frames.pts, want);
    ASSERT_EQ(frames.marks.size(), want.size());
    EXPECT_EQ(frames.marks.back(), FRAME_EOF);
    EXPECT_EQ(frames.tb.den, 8000);
    const Decoder *d = input_files[0]->streams[0]->decoder;
    EXPECT_EQ(d->frames_decoded, 6u);
    EXPECT_EQ(d->samples_decoded, 48u);
}

} // namespace

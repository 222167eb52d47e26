// "aresample": sample counts and timestamps over whole streams, the tail at the end, the
// library's options passed through, and timestamp compensation.
#include <gtest/gtest.h>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

// Filled by run() while it reads the sink. The difference between total and before_end is what
// only the end-of-input flush released. continuous is cleared at the first mismatch and not set
// again, and first_pts stays NOPTS when no frame came out.
struct StreamResult {
    int64_t before_end = 0; // samples out before the input ended
    int64_t total = 0;
    bool continuous = true; // each frame starts where the previous one ended
    int64_t first_pts = NOPTS;
    int format = -1, rate = 0;
};

// Pushes `frames` frames of `n` samples at `in_rate` with timestamps in 1/in_rate, leaving a
// hole of `gap` samples after frame `gap_at`.
StreamResult run(SimpleGraph &g, int fmt, int in_rate, int n, int frames, int gap_at = -1, int gap = 0)
{
    // Checks in here are EXPECT rather than ASSERT because gtest's fatal assertions can only be
    // used in functions returning void.
    StreamResult r;
    int64_t expect = NOPTS;
    // expect and r are captured by reference, so continuity is also checked across the boundary
    // between two drains, not just within one batch.
    auto take = [&](std::vector<FramePtr> out) {
        for (const FramePtr &f : out) {
            if (r.first_pts == NOPTS)
                r.first_pts = f->pts;
            if (expect != NOPTS && f->pts != expect)
                r.continuous = false;
            // Adding a sample count to a timestamp assumes an output time base of 1/output rate,
            // where one sample is one tick.
            expect = f->pts + f->nb_samples;
            r.total += f->nb_samples;
            r.format = f->format;
            r.rate = f->sample_rate;
        }
    };
    int64_t pts = 0;
    for (int i = 0; i < frames; i++) {
        // Starting each ramp at pts % 1000 keeps the values small enough for 16 bits: with a start
        // of 999 and 1000 samples, the second channel peaks at (999 + 999) * 2 = 3996.
        EXPECT_EQ(g.push(make_audio_frame(fmt, in_rate, 2, n, pts, static_cast<int>(pts % 1000))), 0);
        // The hole is only a jump in timestamps; no samples are dropped. With n = 960, gap_at = 4
        // and gap = 9600, the sixth frame is stamped 14400 instead of 4800.
        pts += n + (i == gap_at ? gap : 0);
        take(g.drain());
    }
    // This must be read after the last ordinary drain and before end(), or the flushed tail would
    // be counted in it.
    r.before_end = r.total;
    EXPECT_EQ(g.end(), 0);
    int last = 0;
    // The sink has to finish with ERR_EOF; any other code here means the graph still waited for
    // input or failed.
    take(g.drain(&last));
    EXPECT_EQ(last, ERR_EOF);
    return r;
}

// The expected total is computed with integer division, so a new row should have frame * frames *
// out_rate divisible by in_rate. For example 480 * 50 = 24000 samples at 48000 Hz give exactly
// 22050 at 44100 Hz.
struct RateCase {
    int in_rate, out_rate;
    int frame; // samples per input frame
    int frames;
};

class AresampleRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(AresampleRates, EverySampleComesOutOnceWithContinuousTimestamps)
{
    const RateCase &c = GetParam();
    // The source time base is set to 1/in_rate because run() stamps frames by counting input
    // samples.
    SimpleGraph g = SimpleGraph::audio("sample_rate=" + std::to_string(c.in_rate) + ":sample_fmt=fltp:channel_layout=stereo:time_base=1/" +
                                           std::to_string(c.in_rate),
                                       "aresample=" + std::to_string(c.out_rate));
    ASSERT_EQ(g.ret, 0);
    EXPECT_EQ(buffersink_get_sample_rate(g.sink), c.out_rate);
    Rational tb = buffersink_get_time_base(g.sink);
    EXPECT_EQ(tb.num, 1);
    EXPECT_EQ(tb.den, c.out_rate);
    StreamResult r = run(g, SAMPLE_FMT_FLTP, c.in_rate, c.frame, c.frames);
    const int64_t in_total = int64_t(c.frame) * c.frames;
    EXPECT_EQ(r.total, in_total * c.out_rate / c.in_rate);
    EXPECT_TRUE(r.continuous);
    EXPECT_EQ(r.first_pts, 0);
    EXPECT_EQ(r.rate, c.out_rate);
    // The filter's delay is returned by the flush at the end, not lost.
    EXPECT_LT(r.before_end, r.total);
}

// The rows cover both directions, with input frames from 37 to 1000 samples. 37 * 216 = 7992
// samples at 8000 Hz must become 47952 at 48000 Hz.
INSTANTIATE_TEST_SUITE_P(Table, AresampleRates,
                         ::testing::Values(RateCase{48000, 44100, 480, 50}, RateCase{44100, 48000, 441, 50},
                                           RateCase{8000, 48000, 37, 216}, RateCase{48000, 8000, 1000, 12},
                                           RateCase{32000, 32000 * 3 / 2, 64, 100}));

TEST(Aresample, LibraryOptionsPassThrough)
{
    SimpleGraph s16 = SimpleGraph::audio("sample_rate=48000:sample_fmt=fltp:channel_layout=stereo",
                                         "aresample=44100:precision=28:dither_method=triangular:out_sample_fmt=s16");
    ASSERT_EQ(s16.ret, 0);
    EXPECT_EQ(buffersink_get_format(s16.sink), SAMPLE_FMT_S16);
    EXPECT_EQ(buffersink_get_sample_rate(s16.sink), 44100);
    // Ten frames of 480 samples are 4800 samples, and 4800 * 44100 / 48000 = 4410.
    StreamResult r = run(s16, SAMPLE_FMT_FLTP, 48000, 480, 10);
    EXPECT_EQ(r.total, 4410);
    EXPECT_EQ(r.format, SAMPLE_FMT_S16);

    // Only the channel layout is given here, so the rate must stay that of the input. No frame is
    // pushed, as the negotiated properties can be read from the sink once the graph is configured.
    SimpleGraph mono = SimpleGraph::audio("sample_rate=48000:sample_fmt=s16:channel_layout=stereo", "aresample=out_chlayout=mono");
    ASSERT_EQ(mono.ret, 0);
    EXPECT_EQ(buffersink_get_channels(mono.sink), 1);
    EXPECT_EQ(buffersink_get_sample_rate(mono.sink), 48000);

    const struct {
        const char *args;
        const char *message;
    } bad[] = {
        {"aresample=44100:dither_method=bogus", "Unable to parse 'bogus'"},
        {"aresample=44100:no_such_option=1", "Could not set non-existent option 'no_such_option' to value '1'"},
        {"aresample=-5", "Unable to parse '-5'"},
    };
    for (const auto &c : bad) {
        // The capture has to exist before the graph is built, since the messages are logged while
        // the filter description is parsed and set up.
        LogCapture log;
        SimpleGraph g = SimpleGraph::audio("sample_rate=48000:sample_fmt=s16:channel_layout=stereo", c.args);
        EXPECT_LT(g.ret, 0) << c.args;
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos) << c.args << "\n" << LogCapture::text();
    }
}

TEST(Aresample, AsyncFillsATimestampGap)
{
    // 0.2 s missing after the fifth frame: without compensation the output follows the input's
    // timestamps; with "async" the hole is filled with silence and the output stays continuous.
    SimpleGraph plain = SimpleGraph::audio("sample_rate=48000:sample_fmt=s16:channel_layout=stereo:time_base=1/48000", "aresample=44100");
    ASSERT_EQ(plain.ret, 0);
    // The jump does not change the number of samples: 9600 go in and 9600 * 44100 / 48000 = 8820
    // come out, but the timestamps are no longer continuous.
    StreamResult p = run(plain, SAMPLE_FMT_S16, 48000, 960, 10, 4, 9600);
    EXPECT_EQ(p.total, 8820);
    EXPECT_FALSE(p.continuous);

    SimpleGraph async = SimpleGraph::audio("sample_rate=48000:sample_fmt=s16:channel_layout=stereo:time_base=1/48000",
                                           "aresample=44100:async=1");
    ASSERT_EQ(async.ret, 0);
    StreamResult a = run(async, SAMPLE_FMT_S16, 48000, 960, 10, 4, 9600);
    EXPECT_TRUE(a.continuous);
    // The 9600 input samples give 8820, and the hole of 9600 / 48000 = 0.2 s gives another 8820 of
    // silence at 44100 Hz. Two samples of difference are tolerated.
    EXPECT_NEAR(static_cast<double>(a.total), 8820 + 8820, 2);
}

TEST(Aresample, NegotiationInsertsARealConversion)
{
    // The text names only aformat, which states what is wanted at its place in the chain. Rate,
    // format and layout all differ from the source, so configuring the graph has to add the
    // converter itself.
    SimpleGraph g = SimpleGraph::audio("sample_rate=22050:sample_fmt=u8:channel_layout=mono:time_base=1/22050",
                                       "aformat=sample_fmts=s32:sample_rates=44100:channel_layouts=stereo");
    ASSERT_EQ(g.ret, 0);
    FilterContext *conv = graph_get_filter(g.graph.get(), "auto_aresample_0");
    ASSERT_NE(conv, nullptr);
    EXPECT_STREQ(conv->filter->name, "aresample");
    FramePtr f(frame_alloc());
    // 2205 samples at 22050 Hz last 0.1 s, hence the 4410 expected at 44100 Hz. Nothing is read
    // until the input has ended, so the total includes the flushed tail.
    ASSERT_EQ(g.push(make_audio_frame(SAMPLE_FMT_U8, 22050, 1, 2205, 0)), 0);
    ASSERT_EQ(g.end(), 0);
    int64_t total = 0;
    for (const FramePtr &o : g.drain()) {
        EXPECT_EQ(o->format, SAMPLE_FMT_S32);
        EXPECT_EQ(o->sample_rate, 44100);
        EXPECT_EQ(o->ch_layout.nb_channels, 2);
        total += o->nb_samples;
    }
    EXPECT_EQ(total, 4410);
}

} // namespace
} // namespace zm::test

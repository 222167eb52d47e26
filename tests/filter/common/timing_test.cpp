// Windows, timestamps and frame rates: trim, atrim, setpts, settb and fps against counts worked
// out by hand.
#include <gtest/gtest.h>

#include "filter/filter_test_support.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

// Pushes frames stamped 0, step, 2 * step and so on, and returns the timestamps that come out. tb,
// if given, receives the sink's time base, which is the unit of those timestamps.
std::vector<int64_t> video_pts(const std::string &src, const std::string &text, int frames,
                               int64_t step = 1, Rational *tb = nullptr)
{
    SimpleGraph g = SimpleGraph::video(src, text);
    EXPECT_EQ(g.ret, 0) << text;
    std::vector<int64_t> pts;
    if (g.ret < 0)
        return pts;
    for (int i = 0; i < frames; i++) {
        FramePtr f = make_video_frame(PIX_FMT_GRAY, 4, 4, i * step);
        // The duration covers the whole step, so the last frame also has a length. The fps row
        // with 4 frames and a step of 3 counts on it to reach 12 outputs.
        f->duration = step;
        int ret = g.push(std::move(f));
        // A filter such as trim can close its input once the window has passed, so ERR_EOF from a
        // push is a normal early stop and not an error.
        if (ret == ERR_EOF)
            break;
        EXPECT_EQ(ret, 0);
        // Reading as we go keeps the queues short, as the tool does.
        for (FramePtr &o : g.drain())
            pts.push_back(o->pts);
    }
    g.end();
    int last = 0;
    for (FramePtr &o : g.drain(&last))
        pts.push_back(o->pts);
    EXPECT_EQ(last, ERR_EOF) << text;
    if (tb)
        *tb = buffersink_get_time_base(g.sink);
    return pts;
}

// One tick is one frame, or 0.04 s, so frame numbers and timestamps are equal in the cases that
// use it with a step of 1.
const char *k25 = "video_size=4x4:pix_fmt=gray:time_base=1/25:frame_rate=25";

// Half open: b is left out, and a == b gives an empty list.
std::vector<int64_t> range(int64_t a, int64_t b)
{
    std::vector<int64_t> v;
    for (int64_t i = a; i < b; i++)
        v.push_back(i);
    return v;
}

TEST(Trim, VideoWindows)
{
    // The end is exclusive in each form. At 25 fps, start=0.2 and end=0.4 are ticks 5 and 10, so 5
    // to 9 remain. duration=0.12 is three frames counted from the start at 4, which leaves 4, 5
    // and 6.
    EXPECT_EQ(video_pts(k25, "trim=start_frame=3:end_frame=7", 10), range(3, 7));
    EXPECT_EQ(video_pts(k25, "trim=start=0.2:end=0.4", 20), range(5, 10));
    EXPECT_EQ(video_pts(k25, "trim=start_pts=4:duration=0.12", 20), range(4, 7));
    EXPECT_EQ(video_pts(k25, "trim=end_frame=0", 5), range(0, 0));
    EXPECT_EQ(video_pts(k25, "trim", 4), range(0, 4));
}

struct AudioWindow {
    const char *text;
    int64_t first_sample; // of the output, counted in the input
    int64_t count;
};

class AudioTrim : public ::testing::TestWithParam<AudioWindow> {};

TEST_P(AudioTrim, CutsAtSamples)
{
    const AudioWindow &c = GetParam();
    SimpleGraph g = SimpleGraph::audio("sample_rate=1000:sample_fmt=s16:channel_layout=mono", c.text);
    ASSERT_EQ(g.ret, 0);
    // Ten frames of 100 samples are exactly one second at 1000 Hz. With one channel and a start of
    // i * 100, each sample's value is its own position in the input, so the output shows where it
    // was cut.
    for (int i = 0; i < 10; i++)
        if (g.push(make_audio_frame(SAMPLE_FMT_S16, 1000, 1, 100, i * 100, i * 100)) == ERR_EOF)
            break;
    g.end();
    std::vector<int> samples;
    int64_t first_pts = NOPTS;
    for (FramePtr &f : g.drain()) {
        if (first_pts == NOPTS)
            first_pts = f->pts;
        auto *s = reinterpret_cast<const int16_t *>(f->data[0]);
        samples.insert(samples.end(), s, s + f->nb_samples);
    }
    ASSERT_EQ(static_cast<int64_t>(samples.size()), c.count) << c.text;
    for (size_t i = 0; i < samples.size(); i++)
        ASSERT_EQ(samples[i], c.first_sample + static_cast<int64_t>(i)) << c.text;
    // An empty window yields no frame, so first_pts is still NOPTS and there is nothing to
    // compare.
    if (c.count)
        EXPECT_EQ(first_pts, c.first_sample); // time base 1/1000
}

// The first two windows begin and end inside frames of 100 samples. start_pts=990 leaves the last
// 10 samples of the 1000, and start=2 lies behind the end of the input.
INSTANTIATE_TEST_SUITE_P(Table, AudioTrim,
                         ::testing::Values(AudioWindow{"atrim=start_sample=150:end_sample=420", 150, 270},
                                           AudioWindow{"atrim=start=0.25:end=0.3", 250, 50},
                                           AudioWindow{"atrim=duration=0.333", 0, 333},
                                           AudioWindow{"atrim=start_pts=990", 990, 10},
                                           AudioWindow{"atrim=start=2", 0, 0}));

TEST(SetPts, Expressions)
{
    EXPECT_EQ(video_pts(k25, "setpts=PTS-STARTPTS", 3, 1), range(0, 3));
    EXPECT_EQ(video_pts(k25, "setpts=N*2", 3), (std::vector<int64_t>{0, 2, 4}));
    // T is the time in seconds, so T * 25 equals PTS at a time base of 1/25 and the sum doubles
    // it.
    EXPECT_EQ(video_pts(k25, "setpts=PTS+T*25", 3), (std::vector<int64_t>{0, 2, 4}));
    Rational tb;
    // settb changes the unit and not the time: tick 1 of 1/25 s becomes tick 4 of 1/100 s.
    EXPECT_EQ(video_pts(k25, "settb=1/100", 3, 1, &tb), (std::vector<int64_t>{0, 4, 8}));
    EXPECT_EQ(rational_cmp(tb, make_q(1, 100)), 0);
}

struct FpsCase {
    const char *src;
    const char *text;
    int frames;
    int64_t step;
    size_t expected;
};

class Fps : public ::testing::TestWithParam<FpsCase> {};

TEST_P(Fps, DuplicatesAndDrops)
{
    const FpsCase &c = GetParam();
    Rational tb;
    std::vector<int64_t> pts = video_pts(c.src, c.text, c.frames, c.step, &tb);
    EXPECT_EQ(pts.size(), c.expected) << c.text;
    // The output is counted in frames of the new rate, so whatever was repeated or dropped, the
    // timestamps must be 0, 1, 2 and so on.
    for (size_t i = 0; i < pts.size(); i++)
        EXPECT_EQ(pts[i], static_cast<int64_t>(i)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fps,
    ::testing::Values(FpsCase{k25, "fps=25", 10, 1, 10}, FpsCase{k25, "fps=50", 10, 1, 20},
                      FpsCase{k25, "fps=5", 25, 1, 5}, FpsCase{k25, "fps=12.5", 10, 1, 5},
                      // A gap of three frame times is filled by repeating the frame before it.
                      FpsCase{k25, "fps=25", 4, 3, 12},
                      // A start time beyond any timestamp shows nothing, and does not overflow.
                      FpsCase{k25, "fps=8:start_time=5e20", 4, 1, 0}));

} // namespace
} // namespace zm::test

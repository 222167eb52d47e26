// volume, amix, pan and apad on samples made in code, checked value by value.
#include <gtest/gtest.h>

#include <cmath>

#include "filter/audio/sample_access.h"
#include "filter/filter_test_support.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

// Every sample of a frame as doubles, channel-major.
std::vector<std::vector<double>> values_of(const std::vector<FramePtr> &frames)
{
    // Frames are appended channel by channel, so the result looks like one long frame. It stays
    // empty when there are no frames, which is why the callers check its size before indexing.
    std::vector<std::vector<double>> v;
    for (const FramePtr &f : frames) {
        int ch = f->ch_layout.nb_channels;
        v.resize(static_cast<size_t>(ch));
        for (int c = 0; c < ch; c++)
            for (int i = 0; i < f->nb_samples; i++)
                v[c].push_back(read_sample(f->extended_data, f->format, ch, c, i));
    }
    return v;
}

// Pushes all frames, ends the input and only then reads, so it suits short inputs and filters that
// finish. The graph is destroyed on return while the frames are handed to the caller.
std::vector<FramePtr> run_audio(const std::string &src, const std::string &text, std::vector<FramePtr> in, const std::string &sink = "")
{
    SimpleGraph g = SimpleGraph::audio(src, text, sink);
    EXPECT_EQ(g.ret, 0) << text;
    // EXPECT_EQ does not stop the function, and after a failed build src or sink may still be
    // null, so pushing must be avoided.
    if (g.ret < 0)
        return {};
    for (FramePtr &f : in)
        EXPECT_EQ(g.push(std::move(f)), 0);
    g.end();
    return g.drain();
}

TEST(Volume, GainInDecibelsAndFactors)
{
    // A plain number is a factor, while a dB suffix means 10^(dB / 20): 6dB is about 1.995 and
    // -6dB about 0.501. The row with volume= names the option that the others set by position.
    struct Case {
        const char *text;
        double gain;
    } cases[] = {{"volume=0.5", 0.5}, {"volume=6dB", pow(10, 6 / 20.0)}, {"volume=-6dB", pow(10, -6 / 20.0)},
                 {"volume=volume=2", 2}, {"volume=1", 1}};
    for (const Case &c : cases) {
        std::vector<FramePtr> in;
        in.push_back(make_audio_frame(SAMPLE_FMT_FLT, 8000, 2, 64, 0));
        std::vector<FramePtr> out = run_audio("sample_rate=8000:sample_fmt=flt:channel_layout=stereo", c.text, std::move(in));
        auto v = values_of(out);
        ASSERT_EQ(v.size(), 2u) << c.text;
        // Input sample i of channel ch is i * (ch + 1) / 32768. The largest is 126 / 32768, so
        // even a gain of 2 stays far below full scale and clipping cannot hide a wrong gain.
        for (int ch = 0; ch < 2; ch++)
            for (int i = 0; i < 64; i++)
                ASSERT_NEAR(v[ch][i], c.gain * i * (ch + 1) / 32768.0, 1e-6) << c.text;
    }
}

TEST(Volume, ClipsIntegers)
{
    // The first sample is 16000, and 16000 * 4 = 64000 does not fit in 16 bits. Saturation gives
    // 32767, where wrapping would give -1536.
    FramePtr f = make_audio_frame(SAMPLE_FMT_S16, 8000, 1, 4, 0, 16000);
    std::vector<FramePtr> in;
    in.push_back(std::move(f));
    std::vector<FramePtr> out = run_audio("sample_rate=8000:sample_fmt=s16:channel_layout=mono", "volume=4", std::move(in));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const int16_t *>(out[0]->data[0])[0], 32767);
}

TEST(Amix, TwoTonesAveraged)
{
    // SimpleGraph has a single source, so this graph with two inputs is put together by hand.
    GraphPtr graph(graph_alloc());
    FilterContext *a, *b, *sink;
    const char *args = "sample_rate=8000:sample_fmt=fltp:channel_layout=mono";
    ASSERT_EQ(graph_create_filter(&a, filter_get_by_name("abuffer"), "a", args, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&b, filter_get_by_name("abuffer"), "b", args, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("abuffersink"), "out", nullptr, graph.get()), 0);
    // The lists are named from the text's point of view: ins holds the sink that the label [out]
    // feeds, and outs holds the sources behind [a] and [b]. The names must match the labels for
    // the pads to be joined.
    OpenPad *ins = openpad_alloc(), *outs = openpad_alloc();
    ins->name = mem_strdup("out");
    ins->filter_ctx = sink;
    outs->name = mem_strdup("a");
    outs->filter_ctx = a;
    outs->next = openpad_alloc();
    outs->next->name = mem_strdup("b");
    outs->next->filter_ctx = b;
    ASSERT_EQ(graph_parse_with_lists(graph.get(), "[a][b]amix[out]", &ins, &outs, nullptr), 0);
    // The parser gets the addresses of both lists and may change them, so what is freed is
    // whatever the pointers hold afterwards.
    openpad_free(&ins);
    openpad_free(&outs);
    ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
    // Two tones of 1000 and 250 Hz; the second input is shorter.
    auto tone = [](double freq, int n) {
        FramePtr f = make_audio_frame(SAMPLE_FMT_FLTP, 8000, 1, n, 0);
        for (int i = 0; i < n; i++)
            reinterpret_cast<float *>(f->data[0])[i] = static_cast<float>(sin(2 * M_PI * freq * i / 8000));
        return f;
    };
    ASSERT_EQ(buffersrc_add_frame(a, tone(1000, 800).get(), 0), 0);
    ASSERT_EQ(buffersrc_add_frame(b, tone(250, 400).get(), 0), 0);
    // A null frame marks the end of an input. Both sources need it, otherwise the sink would not
    // reach ERR_EOF in the loop below.
    ASSERT_EQ(buffersrc_add_frame(a, nullptr, 0), 0);
    ASSERT_EQ(buffersrc_add_frame(b, nullptr, 0), 0);
    std::vector<double> mixed;
    for (;;) {
        FramePtr f(frame_alloc());
        int ret = buffersink_get_frame(sink, f.get());
        if (ret < 0) {
            EXPECT_EQ(ret, ERR_EOF);
            break;
        }
        auto *s = reinterpret_cast<const float *>(f->data[0]);
        mixed.insert(mixed.end(), s, s + f->nb_samples);
    }
    ASSERT_EQ(mixed.size(), 800u);
    // While both inputs run, each has weight 1/2, so the mix is their average.
    for (int i = 0; i < 400; i++)
        ASSERT_NEAR(mixed[i], (sin(2 * M_PI * 1000 * i / 8000) + sin(2 * M_PI * 250 * i / 8000)) / 2, 1e-5) << i;
    // Alone, the first input is scaled by its own weight only.
    for (int i = 400; i < 800; i++)
        ASSERT_NEAR(mixed[i], sin(2 * M_PI * 1000 * i / 8000), 1e-5) << i;
}

TEST(Pan, SwapsAndMixesChannels)
{
    std::vector<FramePtr> in;
    // Channel 0 holds i and channel 1 holds 2 * i, so a swap or a wrong weight shows up in the
    // values.
    in.push_back(make_audio_frame(SAMPLE_FMT_S16, 8000, 2, 16, 0));
    std::vector<FramePtr> out = run_audio("sample_rate=8000:sample_fmt=s16:channel_layout=stereo",
                                          "pan=stereo|c0=c1|c1=0.5*c0+0.5*FR", std::move(in));
    auto v = values_of(out);
    ASSERT_EQ(v.size(), 2u);
    for (int i = 0; i < 16; i++) {
        // c0=c1 is a plain copy and must be exact. The second output is 0.5 * i + 0.5 * 2i = 1.5 *
        // i, which is not whole for odd i, so one 16-bit step of rounding is allowed. FR addresses
        // the right channel by name instead of by index.
        EXPECT_NEAR(v[0][i], 2.0 * i / 32768, 1e-9);
        EXPECT_NEAR(v[1][i], 1.5 * i / 32768, 1.0 / 32768);
    }
    // The vector was moved from, so clear() puts it back into a known state before it is used
    // again.
    in.clear();
    in.push_back(make_audio_frame(SAMPLE_FMT_S16, 8000, 2, 16, 0));
    // With < in place of =, the gains are scaled to sum to 1. Sample 10 is then (10 + 20) / 2 =
    // 15, not 30.
    out = run_audio("sample_rate=8000:sample_fmt=s16:channel_layout=stereo", "pan=mono|c0<c0+c1", std::move(in));
    v = values_of(out);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0][10], 15.0 / 32768, 1.0 / 32768);

    // In order: an input channel the source lacks, an unknown output channel, an expression that
    // ends after its operator, and an unknown layout. Each must fail while the graph is built.
    for (const char *bad : {"pan=stereo|c0=c9", "pan=stereo|x0=c0", "pan=stereo|c0=c0*", "pan=nolayout|c0=c0"}) {
        LogCapture log;
        SimpleGraph g = SimpleGraph::audio("sample_rate=8000:sample_fmt=s16:channel_layout=stereo", bad);
        EXPECT_LT(g.ret, 0) << bad;
    }
}

TEST(Apad, PadsToLengths)
{
    // The input is 100 samples at 10000 Hz. The pad_ options count what is added, so pad_dur=0.02
    // adds 200; the whole_ options give the total, so whole_dur=0.01 is already met by the input
    // and adds nothing. With packet_size=64, the 200 samples of padding are no multiple of the
    // packet, so the last one has to be shorter.
    struct Case {
        const char *text;
        int64_t total;
    } cases[] = {{"apad=pad_len=50", 150}, {"apad=whole_len=300:packet_size=64", 300}, {"apad=whole_dur=0.01", 100},
                 {"apad=pad_dur=0.02", 300}};
    for (const Case &c : cases) {
        std::vector<FramePtr> in;
        // The ramp starts at 1, so no input sample is zero and the silence can be told apart from
        // the signal.
        in.push_back(make_audio_frame(SAMPLE_FMT_S16, 10000, 1, 100, 0, 1));
        std::vector<FramePtr> out = run_audio("sample_rate=10000:sample_fmt=s16:channel_layout=mono", c.text, std::move(in));
        auto v = values_of(out);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(static_cast<int64_t>(v[0].size()), c.total) << c.text;
        for (size_t i = 100; i < v[0].size(); i++)
            ASSERT_EQ(v[0][i], 0) << c.text;
        // The timestamps have to run on from the input into the padding, counted in samples.
        int64_t expect = 0;
        for (FramePtr &f : out) {
            EXPECT_EQ(f->pts, expect) << c.text;
            expect += f->nb_samples;
        }
    }
    // Without a length, silence continues for as long as the reader reads.
    SimpleGraph g = SimpleGraph::audio("sample_rate=10000:sample_fmt=s16:channel_layout=mono", "apad");
    ASSERT_EQ(g.ret, 0);
    g.end();
    // drain() cannot be used here because it reads until the sink returns an error, which endless
    // silence never causes. Twenty reads after the end of an empty input stand for it.
    for (int i = 0; i < 20; i++) {
        FramePtr f(frame_alloc());
        ASSERT_EQ(buffersink_get_frame(g.sink, f.get()), 0);
    }
}

} // namespace
} // namespace zm::test

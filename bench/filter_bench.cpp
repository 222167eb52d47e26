// The filter graph's own cost and the generators' speed, each beside its reference in the
// same run: a frame through ten "null" filters (pointers compared, no copy), "testpattern" at
// 1080p against memset of the same bytes, and "sine" against real time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/graph_parser.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

FilterGraphContext *build(const char *src_name, const char *src_args, const char *sink_name, const char *text,
                          FilterContext **src, FilterContext **sink)
{
    FilterGraphContext *g = graph_alloc();
    g->nb_threads = 1;
    *src = nullptr;
    if (src_name)
        graph_create_filter(src, filter_get_by_name(src_name), "in", src_args, g);
    graph_create_filter(sink, filter_get_by_name(sink_name), "out", nullptr, g);
    OpenPad *ins = openpad_alloc(), *outs = nullptr;
    ins->name = mem_strdup("out");
    ins->filter_ctx = *sink;
    if (*src) {
        outs = openpad_alloc();
        outs->name = mem_strdup("in");
        outs->filter_ctx = *src;
    }
    if (graph_parse_with_lists(g, text, &ins, &outs, nullptr) < 0 || graph_config(g, nullptr) < 0)
        std::abort();
    openpad_free(&ins);
    openpad_free(&outs);
    return g;
}

void BM_NullChain(benchmark::State &state)
{
    FilterContext *src, *sink;
    const char *chain = state.range(0) ? "null,null,null,null,null,null,null,null,null,null" : "null";
    FilterGraphContext *g = build("buffer", "video_size=64x64:pix_fmt=yuv420p:time_base=1/25", "buffersink", chain, &src, &sink);
    Frame *in = frame_alloc(), *out = frame_alloc();
    in->format = PIX_FMT_YUV420P;
    in->width = in->height = 64;
    frame_get_buffer(in, 32);
    int64_t pts = 0;
    for (auto _ : state) {
        in->pts = pts++;
        buffersrc_add_frame(src, in, BUFFERSRC_FLAG_KEEP_REF);
        buffersink_get_frame(sink, out);
        if (out->data[0] != in->data[0])
            state.SkipWithError("the frame was copied");
        frame_unref(out);
    }
    state.SetLabel(state.range(0) ? "10 nulls" : "1 null (reference)");
    frame_free(&in);
    frame_free(&out);
    graph_free(&g);
}
BENCHMARK(BM_NullChain)->Arg(0)->Arg(1);

constexpr size_t kPictureBytes = 1920 * 1080 * 3 / 2;

void BM_Memset1080p(benchmark::State &state)
{
    std::vector<uint8_t> buf(kPictureBytes);
    uint8_t v = 0;
    for (auto _ : state) {
        memset(buf.data(), v++, buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureBytes));
}
BENCHMARK(BM_Memset1080p);

void BM_TestPattern1080p(benchmark::State &state)
{
    FilterContext *src, *sink;
    FilterGraphContext *g = build(nullptr, nullptr, "buffersink", "testpattern=size=1920x1080:pix_fmt=yuv420p", &src, &sink);
    Frame *out = frame_alloc();
    for (auto _ : state) {
        buffersink_get_frame(sink, out);
        frame_unref(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureBytes));
    frame_free(&out);
    graph_free(&g);
}
BENCHMARK(BM_TestPattern1080p);

void BM_Sine(benchmark::State &state)
{
    FilterContext *src, *sink;
    FilterGraphContext *g = build(nullptr, nullptr, "abuffersink", "sine=frequency=440:sample_rate=48000", &src, &sink);
    Frame *out = frame_alloc();
    int64_t samples = 0;
    for (auto _ : state) {
        buffersink_get_frame(sink, out);
        samples += out->nb_samples;
        frame_unref(out);
    }
    // Seconds of audio per second of run: the real-time factor.
    state.counters["audio_s"] = benchmark::Counter(static_cast<double>(samples) / 48000, benchmark::Counter::kIsRate);
    frame_free(&out);
    graph_free(&g);
}
BENCHMARK(BM_Sine);

} // namespace

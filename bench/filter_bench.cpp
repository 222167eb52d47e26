// The filter graph's own cost and the generators' speed, each beside its reference in the
// same run: a frame through ten "null" filters (pointers compared, no copy), "testpattern" at
// 1080p against memset of the same bytes, "sine" against real time, and "scale" against the
// scaling library called directly on the same pictures (and on 1 against 4 slice threads).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/graph_parser.h"
#include "scale/scale.h"
#include "util/opt/opt.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Builds and configures a graph from the filter text, with a sink at its end and, if src_name is
// given, a source at its start. With a null src_name the text must start with a generator, and
// *src comes back null. A parse or configuration failure aborts the program, so callers use the
// result unchecked. The caller frees the graph with graph_free, and must stop using *src and *sink
// then.
FilterGraphContext *build(const char *src_name, const char *src_args, const char *sink_name, const char *text,
                          FilterContext **src, FilterContext **sink, int threads = 1)
{
    FilterGraphContext *g = graph_alloc();
    // Set before any filter is created and before graph_config, so the whole graph is built with
    // this thread count.
    g->nb_threads = threads;
    *src = nullptr;
    if (src_name)
        graph_create_filter(src, filter_get_by_name(src_name), "in", src_args, g);
    graph_create_filter(sink, filter_get_by_name(sink_name), "out", nullptr, g);
    // The names look at the text from outside: "out" is the text's open output, which feeds the
    // sink, so it goes into the list of pads that still need an input.
    OpenPad *ins = openpad_alloc(), *outs = nullptr;
    ins->name = mem_strdup("out");
    ins->filter_ctx = *sink;
    // Without a source, outs stays null: a text that begins with a generator has no open input to
    // connect.
    if (*src) {
        outs = openpad_alloc();
        outs->name = mem_strdup("in");
        outs->filter_ctx = *src;
    }
    // The lists go in by address, so the pointers freed below are whatever the parser left in
    // them.
    if (graph_parse_with_lists(g, text, &ins, &outs, nullptr) < 0 || graph_config(g, nullptr) < 0)
        std::abort();
    openpad_free(&ins);
    openpad_free(&outs);
    return g;
}

// Times one frame through a chain of 1 or 10 "null" filters. The difference of the two results
// divided by nine is the cost of one more filter, with the source and sink cost cancelled out.
void BM_NullChain(benchmark::State &state)
{
    FilterContext *src, *sink;
    const char *chain = state.range(0) ? "null,null,null,null,null,null,null,null,null,null" : "null";
    // The size and pixel format given here must match the frame filled in below.
    FilterGraphContext *g = build("buffer", "video_size=64x64:pix_fmt=yuv420p:time_base=1/25", "buffersink", chain, &src, &sink);
    Frame *in = frame_alloc(), *out = frame_alloc();
    in->format = PIX_FMT_YUV420P;
    in->width = in->height = 64;
    frame_get_buffer(in, 32);
    int64_t pts = 0;
    for (auto _ : state) {
        // Timestamps rise by one tick of the 1/25 time base, 40 ms, so the graph sees an ordinary
        // stream even though the picture is the same one.
        in->pts = pts++;
        // KEEP_REF leaves the caller's reference in place; this loop needs it because in is sent
        // again in the next round and its data pointer is compared below.
        buffersrc_add_frame(src, in, BUFFERSRC_FLAG_KEEP_REF);
        buffersink_get_frame(sink, out);
        // Equal plane pointers prove that the frame travelled by reference. A copy would make the
        // timing measure memory traffic instead of the graph.
        if (out->data[0] != in->data[0])
            state.SkipWithError("the frame was copied");
        // Gives back the sink's reference, so references to the shared picture do not pile up over
        // the rounds.
        frame_unref(out);
    }
    state.SetLabel(state.range(0) ? "10 nulls" : "1 null (reference)");
    frame_free(&in);
    frame_free(&out);
    graph_free(&g);
}
BENCHMARK(BM_NullChain)->Arg(0)->Arg(1);

// yuv420p stores a full luma plane and two chroma planes of a quarter the size: 1920 * 1080 * 3 /
// 2 = 3,110,400 bytes.
constexpr size_t kPictureBytes = 1920 * 1080 * 3 / 2;

void BM_Memset1080p(benchmark::State &state)
{
    std::vector<uint8_t> buf(kPictureBytes);
    uint8_t v = 0;
    for (auto _ : state) {
        // The fill value changes per round and wraps from 255 to 0, so successive rounds write
        // different bytes.
        memset(buf.data(), v++, buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPictureBytes));
}
BENCHMARK(BM_Memset1080p);

void BM_TestPattern1080p(benchmark::State &state)
{
    FilterContext *src, *sink;
    // The generator is the source, so build gets no source name; asking the sink for a frame is
    // what drives it.
    FilterGraphContext *g = build(nullptr, nullptr, "buffersink", "testpattern=size=1920x1080:pix_fmt=yuv420p", &src, &sink);
    Frame *out = frame_alloc();
    for (auto _ : state) {
        buffersink_get_frame(sink, out);
        frame_unref(out);
    }
    // Counts the same bytes per picture as the memset benchmark, so the two rates compare
    // directly.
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
        // The generator chooses its frame length, so the samples are summed from the frames. For
        // example, 480,000 samples in 0.1 s of run are 10 s of audio, a factor of 100.
        samples += out->nb_samples;
        frame_unref(out);
    }
    // Seconds of audio per second of run: the real-time factor.
    state.counters["audio_s"] = benchmark::Counter(static_cast<double>(samples) / 48000, benchmark::Counter::kIsRate);
    frame_free(&out);
    graph_free(&g);
}
BENCHMARK(BM_Sine);

// The conversions measured: 1080p yuv420p to rgba, and 1080p to 720p yuv420p (bilinear).
struct ScaleCase {
    // The chain for the filter runs. It must describe the same conversion as the fields below,
    // which set up the direct library runs.
    const char *filter_text;
    int dst_format, dst_w, dst_h;
};
// Indexed by range(1). A new row is measured only once its index is added to the second list of
// ArgsProduct below.
const ScaleCase kScaleCases[] = {
    {"scale=flags=bilinear,format=rgba", PIX_FMT_RGBA, 1920, 1080},
    {"scale=1280:720:flags=bilinear", PIX_FMT_YUV420P, 1280, 720},
};

// Returns a new yuv420p picture that the caller frees. Width and height should be even, since the
// chroma planes are walked at half size. Samples wrap modulo 256: x = 10, y = 2 in plane 1 gives
// 30 + 10 + 40 = 80. Rows are addressed through linesize, which may exceed the visible width.
Frame *yuv_picture(int w, int h)
{
    Frame *f = frame_alloc();
    f->format = PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    frame_get_buffer(f, 32);
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < (p ? h / 2 : h); y++)
            for (int x = 0; x < (p ? w / 2 : w); x++)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(x * 3 + y * 5 + p * 40);
    return f;
}

// range(0): 0 = the library on a reused destination (reference), 1 = the "scale" filter.
void BM_Scale1080p(benchmark::State &state)
{
    const ScaleCase &c = kScaleCases[state.range(1)];
    Frame *in = yuv_picture(1920, 1080);
    Frame *out = frame_alloc();
    if (state.range(0) == 0) {
        ScaleContext *sc = scale_alloc_context();
        // The same scaling method as in the filter texts; a different one would make the two sides
        // do unequal work.
        opt_set(sc, "sws_flags", "bilinear", 0);
        out->format = c.dst_format;
        out->width = c.dst_w;
        out->height = c.dst_h;
        // Allocated once before the loop, so the reference pays for conversion alone, while the
        // filter runs include whatever output buffer handling the graph does.
        frame_get_buffer(out, 32);
        for (auto _ : state)
            if (scale_frame(sc, out, in) < 0)
                state.SkipWithError("conversion failed");
        scale_free_context(&sc);
        state.SetLabel("library (reference)");
    } else {
        FilterContext *src, *sink;
        FilterGraphContext *g = build("buffer", "video_size=1920x1080:pix_fmt=yuv420p:time_base=1/25", "buffersink",
                                      c.filter_text, &src, &sink);
        int64_t pts = 0;
        for (auto _ : state) {
            in->pts = pts++;
            buffersrc_add_frame(src, in, BUFFERSRC_FLAG_KEEP_REF);
            // The format check catches a chain that delivers a frame without the conversion being
            // measured.
            if (buffersink_get_frame(sink, out) < 0 || out->format != c.dst_format)
                state.SkipWithError("no converted frame");
            frame_unref(out);
        }
        graph_free(&g);
        state.SetLabel("scale filter");
    }
    frame_free(&in);
    frame_free(&out);
}
// Four runs: library and filter, each for both rows of kScaleCases.
BENCHMARK(BM_Scale1080p)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// A 2160p "scale" (to rgba) with the graph's thread count: 1 against 4.
void BM_Scale2160pThreads(benchmark::State &state)
{
    FilterContext *src, *sink;
    // range(0) becomes the graph's thread count; the chain and picture are the same in both runs.
    FilterGraphContext *g = build("buffer", "video_size=3840x2160:pix_fmt=yuv420p:time_base=1/25", "buffersink",
                                  "scale=flags=bilinear,format=rgba", &src, &sink, static_cast<int>(state.range(0)));
    Frame *in = yuv_picture(3840, 2160), *out = frame_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        in->pts = pts++;
        buffersrc_add_frame(src, in, BUFFERSRC_FLAG_KEEP_REF);
        if (buffersink_get_frame(sink, out) < 0)
            state.SkipWithError("no converted frame");
        frame_unref(out);
    }
    frame_free(&in);
    frame_free(&out);
    graph_free(&g);
}
// Wall-clock time, because work moved to other threads would be missing from the main thread's CPU
// time and make four threads look too fast.
BENCHMARK(BM_Scale2160pThreads)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

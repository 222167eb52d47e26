// The graph description parser with filter creation, over hostile text: the graph is parsed
// between a video source and sink, configured, and run for a few frames.
#include <cstdint>
#include <string>

#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/graph_parser.h"
#include "fuzz/fuzz_input.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr int kFramesIn = 3;
constexpr int kFramesOut = 8; // sources without a duration never end on their own

OpenPad *pad(const char *name, FilterContext *f)
{
    OpenPad *p = openpad_alloc();
    if (p) {
        p->name = mem_strdup(name);
        p->filter_ctx = f;
    }
    return p;
}

void run(FilterGraphContext *g, FilterContext *src, FilterContext *sink)
{
    Frame *f = frame_alloc();
    if (!f)
        return;
    for (int i = 0; i < kFramesIn; i++) {
        f->format = PIX_FMT_YUV420P;
        f->width = 16;
        f->height = 16;
        f->pts = i;
        if (frame_get_buffer(f, 32) < 0 || buffersrc_add_frame(src, f, 0) < 0)
            break;
        frame_unref(f);
    }
    frame_unref(f);
    buffersrc_add_frame(src, nullptr, 0);
    for (int i = 0; i < kFramesOut && buffersink_get_frame(sink, f) >= 0; i++)
        frame_unref(f);
    frame_free(&f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = zm::fuzz::FuzzInput{data, size}.rest_text();
    if (zm::fuzz::runs_long(text))
        return 0;
    FilterGraphContext *g = graph_alloc();
    if (!g)
        return 0;
    g->nb_threads = 1;
    FilterContext *src = nullptr, *sink = nullptr;
    if (graph_create_filter(&src, filter_get_by_name("buffer"), "in", "video_size=16x16:pix_fmt=yuv420p:time_base=1/25", g) >= 0 &&
        graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, g) >= 0) {
        OpenPad *inputs = pad("out", sink), *outputs = pad("in", src);
        int ret = graph_parse_with_lists(g, text.c_str(), &inputs, &outputs, nullptr);
        openpad_free(&inputs);
        openpad_free(&outputs);
        if (ret >= 0 && graph_config(g, nullptr) >= 0)
            run(g, src, sink);
    }
    graph_free(&g);
    // The segment steps on their own, on a fresh graph.
    g = graph_alloc();
    GraphSegment *seg = nullptr;
    if (g && graph_segment_parse(g, text.c_str(), 0, &seg) >= 0) {
        OpenPad *in = nullptr, *out = nullptr;
        graph_segment_apply(seg, 0, &in, &out);
        openpad_free(&in);
        openpad_free(&out);
    }
    graph_segment_free(&seg);
    graph_free(&g);
    return 0;
}

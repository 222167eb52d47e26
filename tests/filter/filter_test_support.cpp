/*
 * Builds the small graphs and the patterned frames that the filter tests run on. A graph is
 * created in a fixed order: source, sink, the described filters between them, then configuration,
 * and the first failure is kept in ret. After that a test pushes frames into the source, signals
 * the end and drains the sink. Frame contents are computed from position alone, so tests can work
 * out the expected output without reference data.
 */
#include "filter/filter_test_support.h"

#include "support/log_capture.h"
#include "util/audio/samples.h"
#include "util/log.h"
#include "util/mem.h"

namespace zm::test {

namespace {

// On failure it returns early with ret negative, and src or sink may still be null, so callers
// check ret before using the graph. Both are plain pointers into the graph, which owns the
// filters, and they stay valid when the SimpleGraph is moved.
SimpleGraph build(const char *src_name, const char *sink_name, const std::string &src_args,
                  const std::string &text, const std::string &sink_args)
{
    SimpleGraph g;
    g.graph.reset(graph_alloc());
    g.graph->nb_threads = 1;
    g.ret = graph_create_filter(&g.src, filter_get_by_name(src_name), "in", src_args.c_str(), g.graph.get());
    if (g.ret < 0)
        return g;
    g.ret = graph_create_filter(&g.sink, filter_get_by_name(sink_name), "out", sink_args.c_str(), g.graph.get());
    if (g.ret < 0)
        return g;
    if (text.empty()) {
        g.ret = link(g.src, 0, g.sink, 0);
    } else {
        // Seen from the text, the source is an open output and the sink an open input, so "in"
        // goes into the outputs list and "out" into the inputs list.
        OpenPad *outputs = openpad_alloc(), *inputs = openpad_alloc();
        outputs->name = mem_strdup("in");
        outputs->filter_ctx = g.src;
        inputs->name = mem_strdup("out");
        inputs->filter_ctx = g.sink;
        g.ret = graph_parse_with_lists(g.graph.get(), text.c_str(), &inputs, &outputs, nullptr);
        // The parser may have changed both lists through the pointers, on failure too, so the
        // remainder is freed before ret is looked at.
        openpad_free(&inputs);
        openpad_free(&outputs);
    }
    if (g.ret >= 0)
        g.ret = graph_config(g.graph.get(), nullptr);
    return g;
}

} // namespace


FramePtr make_video_frame(int fmt, int w, int h, int64_t pts)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    f->pts = pts;
    if (frame_get_buffer(f.get(), 32) < 0)
        return nullptr;
    const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
    for (int p = 0; p < 4 && f->data[p]; p++) {
        // Planes 1 and 2 use the chroma height, rounded up by shifting the negated value: h = 5
        // with a shift of 1 gives 3, not 2. Other planes have the full height.
        int ph = p == 1 || p == 2 ? -((-h) >> d->log2_chroma_h) : h;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < f->linesize[p]; x++)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(p * 64 + x * 3 + y * 7);
    }
    return f;
}

FramePtr make_audio_frame(int fmt, int sample_rate, int channels, int n, int64_t pts, int start)
{
    FramePtr f(frame_alloc());
    f->format = fmt;
    f->sample_rate = sample_rate;
    f->nb_samples = n;
    f->pts = pts;
    layout_default(&f->ch_layout, channels);
    if (frame_get_buffer(f.get(), 32) < 0)
        return nullptr;
    bool planar = sample_fmt_is_planar(fmt);
    for (int c = 0; c < channels; c++)
        for (int i = 0; i < n; i++) {
            int v = (start + i) * (c + 1);
            // Planar formats keep each channel in its own plane, indexed by i. Packed ones
            // interleave in plane 0: sample 3 of channel 1 in stereo is at index 3 * 2 + 1 = 7.
            int idx = planar ? i : i * channels + c;
            uint8_t *base = f->extended_data[planar ? c : 0];
            // Mapping to the packed format first lets a planar format and its packed twin share
            // one case. S32 stores the value unscaled, while the 16-bit and default cases cut it
            // to their width.
            switch (packed_sample_fmt(fmt)) {
            case SAMPLE_FMT_S16: reinterpret_cast<int16_t *>(base)[idx] = static_cast<int16_t>(v); break;
            case SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(base)[idx] = v; break;
            case SAMPLE_FMT_FLT: reinterpret_cast<float *>(base)[idx] = v / 32768.0f; break;
            case SAMPLE_FMT_DBL: reinterpret_cast<double *>(base)[idx] = v / 32768.0; break;
            default: base[idx] = static_cast<uint8_t>(v); break;
            }
        }
    return f;
}

SimpleGraph SimpleGraph::video(const std::string &src_args, const std::string &text, const std::string &sink_args)
{
    return build("buffer", "buffersink", src_args, text, sink_args);
}

SimpleGraph SimpleGraph::audio(const std::string &src_args, const std::string &text, const std::string &sink_args)
{
    return build("abuffer", "abuffersink", src_args, text, sink_args);
}

// The frame is taken by value and freed on return, whatever the result. A null frame acts like
// end().
int SimpleGraph::push(FramePtr frame, int flags)
{
    return buffersrc_add_frame(src, frame.get(), flags);
}

int SimpleGraph::end()
{
    return buffersrc_add_frame(src, nullptr, 0);
}

// Reads until the sink returns any error and stores that code in last, so a caller can tell
// ERR_EOF from a sink that only waits for more input. It does not return for a filter whose output
// has no end.
std::vector<FramePtr> SimpleGraph::drain(int *last)
{
    std::vector<FramePtr> out;
    for (;;) {
        FramePtr f(frame_alloc());
        int ret = buffersink_get_frame(sink, f.get());
        if (ret < 0) {
            if (last)
                *last = ret;
            return out;
        }
        out.push_back(std::move(f));
    }
}

} // namespace zm::test

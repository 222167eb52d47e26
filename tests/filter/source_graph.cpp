/*
 * Builds and configures a graph from a filter text that ends in a sink, then pulls frames out of
 * it. The constructor leaves its outcome in ret, which must be checked before reading, and a read
 * stopped by an error or the end leaves that code in last.
 */
#include "filter/source_graph.h"

namespace zm::test {

SourceGraph::SourceGraph(const std::string &text, bool audio)
{
    graph.reset(graph_alloc());
    graph->nb_threads = 1;
    ret = graph_create_filter(&sink, filter_get_by_name(audio ? "abuffersink" : "buffersink"), "out", nullptr, graph.get());
    if (ret < 0)
        return;
    OpenPad *inputs = openpad_alloc(), *outputs = nullptr;
    inputs->name = mem_strdup("out");
    inputs->filter_ctx = sink;
    ret = graph_parse_with_lists(graph.get(), text.c_str(), &inputs, &outputs, nullptr);
    openpad_free(&inputs);
    openpad_free(&outputs);
    if (ret >= 0)
        ret = graph_config(graph.get(), nullptr);
}

std::vector<FramePtr> SourceGraph::read(size_t limit)
{
    std::vector<FramePtr> out;
    // Reaching the limit leaves last unchanged.
    while (out.size() < limit) {
        FramePtr f(frame_alloc());
        int r = buffersink_get_frame(sink, f.get());
        if (r < 0) {
            last = r;
            break;
        }
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace zm::test

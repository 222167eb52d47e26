// A graph made only of sources, its one open output read through a sink.
#pragma once
#include "filter/filter_test_support.h"

namespace zm::test {

struct SourceGraph {
    GraphPtr graph;
    FilterContext *sink = nullptr;
    int ret = 0;
    int last = 0;

    explicit SourceGraph(const std::string &text, bool audio = false);
    std::vector<FramePtr> read(size_t limit = 100000);
};

} // namespace zm::test

// What the filter tests share: graphs built from a description between a buffer source and a
// buffer sink and frames made in code.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/buffer/buffersink.h"
#include "filter/buffer/buffersrc.h"
#include "filter/filter.h"
#include "filter/formats.h"
#include "filter/graph_parser.h"
#include "util/audio/sample_format.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include <memory>

namespace zm::test {

struct GraphDeleter {
    void operator()(FilterGraphContext *g) const { graph_free(&g); }
};
using GraphPtr = std::unique_ptr<FilterGraphContext, GraphDeleter>;

struct FrameDeleter {
    void operator()(Frame *f) const { frame_free(&f); }
};
using FramePtr = std::unique_ptr<Frame, FrameDeleter>;

// A video frame whose bytes follow a pattern of (plane, x, y).
FramePtr make_video_frame(int fmt, int w, int h, int64_t pts);
// An audio frame of `n` samples; sample i of channel c holds (start + i) * (c + 1) (scaled into
// the format's range for floats: value / 32768).
FramePtr make_audio_frame(int fmt, int sample_rate, int channels, int n, int64_t pts, int start = 0);

// One source, a description, one sink: [in] text [out].
struct SimpleGraph {
    GraphPtr graph;
    FilterContext *src = nullptr;
    FilterContext *sink = nullptr;
    int ret = 0;

    // `src_args` for "buffer"/"abuffer"; `sink_args` for the sink; `text` may be empty
    // (source linked straight to the sink).
    static SimpleGraph video(const std::string &src_args, const std::string &text,
                             const std::string &sink_args = "");
    static SimpleGraph audio(const std::string &src_args, const std::string &text,
                             const std::string &sink_args = "");
    int push(FramePtr frame, int flags = 0);
    int end();
    // All frames up to EOF (or until the sink answers -11).
    std::vector<FramePtr> drain(int *last = nullptr);
};

std::string log_text();

} // namespace zm::test

// Slice jobs on the graph's thread pool: every job number once, results stored, the same
// output as without threads.
#include <gtest/gtest.h>

#include <atomic>

#include "filter/filter_test_support.h"

namespace zm::test {
namespace {

// One counter for each of the 64 jobs, indexed by job number. They are atomic because jobs may run
// at the same time on several threads.
std::atomic<int> g_runs[64];

// The support library's frame maker lives in the other test binary.
FramePtr pattern_frame(int w, int h)
{
    // Format and size must be set before frame_get_buffer, which works out the planes from them.
    // On failure the half-made frame is released by its FramePtr and the caller gets null.
    FramePtr f(frame_alloc());
    f->format = PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (frame_get_buffer(f.get(), 32) < 0)
        return nullptr;
    // Chroma rows are rounded up, so a height of 37 has 19 of them. The whole line including its
    // padding is filled, and the cast wraps values at 256. For example, plane 1 at x=10, y=2 holds
    // 64 + 30 + 14 = 108.
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < (p ? (h + 1) / 2 : h); y++)
            for (int x = 0; x < f->linesize[p]; x++)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(p * 64 + x * 3 + y * 7);
    return f;
}

int count_job(FilterContext *, void *, int jobnr, int)
{
    g_runs[jobnr]++;
    // The return value depends on the job number, so a result stored in the wrong slot shows up:
    // job 7 must leave 70 in results[7].
    return jobnr * 10;
}

const FilterPad job_pad[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO}};
// The slice-threads flag marks the filter as one whose jobs may be spread over the pool. It needs
// no frame callbacks, as the test calls filter_execute directly and does not configure the graph.
const FilterDescriptor job_filter = {.name = "jobs", .description = "", .inputs = job_pad, .outputs = job_pad,
                                     .flags = FILTER_FLAG_SLICE_THREADS, .nb_inputs = 1, .nb_outputs = 1};

TEST(SliceThreads, EveryJobRunsOnce)
{
    GraphPtr graph(graph_alloc());
    // Set before the first filter is created: the test expects thread_execute to be in place right
    // after that, without a call to graph_config.
    graph->nb_threads = 4;
    FilterContext *f = nullptr;
    ASSERT_EQ(graph_create_filter(&f, &job_filter, "jobs", nullptr, graph.get()), 0);
    ASSERT_NE(graph->thread_execute, nullptr);
    // Repeating the run gives faults that depend on thread timing more chances to show. Counters
    // and results start from zero each round.
    for (int round = 0; round < 20; round++) {
        for (auto &r : g_runs)
            r = 0;
        int results[64] = {};
        // The counters are read straight after this call, so it must not return until all 64 jobs
        // have finished.
        ASSERT_EQ(filter_execute(f, count_job, nullptr, results, 64), 0);
        for (int j = 0; j < 64; j++) {
            ASSERT_EQ(g_runs[j].load(), 1) << j;
            ASSERT_EQ(results[j], j * 10);
        }
    }
}

// The same frame goes through two graphs that differ in their thread count alone, and the bytes
// must be identical. The odd height of 37 makes the slices uneven.
TEST(SliceThreads, ThreadedFlipMatchesSingle)
{
    std::vector<std::string> pictures;
    for (int threads : {1, 4}) {
        GraphPtr graph(graph_alloc());
        graph->nb_threads = threads;
        FilterContext *src, *flip, *sink;
        ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", "video_size=64x37:pix_fmt=yuv420p:time_base=1/25", graph.get()), 0);
        ASSERT_EQ(graph_create_filter(&flip, filter_get_by_name("hflip"), "flip", nullptr, graph.get()), 0);
        ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, graph.get()), 0);
        ASSERT_EQ(link(src, 0, flip, 0), 0);
        ASSERT_EQ(link(flip, 0, sink, 0), 0);
        ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
        // The temporary FramePtr keeps the frame alive until this statement ends, which covers the
        // call.
        ASSERT_EQ(buffersrc_add_frame(src, pattern_frame(64, 37).get(), 0), 0);
        FramePtr out(frame_alloc());
        ASSERT_EQ(buffersink_get_frame(sink, out.get()), 0);
        std::string bytes;
        for (int p = 0; p < 3; p++) {
            // For 64x37 in 4:2:0 each chroma plane is 32 wide and (37 + 1) / 2 = 19 high. Copying
            // visible bytes row by row keeps line padding, whose content is not part of the
            // picture, out of the comparison.
            int h = p ? 19 : 37, w = p ? 32 : 64;
            for (int y = 0; y < h; y++)
                bytes.append(reinterpret_cast<const char *>(out->data[p] + y * out->linesize[p]), static_cast<size_t>(w));
        }
        pictures.push_back(bytes);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

// "scale" hands the graph's thread count to the scaling library's own slice threads.
TEST(SliceThreads, ThreadedScaleMatchesSingle)
{
    // The first case resizes 256x144 to 200x120. The second keeps the size, which leaves the
    // change from yuv420p to rgba as the work to be done.
    for (const char *args : {"w=200:h=120:flags=bicubic", "w=256:h=144:flags=bilinear"}) {
        std::vector<std::string> pictures;
        for (int threads : {1, 4}) {
            GraphPtr graph(graph_alloc());
            graph->nb_threads = threads;
            FilterContext *src, *scale, *fmt, *sink;
            ASSERT_EQ(graph_create_filter(&src, filter_get_by_name("buffer"), "in", "video_size=256x144:pix_fmt=yuv420p:time_base=1/25", graph.get()), 0);
            ASSERT_EQ(graph_create_filter(&scale, filter_get_by_name("scale"), "scale", args, graph.get()), 0);
            ASSERT_EQ(graph_create_filter(&fmt, filter_get_by_name("format"), "fmt", "rgba", graph.get()), 0);
            ASSERT_EQ(graph_create_filter(&sink, filter_get_by_name("buffersink"), "out", nullptr, graph.get()), 0);
            ASSERT_EQ(link(src, 0, scale, 0), 0);
            ASSERT_EQ(link(scale, 0, fmt, 0), 0);
            ASSERT_EQ(link(fmt, 0, sink, 0), 0);
            ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
            ASSERT_EQ(buffersrc_add_frame(src, pattern_frame(256, 144).get(), 0), 0);
            FramePtr out(frame_alloc());
            ASSERT_EQ(buffersink_get_frame(sink, out.get()), 0);
            ASSERT_EQ(out->format, PIX_FMT_RGBA);
            std::string bytes;
            // RGBA is packed at four bytes a pixel, so plane 0 holds everything: 200 * 120 * 4 =
            // 96000 bytes in the first case.
            for (int y = 0; y < out->height; y++)
                bytes.append(reinterpret_cast<const char *>(out->data[0] + y * out->linesize[0]), static_cast<size_t>(out->width) * 4);
            pictures.push_back(bytes);
        }
        EXPECT_EQ(pictures[0], pictures[1]) << args;
    }
}

} // namespace
} // namespace zm::test

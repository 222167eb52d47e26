// Column-tiled 1080p picture to planar yuv420p, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"
#include "util/pixfmt/sand_frame.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kColumn = 128;
// A column holds 1080 luma rows followed by 540 rows of chroma, 1620 in all.
constexpr int kColumnHeight = kHeight * 3 / 2;
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;

// A frame that borrows its pixels from the vector beside it. The width is rounded up to whole
// columns: (1920 + 127) / 128 = 15, and 15 * 128 * 1620 = 3,110,400 bytes.
struct SandSource {
    std::vector<uint8_t> bytes;
    Frame *frame = frame_alloc();
    SandSource() : bytes(size_t((kWidth + kColumn - 1) / kColumn) * kColumn * kColumnHeight, 0x55)
    {
        frame->format = PIX_FMT_SAND128;
        frame->width = kWidth;
        frame->height = kHeight;
        frame->data[0] = bytes.data();
        // Chroma starts below the luma rows of the first column, 1080 * 128 = 138,240 bytes in.
        frame->data[1] = bytes.data() + size_t(kHeight) * kColumn;
        // The line size is one row within a column. Entries 3 and 4 carry the column height, from
        // which the next column is found 128 * 1620 = 207,360 bytes further on.
        frame->linesize[0] = frame->linesize[1] = kColumn;
        frame->linesize[3] = frame->linesize[4] = kColumnHeight;
    }
    ~SandSource()
    {
        // The vector owns the pixels, so the borrowed pointers are cleared before the frame is
        // freed.
        for (uint8_t *&plane : frame->data)
            plane = nullptr;
        frame_free(&frame);
    }
};

void BM_SandToYuv420p1080p(benchmark::State &state)
{
    SandSource src;
    Frame *dst = frame_alloc();
    dst->format = PIX_FMT_YUV420P;
    dst->width = kWidth;
    dst->height = kHeight;
    frame_get_buffer(dst, 32);
    // Each turn overwrites the same destination, so no allocation by the benchmark is timed.
    for (auto _ : state) {
        if (sand_to_planar_frame(dst, src.frame) != 0)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst->data[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPictureBytes));
    frame_free(&dst);
}
BENCHMARK(BM_SandToYuv420p1080p)->Unit(benchmark::kMillisecond);

void BM_Memcpy1080pPicture(benchmark::State &state)
{
    // The size equals that of the tiled picture, so both byte rates refer to the same amount of
    // data.
    std::vector<uint8_t> src(kPictureBytes, 0x55), dst(kPictureBytes);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), kPictureBytes);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPictureBytes));
}
BENCHMARK(BM_Memcpy1080pPicture)->Unit(benchmark::kMillisecond);

} // namespace

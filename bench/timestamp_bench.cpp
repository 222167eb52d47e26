// Per-packet arithmetic: rescaling, timestamp comparison and line sizes.
#include <benchmark/benchmark.h>

#include "util/pixfmt/image.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace {

// 123456 * 1000000 is about 2^37, so these products stay far inside 64 bits. The step of 3003
// ticks is one frame at 30000/1001 fps on a 90 kHz clock.
void BM_RescaleQ_SmallProducts(benchmark::State &state)
{
    int64_t ts = 123456;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rescale_q(ts, Rational{1, 90000}, Rational{1, 1000000}));
        ts += 3003;
    }
}
BENCHMARK(BM_RescaleQ_SmallProducts);

// 2^50 * 1001 * 2147483647 is about 2^91, so the intermediate product cannot be held in 64 bits.
void BM_RescaleQ_WideProducts(benchmark::State &state)
{
    int64_t ts = INT64_C(1) << 50;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rescale_q(ts, Rational{1001, 30000}, Rational{1, 2147483647}));
        ts += 7;
    }
}
BENCHMARK(BM_RescaleQ_WideProducts);

void BM_CompareTs(benchmark::State &state)
{
    // Both start at exactly 10 s. Per iteration a gains 33.37 ms and b 33 ms, so the two stay
    // close while a slowly pulls ahead.
    int64_t a = 900000, b = 10000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compare_ts(a, Rational{1, 90000}, b, Rational{1, 1000}));
        a += 3003;
        b += 33;
    }
}
BENCHMARK(BM_CompareTs);

void BM_CompareTs_WideProducts(benchmark::State &state)
{
    // Both are close to 2^29 s, and the cross products reach about 2^90, past 64 bits.
    int64_t a = INT64_C(1) << 60, b = INT64_C(1) << 59;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            compare_ts(a, Rational{1, 2147483647}, b, Rational{1, 1073741823}));
        a += 1;
    }
}
BENCHMARK(BM_CompareTs_WideProducts);

void BM_ImageLinesizes(benchmark::State &state)
{
    int linesizes[4];
    int width = 1920;
    for (auto _ : state) {
        benchmark::DoNotOptimize(image_fill_linesizes(linesizes, PIX_FMT_YUV420P, width));
        benchmark::DoNotOptimize(av_image_get_linesize(PIX_FMT_NV12, width, 1));
        // Flips between 1920 and 1922, so the input differs from one iteration to the next.
        width ^= 2;
    }
}
BENCHMARK(BM_ImageLinesizes);

} // namespace

// The stateless HEVC request decoder's own CPU time per 1080p picture (front-end parsing,
// controls, requests, buffer handling and the poll thread), through the emulated device with
// decoding replaced by the copy of the slice data (target: under 0.3 ms per picture). The
// device's share runs in the same process, so the figure is an upper bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/fake_request.h"
#include "support/hevc_request_run.h"

namespace {

const std::vector<uint8_t> &stream_1080p()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        const char *dir = std::getenv("TMPDIR");
        const std::string base = std::string(dir ? dir : "/tmp") + "/zm_hevc_request_bench";
        const int frames = 16;
        std::vector<uint8_t> picture(size_t(1920) * 1080 * 3 / 2 * frames);
        // Moving gradients with a little noise: coded pictures of an ordinary size.
        uint32_t seed = 11;
        const size_t frame = size_t(1920) * 1080 * 3 / 2;
        for (size_t i = 0; i < picture.size(); i++) {
            seed = seed * 1103515245 + 12345;
            const size_t f = i / frame, p = i % frame;
            picture[i] = uint8_t((p % 1920) / 8 + (p / 1920) / 8 + f * 3 + ((seed >> 24) & 7));
        }
        std::ofstream(base + ".yuv", std::ios::binary)
            .write(reinterpret_cast<const char *>(picture.data()), std::streamsize(picture.size()));
        const std::string cmd = "x265 --log-level none --preset ultrafast --input " + base +
                                ".yuv --input-res 1920x1080 --fps 25 --frames 16 --bframes 3 --slices 4 -o " +
                                base + ".hevc >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(base + ".hevc", std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove((base + ".yuv").c_str());
        std::remove((base + ".hevc").c_str());
        return out;
    }();
    return bytes;
}

void BM_RequestDecoder1080p(benchmark::State &state)
{
    const std::vector<uint8_t> &stream = stream_1080p();
    if (stream.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    zm::fake::FakeRequestConfig config;
    config.opaque = true;
    zm::fake::FakeRequestDevice fake(config);
    int64_t pictures = 0;
    for (auto _ : state) {
        const zm::test::HevcRequestRun run = zm::test::hevc_request_run(stream, HEVC_REQUEST_TIMEOUT_MS, nullptr);
        const int n = run.open_ret < 0 ? -1 : run.pictures - run.corrupt;
        if (n < 0) {
            state.SkipWithError("the decoder failed");
            return;
        }
        pictures += n;
    }
    state.counters["pictures"] = double(pictures);
    // Inverted rate of pictures per microsecond: CPU microseconds per picture.
    state.counters["cpu_us_per_picture"] = benchmark::Counter(
        double(pictures) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequestDecoder1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

// The resampling library against soxr called directly on the same buffers, and the
// sample-format conversions against memcpy of the bytes they write.
#include <benchmark/benchmark.h>

#include <soxr.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "resample/resample.h"
#include "util/audio/sample_format.h"
#include "util/opt/opt.h"

namespace {

// Counted per channel, so the interleaved stereo buffers hold 2 * kBlock values.
constexpr int kBlock = 4800; // 100 ms at 48 kHz

// Sets up a stereo-to-stereo converter by named options. All of them are set before resample_init,
// which puts them into effect. The caller frees the context.
ResampleContext *make(int in_fmt, int out_fmt, int in_rate, int out_rate, int precision)
{
    ResampleContext *rc = resample_alloc_context();
    opt_set_sample_fmt(rc, "in_sample_fmt", in_fmt, 0);
    opt_set_sample_fmt(rc, "out_sample_fmt", out_fmt, 0);
    opt_set_int(rc, "in_sample_rate", in_rate, 0);
    opt_set_int(rc, "out_sample_rate", out_rate, 0);
    opt_set_int(rc, "precision", precision, 0);
    // The same layout on both sides leaves no channel mixing in the measured work.
    const ChannelLayout stereo = layout_native(CH_LAYOUT_STEREO);
    opt_set_chlayout(rc, "in_chlayout", &stereo, 0);
    opt_set_chlayout(rc, "out_chlayout", &stereo, 0);
    resample_init(rc);
    return rc;
}

std::vector<float> stereo_tone()
{
    std::vector<float> v(2 * kBlock);
    for (int i = 0; i < kBlock; i++)
        v[size_t(2 * i)] = v[size_t(2 * i + 1)] = float(0.5 * std::sin(i * 0.13));
    return v;
}

// 48 kHz -> 44.1 kHz stereo float at soxr's high quality (20 bits).
void BM_Resample48To44Float_Ours(benchmark::State &state)
{
    ResampleContext *rc = make(SAMPLE_FMT_FLT, SAMPLE_FMT_FLT, 48000, 44100, 20);
    const std::vector<float> in = stereo_tone();
    // A block of 4800 input samples becomes 4410 on average at 44.1 kHz, so room for 4800 leaves a
    // margin for output the resampler held back earlier.
    std::vector<float> out(2 * kBlock);
    const uint8_t *src[] = {reinterpret_cast<const uint8_t *>(in.data())};
    uint8_t *dst[] = {reinterpret_cast<uint8_t *>(out.data())};
    // The context is kept between turns, so the blocks form one continuous stream and the set-up
    // is not timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(resample_convert(rc, dst, kBlock, src, kBlock));
    // Input samples per channel are counted, in the same way as in the direct soxr run.
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    resample_free_context(&rc);
}
BENCHMARK(BM_Resample48To44Float_Ours);

void BM_Resample48To44Float_SoxrDirect(benchmark::State &state)
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // SOXR_HQ is soxr's 20-bit recipe, matching the precision of 20 given to make, and the runtime
    // spec allows one thread.
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_t s = soxr_create(48000, 44100, 2, nullptr, &io, &q, &rt);
    const std::vector<float> in = stereo_tone();
    std::vector<float> out(2 * kBlock);
    for (auto _ : state) {
        size_t used = 0, made = 0;
        soxr_process(s, in.data(), kBlock, &used, out.data(), kBlock, &made);
        // The number of samples made is handed to DoNotOptimize, as the other benchmark does with
        // the result of resample_convert.
        benchmark::DoNotOptimize(made);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
    soxr_delete(s);
}
BENCHMARK(BM_Resample48To44Float_SoxrDirect);

// Format conversions at one rate: bytes written per second, beside memcpy of as many bytes.
// Blocks far larger than the caches, so that both sides pay for memory as a real run does.
constexpr int kLargeBlock = 1 << 22;

// Input and output rates are equal, so the sample format is what changes. A block has 4,194,304
// samples per channel.
void run_format(benchmark::State &state, int in_fmt, int out_fmt)
{
    ResampleContext *rc = make(in_fmt, out_fmt, 48000, 48000, 20);
    // Eight bytes per sample leave room for any format used below: 2 * 4,194,304 * 8 = 67,108,864
    // bytes for each buffer.
    std::vector<uint8_t> in(size_t(2) * kLargeBlock * 8, 0x11), out(size_t(2) * kLargeBlock * 8);
    const int in_bytes = bytes_per_sample(in_fmt), out_bytes = bytes_per_sample(out_fmt);
    // The second pointer is for planar formats and starts where the first channel ends: 16,777,216
    // bytes in for a 4-byte sample. An interleaved format uses the first pointer alone and runs
    // through both halves.
    const uint8_t *src[] = {in.data(), in.data() + size_t(kLargeBlock) * in_bytes};
    uint8_t *dst[] = {out.data(), out.data() + size_t(kLargeBlock) * out_bytes};
    for (auto _ : state)
        benchmark::DoNotOptimize(resample_convert(rc, dst, kLargeBlock, src, kLargeBlock));
    // Counts bytes written. S16 to float gives 2 * 4,194,304 * 4 = 33,554,432 per turn, the size
    // BM_MemcpyOutputBytes copies with Arg 4.
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kLargeBlock * out_bytes);
    resample_free_context(&rc);
}

void BM_S16ToFlt(benchmark::State &s) { run_format(s, SAMPLE_FMT_S16, SAMPLE_FMT_FLT); }
void BM_FltToS16(benchmark::State &s) { run_format(s, SAMPLE_FMT_FLT, SAMPLE_FMT_S16); }
// The sample type stays float, so the work is interleaving the two channels without changing
// values.
void BM_FltpToFlt(benchmark::State &s) { run_format(s, SAMPLE_FMT_FLTP, SAMPLE_FMT_FLT); }
void BM_FltToFltp(benchmark::State &s) { run_format(s, SAMPLE_FMT_FLT, SAMPLE_FMT_FLTP); }
void BM_S16pToS16(benchmark::State &s) { run_format(s, SAMPLE_FMT_S16P, SAMPLE_FMT_S16); }
BENCHMARK(BM_S16ToFlt);
BENCHMARK(BM_FltToS16);
BENCHMARK(BM_FltpToFlt);
BENCHMARK(BM_FltToFltp);
BENCHMARK(BM_S16pToS16);

void BM_MemcpyOutputBytes(benchmark::State &state)
{
    // The argument is the size of one output sample in bytes.
    const size_t bytes = size_t(2) * kLargeBlock * size_t(state.range(0));
    std::vector<uint8_t> in(bytes, 0x11), out(bytes);
    for (auto _ : state) {
        memcpy(out.data(), in.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
// Arg 2 is the yardstick for conversions that write S16, and Arg 4 for those that write float.
BENCHMARK(BM_MemcpyOutputBytes)->Arg(2)->Arg(4);

} // namespace

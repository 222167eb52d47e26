// PCM decode and encode throughput against memcpy of the same packet bytes, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/codec_id.h"
#include "codec/pcm/pcm.h"
#include "util/audio/sample_format.h"

namespace {

// Samples are counted per channel. A 16-bit stereo packet thus takes 48000 * 2 * 2 = 192,000
// bytes.
constexpr int kSamples = 48000, kChannels = 2;

// Holds one codec's packet bytes and decoded samples. The order of the members matters: both
// vectors are sized from info, so info must be declared first. The codec lookup is dereferenced at
// once, so the id has to be a known PCM codec.
struct PcmBuffers {
    const PcmCodecInfo &info;
    std::vector<uint8_t> packet;
    std::vector<uint8_t> samples;
    explicit PcmBuffers(int codec_id)
        : info(*pcm_codec_info(codec_id)),
          packet(size_t(pcm_packet_size(info, kSamples, kChannels))),
          samples(size_t(kSamples) * kChannels * size_t(bytes_per_sample(info.sample_fmt)))
    {
        // As 37 is odd, the pattern runs through all 256 byte values before it repeats: 11, 48, 85
        // and so on.
        for (size_t i = 0; i < packet.size(); i++)
            packet[i] = uint8_t(i * 37 + 11);
    }
};

void BM_PcmDecode(benchmark::State &state)
{
    PcmBuffers b(int(state.range(0)));
    // One pointer serves both channels, since the samples are interleaved.
    uint8_t *planes[1] = {b.samples.data()};
    for (auto _ : state) {
        pcm_decode_samples(b.info, b.packet.data(), kSamples, kChannels, planes);
        benchmark::DoNotOptimize(b.samples.data());
    }
    // Packet bytes are counted, not sample bytes, to match BM_MemcpyPacket for the same codec.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.packet.size()));
}

// Runs the other way from the zero-filled samples vector, so the input is silence.
void BM_PcmEncode(benchmark::State &state)
{
    PcmBuffers b(int(state.range(0)));
    const uint8_t *planes[1] = {b.samples.data()};
    for (auto _ : state) {
        pcm_encode_samples(b.info, planes, kSamples, kChannels, b.packet.data());
        benchmark::DoNotOptimize(b.packet.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.packet.size()));
}

// The reference: copying the packet bytes of the same codec.
void BM_MemcpyPacket(benchmark::State &state)
{
    PcmBuffers b(int(state.range(0)));
    std::vector<uint8_t> out(b.packet.size());
    for (auto _ : state) {
        memcpy(out.data(), b.packet.data(), b.packet.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.packet.size()));
}

// Shared by the three benchmarks so that their rows line up by codec id.
void codecs(benchmark::internal::Benchmark *b)
{
    for (int id : {CODEC_ID_PCM_S16LE, CODEC_ID_PCM_S16BE, CODEC_ID_PCM_S24LE, CODEC_ID_PCM_F32BE,
                   CODEC_ID_PCM_ALAW, CODEC_ID_PCM_F32LE, CODEC_ID_PCM_S32BE, CODEC_ID_PCM_F64BE})
        b->Arg(id);
}

BENCHMARK(BM_PcmDecode)->Apply(codecs);
BENCHMARK(BM_PcmEncode)->Apply(codecs);
BENCHMARK(BM_MemcpyPacket)->Apply(codecs);

} // namespace

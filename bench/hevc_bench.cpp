// The "hevc" parser's framing speed in bytes of bitstream per second, against memchr over the
// same bytes in the same run (the target: at least 2 GB/s per core), and the front end's slice
// header parse time (target: under 2 us). The stream is 1080p noise encoded by x265.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/h2645/nal_walk.h"
#include "codec/hevc/hevc_ps.h"
#include "codec/hevc/hevc_slice.h"
#include "codec/parser/parser.h"

namespace {

// Returns the encoded stream, or an empty vector if x265 could not be run; the benchmarks test for
// that and skip. The first call does the encoding and later calls share the result, so callers
// fetch it before their timed loop.
const std::vector<uint8_t> &stream_1080p()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        const char *dir = std::getenv("TMPDIR");
        const std::string base = std::string(dir ? dir : "/tmp") + "/zm_hevc_bench";
        const int w = 1920, h = 1080, frames = 8;
        // Eight yuv420p pictures back to back: 3,110,400 bytes each, 24,883,200 in all. The size
        // and frame count are repeated in the x265 command below and must change with it.
        std::vector<uint8_t> noise(size_t(w) * h * 3 / 2 * frames);
        uint32_t seed = 7;
        for (uint8_t &b : noise) {
            // A linear congruential generator with a fixed seed, so each run encodes the same
            // pictures. The top byte is used because the low bits of such a generator repeat after
            // short periods.
            seed = seed * 1103515245 + 12345;
            b = uint8_t(seed >> 24);
        }
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before x265 opens it.
        std::ofstream(base + ".yuv", std::ios::binary)
            .write(reinterpret_cast<const char *>(noise.data()), std::streamsize(noise.size()));
        const std::string cmd = "x265 --log-level none --preset ultrafast --input " + base +
                                ".yuv --input-res 1920x1080 --fps 25 --frames 8 --bframes 3 -o " +
                                base + ".hevc >/dev/null 2>&1";
        // A nonzero status, such as the shell's for a command it cannot find, leaves out empty.
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream f(base + ".hevc", std::ios::binary);
            out.assign(std::istreambuf_iterator<char>(f), {});
        }
        std::remove((base + ".yuv").c_str());
        std::remove((base + ".hevc").c_str());
        return out;
    }();
    return bytes;
}

void BM_HevcParserFraming(benchmark::State &state)
{
    const auto &s = stream_1080p();
    if (s.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    std::vector<uint8_t> padded(s);
    // Adds 64 zero bytes after the stream. The sizes passed to the parser still come from s, so
    // this tail is not fed as data.
    padded.resize(s.size() + 64);
    const int chunk = int(state.range(0));
    int frames = 0;
    for (auto _ : state) {
        ParserState *p = parser_open(CODEC_ID_HEVC);
        for (size_t pos = 0;;) {
            // The last round has n = 0, which tells the parser that the input has ended. A stream
            // of 70,000 bytes with a chunk of 32,768 is fed as 32,768, 32,768, 4,464 and 0.
            const int n = int(std::min<size_t>(size_t(chunk), s.size() - pos));
            const uint8_t *out;
            int out_size;
            int off = 0;
            // One call may take just part of the chunk, for instance when it completes a frame, so
            // off advances by what was consumed. With n = 0 there is nothing to consume, and the
            // loop goes on for as long as the flush returns output.
            do {
                off += parser_feed(p, nullptr, &out, &out_size, padded.data() + pos + off, n - off,
                                   0, 0, -1);
                frames += out_size > 0;
            } while (off < n || (n == 0 && out_size));
            pos += size_t(n);
            if (!n)
                break;
        }
        parser_free(p);
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
// 32 KiB feeds cut frames at arbitrary places; 1 MiB feeds need far fewer calls.
BENCHMARK(BM_HevcParserFraming)->Arg(32768)->Arg(1 << 20);

// The reference: memchr for every 01 byte of the same stream.
void BM_MemchrSameBytes(benchmark::State &state)
{
    const auto &s = stream_1080p();
    if (s.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    size_t hits = 0;
    for (auto _ : state) {
        const uint8_t *p = s.data(), *end = p + s.size();
        while (const void *q = std::memchr(p, 1, size_t(end - p))) {
            hits++;
            // Continues one byte after the hit; starting at the hit itself would find the same
            // byte forever.
            p = static_cast<const uint8_t *>(q) + 1;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_MemchrSameBytes);

// Times slice header parsing alone: the stream is split and its parameter sets are parsed before
// the loop, and the slices are copied out to be reused in turn.
void BM_HevcSliceHeader(benchmark::State &state)
{
    const auto &s = stream_1080p();
    if (s.empty()) {
        state.SkipWithError("x265 is not installed");
        return;
    }
    HevcParamSets ps;
    std::vector<std::vector<uint8_t>> slices;
    for_each_nal(s.data(), s.size(), [&](const uint8_t *nal, size_t n) {
        // The NAL type is the six bits after the top bit of the first header byte: 0x42 >> 1 = 33,
        // a sequence parameter set.
        const int type = (nal[0] >> 1) & 0x3F;
        // Types 32 to 34 are the video, sequence and picture parameter sets that the slice headers
        // refer to. Types below 32 are the slice data range; the rest, such as SEI messages, are
        // dropped.
        if (type >= 32 && type <= 34)
            ps.add(nal, n);
        else if (type < 32)
            slices.emplace_back(nal, nal + n);
        return true;
    });
    HevcSliceHeader sh;
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through the slices, so the result averages over the header variants in the stream
        // rather than timing one of them.
        const auto &nal = slices[i++ % slices.size()];
        benchmark::DoNotOptimize(
            hevc_parse_slice_header(nal.data(), nal.size(), &ps, nullptr, &sh));
    }
}
BENCHMARK(BM_HevcSliceHeader);

} // namespace

// Reading and writing a 1 GiB file through the buffered byte I/O in 64 KiB requests, against cat
// doing the same in the same run. The file lives in $ZM_BENCH_DIR (default /tmp) and stays in
// the page cache after the first pass. Times are wall-clock, since cat's work is a child's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/io/io_context.h"
#include "format/io/url.h"

namespace {

// A multiple of both the 1 MiB fill chunk and the 64 KiB request, so the loops end exactly on the
// size: 1024 chunks or 16,384 requests.
constexpr size_t kFileBytes = size_t(1) << 30;
constexpr int kRequest = 64 * 1024;

std::string bench_dir()
{
    const char *dir = getenv("ZM_BENCH_DIR");
    return dir ? dir : "/tmp";
}

// Creates the input file on the first call and returns just the path afterwards. Nothing here
// deletes the file.
const std::string &input_file()
{
    static const std::string path = [] {
        std::string p = bench_dir() + "/zembra-io-bench.bin";
        FILE *f = fopen(p.c_str(), "wb");
        std::vector<unsigned char> chunk(1 << 20);
        // Byte values of i * 131 modulo 256: index 2 gives 262 - 256 = 6. As 131 is odd, all 256
        // values appear in each run of 256 bytes.
        for (size_t i = 0; i < chunk.size(); i++)
            chunk[i] = (unsigned char)(i * 131);
        // If the file cannot be opened the loop is skipped and the path is still returned; the
        // benchmarks then report the failure when they open it.
        for (size_t done = 0; f && done < kFileBytes; done += chunk.size())
            fwrite(chunk.data(), 1, chunk.size(), f);
        if (f)
            fclose(f);
        return p;
    }();
    return path;
}

std::string output_file() { return bench_dir() + "/zembra-io-bench.out"; }

// A nonzero status from the shell marks the benchmark as failed, with the command in the message.
void run_shell(benchmark::State &state, const std::string &command)
{
    if (system(command.c_str()) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void BM_IoRead64K(benchmark::State &state)
{
    // Makes the file before timing starts; otherwise the first iteration would include writing 1
    // GiB.
    input_file();
    std::vector<uint8_t> buf(kRequest);
    for (auto _ : state) {
        IOContext *io = nullptr;
        if (io_open(&io, input_file().c_str(), URL_FLAG_READ, nullptr, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        size_t total = 0;
        // Both end of file and an error end this loop, and the size check after it tells them
        // apart from a full read.
        for (int n; (n = io_read(io, buf.data(), kRequest)) > 0;)
            total += size_t(n);
        io_close(io);
        if (total != kFileBytes)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
// Five fixed iterations keep the run short, as each one moves a full gigabyte.
BENCHMARK(BM_IoRead64K)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CatRead(benchmark::State &state)
{
    input_file();
    // The time includes starting a shell and cat, which is small beside 1 GiB of copying. The
    // quotes keep a path with spaces in one piece.
    for (auto _ : state)
        run_shell(state, "cat '" + input_file() + "' > /dev/null");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_CatRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_IoWrite64K(benchmark::State &state)
{
    std::vector<uint8_t> buf(kRequest, 0x5A);
    for (auto _ : state) {
        IOContext *io = nullptr;
        if (io_open(&io, output_file().c_str(), URL_FLAG_WRITE, nullptr, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        for (size_t done = 0; done < kFileBytes; done += kRequest)
            io_write(io, buf.data(), kRequest);
        // Buffered data may reach the file as late as the close, so a write failure can first show
        // up in this result.
        if (io_close(io) < 0)
            state.SkipWithError("close failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
    // Deleted once after the loop, outside the timing, so the gigabyte of output does not stay on
    // disk.
    remove(output_file().c_str());
}
BENCHMARK(BM_IoWrite64K)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Copies the input file, so it includes reading it from the page cache, while BM_IoWrite64K writes
// from one memory buffer. Keep that in mind when comparing the two.
void BM_CatWrite(benchmark::State &state)
{
    input_file();
    for (auto _ : state)
        run_shell(state, "cat '" + input_file() + "' > '" + output_file() + "'");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
    remove(output_file().c_str());
}
BENCHMARK(BM_CatWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

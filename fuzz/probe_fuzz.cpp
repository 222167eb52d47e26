// Format detection over hostile bytes: scoring every demuxer on a buffer (with file names and MIME
// types), then the growing-prefix probe over a byte context.
#include <cstdint>
#include <vector>

#include "format/probe.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Probers may read this many zero bytes past the end.
    std::vector<uint8_t> padded(data, data + size);
    padded.resize(size + PROBE_TAIL_ZEROS);
    // Names and MIME types score too: the first byte picks a name, the second a type.
    const char *const names[] = {"",        "in.nut",  "in.wav", "in.y4m",  "in.raw",
                                 "a.b.s16le", "IN.WAV", "noext.", ".nut",   "in.yuv"};
    const char *const mimes[] = {nullptr, "audio/x-wav", "video/x-nut", "", "audio/wav;codecs=1",
                                 "application/octet-stream"};
    const char *name = names[size ? data[0] % 10 : 0];
    const char *mime = mimes[size > 1 ? data[1] % 6 : 0];
    ProbeData pd{name, padded.data(), static_cast<int>(size), mime};
    int score = 0;
    probe_format(&pd, 1, &score);
    probe_format_any(&pd, 0);

    zm::fuzz::ByteSource src{data, static_cast<int64_t>(size)};
    IOContext *pb = src.open(2048);
    if (!pb)
        return 0;
    const InputFormat *fmt = nullptr;
    probe_buffer_quiet(pb, &fmt, name, nullptr, 0, 1 << 16);
    io_free_context(&pb);

    // A start offset and a small probe limit, both taken from the first bytes.
    if (size < 2)
        return 0;
    src.pos = 0;
    pb = src.open(2048);
    if (!pb)
        return 0;
    fmt = nullptr;
    probe_buffer_quiet(pb, &fmt, name, nullptr, data[1] % 64, 1u << (data[0] % 16));
    io_free_context(&pb);
    return 0;
}

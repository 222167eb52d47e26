// A test container: "ZMTS", a stream count, per stream its media type and codec id, then packet
// records "PKT!" stream, flags, pts, dts, duration, size and payload. Tests adjust the streams
// the header creates through a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "format/format.h"
#include "format/format_context.h"

namespace zm_test {

struct TsFile {
    std::vector<uint8_t> bytes;

    void u8(uint8_t v) { bytes.push_back(v); }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i64(int64_t v)
    {
        for (int i = 0; i < 8; i++)
            u8(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    }
    void tag(const char *t)
    {
        for (int i = 0; i < 4; i++)
            u8(static_cast<uint8_t>(t[i]));
    }
    TsFile &header(std::initializer_list<std::pair<int, int>> streams)
    {
        tag("ZMTS");
        u8(static_cast<uint8_t>(streams.size()));
        for (auto [type, codec] : streams) {
            u8(static_cast<uint8_t>(type));
            u32(static_cast<uint32_t>(codec));
        }
        return *this;
    }
    TsFile &packet_with(int stream, int64_t pts, int64_t dts, uint32_t duration, int flags,
                        const std::vector<uint8_t> &payload)
    {
        tag("PKT!");
        u8(static_cast<uint8_t>(stream));
        u8(static_cast<uint8_t>(flags));
        i64(pts);
        i64(dts);
        u32(duration);
        u32(static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    TsFile &packet(int stream, int64_t pts, int64_t dts, uint32_t duration = 0, int flags = 1,
                   uint32_t size = 16)
    {
        std::vector<uint8_t> payload(size);
        for (uint32_t i = 0; i < size; i++)
            payload[i] = static_cast<uint8_t>(i);
        return packet_with(stream, pts, dts, duration, flags, payload);
    }
};

inline constexpr int TS_RECORD_HEADER = 30;

// Called at the end of every read_header of the test demuxers.
extern std::function<int(FormatContext *)> ts_configure;
// The codec of streams that appear after the header.
extern int ts_late_codec;
// Calls of the test demuxers' callbacks.
struct TsCalls {
    int read_close = 0;
    int read_seek = 0;
    int read_timestamp = 0;
    int64_t last_seek_ts = 0;
};
extern TsCalls ts_calls;
// What the demuxer with its own seek answers.
extern int ts_read_seek_result;

extern const InputFormat ts_demuxer;         // probed by content
extern const InputFormat ts_index_demuxer;   // the core builds the index
extern const InputFormat ts_binary_demuxer;  // read_timestamp for binary search
extern const InputFormat ts_seeking_demuxer; // its own read_seek
extern const InputFormat ts_failing_demuxer; // read_header fails, close on failure

} // namespace zm_test

// Reading hostile bytes through one forced demuxer: open, read every packet, seek once and read
// a little more, close.
#pragma once

#include <cstdint>

#include "codec/packet.h"
#include "format/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "fuzz/fuzz_input.h"

namespace zm::fuzz {

// Bounds the work one input can cause; a demuxer that loops forever still shows as a timeout.
inline constexpr int MAX_PACKETS = 4096;

inline int read_some(DURivevoContext *s, AVPacket *pkt, int limit)
{
    int n = 0;
    while (n < limit && read_frame(s, pkt) >= 0) {
        packet_unref(pkt);
        n++;
    }
    return n;
}

inline void demux_bytes(const char *format_name, const uint8_t *data, size_t size)
{
    const InputFormat *fmt = find_demuxer(format_name);
    if (!fmt)
        __builtin_trap();
    ByteSource src{data, static_cast<int64_t>(size)};
    AVIOContext *pb = src.open();
    DURivevoContext *s = zmfmt_alloc_context();
    if (!pb || !s) {
        zmfmt_free_context(s);
        io_free_context(&pb);
        return;
    }
    s->pb = pb;
    if (zmfmt_open_input(&s, "fuzz.bin", fmt, nullptr) >= 0) {
        AVPacket *pkt = packet_alloc();
        read_some(s, pkt, MAX_PACKETS);
        // A seek target taken from the last bytes, then a short read after it.
        if (size >= 4 && s->nb_streams > 0) {
            const int64_t target = (int64_t{data[size - 1]} << 8 | data[size - 2]) * 1000;
            if (seek_frame(s, -1, target, data[size - 3] & 7) >= 0)
                read_some(s, pkt, 64);
        }
        packet_free(&pkt);
        close_input(&s);
    }
    io_free_context(&pb);
}

} // namespace zm::fuzz

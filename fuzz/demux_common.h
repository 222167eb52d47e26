// Reading hostile bytes through one forced demuxer: open, maybe analyse the streams and describe
// the input, read every packet, seek once and read a little more, close. Bits of the last byte
// choose the extra steps and an unseekable source, so one input still works as a file.
#pragma once

#include <cstdint>

#include "codec/packet/packet.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/demux/stream_info.h"
#include "format/summary/summary.h"
#include "fuzz/fuzz_input.h"
#include "util/log.h"

namespace zm::fuzz {

// Bounds the work one input can cause; a demuxer that loops forever still shows as a timeout.
inline constexpr int MAX_PACKETS = 4096;

inline int read_some(FormatContext *s, Packet *pkt, int limit)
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
    const uint8_t mode = size ? data[size - 1] : 0;
    ByteSource src{data, static_cast<int64_t>(size)};
    IOContext *pb = src.open(4096, !(mode & 0x80));
    FormatContext *s = format_alloc_context();
    if (!pb || !s) {
        format_free_context(s);
        io_free_context(&pb);
        return;
    }
    s->pb = pb;
    if (format_open_input(&s, "fuzz.bin", fmt, nullptr) >= 0) {
        if (mode & 0x40)
            format_find_stream_info(s, nullptr);
        if (mode & 0x20) {
            // The log callback drops the text; the level lets the summary be built.
            set_log_level(LOG_INFO);
            dump_format(s, 0, "fuzz.bin", 0);
            set_log_level(LOG_QUIET);
        }
        Packet *pkt = packet_alloc();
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

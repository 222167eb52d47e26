// Packet and hex dumps, to a standard-I/O stream or through the log.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>

#include "format/summary/summary.h"
#include "util/log.h"
#include "util/timestamp.h"

namespace {

// Where dump lines go: a file stream, or the log at a level.
struct DumpSink {
    // Selects the destination: when set, ctx and level are ignored; when null, lines go to the log
    // with both.
    FILE *f;
    void *ctx;
    int level;

    void print(const char *fmt, ...) const __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, fmt);
        if (f)
            std::vfprintf(f, fmt, args);
        else
            log_message_v(ctx, level, fmt, args);
        va_end(args);
    }
};

constexpr int HEX_COLUMNS = 16;

void hex_dump_to(const DumpSink &out, const uint8_t *buf, int size)
{
    if (!buf || size <= 0)
        return;
    // The offset is 64-bit, because adding 16 to an int near its maximum would overflow before the
    // loop test.
    for (int64_t off = 0; off < size; off += HEX_COLUMNS) {
        const int len = static_cast<int>(std::min<int64_t>(HEX_COLUMNS, size - off));
        out.print("%08x ", static_cast<unsigned>(off));
        for (int j = 0; j < HEX_COLUMNS; j++) {
            // A short last row is padded with three spaces per absent byte, the width of " xx", so
            // the character column stays aligned. For 20 bytes the second row has 4 values and 12
            // pads.
            if (j < len)
                out.print(" %02x", buf[off + j]);
            else
                out.print("   ");
        }
        out.print(" ");
        for (int j = 0; j < len; j++) {
            const uint8_t c = buf[off + j];
            // Bytes outside printable ASCII become dots, which keeps control characters out of the
            // output.
            out.print("%c", c < 32 || c > 126 ? '.' : c);
        }
        out.print("\n");
    }
}

void print_time(const DumpSink &out, const char *label, int64_t ts, Rational tb)
{
    out.print("  %s=", label);
    // NOPTS marks an unset time and must be caught before scaling, or it would print as a huge
    // number.
    if (ts == NOPTS)
        out.print("N/A");
    else
        out.print("%0.3f", static_cast<double>(ts) * rational_to_double(tb));
}

void packet_dump_to(const DumpSink &out, const Packet *pkt, int with_payload, const Stream *st)
{
    // The stream's time base takes precedence over the packet's. Duration, dts and pts are all
    // scaled to seconds with the one chosen here.
    const Rational tb = st ? st->time_base : pkt->time_base;
    out.print("stream #%d:\n", pkt->stream_index);
    out.print("  keyframe=%d\n", (pkt->flags & PKT_FLAG_KEY) != 0);
    out.print("  duration=%0.3f\n", static_cast<double>(pkt->duration) * rational_to_double(tb));
    // dts and pts share one line.
    print_time(out, "dts", pkt->dts, tb);
    print_time(out, "pts", pkt->pts, tb);
    out.print("\n");
    out.print("  size=%d\n", pkt->size);
    if (with_payload)
        hex_dump_to(out, pkt->data, pkt->size);
}

} // namespace

void hex_dump(FILE *f, const uint8_t *buf, int size)
{
    // The level matters only if f is null, since print then falls back to the log.
    hex_dump_to(DumpSink{f, nullptr, LOG_PANIC}, buf, size);
}

void hex_dump_log(void *ctx, int level, const uint8_t *buf, int size)
{
    hex_dump_to(DumpSink{nullptr, ctx, level}, buf, size);
}

void packet_dump(FILE *f, const Packet *pkt, int with_payload, const Stream *st)
{
    // A null packet prints nothing; packet_dump_to itself relies on a valid pointer.
    if (pkt)
        packet_dump_to(DumpSink{f, nullptr, LOG_PANIC}, pkt, with_payload, st);
}

void packet_dump_log(void *ctx, int level, const Packet *pkt, int with_payload,
                     const Stream *st)
{
    if (pkt)
        packet_dump_to(DumpSink{nullptr, ctx, level}, pkt, with_payload, st);
}

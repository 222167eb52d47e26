// Muxing state of an output context and its streams, and the pieces of the muxing core that
// muxers with their own interleaving reuse.
#pragma once

#include <cstdint>

#include "format/demux/demux_internal.h"
#include "format/format_internal.h"

struct BSFContext;

// Packet flags used only between the muxing core's own stages.
// The packet opens an interleaving chunk.
inline constexpr int PKT_FLAG_CHUNK_START = 0x1000;
// The packet carries a frame reference for write_uncoded_frame instead of coded data.
inline constexpr int PKT_FLAG_UNCODED_FRAME = 0x2000;

inline constexpr int NEGATIVE_TS_DISABLED = -1;
inline constexpr int NEGATIVE_TS_UNKNOWN = 0;
inline constexpr int NEGATIVE_TS_KNOWN = 1;

namespace zm::detail {

// a - b held inside the timestamp range (never the no-timestamp value); sums use
// ts_add_saturating.
inline constexpr int64_t TS_LOWEST = INT64_MIN + 1;
inline int64_t sub_saturated(int64_t a, int64_t b)
{
    int64_t diff;
    if (__builtin_sub_overflow(a, b, &diff))
        return b < 0 ? INT64_MAX : TS_LOWEST;
    return diff == INT64_MIN ? TS_LOWEST : diff;
}

// An exact running fraction val + num / den with 0 <= num < den.
struct TimestampFraction {
    int64_t val;
    int64_t num;
    int64_t den;
};

struct MuxStream {
    TimestampFraction next_pts; // expected next timestamp when the encoder gives none
    // cur_dts (in StreamInternal) holds a written dts; zero is a valid one, so it needs a flag.
    int dts_written;
    int reorders;
    int intra_only;
    PacketListEntry *last_queued; // this stream's last packet in the interleaving queue
    int64_t chunk_bytes;
    int64_t chunk_duration;
    int64_t mux_ts_offset;
    int64_t lowest_ts_allowed;
    BSFContext *bsf;
    int bitstream_checked;
    int64_t nb_frames; // packets written
};

using InterleaveFn = int (*)(FormatContext *s, Packet *pkt, int flush, int has_packet);

struct MuxState {

    int initialized;
    int streams_initialized;
    InterleaveFn interleave_fn;
    PacketList queue;
    int interleaved_stream_count;
    int negative_ts_status;
    int negative_ts_use_pts;
    int missing_ts_warned;
    Packet *scratch;

    MuxStream *streams; // grows with the context's streams
    unsigned nb_streams;
};

// The slow paths of the two below: creating the state, and growing it to new streams.
MuxState *mux_state_create(FormatContext *s);
MuxStream *mux_stream_grow(FormatContext *s, int index);

// The muxing state of `s`, created on first use; null when out of memory.
inline MuxState *mux_state(FormatContext *s)
{
    MuxState *ms = format_internal(s)->mux;
    return ms ? ms : mux_state_create(s);
}
// The state of one stream (index below s->nb_streams); null when out of memory. Inline: every
// packet asks for its stream's state several times on its way through.
inline MuxStream *mux_stream(FormatContext *s, int index)
{
    MuxState *ms = format_internal(s)->mux;
    if (ms && index >= 0 && static_cast<unsigned>(index) < s->nb_streams &&
        ms->nb_streams >= s->nb_streams)
        return &ms->streams[index];
    return mux_stream_grow(s, index);
}
// Frees the muxing state of `s` (queued packets, stream filters); safe to call more than once.
void mux_state_free(FormatContext *s);

// 1 when a, queued, should leave after b (by dts, audio preload, then stream index).
int interleave_sorts_after(FormatContext *s, const Packet *a, const Packet *b);
// Moves `pkt` into the queue at its place; the stream's last_queued becomes it.
int interleave_add_packet(FormatContext *s, Packet *pkt,
                          int (*sorts_after)(FormatContext *, const Packet *,
                                             const Packet *));
// The built-in interleavers: by dts across streams, and release-at-once for a single stream.
int interleave_by_dts(FormatContext *s, Packet *pkt, int flush, int has_packet);
int interleave_passthrough(FormatContext *s, Packet *pkt, int flush, int has_packet);
// Frees every queued packet.
void interleave_queue_free(MuxState *ms);

// Stages shared by the header, packet and trailer paths.
// io_flush or a flush point after a header or packet, as "flush_packets" asks.
void apply_flush_policy(FormatContext *s);
// Prepares each stream's expected timestamps and the negative-timestamp policy.
int init_pts(FormatContext *s);
// Runs the interleaver and writes every packet it releases.
int interleaved_write_packet(FormatContext *s, Packet *pkt, int flush, int has_packet);
// Sends a packet (null: end of stream) through the stream's filter and writes what comes out.
int write_packets_from_bsf(FormatContext *s, Stream *st, Packet *pkt, int interleaved);

} // namespace zm::detail

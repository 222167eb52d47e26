// State of contexts and streams that only the container library sees, allocated behind the
// public records, and the packet queues the demuxing core keeps.
#pragma once

#include <cstdint>

#include "codec/bsf/bsf.h"
#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/parser/parser.h"
#include "format/format_context.h"

struct PacketPool;

struct PacketListEntry {
    PacketListEntry *next;
    Packet pkt;
};

struct PacketList {
    PacketListEntry *head;
    PacketListEntry *tail;
};

namespace zm::detail {

// Appends `pkt` (its content moves in; the caller's packet is left blank). With `copy` a new
// reference is made instead and the caller's packet is untouched.
int packet_list_put(PacketList *list, Packet *pkt, bool copy);
// Moves the head into `pkt`; -EAGAIN when empty.
int packet_list_get(PacketList *list, Packet *pkt);
void packet_list_free(PacketList *list);

inline constexpr int REORDER_BUFFER_SIZE = 17;
inline constexpr int MAX_REORDER_DELAY = 16;

struct StreamAnalysis;

struct StreamInternal {
    Stream pub;
    FormatContext *owner;
    // Stream analysis state (stream_info.cpp), null outside an analysis.
    StreamAnalysis *analysis;

    IndexEntry *index_entries;
    int nb_index_entries;
    unsigned index_entries_allocated_size;

    int parse_mode; // 0 none, 1 full, 2 headers, 3 timestamps, 4 full once, 5 full raw
    ParserState *parser;

    // The codec context stream analysis decodes with; it also holds the reorder delay.
    CodecContext *avctx;
    int avctx_inited;
    // The filter that finds extradata inside packets, while the stream lacks it.
    BSFContext *extract_bsf;
    int params_changed;
    int need_context_update;

    uint8_t *probe_buf;
    int probe_buf_size;
    int probe_packets;
    int request_probe; // > 0 minimum score wanted, 0 none, -1 done

    int await_keyframe;
    int64_t skip_samples;
    int64_t initial_skip_samples;
    int64_t first_discard_sample;
    int64_t last_discard_sample;

    int64_t first_dts;
    int64_t cur_dts;
    int64_t last_ref_pts;
    int last_ref_duration;
    int64_t reorder_pts[REORDER_BUFFER_SIZE];
    int64_t reorder_error[REORDER_BUFFER_SIZE];
    uint8_t reorder_error_count[REORDER_BUFFER_SIZE];

    int64_t wrap_reference;
    int wrap_mode; // 0 ignore, 1 add offset, -1 subtract offset

    int64_t order_check_dts;
    uint8_t dts_ordered;
    uint8_t dts_misordered;
    int misorder_logged;

    int durations_filled;
    // The picture shape a demuxer knows only as a whole; analysis derives the pixel shape.
    Rational display_aspect_ratio;
    // Packets stream analysis looked at, and frames its decoder gave.
    int analysed_packets;
    int decoded_frames;
    int analysis_done;
    int in_program;
};

// A picture found in a leading ID3v2 tag, waiting to become a cover-picture stream.
struct Id3Picture {
    uint8_t *data; // mem_alloc'd, followed by PACKET_PADDING zero bytes
    int size;
    int codec_id;
    char *description;
    Id3Picture *next;
};

struct MuxState;

struct FormatInternal {
    FormatContext pub;
    PacketList raw_queue;
    int64_t raw_queue_bytes;
    PacketList parse_queue;
    PacketList packet_buffer;
    int64_t header_end_pos;
    Dictionary *id3_metadata;
    Id3Picture *id3_pictures;
    int metadata_poll_done;
    Packet *scratch;
    Packet *parse_scratch;
    int needs_update;
    // Streams the demuxer knows will still appear; stream analysis waits for them.
    int pending_streams;
    // Muxing state of an output context (mux_internal.h), null until first used.
    MuxState *mux;
    // Payload memory of the packets the demuxer reads, null until the first packet.
    PacketPool *payload_pool;
};

// Releases the stream's analysis state, if any.
void stream_analysis_free(StreamInternal *sti);

inline StreamInternal *stream_internal(Stream *st)
{
    return reinterpret_cast<StreamInternal *>(st);
}
inline const StreamInternal *stream_internal(const Stream *st)
{
    return reinterpret_cast<const StreamInternal *>(st);
}
inline FormatInternal *format_internal(FormatContext *s)
{
    return reinterpret_cast<FormatInternal *>(s);
}

// packet_new for a demuxer's packets: the payload comes from the context's pool, so that reading
// packet after packet reuses the memory of the packets already released.
int demux_packet_new(FormatContext *s, Packet *pkt, int size);

// Copies the stream parameters into the stream's analysis codec context.
int analysis_codec_update(StreamInternal *sti);

} // namespace zm::detail

// Pieces of the demuxing core shared between its files.
#pragma once

#include <cstdint>

#include "format/format_internal.h"
#include "util/frame.h"

namespace zm::detail {

// Fills in missing dts, pts and duration of a packet (one of the stream's or a parser's).
void complete_packet_times(FormatContext *s, Stream *st, const ParserState *pc, Packet *pkt,
                           int64_t next_dts, int64_t next_pts);
// The next packet from the demuxer and the parsers, past the packet buffer; its timestamps may
// still count from the relative origin.
int read_frame_unbuffered(FormatContext *s, Packet *pkt);
// Whether the "extract_extradata" filter of this build handles the codec.
bool extradata_filter_takes(int codec_id);
// Passes the packet through the stream's extradata filter (created on first use) and gives the
// analysis context the extradata it finds.
int extract_extradata_from(FormatContext *s, Stream *st, const Packet *pkt);
// One frame of the stream in its time base, rounded down, from its rates or its audio frame
// size; 0 when unknown.
int64_t frame_duration_in_time_base(FormatContext *s, Stream *st, const ParserState *pc,
                                    const Packet *pkt);
// Sets every stream's clock from a timestamp of `ref`.
void set_streams_cur_dts(FormatContext *s, Stream *ref, int64_t timestamp);
// Splits or merges a packet with the stream's parser into the parse queue; an empty packet with
// `flush` drains the parser. The packet is consumed.
int parse_packet(FormatContext *s, Packet *pkt, int stream_index, bool flush);
// Releases the stream's parser, if any.
void detach_parser(StreamInternal *sti);
// The stream's clock corrected for one wrap of its timestamp counter.
int64_t wrap_timestamp(const StreamInternal *sti, int64_t ts);
bool one_in_one_out(int codec_id);

// a + b held inside the int64 range (never the no-timestamp value).
int64_t ts_add_saturating(int64_t a, int64_t b);

// Reads a leading ID3v2 tag of `pb`: text frames into *metadata, pictures into the context's
// waiting list. 0 also when there is none.
int id3v2_read_leading(FormatContext *s, Dictionary **metadata);
// Turns the waiting ID3v2 pictures into cover-picture streams.
int id3v2_attach_pictures(FormatContext *s);
void id3v2_free_pictures(FormatInternal *fi);

} // namespace zm::detail

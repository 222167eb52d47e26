// Writing containers: the output context's set-up, its header, packets checked and completed and
// interleaved by decoding time across streams, and the trailer.
#pragma once

#include <cstdint>

#include "format/format.h"

struct Packet;
struct Stream;
struct Frame;
struct FormatContext;
struct Dictionary;

// "avoid_negative_ts"
inline constexpr int AVOID_NEG_TS_AUTO = -1;
inline constexpr int AVOID_NEG_TS_DISABLED = 0;
inline constexpr int AVOID_NEG_TS_MAKE_NON_NEGATIVE = 1;
inline constexpr int AVOID_NEG_TS_MAKE_ZERO = 2;

// What init_output reports: stream set-up completes in write_header, or completed here.
inline constexpr int STREAM_INIT_IN_WRITE_HEADER = 0;
inline constexpr int STREAM_INIT_IN_INIT_OUTPUT = 1;

// write_uncoded_frame flag: only ask whether the muxer would take the frame.
inline constexpr unsigned WRITE_UNCODED_FRAME_QUERY = 1;

// The identifier written as the "encoder" tag unless "bitexact" is set.
inline constexpr const char *MUXER_IDENT = "Zmfm63.1.100";

// A context for writing: the format given, else the one named, else the one guessed from the file
// name. EINVAL when none is found, ENOMEM.
int alloc_output_context(FormatContext **ctx, const OutputFormat *oformat,
                         const char *format_name, const char *filename);
// Checks and completes the stream set-up. Unused options are handed back in *options.
int init_output(FormatContext *s, Dictionary **options);
int write_header(FormatContext *s, Dictionary **options);
// Writes one packet now; the caller's packet is left untouched. Null flushes the muxer.
int av_write_frame(FormatContext *s, Packet *pkt);
// Takes the packet's content (the caller's packet is left blank) and writes whatever the
// interleaver releases. Null drains the interleaving queue.
int av_interleaved_write_frame(FormatContext *s, Packet *pkt);
// Frames for muxers that take them unencoded; the frame is taken in every case.
int write_uncoded_frame(FormatContext *s, int stream_index, Frame *frame);
int interleaved_write_uncoded_frame(FormatContext *s, int stream_index, Frame *frame);
int uncoded_frame_query(FormatContext *s, int stream_index);
int write_trailer(FormatContext *s);
// Writes a packet of `src` into stream `dst_stream` of `dst`, its timestamps rescaled.
int write_chained(FormatContext *dst, int dst_stream, Packet *pkt, FormatContext *src,
                  int interleave);

// 1 supported, 0 not, ERR_PATCHWELCOME unknown.
int query_codec(const OutputFormat *ofmt, int codec_id, int std_compliance);
int get_muxer_ts_offset(FormatContext *s, int stream_index, int64_t *offset);
// The first queued packet of the stream, or null.
const Packet *interleaved_peek(FormatContext *s, int stream_index);
// For muxers: installs a bitstream filter on the stream (one per stream). 1 or an error.
int attach_stream_filter(Stream *st, const char *name, const char *args);
// For muxers that store presentation times only (Matroska): the shift that keeps times from
// going negative looks at those, not at decoding times. -ENOMEM or 0.
int shift_by_presentation_times(FormatContext *s);

int format_output_open(FormatContext *s, const char *url, Dictionary **options);
// Moves what was written from `read_start` on forward by `shift_size` bytes.
int format_shift_data(FormatContext *s, int64_t read_start, int shift_size);
// The "creation_time" tag in microseconds (or seconds): 1 when found, 0 without the tag, or an
// error for text that does not parse.
int parse_creation_time(FormatContext *s, int64_t *timestamp, int return_seconds);
// Rewrites the "creation_time" tag as "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
int standardize_creation_time(FormatContext *s);

// Reading an input: opening it (probing its format), packets with completed timestamps, seeking
// and closing.
#pragma once

#include <cstdint>

#include "codec/packet/packet.h"
#include "format/format_context.h"
#include "util/dict.h"
#include "util/error.h"

// A demuxer's read_packet consumed data without producing a packet: the core reads again.
inline constexpr int ERR_DEMUX_REDO = err_tag('R', 'E', 'D', 'O');

// Opens `url` (or reads from the caller's `pb`) with `fmt` or a probed format and reads the
// header. On failure the context is freed and *ps is null. The options not consumed are handed
// back in *options.
int format_open_input(FormatContext **ps, const char *url, const InputFormat *fmt,
                     Dictionary **options);
void close_input(FormatContext **ps);

// The next packet of any stream, timestamps in its stream's time base.
int read_frame(FormatContext *s, Packet *pkt);
// The next packet as the demuxer made it, after codec probing and wrap correction only.
int read_raw_packet(FormatContext *s, Packet *pkt);
int read_play(FormatContext *s);
int read_pause(FormatContext *s);

int seek_frame(FormatContext *s, int stream_index, int64_t timestamp, int flags);
int seek_file(FormatContext *s, int stream_index, int64_t min_ts, int64_t ts, int64_t max_ts,
              int flags);
// Drops every queued packet and parser state and resets the streams' timestamp state.
void flush_after_seek(FormatContext *s);
// Queues the picture packet of every cover-picture stream as its next packet.
int queue_cover_pictures(FormatContext *s);

// Whether the reorder delay of the stream's codec is known well enough to derive decoding
// timestamps from presentation timestamps. Stream analysis refines what this knows.
int reorder_delay_trusted(const Stream *st);

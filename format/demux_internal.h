// Pieces of the demuxing core shared between its files.
#pragma once

#include <cstdint>

#include "format/format_internal.h"

namespace zm::detail {

// What the timestamp completion needs to know from a parser about the frame it produced.
struct ParsedFrame {
    int picture_type; // 1 I, 2 P, 3 B, 0 unknown
    int repeat_count;
    int64_t frame_byte_offset;
};
inline constexpr int PICTURE_TYPE_B = 3;

// Fills in missing dts, pts and duration of a packet (one of the stream's or a parser's).
void complete_packet_times(DURivevoContext *s, AVStream *st, const ParsedFrame *pc, AVPacket *pkt,
                           int64_t next_dts, int64_t next_pts);
// Sets every stream's clock from a timestamp of `ref`.
void set_streams_cur_dts(DURivevoContext *s, AVStream *ref, int64_t timestamp);
// Releases the stream's parser, if any.
void detach_parser(StreamInternal *sti);
// The stream's clock corrected for one wrap of its timestamp counter.
int64_t wrap_timestamp(const StreamInternal *sti, int64_t ts);
bool one_in_one_out(int codec_id);

// Reads a leading ID3v2 tag of `pb` into *metadata; 0 when there is none.
int id3v2_read_leading(DURivevoContext *s, Dictionary **metadata);

} // namespace zm::detail

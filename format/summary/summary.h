// The human-readable summary of an open container, the one-line description of a codec context
// it embeds, and the packet and hex dumps printed for input packets.
#pragma once

#include <cstddef>
#include <cstdio>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "format/format_context.h"

// Prints the summary of `ctx` at info level (some lines at verbose or debug level) through the
// log without context. `index` is the file number shown, `url` the name shown.
void dump_format(FormatContext *ctx, int index, const char *url, int is_output);

// Writes the one-line description of `avctx` into `buf` (always terminated, cut when it does not
// fit in `size` bytes).
void codec_description(char *buf, size_t size, const CodecContext *avctx, int is_encoder);

// One packet: stream, key flag, duration and timestamps in seconds, size, and with `with_payload`
// a hex dump of its data. `st` gives the time base (null: the packet's own).
void packet_dump(FILE *f, const Packet *pkt, int with_payload, const Stream *st);
void packet_dump_log(void *ctx, int level, const Packet *pkt, int with_payload,
                     const Stream *st);

// Sixteen bytes a line: offset, hex columns and the printable characters.
void hex_dump(FILE *f, const uint8_t *buf, int size);
void hex_dump_log(void *ctx, int level, const uint8_t *buf, int size);

namespace zm::detail {
// The side data block of a stream ("Side data:" and one line per entry) at `level` with `indent`;
// `width` and `height` size the projections that need pixels.
void dump_side_data(const PacketSideData *sd, int nb, const char *indent, int level, int width,
                    int height, Rational frame_rate);
} // namespace zm::detail

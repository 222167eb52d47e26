// What containers of raw samples and pictures share: a PCM stream's parameters from a codec, a
// rate and a layout; reading whole sample blocks or pictures into packets; seeking to a unit.
#pragma once

#include <cstdint>

#include "format/format_context.h"

// Samples per channel a PCM packet carries when the container has no framing of its own.
inline constexpr int PCM_PACKET_SAMPLES = 1024;
// Unless that would make a packet larger than this.
inline constexpr int PCM_PACKET_MAX_BYTES = 1 << 20;

// Bytes one sample of every channel takes, or 0 when the codec is not PCM or the product does not
// fit an int.
int pcm_block_align(int codec_id, int channels);

// Fills an audio stream for PCM `codec_id` (layout copied) with time base 1/sample_rate. EINVAL
// for a rate or channel count out of range or a codec that is not PCM.
int pcm_stream_setup(Stream *st, int codec_id, int sample_rate, const ChannelLayout *layout);

// Reads the next packet of whole blocks at most up to `end` (byte position; -1 none), starting
// from `data_start` for timestamps. ERR_EOF at the end; a trailing partial block is dropped.
int pcm_read_packet(FormatContext *s, Packet *pkt, int block_align, int64_t data_start,
                    int64_t end);

// Reads one picture of `size` bytes as packet number `index` (a key packet of duration 1).
// ERR_EOF at the end; a truncated last picture is dropped with a warning.
int read_picture_packet(FormatContext *s, Packet *pkt, int size, int64_t pos, int64_t index);

// Moves to unit `index` (a sample block or a picture) of data made of `unit`-byte units from
// `data_start`, clamped to [0, units before `end`] (end -1: no bound).
int seek_to_unit(IOContext *pb, int64_t data_start, int64_t end, int unit, int64_t index);

// Writes a packet's payload as it is.
int raw_write_packet(FormatContext *s, Packet *pkt);

// Whether a picture packet is to be left out of a raw output, with a warning: it is flagged
// corrupt (a read cut it short) or holds less than a picture of `frame_size` bytes. Written, it
// would shift every picture after it.
bool skip_partial_picture(FormatContext *s, const Packet *pkt, int64_t frame_size);

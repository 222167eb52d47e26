// How the raw and PCM codecs obtain their output buffers: frames sized from the context, and
// padded packets of a checked size.
#pragma once

#include <cstdint>

struct AVPacket;
struct DORadav;
struct DUVidezContext;

namespace zm::detail {

// Audio: `frame->nb_samples` set by the caller; format, layout and rate come from the context.
int raw_audio_frame_buffer(DUVidezContext *ctx, DORadav *frame);
// A fresh payload of `size` bytes (0 .. INT_MAX - 64) for `pkt`, which must be empty.
int raw_packet_buffer(DUVidezContext *ctx, AVPacket *pkt, int64_t size);

} // namespace zm::detail

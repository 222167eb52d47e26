// "wrapped_frame": packets that carry a reference to a whole frame instead of coded bytes, so
// that a frame (hardware frames included) reaches an output device without a copy. Only
// packets made by the encoder in this process are recognised; bytes from a file never are.
#pragma once

#include "codec/codec.h"

struct Frame;
struct Packet;

namespace zm::detail {

extern const Codec wrapped_frame_encoder;
extern const Codec wrapped_frame_decoder;

} // namespace zm::detail

// Makes `pkt` (in the default state) carry a new reference to `frame`.
int wrapped_frame_wrap(Packet *pkt, const Frame *frame);
// The frame `pkt` carries, or null when the packet was not made by wrapped_frame_wrap.
const Frame *wrapped_frame_of(const Packet *pkt);

// The encoding pipeline: frames go in with encode_send_frame, packets come out with
// encode_receive_packet. In between the pipeline pads the last audio frame, drives the encoder,
// draws packet buffers and fills the timing the encoder leaves unset.
#pragma once

#include <cstdint>

struct Packet;
struct Subtitle;
struct Frame;
struct CodecContext;

// Takes a reference to `frame`; a null frame starts draining. -EAGAIN while a frame is still
// buffered (receive packets first), ERR_EOF once draining, -EINVAL for a context that is not an
// open encoder or a frame that breaks the frame-size rules or differs from the context.
int encode_send_frame(CodecContext *ctx, const Frame *frame);
// Unreferences `pkt`, then fills it: 0 with a packet, -EAGAIN (send more frames), ERR_EOF (fully
// drained) or an error from the encoder, which leaves the context usable.
int encode_receive_packet(CodecContext *ctx, Packet *pkt);
// The encoder's reconstructed picture when "recon_frame" was set at open: 0, -EAGAIN, ERR_EOF
// once drained, -EINVAL when reconstruction was not requested.
int encode_receive_recon_frame(CodecContext *ctx, Frame *frame);
// Encodes one subtitle into `buf`; returns the bytes written or an error.
int encode_subtitle(CodecContext *ctx, uint8_t *buf, int size, const Subtitle *sub);

// ---- For encoder implementations ----

// Receive-packet encoders: the buffered frame moved into the empty `frame`, -EAGAIN (none yet)
// or ERR_EOF (input ended).
int zm_encode_get_frame(CodecContext *ctx, Frame *frame);
// A reference-counted payload of `size` bytes for the empty `pkt`, through the context's
// get_encode_buffer callback. On failure `pkt` is unreferenced.
int zm_get_encode_buffer(CodecContext *ctx, Packet *pkt, int64_t size, int flags);
// Scratch payload of `size` bytes owned by the context (valid until the next call); the pipeline
// copies it into a counted buffer when the encoder returns the packet.
int zm_alloc_packet(CodecContext *ctx, Packet *pkt, int64_t size);

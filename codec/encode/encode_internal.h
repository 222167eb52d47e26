// State of the encoding pipeline kept in an open encoder's internal state, and the entry points
// shared with the frame-threaded encoder.
#pragma once

#include <cstddef>
#include <cstdint>

struct Packet;
struct Frame;
struct CodecContext;

namespace zm::detail {

struct EncodeState {
    Frame *in_frame;    // the frame an encode-one-frame encoder is given
    Frame *recon_frame; // with "recon_frame": the encoder's reconstructed picture
    // A frame shorter than frame_size was accepted: only the end of input may follow.
    bool last_audio_frame;
    int pad_samples;      // the last audio frame is padded to a multiple of this (0: frame_size)
    int intra_only_flag;  // added to every packet's flags
    uint8_t *byte_buffer; // backs zm_alloc_packet
    size_t byte_buffer_size;
};

// The encoder state of an open encoder context, or null.
EncodeState *encode_state(const CodecContext *ctx);
// Frees what encode_preinit set up.
void encode_uninit(CodecContext *ctx);

} // namespace zm::detail

// One call of an encode-one-frame encoder with `frame` (null while draining), then the packet's
// buffer, timing and side data as the pipeline completes them. `frame` is unreferenced.
int zm_encode_encode_cb(CodecContext *ctx, Packet *pkt, Frame *frame, int *got_packet);

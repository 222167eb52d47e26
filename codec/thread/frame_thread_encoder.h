// The frame-threaded encoder: encoders with the frame-threads capability encode successive frames
// on a ring of tasks served by worker threads, each with its own opened context; packets come out
// in submission order.
#pragma once

struct CodecContext;
struct Frame;
struct Packet;

namespace zm::detail {

// The most threads the frame-threaded encoder runs.
inline constexpr int MAX_ENCODER_THREADS = 64;

// Starting and stopping: frame_thread_encoder_init and frame_thread_encoder_free
// (codec_internal.h). Init starts the encoder when the codec and "thread_type" allow and the
// resolved count is above 1, and returns -EINVAL for more than MAX_ENCODER_THREADS threads.
// The encode-one-frame call while the encoder runs: `frame` (null while draining) is moved into a
// task; *got_packet is set when the oldest task's packet is handed over into `pkt`.
int frame_thread_encode(CodecContext *ctx, Packet *pkt, Frame *frame, int *got_packet);
// Waits for the tasks in flight and drops their packets.
void frame_thread_encoder_discard(CodecContext *ctx);

} // namespace zm::detail

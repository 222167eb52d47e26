// SyncQueue: holds frames or packets of several streams back so that none gets ahead of the
// slowest limiting stream, ends streams at frame limits, ends the whole set when the shortest
// limiting stream ends, and can re-cut audio into frames of a fixed sample count. Not locked:
// the caller serialises every call on one queue.
#pragma once

#include <cstdint>

struct Packet;
struct Frame;
struct SyncQueue;

enum SyncQueueType : int {
    SYNC_QUEUE_PACKETS = 0,
    SYNC_QUEUE_FRAMES = 1,
};

// The object of a queue call: `f` on a frames queue, `p` on a packets queue. A null pointer in
// sq_send marks the end of the stream.
union SyncQueueFrame {
    Frame *f;
    Packet *p;
};

// `buf_size_us`: how far (microseconds) one stream may run ahead of a stream that sends nothing
// before the silent one is pushed forward. `logctx` is the context of the debug messages.
SyncQueue *sq_alloc(SyncQueueType type, int64_t buf_size_us, void *logctx);
// Drops every queued object. Null is accepted.
void sq_free(SyncQueue **sq);

// The new stream's index, or -ENOMEM. Streams are added before any data is sent.
int sq_add_stream(SyncQueue *sq, int limiting);
// Ends the stream after `max_frames` frames (at once when that many were already sent).
void sq_limit_frames(SyncQueue *sq, unsigned stream_idx, uint64_t max_frames);
// Frames queue only: the stream's audio comes out in frames of exactly `frame_samples` samples
// (the last one shorter); 0 passes frames as they are.
void sq_frame_samples(SyncQueue *sq, unsigned stream_idx, int frame_samples);

// Moves the object into the queue (null ends the stream). 0, ERR_EOF when the stream has already
// ended, or an allocation error.
int sq_send(SyncQueue *sq, unsigned stream_idx, SyncQueueFrame frame);
// Moves a releasable object of the stream (or, for -1, of any stream) into the blank object and
// returns its stream index. -EAGAIN when nothing can be released yet; ERR_EOF when the stream
// (or every stream) has ended and is drained, or the whole queue has ended.
int sq_receive(SyncQueue *sq, int stream_idx, SyncQueueFrame frame);

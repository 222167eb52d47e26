// ThreadQueue: a bounded queue of frames or packets carried on several logical streams, fed by
// any number of producer threads and drained by one consumer thread. Objects are moved in and
// out by reference; the queue's capacity counts objects over all streams together.
#pragma once

#include <cstddef>

struct ThreadQueue;

enum ThreadQueueType : int {
    THREAD_QUEUE_FRAMES = 0,  // Frame objects
    THREAD_QUEUE_PACKETS = 1, // Packet objects
};

// tq_receive flag: return -EAGAIN instead of waiting.
inline constexpr unsigned THREAD_QUEUE_FLAG_NONBLOCK = 1;

// A queue of `nb_streams` streams holding at most `queue_size` objects; null when out of memory
// or queue_size is 0.
ThreadQueue *tq_alloc(unsigned nb_streams, size_t queue_size, ThreadQueueType type);
// Drops every queued object. Null is accepted.
void tq_free(ThreadQueue **tq);

// Moves `data` (a Frame or Packet of the queue's type) into the queue on the stream, waiting
// while the queue is full. -EINVAL when the stream's sending side is done; ERR_EOF (the caller
// keeps `data`) when the consumer no longer takes the stream, which also ends its sending side.
int tq_send(ThreadQueue *tq, unsigned stream_idx, void *data);
// Nothing more will be sent on the stream. Also lifts a pause, so that the consumer sees the end.
void tq_send_done(ThreadQueue *tq, unsigned stream_idx);

// Moves the oldest object into the blank `data` and returns 0 with its stream in *stream_idx.
// ERR_EOF with a stream in *stream_idx: that stream has ended (reported once per stream).
// ERR_EOF with *stream_idx -1: every stream has ended. -EAGAIN: nothing available and
// THREAD_QUEUE_FLAG_NONBLOCK was given; without it the call waits.
int tq_receive(ThreadQueue *tq, int *stream_idx, void *data, unsigned flags);
// The consumer takes nothing more from the stream: blocked and later sends on it get ERR_EOF and
// what is still queued for it is dropped.
void tq_receive_done(ThreadQueue *tq, unsigned stream_idx);

// While paused the consumer receives no objects (it still learns of ended streams).
void tq_set_paused(ThreadQueue *tq, int paused);

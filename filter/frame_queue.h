// The per-link frame queue: a ring of frames that grows by powers of two, starting from one
// built-in slot, with counters of frames and samples ever added and removed, shared with the
// graph's global count of queued frames.
#pragma once
#include "filter/filter.h"

void frame_queue_global_init(FrameQueueGlobal *global);
void frame_queue_init(FrameQueue *fq, FrameQueueGlobal *global);
void frame_queue_uninit(FrameQueue *fq);
// Takes ownership of the frame; -ENOMEM leaves it with the caller.
int frame_queue_add(FrameQueue *fq, Frame *frame);
Frame *frame_queue_take(FrameQueue *fq);
Frame *frame_queue_peek(FrameQueue *fq, size_t idx);
inline size_t frame_queue_queued_frames(const FrameQueue *fq)
{
    return fq->queued;
}
inline uint64_t frame_queue_queued_samples(const FrameQueue *fq)
{
    return fq->total_samples_head - fq->total_samples_tail;
}
// Drops the first `samples` samples of the first frame (which must hold more), moving its
// data pointers and timestamp.
void frame_queue_skip_samples(FrameQueue *fq, size_t samples, Rational time_base);
void frame_queue_drop_all(FrameQueue *fq);

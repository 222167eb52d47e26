/*
 * Keeps frames in a ring addressed from tail, whose size stays a power of two so that a mask can
 * do the wrapping. Adding and taking move running totals whose difference is what is queued, and
 * adjust the graph-wide count when one is attached. A queue must be initialised in its final
 * place, because its array pointer first points into the queue itself.
 */
#include "filter/frame_queue.h"

#include <cerrno>
#include <cstring>

#include "util/audio/sample_format.h"
#include "util/mem.h"
#include "util/timestamp.h"

void frame_queue_global_init(FrameQueueGlobal *global)
{
    // The largest value means no limit until graph_config sets one.
    global->max_queued = ~uint64_t(0);
    global->queued = 0;
}

void frame_queue_init(FrameQueue *fq, FrameQueueGlobal *global)
{
    memset(fq, 0, sizeof(*fq));
    fq->global = global;
    fq->queue = &fq->first_slot;
    fq->allocated = 1;
}

void frame_queue_drop_all(FrameQueue *fq)
{
    // Going through frame_queue_take keeps the local and global counts right.
    while (fq->queued) {
        Frame *frame = frame_queue_take(fq);
        frame_free(&frame);
    }
}

void frame_queue_uninit(FrameQueue *fq)
{
    frame_queue_drop_all(fq);
    if (fq->queue != &fq->first_slot)
        mem_free(fq->queue);
    fq->queue = &fq->first_slot;
    fq->allocated = 1;
}

namespace {

Frame *&slot(FrameQueue *fq, size_t idx)
{
    // With allocated 4 and tail 3, index 2 lands in slot 5 & 3 = 1.
    return fq->queue[(fq->tail + idx) & (fq->allocated - 1)];
}

int grow(FrameQueue *fq)
{
    size_t na = fq->allocated * 2;
    Frame **nq = static_cast<Frame **>(mem_alloc_array(na, sizeof(*nq)));
    if (!nq)
        return -ENOMEM;
    // Copying in queue order unwraps the ring, which is why tail can restart at 0.
    for (size_t i = 0; i < fq->queued; i++)
        nq[i] = slot(fq, i);
    if (fq->queue != &fq->first_slot)
        mem_free(fq->queue);
    fq->queue = nq;
    fq->allocated = na;
    fq->tail = 0;
    return 0;
}

} // namespace

int frame_queue_add(FrameQueue *fq, Frame *frame)
{
    if (fq->queued == fq->allocated) {
        int ret = grow(fq);
        if (ret < 0)
            return ret;
    }
    slot(fq, fq->queued) = frame;
    fq->queued++;
    fq->total_frames_head++;
    fq->total_samples_head += frame->nb_samples;
    if (fq->global)
        fq->global->queued++;
    return 0;
}

Frame *frame_queue_take(FrameQueue *fq)
{
    if (!fq->queued)
        return nullptr;
    Frame *frame = slot(fq, 0);
    slot(fq, 0) = nullptr;
    fq->tail = (fq->tail + 1) & (fq->allocated - 1);
    fq->queued--;
    fq->total_frames_tail++;
    fq->total_samples_tail += frame->nb_samples;
    fq->samples_skipped = 0;
    if (fq->global)
        fq->global->queued--;
    return frame;
}

Frame *frame_queue_peek(FrameQueue *fq, size_t idx)
{
    return idx < fq->queued ? slot(fq, idx) : nullptr;
}

void frame_queue_skip_samples(FrameQueue *fq, size_t samples, Rational time_base)
{
    Frame *frame = slot(fq, 0);
    int planar = sample_fmt_is_planar(frame->format);
    int planes = planar ? frame->ch_layout.nb_channels : 1;
    // 100 samples of 16-bit stereo are 400 bytes interleaved, or 200 in each plane.
    size_t bytes = samples * bytes_per_sample(frame->format) *
                   (planar ? 1 : frame->ch_layout.nb_channels);
    for (int i = 0; i < planes; i++)
        frame->extended_data[i] += bytes;
    for (int i = 0; i < planes && i < NUM_DATA_POINTERS; i++)
        frame->data[i] = frame->extended_data[i];
    frame->linesize[0] -= static_cast<int>(bytes);
    // 480 samples at 48000 Hz move the timestamp by 10 in a 1/1000 time base.
    if (frame->pts != NOPTS)
        frame->pts += rescale_q(static_cast<int64_t>(samples), make_q(1, frame->sample_rate),
                                time_base);
    if (frame->duration > 0) {
        int64_t d = rescale_q(static_cast<int64_t>(samples), make_q(1, frame->sample_rate),
                              time_base);
        frame->duration = frame->duration > d ? frame->duration - d : 0;
    }
    frame->nb_samples -= static_cast<int>(samples);
    // Counted already here, so the later take adds only the rest: 100 skipped of 1024, then 924.
    fq->total_samples_tail += samples;
    fq->samples_skipped = 1;
}

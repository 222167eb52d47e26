#include "tools/thread_queue.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "codec/packet_fifo.h"
#include "util/assert.h"
#include "util/container_fifo.h"
#include "util/error.h"
#include "util/fifo.h"
#include "util/mem.h"

namespace {

// Per-stream state bits; both only ever get set.
constexpr int FINISHED_SEND = 1;
constexpr int FINISHED_RECV = 2;

} // namespace

struct ThreadQueue {
    int paused = 0;
    int *finished = nullptr;
    unsigned nb_streams = 0;
    ThreadQueueType type = THREAD_QUEUE_FRAMES;
    // The objects themselves; the order FIFO alone bounds how many there are.
    ContainerFifo *fifo = nullptr;
    // Stream index of each queued object, oldest first.
    Fifo *order = nullptr;
    std::mutex lock;
    std::condition_variable cond;
};

namespace {

// Takes the oldest object of a stream the consumer still reads; objects of streams it stopped
// reading are dropped on the way. Sets *removed when anything left the queue.
int take_oldest(ThreadQueue *tq, int *stream_idx, void *data, bool *removed)
{
    while (av_fifo_can_read(tq->order)) {
        uint32_t idx;
        fifo_read(tq->order, &idx, 1);
        *removed = true;
        if (tq->finished[idx] & FINISHED_RECV) {
            container_fifo_drain(tq->fifo, 1);
            continue;
        }
        const int ret = container_fifo_read(tq->fifo, data);
        if (ret < 0)
            return ret;
        *stream_idx = static_cast<int>(idx);
        return 0;
    }
    return -EAGAIN;
}

// With nothing queued: reports the lowest stream whose sender finished and whose end the
// consumer has not seen yet, else whether every stream has ended.
int report_end(ThreadQueue *tq, int *stream_idx, bool *changed)
{
    bool all_done = true;
    for (unsigned i = 0; i < tq->nb_streams; i++) {
        if (tq->finished[i] == FINISHED_SEND) {
            tq->finished[i] |= FINISHED_RECV;
            *stream_idx = static_cast<int>(i);
            *changed = true;
            return ERR_EOF;
        }
        if (!(tq->finished[i] & FINISHED_RECV))
            all_done = false;
    }
    return all_done ? ERR_EOF : -EAGAIN;
}

int receive_locked(ThreadQueue *tq, int *stream_idx, void *data, bool *changed)
{
    if (!tq->paused) {
        const int ret = take_oldest(tq, stream_idx, data, changed);
        if (ret != -EAGAIN)
            return ret;
    }
    if (av_fifo_can_read(tq->order))
        return -EAGAIN; // paused with data
    return report_end(tq, stream_idx, changed);
}

} // namespace

ThreadQueue *tq_alloc(unsigned nb_streams, size_t queue_size, ThreadQueueType type)
{
    if (!queue_size)
        return nullptr;
    auto *tq = new (std::nothrow) ThreadQueue;
    if (!tq)
        return nullptr;
    tq->nb_streams = nb_streams;
    tq->type = type;
    tq->finished = static_cast<int *>(mem_calloc(nb_streams ? nb_streams : 1, sizeof(int)));
    tq->fifo = type == THREAD_QUEUE_PACKETS ? container_fifo_alloc_packet(0)
                                            : container_fifo_alloc_frame(0);
    tq->order = fifo_alloc(queue_size, sizeof(uint32_t), 0);
    if (!tq->finished || !tq->fifo || !tq->order)
        tq_free(&tq);
    return tq;
}

void tq_free(ThreadQueue **ptq)
{
    if (!ptq || !*ptq)
        return;
    ThreadQueue *tq = *ptq;
    container_fifo_free(&tq->fifo);
    fifo_free(&tq->order);
    mem_free(tq->finished);
    delete tq;
    *ptq = nullptr;
}

int tq_send(ThreadQueue *tq, unsigned stream_idx, void *data)
{
    zm_assert(stream_idx < tq->nb_streams);
    std::unique_lock<std::mutex> guard(tq->lock);
    int &finished = tq->finished[stream_idx];
    if (finished & FINISHED_SEND)
        return -EINVAL;
    while (!(finished & FINISHED_RECV)) {
        if (fifo_can_write(tq->order)) {
            // The index goes in only once the object is in, so the two FIFOs stay paired.
            const int ret = container_fifo_write(tq->fifo, data, 0);
            if (ret < 0)
                return ret;
            const uint32_t idx = stream_idx;
            fifo_write(tq->order, &idx, 1);
            tq->cond.notify_all();
            return 0;
        }
        tq->cond.wait(guard);
    }
    finished |= FINISHED_SEND;
    return ERR_EOF;
}

void tq_send_done(ThreadQueue *tq, unsigned stream_idx)
{
    zm_assert(stream_idx < tq->nb_streams);
    std::lock_guard<std::mutex> guard(tq->lock);
    tq->finished[stream_idx] |= FINISHED_SEND;
    // A paused consumer must still be able to see the stream end.
    tq->paused = 0;
    tq->cond.notify_all();
}

int tq_receive(ThreadQueue *tq, int *stream_idx, void *data, unsigned flags)
{
    *stream_idx = -1;
    std::unique_lock<std::mutex> guard(tq->lock);
    bool changed = false;
    int ret;
    while ((ret = receive_locked(tq, stream_idx, data, &changed)) == -EAGAIN &&
           !(flags & THREAD_QUEUE_FLAG_NONBLOCK))
        tq->cond.wait(guard);
    // Senders blocked on a full queue wait for exactly this.
    if (changed)
        tq->cond.notify_all();
    return ret;
}

void tq_receive_done(ThreadQueue *tq, unsigned stream_idx)
{
    zm_assert(stream_idx < tq->nb_streams);
    std::lock_guard<std::mutex> guard(tq->lock);
    tq->finished[stream_idx] |= FINISHED_RECV;
    tq->cond.notify_all();
}

void tq_set_paused(ThreadQueue *tq, int paused)
{
    std::lock_guard<std::mutex> guard(tq->lock);
    const int was = tq->paused;
    tq->paused = !!paused;
    if (was != tq->paused)
        tq->cond.notify_all();
}

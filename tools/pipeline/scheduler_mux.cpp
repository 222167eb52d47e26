// The muxer side of the scheduler: packets held until every stream of a muxer is ready, the
// muxer's start with its header (and the SDP when all outputs are RTP), the release of the held
// packets in dts order, and the muxer worker's own calls.
#include <mutex>

#include "codec/packet/packet.h"
#include "tools/pipeline/scheduler_internal.h"
#include "tools/pipeline/thread_queue.h"
#include "tools/pipeline/worker_time.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/buffer/fifo.h"
#include "util/log.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

void record_sent_until(Scheduler *sch, SchMuxStream *ms, int64_t end_us)
{
    if (end_us == NOPTS)
        return;
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    set_sent_until(*ms, end_us);
    schedule_update_progress_locked(sch);
}

// Makes room for one more entry; start_lock held. An end-of-stream marker always gets room:
// refusing it would leave the stream open forever once the muxer starts.
int pre_start_make_room(SchMux *mux, SchMuxStream *ms, const Packet *pkt)
{
    if (fifo_can_write(ms->pre_start))
        return 0;
    if (!pkt)
        return fifo_grow(ms->pre_start, 1);
    int64_t size = pkt->size;
    size_t n = av_fifo_can_read(ms->pre_start);
    size_t ceiling = SIZE_MAX;
    if (ms->buffered_bytes + size > ms->buffer_bytes_limit)
        ceiling = ms->buffer_packets_limit > 0 ? size_t(ms->buffer_packets_limit) : 0;
    size_t capacity = n > ceiling / 2 ? ceiling : 2 * n;
    if (capacity <= n) {
        log_message(mux, LOG_ERROR, "Too many packets buffered for output stream.\n");
        return ERR_BUFFER_TOO_SMALL;
    }
    return fifo_grow(ms->pre_start, capacity - n);
}

// Holds the packet (moved; null = end of stream) until the muxer starts; start_lock held.
int pre_start_append(SchMux *mux, SchMuxStream *ms, Packet *pkt)
{
    int64_t size = pkt ? pkt->size : 0;
    int ret = pre_start_make_room(mux, ms, pkt);
    if (ret < 0)
        return ret;
    Packet *held = nullptr;
    if (pkt) {
        held = packet_alloc();
        if (!held)
            return -ENOMEM;
        packet_move_ref(held, pkt);
    }
    ret = fifo_write(ms->pre_start, &held, 1);
    if (ret < 0) {
        if (held)
            packet_move_ref(pkt, held);
        packet_free(&held);
        return ret;
    }
    ms->buffered_bytes += size;
    return 0;
}

// The stream whose oldest held entry goes first: an end marker or a packet without dts at
// once, else the smallest dts; -1 when nothing is held.
int next_held_stream(SchMux *mux)
{
    int best = -1;
    Packet *best_pkt = nullptr;
    for (unsigned i = 0; i < mux->nb_streams; i++) {
        Fifo *f = mux->streams[i].pre_start;
        Packet *pkt;
        if (fifo_peek(f, &pkt, 1, 0) < 0)
            continue;
        if (!pkt || pkt->dts == NOPTS)
            return int(i);
        if (!best_pkt ||
            compare_ts(pkt->dts, pkt->time_base, best_pkt->dts, best_pkt->time_base) < 0) {
            best = int(i);
            best_pkt = pkt;
        }
    }
    return best;
}

// Moves the held packets into the running muxer's queue; start_lock held.
int drain_pre_start(SchMux *mux)
{
    for (int idx; (idx = next_held_stream(mux)) >= 0;) {
        SchMuxStream *ms = &mux->streams[idx];
        Packet *pkt;
        fifo_read(ms->pre_start, &pkt, 1);
        if (!pkt) {
            tq_send_done(mux->queue, unsigned(idx));
            continue;
        }
        ms->buffered_bytes -= pkt->size;
        int ret = 0;
        if (!ms->eof_before_start) {
            ret = tq_send(mux->queue, unsigned(idx), pkt);
            if (ret == ERR_EOF) {
                ms->eof_before_start = 1;
                ret = 0;
            }
        }
        packet_free(&pkt);
        if (ret < 0)
            return ret;
    }
    mux->started.store(1);
    return 0;
}

int mux_task_start(SchMux *mux)
{
    int ret = task_start(&mux->task, mux);
    return ret < 0 ? ret : drain_pre_start(mux);
}

int write_sdp(Scheduler *sch)
{
    int ret = sch->sdp_write ? sch->sdp_write(sch->sdp_opaque, sch->sdp_filename) : 0;
    if (ret < 0)
        log_message(sch, LOG_ERROR, "Error writing the SDP.\n");
    return ret;
}

// Sends to a started muxer (which took no start_lock).
int send_to_started_mux(Scheduler *sch, SchMux *mux, unsigned stream_idx, Packet *pkt,
                        int64_t end_us)
{
    SchMuxStream *ms = &mux->streams[stream_idx];
    if (ms->eof_before_start)
        return ERR_EOF;
    int ret = tq_send(mux->queue, stream_idx, pkt);
    if (ret < 0)
        return ret;
    record_sent_until(sch, ms, end_us);
    return 0;
}

} // namespace

namespace zm::detail {

int mux_init(Scheduler *sch, SchMux *mux)
{
    int ret = mux->init ? mux->init(mux->task.func_arg) : 0;
    if (ret < 0)
        return ret;
    sch->nb_mux_initialised++;
    if (!sch->sdp_filename && !sch->all_rtp)
        return mux_task_start(mux);
    // One SDP describes every output, so no muxer runs before all headers are written.
    if (sch->nb_mux_initialised < sch->nb_mux)
        return 0;
    ret = write_sdp(sch);
    for (unsigned i = 0; ret >= 0 && i < sch->nb_mux; i++)
        ret = mux_task_start(sch->mux[i]);
    return ret;
}

int send_to_mux(Scheduler *sch, SchMux *mux, unsigned stream_idx, Packet *pkt)
{
    SchMuxStream *ms = &mux->streams[stream_idx];
    if (pkt) {
        int64_t end_us = packet_end_us(pkt->dts, pkt->duration, pkt->time_base);
        if (!mux->started.load()) {
            std::unique_lock<std::mutex> lock(sch->start_lock);
            if (!mux->started.load()) {
                int ret = pre_start_append(mux, ms, pkt);
                lock.unlock();
                if (ret < 0)
                    return ret;
                record_sent_until(sch, ms, end_us);
                return 0;
            }
        }
        return send_to_started_mux(sch, mux, stream_idx, pkt, end_us);
    }

    int ret = 0;
    if (mux->started.load()) {
        tq_send_done(mux->queue, stream_idx);
    } else {
        std::lock_guard<std::mutex> lock(sch->start_lock);
        if (mux->started.load())
            tq_send_done(mux->queue, stream_idx);
        else
            ret = pre_start_append(mux, ms, nullptr);
    }
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    ms->source_done = 1;
    schedule_update_locked(sch);
    return ret;
}

} // namespace zm::detail

int muxer_stream_ready(Scheduler *sch, unsigned mux_idx, unsigned stream_idx)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    zm_assert(stream_idx < mux->nb_streams);
    std::lock_guard<std::mutex> lock(sch->start_lock);
    zm_assert(mux->nb_streams_ready < mux->nb_streams);
    if (++mux->nb_streams_ready == mux->nb_streams && sch->state.load() == SCH_STATE_STARTED)
        return mux_init(sch, mux);
    return 0;
}

int muxer_receive(Scheduler *sch, unsigned mux_idx, Packet *pkt)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    int stream_idx = -1;
    int ret = tq_receive(mux->queue, &stream_idx, pkt, 0);
    pkt->stream_index = stream_idx;
    return ret;
}

void muxer_receive_done(Scheduler *sch, unsigned mux_idx, unsigned stream_idx)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    zm_assert(stream_idx < mux->nb_streams);
    tq_receive_done(mux->queue, stream_idx);
}

int muxer_send_heartbeat(Scheduler *sch, unsigned mux_idx, unsigned stream_idx, const Packet *pkt)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    zm_assert(stream_idx < mux->nb_streams);
    const SchMuxStream &ms = mux->streams[stream_idx];
    for (unsigned i = 0; i < ms.nb_heartbeat_decoders; i++) {
        Packet *hb = mux->heartbeat_packet;
        packet_unref(hb);
        int ret = packet_copy_props(hb, pkt);
        if (ret < 0)
            return ret;
        // A decoder that is behind misses a heartbeat rather than stall the muxer.
        dec_queue_try_send(sch->dec[ms.heartbeat_decoders[i]], hb);
        packet_unref(hb);
    }
    return 0;
}

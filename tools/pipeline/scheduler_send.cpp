// The workers' data paths through the scheduler: delivery to several consumers, decoder input
// with pausing and input-loop flushes, encoder input through sync queues, filtergraph inputs
// and outputs.
#include <mutex>

#include "codec/packet/packet.h"
#include "tools/pipeline/scheduler_internal.h"
#include "tools/pipeline/sync_queue.h"
#include "tools/pipeline/thread_queue.h"
#include "util/assert.h"
#include "util/buffer/container_fifo.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

// A packet without payload (a flush request or a heartbeat) stays without one when copied.
int clone_packet(Packet *dst, const Packet *src)
{
    if (!src->buf && !src->data)
        return packet_copy_props(dst, src);
    return packet_ref(dst, src);
}

int clone_frame(Frame *dst, const Frame *src)
{
    return frame_ref(dst, src);
}

// Side data or an opaque value turns an otherwise empty packet into something else, so all four
// fields have to be unset before a decoder treats it as the end of one input loop.
bool is_flush_request(const Packet *pkt)
{
    return !pkt->buf && !pkt->data && !pkt->side_data_elems && !pkt->opaque;
}

// --- decoder input queue and the end-time channel ---

int end_ts_channel_send(Scheduler *sch, SchEndTsChannel *ch, int64_t ts, Rational tb)
{
    std::unique_lock<std::mutex> lock(ch->lock);
    // The channel holds a single value, so a sender waits until the previous answer has been
    // taken. Closing or stopping ends the wait as well.
    ch->cond.wait(lock, [&] { return !ch->full || ch->closed || sch->stopping.load(); });
    // Once stopping nobody reads the answer any more.
    if (ch->closed || sch->stopping.load())
        return ch->closed ? ERR_EOF : 0;
    ch->ts = ts;
    ch->tb = tb;
    ch->full = true;
    ch->cond.notify_all();
    return 0;
}

// Takes the value a decoder left in the channel and empties the slot. Returns ERR_EOF when the
// channel was closed without a value and ERR_EXIT when the scheduler is stopping.
int end_ts_channel_receive(Scheduler *sch, SchEndTsChannel *ch, int64_t *ts, Rational *tb)
{
    std::unique_lock<std::mutex> lock(ch->lock);
    ch->cond.wait(lock, [&] { return ch->full || ch->closed || sch->stopping.load(); });
    // Checked before closed and stopping, so an answer stored just before the channel closed is
    // still delivered.
    if (ch->full) {
        *ts = ch->ts;
        *tb = ch->tb;
        ch->full = false;
        // Sender and receiver share one condition variable; this wakes a sender waiting for the
        // slot to become free.
        ch->cond.notify_all();
        return 0;
    }
    return ch->closed ? ERR_EOF : ERR_EXIT;
}

// --- sending to one consumer ---

int send_packet_to(Scheduler *sch, SchedulerNode dst, Packet *pkt, unsigned flags)
{
    if (dst.type == SchNodeType::MUX) {
        // Stream copy ended: the muxer stream gets its end instead of the packet.
        if (flags & DEMUX_SEND_COPY_EOF)
            return ERR_EOF;
        return send_to_mux(sch, sch->mux[dst.idx], dst.idx_stream, pkt);
    }
    return dec_queue_send(sch->dec[dst.idx], pkt);
}

// Ends one packet destination. A muxer stream learns of its end through a null packet, a decoder
// through the end of stream 0 of its queue.
void finish_packet_dst(Scheduler *sch, SchedulerNode dst)
{
    if (dst.type == SchNodeType::MUX)
        send_to_mux(sch, sch->mux[dst.idx], dst.idx_stream, nullptr);
    else
        tq_send_done(sch->dec[dst.idx]->queue, 0);
}

// Passes a frame to one filtergraph input. A null frame closes the input, and so does a queue that
// answers ERR_EOF, which is still returned so that the caller stops using this destination.
int send_to_filter_in(Scheduler *sch, SchedulerNode dst, Frame *frame)
{
    SchFilterGraph *fg = sch->filters[dst.idx];
    if (!frame) {
        close_filter_input(sch, dst.idx, dst.idx_stream);
        return 0;
    }
    int ret = tq_send(fg->queue, dst.idx_stream, frame);
    if (ret == ERR_EOF)
        close_filter_input(sch, dst.idx, dst.idx_stream);
    return ret;
}

int send_frame_to(Scheduler *sch, SchedulerNode dst, Frame *frame)
{
    if (dst.type == SchNodeType::ENC)
        return send_to_enc(sch, sch->enc[dst.idx], frame);
    return send_to_filter_in(sch, dst, frame);
}

void finish_frame_dst(Scheduler *sch, SchedulerNode dst)
{
    send_frame_to(sch, dst, nullptr);
}

// --- delivery to several consumers ---

// Sends `obj` (moved) to every unfinished destination: clones for all but the last, the
// caller's object for the last. A destination that answers ERR_EOF is ended and marked
// finished; ERR_EOF when none is left.
template <typename Obj, typename Send, typename Finish>
int deliver(SchDstList *dl, Obj *scratch, Obj *obj, int (*clone)(Obj *, const Obj *),
            void (*unref)(Obj *), Send send, Finish finish)
{
    // The last unfinished destination is looked up first, because only that one may take the
    // caller's object. With the finished flags {0, 0, 1}, last becomes 1: destination 0 gets a
    // clone, destination 1 the original, and destination 2 is skipped.
    int last = -1;
    for (unsigned i = 0; i < dl->nb_dst; i++)
        if (!dl->dst_finished[i])
            last = int(i);
    for (int i = 0; i <= last; i++) {
        if (dl->dst_finished[i])
            continue;
        Obj *to_send = obj;
        if (i < last) {
            int ret = clone(scratch, obj);
            if (ret < 0) {
                unref(obj);
                return ret;
            }
            to_send = scratch;
        }
        int ret = send(dl->dst[i], to_send);
        if (ret < 0) {
            // The scratch object is shared by all clones and has to be blank again before the next
            // one is made into it.
            unref(to_send);
            // Any error but ERR_EOF aborts the delivery: later destinations don't get the object,
            // and this one isn't marked finished.
            if (ret != ERR_EOF) {
                unref(obj);
                return ret;
            }
            finish(dl->dst[i]);
            dl->dst_finished[i] = 1;
        }
    }
    // Matters when every destination was finished on entry: last is then -1, the loop doesn't run,
    // and the object would otherwise stay referenced.
    unref(obj);
    for (unsigned i = 0; i < dl->nb_dst; i++)
        if (!dl->dst_finished[i])
            return 0;
    return ERR_EOF;
}

int deliver_packet(Scheduler *sch, SchDstList *dl, Packet *scratch, Packet *pkt, unsigned flags)
{
    return deliver(
        dl, scratch, pkt, clone_packet, packet_unref,
        [sch, flags](SchedulerNode dst, Packet *p) { return send_packet_to(sch, dst, p, flags); },
        [sch](SchedulerNode dst) { finish_packet_dst(sch, dst); });
}

// --- demuxer ---

// Input looping: every decoder drains and, when asked to, answers with the end time it
// reached; the latest of those comes back in the packet.
int demux_flush(Scheduler *sch, SchDemux *d, Packet *pkt)
{
    zm_assert(!pkt->buf && !pkt->data && !pkt->side_data_elems);
    // The requests go out to all decoders before any answer is awaited, so that the decoders can
    // drain at the same time instead of one after another.
    for (unsigned i = 0; i < d->nb_streams; i++) {
        SchDemuxStream *ds = &d->streams[i];
        for (unsigned j = 0; j < ds->nb_dst; j++) {
            if (ds->dst_finished[j] || ds->dst[j].type != SchNodeType::DEC)
                continue;
            int ret = packet_copy_props(d->send_pkt, pkt);
            if (ret >= 0)
                ret = dec_queue_send(sch->dec[ds->dst[j].idx], d->send_pkt);
            packet_unref(d->send_pkt);
            // A decoder that takes no more input is only ended and marked, which also keeps the
            // second pass from waiting for its answer.
            if (ret == ERR_EOF) {
                finish_packet_dst(sch, ds->dst[j]);
                ds->dst_finished[j] = 1;
            } else if (ret < 0) {
                return ret;
            }
        }
    }

    int64_t end = NOPTS;
    Rational end_tb = pkt->time_base;
    bool answered = false;
    for (unsigned i = 0; i < d->nb_streams; i++) {
        SchDemuxStream *ds = &d->streams[i];
        for (unsigned j = 0; j < ds->nb_dst; j++) {
            if (ds->dst_finished[j] || ds->dst[j].type != SchNodeType::DEC)
                continue;
            SchDec *dec = sch->dec[ds->dst[j].idx];
            // A decoder without a channel is flushed like the others, but nobody waits for it.
            if (!dec->end_ts_channel)
                continue;
            int64_t ts;
            Rational tb;
            int ret = end_ts_channel_receive(sch, dec->end_ts_channel, &ts, &tb);
            if (ret == ERR_EOF)
                continue; // the decoder ended without answering
            if (ret < 0)
                return ret;
            // The first answer sets the time base even when it carries no timestamp, so the packet
            // returns with a decoder's time base rather than its own.
            if (!answered) {
                end_tb = tb;
                answered = true;
            }
            if (ts == NOPTS)
                continue;
            // Ends are compared across time bases: 48000 in 1/48000 is 1 s and loses to 1500 in
            // 1/1000, which is 1.5 s. The winner's time base is kept along with its value.
            if (end == NOPTS || compare_ts(ts, tb, end, end_tb) > 0) {
                end = ts;
                end_tb = tb;
            }
        }
    }
    // Stays NOPTS when no decoder reported an end time.
    pkt->pts = end;
    pkt->time_base = end_tb;
    return 0;
}

// --- encoder input through a sync queue ---

void finish_sq_encoders(Scheduler *sch, SchEncSyncQueue *sq)
{
    for (unsigned i = 0; i < sq->nb_enc_idx; i++)
        tq_send_done(sch->enc[sq->enc_idx[i]]->queue, 0);
}

// Moves whatever the sync queue releases into its encoders' queues; sq->lock held.
int drain_sync_queue(Scheduler *sch, SchEncSyncQueue *sq)
{
    for (;;) {
        // Stream -1 asks for a frame of any stream. The result is the stream's index in the sync
        // queue, which enc_idx maps to the encoder. The frame lands in sq->frame, which all
        // senders into this queue share, hence the lock.
        int ret = sq_receive(sq->sq, -1, SyncQueueFrame{sq->frame});
        if (ret == -EAGAIN)
            return 0;
        // ERR_EOF comes here too: once the sync queue has nothing more to give, the input of each
        // of its encoders ends.
        if (ret < 0) {
            finish_sq_encoders(sch, sq);
            return ret;
        }
        SchEnc *enc = sch->enc[sq->enc_idx[ret]];
        // For an encoder that takes no more input, frames still held in the sync queue keep coming
        // out and are dropped below, so they don't block the frames of other encoders.
        if (!enc->in_finished) {
            int err = tq_send(enc->queue, 0, sq->frame);
            if (err >= 0)
                continue;
            enc->in_finished = true;
            if (err != ERR_EOF) {
                frame_unref(sq->frame);
                finish_sq_encoders(sch, sq);
                return err;
            }
        }
        frame_unref(sq->frame);
        // The null frame ends this encoder's stream in the sync queue. If it is a limiting stream,
        // that also ends the streams that have already reached its end.
        sq_send(sq->sq, unsigned(enc->sq_idx[1]), SyncQueueFrame{nullptr});
    }
}

int send_to_enc_sq(Scheduler *sch, SchEnc *enc, Frame *frame)
{
    SchEncSyncQueue *sq = sch->sq_enc[enc->sq_idx[0]];
    if (!frame) {
        // Its muxer streams get nothing more, even while the sync queue holds frames back.
        for (unsigned i = 0; i < enc->dsts.nb_dst; i++) {
            SchedulerNode dst = enc->dsts.dst[i];
            if (dst.type != SchNodeType::MUX)
                continue;
            // Released at the end of each iteration, so flow_lock isn't held when sq->lock is
            // taken below.
            std::lock_guard<std::mutex> lock(sch->flow_lock);
            sch->mux[dst.idx]->streams[dst.idx_stream].source_done = 1;
            schedule_update_locked(sch);
        }
    }
    std::lock_guard<std::mutex> lock(sq->lock);
    // A null frame goes through here as well. Ending a stream can make frames of other streams
    // releasable, so the queue is drained after it too.
    int ret = sq_send(sq->sq, unsigned(enc->sq_idx[1]), SyncQueueFrame{frame});
    if (ret < 0)
        return ret;
    return drain_sync_queue(sch, sq);
}

// Opens the encoder from its first frame; 1 when the frame served only that purpose.
int open_encoder(Scheduler *sch, SchEnc *enc, Frame *frame)
{
    // A positive result is the number of samples the encoder wants per frame. It has to reach the
    // sync queue before the first frame does: with 1024, audio is then cut into frames of 1024
    // samples, whatever size the filter or decoder delivers.
    int ret = enc->open_cb(enc->task.func_arg, frame);
    if (ret < 0)
        return ret;
    if (ret > 0) {
        zm_assert(enc->sq_idx[0] >= 0);
        SchEncSyncQueue *sq = sch->sq_enc[enc->sq_idx[0]];
        std::lock_guard<std::mutex> lock(sq->lock);
        sq_frame_samples(sq->sq, unsigned(enc->sq_idx[1]), ret);
    }
    enc->opened = true;
    // A frame without a buffer has only its parameters to offer, and opening the encoder has used
    // those, so it must not go on to the queue.
    if (frame->buf[0])
        return 0;
    frame_unref(frame);
    return 1;
}

} // namespace

namespace zm::detail {

int dec_queue_send(SchDec *dec, Packet *pkt)
{
    // Counted before the send, because the decoder may take the packet and decrement the counter
    // before tq_send returns. The counter may thus run ahead of the queue's contents but doesn't
    // fall behind them.
    dec->queued.fetch_add(1);
    int ret = tq_send(dec->queue, 0, pkt);
    if (ret < 0)
        dec->queued.fetch_sub(1);
    return ret;
}

int dec_queue_try_send(SchDec *dec, Packet *pkt)
{
    // A slot counted below the capacity is free for sure: every object in the queue or on
    // its way in holds one.
    int n = dec->queued.load();
    do {
        // The packet stays untouched with the caller, who can offer it again later.
        if (n >= int(SCH_DEC_QUEUE_PACKETS))
            return -EAGAIN;
    } while (!dec->queued.compare_exchange_weak(n, n + 1));
    int ret = tq_send(dec->queue, 0, pkt);
    if (ret < 0)
        dec->queued.fetch_sub(1);
    return ret;
}

void dec_queue_done(SchDec *dec)
{
    tq_receive_done(dec->queue, 0);
}

// Closing is permanent, but a value already in the slot can still be received.
void end_ts_channel_close(SchEndTsChannel *ch)
{
    std::lock_guard<std::mutex> lock(ch->lock);
    ch->closed = true;
    ch->cond.notify_all();
}

// Changes no state; it makes both sides evaluate their wait conditions again, which is how they
// notice sch->stopping. Taking the lock keeps the wakeup from falling between a waiter's check and
// its sleep.
void end_ts_channel_wake(SchEndTsChannel *ch)
{
    std::lock_guard<std::mutex> lock(ch->lock);
    ch->cond.notify_all();
}

// Ends the destinations that haven't ended yet. The flags make a second call, or one after a
// partial ending in deliver, harmless.
void finish_packet_dsts(Scheduler *sch, SchDstList *dl)
{
    for (unsigned i = 0; i < dl->nb_dst; i++) {
        if (dl->dst_finished[i])
            continue;
        finish_packet_dst(sch, dl->dst[i]);
        dl->dst_finished[i] = 1;
    }
}

void finish_frame_dsts(Scheduler *sch, SchDstList *dl)
{
    for (unsigned i = 0; i < dl->nb_dst; i++) {
        if (dl->dst_finished[i])
            continue;
        finish_frame_dst(sch, dl->dst[i]);
        dl->dst_finished[i] = 1;
    }
}

// Entry point for an encoder's input, from decoders and filtergraphs alike. The first frame opens
// the encoder if it has an open callback; a null frame ends the input, even when the encoder was
// never opened.
int send_to_enc(Scheduler *sch, SchEnc *enc, Frame *frame)
{
    if (enc->open_cb && frame && !enc->opened) {
        int ret = open_encoder(sch, enc, frame);
        // A frame that served only to open the encoder returns 1 and has already been released,
        // which counts as success here.
        if (ret != 0)
            return ret < 0 ? ret : 0;
    }
    if (enc->sq_idx[0] >= 0)
        return send_to_enc_sq(sch, enc, frame);
    if (!frame) {
        tq_send_done(enc->queue, 0);
        return 0;
    }
    if (enc->in_finished)
        return ERR_EOF;
    int ret = tq_send(enc->queue, 0, frame);
    // Any failure is final for this input: later frames get ERR_EOF without touching the queue.
    if (ret < 0)
        enc->in_finished = true;
    return ret;
}

// Ends one input of a filtergraph from the sending side. It can be reached both by a null frame
// and by a queue that refuses frames, so send_done makes repeated calls do nothing and keeps the
// count right.
void close_filter_input(Scheduler *sch, unsigned fg_idx, unsigned in_idx)
{
    SchFilterGraph *fg = sch->filters[fg_idx];
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    SchFilterIn &in = fg->inputs[in_idx];
    if (in.send_done)
        return;
    in.send_done = 1;
    tq_send_done(fg->queue, in_idx);
    // The queue has one stream more than the graph has inputs, and that stream carries commands.
    // With two inputs, streams 0 and 1 are frames and stream 2 is commands; closing the second
    // input closes stream 2 as well.
    if (++fg->nb_inputs_send_done == fg->nb_inputs)
        tq_send_done(fg->queue, fg->nb_inputs);
    schedule_update_locked(sch);
}

} // namespace zm::detail

int demuxer_send(Scheduler *sch, unsigned demux_idx, Packet *pkt, unsigned flags)
{
    zm_assert(demux_idx < sch->nb_demux);
    SchDemux *d = sch->demux[demux_idx];
    // The gate's lock is needed only to sleep on it.
    if (d->gate.paused.load()) {
        std::unique_lock<std::mutex> lock(d->gate.lock);
        d->gate.cond.wait(lock, [&] { return !d->gate.paused.load() || sch->stopping.load(); });
    }
    if (sch->stopping.load()) {
        packet_unref(pkt);
        return ERR_EXIT;
    }
    // Stream index -1 marks a flush between input loops, which concerns the decoders of all
    // streams.
    if (pkt->stream_index == -1)
        return demux_flush(sch, d, pkt);

    zm_assert(pkt->stream_index >= 0 && unsigned(pkt->stream_index) < d->nb_streams);
    SchDemuxStream *ds = &d->streams[pkt->stream_index];
    // ERR_EOF tells the demuxer that nobody uses this stream.
    if (!ds->nb_dst) {
        packet_unref(pkt);
        return ERR_EOF;
    }
    return deliver_packet(sch, ds, d->send_pkt, pkt, flags);
}

// Hands the decoder its next packet. While its gate is paused, packets move from the queue into
// the held FIFO, so the queue keeps emptying and the demuxer isn't stuck on a paused decoder. Held
// packets are older than those in the queue and therefore go out first.
int decoder_receive(Scheduler *sch, unsigned dec_idx, Packet *pkt)
{
    zm_assert(dec_idx < sch->nb_dec);
    SchDec *dec = sch->dec[dec_idx];
    for (;;) {
        bool held = av_container_fifo_can_read(dec->held) > 0;
        // A pending flush overrides the pause: the demuxer sits in demux_flush waiting for the end
        // time, which can come only after the held packets are decoded.
        if (held && (!dec->gate.paused.load() || dec->end_ts_pending)) {
            packet_unref(pkt);
            return container_fifo_read(dec->held, pkt);
        }
        // Nothing is read from the queue while a flush is pending and packets are held, so the
        // request is the last one in the FIFO. With A and B held and the request F arriving, three
        // calls return A, B and F; the fourth finds the FIFO empty, which means the worker has
        // finished F, and sends the answer.
        if (!held && dec->end_ts_pending) {
            // The worker left the end time of the flushed stream in the packet.
            dec->end_ts_pending = false;
            int ret = end_ts_channel_send(sch, dec->end_ts_channel, pkt->pts, pkt->time_base);
            if (ret < 0 && ret != ERR_EOF)
                return ret;
        }

        // Has to come after the send above, which still reads the packet's pts and time base.
        packet_unref(pkt);
        int stream_idx;
        int ret = tq_receive(dec->queue, &stream_idx, pkt, 0);
        if (ret == ERR_EOF) {
            // The queue has ended but held packets remain, so the end is reported only after they
            // have gone out, one per call once the gate opens.
            if (!held)
                return ERR_EOF;
            {
                std::unique_lock<std::mutex> lock(dec->gate.lock);
                dec->gate.cond.wait(
                    lock, [&] { return !dec->gate.paused.load() || sch->stopping.load(); });
            }
            if (sch->stopping.load())
                return ERR_EOF;
            return container_fifo_read(dec->held, pkt);
        }
        if (ret < 0)
            return ret;
        // Lowered only after the packet has left the queue, so dec_queue_try_send can't count a
        // slot as free too early.
        dec->queued.fetch_sub(1);

        if (dec->end_ts_channel && is_flush_request(pkt))
            dec->end_ts_pending = true;
        if (!dec->gate.paused.load() && !held)
            return 0;
        // Packets were already held or the gate is paused, so the new one goes behind them to keep
        // the order; the next pass decides again what to return.
        ret = container_fifo_write(dec->held, pkt, 0);
        if (ret < 0)
            return ret;
    }
}

int decoder_send(Scheduler *sch, unsigned dec_idx, unsigned out_idx, Frame *frame)
{
    zm_assert(dec_idx < sch->nb_dec);
    SchDec *dec = sch->dec[dec_idx];
    zm_assert(out_idx < dec->nb_outputs);
    SchDecOutput *out = &dec->outputs[out_idx];
    if (!frame) {
        finish_frame_dsts(sch, out);
        return 0;
    }
    return deliver(
        out, dec->send_frame, frame, clone_frame, frame_unref,
        [sch](SchedulerNode dst, Frame *f) { return send_frame_to(sch, dst, f); },
        [sch](SchedulerNode dst) { finish_frame_dst(sch, dst); });
}

int encoder_receive(Scheduler *sch, unsigned enc_idx, Frame *frame)
{
    zm_assert(enc_idx < sch->nb_enc);
    int stream_idx;
    return tq_receive(sch->enc[enc_idx]->queue, &stream_idx, frame, 0);
}

int encoder_send(Scheduler *sch, unsigned enc_idx, Packet *pkt)
{
    zm_assert(enc_idx < sch->nb_enc);
    SchEnc *enc = sch->enc[enc_idx];
    int ret = deliver_packet(sch, &enc->dsts, enc->send_pkt, pkt, 0);
    // An encoder whose consumers have all finished isn't told so; its packets are dropped and it
    // carries on.
    return ret == ERR_EOF ? 0 : ret;
}

int filter_receive(Scheduler *sch, unsigned fg_idx, unsigned *in_idx, Frame *frame)
{
    zm_assert(fg_idx < sch->nb_filters);
    SchFilterGraph *fg = sch->filters[fg_idx];
    zm_assert(*in_idx <= fg->nb_inputs);
    // On entry *in_idx names the input the graph needs, or nb_inputs for none in particular. The
    // schedule is recomputed only when that wish changes.
    if (*in_idx != fg->wanted_input) {
        std::lock_guard<std::mutex> lock(sch->flow_lock);
        fg->wanted_input = *in_idx;
        schedule_update_locked(sch);
    }

    // A worker that needs a certain input may sleep in the queue; one that needs none only takes
    // what is already there.
    const unsigned flags = *in_idx < fg->nb_inputs ? 0 : THREAD_QUEUE_FLAG_NONBLOCK;
    int ret;
    for (;;) {
        int stream_idx;
        ret = tq_receive(fg->queue, &stream_idx, frame, flags);
        if (ret >= 0) {
            *in_idx = unsigned(stream_idx);
            return 0;
        }
        // The end of one input reaches the worker with the frames it was sent.
        if (ret != ERR_EOF || stream_idx < 0)
            break;
    }
    if (ret != -EAGAIN)
        return ret;
    // With the gate open, an empty queue is reported at once so that the worker can go on. With
    // the gate paused, it sleeps below and then gets -EAGAIN, so it comes back with a new request.
    if (!fg->gate.paused.load())
        return -EAGAIN;
    {
        std::unique_lock<std::mutex> lock(fg->gate.lock);
        fg->gate.cond.wait(lock, [&] { return !fg->gate.paused.load() || sch->stopping.load(); });
    }
    return sch->stopping.load() ? ERR_EOF : -EAGAIN;
}

// The receiving side's counterpart of close_filter_input: the worker wants no more frames from
// this input. After the last input the command stream is closed too, and repeated calls do
// nothing.
void filter_receive_done(Scheduler *sch, unsigned fg_idx, unsigned in_idx)
{
    zm_assert(fg_idx < sch->nb_filters);
    SchFilterGraph *fg = sch->filters[fg_idx];
    zm_assert(in_idx < fg->nb_inputs);
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    SchFilterIn &in = fg->inputs[in_idx];
    if (in.receive_done)
        return;
    in.receive_done = 1;
    tq_receive_done(fg->queue, in_idx);
    if (++fg->nb_inputs_receive_done == fg->nb_inputs)
        tq_receive_done(fg->queue, fg->nb_inputs);
    schedule_update_locked(sch);
}

int filter_send(Scheduler *sch, unsigned fg_idx, unsigned out_idx, Frame *frame)
{
    zm_assert(fg_idx < sch->nb_filters);
    SchFilterGraph *fg = sch->filters[fg_idx];
    zm_assert(out_idx < fg->nb_outputs);
    SchedulerNode dst = fg->outputs[out_idx].dst;
    // The output may feed another filtergraph directly; send_to_filter_in then closes that input
    // itself on ERR_EOF.
    if (dst.type != SchNodeType::ENC)
        return send_to_filter_in(sch, dst, frame);
    SchEnc *enc = sch->enc[dst.idx];
    int ret = send_to_enc(sch, enc, frame);
    if (ret == ERR_EOF) {
        if (frame)
            frame_unref(frame);
        // The encoder takes no more frames, so its input is ended as if the graph had sent its own
        // end. ERR_EOF is still returned to the worker.
        send_to_enc(sch, enc, nullptr);
    }
    return ret;
}

int filter_send_command(Scheduler *sch, unsigned fg_idx, Frame *frame)
{
    zm_assert(fg_idx < sch->nb_filters);
    SchFilterGraph *fg = sch->filters[fg_idx];
    // Commands travel on the extra stream behind the inputs, so filter_receive returns them with
    // *in_idx equal to nb_inputs.
    return tq_send(fg->queue, fg->nb_inputs, frame);
}

void filter_want_any_input(Scheduler *sch, unsigned fg_idx)
{
    zm_assert(fg_idx < sch->nb_filters);
    SchFilterGraph *fg = sch->filters[fg_idx];
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    // The value nb_inputs lies past the last input and stands for no particular one, as in
    // filter_receive.
    fg->wanted_input = fg->nb_inputs;
    schedule_update_locked(sch);
}

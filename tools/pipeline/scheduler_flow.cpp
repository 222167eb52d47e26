// Flow control: sources whose outputs run more than the tolerance ahead of the slowest
// unfinished output are paused, so that muxers interleave without large buffers.
#include <mutex>

#include "tools/pipeline/scheduler_internal.h"
#include "tools/pipeline/thread_queue.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

void resume_source(Scheduler *sch, SchedulerNode src);

// Walks can only be as long as there are nodes; the bound keeps a malformed set-up from looping.
unsigned walk_limit(const Scheduler *sch)
{
    return sch->nb_demux + sch->nb_dec + sch->nb_enc + sch->nb_filters + 1;
}

void resume_graph_or_wanted(Scheduler *sch, SchFilterGraph *fg)
{
    if (fg->wanted_input >= fg->nb_inputs)
        fg->gate.paused_wanted = 0;
    else
        resume_source(sch, fg->inputs[fg->wanted_input].src);
}

// A resumed demuxer lets the consumers on its first path run too, so they can take its data.
void resume_downstream(Scheduler *sch, SchedulerNode dst, unsigned depth)
{
    if (depth > walk_limit(sch))
        return;
    switch (dst.type) {
    case SchNodeType::DEC: {
        SchDec *dec = sch->dec[dst.idx];
        if (dec->gate.paused_wanted)
            return;
        for (unsigned i = 0; i < dec->nb_outputs; i++)
            if (dec->outputs[i].nb_dst)
                resume_downstream(sch, dec->outputs[i].dst[0], depth + 1);
        return;
    }
    case SchNodeType::ENC: {
        SchEnc *enc = sch->enc[dst.idx];
        for (unsigned i = 0; i < enc->dsts.nb_dst; i++)
            resume_downstream(sch, enc->dsts.dst[i], depth + 1);
        return;
    }
    case SchNodeType::FILTER_IN: resume_graph_or_wanted(sch, sch->filters[dst.idx]); return;
    default: return; // a muxer needs nothing
    }
}

// Follows a muxer stream's source upstream through encoders, decoders (each of which may run)
// and graphs (into the input the graph waits for). Returns where the walk ended: a demuxer, a
// graph output whose graph wants any input, or nothing.
SchedulerNode walk_upstream(Scheduler *sch, SchedulerNode src)
{
    for (unsigned steps = 0; steps <= walk_limit(sch); steps++) {
        switch (src.type) {
        case SchNodeType::ENC: src = sch->enc[src.idx]->src; break;
        case SchNodeType::DEC: {
            SchDec *dec = sch->dec[src.idx];
            dec->gate.paused_wanted = 0;
            src = dec->src;
            break;
        }
        case SchNodeType::FILTER_OUT: {
            SchFilterGraph *fg = sch->filters[src.idx];
            if (fg->wanted_input >= fg->nb_inputs)
                return src;
            src = fg->inputs[fg->wanted_input].src;
            break;
        }
        default: return src;
        }
    }
    return {};
}

void resume_demux(Scheduler *sch, SchDemux *d)
{
    if (!d->gate.paused_wanted)
        return;
    d->gate.paused_wanted = 0;
    for (unsigned i = 0; i < d->nb_streams; i++)
        if (d->streams[i].nb_dst)
            resume_downstream(sch, d->streams[i].dst[0], 0);
}

void resume_source(Scheduler *sch, SchedulerNode src)
{
    SchedulerNode end = walk_upstream(sch, src);
    if (end.type == SchNodeType::FILTER_OUT)
        sch->filters[end.idx]->gate.paused_wanted = 0;
    else if (end.type == SchNodeType::DEMUX)
        resume_demux(sch, sch->demux[end.idx]);
}

// A finished output no longer holds back the decoders that fed it.
void release_finished_path(Scheduler *sch, SchedulerNode src)
{
    walk_upstream(sch, src);
}

// The queue into a consumer that a paused demuxer also pauses; muxers are left alone.
ThreadQueue *paused_queue_of(Scheduler *sch, SchedulerNode dst)
{
    switch (dst.type) {
    case SchNodeType::DEC: return sch->dec[dst.idx]->queue;
    case SchNodeType::ENC: return sch->enc[dst.idx]->queue;
    case SchNodeType::FILTER_IN: {
        SchFilterGraph *fg = sch->filters[dst.idx];
        return fg->nb_inputs == 1 ? fg->queue : nullptr;
    }
    default: return nullptr;
    }
}

void set_gate(SchPauseGate *gate, int paused)
{
    std::lock_guard<std::mutex> lock(gate->lock);
    gate->paused.store(paused);
    gate->cond.notify_all();
}

void set_demux_queues_paused(Scheduler *sch, SchDemux *d, int paused)
{
    for (unsigned i = 0; i < d->nb_streams; i++) {
        if (!d->streams[i].nb_dst)
            continue;
        if (ThreadQueue *tq = paused_queue_of(sch, d->streams[i].dst[0]))
            tq_set_paused(tq, paused);
    }
}

template <typename T> void prepare_gates(T **nodes, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        nodes[i]->gate.paused_before = nodes[i]->gate.paused.load();
        nodes[i]->gate.paused_wanted = 1;
    }
}

template <typename T> void apply_gates(T **nodes, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        if (nodes[i]->gate.paused_wanted != nodes[i]->gate.paused_before)
            set_gate(&nodes[i]->gate, nodes[i]->gate.paused_wanted);
}

struct OutputTimes {
    int64_t trailing = NOPTS;
    int64_t furthest = NOPTS;
};

OutputTimes output_times(const Scheduler *sch)
{
    OutputTimes t;
    bool unknown = false, any = false;
    for (unsigned i = 0; i < sch->nb_mux; i++) {
        const SchMux *mux = sch->mux[i];
        for (unsigned j = 0; j < mux->nb_streams; j++) {
            const SchMuxStream &ms = mux->streams[j];
            if (ms.source_done)
                continue;
            any = true;
            const int64_t sent = sent_until(ms);
            if (sent == NOPTS) {
                unknown = true;
                continue;
            }
            if (t.trailing == NOPTS || sent < t.trailing)
                t.trailing = sent;
            if (t.furthest == NOPTS || sent > t.furthest)
                t.furthest = sent;
        }
    }
    if (unknown || !any)
        t.trailing = NOPTS;
    return t;
}

bool stream_may_run(const SchMuxStream &ms, int64_t trailing)
{
    if (trailing == NOPTS)
        return sent_until(ms) == NOPTS;
    return sent_until(ms) - trailing <= SCH_FLOW_AHEAD_US;
}

// Something must always run, or the pipeline would stall with every output ahead or done.
void resume_first_unfinished(Scheduler *sch)
{
    for (unsigned i = 0; i < sch->nb_demux; i++) {
        if (!sch->demux[i]->task_done) {
            sch->demux[i]->gate.paused_wanted = 0;
            return;
        }
    }
    for (unsigned i = 0; i < sch->nb_filters; i++) {
        if (!sch->filters[i]->task_done) {
            sch->filters[i]->gate.paused_wanted = 0;
            return;
        }
    }
}

} // namespace

namespace zm::detail {

void schedule_update_locked(Scheduler *sch)
{
    if (sch->stopping.load())
        return;
    OutputTimes t = output_times(sch);
    if (t.furthest != NOPTS)
        sch->last_dts.store(t.furthest);

    prepare_gates(sch->demux, sch->nb_demux);
    prepare_gates(sch->filters, sch->nb_filters);
    prepare_gates(sch->dec, sch->nb_dec);

    bool resumed = false;
    for (unsigned i = 0; i < sch->nb_mux; i++) {
        SchMux *mux = sch->mux[i];
        for (unsigned j = 0; j < mux->nb_streams; j++) {
            SchMuxStream &ms = mux->streams[j];
            ms.flow_may_run = -1;
            if (ms.source_done) {
                release_finished_path(sch, ms.src);
                continue;
            }
            ms.flow_may_run = stream_may_run(ms, t.trailing);
            if (ms.flow_may_run) {
                resume_source(sch, ms.src);
                resumed = true;
            }
        }
    }
    // A source must run into an input that was closed on the receiving side to see its end.
    for (unsigned i = 0; i < sch->nb_filters; i++) {
        SchFilterGraph *fg = sch->filters[i];
        for (unsigned j = 0; j < fg->nb_inputs; j++)
            if (fg->inputs[j].receive_done && !fg->inputs[j].send_done)
                resume_source(sch, fg->inputs[j].src);
    }
    if (!resumed)
        resume_first_unfinished(sch);

    for (unsigned i = 0; i < sch->nb_demux; i++) {
        SchDemux *d = sch->demux[i];
        if (d->gate.paused_wanted == d->gate.paused_before)
            continue;
        set_gate(&d->gate, d->gate.paused_wanted);
        set_demux_queues_paused(sch, d, d->gate.paused_wanted);
    }
    apply_gates(sch->filters, sch->nb_filters);
    apply_gates(sch->dec, sch->nb_dec);
}

void schedule_update_progress_locked(Scheduler *sch)
{
    if (sch->stopping.load())
        return;
    // Every other input of the update is unchanged since the last one, so equal decisions
    // give equal gates.
    OutputTimes t = output_times(sch);
    for (unsigned i = 0; i < sch->nb_mux; i++) {
        const SchMux *mux = sch->mux[i];
        for (unsigned j = 0; j < mux->nb_streams; j++) {
            const SchMuxStream &ms = mux->streams[j];
            if (!ms.source_done && ms.flow_may_run != int(stream_may_run(ms, t.trailing))) {
                schedule_update_locked(sch);
                return;
            }
        }
    }
    if (t.furthest != NOPTS)
        sch->last_dts.store(t.furthest);
}

void schedule_update(Scheduler *sch)
{
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    schedule_update_locked(sch);
}

void unblock_all_gates(Scheduler *sch)
{
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    // Waiters on closed gates see `stopping` and return; decoders run on to their end.
    for (unsigned i = 0; i < sch->nb_filters; i++)
        set_gate(&sch->filters[i]->gate, 1);
    for (unsigned i = 0; i < sch->nb_demux; i++) {
        set_gate(&sch->demux[i]->gate, 1);
        set_demux_queues_paused(sch, sch->demux[i], 0);
    }
    for (unsigned i = 0; i < sch->nb_dec; i++) {
        set_gate(&sch->dec[i]->gate, 0);
        if (sch->dec[i]->end_ts_channel)
            end_ts_channel_wake(sch->dec[i]->end_ts_channel);
    }
}

} // namespace zm::detail

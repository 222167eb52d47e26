// The scheduler's node records, shared by its set-up, run control, flow control and data paths.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tools/pipeline/scheduler.h"
#include "util/class.h"
#include "util/rational.h"

struct Packet;
struct ContainerFifo;
struct Frame;
struct Fifo;
struct SyncQueue;
struct ThreadQueue;

enum SchState : int {
    SCH_STATE_UNINIT = 0,
    SCH_STATE_STARTED = 1,
    SCH_STATE_STOPPED = 2,
};

struct SchTask {
    Scheduler *parent = nullptr; // null: the node has no task
    SchedulerNode node = {};
    SchThreadFunc func = nullptr;
    void *func_arg = nullptr;
    pthread_t thread = {};
    bool thread_running = false;
    int result = 0; // written by the thread, read after the join
};

struct SchPauseGate {
    std::mutex lock;
    std::condition_variable cond;
    std::atomic<int> paused{0};
    // Only the flow computation touches these, under flow_lock.
    int paused_before = 0;
    int paused_wanted = 0;
};

// The destinations of a demuxer stream, a decoder output or an encoder.
struct SchDstList {
    SchedulerNode *dst = nullptr;
    uint8_t *dst_finished = nullptr; // parallel to dst, only ever goes from 0 to 1
    unsigned nb_dst = 0;
};

using SchDemuxStream = SchDstList;
using SchDecOutput = SchDstList;

struct SchDemux {
    const Class *av_class;
    SchDemuxStream *streams = nullptr;
    unsigned nb_streams = 0;
    SchTask task;
    SchPauseGate gate;
    Packet *send_pkt = nullptr; // scratch for all destinations but the last
    int task_done = 0;            // under flow_lock
};

// One-slot channel carrying a decoder's end time back to its demuxer for input looping.
struct SchEndTsChannel {
    std::mutex lock;
    std::condition_variable cond;
    bool full = false;
    bool closed = false; // the decoder ended: no answer will come
    int64_t ts = 0;
    Rational tb = {0, 1};
};

struct SchDec {
    const Class *av_class;
    SchedulerNode src = {};
    SchDecOutput *outputs = nullptr;
    unsigned nb_outputs = 0;
    SchTask task;
    SchPauseGate gate;
    ThreadQueue *queue = nullptr;
    // Objects in the input queue or on their way in; lets heartbeats go only where they fit.
    std::atomic<int> queued{0};
    SchEndTsChannel *end_ts_channel = nullptr;
    bool end_ts_pending = false;
    ContainerFifo *held = nullptr; // packets taken from the queue while paused
    Frame *send_frame = nullptr;
};

struct SchEnc {
    const Class *av_class;
    SchedulerNode src = {};
    SchDstList dsts;
    int sq_idx[2] = {-1, -1};
    SchEncOpenFunc open_cb = nullptr;
    bool opened = false;
    SchTask task;
    ThreadQueue *queue = nullptr;
    bool in_finished = false; // sending into the input queue failed
    Packet *send_pkt = nullptr;
};

struct SchFilterIn {
    SchedulerNode src;
    int send_done;
    int receive_done;
};

struct SchFilterOut {
    SchedulerNode dst;
};

struct SchFilterGraph {
    const Class *av_class;
    SchFilterIn *inputs = nullptr;
    unsigned nb_inputs = 0;
    unsigned nb_inputs_send_done = 0;
    unsigned nb_inputs_receive_done = 0;
    SchFilterOut *outputs = nullptr;
    unsigned nb_outputs = 0;
    SchTask task;
    // Streams 0..nb_inputs-1 carry the inputs, stream nb_inputs the commands.
    ThreadQueue *queue = nullptr;
    SchPauseGate gate;
    unsigned wanted_input = 0; // nb_inputs: none in particular; written under flow_lock
    int task_done = 0;
};

struct SchMuxStream {
    SchedulerNode src;
    uint32_t *heartbeat_decoders;
    unsigned nb_heartbeat_decoders;
    Fifo *pre_start; // Packet pointers; null marks end of stream
    int buffer_packets_limit;
    int64_t buffered_bytes;
    int64_t buffer_bytes_limit;
    int eof_before_start;
    // Under flow_lock; read without it for the progress line, so every access goes through
    // sent_until()/set_sent_until().
    int64_t sent_until_us;
    int source_done;       // under flow_lock
    // Whether the last flow update let this stream's source run (-1: not decided); under
    // flow_lock. A new end time that decides the same for every stream changes nothing.
    int flow_may_run;
};

struct SchMux {
    const Class *av_class;
    SchMuxStream *streams = nullptr;
    unsigned nb_streams = 0;
    unsigned nb_streams_ready = 0; // under start_lock
    SchMuxInitFunc init = nullptr;
    SchTask task;
    std::atomic<int> started{0};
    ThreadQueue *queue = nullptr;
    unsigned queue_size = 0;
    Packet *heartbeat_packet = nullptr;
};

struct SchEncSyncQueue {
    SyncQueue *sq = nullptr;
    Frame *frame = nullptr;
    std::mutex lock;
    unsigned *enc_idx = nullptr; // sync-queue stream i belongs to encoder enc_idx[i]
    unsigned nb_enc_idx = 0;
};

struct Scheduler {
    const Class *av_class;
    SchDemux **demux = nullptr;
    unsigned nb_demux = 0;
    SchMux **mux = nullptr;
    unsigned nb_mux = 0;
    SchDec **dec = nullptr;
    unsigned nb_dec = 0;
    SchEnc **enc = nullptr;
    unsigned nb_enc = 0;
    SchFilterGraph **filters = nullptr;
    unsigned nb_filters = 0;
    SchEncSyncQueue **sq_enc = nullptr;
    unsigned nb_sq_enc = 0;

    std::mutex start_lock;
    unsigned nb_mux_initialised = 0;

    std::mutex finish_lock;
    std::condition_variable finish_cond;
    unsigned nb_mux_done = 0;
    int failed = 0;

    char *sdp_filename = nullptr;
    int all_rtp = 1;
    SchSdpWriteFunc sdp_write = nullptr;
    void *sdp_opaque = nullptr;

    std::atomic<int> state{SCH_STATE_UNINIT};
    std::atomic<int> stopping{0};
    std::mutex flow_lock;
    std::atomic<int64_t> last_dts;
};

namespace zm::detail {

inline int64_t sent_until(const SchMuxStream &ms)
{
    return std::atomic_ref<int64_t>(const_cast<int64_t &>(ms.sent_until_us))
        .load(std::memory_order_relaxed);
}

inline void set_sent_until(SchMuxStream &ms, int64_t us)
{
    std::atomic_ref<int64_t>(ms.sent_until_us).store(us, std::memory_order_relaxed);
}

// Tolerance of the flow control: a stream up to this far ahead of the slowest keeps running.
inline constexpr int64_t SCH_FLOW_AHEAD_US = 99999;

// Recomputes which sources run; flow_lock held.
void schedule_update_locked(Scheduler *sch);
// Updates the flow with flow_lock taken here.
void schedule_update(Scheduler *sch);
// After a muxer stream's end time moved; flow_lock held. Recomputes only when that moves some
// stream across the tolerance, which most packets do not.
void schedule_update_progress_locked(Scheduler *sch);
// Stop step: every gate opened or closed so that its waiters see `stopping`.
void unblock_all_gates(Scheduler *sch);

// The data paths that set-up, run control and the workers share.
int send_to_mux(Scheduler *sch, SchMux *mux, unsigned stream_idx, Packet *pkt);
int send_to_enc(Scheduler *sch, SchEnc *enc, Frame *frame);
void close_filter_input(Scheduler *sch, unsigned fg_idx, unsigned in_idx);
// Into a decoder's input queue: waiting while it is full, or (try) -EAGAIN when it is full.
int dec_queue_send(SchDec *dec, Packet *pkt);
int dec_queue_try_send(SchDec *dec, Packet *pkt);
void dec_queue_done(SchDec *dec);
void end_ts_channel_close(SchEndTsChannel *ch);
void end_ts_channel_wake(SchEndTsChannel *ch);
// Ends every destination of the list that has not finished (packet or frame consumers).
void finish_packet_dsts(Scheduler *sch, SchDstList *dl);
void finish_frame_dsts(Scheduler *sch, SchDstList *dl);
// Starts a muxer's thread and releases what it held; start_lock held.
int mux_init(Scheduler *sch, SchMux *mux);
int task_start(SchTask *task, void *logctx);

} // namespace zm::detail

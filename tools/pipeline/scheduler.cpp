// Scheduler set-up, run control and the worker threads' lifecycle.
#include "tools/pipeline/scheduler.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "codec/packet/packet.h"
#include "codec/packet/packet_fifo.h"
#include "tools/cli/grow_array.h"
#include "tools/pipeline/scheduler_internal.h"
#include "tools/pipeline/sync_queue.h"
#include "tools/pipeline/thread_queue.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/buffer/fifo.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/timestamp.h"

using namespace zm::detail;

namespace {

// Being constexpr, this makes the class records below compile-time constants, so a node can keep a
// plain pointer to one for its whole life. Only the name differs between them.
constexpr Class sch_class(const char *name)
{
    return {name,    nullptr, nullptr,           LIBUTIL_VERSION_INT,
            0,       0,       CLASS_CATEGORY_NA, nullptr,
            nullptr, nullptr, nullptr,           0};
}

constexpr Class kSchedulerClass = sch_class("Scheduler");
constexpr Class kDemuxClass = sch_class("SchDemux");
constexpr Class kMuxClass = sch_class("SchMux");
constexpr Class kDecClass = sch_class("SchDec");
constexpr Class kEncClass = sch_class("SchEnc");
constexpr Class kFilterClass = sch_class("SchFilterGraph");

// Capacity of a muxer stream's buffer before the muxer starts, grown on demand.
constexpr size_t kPreStartEntries = 8;
// Linux thread names hold 15 characters and the terminator.
constexpr size_t kThreadNameSize = 16;

// Appends `value` to a heap array counted by an unsigned; 0 or -ENOMEM.
template <typename T> int append(T **array, unsigned *count, const T &value)
{
    // The element is written and counted only once the array has grown, so a failure leaves the
    // count as it was. Growing may move the elements: pointers into an array of values, such as a
    // demuxer's streams, must not be kept across a call.
    int ret = grow_array(array, int(*count));
    if (ret < 0)
        return ret;
    (*array)[(*count)++] = value;
    return 0;
}

// Allocates a node record and appends it; the new index or -ENOMEM.
template <typename T> int add_node(T ***array, unsigned *count, T **node, const Class *cls)
{
    // Each node is allocated on its own and the array holds only pointers. Adding nodes therefore
    // never moves existing ones, which matters because a worker thread keeps a pointer to the task
    // inside its node.
    T *n = new (std::nothrow) T;
    if (!n)
        return -ENOMEM;
    n->av_class = cls;
    int ret = append(array, count, n);
    if (ret < 0) {
        // The record is not in the array yet, so scheduler_destroy() would not find it.
        delete n;
        return ret;
    }
    *node = n;
    // append() has already raised the count, so the first node added gets index 0.
    return int(*count - 1);
}

// A set parent is what marks a task as existing: start_tasks() skips filtergraphs without one and
// task_stop() ignores any task without one.
void task_init(Scheduler *sch, SchTask *task, SchNodeType type, unsigned idx, SchThreadFunc func,
               void *arg)
{
    task->parent = sch;
    task->node = {type, idx, 0};
    task->func = func;
    task->func_arg = arg;
}

void *node_ctx(Scheduler *sch, SchedulerNode node)
{
    switch (node.type) {
    case SchNodeType::DEMUX: return sch->demux[node.idx];
    case SchNodeType::MUX: return sch->mux[node.idx];
    case SchNodeType::DEC: return sch->dec[node.idx];
    case SchNodeType::ENC: return sch->enc[node.idx];
    // Both ends of a filtergraph belong to one record, so either type leads to the same graph.
    case SchNodeType::FILTER_IN:
    case SchNodeType::FILTER_OUT: return sch->filters[node.idx];
    default: zm_assert_text(0, "Invalid node type?");
    }
    return nullptr;
}

const char *task_name_prefix(SchNodeType type)
{
    switch (type) {
    case SchNodeType::DEMUX: return "demux";
    case SchNodeType::MUX: return "mux";
    case SchNodeType::DEC: return "dec";
    case SchNodeType::ENC: return "enc";
    // Filtergraph tasks carry the type FILTER_IN and end up here.
    default: return "filter";
    }
}

// --- freeing ---

void free_dst_list(SchDstList *dl)
{
    // The two arrays run in parallel and share nb_dst as their length, so they are released
    // together.
    mem_freep(&dl->dst);
    mem_freep(&dl->dst_finished);
    dl->nb_dst = 0;
}

void free_pre_start(SchMuxStream *ms)
{
    if (!ms->pre_start)
        return;
    // The fifo stores packet pointers, not packets. Whatever is still buffered has to be freed one
    // by one before the fifo goes, or it would leak.
    Packet *pkt;
    while (fifo_read(ms->pre_start, &pkt, 1) >= 0)
        packet_free(&pkt);
    fifo_free(&ms->pre_start);
}

void free_demux(SchDemux *d)
{
    // Each stream owns its destination arrays, so these go before the array that holds the
    // streams.
    for (unsigned i = 0; i < d->nb_streams; i++)
        free_dst_list(&d->streams[i]);
    mem_freep(&d->streams);
    packet_free(&d->send_pkt);
    delete d;
}

// add_decoder() leaves its node in the array when an allocation fails, so this also runs on
// half-built decoders with some of these members still null.
void free_dec(SchDec *dec)
{
    for (unsigned i = 0; i < dec->nb_outputs; i++)
        free_dst_list(&dec->outputs[i]);
    mem_freep(&dec->outputs);
    tq_free(&dec->queue);
    delete dec->end_ts_channel;
    container_fifo_free(&dec->held);
    frame_free(&dec->send_frame);
    delete dec;
}

void free_enc(SchEnc *enc)
{
    free_dst_list(&enc->dsts);
    tq_free(&enc->queue);
    packet_free(&enc->send_pkt);
    delete enc;
}

// Releases what the graph owns but not the record itself. remove_filtergraph() needs the record to
// stay so that later graphs keep their indices. With both counts at zero, loops over inputs and
// outputs pass over an emptied graph.
void free_filter_parts(SchFilterGraph *fg)
{
    tq_free(&fg->queue);
    mem_freep(&fg->inputs);
    mem_freep(&fg->outputs);
    fg->nb_inputs = fg->nb_outputs = 0;
}

void free_mux(SchMux *mux)
{
    for (unsigned i = 0; i < mux->nb_streams; i++) {
        free_pre_start(&mux->streams[i]);
        mem_freep(&mux->streams[i].heartbeat_decoders);
    }
    mem_freep(&mux->streams);
    tq_free(&mux->queue);
    packet_free(&mux->heartbeat_packet);
    delete mux;
}

// Also used by add_encoder_sync_queue() on a record whose allocations only partly succeeded.
void free_sq(SchEncSyncQueue *sq)
{
    sq_free(&sq->sq);
    frame_free(&sq->frame);
    mem_freep(&sq->enc_idx);
    delete sq;
}

// Hands each record to free_fn, which must delete the record too, then frees the pointer array and
// leaves an empty list behind.
template <typename T> void free_nodes(T ***array, unsigned *count, void (*free_fn)(T *))
{
    for (unsigned i = 0; i < *count; i++)
        free_fn((*array)[i]);
    mem_freep(array);
    *count = 0;
}

// --- connections ---

SchDstList *dst_list_of(Scheduler *sch, SchedulerNode src)
{
    // Finds the fan-out list of a producer that may feed several consumers. The pointer is only
    // good until another stream or output is added to the same node, as that can move the array.
    switch (src.type) {
    case SchNodeType::DEMUX: {
        zm_assert(src.idx < sch->nb_demux);
        SchDemux *d = sch->demux[src.idx];
        zm_assert(src.idx_stream < d->nb_streams);
        return &d->streams[src.idx_stream];
    }
    case SchNodeType::DEC: {
        zm_assert(src.idx < sch->nb_dec);
        SchDec *dec = sch->dec[src.idx];
        zm_assert(src.idx_stream < dec->nb_outputs);
        return &dec->outputs[src.idx_stream];
    }
    case SchNodeType::ENC: zm_assert(src.idx < sch->nb_enc); return &sch->enc[src.idx]->dsts;
    // Filtergraph outputs have no list: each holds a single destination, which scheduler_connect()
    // fills in directly.
    default: return nullptr;
    }
}

// The source slot of a consuming endpoint.
SchedulerNode *src_slot_of(Scheduler *sch, SchedulerNode dst)
{
    // A slot whose type is NONE is still free. scheduler_connect() insists on that before writing,
    // and the start-up checks reject slots that are still NONE.
    switch (dst.type) {
    case SchNodeType::MUX: {
        zm_assert(dst.idx < sch->nb_mux);
        SchMux *mux = sch->mux[dst.idx];
        zm_assert(dst.idx_stream < mux->nb_streams);
        return &mux->streams[dst.idx_stream].src;
    }
    // Decoders and encoders have one input each, so idx_stream plays no part for them.
    case SchNodeType::DEC: zm_assert(dst.idx < sch->nb_dec); return &sch->dec[dst.idx]->src;
    case SchNodeType::ENC: zm_assert(dst.idx < sch->nb_enc); return &sch->enc[dst.idx]->src;
    case SchNodeType::FILTER_IN: {
        zm_assert(dst.idx < sch->nb_filters);
        SchFilterGraph *fg = sch->filters[dst.idx];
        zm_assert(dst.idx_stream < fg->nb_inputs);
        return &fg->inputs[dst.idx_stream].src;
    }
    default: zm_assert_text(0, "Invalid destination node type?");
    }
    return nullptr;
}

// Demuxers and encoders produce packets, which muxers and decoders take; decoders and filtergraphs
// produce frames, which encoders and filtergraphs take. The encoder to decoder link is loopback
// decoding, one of the ways a graph can close on itself.
bool connection_allowed(SchNodeType src, SchNodeType dst)
{
    switch (src) {
    case SchNodeType::DEMUX: return dst == SchNodeType::MUX || dst == SchNodeType::DEC;
    case SchNodeType::DEC: return dst == SchNodeType::ENC || dst == SchNodeType::FILTER_IN;
    case SchNodeType::ENC: return dst == SchNodeType::MUX || dst == SchNodeType::DEC;
    case SchNodeType::FILTER_OUT: return dst == SchNodeType::ENC || dst == SchNodeType::FILTER_IN;
    default: zm_assert_text(0, "Invalid source node type?");
    }
    return false;
}

// Grows the flag array first and leaves it to append() to raise nb_dst. If the second growth
// fails, the extra flag lies beyond the counted length and the list still reads as before.
int dst_list_append(SchDstList *dl, SchedulerNode dst)
{
    unsigned count = dl->nb_dst;
    int ret = grow_array(&dl->dst_finished, int(count));
    if (ret < 0)
        return ret;
    dl->dst_finished[count] = 0;
    return append(&dl->dst, &dl->nb_dst, dst);
}

// --- start-up checks ---

int check_dst_lists(void *ctx, SchDstList *lists, unsigned nb, const char *msg)
{
    // msg is used as the format string and must hold exactly one %u, for the index of the
    // unconnected entry.
    for (unsigned i = 0; i < nb; i++) {
        if (!lists[i].nb_dst) {
            log_message(ctx, LOG_ERROR, msg, i);
            return -EINVAL;
        }
    }
    return 0;
}

// Follows decoders and encoders upstream to the demuxer or filtergraph that feeds them. A walk
// longer than there are such nodes has gone round a loop.
int upstream_origin(Scheduler *sch, SchedulerNode node, SchedulerNode *origin)
{
    // The bound allows one step per decoder and encoder plus one to recognise the origin. With one
    // of each, demuxer to decoder to encoder, starting at the encoder: step 0 moves to the
    // decoder, step 1 to the demuxer, step 2 returns it. Needing a fourth step would mean a node
    // was visited twice. Sources must be connected, since a NONE node would be returned as an
    // origin.
    for (unsigned steps = 0; steps <= sch->nb_dec + sch->nb_enc; steps++) {
        if (node.type == SchNodeType::DEC)
            node = sch->dec[node.idx]->src;
        else if (node.type == SchNodeType::ENC)
            node = sch->enc[node.idx]->src;
        else {
            *origin = node;
            return 0;
        }
    }
    return -EINVAL;
}

int report_cycle(void *ctx)
{
    log_message(ctx, LOG_ERROR, "Transcoding graph has a cycle\n");
    return -EINVAL;
}

// ON_PATH graphs are on the current stack, so reaching one again closes a loop. DONE graphs have
// had all their sources walked without finding a loop and need no second visit, even when several
// graphs share them.
enum WalkMark : uint8_t { NOT_SEEN = 0, ON_PATH = 1, DONE = 2 };

// One level of the walk, kept in an array instead of by recursion. next_input is where to resume
// once the graph feeding the previous input has been dealt with.
struct WalkEntry {
    unsigned fg;
    unsigned next_input;
};

// Depth-first walk from one graph up through the graphs that feed it.
int walk_graph_sources(Scheduler *sch, unsigned start, uint8_t *mark, WalkEntry *stack)
{
    unsigned depth = 0;
    stack[depth++] = {start, 0};
    mark[start] = ON_PATH;
    while (depth) {
        // The reference stays valid while entries are pushed, because the stack is allocated at
        // full size and never grows.
        WalkEntry &top = stack[depth - 1];
        SchFilterGraph *fg = sch->filters[top.fg];
        // All inputs are handled, so the graph leaves the path. A graph without inputs is finished
        // on its first turn.
        if (top.next_input >= fg->nb_inputs) {
            mark[top.fg] = DONE;
            depth--;
            continue;
        }
        SchedulerNode origin;
        // next_input advances before the source is examined, so the walk continues with the
        // following input when it comes back to this entry.
        if (upstream_origin(sch, fg->inputs[top.next_input++].src, &origin) < 0)
            return report_cycle(sch->filters[start]);
        // A demuxer ends the branch, as nothing feeds it.
        if (origin.type != SchNodeType::FILTER_OUT)
            continue;
        // Example: graphs 0 and 1 feed each other. The walk starts at 0, pushes 1, and finds that
        // the input of 1 comes from 0, which is still ON_PATH.
        if (mark[origin.idx] == ON_PATH)
            return report_cycle(sch->filters[start]);
        if (mark[origin.idx] == NOT_SEEN) {
            // Only NOT_SEEN graphs are pushed and they are marked at once, so no graph is on the
            // stack twice and nb_filters entries are enough.
            zm_assert(depth < sch->nb_filters);
            stack[depth++] = {origin.idx, 0};
            mark[origin.idx] = ON_PATH;
        }
    }
    return 0;
}

int check_cycles(Scheduler *sch)
{
    // Chains of decoders and encoders alone can loop through loopback decoding too.
    SchedulerNode origin;
    // Every decoder and encoder is tried as a starting point, because a loop made only of these
    // has no filtergraph from which the walk below could reach it.
    for (unsigned i = 0; i < sch->nb_dec; i++)
        if (upstream_origin(sch, sch_dec_in(i), &origin) < 0)
            return report_cycle(sch->dec[i]);
    for (unsigned i = 0; i < sch->nb_enc; i++)
        if (upstream_origin(sch, sch_enc(i), &origin) < 0)
            return report_cycle(sch->enc[i]);
    if (!sch->nb_filters)
        return 0;

    // Zeroed memory means every graph starts as NOT_SEEN.
    uint8_t *mark = static_cast<uint8_t *>(mem_allocz(sch->nb_filters));
    WalkEntry *stack =
        static_cast<WalkEntry *>(mem_alloc_array(sch->nb_filters, sizeof(WalkEntry)));
    // If either allocation failed, the loop below does not run and control falls through to the
    // two frees.
    int ret = mark && stack ? 0 : -ENOMEM;
    // The marks carry over from one start to the next, so graphs already covered by an earlier
    // walk are skipped.
    for (unsigned i = 0; !ret && i < sch->nb_filters; i++)
        if (mark[i] == NOT_SEEN)
            ret = walk_graph_sources(sch, i, mark, stack);
    mem_free(mark);
    mem_free(stack);
    return ret;
}

// Besides checking the sources, this creates the muxer's queue. It has to wait until now because
// the queue is sized by the number of streams, which can grow until set-up ends.
int check_mux(Scheduler *sch)
{
    for (unsigned i = 0; i < sch->nb_mux; i++) {
        SchMux *mux = sch->mux[i];
        for (unsigned j = 0; j < mux->nb_streams; j++) {
            if (mux->streams[j].src.type == SchNodeType::NONE) {
                log_message(mux, LOG_ERROR, "Muxer stream #%u not connected to a source\n", j);
                return -EINVAL;
            }
        }
        if (!mux->queue) {
            // A queue_size of 0 given to add_muxer() selects the default length.
            unsigned size = mux->queue_size ? mux->queue_size : SCH_MUX_QUEUE_PACKETS;
            mux->queue = tq_alloc(mux->nb_streams, size, THREAD_QUEUE_PACKETS);
            if (!mux->queue)
                return -ENOMEM;
        }
    }
    return 0;
}

// Removed graphs have no inputs or outputs and pass unchecked.
int check_filters(Scheduler *sch)
{
    for (unsigned i = 0; i < sch->nb_filters; i++) {
        SchFilterGraph *fg = sch->filters[i];
        for (unsigned j = 0; j < fg->nb_inputs; j++) {
            if (fg->inputs[j].src.type == SchNodeType::NONE) {
                log_message(fg, LOG_ERROR, "Filtergraph input %u not connected to a source\n", j);
                return -EINVAL;
            }
        }
        for (unsigned j = 0; j < fg->nb_outputs; j++) {
            if (fg->outputs[j].dst.type == SchNodeType::NONE) {
                log_message(fg, LOG_ERROR, "Filtergraph %u output %u not connected to a sink\n", i,
                            j);
                return -EINVAL;
            }
        }
    }
    return 0;
}

// Connections are checked before cycles, since the cycle walk follows the source links and relies
// on their being set. A demuxer without streams is accepted here; start_tasks() leaves it idle.
int check_setup(Scheduler *sch)
{
    for (unsigned i = 0; i < sch->nb_demux; i++) {
        SchDemux *d = sch->demux[i];
        int ret = check_dst_lists(d, d->streams, d->nb_streams,
                                  "Demuxer stream %u not connected to any sink\n");
        if (ret < 0)
            return ret;
    }
    for (unsigned i = 0; i < sch->nb_dec; i++) {
        SchDec *dec = sch->dec[i];
        if (dec->src.type == SchNodeType::NONE) {
            log_message(dec, LOG_ERROR, "Decoder not connected to a source\n");
            return -EINVAL;
        }
        int ret = check_dst_lists(dec, dec->outputs, dec->nb_outputs,
                                  "Decoder output %u not connected to any sink\n");
        if (ret < 0)
            return ret;
    }
    for (unsigned i = 0; i < sch->nb_enc; i++) {
        SchEnc *enc = sch->enc[i];
        if (enc->src.type == SchNodeType::NONE) {
            log_message(enc, LOG_ERROR, "Encoder not connected to a source\n");
            return -EINVAL;
        }
        if (!enc->dsts.nb_dst) {
            log_message(enc, LOG_ERROR, "Encoder not connected to any sink\n");
            return -EINVAL;
        }
    }
    int ret = check_mux(sch);
    if (ret >= 0)
        ret = check_filters(sch);
    if (ret >= 0)
        ret = check_cycles(sch);
    return ret;
}

// --- tasks ---

// End of stream downstream once a worker is done (or, at stop, in place of one that never ran).
int task_finished(Scheduler *sch, SchedulerNode node)
{
    // Runs once per task: at the end of its own thread, or from task_stop() when no thread was
    // started. Each kind first tells its consumers, or its own input queue, that nothing more will
    // happen.
    switch (node.type) {
    case SchNodeType::DEMUX: {
        SchDemux *d = sch->demux[node.idx];
        for (unsigned i = 0; i < d->nb_streams; i++)
            finish_packet_dsts(sch, &d->streams[i]);
        // task_done changes under the same lock as the scheduling decision that follows, so the
        // decision is made with this demuxer counted as finished.
        std::lock_guard<std::mutex> lock(sch->flow_lock);
        d->task_done = 1;
        schedule_update_locked(sch);
        return 0;
    }
    case SchNodeType::MUX: {
        SchMux *mux = sch->mux[node.idx];
        {
            // The inner scope releases flow_lock before finish_lock is taken, so the two are not
            // held together here.
            std::lock_guard<std::mutex> lock(sch->flow_lock);
            for (unsigned i = 0; i < mux->nb_streams; i++) {
                if (mux->queue)
                    tq_receive_done(mux->queue, i);
                mux->streams[i].source_done = 1;
            }
            schedule_update_locked(sch);
        }
        std::lock_guard<std::mutex> lock(sch->finish_lock);
        zm_assert(sch->nb_mux_done < sch->nb_mux);
        // scheduler_wait() compares this count with nb_mux. The assertion above would trip if a
        // muxer were finished twice.
        sch->nb_mux_done++;
        sch->finish_cond.notify_all();
        return 0;
    }
    case SchNodeType::DEC: {
        SchDec *dec = sch->dec[node.idx];
        dec_queue_done(dec);
        // The channel exists only if add_decoder() was called with send_end_ts.
        if (dec->end_ts_channel)
            end_ts_channel_close(dec->end_ts_channel);
        for (unsigned i = 0; i < dec->nb_outputs; i++)
            finish_frame_dsts(sch, &dec->outputs[i]);
        return 0;
    }
    case SchNodeType::ENC: {
        SchEnc *enc = sch->enc[node.idx];
        tq_receive_done(enc->queue, 0);
        finish_packet_dsts(sch, &enc->dsts);
        return 0;
    }
    // Filtergraph tasks arrive here, as their node type is FILTER_IN.
    default: {
        SchFilterGraph *fg = sch->filters[node.idx];
        // The bound is inclusive because add_filtergraph() gives the queue one stream more than
        // the graph has inputs. With two inputs, streams 0, 1 and 2 are closed.
        for (unsigned i = 0; i <= fg->nb_inputs; i++)
            tq_receive_done(fg->queue, i);
        int ret = 0;
        for (unsigned i = 0; i < fg->nb_outputs; i++) {
            SchedulerNode dst = fg->outputs[i].dst;
            if (dst.type == SchNodeType::ENC) {
                // A null frame stands for end of stream. ERR_EOF in reply is not an error here. A
                // real error is remembered, the first one winning, but the loop goes on so that
                // the remaining outputs are closed as well.
                int err = send_to_enc(sch, sch->enc[dst.idx], nullptr);
                if (err < 0 && err != ERR_EOF && !ret)
                    ret = err;
            } else {
                close_filter_input(sch, dst.idx, dst.idx_stream);
            }
        }
        std::lock_guard<std::mutex> lock(sch->flow_lock);
        fg->task_done = 1;
        schedule_update_locked(sch);
        return ret;
    }
    }
}

// ERR_EOF is negative but is a normal way for a task to end.
bool is_failure(int ret)
{
    return ret < 0 && ret != ERR_EOF;
}

void name_thread(const SchTask *task)
{
    char name[kThreadNameSize];
    // Gives names such as "dec3". Anything beyond 15 characters is cut by snprintf().
    snprintf(name, sizeof name, "%s%u", task_name_prefix(task->node.type), task->node.idx);
    // A name the system refuses changes nothing about the run.
    pthread_setname_np(pthread_self(), name);
}

void *task_wrapper(void *arg)
{
    SchTask *task = static_cast<SchTask *>(arg);
    Scheduler *sch = task->parent;
    void *ctx = node_ctx(sch, task->node);
    name_thread(task);

    int ret = task->func(task->func_arg);
    // End of file is how a size or frame limit ends a task: no error for the user to see.
    if (ret < 0)
        log_message(ctx, ret == ERR_EOF ? LOG_VERBOSE : LOG_ERROR,
                    "Task finished with error code: %d (%s)\n", ret, zm::err_str(ret).text);
    // Runs even after a failure, so that downstream nodes still get their end of stream.
    int err = task_finished(sch, task->node);
    if (!is_failure(ret) && !is_failure(err)) {
        log_message(ctx, LOG_VERBOSE, "Terminating thread with return code %d (%s)\n", 0,
                    "success");
        // Written without a lock because task_stop() reads it only after joining this thread.
        task->result = 0;
        return nullptr;
    }
    // The task's own failure takes precedence over one from the finishing step. If the task
    // returned ERR_EOF and finishing gave -ENOMEM, the result is -ENOMEM.
    int result = is_failure(ret) ? ret : err;
    {
        // Holding finish_lock while setting the flag keeps scheduler_wait() from missing the
        // wake-up between testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock(sch->finish_lock);
        sch->failed = 1;
        sch->finish_cond.notify_all();
    }
    log_message(ctx, LOG_ERROR, "Terminating thread with return code %d (%s)\n", result,
                zm::err_str(result).text);
    task->result = result;
    return nullptr;
}

// The task's result: joined when its thread ran, else its end-of-stream step run here.
int task_stop(Scheduler *sch, SchTask *task)
{
    // remove_filtergraph() clears the parent, so a removed graph has nothing to stop.
    if (!task->parent)
        return 0;
    // Happens when start-up failed before reaching this task, or for a demuxer without streams.
    if (!task->thread_running)
        return task_finished(sch, task->node);
    int ret = pthread_join(task->thread, nullptr);
    zm_assert_text(ret == 0, "pthread_join() of a worker thread");
    // The handle is used up by the join and must not be joined again.
    task->thread_running = false;
    return task->result;
}

// Goes from consumers back to producers: encoders, filtergraphs, decoders, then demuxers, so data
// enters the graph last. Muxers are not started here; scheduler_start() passes those that are
// ready to mux_init(). An error returns at once and leaves the running threads for the caller to
// stop.
int start_tasks(Scheduler *sch)
{
    for (unsigned i = 0; i < sch->nb_enc; i++) {
        int ret = task_start(&sch->enc[i]->task, sch->enc[i]);
        if (ret < 0)
            return ret;
    }
    for (unsigned i = 0; i < sch->nb_filters; i++) {
        SchFilterGraph *fg = sch->filters[i];
        // The graph was removed during set-up.
        if (!fg->task.parent)
            continue;
        int ret = task_start(&fg->task, fg);
        if (ret < 0)
            return ret;
    }
    for (unsigned i = 0; i < sch->nb_dec; i++) {
        int ret = task_start(&sch->dec[i]->task, sch->dec[i]);
        if (ret < 0)
            return ret;
    }
    for (unsigned i = 0; i < sch->nb_demux; i++) {
        SchDemux *d = sch->demux[i];
        // No stream means nothing to read for, so no thread is spent on it.
        if (!d->nb_streams)
            continue;
        int ret = task_start(&d->task, d);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Takes the latest time over the streams of all muxers. Streams that report NOPTS are passed over:
// NOPTS, 400 and 350 give 400. The result is NOPTS if no stream has a time.
int64_t last_output_time(Scheduler *sch)
{
    std::lock_guard<std::mutex> lock(sch->flow_lock);
    int64_t last = NOPTS;
    for (unsigned i = 0; i < sch->nb_mux; i++)
        for (unsigned j = 0; j < sch->mux[i]->nb_streams; j++)
            if (const int64_t sent = sent_until(sch->mux[i]->streams[j]);
                sent != NOPTS && (last == NOPTS || sent > last))
                last = sent;
    return last;
}

} // namespace

namespace zm::detail {

int task_start(SchTask *task, void *logctx)
{
    log_message(logctx, LOG_VERBOSE, "Starting thread...\n");
    zm_assert(!task->thread_running);
    // pthread_create() returns a positive error number and does not set errno, hence the negated
    // return value below.
    int ret = pthread_create(&task->thread, nullptr, task_wrapper, task);
    if (ret) {
        char text[128];
        log_message(logctx, LOG_ERROR, "pthread_create() failed: %s\n",
                    strerror_r(ret, text, sizeof text));
        return -ret;
    }
    // Tells task_stop() that there is a thread to join; otherwise it would run the end-of-stream
    // step itself.
    task->thread_running = true;
    return 0;
}

} // namespace zm::detail

Scheduler *scheduler_create()
{
    Scheduler *sch = new (std::nothrow) Scheduler;
    if (!sch)
        return nullptr;
    sch->av_class = &kSchedulerClass;
    // NOPTS marks that there is no output time yet; scheduler_wait() hands this value out as it
    // is.
    sch->last_dts.store(NOPTS);
    return sch;
}

void scheduler_destroy(Scheduler **psch)
{
    Scheduler *sch = *psch;
    if (!sch)
        return;
    // The workers use the nodes freed below, so they must have been joined first. The call returns
    // at once if the scheduler never started or has already been stopped.
    scheduler_stop(sch, nullptr);
    free_nodes(&sch->demux, &sch->nb_demux, free_demux);
    free_nodes(&sch->mux, &sch->nb_mux, free_mux);
    free_nodes(&sch->dec, &sch->nb_dec, free_dec);
    free_nodes(&sch->enc, &sch->nb_enc, free_enc);
    // free_nodes() does not fit here, because free_filter_parts() keeps the record.
    for (unsigned i = 0; i < sch->nb_filters; i++) {
        free_filter_parts(sch->filters[i]);
        delete sch->filters[i];
    }
    mem_freep(&sch->filters);
    sch->nb_filters = 0;
    free_nodes(&sch->sq_enc, &sch->nb_sq_enc, free_sq);
    mem_freep(&sch->sdp_filename);
    delete sch;
    *psch = nullptr;
}

int add_demuxer(Scheduler *sch, SchThreadFunc func, void *ctx)
{
    SchDemux *d;
    int idx = add_node(&sch->demux, &sch->nb_demux, &d, &kDemuxClass);
    if (idx < 0)
        return idx;
    task_init(sch, &d->task, SchNodeType::DEMUX, unsigned(idx), func, ctx);
    d->send_pkt = packet_alloc();
    // On failure the node stays in the array, and scheduler_destroy() frees it later. The other
    // add functions for nodes do the same.
    return d->send_pkt ? idx : -ENOMEM;
}

int add_demuxer_stream(Scheduler *sch, unsigned demux_idx)
{
    zm_assert(demux_idx < sch->nb_demux);
    SchDemux *d = sch->demux[demux_idx];
    int ret = append(&d->streams, &d->nb_streams, SchDemuxStream{});
    return ret < 0 ? ret : int(d->nb_streams - 1);
}

int add_decoder(Scheduler *sch, SchThreadFunc func, void *ctx, int send_end_ts)
{
    SchDec *dec;
    int idx = add_node(&sch->dec, &sch->nb_dec, &dec, &kDecClass);
    if (idx < 0)
        return idx;
    task_init(sch, &dec->task, SchNodeType::DEC, unsigned(idx), func, ctx);
    // Every decoder has output 0 from the start; calls to add_decoder_output() by others continue
    // from 1.
    if (add_decoder_output(sch, unsigned(idx)) < 0)
        return -ENOMEM;
    dec->queue = tq_alloc(1, SCH_DEC_QUEUE_PACKETS, THREAD_QUEUE_PACKETS);
    dec->held = container_fifo_alloc_packet(0);
    dec->send_frame = frame_alloc();
    if (send_end_ts)
        dec->end_ts_channel = new (std::nothrow) SchEndTsChannel;
    // The allocations are checked together. A missing channel counts as a failure only if one was
    // asked for.
    if (!dec->queue || !dec->held || !dec->send_frame || (send_end_ts && !dec->end_ts_channel))
        return -ENOMEM;
    return idx;
}

int add_decoder_output(Scheduler *sch, unsigned dec_idx)
{
    zm_assert(dec_idx < sch->nb_dec);
    SchDec *dec = sch->dec[dec_idx];
    int ret = append(&dec->outputs, &dec->nb_outputs, SchDecOutput{});
    return ret < 0 ? ret : int(dec->nb_outputs - 1);
}

int add_encoder(Scheduler *sch, SchThreadFunc func, void *ctx, SchEncOpenFunc open_cb)
{
    SchEnc *enc;
    int idx = add_node(&sch->enc, &sch->nb_enc, &enc, &kEncClass);
    if (idx < 0)
        return idx;
    task_init(sch, &enc->task, SchNodeType::ENC, unsigned(idx), func, ctx);
    enc->open_cb = open_cb;
    enc->queue = tq_alloc(1, SCH_FRAME_QUEUE_FRAMES, THREAD_QUEUE_FRAMES);
    enc->send_pkt = packet_alloc();
    return enc->queue && enc->send_pkt ? idx : -ENOMEM;
}

int add_filtergraph(Scheduler *sch, unsigned nb_inputs, unsigned nb_outputs, SchThreadFunc func,
                    void *ctx)
{
    SchFilterGraph *fg;
    int idx = add_node(&sch->filters, &sch->nb_filters, &fg, &kFilterClass);
    if (idx < 0)
        return idx;
    // One task serves the whole graph, and FILTER_IN stands for it, outputs included.
    task_init(sch, &fg->task, SchNodeType::FILTER_IN, unsigned(idx), func, ctx);
    if (nb_inputs) {
        // The zeroed slots have to read as SchNodeType::NONE, as scheduler_connect() and the
        // start-up checks take that to mean unconnected.
        fg->inputs = static_cast<SchFilterIn *>(mem_calloc(nb_inputs, sizeof(SchFilterIn)));
        if (!fg->inputs)
            return -ENOMEM;
        // Set only once the array exists, so a failed call never leaves a count without its array.
        fg->nb_inputs = nb_inputs;
    }
    if (nb_outputs) {
        fg->outputs = static_cast<SchFilterOut *>(mem_calloc(nb_outputs, sizeof(SchFilterOut)));
        if (!fg->outputs)
            return -ENOMEM;
        fg->nb_outputs = nb_outputs;
    }
    fg->queue = tq_alloc(nb_inputs + 1, SCH_FRAME_QUEUE_FRAMES, THREAD_QUEUE_FRAMES);
    return fg->queue ? idx : -ENOMEM;
}

// Empties a graph but keeps its place in the array, so indices already handed out to callers stay
// valid.
void remove_filtergraph(Scheduler *sch, unsigned fg_idx)
{
    zm_assert(fg_idx < sch->nb_filters);
    zm_assert(sch->state.load() == SCH_STATE_UNINIT);
    SchFilterGraph *fg = sch->filters[fg_idx];
    free_filter_parts(fg);
    // Clearing the parent makes start_tasks() and task_stop() skip the graph.
    fg->task = SchTask{};
    fg->task_done = 1;
}

int add_muxer(Scheduler *sch, SchThreadFunc func, SchMuxInitFunc init, void *ctx, int is_rtp,
              unsigned queue_size)
{
    SchMux *mux;
    int idx = add_node(&sch->mux, &sch->nb_mux, &mux, &kMuxClass);
    if (idx < 0)
        return idx;
    task_init(sch, &mux->task, SchNodeType::MUX, unsigned(idx), func, ctx);
    mux->init = init;
    mux->queue_size = queue_size;
    // Stays set only while every muxer added so far is RTP. The double negation matters: an is_rtp
    // of 2 would otherwise give 1 & 2 = 0 and clear the flag for an RTP muxer.
    sch->all_rtp &= !!is_rtp;
    return idx;
}

int add_muxer_stream(Scheduler *sch, unsigned mux_idx)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    SchMuxStream ms = {};
    ms.pre_start = fifo_alloc(kPreStartEntries, sizeof(Packet *), 0);
    if (!ms.pre_start)
        return -ENOMEM;
    // Default limits, which set_muxer_stream_buffering() can replace.
    ms.buffer_packets_limit = SCH_DEFAULT_BUFFER_PACKETS;
    ms.buffer_bytes_limit = int64_t(SCH_DEFAULT_BUFFER_BYTES);
    ms.sent_until_us = NOPTS;
    ms.flow_may_run = -1;
    // The stream is copied into the array and the copy takes over the fifo. If that fails, the
    // local variable is still the owner and has to free it.
    int ret = append(&mux->streams, &mux->nb_streams, ms);
    if (ret < 0) {
        fifo_free(&ms.pre_start);
        return ret;
    }
    return int(mux->nb_streams - 1);
}

void set_muxer_stream_buffering(Scheduler *sch, unsigned mux_idx, unsigned stream_idx,
                                size_t bytes_limit, int packets_limit)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    zm_assert(stream_idx < mux->nb_streams);
    SchMuxStream &ms = mux->streams[stream_idx];
    // Clamped because the limit is stored signed: a 64-bit SIZE_MAX, used as "no limit", would
    // otherwise turn into -1.
    ms.buffer_bytes_limit = bytes_limit > size_t(INT64_MAX) ? INT64_MAX : int64_t(bytes_limit);
    ms.buffer_packets_limit = packets_limit;
}

int add_muxer_heartbeat_target(Scheduler *sch, unsigned mux_idx, unsigned stream_idx,
                               unsigned dec_idx)
{
    zm_assert(mux_idx < sch->nb_mux);
    SchMux *mux = sch->mux[mux_idx];
    zm_assert(stream_idx < mux->nb_streams);
    zm_assert(dec_idx < sch->nb_dec);
    SchMuxStream &ms = mux->streams[stream_idx];
    // Duplicates are not filtered, so adding a decoder twice lists it twice.
    int ret = append(&ms.heartbeat_decoders, &ms.nb_heartbeat_decoders, uint32_t(dec_idx));
    if (ret < 0)
        return ret;
    // One packet serves all streams of the muxer and is allocated with the first target.
    if (!mux->heartbeat_packet)
        mux->heartbeat_packet = packet_alloc();
    return mux->heartbeat_packet ? 0 : -ENOMEM;
}

int add_encoder_sync_queue(Scheduler *sch, int64_t buf_size_us, void *logctx)
{
    SchEncSyncQueue *sq = new (std::nothrow) SchEncSyncQueue;
    if (!sq)
        return -ENOMEM;
    sq->sq = sq_alloc(SYNC_QUEUE_FRAMES, buf_size_us, logctx);
    sq->frame = frame_alloc();
    // Once appended, the record belongs to the scheduler; until then a failure has to free it
    // here.
    int ret = sq->sq && sq->frame ? append(&sch->sq_enc, &sch->nb_sq_enc, sq) : -ENOMEM;
    if (ret < 0) {
        free_sq(sq);
        return ret;
    }
    return int(sch->nb_sq_enc - 1);
}

int attach_encoder_to_sync_queue(Scheduler *sch, unsigned sq_idx, unsigned enc_idx, int limiting,
                                 int64_t max_frames)
{
    zm_assert(sq_idx < sch->nb_sq_enc);
    zm_assert(enc_idx < sch->nb_enc);
    SchEncSyncQueue *sq = sch->sq_enc[sq_idx];
    SchEnc *enc = sch->enc[enc_idx];
    // An encoder can join one sync queue at most; a negative index means none yet.
    zm_assert(enc->sq_idx[0] < 0);
    int ret = append(&sq->enc_idx, &sq->nb_enc_idx, enc_idx);
    if (ret < 0)
        return ret;
    ret = sq_add_stream(sq->sq, limiting);
    if (ret < 0) {
        // Takes back the entry just appended, so the list does not name an encoder the sync queue
        // knows nothing about.
        sq->nb_enc_idx--;
        return ret;
    }
    // The pair holds the sync queue's index and the encoder's stream index inside that queue.
    enc->sq_idx[0] = int(sq_idx);
    enc->sq_idx[1] = ret;
    // INT64_MAX means no limit. A negative count becomes 0, as a cast of -1 to unsigned would give
    // an enormous limit instead.
    if (max_frames != INT64_MAX)
        sq_limit_frames(sq->sq, unsigned(ret), max_frames < 0 ? 0 : uint64_t(max_frames));
    return 0;
}

int set_sdp_filename(Scheduler *sch, const char *filename)
{
    // The copy is made first, so the previous name survives if memory runs out.
    char *copy = mem_strdup(filename);
    if (!copy)
        return -ENOMEM;
    mem_free(sch->sdp_filename);
    sch->sdp_filename = copy;
    return 0;
}

void set_sdp_writer(Scheduler *sch, SchSdpWriteFunc func, void *opaque)
{
    sch->sdp_write = func;
    // The pointer is only stored; scheduler_destroy() does not free it.
    sch->sdp_opaque = opaque;
}

int scheduler_connect(Scheduler *sch, SchedulerNode src, SchedulerNode dst)
{
    zm_assert(connection_allowed(src.type, dst.type));
    // The slot lies in the consuming node, so growing the producer's destination list below cannot
    // move it. It is filled last, and a failed append leaves the input unconnected.
    SchedulerNode *slot = src_slot_of(sch, dst);
    zm_assert_text(slot->type == SchNodeType::NONE, "a node input has one source only");

    if (src.type == SchNodeType::FILTER_OUT) {
        zm_assert(src.idx < sch->nb_filters);
        SchFilterGraph *fg = sch->filters[src.idx];
        zm_assert(src.idx_stream < fg->nb_outputs);
        SchFilterOut &out = fg->outputs[src.idx_stream];
        zm_assert_text(out.dst.type == SchNodeType::NONE, "a filtergraph output has one sink");
        out.dst = dst;
    } else {
        int ret = dst_list_append(dst_list_of(sch, src), dst);
        if (ret < 0)
            return ret;
    }
    *slot = src;
    return 0;
}

int scheduler_start(Scheduler *sch)
{
    zm_assert(sch->state.load() == SCH_STATE_UNINIT);
    int ret = check_setup(sch);
    if (ret < 0)
        return ret;

    {
        std::lock_guard<std::mutex> lock(sch->start_lock);
        // Must come before anything is launched: scheduler_stop() does nothing in any other state,
        // so the failure path below could not join threads that were already running.
        sch->state.store(SCH_STATE_STARTED);
        for (unsigned i = 0; ret >= 0 && i < sch->nb_mux; i++) {
            SchMux *mux = sch->mux[i];
            // Covers muxers whose streams are all ready by now, including one without streams,
            // where 0 equals 0.
            if (mux->nb_streams_ready == mux->nb_streams)
                ret = mux_init(sch, mux);
        }
    }
    if (ret >= 0)
        ret = start_tasks(sch);
    if (ret < 0) {
        // Joins the threads started so far and finishes the tasks that never ran. The original
        // error is returned, not the one from stopping.
        scheduler_stop(sch, nullptr);
        return ret;
    }
    schedule_update(sch);
    return 0;
}

int scheduler_wait(Scheduler *sch, int64_t timeout_us, int64_t *transcode_ts)
{
    int done;
    {
        std::unique_lock<std::mutex> lock(sch->finish_lock);
        // A failure ends the wait as well, since the muxers might then never all finish. With no
        // muxers the condition holds at once.
        auto finished = [sch] { return sch->nb_mux_done >= sch->nb_mux || sch->failed; };
        // A timeout of zero or less only polls.
        if (!finished() && timeout_us > 0) {
            auto deadline =
                std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
            // The predicate is tested again after each wake-up, so spurious ones do not end the
            // wait early, and the steady clock keeps the deadline unaffected by changes to the
            // system time.
            sch->finish_cond.wait_until(lock, deadline, finished);
        }
        done = finished();
    }
    if (transcode_ts)
        *transcode_ts = sch->last_dts.load();
    return done;
}

int scheduler_stop(Scheduler *sch, int64_t *finish_ts)
{
    if (sch->state.load() != SCH_STATE_STARTED)
        return 0;
    // Set before the gates open, so that a worker released by them finds the request to stop.
    sch->stopping.store(1);
    unblock_all_gates(sch);

    // Workers that stop on request answer ERR_EXIT; a real failure of another one must not
    // hide behind that, or a failed run would end as a clean exit.
    int ret = 0;
    // Keeps the first real failure. ERR_EXIT followed by -EIO gives -EIO, and a later -ENOMEM does
    // not replace it.
    auto combine = [&ret](int r) {
        if (r < 0 && (ret == 0 || ret == ERR_EOF || ret == ERR_EXIT))
            ret = r;
    };
    // Tasks are stopped from the sources towards the muxers. A task that never ran passes on its
    // end of stream here, before the stages after it are joined.
    for (unsigned i = 0; i < sch->nb_demux; i++)
        combine(task_stop(sch, &sch->demux[i]->task));
    for (unsigned i = 0; i < sch->nb_dec; i++)
        combine(task_stop(sch, &sch->dec[i]->task));
    for (unsigned i = 0; i < sch->nb_filters; i++)
        combine(task_stop(sch, &sch->filters[i]->task));
    for (unsigned i = 0; i < sch->nb_enc; i++)
        combine(task_stop(sch, &sch->enc[i]->task));
    for (unsigned i = 0; i < sch->nb_mux; i++)
        combine(task_stop(sch, &sch->mux[i]->task));

    // Read after all joins, when no worker can move the times any more.
    if (finish_ts)
        *finish_ts = last_output_time(sch);
    // Makes a second call, such as the one from scheduler_destroy(), return early. Without it the
    // joined tasks would go through task_finished() again and trip the muxer count assertion.
    sch->state.store(SCH_STATE_STOPPED);
    return ret == ERR_EOF ? 0 : ret;
}

// The flag is atomic, so workers can poll it without taking a lock.
bool scheduler_stopping(const Scheduler *sch) { return sch->stopping.load() != 0; }

// The scheduler owns the pipeline's worker threads and every queue between them. Set-up code
// registers demuxers, decoders, filtergraphs, encoders and muxers as nodes and connects them;
// once started, each node runs one thread that only talks to the scheduler: it receives its
// input and sends its output through the calls below. The scheduler bounds every queue, keeps
// the outputs within about 100 ms of media time of each other by pausing sources that are
// ahead, holds packets for a muxer until all its streams are ready, and carries end of stream
// downstream (a source finished) and upstream (a consumer stopped accepting).
#pragma once

#include <cstddef>
#include <cstdint>

struct Packet;
struct Frame;
struct Scheduler;

enum class SchNodeType : int {
    NONE = 0,
    DEMUX = 1,
    MUX = 2,
    DEC = 3,
    ENC = 4,
    FILTER_IN = 5, // an input of a filtergraph; also the kind of a filtergraph's own task
    FILTER_OUT = 6,
};

// One endpoint: the node of a kind, and the stream, output or input within it.
struct SchedulerNode {
    SchNodeType type;
    unsigned idx;
    unsigned idx_stream;
};

constexpr SchedulerNode sch_demux_stream(unsigned demux, unsigned stream)
{
    return {SchNodeType::DEMUX, demux, stream};
}
constexpr SchedulerNode sch_mux_stream(unsigned mux, unsigned stream)
{
    return {SchNodeType::MUX, mux, stream};
}
constexpr SchedulerNode sch_dec_in(unsigned dec)
{
    return {SchNodeType::DEC, dec, 0};
}
constexpr SchedulerNode sch_dec_out(unsigned dec, unsigned out)
{
    return {SchNodeType::DEC, dec, out};
}
constexpr SchedulerNode sch_enc(unsigned enc)
{
    return {SchNodeType::ENC, enc, 0};
}
constexpr SchedulerNode sch_filter_in(unsigned fg, unsigned in)
{
    return {SchNodeType::FILTER_IN, fg, in};
}
constexpr SchedulerNode sch_filter_out(unsigned fg, unsigned out)
{
    return {SchNodeType::FILTER_OUT, fg, out};
}

// A worker's thread body; `arg` is the worker's own context. A negative result (other than
// ERR_EOF) is a failure that ends the run.
using SchThreadFunc = int (*)(void *arg);
// Writes a muxer's header once all its streams are ready; `arg` is the muxer's context.
using SchMuxInitFunc = int (*)(void *arg);
// Opens an encoder from its first frame; `arg` is the encoder's context. A positive result is
// the fixed audio frame size the encoder needs (the encoder then belongs to a sync queue).
using SchEncOpenFunc = int (*)(void *arg, const Frame *frame);
// Produces the SDP of every output once all headers are written; `filename` may be null.
using SchSdpWriteFunc = int (*)(void *opaque, const char *filename);

// demuxer_send flag: stream copy of this packet's stream has ended; muxer destinations get end
// of stream instead of the packet.
inline constexpr unsigned DEMUX_SEND_COPY_EOF = 1;

// Queue capacities: packets into a decoder (and a muxer by default), frames into an encoder or
// a filtergraph.
inline constexpr unsigned SCH_DEC_QUEUE_PACKETS = 8;
inline constexpr unsigned SCH_MUX_QUEUE_PACKETS = 8;
inline constexpr unsigned SCH_FRAME_QUEUE_FRAMES = 2;

// Per muxer stream limits of the buffer that holds packets until the muxer starts:
// "max_muxing_queue_size" packets, applied once "muxing_queue_data_threshold" bytes are held.
inline constexpr int SCH_DEFAULT_BUFFER_PACKETS = 128;
inline constexpr size_t SCH_DEFAULT_BUFFER_BYTES = 50 * 1024 * 1024;

// A new scheduler, or null when out of memory.
Scheduler *scheduler_create();
// Stops the scheduler (when running) and frees everything it owns; sets *sch to null.
void scheduler_destroy(Scheduler **sch);

// Set-up, before scheduler_start, from the main thread. Indices out of range are programming
// errors that abort. Each add_* returns the new index or -ENOMEM.
int add_demuxer(Scheduler *sch, SchThreadFunc func, void *ctx);
int add_demuxer_stream(Scheduler *sch, unsigned demux_idx);
// `send_end_ts`: the decoder answers input-loop flushes with the end time it decoded.
int add_decoder(Scheduler *sch, SchThreadFunc func, void *ctx, int send_end_ts);
int add_decoder_output(Scheduler *sch, unsigned dec_idx);
// `open_cb` may be null (subtitle encoders).
int add_encoder(Scheduler *sch, SchThreadFunc func, void *ctx, SchEncOpenFunc open_cb);
int add_filtergraph(Scheduler *sch, unsigned nb_inputs, unsigned nb_outputs, SchThreadFunc func,
                    void *ctx);
// Drops a graph that set-up decided not to run: no thread, no queue, counts as finished.
void remove_filtergraph(Scheduler *sch, unsigned fg_idx);
// `is_rtp`: the output is RTP (when every output is, no muxer starts before the SDP is made).
// `queue_size` 0 means the default of SCH_MUX_QUEUE_PACKETS.
int add_muxer(Scheduler *sch, SchThreadFunc func, SchMuxInitFunc init, void *ctx, int is_rtp,
              unsigned queue_size);
int add_muxer_stream(Scheduler *sch, unsigned mux_idx);
void set_muxer_stream_buffering(Scheduler *sch, unsigned mux_idx, unsigned stream_idx,
                                size_t bytes_limit, int packets_limit);
int add_muxer_heartbeat_target(Scheduler *sch, unsigned mux_idx, unsigned stream_idx,
                               unsigned dec_idx);
// A sync queue of frames in front of encoders; `buf_size_us` as in sq_alloc.
int add_encoder_sync_queue(Scheduler *sch, int64_t buf_size_us, void *logctx);
// `max_frames` INT64_MAX = no limit. 0 or -ENOMEM.
int attach_encoder_to_sync_queue(Scheduler *sch, unsigned sq_idx, unsigned enc_idx, int limiting,
                                 int64_t max_frames);
// Stores a copy (replacing an earlier one). 0 or -ENOMEM.
int set_sdp_filename(Scheduler *sch, const char *filename);
// The function that writes the SDP; without one the SDP step succeeds doing nothing.
void set_sdp_writer(Scheduler *sch, SchSdpWriteFunc func, void *opaque);
// Allowed pairs: demuxer stream -> muxer stream or decoder; decoder output -> encoder or
// filtergraph input; encoder -> muxer stream or (loopback) decoder; filtergraph output ->
// encoder or another graph's input. Anything else aborts. 0 or -ENOMEM.
int scheduler_connect(Scheduler *sch, SchedulerNode src, SchedulerNode dst);

// Run control, main thread. Start checks the set-up (-EINVAL with a message naming the node),
// creates the muxer queues, initialises the muxers that are ready and starts the threads; on
// failure everything started is stopped again.
int scheduler_start(Scheduler *sch);
// Waits up to `timeout_us` (monotonic clock). True when every muxer has finished or a task
// failed. `transcode_ts` (may be null) gets the furthest output time in microseconds.
int scheduler_wait(Scheduler *sch, int64_t timeout_us, int64_t *transcode_ts);
// Whether a stop was requested; blocking loops of the workers end when it is.
bool scheduler_stopping(const Scheduler *sch);
// Makes every worker return, joins them and returns the first failure (ERR_EOF counts as
// success). `finish_ts` (may be null) gets the last output time. 0 unless started.
int scheduler_stop(Scheduler *sch, int64_t *finish_ts);

// Worker side: each call is made only by the worker of the node it names.

// Sends `pkt` (moved) to every consumer of its stream. A packet with stream index -1 and no
// data is an input-loop flush: it returns with the largest end time the decoders answered in
// its pts and time_base. ERR_EOF when no consumer takes the stream any more; ERR_EXIT when the
// scheduler is stopping.
int demuxer_send(Scheduler *sch, unsigned demux_idx, Packet *pkt, unsigned flags);
// Next input packet into the blank `pkt`, or ERR_EOF. After serving a flush the worker leaves
// the stream's end time in pkt's pts and time_base for the next call.
int decoder_receive(Scheduler *sch, unsigned dec_idx, Packet *pkt);
// Sends `frame` (moved; null = end of stream) to the output's consumers; ERR_EOF once none is
// left.
int decoder_send(Scheduler *sch, unsigned dec_idx, unsigned out_idx, Frame *frame);
int encoder_receive(Scheduler *sch, unsigned enc_idx, Frame *frame);
int encoder_send(Scheduler *sch, unsigned enc_idx, Packet *pkt);
// `*in_idx`: the input wanted (the input count for any); on success the input the frame came
// from (the input count for a command frame). -EAGAIN when any input is wanted and none has a
// frame; ERR_EOF when nothing more will arrive.
int filter_receive(Scheduler *sch, unsigned fg_idx, unsigned *in_idx, Frame *frame);
void filter_receive_done(Scheduler *sch, unsigned fg_idx, unsigned in_idx);
// Sends `frame` (moved; null = end of stream) to the output's consumer.
int filter_send(Scheduler *sch, unsigned fg_idx, unsigned out_idx, Frame *frame);
// Any thread: queues a command frame on the graph's control stream.
int filter_send_command(Scheduler *sch, unsigned fg_idx, Frame *frame);
void filter_want_any_input(Scheduler *sch, unsigned fg_idx);
// One more stream of the muxer is ready; the last one initialises and starts the muxer.
int muxer_stream_ready(Scheduler *sch, unsigned mux_idx, unsigned stream_idx);
// Next packet with its stream in pkt->stream_index; ERR_EOF with the stream that just ended, or
// with -1 once every stream has.
int muxer_receive(Scheduler *sch, unsigned mux_idx, Packet *pkt);
void muxer_receive_done(Scheduler *sch, unsigned mux_idx, unsigned stream_idx);
// Copies the packet's properties (no payload) to the stream's heartbeat decoders; never blocks:
// a decoder whose queue is full misses this heartbeat.
int muxer_send_heartbeat(Scheduler *sch, unsigned mux_idx, unsigned stream_idx,
                         const Packet *pkt);

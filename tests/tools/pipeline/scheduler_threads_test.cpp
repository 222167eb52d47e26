/*
 * Runs small pipelines on real scheduler threads and checks what reaches the muxers, in what
 * order, and how the run ends. Every worker gets a context struct with its settings and counters;
 * SchedulerTest owns these contexts, connects the nodes, then starts, waits for and stops the
 * scheduler. Plain counters are read once the workers have ended, and a Latch orders the steps
 * that must happen during a run. The last tests check setups that scheduler_start has to refuse,
 * or accept after a graph was removed.
 */
#include "tools/pipeline/scheduler.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/packet/packet.h"
#include "tests/tools/output/recording_muxer.h"
#include "tests/tools/pipeline/thread_log.h"
#include "util/class.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/timestamp.h"

namespace {

// A one-shot gate between the test and a worker.
class Latch {
  public:
    // Once open, the latch stays open, so a wait() that comes later returns at once. The flag is
    // set under the mutex; otherwise a waiter that has just checked it could miss the
    // notification.
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers both a latch opened before the wait and a wakeup without a
        // notification.
        cond_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};

// This pointer is compared but not followed. It travels in a packet's opaque field so that
// dec_worker can tell a heartbeat from a flush.
void *const kHeartbeatMark = reinterpret_cast<void *>(2);
constexpr Rational kMs = {1, 1000};
constexpr int64_t kStep = 10; // packet duration, milliseconds

// A demuxer that sends packets of kStep ms on each stream, optionally an input-loop flush at
// the end.
struct DemuxCtx {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    int nb_streams = 1;
    int nb_packets = 0;
    std::vector<int64_t> dts;    // replaces the regular timestamps when not empty
    std::vector<int64_t> offset; // added to each stream's timestamps
    // Linux limits a thread name to 16 bytes including the final zero.
    char thread_name[16] = {};
    bool slow = false;
    bool flush_at_end = false;
    // When set, the worker sends nothing until the test opens this latch; null means it starts at
    // once.
    Latch *wait_before = nullptr;
    Latch *done = nullptr;
    // Results, read after the run.
    int sent = 0;
    // Keeps the true result of the last send. The worker's own return value turns ERR_EOF into 0,
    // so a test could not see it there.
    int last_ret = 0;
    int64_t flush_pts = 0;
    Rational flush_tb = {0, 1};
};

// Sends in rounds, packet i of every stream before packet i + 1 of any: 2 streams and 3 packets
// make 6 sends. Stops at the first failure and returns it, which includes ERR_EOF.
int send_all(DemuxCtx *c, Packet *pkt)
{
    int n = c->dts.empty() ? c->nb_packets : int(c->dts.size());
    for (int i = 0; i < n; i++) {
        for (int s = 0; s < c->nb_streams; s++) {
            if (packet_new(pkt, 16) < 0)
                return -ENOMEM;
            // Regular timestamps are multiples of the duration, so packet 3 stands at 30 ms and
            // ends where packet 4 begins.
            pkt->dts = pkt->pts = c->dts.empty() ? i * kStep : c->dts[i];
            // A packet without a timestamp must stay without one; adding an offset to NOPTS would
            // make a false time out of it.
            if (!c->offset.empty() && pkt->dts != NOPTS)
                pkt->dts = pkt->pts = pkt->dts + c->offset[s];
            pkt->duration = kStep;
            pkt->time_base = kMs;
            pkt->stream_index = s;
            int ret = demuxer_send(c->sch, c->idx, pkt, 0);
            if (ret < 0)
                return ret;
            // Counts accepted packets only, so a refused one does not show in `sent`.
            c->sent++;
            // Slows the worker in real time. The timestamps stay the same, so the flow control
            // sees a stream that lags behind.
            if (c->slow)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return 0;
}

// Waits if told to, sends everything, optionally adds the flush, then publishes its results and
// opens `done`.
int demux_worker(void *arg)
{
    DemuxCtx *c = static_cast<DemuxCtx *>(arg);
    // The name is read from inside the thread, where the scheduler's choice can be seen.
    pthread_getname_np(pthread_self(), c->thread_name, sizeof c->thread_name);
    if (c->wait_before)
        c->wait_before->wait();
    Packet *pkt = packet_alloc();
    int ret = pkt ? send_all(c, pkt) : -ENOMEM;
    if (ret >= 0 && c->flush_at_end) {
        // Clearing the packet removes whatever it still holds, since a flush is a packet without
        // data and with stream index -1. The send writes the answer into the same packet, and the
        // next lines read it from there.
        packet_unref(pkt);
        pkt->stream_index = -1;
        ret = demuxer_send(c->sch, c->idx, pkt, 0);
        c->flush_pts = pkt->pts;
        c->flush_tb = pkt->time_base;
    }
    // Stored before `done` opens, so a test that has waited on the latch may read it.
    c->last_ret = ret;
    packet_free(&pkt);
    if (c->done)
        c->done->open();
    // End of file from a send means that nobody takes packets any more, which is a normal ending
    // for a demuxer.
    return ret == ERR_EOF ? 0 : ret;
}

// A decoder that turns each packet into a frame with one small buffer.
struct DecCtx {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    int64_t answer = NOPTS; // end time given back for an input-loop flush
    Rational answer_tb = kMs;
    Latch *wait_before = nullptr;
    int packets = 0, heartbeats = 0, flushes = 0;
};

// Passes the packet's timing on unchanged, so the timestamps at the muxer can be compared with
// those the demuxer sent.
int decode_one(DecCtx *c, const Packet *pkt, Frame *frame)
{
    frame->pts = pkt->pts;
    frame->time_base = pkt->time_base;
    frame->duration = pkt->duration;
    frame->buf[0] = buffer_alloc(4);
    if (!frame->buf[0])
        return -ENOMEM;
    frame->data[0] = frame->buf[0]->data;
    return decoder_send(c->sch, c->idx, 0, frame);
}

// Handles three kinds of packet until the receive call fails. A heartbeat has no data either, so
// the mark must be tested before the empty packet is taken for a flush.
int dec_worker(void *arg)
{
    DecCtx *c = static_cast<DecCtx *>(arg);
    if (c->wait_before)
        c->wait_before->wait();
    Packet *pkt = packet_alloc();
    Frame *frame = frame_alloc();
    int ret = 0;
    while (ret >= 0) {
        ret = decoder_receive(c->sch, c->idx, pkt);
        if (ret < 0)
            break;
        if (pkt->opaque == kHeartbeatMark) {
            c->heartbeats++;
        } else if (!pkt->buf && !pkt->data) {
            c->flushes++;
            // The answer to a flush stays in the packet, which goes back to the scheduler with the
            // next decoder_receive call.
            pkt->pts = c->answer;
            pkt->time_base = c->answer_tb;
        } else {
            c->packets++;
            ret = decode_one(c, pkt, frame);
        }
    }
    packet_free(&pkt);
    frame_free(&frame);
    return ret == ERR_EOF ? 0 : ret;
}

// An encoder that turns each frame into a packet; it may fail after some frames.
struct EncCtx {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    // Number of frames encoded before the failure; negative means never, and 0 fails on the first
    // frame.
    int fail_after = -1;
    int frames = 0;
    std::atomic<int> opens{0};
};

// Leaves the frame alone and only counts, so a test can check that the encoder is opened once and
// not per frame.
int enc_open(void *arg, const Frame *)
{
    static_cast<EncCtx *>(arg)->opens++;
    return 0;
}

int encode_one(EncCtx *c, Frame *frame, Packet *pkt)
{
    int ret = packet_new(pkt, 8);
    if (ret < 0)
        return ret;
    pkt->pts = pkt->dts = frame->pts;
    pkt->duration = frame->duration;
    pkt->time_base = frame->time_base;
    // The timing has been copied by now, so the frame can be emptied for the next receive call.
    frame_unref(frame);
    return encoder_send(c->sch, c->idx, pkt);
}

int enc_worker(void *arg)
{
    EncCtx *c = static_cast<EncCtx *>(arg);
    Packet *pkt = packet_alloc();
    Frame *frame = frame_alloc();
    int ret = 0;
    while (ret >= 0) {
        ret = encoder_receive(c->sch, c->idx, frame);
        if (ret < 0)
            break;
        // Tested before the frame is counted: with a limit of 3, three frames are encoded and the
        // fourth ends the worker with -EIO.
        if (c->fail_after >= 0 && c->frames >= c->fail_after) {
            ret = -EIO;
            break;
        }
        c->frames++;
        ret = encode_one(c, frame, pkt);
    }
    frame_free(&frame);
    packet_free(&pkt);
    return ret == ERR_EOF ? 0 : ret;
}

using zm_test::Received;
using MuxCtx = zm_test::RecordingMuxer;

// A filtergraph: a source of frames without inputs, or a pass-through of its one input.
struct FilterCtx {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    // Also the index under which commands arrive, one past the last real input: 0 for a source and
    // 1 for a graph with one input.
    unsigned nb_inputs = 0;
    int nb_frames = 0;
    bool slow = false;
    int stop_after = 0; // pass-through: frames taken before closing the input (0 = never)
    int frames = 0, commands = 0;
};

int make_frame(Frame *frame, int64_t pts)
{
    frame->pts = pts;
    frame->time_base = kMs;
    frame->duration = kStep;
    frame->buf[0] = buffer_alloc(4);
    if (!frame->buf[0])
        return -ENOMEM;
    frame->data[0] = frame->buf[0]->data;
    return 0;
}

// Looks for a command before making each frame. Having no inputs, it asks for index nb_inputs, the
// command slot, and takes -EAGAIN as "nothing there, go on and produce".
int source_graph_worker(void *arg)
{
    FilterCtx *c = static_cast<FilterCtx *>(arg);
    Frame *frame = frame_alloc();
    int ret = 0;
    // The loop header does not advance i, because a round that received a command has made no
    // frame. The step is taken in the make_frame call below.
    for (int i = 0; i < c->nb_frames && ret >= 0;) {
        unsigned in = c->nb_inputs;
        ret = filter_receive(c->sch, c->idx, &in, frame);
        if (ret >= 0) { // a command
            c->commands++;
            frame_unref(frame);
            continue;
        }
        if (ret != -EAGAIN)
            break;
        ret = make_frame(frame, i++ * kStep);
        if (ret >= 0)
            ret = filter_send(c->sch, c->idx, 0, frame);
        c->frames++;
        if (c->slow)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    frame_free(&frame);
    return ret == ERR_EOF ? 0 : ret;
}

// Asks for input 0 each time and sends frames on as they are. The receive call changes `in` when
// it delivers a command instead, so the index has to be checked before the frame is used.
int pass_graph_worker(void *arg)
{
    FilterCtx *c = static_cast<FilterCtx *>(arg);
    Frame *frame = frame_alloc();
    int ret = 0;
    while (ret >= 0) {
        unsigned in = 0;
        ret = filter_receive(c->sch, c->idx, &in, frame);
        if (ret < 0)
            break;
        if (in == c->nb_inputs) {
            c->commands++;
            frame_unref(frame);
            continue;
        }
        c->frames++;
        ret = filter_send(c->sch, c->idx, 0, frame);
        // The frame that reaches the limit has already been sent, so exactly stop_after frames
        // pass. With 0 the test cannot hold, as `frames` is at least 1 here. The loop goes on
        // until the receive call reports the end.
        if (c->frames == c->stop_after)
            filter_receive_done(c->sch, c->idx, 0);
    }
    frame_free(&frame);
    return ret == ERR_EOF ? 0 : ret;
}

// In the order the muxer received them (stream 0 slow, stream 1 fast), a fast packet is only
// sent once the slow stream has output within the tolerance of where the fast one stood.
// `in_flight` fast packets may already be on their way between the paused node and the muxer
// when the pause is decided.
void expect_fast_held_back(const std::vector<Received> &got, int slow_total, size_t in_flight)
{
    // NOPTS until the slow stream has delivered something.
    int64_t slow_end_us = NOPTS;
    int slow_left = slow_total;
    std::vector<int64_t> fast_ends_us;
    for (const Received &r : got) {
        // The end of the packet in microseconds: dts 90 with 10 ms of duration ends at 100000.
        int64_t end_us = (r.dts + kStep) * 1000;
        if (r.stream == 0) {
            slow_end_us = end_us;
            slow_left--;
            continue;
        }
        // The first fast packets are exempt because they may have left before any pause. After the
        // last slow packet nothing holds the fast stream back, so checking stops there too.
        if (fast_ends_us.size() > in_flight && slow_left > 0) {
            ASSERT_NE(slow_end_us, NOPTS) << "fast packet at " << r.dts;
            // Looks back to the fast packet that the pause was decided on. With 8 earlier fast
            // packets and 5 in flight this is index 2; with none in flight it is the packet just
            // before.
            int64_t decided_at = fast_ends_us[fast_ends_us.size() - 1 - in_flight];
            // The lead must stay under a tenth of a second: with the slow stream at 10000, a fast
            // end of 100000 passes and 110000 does not.
            EXPECT_LE(decided_at - slow_end_us, 99999) << "fast packet at " << r.dts;
        }
        fast_ends_us.push_back(end_us);
    }
}

class SchedulerTest : public ::testing::Test {
  protected:
    // Runs before the fixture's members are destroyed, so the contexts outlive the scheduler whose
    // workers point at them.
    void TearDown() override { scheduler_destroy(&sch); }

    DemuxCtx &add_demux(int nb_streams, int nb_packets)
    {
        DemuxCtx &c = demuxers.emplace_back();
        c.sch = sch;
        c.nb_streams = nb_streams;
        c.nb_packets = nb_packets;
        // The worker gets the address of the context, so tests may still change its settings
        // through the returned reference up to the start.
        c.idx = unsigned(add_demuxer(sch, demux_worker, &c));
        for (int s = 0; s < nb_streams; s++)
            EXPECT_EQ(add_demuxer_stream(sch, c.idx), s);
        return c;
    }
    // With `ready` false the streams are not announced, and packets sent to them are held back
    // until make_ready is called.
    MuxCtx &add_mux(int nb_streams, bool ready = true)
    {
        MuxCtx &c = muxers.emplace_back();
        c.sch = sch;
        c.nb_streams = nb_streams;
        c.idx = unsigned(
            add_muxer(sch, zm_test::recording_mux_worker, zm_test::recording_mux_init, &c, 0, 0));
        for (int s = 0; s < nb_streams; s++)
            EXPECT_EQ(add_muxer_stream(sch, c.idx), s);
        if (ready)
            make_ready(c);
        return c;
    }
    void make_ready(MuxCtx &c)
    {
        for (int s = 0; s < c.nb_streams; s++)
            EXPECT_EQ(muxer_stream_ready(sch, c.idx, unsigned(s)), 0);
    }
    DecCtx &add_dec(bool send_end_ts = false)
    {
        DecCtx &c = decoders.emplace_back();
        c.sch = sch;
        c.idx = unsigned(add_decoder(sch, dec_worker, &c, send_end_ts));
        return c;
    }
    EncCtx &add_enc()
    {
        EncCtx &c = encoders.emplace_back();
        c.sch = sch;
        c.idx = unsigned(add_encoder(sch, enc_worker, &c, enc_open));
        return c;
    }
    FilterCtx &add_graph(unsigned nb_inputs, unsigned nb_outputs, SchThreadFunc worker)
    {
        FilterCtx &c = graphs.emplace_back();
        c.sch = sch;
        c.nb_inputs = nb_inputs;
        c.idx = unsigned(add_filtergraph(sch, nb_inputs, nb_outputs, worker, &c));
        return c;
    }
    void connect(SchedulerNode src, SchedulerNode dst)
    {
        // A failed assertion here leaves only this helper; the calling test still goes on.
        ASSERT_EQ(scheduler_connect(sch, src, dst), 0);
    }
    // demux stream -> decoder -> encoder -> muxer stream
    void transcode_path(const DemuxCtx &d, unsigned stream, const DecCtx &dec, const EncCtx &enc,
                        const MuxCtx &mux, unsigned mux_stream)
    {
        connect(sch_demux_stream(d.idx, stream), sch_dec_in(dec.idx));
        connect(sch_dec_out(dec.idx, 0), sch_enc(enc.idx));
        connect(sch_enc(enc.idx), sch_mux_stream(mux.idx, mux_stream));
    }
    // demux stream -> decoder -> graph -> encoder -> muxer stream
    void graph_path(const DemuxCtx &d, const DecCtx &dec, const FilterCtx &fg, const EncCtx &enc,
                    const MuxCtx &mux)
    {
        connect(sch_demux_stream(d.idx, 0), sch_dec_in(dec.idx));
        connect(sch_dec_out(dec.idx, 0), sch_filter_in(fg.idx, 0));
        connect(sch_filter_out(fg.idx, 0), sch_enc(enc.idx));
        connect(sch_enc(enc.idx), sch_mux_stream(mux.idx, 0));
    }
    // Waits until the pipeline is done and stops it; the combined result.
    int finish()
    {
        // The wait has a time limit and returns false when the pipeline is not done yet, so it is
        // repeated.
        while (!scheduler_wait(sch, 100000, nullptr)) {
        }
        return scheduler_stop(sch, &finish_ts);
    }
    // Starts and finishes, with a demuxer ended by the stop itself counted as the clean exit it
    // is for the program.
    int run()
    {
        // A failed start is returned as it is, without a wait that might have nothing to end it.
        int ret = scheduler_start(sch);
        if (ret >= 0)
            ret = finish();
        return ret == ERR_EXIT ? 0 : ret;
    }

    Scheduler *sch = scheduler_create();
    // Deques, because adding at the end leaves references to earlier elements valid. The add
    // functions return such references, and the workers hold pointers to the same objects; a
    // vector would move them as it grows.
    std::deque<DemuxCtx> demuxers;
    std::deque<DecCtx> decoders;
    std::deque<EncCtx> encoders;
    std::deque<FilterCtx> graphs;
    std::deque<MuxCtx> muxers;
    int64_t finish_ts = NOPTS;
};

TEST_F(SchedulerTest, StreamCopyDeliversEveryPacketInOrder)
{
    ThreadLog log;
    DemuxCtx &d = add_demux(1, 50);
    MuxCtx &m = add_mux(1);
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));

    EXPECT_EQ(run(), 0);
    ASSERT_EQ(m.got.size(), 50u);
    for (size_t i = 0; i < m.got.size(); i++)
        EXPECT_EQ(m.got[i].dts, int64_t(i) * kStep);
    EXPECT_EQ(m.inits.load(), 1);
    // The end of the last packet: 490 ms plus 10 ms of duration is 500000 microseconds.
    EXPECT_EQ(finish_ts, 50 * kStep * 1000);
    // The name ends in the index of the demuxer, here the first one.
    EXPECT_STREQ(d.thread_name, "demux0");
    EXPECT_TRUE(log.contains("[SchDemux] Starting thread...\n"));
    EXPECT_TRUE(log.contains("[SchMux] Terminating thread with return code 0 (success)\n"));
}

TEST_F(SchedulerTest, TranscodePathCarriesEveryPacket)
{
    DemuxCtx &d = add_demux(1, 40);
    DecCtx &dec = add_dec();
    EncCtx &enc = add_enc();
    MuxCtx &m = add_mux(1);
    transcode_path(d, 0, dec, enc, m, 0);

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(dec.packets, 40);
    EXPECT_EQ(enc.frames, 40);
    // Forty frames, yet the open function runs a single time.
    EXPECT_EQ(enc.opens.load(), 1);
    ASSERT_EQ(m.got.size(), 40u);
    EXPECT_EQ(m.got.back().dts, 39 * kStep);
}

TEST_F(SchedulerTest, OneStreamFeedsSeveralConsumers)
{
    // The demuxer stream goes to a muxer and to two decoders; each gets every packet.
    DemuxCtx &d = add_demux(1, 30);
    MuxCtx &m = add_mux(3);
    // The copy takes muxer stream 0, so the two transcoded paths in the loop go to streams 1 and
    // 2.
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));
    for (unsigned i = 0; i < 2; i++) {
        DecCtx &dec = add_dec();
        EncCtx &enc = add_enc();
        transcode_path(d, 0, dec, enc, m, i + 1);
    }
    EXPECT_EQ(run(), 0);
    // Thirty packets on each of the three muxer streams.
    EXPECT_EQ(m.got.size(), 90u);
    for (const DecCtx &dec : decoders)
        EXPECT_EQ(dec.packets, 30);
}

TEST_F(SchedulerTest, FasterDemuxerWaitsForTheSlowerOne)
{
    DemuxCtx &slow = add_demux(1, 100);
    // The pause after each packet lets the other demuxer get far ahead unless the scheduler holds
    // it.
    slow.slow = true;
    DemuxCtx &fast = add_demux(1, 100);
    MuxCtx &m = add_mux(2);
    connect(sch_demux_stream(slow.idx, 0), sch_mux_stream(m.idx, 0));
    connect(sch_demux_stream(fast.idx, 0), sch_mux_stream(m.idx, 1));

    EXPECT_EQ(run(), 0);
    ASSERT_EQ(m.got.size(), 200u);
    // No worker sits between the demuxer and the muxer here, so no packets in flight are allowed
    // for.
    expect_fast_held_back(m.got, 100, 0);
}

TEST_F(SchedulerTest, FasterSourceGraphWaitsForTheSlowerOne)
{
    MuxCtx &m = add_mux(2);
    for (unsigned i = 0; i < 2; i++) {
        FilterCtx &fg = add_graph(0, 1, source_graph_worker);
        fg.nb_frames = 100;
        // The slow graph must be the one that feeds muxer stream 0, since expect_fast_held_back
        // takes that stream as the slow one.
        fg.slow = i == 0;
        EncCtx &enc = add_enc();
        connect(sch_filter_out(fg.idx, 0), sch_enc(enc.idx));
        connect(sch_enc(enc.idx), sch_mux_stream(m.idx, i));
    }
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(m.got.size(), 200u);
    // Frames already on their way through the encoder (its queue, the one it works on, the one
    // being sent) add to what the flow control allows.
    expect_fast_held_back(m.got, 100, 5);
}

TEST_F(SchedulerTest, DecodedFramesAndCommandsReachTheGraph)
{
    DemuxCtx &d = add_demux(1, 30);
    DecCtx &dec = add_dec();
    FilterCtx &fg = add_graph(1, 1, pass_graph_worker);
    EncCtx &enc = add_enc();
    MuxCtx &m = add_mux(1);
    graph_path(d, dec, fg, enc, m);
    Frame *command = frame_alloc();
    command->opaque = reinterpret_cast<void *>(3);
    // Sent before the start, so the command has to be kept until the graph's thread runs and asks
    // for it.
    EXPECT_EQ(filter_send_command(sch, fg.idx, command), 0);
    // The test still owns its frame after sending the command and frees it itself.
    frame_free(&command);

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fg.commands, 1);
    EXPECT_EQ(fg.frames, 30);
    EXPECT_EQ(m.got.size(), 30u);
}

TEST_F(SchedulerTest, PausedDecoderKeepsTakingPacketsButHoldsThemBack)
{
    // One input: its decoded stream starts 1 s ahead of its copied one. The decoder waits
    // while the demuxer runs on for the copied stream, so it must keep emptying its queue.
    DemuxCtx &d = add_demux(2, 100);
    // The first decoded frame ends at 1010 ms. With six in flight, the eighth frame at the muxer
    // is checked against it, so the copied stream must by then have reached more than 910 ms,
    // which in steps of 10 ms means 920 ms.
    d.offset = {1000, 0};
    DecCtx &dec = add_dec();
    EncCtx &enc = add_enc();
    MuxCtx &m = add_mux(2);
    // The copied stream goes to muxer stream 0, which makes it the slow one for the check at the
    // end.
    connect(sch_demux_stream(d.idx, 1), sch_mux_stream(m.idx, 0));
    transcode_path(d, 0, dec, enc, m, 1);

    EXPECT_EQ(run(), 0);
    ASSERT_EQ(m.got.size(), 200u);
    // All packets were decoded although the decoder was held back, so the pause delays frames and
    // loses none.
    EXPECT_EQ(dec.packets, 100);
    // Besides the frames on their way through the encoder, the decoder holds one.
    expect_fast_held_back(m.got, 100, 6);
}

TEST_F(SchedulerTest, GraphThatClosesItsInputEndsTheDecoder)
{
    DemuxCtx &d = add_demux(1, 1000);
    DecCtx &dec = add_dec();
    FilterCtx &fg = add_graph(1, 1, pass_graph_worker);
    // After five frames the graph closes its input. That end has to travel back to the decoder,
    // while the five frames still go forward to the muxer.
    fg.stop_after = 5;
    EncCtx &enc = add_enc();
    MuxCtx &m = add_mux(1);
    graph_path(d, dec, fg, enc, m);

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(fg.frames, 5);
    EXPECT_EQ(m.got.size(), 5u);
    // A decoder that went on would have taken all 1000 packets.
    EXPECT_LT(dec.packets, 1000);
}

TEST_F(SchedulerTest, ConsumerThatStopsEndsTheProducer)
{
    Latch done;
    DemuxCtx &d = add_demux(1, 1000);
    d.done = &done;
    MuxCtx &m = add_mux(1);
    // After five packets the muxer declares its stream finished and leaves.
    m.stop_after = 5;
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));

    ASSERT_EQ(scheduler_start(sch), 0);
    done.wait(); // before the stop, which would end the demuxer with ERR_EXIT
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(m.got.size(), 5u);
    // The sending side learns of this through the result of demuxer_send, long before its 1000
    // packets are used up.
    EXPECT_EQ(d.last_ret, ERR_EOF);
    EXPECT_LT(d.sent, 1000);
}

// A muxer ended by a size limit returns end of file: a normal ending, not logged as an error.
TEST_F(SchedulerTest, WorkerEndingWithEndOfFileIsNoError)
{
    ThreadLog log;
    DemuxCtx &d = add_demux(1, 1000);
    MuxCtx &m = add_mux(1);
    m.stop_after = 5;
    m.stop_result = ERR_EOF;
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));

    EXPECT_EQ(run(), 0);
    EXPECT_EQ(m.got.size(), 5u);
    const std::string line =
        "[SchMux] Task finished with error code: " + std::to_string(ERR_EOF) + " (End of file)\n";
    EXPECT_TRUE(log.contains(line)) << log.str();
    // The demuxer may still be running when the muxer ends, and is then stopped (logged as such):
    // only the muxer's ending must stay off the error levels.
    EXPECT_EQ(zm::test::LogCapture::text(LOG_WARNING).find("[SchMux] Task finished"),
              std::string::npos);
    EXPECT_TRUE(log.contains("[SchMux] Terminating thread with return code 0 (success)"));
}

TEST_F(SchedulerTest, FailingWorkerEndsTheRunWithItsError)
{
    ThreadLog log;
    DemuxCtx &d = add_demux(1, 1000);
    DecCtx &dec = add_dec();
    EncCtx &enc = add_enc();
    // Three frames are encoded and the fourth fails.
    enc.fail_after = 3;
    MuxCtx &m = add_mux(1);
    transcode_path(d, 0, dec, enc, m, 0);

    ASSERT_EQ(scheduler_start(sch), 0);
    // The demuxer may be ended by the stop itself (ERR_EXIT); the encoder's error still wins.
    EXPECT_EQ(finish(), -EIO);
    // The packets made before the failure still arrive; the error ends the run but does not drop
    // them.
    EXPECT_EQ(m.got.size(), 3u);
    // On Linux EIO is 5, hence the fixed numbers in this line and the next.
    EXPECT_TRUE(log.contains("[SchEnc] Task finished with error code: -5 (" +
                             std::string(zm::err_str(-EIO).text) + ")\n"));
    EXPECT_TRUE(log.contains("[SchEnc] Terminating thread with return code -5"));
    // A second stop changes nothing.
    EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
}

TEST_F(SchedulerTest, InputLoopFlushReturnsTheLatestEndTime)
{
    DemuxCtx &d = add_demux(2, 3);
    d.flush_at_end = true;
    MuxCtx &m = add_mux(2);
    // In their own time bases these are 40 ms and 50 ms. The raw number 5 is smaller than 40, so a
    // comparison that ignored the bases would choose the wrong decoder.
    const int64_t answers[] = {40, 5};
    const Rational bases[] = {{1, 1000}, {1, 100}};
    for (unsigned s = 0; s < 2; s++) {
        DecCtx &dec = add_dec(true);
        dec.answer = answers[s];
        dec.answer_tb = bases[s];
        EncCtx &enc = add_enc();
        transcode_path(d, s, dec, enc, m, s);
    }
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(d.last_ret, 0);
    EXPECT_EQ(d.flush_pts, 5); // 50 ms beats 40 ms
    // The time base has to come from the same decoder as the time, or the 5 would mean something
    // else.
    EXPECT_EQ(d.flush_tb.den, 100);
    for (const DecCtx &dec : decoders) {
        EXPECT_EQ(dec.flushes, 1);
        EXPECT_EQ(dec.packets, 3);
    }
    // Two streams with three packets; the flush itself does not reach the muxer.
    EXPECT_EQ(m.got.size(), 6u);
}

TEST_F(SchedulerTest, HeldPacketsLeaveInDtsOrderOnceTheMuxerIsReady)
{
    Latch a_done, b_done;
    DemuxCtx &a = add_demux(1, 0);
    a.dts = {0, 20, 40};
    a.done = &a_done;
    DemuxCtx &b = add_demux(1, 0);
    // The packet without a timestamp sits between two that have one, so the merge must handle it
    // at the head of a stream.
    b.dts = {10, NOPTS, 30};
    b.done = &b_done;
    MuxCtx &m = add_mux(2, false);
    connect(sch_demux_stream(a.idx, 0), sch_mux_stream(m.idx, 0));
    connect(sch_demux_stream(b.idx, 0), sch_mux_stream(m.idx, 1));

    ASSERT_EQ(scheduler_start(sch), 0);
    // Both demuxers have handed over all their packets before the muxer is made ready, so the
    // order below comes from the merge and not from thread timing.
    a_done.wait();
    b_done.wait();
    // Nothing may be initialised while streams are still missing.
    EXPECT_EQ(m.inits.load(), 0);
    make_ready(m);
    EXPECT_EQ(finish(), 0);

    // A packet without dts and an end of stream go out as soon as they are a stream's oldest.
    const std::vector<std::pair<int, int64_t>> expected = {{0, 0},  {1, 10}, {1, NOPTS},
                                                           {0, 20}, {1, 30}, {0, 40}};
    // The oldest packets of both streams are compared at each step: 0 before 10, 10 before 20,
    // then the one without dts at once, 20 before 30, 30 before 40. Stream 1 then ends, and 40
    // follows.
    ASSERT_EQ(m.got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(m.got[i].stream, expected[i].first) << i;
        EXPECT_EQ(m.got[i].dts, expected[i].second) << i;
    }
}

TEST_F(SchedulerTest, TooManyHeldPacketsFailTheSender)
{
    ThreadLog log;
    DemuxCtx &d = add_demux(1, 20);
    // This muxer is not made ready at any point, so all its packets pile up.
    MuxCtx &m = add_mux(1, false);
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));
    // Past 0 bytes the packet limit applies: 8 entries grow to 10, then no further.
    set_muxer_stream_buffering(sch, m.idx, 0, 0, 10);

    EXPECT_EQ(run(), ERR_BUFFER_TOO_SMALL);
    // Ten packets fit and the eleventh send fails, which the demuxer returns as the result of the
    // run.
    EXPECT_EQ(d.sent, 10);
    EXPECT_TRUE(log.contains("[SchMux] Too many packets buffered for output stream.\n"));
}

TEST_F(SchedulerTest, EndOfStreamFitsIntoAFullBuffer)
{
    // The buffer is at its packet limit; the end of the stream must still get through, or
    // the muxer would wait for that stream forever.
    Latch done;
    DemuxCtx &d = add_demux(1, 10);
    d.done = &done;
    MuxCtx &m = add_mux(1, false);
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));
    set_muxer_stream_buffering(sch, m.idx, 0, 0, 10);

    ASSERT_EQ(scheduler_start(sch), 0);
    // Opens after the tenth packet was taken. The end of the stream follows when the worker
    // returns, so it may come before or after make_ready, and the run must finish either way.
    done.wait();
    make_ready(m);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(m.got.size(), 10u);
}

TEST_F(SchedulerTest, HeldPacketsGrowFreelyWithinTheByteLimit)
{
    DemuxCtx &d = add_demux(1, 300);
    Latch done;
    d.done = &done;
    MuxCtx &m = add_mux(1, false);
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));
    // The 300 packets of 16 bytes come to 4800 bytes, well under this limit of 1 MiB, so the count
    // of 10 does not apply.
    set_muxer_stream_buffering(sch, m.idx, 0, 1 << 20, 10);

    ASSERT_EQ(scheduler_start(sch), 0);
    done.wait();
    make_ready(m);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(m.got.size(), 300u);
}

TEST_F(SchedulerTest, SyncQueueFrameLimitEndsTheEncoder)
{
    DemuxCtx &d = add_demux(1, 50);
    DecCtx &dec = add_dec();
    EncCtx &enc = add_enc();
    MuxCtx &m = add_mux(1);
    transcode_path(d, 0, dec, enc, m, 0);
    int sq = add_encoder_sync_queue(sch, 1000000, nullptr);
    ASSERT_GE(sq, 0);
    // The last argument limits the encoder to three frames.
    ASSERT_EQ(attach_encoder_to_sync_queue(sch, unsigned(sq), enc.idx, 1, 3), 0);

    EXPECT_EQ(run(), 0);
    // The limit acts on what the encoder receives, not just on what the muxer keeps: the fourth
    // frame must not get there.
    EXPECT_EQ(enc.frames, 3);
    EXPECT_EQ(m.got.size(), 3u);
    // The end also has to pass back up the chain and stop the decoder before it has seen all the
    // packets.
    EXPECT_LT(dec.packets, 50);
}

TEST_F(SchedulerTest, HeartbeatsNeverBlockTheMuxer)
{
    // Nothing takes packets from the decoders yet: a heartbeat that does not fit is dropped.
    Latch go;
    DemuxCtx &d = add_demux(1, 0);
    // This demuxer has no packets to send, but while it waits its stream stays open, so the muxer
    // does not end early.
    d.wait_before = &go;
    MuxCtx &m = add_mux(3);
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m.idx, 0));
    for (unsigned i = 0; i < 2; i++) {
        DecCtx &dec = add_dec();
        dec.wait_before = &go;
        EncCtx &enc = add_enc();
        transcode_path(d, 0, dec, enc, m, i + 1);
        // Both decoders take heartbeats from muxer stream 0, the copied one.
        ASSERT_EQ(add_muxer_heartbeat_target(sch, m.idx, 0, dec.idx), 0);
    }
    ASSERT_EQ(scheduler_start(sch), 0);
    Packet *hb = packet_alloc();
    hb->pts = 100;
    hb->time_base = kMs;
    hb->opaque = kHeartbeatMark;
    // More heartbeats than a decoder's queue can hold. Every call must still return 0, and must
    // return at all, since the decoders are waiting on the latch.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(muxer_send_heartbeat(sch, m.idx, 0, hb), 0);
    packet_free(&hb);
    // One latch releases the demuxer and both decoders.
    go.open();
    EXPECT_EQ(finish(), 0);
    // Exactly one full queue was kept for each decoder; the surplus is gone.
    for (const DecCtx &dec : decoders)
        EXPECT_EQ(dec.heartbeats, int(SCH_DEC_QUEUE_PACKETS));
}

TEST_F(SchedulerTest, MuxerWithoutStreamsIsInitialisedAtStart)
{
    // With no streams there is no last stream to become ready, so the start itself has to call the
    // init function.
    MuxCtx &m = add_mux(0);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(m.inits.load(), 1);
}

// Records the name of every call, with an empty string when there is none, so that the test can
// check both count and name.
int write_sdp_counting(void *opaque, const char *filename)
{
    auto *calls = static_cast<std::vector<std::string> *>(opaque);
    calls->push_back(filename ? filename : "");
    return 0;
}

TEST_F(SchedulerTest, AllRtpOutputsStartAfterTheSdp)
{
    std::vector<std::string> sdp_calls;
    set_sdp_writer(sch, write_sdp_counting, &sdp_calls);
    ASSERT_EQ(set_sdp_filename(sch, "first.sdp"), 0);
    // Setting the name again replaces the first one, as the check on the recorded call shows.
    ASSERT_EQ(set_sdp_filename(sch, "out.sdp"), 0);
    DemuxCtx &d = add_demux(2, 10);
    for (unsigned i = 0; i < 2; i++) {
        // Built by hand because add_mux passes 0 for the last two arguments of add_muxer, and this
        // test needs other values.
        MuxCtx &c = muxers.emplace_back();
        c.sch = sch;
        c.nb_streams = 1;
        c.idx = unsigned(
            add_muxer(sch, zm_test::recording_mux_worker, zm_test::recording_mux_init, &c, 1, 4));
        ASSERT_EQ(add_muxer_stream(sch, c.idx), 0);
        make_ready(c);
        connect(sch_demux_stream(d.idx, i), sch_mux_stream(c.idx, 0));
    }
    EXPECT_EQ(run(), 0);
    // Two muxers, one description: the writer must not run once per output.
    ASSERT_EQ(sdp_calls.size(), 1u);
    EXPECT_EQ(sdp_calls[0], "out.sdp");
    EXPECT_EQ(muxers[0].got.size(), 10u);
    EXPECT_EQ(muxers[1].got.size(), 10u);
}

TEST_F(SchedulerTest, StopBeforeStartReturnsZero)
{
    add_mux(1);
    EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
}

TEST_F(SchedulerTest, FailedStartStopsWhatRunsAndFreesEverything)
{
    // The first muxer already runs when the second one's header fails.
    DemuxCtx &d = add_demux(2, 10);
    MuxCtx &m0 = add_mux(1);
    MuxCtx &m1 = add_mux(1);
    // Makes the init function of the second muxer fail during the start.
    m1.init_ret = -EIO;
    connect(sch_demux_stream(d.idx, 0), sch_mux_stream(m0.idx, 0));
    connect(sch_demux_stream(d.idx, 1), sch_mux_stream(m1.idx, 0));

    EXPECT_EQ(scheduler_start(sch), -EIO);
    EXPECT_EQ(m0.inits.load(), 1);
    // The demuxer has not sent a packet, even though the muxer for its first stream was already
    // up.
    EXPECT_EQ(d.sent, 0);
    EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
}

// One broken setup: `build` adds the nodes, and `message` is the whole log expected from the
// failed start.
struct SetupCase {
    const char *name;
    std::function<void(Scheduler *)> build;
    const char *message;
};

// Does nothing, as these setups are refused before the work of any node matters.
int idle_worker(void *)
{
    return 0;
}

TEST(SchedulerStart, SetupErrorsNameTheNode)
{
    const SetupCase cases[] = {
        {"demuxer stream without sink",
         [](Scheduler *s) {
             add_demuxer(s, idle_worker, nullptr);
             add_demuxer_stream(s, 0);
         },
         "[SchDemux] Demuxer stream 0 not connected to any sink\n"},
        {"decoder without source", [](Scheduler *s) { add_decoder(s, idle_worker, nullptr, 0); },
         "[SchDec] Decoder not connected to a source\n"},
        {"decoder output without sink",
         [](Scheduler *s) {
             add_demuxer(s, idle_worker, nullptr);
             add_demuxer_stream(s, 0);
             add_decoder(s, idle_worker, nullptr, 0);
             // The decoder has output 0 from the beginning; this adds output 1, which stays
             // unconnected while output 0 gets an encoder.
             add_decoder_output(s, 0);
             scheduler_connect(s, sch_demux_stream(0, 0), sch_dec_in(0));
             add_encoder(s, idle_worker, nullptr, nullptr);
             scheduler_connect(s, sch_dec_out(0, 0), sch_enc(0));
         },
         "[SchDec] Decoder output 1 not connected to any sink\n"},
        {"encoder without source",
         [](Scheduler *s) { add_encoder(s, idle_worker, nullptr, nullptr); },
         "[SchEnc] Encoder not connected to a source\n"},
        {"encoder without sink",
         [](Scheduler *s) {
             // A graph without inputs serves as the source, so that the missing sink is the
             // encoder's sole fault.
             add_filtergraph(s, 0, 1, idle_worker, nullptr);
             add_encoder(s, idle_worker, nullptr, nullptr);
             scheduler_connect(s, sch_filter_out(0, 0), sch_enc(0));
         },
         "[SchEnc] Encoder not connected to any sink\n"},
        {"muxer stream without source",
         [](Scheduler *s) {
             add_muxer(s, idle_worker, nullptr, nullptr, 0, 0);
             add_muxer_stream(s, 0);
             // Of the two streams only number 0 gets a source below, so the message must name
             // number 1.
             add_muxer_stream(s, 0);
             add_demuxer(s, idle_worker, nullptr);
             add_demuxer_stream(s, 0);
             scheduler_connect(s, sch_demux_stream(0, 0), sch_mux_stream(0, 0));
         },
         "[SchMux] Muxer stream #1 not connected to a source\n"},
        {"filtergraph input without source",
         [](Scheduler *s) { add_filtergraph(s, 1, 0, idle_worker, nullptr); },
         "[SchFilterGraph] Filtergraph input 0 not connected to a source\n"},
        {"filtergraph output without sink",
         [](Scheduler *s) {
             // An empty graph has nothing to connect and passes. It takes index 0, so the message
             // must name graph 1.
             add_filtergraph(s, 0, 0, idle_worker, nullptr);
             add_filtergraph(s, 0, 2, idle_worker, nullptr);
             add_encoder(s, idle_worker, nullptr, nullptr);
             add_muxer(s, idle_worker, nullptr, nullptr, 0, 0);
             add_muxer_stream(s, 0);
             scheduler_connect(s, sch_filter_out(1, 0), sch_enc(0));
             scheduler_connect(s, sch_enc(0), sch_mux_stream(0, 0));
         },
         "[SchFilterGraph] Filtergraph 1 output 1 not connected to a sink\n"},
        {"graphs feeding each other",
         [](Scheduler *s) {
             // Every input and output is connected in this setup; the loop between the two graphs
             // is what remains to be refused.
             add_filtergraph(s, 1, 1, idle_worker, nullptr);
             add_filtergraph(s, 1, 1, idle_worker, nullptr);
             scheduler_connect(s, sch_filter_out(0, 0), sch_filter_in(1, 0));
             scheduler_connect(s, sch_filter_out(1, 0), sch_filter_in(0, 0));
         },
         "[SchFilterGraph] Transcoding graph has a cycle\n"},
        {"loopback decoder feeding its own encoder",
         [](Scheduler *s) {
             // Encoder and decoder are each other's source and sink, so the check for missing
             // connections finds nothing here either.
             add_encoder(s, idle_worker, nullptr, nullptr);
             add_decoder(s, idle_worker, nullptr, 0);
             scheduler_connect(s, sch_enc(0), sch_dec_in(0));
             scheduler_connect(s, sch_dec_out(0, 0), sch_enc(0));
         },
         "[SchDec] Transcoding graph has a cycle\n"},
    };
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.name);
        ThreadLog log;
        Scheduler *sch = scheduler_create();
        ASSERT_NE(sch, nullptr);
        c.build(sch);
        EXPECT_EQ(scheduler_start(sch), -EINVAL);
        // Compared as a whole: a line about a starting thread would make this fail, so the refusal
        // must come before any thread logs one.
        EXPECT_EQ(log.str(), c.message);
        // Stopping after a refused start is allowed and reports no error.
        EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
        scheduler_destroy(&sch);
        EXPECT_EQ(sch, nullptr);
    }
}

TEST(SchedulerStart, RemovedGraphNeedsNoConnections)
{
    Scheduler *sch = scheduler_create();
    // Two inputs and an output without connections would normally make the start fail.
    ASSERT_EQ(add_filtergraph(sch, 2, 1, idle_worker, nullptr), 0);
    remove_filtergraph(sch, 0);
    int64_t ts = 0;
    EXPECT_EQ(scheduler_start(sch), 0);
    EXPECT_TRUE(scheduler_wait(sch, 0, &ts)); // no muxers: nothing to wait for
    EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
    scheduler_destroy(&sch);
}

} // namespace

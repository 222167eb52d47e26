/*
 * Drives run_transcoding over a real scheduler with one demuxer stream copied into one recording
 * muxer, and checks how a run ends: by itself, by key, by worker or trailer failure, by signal, or
 * at start. The fixture builds the scheduler and hooks, stream_copy connects the two workers, and
 * each test then sets limits or failures before it starts the run. Settings such as stats_period
 * are globals, so SetUp saves them and TearDown restores them.
 */
#include "tools/transcode.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "codec/packet/packet.h"
#include "tests/tools/output/recording_muxer.h"
#include "tests/tools/pipeline/thread_log.h"
#include "tools/keys.h"
#include "tools/progress.h"
#include "tools/pipeline/scheduler.h"
#include "tools/options/settings.h"
#include "tools/signals.h"
#include "util/error.h"
#include "util/log.h"

namespace {

constexpr Rational kMs = {1, 1000};

struct Demux {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    int nb_packets = 0; // 0: until the run stops
};

// Sends packets until the count is reached or a send fails. ERR_EOF from the scheduler means the
// receiving side has finished, so it is turned into success; other errors become the worker's
// result.
int demux_worker(void *arg)
{
    Demux *d = static_cast<Demux *>(arg);
    Packet *pkt = packet_alloc();
    if (!pkt)
        return -ENOMEM;
    int ret = 0;
    for (int i = 0; !d->nb_packets || i < d->nb_packets; i++) {
        if ((ret = packet_new(pkt, 16)) < 0)
            break;
        // Packet i covers 40 ms from i * 40. With 50 packets the last starts at 1960 and ends at
        // 2000 ms, which is the time=00:00:02.00 expected in the final report.
        pkt->pts = pkt->dts = i * 40;
        pkt->duration = 40;
        pkt->time_base = kMs;
        pkt->stream_index = 0;
        if ((ret = demuxer_send(d->sch, d->idx, pkt, 0)) < 0)
            break;
        // An endless run is paced at about one packet per millisecond, leaving the main loop time
        // to see a key, a signal or a failure.
        if (!d->nb_packets)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    packet_free(&pkt);
    return ret == ERR_EOF ? 0 : ret;
}

using Mux = zm_test::RecordingMuxer;

struct Trailers {
    int result = 0;
    std::atomic<int> written{0};
};

int one_output(void *)
{
    return 1;
}

// The call is counted before the configured result is returned, so a test can see that trailers
// were attempted even when they fail.
int write_trailer(void *opaque, int)
{
    Trailers *t = static_cast<Trailers *>(opaque);
    t->written++;
    return t->result;
}

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sch = scheduler_create();
        ASSERT_NE(sch, nullptr);
        saved_period_ = stats_period;
        saved_stdin_ = stdin_interaction;
        saved_stats_ = print_stats;
        stats_period = 10000;
        report_reset();
        hooks = {&trailers, nullptr, one_output, write_trailer};
    }
    void TearDown() override
    {
        scheduler_destroy(&sch);
        stats_period = saved_period_;
        stdin_interaction = saved_stdin_;
        print_stats = saved_stats_;
        transcoding_started.store(0);
        report_reset();
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    // One demuxer stream copied into one muxer stream.
    void stream_copy(int nb_packets)
    {
        demux.sch = mux.sch = sch;
        demux.nb_packets = nb_packets;
        demux.idx = unsigned(add_demuxer(sch, demux_worker, &demux));
        ASSERT_EQ(add_demuxer_stream(sch, demux.idx), 0);
        mux.idx = unsigned(
            add_muxer(sch, zm_test::recording_mux_worker, zm_test::recording_mux_init, &mux, 0, 0));
        ASSERT_EQ(add_muxer_stream(sch, mux.idx), 0);
        ASSERT_EQ(
            scheduler_connect(sch, sch_demux_stream(demux.idx, 0), sch_mux_stream(mux.idx, 0)), 0);
        ASSERT_EQ(muxer_stream_ready(sch, mux.idx, 0), 0);
    }
    // The typed bytes are put in the pipe before the run starts; they are few enough to fit its
    // buffer, so the write does not block. The write end stays open until TearDown, so the reader
    // meets no end of file after the last byte.
    KeyboardInput *keyboard(const char *typed)
    {
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], typed, strlen(typed)), ssize_t(strlen(typed)));
        keys = {fds[0], sch, 0};
        return &keys;
    }

    Scheduler *sch = nullptr;
    Demux demux;
    Mux mux;
    Trailers trailers;
    RunHooks hooks;
    KeyboardInput keys;
    int fds[2] = {-1, -1};

  private:
    int64_t saved_period_;
    int saved_stdin_;
    int saved_stats_;
};

TEST_F(RunTest, EndsWhenEveryOutputHasFinished)
{
    ThreadLog log;
    stdin_interaction = 1;
    stream_copy(50);
    EXPECT_EQ(run_transcoding(sch, &hooks, nullptr), 0);
    EXPECT_EQ(transcoding_started.load(), 1);
    EXPECT_EQ(mux.received.load(), 50);
    EXPECT_EQ(trailers.written.load(), 1);
    std::string text = log.str();
    // Position 0 means the mapping is the first thing logged, ahead of the key hint and the
    // reports.
    EXPECT_EQ(text.find("[] Stream mapping:\n"), 0u) << text;
    EXPECT_TRUE(log.contains("[] Press [q] to stop, [?] for help\n"));
    // The final report ends its line; the output time is the last packet's end.
    EXPECT_NE(text.find("time=00:00:02.00 bitrate=N/A"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "    \n");
}

TEST_F(RunTest, QuitKeyStopsTheRunAndStillWritesTheTrailers)
{
    ThreadLog log;
    stdin_interaction = 1;
    // The demuxer has no packet limit, so it is the key that has to end this run.
    stream_copy(0);
    int ret = run_transcoding(sch, &hooks, keyboard("q"));
    // Workers stopped on request answer ERR_EXIT, which the entry reports as success.
    EXPECT_TRUE(ret == 0 || ret == ERR_EXIT) << ret;
    EXPECT_TRUE(log.contains("\n\n[q] command received. Exiting.\n\n"));
    EXPECT_EQ(trailers.written.load(), 1);
}

TEST_F(RunTest, CommandBeingTypedEndsWithTheRun)
{
    ThreadLog log;
    stdin_interaction = 1;
    // A command line that never ends: the run's own end must finish its entry.
    stream_copy(0);
    mux.stop_after = 100;
    // The endless demuxer ends either on the muxer's end of stream or, when the stop comes
    // first, with ERR_EXIT; the entry treats both as a clean run.
    const int ret = run_transcoding(sch, &hooks, keyboard("cvolume"));
    EXPECT_TRUE(ret == 0 || ret == ERR_EXIT) << ret;
    EXPECT_EQ(mux.received.load(), 100);
}

TEST_F(RunTest, FailingWorkerEndsTheRunWithItsErrorOverTheTrailers)
{
    ThreadLog log;
    stdin_interaction = 0;
    stream_copy(0);
    // Two failures compete: the muxer fails after 3 packets and the trailer answers -ENOSPC. The
    // worker's -EIO has to win, yet the trailer must still be attempted once.
    mux.fail_after = 3;
    trailers.result = -ENOSPC;
    EXPECT_EQ(run_transcoding(sch, &hooks, nullptr), -EIO);
    EXPECT_EQ(trailers.written.load(), 1);
    EXPECT_FALSE(log.contains("Press [q]"));
}

TEST_F(RunTest, TrailerFailureFailsACleanRun)
{
    stdin_interaction = 0;
    stream_copy(5);
    // No worker fails here, so the trailer's error becomes the result of the run.
    trailers.result = -ENOSPC;
    ThreadLog log;
    EXPECT_EQ(run_transcoding(sch, &hooks, nullptr), -ENOSPC);
}

// A signal ends the run at its next wait; it runs in a child so that the process-wide signal
// count stays clean for the other tests.
TEST_F(RunTest, SignalStopsTheRun)
{
#ifdef ZM_TEST_EMULATED
    GTEST_FLAG_SET(death_test_style, "fast"); // an emulated binary cannot re-execute itself
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
    auto child = [this] {
        set_log_level(LOG_QUIET);
        stdin_interaction = 0;
        // Handlers must be installed before raise, or SIGTERM would kill the child by default. The
        // signal is then already counted when the run starts, and the run has to notice it
        // although its demuxer is endless.
        terminal_setup();
        stream_copy(0);
        raise(SIGTERM);
        int ret = run_transcoding(sch, &hooks, nullptr);
        bool stopped = (ret == 0 || ret == ERR_EXIT) && received_signal_count() == 1 &&
                       trailers.written.load() == 1;
        // _exit leaves at once, without running exit handlers or static destructors in the child.
        _exit(stopped ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(RunTest, SchedulerThatCannotStartEndsTheRun)
{
    ThreadLog log;
    // A muxer stream without a source is refused at start.
    mux.sch = sch;
    mux.idx = unsigned(
        add_muxer(sch, zm_test::recording_mux_worker, zm_test::recording_mux_init, &mux, 0, 0));
    ASSERT_EQ(add_muxer_stream(sch, mux.idx), 0);
    EXPECT_LT(run_transcoding(sch, &hooks, nullptr), 0);
    // The run never got going, so no trailer may be written.
    EXPECT_EQ(trailers.written.load(), 0);
}

} // namespace

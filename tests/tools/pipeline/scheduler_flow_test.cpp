// The flow computation on its own: output times are set by hand and the gates read back,
// without starting any thread.
#include <gtest/gtest.h>

#include <mutex>

#include "tools/pipeline/scheduler.h"
#include "tools/pipeline/scheduler_internal.h"
#include "util/timestamp.h"

namespace {

int no_worker(void *)
{
    return 0;
}

class SchedulerFlow : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_NE(sch, nullptr);
        ASSERT_EQ(add_muxer(sch, no_worker, nullptr, nullptr, 0, 0), 0);
    }
    void TearDown() override { scheduler_destroy(&sch); }

    // A demuxer whose one stream is copied into a new stream of the muxer.
    unsigned copied_input()
    {
        int d = add_demuxer(sch, no_worker, nullptr);
        EXPECT_EQ(add_demuxer_stream(sch, unsigned(d)), 0);
        int s = add_muxer_stream(sch, 0);
        EXPECT_EQ(scheduler_connect(sch, sch_demux_stream(unsigned(d), 0),
                                    sch_mux_stream(0, unsigned(s))),
                  0);
        return unsigned(d);
    }
    // A demuxer whose one stream is decoded and encoded into a new stream of the muxer.
    unsigned transcoded_input(unsigned *dec)
    {
        int d = add_demuxer(sch, no_worker, nullptr);
        EXPECT_EQ(add_demuxer_stream(sch, unsigned(d)), 0);
        *dec = unsigned(add_decoder(sch, no_worker, nullptr, 0));
        int e = add_encoder(sch, no_worker, nullptr, nullptr);
        int s = add_muxer_stream(sch, 0);
        EXPECT_EQ(scheduler_connect(sch, sch_demux_stream(unsigned(d), 0), sch_dec_in(*dec)), 0);
        EXPECT_EQ(scheduler_connect(sch, sch_dec_out(*dec, 0), sch_enc(unsigned(e))), 0);
        EXPECT_EQ(scheduler_connect(sch, sch_enc(unsigned(e)), sch_mux_stream(0, unsigned(s))), 0);
        return unsigned(d);
    }
    SchMuxStream &stream(unsigned i) { return sch->mux[0]->streams[i]; }
    void update()
    {
        std::lock_guard<std::mutex> lock(sch->flow_lock);
        zm::detail::schedule_update_locked(sch);
    }
    // The path taken when a packet moves an output's end time.
    void progress(unsigned i, int64_t sent_until_us)
    {
        std::lock_guard<std::mutex> lock(sch->flow_lock);
        stream(i).sent_until_us = sent_until_us;
        zm::detail::schedule_update_progress_locked(sch);
    }
    int demux_paused(unsigned d) { return sch->demux[d]->gate.paused.load(); }
    int dec_paused(unsigned d) { return sch->dec[d]->gate.paused.load(); }

    Scheduler *sch = scheduler_create();
};

TEST_F(SchedulerFlow, ToleranceIsJustUnderATenthOfASecond)
{
    unsigned a = copied_input(), b = copied_input();
    stream(0).sent_until_us = 1000000;
    stream(1).sent_until_us = 1000000 + 99999;
    update();
    EXPECT_EQ(demux_paused(a), 0);
    EXPECT_EQ(demux_paused(b), 0);

    stream(1).sent_until_us = 1000000 + 100000;
    update();
    EXPECT_EQ(demux_paused(a), 0);
    EXPECT_EQ(demux_paused(b), 1);
    EXPECT_EQ(sch->last_dts.load(), 1100000);

    // Catching up resumes it.
    stream(0).sent_until_us = 1050000;
    update();
    EXPECT_EQ(demux_paused(b), 0);
}

TEST_F(SchedulerFlow, StreamsWithoutOutputComeFirst)
{
    unsigned a = copied_input(), b = copied_input();
    stream(1).sent_until_us = 0;
    update();
    EXPECT_EQ(demux_paused(a), 0);
    EXPECT_EQ(demux_paused(b), 1);
}

TEST_F(SchedulerFlow, FirstRunningDemuxerResumesWhenEveryOutputIsDone)
{
    unsigned a = copied_input(), b = copied_input();
    stream(0).source_done = 1;
    stream(1).source_done = 1;
    sch->demux[a]->task_done = 1;
    update();
    EXPECT_EQ(demux_paused(a), 1);
    EXPECT_EQ(demux_paused(b), 0);
}

TEST_F(SchedulerFlow, DecoderAheadIsPausedWithItsDemuxer)
{
    unsigned dec;
    unsigned a = transcoded_input(&dec);
    unsigned b = copied_input();
    stream(0).sent_until_us = 500000;
    stream(1).sent_until_us = 0;
    update();
    EXPECT_EQ(demux_paused(a), 1);
    EXPECT_EQ(dec_paused(dec), 1);
    EXPECT_EQ(demux_paused(b), 0);

    // Once the copied output has ended, the decoded one runs again.
    stream(1).source_done = 1;
    update();
    EXPECT_EQ(demux_paused(a), 0);
    EXPECT_EQ(dec_paused(dec), 0);
}

TEST_F(SchedulerFlow, DecoderBehindAnotherOutputOfItsDemuxerIsPausedAlone)
{
    // One input: its decoded stream is ahead of its copied stream, so the demuxer runs on
    // for the copied one while the decoder waits.
    unsigned dec;
    unsigned a = transcoded_input(&dec);
    ASSERT_EQ(add_demuxer_stream(sch, a), 1);
    ASSERT_EQ(add_muxer_stream(sch, 0), 1);
    ASSERT_EQ(scheduler_connect(sch, sch_demux_stream(a, 1), sch_mux_stream(0, 1)), 0);
    stream(0).sent_until_us = 500000;
    stream(1).sent_until_us = 0;
    update();
    EXPECT_EQ(demux_paused(a), 0);
    EXPECT_EQ(dec_paused(dec), 1);
}

TEST_F(SchedulerFlow, SourceOfAClosedGraphInputRunsIntoItsEnd)
{
    // demuxer -> decoder -> graph -> encoder -> muxer, ahead of a copied input.
    int d = add_demuxer(sch, no_worker, nullptr);
    ASSERT_EQ(add_demuxer_stream(sch, unsigned(d)), 0);
    int dec = add_decoder(sch, no_worker, nullptr, 0);
    int fg = add_filtergraph(sch, 1, 1, no_worker, nullptr);
    int e = add_encoder(sch, no_worker, nullptr, nullptr);
    ASSERT_EQ(add_muxer_stream(sch, 0), 0);
    ASSERT_EQ(scheduler_connect(sch, sch_demux_stream(unsigned(d), 0), sch_dec_in(unsigned(dec))),
              0);
    ASSERT_EQ(scheduler_connect(sch, sch_dec_out(unsigned(dec), 0), sch_filter_in(unsigned(fg), 0)),
              0);
    ASSERT_EQ(scheduler_connect(sch, sch_filter_out(unsigned(fg), 0), sch_enc(unsigned(e))), 0);
    ASSERT_EQ(scheduler_connect(sch, sch_enc(unsigned(e)), sch_mux_stream(0, 0)), 0);
    copied_input();
    stream(0).sent_until_us = 500000;
    stream(1).sent_until_us = 0;
    update();
    EXPECT_EQ(demux_paused(unsigned(d)), 1);
    EXPECT_EQ(dec_paused(unsigned(dec)), 1);

    sch->filters[fg]->inputs[0].receive_done = 1;
    update();
    EXPECT_EQ(demux_paused(unsigned(d)), 0);
    EXPECT_EQ(dec_paused(unsigned(dec)), 0);
}

TEST_F(SchedulerFlow, ProgressGivesTheGatesOfAFullUpdate)
{
    unsigned dec;
    unsigned a = transcoded_input(&dec);
    unsigned b = copied_input(), c = copied_input();
    update();
    // Moves within the tolerance, across it and back, with several outputs trailing in turn.
    const struct {
        unsigned stream;
        int64_t us;
    } moves[] = {{0, 0},      {1, 0},      {2, 0},      {0, 50000},  {1, 99999},
                 {2, 100000}, {0, 150000}, {1, 150000}, {2, 200000}, {0, 200001},
                 {1, 300000}, {0, 300000}, {2, 300000}, {2, 400001}, {1, 400001}};
    for (const auto &m : moves) {
        progress(m.stream, m.us);
        const int got[] = {demux_paused(a), dec_paused(dec), demux_paused(b), demux_paused(c)};
        const int64_t furthest = sch->last_dts.load();
        update();
        const int want[] = {demux_paused(a), dec_paused(dec), demux_paused(b), demux_paused(c)};
        for (unsigned i = 0; i < 4; i++)
            EXPECT_EQ(got[i], want[i])
                << "node " << i << " after stream " << m.stream << " at " << m.us;
        EXPECT_EQ(furthest, sch->last_dts.load());
    }
    // The last moves left the copied outputs more than the tolerance ahead of the decoded one.
    EXPECT_EQ(demux_paused(a), 0);
    EXPECT_EQ(demux_paused(b), 1);
    EXPECT_EQ(demux_paused(c), 1);
}

} // namespace

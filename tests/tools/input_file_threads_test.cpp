// The demuxer thread under a real scheduler, feeding a muxer node that records what it gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../format/ts_demuxer.cpp"
#include "codec/codec_id.h"
#include "format/format_registry.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "tools/input_file.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace {

using zm_test::TsFile;

// Doubles as the worker's argument and the test's record: the fixture fills the first three fields
// before the start, and the worker appends to dts.
struct Sink {
    Scheduler *sch = nullptr;
    unsigned idx = 0;
    size_t stop_after = 0; // 0 = never
    std::vector<int64_t> dts;
};

int sink_init(void *)
{
    return 0;
}

// Records the dts of each packet until the whole muxer ends or the wanted count is reached. Both
// count as success; any other receive error becomes the result, after the packet is freed.
int sink_worker(void *arg)
{
    auto *c = static_cast<Sink *>(arg);
    AVPacket *pkt = packet_alloc();
    for (;;) {
        int ret = muxer_receive(c->sch, c->idx, pkt);
        // A negative stream index with ERR_EOF means that all input has ended. With a valid index
        // only that one stream has ended, so the loop goes on receiving.
        if (ret == ERR_EOF && pkt->stream_index < 0)
            break;
        if (ret == ERR_EOF)
            continue;
        if (ret < 0) {
            packet_free(&pkt);
            return ret;
        }
        c->dts.push_back(pkt->dts);
        packet_unref(pkt);
        if (c->stop_after && c->dts.size() >= c->stop_after) {
            // Tells the scheduler that stream 0 takes nothing more. This is what lets an endlessly
            // looping input come to an end.
            muxer_receive_done(c->sch, c->idx, 0);
            break;
        }
    }
    packet_free(&pkt);
    return 0;
}

class DemuxThreadTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Looping seeks back through the index the core builds.
        static const InputFormat *const demuxers[] = {&zm_test::ts_index_demuxer, nullptr};
        zm::detail::format_lists_override(demuxers, nullptr);
        zm_test::ts_configure = [](DURivevoContext *s) {
            // Millisecond ticks make the packet times below read directly as milliseconds.
            s->streams[0]->time_base = {1, 1000};
            return 0;
        };
        file_options_init(&o, nullptr);
        o.find_stream_info = 0;
        o.format = mem_strdup("zmts_index");
        sch = scheduler_create();
        ASSERT_NE(sch, nullptr);
    }
    void TearDown() override
    {
        // The scheduler is destroyed first, while the inputs opened with it and the sink its
        // worker points to still exist.
        scheduler_destroy(&sch);
        ifile_close_all();
        file_options_uninit(&o);
        zm_test::ts_configure = nullptr;
        zm::detail::format_lists_override(nullptr, nullptr);
    }

    // Three video packets 40 ms apart, copied to the sink.
    void run(int loop, size_t stop_after)
    {
        TsFile ts;
        ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
        ts.packet(0, 0, 0, 40).packet(0, 40, 40, 40).packet(0, 80, 80, 40);
        std::string path = dir.path() + "/in.zmts";
        FILE *fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        fwrite(ts.bytes.data(), 1, ts.bytes.size(), fp);
        fclose(fp);

        o.loop = loop;
        ASSERT_EQ(ifile_open(&o, path.c_str(), sch), 0);
        SchedulerNode src{};
        ASSERT_EQ(ist_use(input_files[0]->streams[0], 0, &src), 0);
        sink.sch = sch;
        sink.stop_after = stop_after;
        // The worker receives the address of `sink`, and the index it reads there is stored before
        // scheduler_start.
        sink.idx = unsigned(add_muxer(sch, sink_worker, sink_init, &sink, 0, 0));
        ASSERT_EQ(add_muxer_stream(sch, sink.idx), 0);
        ASSERT_EQ(scheduler_connect(sch, src, sch_mux_stream(sink.idx, 0)), 0);
        ASSERT_EQ(muxer_stream_ready(sch, sink.idx, 0), 0);
        ASSERT_EQ(scheduler_start(sch), 0);
        // A wait that times out returns false, so the loop repeats until the outputs are done.
        while (!scheduler_wait(sch, 100000, nullptr)) {
        }
        EXPECT_EQ(scheduler_stop(sch, nullptr), 0);
    }

    TempDir dir;
    FileOptions o{};
    Scheduler *sch = nullptr;
    Sink sink;
};

TEST_F(DemuxThreadTest, LoopingTwicePlaysThreeContinuousPasses)
{
    run(2, 0);
    // Each pass is shifted by 120, the last dts of 80 plus its duration of 40; three passes of
    // three packets also explain the count of 9.
    std::vector<int64_t> want = {0, 40, 80, 120, 160, 200, 240, 280, 320};
    EXPECT_EQ(sink.dts, want);
    EXPECT_EQ(input_files[0]->streams[0]->nb_packets, 9u);
}

TEST_F(DemuxThreadTest, EndlessLoopEndsWhenTheConsumerIsDone)
{
    LogCapture log(LOG_VERBOSE);
    // The sink leaves after ten packets, the last being the first packet of the fourth pass at
    // 360.
    run(-1, 10);
    ASSERT_GE(sink.dts.size(), 10u);
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(sink.dts[i], int64_t(i) * 40);
}

} // namespace

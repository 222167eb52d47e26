// A whole stream-copy run: a real input file through the demuxer thread into an output file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "tests/support/process.h"
#include "tests/tools/input/input_test_support.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/output_harness.h"
#include "tools/input/input_file.h"
#include "tools/output/output_file.h"
#include "tools/options/settings.h"
#include "tools/options/zembra_opt.h"

using zm::test::TempDir;

namespace {

class CopyPipeline : public testing::Test {
  protected:
    void SetUp() override
    {
        static const InputFormat *const demuxers[] = {&zm_test::ts_demuxer, nullptr};
        zm::detail::format_lists_override(demuxers, zm::test::kTestMuxers);
        zm_test::ts_configure = [](FormatContext *s) {
            Stream *st = s->streams[0];
            st->time_base = {1, 1000};
            st->codecpar->width = 64;
            st->codecpar->height = 48;
            st->codecpar->format = 0;
            return 0;
        };
        saved_overwrite_ = file_overwrite;
        sch = scheduler_create();
        ASSERT_NE(sch, nullptr);
        zm::test::g_packets_written = 0;
    }
    void TearDown() override
    {
        scheduler_destroy(&sch);
        of_free_all();
        ifile_close_all();
        zm_test::ts_configure = nullptr;
        zm::detail::format_lists_override(nullptr, nullptr);
        file_overwrite = saved_overwrite_;
    }

    // Five video packets 40 ms apart.
    std::string write_input()
    {
        zm_test::TsFile ts;
        ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
        for (int i = 0; i < 5; i++)
            ts.packet(0, i * 40, i * 40, 40);
        return write_ts_file(dir.path(), ts);
    }

    int parse(std::vector<std::string> words)
    {
        std::vector<char *> argv{const_cast<char *>("zembra")};
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        TranscoderHooks h = {};
        h.open_input = ifile_open_hook;
        h.open_output = of_open_hook;
        h.nb_inputs = ifile_count_hook;
        h.input = ifile_view_hook;
        return zembra_parse_options(int(argv.size()) - 1, argv.data(), sch, &h);
    }

    int run_and_finish()
    {
        int ret = scheduler_start(sch);
        if (ret < 0)
            return ret;
        while (!scheduler_wait(sch, 100000, nullptr)) {
        }
        ret = scheduler_stop(sch, nullptr);
        int trailer = of_write_trailer(output_files[0]);
        return ret < 0 ? ret : trailer;
    }

    TempDir dir;
    Scheduler *sch = nullptr;
    int saved_overwrite_ = 0;
};

TEST_F(CopyPipeline, CopiesEveryPacket)
{
    std::string in = write_input();
    ASSERT_EQ(parse({"-y", "-i", in, "-c", "copy", dir.path() + "/out.tmx"}), 0);
    ASSERT_EQ(nb_output_files, 1);
    EXPECT_EQ(run_and_finish(), 0);
    EXPECT_EQ(output_files[0]->streams[0]->packets_written.load(), 5);
    EXPECT_EQ(zm::test::g_packets_written.load(), 5);
    EXPECT_EQ(zm::test::g_last_dts.load(), 160);
}

TEST_F(CopyPipeline, DurationEndsTheCopy)
{
    std::string in = write_input();
    ASSERT_EQ(parse({"-y", "-i", in, "-c", "copy", "-t", "0.1", dir.path() + "/out.tmx"}), 0);
    EXPECT_EQ(run_and_finish(), 0);
    EXPECT_EQ(output_files[0]->streams[0]->packets_written.load(), 3);
}

} // namespace

namespace {

TEST_F(CopyPipeline, DebugTsShowsEachPacketWithItsLatency)
{
    std::string in = write_input();
    ASSERT_EQ(parse({"-y", "-debug_ts", "-i", in, "-c", "copy", dir.path() + "/out.tmx"}), 0);
    LogCapture log;
    EXPECT_EQ(run_and_finish(), 0);
    debug_ts = 0;
    const std::string &text = log.str();
    EXPECT_NE(text.find("muxer <- pts:40 pts_time:0.04 dts:40 dts_time:0.04 duration:40 "
                        "duration_time:0.04 size:16 latency(total:"),
              std::string::npos)
        << text;
}

} // namespace

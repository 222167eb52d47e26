/*
 * Runs stream-copy command lines over fake inputs and checks what the run hooks and the status
 * report read from the outputs they open. Each test wraps the harness's output vector in a
 * RunOutputs, a pointer and a count, and passes it to the hooks or to report_from_outputs, which
 * fills a snapshot. Counters and muxed times are stored by hand, so the expected figures are
 * exact. The last test also works on nb_output_dumped, which outlives a single test and is
 * therefore restored.
 */
#include "tools/run_outputs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/output_harness.h"
#include "tools/output/output_file.h"
#include "tools/progress.h"
#include "util/parse/text_buffer.h"

using zm::test::TempDir;
using zm::test::write_file;

namespace {

using zm::test::audio;
using zm::test::FakeInputs;
using zm::test::video;

TEST(RunOutputs, MappingLinesOfCopiedStreamsAndAttachments)
{
    TempDir dir;
    std::string font = dir.path() + "/font.ttf";
    write_file(font, "abc");
    FakeInputs in;
    in.add({video(320, 240), audio(2)});
    in.add({audio(1)});
    // Output streams are numbered by the order of the -map options, not by input: 1:0 becomes #0:0
    // and 0:0 becomes #0:1. The attachment comes after both as #0:2.
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-i", "in1", "-map", "1:0", "-map", "0:0", "-c", "copy",
                      "-attach", font, dir.path() + "/a.tmx"}),
              0);
    RunOutputs outs = {in.outputs.data(), int(in.outputs.size())};
    RunHooks hooks = run_hooks_for_outputs(&outs);
    EXPECT_EQ(hooks.nb_output_files(hooks.opaque), 1);
    StreamMapping map;
    hooks.describe_mapping(hooks.opaque, &map);
    LogCapture log;
    print_stream_mapping(map);
    EXPECT_EQ(log.str(), "Stream mapping:\n"
                         "  Stream #1:0 -> #0:0 (copy)\n"
                         "  Stream #0:0 -> #0:1 (copy)\n"
                         "  File font.ttf -> Stream #0:2\n");
}

TEST(RunOutputs, ReportReadsTheOutputCounters)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2), video(64, 64), video(32, 32)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-map", "0", "-c", "copy", dir.path() + "/a.tmx"}), 0);
    OutputFile *of = in.outputs[0];
    ASSERT_EQ(of->nb_streams, 3);
    of->streams[1]->packets_written.store(12);
    of->filesize.store(4096);

    RunOutputs outs = {in.outputs.data(), int(in.outputs.size())};
    ReportSnapshot snap;
    report_from_outputs(&outs, &snap);
    ASSERT_EQ(snap.streams.size(), 3u);
    EXPECT_EQ(snap.total_size, 4096);
    EXPECT_FALSE(snap.streams[0].is_video);
    EXPECT_TRUE(snap.streams[1].is_video);
    EXPECT_EQ(snap.streams[1].packets_written, 12);
    EXPECT_EQ(snap.streams[2].index, 2);
    EXPECT_EQ(snap.muxed_until_us, NOPTS); // nothing muxed yet

    ReportState st;
    TextBuffer line, block;
    text_buffer_init(&line, 0, TEXT_BUFFER_UNLIMITED);
    text_buffer_init(&block, 0, TEXT_BUFFER_UNLIMITED);
    // Two seconds have elapsed and the output time is one second. So 12 packets give 6.0 fps, 4096
    // bytes are 32768 bits over one second or 32.8 kbits/s, and the speed is 1/2.
    format_report(&st, snap, 0, 2000000, 1000000, 0, &line, &block);
    EXPECT_EQ(std::string(line.str), "frame=   12 fps=6.0 q=-1.0 q=-1.0 size=       4KiB "
                                     "time=00:00:01.00 bitrate=  32.8kbits/s speed= 0.5x "
                                     "elapsed=0:00:02.00");
    EXPECT_NE(std::string(block.str).find("stream_0_1_q=-1.0\nstream_0_2_q=-1.0\n"),
              std::string::npos);
    text_buffer_finalize(&line, nullptr);
    text_buffer_finalize(&block, nullptr);
}

// The report's time is the end of what the muxers wrote, the furthest over all files.
TEST(RunOutputs, ReportTimeIsWhatWasMuxed)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/a.tma", "-c", "copy",
                      dir.path() + "/b.tma"}),
              0);
    RunOutputs outs = {in.outputs.data(), int(in.outputs.size())};
    // Output 0 still has no muxed time here, so an unset file must not hide the 750000 of output
    // 1.
    in.outputs[1]->muxed_until_us.store(750000);
    ReportSnapshot snap;
    report_from_outputs(&outs, &snap);
    EXPECT_EQ(snap.muxed_until_us, 750000);
    in.outputs[0]->muxed_until_us.store(1000000);
    report_from_outputs(&outs, &snap);
    EXPECT_EQ(snap.muxed_until_us, 1000000);
}

// The first status line waits until the muxers printed every output summary; later ones only
// follow the period.
TEST(RunOutputs, FirstReportWaitsForEveryOutputSummary)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/a.tma", "-c", "copy",
                      dir.path() + "/b.tma"}),
              0);
    ASSERT_EQ(in.outputs.size(), 2u);
    // The counter may already hold dumps from earlier tests in this process, so it starts at 0
    // here and the old value is put back at the end.
    const int saved = nb_output_dumped.exchange(0);
    RunOutputs outs = {in.outputs.data(), int(in.outputs.size())};
    ReportState st;
    auto due = [&](int64_t now) {
        ReportSnapshot snap;
        report_from_outputs(&outs, &snap);
        EXPECT_EQ(snap.nb_output_files, 2);
        bool r = report_due(&st, snap, 0, now, 500000, 1, 0);
        // The caller clears first_report once a line is due; from then on the period alone
        // decides.
        if (r)
            st.first_report = 0;
        return r;
    };
    EXPECT_FALSE(due(0));
    {
        LogCapture log;
        ASSERT_EQ(mux_check_init(in.outputs[0]), 0);
        EXPECT_NE(log.str().find("Output #0, tma"), std::string::npos) << log.str();
    }
    // One of two summaries is printed, so even twice the 500000 period is not enough.
    EXPECT_FALSE(due(1000000));
    ASSERT_EQ(mux_check_init(in.outputs[1]), 0);
    EXPECT_TRUE(due(1000001));
    EXPECT_FALSE(due(1000002));
    // The last report was at 1000001, so exactly one period later counts as due.
    EXPECT_TRUE(due(1500001));
    nb_output_dumped.store(saved);
}

} // namespace

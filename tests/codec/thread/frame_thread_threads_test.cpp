/*
 * Runs the model decoders with frame threading and compares pictures, errors, log messages and
 * counters with what is expected, mostly with the output of one thread. The tests build packet
 * lists with the stream helpers, patch behaviour flags into single packets where needed, and feed
 * them through decode_with or an opened context. A picture depends on its packet and its reference
 * alone, so a thread that reads a reference row too early shows up as a different CRC. The
 * accelerator counters and the forced core count are shared between tests and have to be reset.
 */
#include "codec/thread/frame_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codec_internal.h"
#include "support/log_capture.h"
#include "tests/codec/thread/model_decoders.h"
#include "util/cpu.h"
#include "util/log.h"

namespace {

using namespace zm::test::model;
using zm::test::ContextPtr;
using zm::test::LogCapture;
using zm::test::LogCaptureOptions;
using Stream = std::vector<std::vector<uint8_t>>;

// One thread is in the list too, so the baseline is also compared with a second run of itself.
constexpr int kThreadCounts[] = {1, 2, 3, 8, 16};

// A stream where most pictures reference the last or the one before, with a few intra ones.
Stream reference_stream(int n, uint8_t flags = 0)
{
    Stream s;
    // Packet 5 is intra, packet 6 references picture 4 (two back) and packet 7 picture 6.
    // packet_bytes keeps the low byte of the seed, so packet 39 gets 508 - 256 = 252.
    for (int i = 0; i < n; i++)
        s.push_back(packet_bytes(i * 13 + 1, i % 5 == 0 ? 0 : 1 + (i % 3 == 0), flags));
    return s;
}

// Display numbers in a decode order with pictures moved ahead, as B-frame streams do.
Stream reorder_stream()
{
    // Holding two pictures back is enough to sort this list: 0, 3 and 1 are in before 0 leaves,
    // then 2 arrives and 1 leaves. A number arriving later than that would come out of order.
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 13, 15, 14};
    Stream s;
    for (int d : order)
        s.push_back(packet_bytes(d, 0));
    return s;
}

Stream size_change_stream()
{
    Stream s;
    // The unit is 8 pixels, so {5, 2} is 40x16. Twelve packets go through the eight sizes and wrap
    // around: packet 11 uses entry 3, which is 40x16 again.
    const int sizes[][2] = {{3, 4}, {3, 4}, {5, 2}, {5, 2}, {2, 6}, {4, 4}, {4, 4}, {1, 1}};
    for (int i = 0; i < 12; i++) {
        const int *sz = sizes[i % 8];
        // Every picture references the last one, whatever its size.
        s.push_back(packet_bytes(i, i ? 1 : 0, 0, sz[0], sz[1]));
    }
    return s;
}

class FrameThreads : public ::testing::Test {
  protected:
    // Runs even when a failed ASSERT leaves a test early, so a forced core count does not leak
    // into the next test.
    void TearDown() override { cpu_force_count(0); }
};

TEST_F(FrameThreads, OutputIsIdenticalToSingleThreadedForEveryModelAndThreadCount)
{
    struct Case {
        const char *name;
        const Codec *codec;
        Stream stream;
    };
    // With AWAIT_FOREVER, rows that have a reference wait for a row number its decoder does not
    // report, so that case ends just if the wait is released once the reference is done.
    const Case cases[] = {
        {"row references", &ref_decoder, reference_stream(40)},
        {"slow row references", &ref_decoder, reference_stream(12, SLOW_ROWS)},
        {"reordered delayed output", &reorder_decoder, reorder_stream()},
        {"parameter changes", &ref_decoder, size_change_stream()},
        {"awaiting rows beyond the picture", &ref_decoder, reference_stream(10, AWAIT_FOREVER)},
    };
    for (const Case &c : cases) {
        const Output single = decode_with(c.codec, 1, c.stream);
        // The baseline needs pictures and no errors; two empty outputs would compare equal and
        // prove nothing.
        ASSERT_TRUE(single.errors.empty()) << c.name;
        ASSERT_FALSE(single.pictures.empty()) << c.name;
        for (int threads : kThreadCounts) {
            const Output threaded = decode_with(c.codec, threads, c.stream);
            EXPECT_EQ(threaded.errors, single.errors) << c.name << ", " << threads << " threads";
            EXPECT_EQ(threaded.pictures, single.pictures) << c.name << ", " << threads
                                                          << " threads";
        }
    }
}

TEST_F(FrameThreads, ReorderedOutputComesInDisplayOrder)
{
    ContextPtr ctx = open_decoder(&reorder_decoder, 3);
    ASSERT_TRUE(ctx);
    // What the first thread's init declared is the caller's from the start.
    EXPECT_EQ(ctx->has_b_frames, kReorderDepth);
    EXPECT_EQ(ctx->pix_fmt, PIX_FMT_GRAY);
    const Output out = decode_stream(ctx.get(), reorder_stream());
    ASSERT_EQ(out.pictures.size(), 16u);
    // output_smallest sets pts to the display number, so in display order picture i has pts i.
    for (size_t i = 0; i < out.pictures.size(); i++)
        EXPECT_EQ(out.pictures[i].pts, static_cast<int64_t>(i));
}

TEST_F(FrameThreads, ParameterChangesReachFramesAndTheCallersContext)
{
    ContextPtr ctx = open_decoder(&ref_decoder, 4);
    ASSERT_TRUE(ctx);
    const Output out = decode_stream(ctx.get(), size_change_stream());
    ASSERT_EQ(out.pictures.size(), 12u);
    // Packet 2 is the first with entry {5, 2}; the two before it are 24x32.
    EXPECT_EQ(out.pictures[2].width, 40);
    EXPECT_EQ(out.pictures[2].height, 16);
    EXPECT_EQ(ctx->width, out.pictures.back().width); // the last picture's size
    EXPECT_EQ(ctx->height, out.pictures.back().height);
    EXPECT_EQ(out.pictures.back().width, 40);
}

TEST_F(FrameThreads, AFailureSurfacesOnceWithItsCodeAndTheRestDrains)
{
    Stream stream = reference_stream(24);
    // The picture is already stored as a reference when its rows fail, so packets 8 and 9 read
    // from it and have to find the same zeros in each run.
    stream[7][2] = FAIL_MIDWAY;   // later pictures reference its zeroed half
    stream[15][0] = 0;            // an undecodable packet
    // One byte is fewer than the three ref_decode needs. An empty packet would not do, since
    // ref_decode returns 0 for it without an error.
    stream[15].resize(1);
    const Output single = decode_with(&ref_decoder, 1, stream);
    ASSERT_EQ(single.errors, (std::vector<int>{ERR_INVALIDDATA, ERR_INVALIDDATA}));
    for (int threads : kThreadCounts) {
        const Output threaded = decode_with(&ref_decoder, threads, stream);
        EXPECT_EQ(threaded.errors, single.errors) << threads << " threads";
        EXPECT_EQ(threaded.pictures, single.pictures) << threads << " threads";
    }
}

TEST_F(FrameThreads, WaitingOnOwnRowsFailsThePacketInsteadOfHanging)
{
    LogCapture log;
    Stream stream = reference_stream(10);
    // ref_decode ignores how its wait ended and decodes the rows anyway, so ERR_BUG has to come
    // from the threading code and not from the decoder.
    stream[4][2] = AWAIT_OWN;
    for (int threads : {2, 8}) {
        const Output out = decode_with(&ref_decoder, threads, stream);
        EXPECT_EQ(out.errors, std::vector<int>{ERR_BUG}) << threads << " threads";
        EXPECT_EQ(out.pictures.size(), 9u) << threads << " threads";
    }
    EXPECT_TRUE(log.contains("can never be reported"));
}

TEST_F(FrameThreads, AnAcceleratorThatIsNotThreadSafeRunsOneThreadAtATime)
{
    const Stream stream = reference_stream(16);
    const Output single = decode_with(&ref_decoder, 1, stream);
    for (int threads : {2, 8}) {
        // The counters are globals shared by the tests, so each run starts them from zero.
        accel_setups = accel_releases = accel_overlaps = 0;
        accel_pictures_at_release = 0;
        // decode_with frees its context before it returns, so the release is already counted when
        // the checks below run.
        EXPECT_EQ(decode_with(&accel_decoder, threads, stream).pictures, single.pictures);
        EXPECT_EQ(accel_setups, 1) << "its state moves on instead of being set up again";
        EXPECT_EQ(accel_overlaps, 0) << threads << " threads";
        EXPECT_EQ(accel_releases, 1);
        // The count is kept in the accelerator's state, so 16 shows that a single state saw the
        // whole stream.
        EXPECT_EQ(accel_pictures_at_release, 16);
    }
}

// A codec that hands no state on sets the accelerator up while decoding; the state still goes
// from thread to thread, and any second one is released.
TEST_F(FrameThreads, AnAcceleratorOfACodecWithoutStateToHandOnIsKeptAndReleased)
{
    Stream stream;
    for (int i = 0; i < 16; i++)
        stream.push_back(packet_bytes(i * 3, 0));
    const Output single = decode_with(&ref_decoder, 1, stream);
    for (int threads : {2, 8}) {
        accel_setups = accel_releases = accel_overlaps = 0;
        const Output out = decode_with(&intra_accel_decoder, threads, stream);
        EXPECT_TRUE(out.errors.empty());
        EXPECT_EQ(out.pictures, single.pictures) << threads << " threads";
        // The number of set-ups is not fixed, so this is a lower bound; what has to match is the
        // number of releases.
        EXPECT_GE(accel_setups, 1);
        EXPECT_EQ(accel_releases, accel_setups) << "every state set up is released once";
    }
}

TEST_F(FrameThreads, FlushMidStreamThenTheContextDecodesAFreshStream)
{
    // 32 rows at 300 microseconds each keep a picture busy for at least 9.6 ms, so the flush below
    // meets unfinished work.
    const Stream stream = reference_stream(20, SLOW_ROWS);
    const Output fresh = decode_with(&ref_decoder, 1, stream);
    for (int threads : {2, 3, 8}) {
        ContextPtr ctx = open_decoder(&ref_decoder, threads);
        ASSERT_TRUE(ctx);
        Output partial;
        for (int i = 0; i < 11; i++)
            send_one(ctx.get(), stream[static_cast<size_t>(i)], i, &partial);
        EXPECT_LT(partial.pictures.size(), 11u); // frames were still in flight
        // Must drop pictures in flight, stored references and results not yet received. A leftover
        // would show in the next output, whose timestamps start at 0 again.
        codec_flush(ctx.get());
        const Output again = decode_stream(ctx.get(), stream);
        EXPECT_TRUE(again.errors.empty());
        EXPECT_EQ(again.pictures, fresh.pictures) << threads << " threads";
        // A flush after draining leaves it usable again too.
        codec_flush(ctx.get());
        EXPECT_EQ(decode_stream(ctx.get(), stream).pictures, fresh.pictures);
    }
}

TEST_F(FrameThreads, FreeingInEveryStateEndsEveryThread)
{
    const Stream stream = reference_stream(16, SLOW_ROWS);
    // Seven packets leave one of the 8 threads without work, while 16 use threads a second time.
    // With 16 a drain is also begun and not finished.
    for (int sent : {0, 1, 3, 7, 16}) {
        LogCapture log(LogCaptureOptions{LogCaptureOptions::kEveryLevel});
        ContextPtr ctx = open_decoder(&ref_decoder, 8, THREAD_FRAME, DEBUG_THREAD_OPS);
        ASSERT_TRUE(ctx);
        Output out;
        for (int i = 0; i < sent; i++)
            send_one(ctx.get(), stream[static_cast<size_t>(i)], i, &out);
        if (sent == 16)
            decode_send_packet(ctx.get(), nullptr);
        ctx.reset(); // threads decoding and waiting on rows of each other
        if (sent == 7)
            EXPECT_TRUE(log.contains("thread awaiting")) << "no thread waited on progress";
    }
}

TEST_F(FrameThreads, SetUpRulesAreEnforcedWithTheirMessages)
{
    LogCapture log;
    Stream stream = reference_stream(6);
    // Both misuses are logged without being fatal: their packets still give pictures, which is why
    // six are expected.
    stream[2][2] = SETUP_TWICE;
    stream[3][2] = LATE_BUFFER;
    // Cleared first, so the -1 checked below comes from this run.
    late_buffer_result = 0;
    const Output out = decode_with(&ref_decoder, 2, stream);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.pictures.size(), 6u);
    EXPECT_TRUE(log.contains("Multiple zm_thread_finish_setup() calls\n"));
    EXPECT_EQ(late_buffer_result, -1);
    EXPECT_TRUE(log.contains("get_buffer() cannot be called after zm_thread_finish_setup()\n"));
}

TEST_F(FrameThreads, ProgressIsLoggedWithTheThreadOpsFlag)
{
    LogCapture log(LogCaptureOptions{LogCaptureOptions::kEveryLevel});
    ContextPtr ctx = open_decoder(&ref_decoder, 2, THREAD_FRAME, DEBUG_THREAD_OPS);
    ASSERT_TRUE(ctx);
    decode_stream(ctx.get(), reference_stream(4));
    // Row 0 of field 0 is the first progress decode_rows reports for a picture.
    EXPECT_TRUE(log.contains(" finished 0 field 0\n"));
}

TEST_F(FrameThreads, AutomaticCountsFollowTheCoresAndTheirOverride)
{
    struct Case {
        int cores;
        int thread_type;
        int height;
        int threads, active, delay;
    };
    // Frame threading takes one thread more than there are cores, up to 16, and delays output by
    // threads - 1: 4 cores give 5 threads and a delay of 4. Slice threading takes the smaller of
    // cores and 16-row bands, plus one: height 32 gives 2 + 1 = 3. One core or one band means a
    // single thread.
    const Case cases[] = {
        {4, THREAD_FRAME, kHeight, 5, THREAD_FRAME, 4},
        {1, THREAD_FRAME, kHeight, 1, 0, 0},
        {32, THREAD_FRAME, kHeight, 16, THREAD_FRAME, 15},
        {8, THREAD_SLICE, 32, 3, THREAD_SLICE, 0},  // two 16-row bands
        {8, THREAD_SLICE, 16, 1, 0, 0},             // one band: no threading
        {3, THREAD_SLICE, 0, 4, THREAD_SLICE, 0},   // unknown height: cores alone
    };
    for (const Case &c : cases) {
        LogCapture log(LogCaptureOptions{LogCaptureOptions::kEveryLevel});
        cpu_force_count(c.cores);
        const Codec *codec = c.thread_type == THREAD_FRAME ? &ref_decoder : &slice_decoder;
        // Set up by hand because open_decoder fixes the height at kHeight, and the slice cases
        // depend on the height.
        ContextPtr ctx(codec_context_alloc(codec));
        ctx->width = kWidth;
        ctx->height = c.height;
        ctx->threads = 0;
        ctx->thread_type = c.thread_type;
        ASSERT_GE(codec_open(ctx.get(), codec, nullptr), 0);
        EXPECT_EQ(ctx->threads, c.threads) << c.cores << " cores";
        EXPECT_EQ(ctx->active_thread_type, c.active) << c.cores << " cores";
        EXPECT_EQ(ctx->delay, c.delay) << c.cores << " cores";
    }
}

TEST_F(FrameThreads, TheCoreCountOverrideIsLoggedAndCanBeLifted)
{
    // Read before the override, so it holds the count the last check expects back.
    const int detected = cpu_count();
    LogCapture log(LogCaptureOptions{LogCaptureOptions::kEveryLevel});
    cpu_force_count(detected + 7);
    EXPECT_EQ(cpu_count(), detected + 7);
    EXPECT_TRUE(log.contains("overriding to " + std::to_string(detected + 7) +
                             " logical cores\n"));
    // -1 lifts the override, as 0 does in TearDown.
    cpu_force_count(-1);
    EXPECT_EQ(cpu_count(), detected);
}

// The first seven characters of the codec name and the thread index.
TEST_F(FrameThreads, WorkerThreadsAreNamedAfterCodecAndIndex)
{
    ContextPtr ctx = open_decoder(&ref_decoder, 3);
    ASSERT_TRUE(ctx);
    std::vector<std::string> names;
    // Linux lists the threads of the process here, each with its name in comm. A name holds at
    // most 15 characters; av:zmtest_:df0 has 14, so a two-digit index would just fit. ctx has to
    // stay alive during the scan.
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    for (const char *expected : {"av:zmtest_:df0", "av:zmtest_:df1", "av:zmtest_:df2"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

} // namespace

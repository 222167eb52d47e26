// Stream analysis over the test container: completed parameters, frame rates, the messages of
// incomplete streams, re-delivery of the analysed packets, hostile timestamps.
#include "format/stream_info.h"

#include <gtest/gtest.h>

#include "codec/codec_id.h"
#include "format/demux.h"
#include "format/format_registry.h"
#include "format/format_test_support.h"
#include "ts_demuxer.h"
#include "util/media_type.h"
#include "util/pixfmt.h"
#include "util/sample_format.h"

using namespace zm_test;

namespace {

// The null entry ends the list. The array has static storage, so the pointer handed to the
// override stays valid for the whole test.
const InputFormat *const demuxers[] = {&ts_demuxer, nullptr};

class StreamInfoTest : public ::testing::Test {
  protected:
    MemorySource src;
    AVIOContext *pb = nullptr;
    DURivevoContext *s = nullptr;

    void SetUp() override
    {
        zm::detail::format_lists_override(demuxers, nullptr);
        ts_configure = nullptr;
    }
    // The context goes first because it reads through pb, which open() created and attached
    // itself. Clearing the override and ts_configure keeps one test's global setup from reaching
    // the next.
    void TearDown() override
    {
        close_input(&s);
        io_free_context(&pb);
        zm::detail::format_lists_override(nullptr, nullptr);
        ts_configure = nullptr;
    }
    // Opens the test file from memory with ts_demuxer named explicitly. Install ts_configure
    // before calling this, as the tests do. On failure pb is still there for the caller to free,
    // which the time base loop below does before it moves on.
    int open(const TsFile &f)
    {
        src.data = f.bytes;
        pb = src.open();
        s = zmfmt_alloc_context();
        s->pb = pb;
        return zmfmt_open_input(&s, "memory.bin", &ts_demuxer, nullptr);
    }
    // Reads until read_frame returns a negative value, so the end of the file and a read error
    // both end the count. The unref releases the payload before the same packet is filled again.
    int count_packets()
    {
        AVPacket *pkt = packet_alloc();
        int n = 0;
        while (read_frame(s, pkt) >= 0) {
            n++;
            packet_unref(pkt);
        }
        packet_free(&pkt);
        return n;
    }
};

// A width of 0 also sets the height to 0, which leaves the picture size unspecified; otherwise the
// height is 2.
void raw_video(AVStream *st, int width, Rational tb)
{
    st->time_base = tb;
    st->codecpar->width = width;
    st->codecpar->height = width ? 2 : 0;
    st->codecpar->format = PIX_FMT_YUV420P;
}

TEST_F(StreamInfoTest, TwentyFiveFpsInNinetyKiloHertzGetsBothRates)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    // Timestamps advance by 3600 ticks of 1/90000 s, and 90000 / 3600 = 25 frames per second. The
    // packets carry duration 0, so the rate has to come from timestamp spacing. The size of 6
    // bytes is one 2x2 yuv420p picture: 4 luma and 2 chroma bytes.
    for (int i = 0; i < 60; i++)
        f.packet(0, i * 3600, i * 3600, 0, 1, 6);
    ts_configure = [](DURivevoContext *c) {
        raw_video(c->streams[0], 2, Rational{1, 90000});
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(zmfmt_find_stream_info(s, nullptr), 0);
    const AVStream *st = s->streams[0];
    EXPECT_EQ(st->r_frame_rate.num, 25);
    EXPECT_EQ(st->r_frame_rate.den, 1);
    EXPECT_EQ(st->avg_frame_rate.num, 25);
    EXPECT_EQ(st->avg_frame_rate.den, 1);
    EXPECT_TRUE(log.has("All info found\n"));
    EXPECT_TRUE(log.has("Before zmfmt_find_stream_info() pos: "));
    // Every packet read during analysis is delivered again.
    EXPECT_EQ(count_packets(), 60);
}

TEST_F(StreamInfoTest, CompleteHeaderReadsNothingForReliableTimeBase)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    for (int i = 0; i < 5; i++)
        f.packet(0, i, i, 1, 1, 6);
    ts_configure = [](DURivevoContext *c) {
        raw_video(c->streams[0], 2, Rational{1, 25});
        // With size, pixel format and both rates already set, analysis has nothing left to work
        // out, and the 5 packets must still all come out afterwards.
        c->streams[0]->avg_frame_rate = c->streams[0]->r_frame_rate = Rational{25, 1};
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(zmfmt_find_stream_info(s, nullptr), 0);
    EXPECT_TRUE(log.has("All info found\n"));
    EXPECT_EQ(count_packets(), 5);
}

TEST_F(StreamInfoTest, PcmSampleFormatComesFromTheDecoder)
{
    TsFile f;
    f.header({{MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
    // 16 bytes hold 4 stereo samples of 2 bytes each, which matches the timestamp step and
    // duration of 4 at 1/8000 s.
    for (int i = 0; i < 4; i++)
        f.packet(0, i * 4, i * 4, 4, 1, 16);
    // Rate and channel layout are given but the sample format is left unset, so the S16 expected
    // below has to be filled in by the analysis.
    ts_configure = [](DURivevoContext *c) {
        AVStream *st = c->streams[0];
        st->time_base = Rational{1, 8000};
        st->codecpar->sample_rate = 8000;
        layout_default(&st->codecpar->ch_layout, 2);
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    ASSERT_EQ(zmfmt_find_stream_info(s, nullptr), 0);
    EXPECT_EQ(s->streams[0]->codecpar->format, SAMPLE_FMT_S16);
    EXPECT_EQ(count_packets(), 4);
}

TEST_F(StreamInfoTest, IncompleteStreamIsReportedAndFailsAlone)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    for (int i = 0; i < 3; i++)
        f.packet(0, i, i, 1, 1, 6);
    ts_configure = [](DURivevoContext *c) {
        // Width 0 leaves the size unknown. Analysis then returns -1 and logs a warning, but the
        // context stays usable and the 3 packets can still be read.
        raw_video(c->streams[0], 0, Rational{1, 25});
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    LogCapture log(LOG_WARNING);
    EXPECT_EQ(zmfmt_find_stream_info(s, nullptr), -1);
    EXPECT_TRUE(log.has("Could not find codec parameters for stream 0 (video: rawvideo): "
                        "unspecified size\nConsider increasing the value for the "
                        "'analyzeduration' (0) and 'probesize' (5000000) options\n"))
        << log.text();
    EXPECT_EQ(count_packets(), 3);
}

TEST_F(StreamInfoTest, DtsJumpRestartsStatistics)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    for (int i = 0; i < 10; i++)
        f.packet(0, i * 3600, i * 3600, 0, 1, 6);
    // The first run ends at 9 * 3600 = 32400, then the timestamps leap to 900000000, which is
    // 10000 s at 90 kHz. The 25 fps spacing is the same on both sides of the gap.
    for (int i = 0; i < 30; i++)
        f.packet(0, 900000000 + i * 3600, 900000000 + i * 3600, 0, 1, 6);
    ts_configure = [](DURivevoContext *c) {
        raw_video(c->streams[0], 2, Rational{1, 90000});
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(zmfmt_find_stream_info(s, nullptr), 0);
    EXPECT_TRUE(log.has("DTS discontinuity in stream 0: packet "));
}

TEST_F(StreamInfoTest, HostileTimeBasesAndDurationsDoNotCrash)
{
    const Rational bases[] = {{0, 0}, {0, 1}, {1, 0}, {-1, 90000}, {1, INT32_MAX}, {INT32_MAX, 1}};
    for (const Rational tb : bases) {
        TsFile f;
        f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}, {MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
        // Half the range makes the step from big down to -big equal INT64_MAX - 1, which barely
        // fits in 64 bits; any larger distance would overflow.
        const int64_t big = INT64_MAX / 2;
        f.packet(0, 0, 0, UINT32_MAX, 1, 6);
        f.packet(0, big, big, UINT32_MAX, 1, 6);
        f.packet(0, -big, -big, 7, 1, 6);
        f.packet(1, INT64_MAX - 1, INT64_MAX - 1, UINT32_MAX, 1, 4);
        for (int i = 0; i < 40; i++)
            f.packet(0, i * 1000003LL, i * 1000003LL, 1, 1, 6);
        // Static storage lets the lambda below read the value without a capture.
        static Rational current;
        current = tb;
        ts_configure = [](DURivevoContext *c) {
            raw_video(c->streams[0], 2, current);
            c->streams[1]->time_base = current;
            // Start plus duration comes to -1, while duration minus start does not fit in 64 bits.
            c->streams[1]->duration = INT64_MAX - 5;
            c->streams[1]->start_time = INT64_MIN + 5;
            return 0;
        };
        LogCapture log(LOG_QUIET);
        if (open(f) < 0) { // the core may refuse the time base itself
            io_free_context(&pb);
            continue;
        }
        // The result is ignored because either outcome is acceptable here; what matters is that
        // analysis and reading both return.
        zmfmt_find_stream_info(s, nullptr);
        count_packets();
        close_input(&s);
        io_free_context(&pb);
    }
}

TEST(StandardRates, TableEnds)
{
    // Index i below 360 gives (i + 1) * 1001, so index 359 is 360 * 1001 = 30 * 12012. In units
    // where 12012 is one frame per second, 24 * 12000 stands for 24000/1001, about 23.976. Index
    // 399 is one past the last entry and returns 0.
    EXPECT_EQ(standard_frame_rate(0), 1001);
    EXPECT_EQ(standard_frame_rate(359), 30 * 12012);
    EXPECT_EQ(standard_frame_rate(360), 31 * 12012);
    EXPECT_EQ(standard_frame_rate(389), 60 * 12012);
    EXPECT_EQ(standard_frame_rate(392), 240 * 12012);
    EXPECT_EQ(standard_frame_rate(393), 24 * 12000);
    EXPECT_EQ(standard_frame_rate(398), 48 * 12000);
    EXPECT_EQ(standard_frame_rate(399), 0);
}

} // namespace

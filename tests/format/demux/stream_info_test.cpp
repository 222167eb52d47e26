// Stream analysis over the test container: completed parameters, frame rates, budgets, the
// messages of incomplete streams, re-delivery of the analysed packets, durations from the end of
// the input, hostile timestamps.
#include "format/demux/stream_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "codec/codec_id.h"
#include "codec/raw/raw_tags.h"
#include "format/io/io_context.h"
#include "format/demux/demux.h"
#include "format/format_internal.h"
#include "format/format_registry.h"
#include "format/format_test_support.h"
#include "tests/format/ts_demuxer.h"
#include "util/media_type.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"

using namespace zm_test;

namespace {

// The test container under a name whose inputs are scanned for timestamps at their end; it
// finds the next record after a seek into the middle.
int resync_read_packet(FormatContext *s, Packet *pkt)
{
    // The window starts at zero and the marker has no zero byte, so a match needs four bytes
    // really read from the input.
    uint32_t window = 0;
    const uint32_t magic = 'P' | 'K' << 8 | 'T' << 16 | static_cast<uint32_t>('!') << 24;
    while (window != magic) {
        const int b = io_read_byte(s->pb);
        // A match or the end of the input ends this loop. Without this test, a tail that holds no
        // further marker would keep it spinning.
        if (io_at_end(s->pb))
            return ERR_EOF;
        // Each new byte enters at the top and pushes the older ones down, so after P, K, T, ! the
        // window is 0x21544B50, with the first byte lowest, just as `magic` is built.
        window = window >> 8 | static_cast<uint32_t>(b) << 24;
    }
    // The marker belongs to the record, so the position goes back over its four bytes before the
    // plain reader parses the record from its start.
    io_seek(s->pb, -4, IO_SEEK_CUR);
    return ts_demuxer.read_packet(s, pkt);
}

// Works on a copy, so the plain test demuxer keeps its own name, probe and reader. With no probe
// function set, tests hand this format to open() explicitly.
InputFormat make_scanned_demuxer()
{
    InputFormat f = ts_demuxer;
    f.name = "mpegts";
    f.read_probe = nullptr;
    f.read_packet = resync_read_packet;
    return f;
}
const InputFormat scanned_demuxer = make_scanned_demuxer();

// The test container with the two switches stream analysis sets on demuxers: every packet read
// records their values.
struct SwitchesContext {
    const Class *av_class;
    int skip_clear;
    int skip_changes;
};
// Filled by switches_read_packet and not reset by the fixture, so a test that looks at it has to
// clear it first.
std::vector<std::pair<int, int>> switches_seen;
const Option switches_options[] = {{.name = "skip_clear",
                                      .offset = offsetof(SwitchesContext, skip_clear),
                                      .type = OPT_TYPE_BOOL,
                                      .max = 1,
                                      .flags = OPTION_DECODING},
                                     {.name = "skip_changes",
                                      .offset = offsetof(SwitchesContext, skip_changes),
                                      .type = OPT_TYPE_BOOL,
                                      .max = 1,
                                      .flags = OPTION_DECODING},
                                     {}};
const Class switches_class = {.name = "switches", .options = switches_options};

// The values are noted before the read is tried, so a call that ends in ERR_EOF leaves an entry
// too.
int switches_read_packet(FormatContext *s, Packet *pkt)
{
    const auto *c = static_cast<const SwitchesContext *>(s->priv_data);
    switches_seen.emplace_back(c->skip_clear, c->skip_changes);
    return resync_read_packet(s, pkt);
}

InputFormat make_switches_demuxer()
{
    InputFormat f = scanned_demuxer;
    // The class, the size and the cast in switches_read_packet must all refer to SwitchesContext:
    // the option offsets are taken within that struct, and the size makes priv_data large enough
    // for it.
    f.priv_class = &switches_class;
    f.priv_data_size = sizeof(SwitchesContext);
    f.read_packet = switches_read_packet;
    return f;
}
// Copies scanned_demuxer during static initialisation, so it has to stay below that definition.
// Within one source file, such objects are initialised in the order they are defined.
const InputFormat switches_demuxer = make_switches_demuxer();

// Ends with a null pointer and is installed by SetUp. The switches demuxer is not listed; its test
// passes it to open() by pointer.
const InputFormat *const demuxers[] = {&ts_demuxer, &scanned_demuxer, nullptr};

// Per-stream settings the header hook applies: time base, and for video the picture size.
struct StreamSetup {
    // A width of 0 stands for a picture size the header does not know, and a rate of 0/1 for an
    // unknown frame rate. For audio, the denominator of the time base also serves as the sample
    // rate.
    Rational time_base;
    int width = 2;
    Rational rate{0, 1};
};
// Global because the hook receives nothing but the format context. open() fills it before the
// header is read, and TearDown empties it.
std::vector<StreamSetup> setups;

int apply_setups(FormatContext *c)
{
    // Stops at the shorter of the two lists, so streams without a setup keep what the header gave
    // them.
    for (unsigned i = 0; i < c->nb_streams && i < setups.size(); i++) {
        Stream *st = c->streams[i];
        const StreamSetup &u = setups[i];
        st->time_base = u.time_base;
        st->avg_frame_rate = st->r_frame_rate = u.rate;
        CodecParameters *par = st->codecpar;
        if (par->codec_type == MEDIA_TYPE_VIDEO) {
            par->width = u.width;
            // Width and height are known or unknown together. The pixel format is set in both
            // cases, so a stream with width 0 lacks its size but still shows yuv420p in messages.
            par->height = u.width ? 2 : 0;
            par->format = PIX_FMT_YUV420P;
        } else if (par->codec_type == MEDIA_TYPE_AUDIO) {
            // With a time base of 1/8000 the rate is 8000 and one tick is one sample. A zero or
            // negative denominator falls back to 8000, so the hostile time bases still come with a
            // usable sample rate.
            par->sample_rate = u.time_base.den > 0 ? u.time_base.den : 8000;
            layout_default(&par->ch_layout, 2);
        }
    }
    return 0;
}

class StreamInfoTest : public ::testing::Test {
  protected:
    // The I/O context keeps a pointer to this source and calls back into it, so the source must
    // outlive `pb`. As a fixture member it lasts beyond close().
    MemorySource src;
    IOContext *pb = nullptr;
    FormatContext *s = nullptr;

    void SetUp() override
    {
        // The format list and the header hook are global state. TearDown puts both back, or later
        // tests would run with this fixture's demuxers.
        zm::detail::format_lists_override(demuxers, nullptr);
        ts_configure = apply_setups;
    }
    void TearDown() override
    {
        close();
        zm::detail::format_lists_override(nullptr, nullptr);
        ts_configure = nullptr;
        setups.clear();
    }
    // The input is closed before its I/O context is freed, because it reads through `pb` until
    // then. Tests that open several inputs in a loop call this themselves, and TearDown then calls
    // it once more.
    void close()
    {
        close_input(&s);
        io_free_context(&pb);
    }
    // Returns the result of format_open_input unchanged. It overwrites `pb` and `s`, so an earlier
    // input has to be closed before the next call.
    int open(const TsFile &f, std::vector<StreamSetup> streams,
             const InputFormat *fmt = &ts_demuxer, Dictionary **options = nullptr)
    {
        // Must precede format_open_input, since the hook reads the setups while the header is
        // being handled.
        setups = std::move(streams);
        src.data = f.bytes;
        // A previous input leaves the position wherever its reading stopped, so a second open in
        // the same test has to rewind.
        src.pos = 0;
        pb = src.open();
        s = format_alloc_context();
        s->pb = pb;
        return format_open_input(&s, "memory.bin", fmt, options);
    }
    // Counts until read_frame returns a negative value, so a read error ends the count just as the
    // end of the input does. After an analysis, the total covers both the packets it kept and
    // those still unread.
    int count_packets()
    {
        Packet *pkt = packet_alloc();
        int n = 0;
        while (read_frame(s, pkt) >= 0) {
            n++;
            packet_unref(pkt);
        }
        packet_free(&pkt);
        return n;
    }
};

// Builds one raw video stream with pts equal to dts and no packet durations, so timing has to come
// from the timestamps. The default size of 6 bytes is one 2x2 YUV 4:2:0 picture: four luma and two
// chroma bytes.
TsFile video_file(int packets, int64_t step, int64_t first = 0, int size = 6)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    for (int i = 0; i < packets; i++)
        f.packet(0, first + i * step, first + i * step, 0, 1, size);
    return f;
}

TEST_F(StreamInfoTest, TwentyFiveFpsInNinetyKiloHertzGetsBothRates)
{
    // A step of 3600 ticks at 90000 per second is 1/25 second. The setup gives no rate, so 25/1
    // has to be worked out from the packets.
    ASSERT_EQ(open(video_file(60, 3600), {{{1, 90000}}}), 0);
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    const Stream *st = s->streams[0];
    EXPECT_EQ(st->r_frame_rate.num, 25);
    EXPECT_EQ(st->r_frame_rate.den, 1);
    EXPECT_EQ(st->avg_frame_rate.num, 25);
    EXPECT_EQ(st->avg_frame_rate.den, 1);
    // Raw video without a tag gets its pixel format's.
    EXPECT_EQ(st->codecpar->codec_tag, make_tag('I', '4', '2', '0'));
    EXPECT_TRUE(log.has("All info found\n"));
    EXPECT_TRUE(log.has("Before format_find_stream_info() pos: "));
    EXPECT_TRUE(log.has("After format_find_stream_info() pos: "));
    // Every packet read during analysis is delivered again.
    EXPECT_EQ(count_packets(), 60);
}

TEST_F(StreamInfoTest, FilmRateRoundsToTheStandardRate)
{
    // 24000/1001 fps in a millisecond time base: 41 or 42 ms between frames.
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    for (int i = 0; i < 200; i++) {
        // The division truncates, giving 0, 41, 83, 125 and so on. No single gap states the rate;
        // the 200 frames span about 8.3 seconds, over which the rounding errors even out.
        const int64_t ms = i * 1001LL * 1000 / 24000;
        f.packet(0, ms, ms, 0, 1, 6);
    }
    ASSERT_EQ(open(f, {{{1, 1000}}}), 0);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    EXPECT_EQ(s->streams[0]->r_frame_rate.num, 24000);
    EXPECT_EQ(s->streams[0]->r_frame_rate.den, 1001);
}

TEST_F(StreamInfoTest, CompleteHeaderNeedsNoPackets)
{
    // Picture size, pixel format and a 25/1 rate are all set by the hook, which leaves nothing for
    // the analysis to find out.
    ASSERT_EQ(open(video_file(5, 1), {{{1, 25}, 2, {25, 1}}}), 0);
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    EXPECT_TRUE(log.has("All info found\n"));
    EXPECT_EQ(count_packets(), 5);
}

TEST_F(StreamInfoTest, ReorderedTimestampsWaitForTwoFrameDurations)
{
    // With lead 0, pts equals dts and one frame is enough. With lead 3600, pts runs one frame
    // ahead of dts, which looks like reordering and takes the count to three.
    for (const int64_t lead : {0, 3600}) {
        TsFile f;
        f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
        for (int i = 0; i < 10; i++)
            f.packet(0, i * 3600 + lead, i * 3600, 0, 1, 6);
        ASSERT_EQ(open(f, {{{1, 90000}, 2, {25, 1}}}), 0);
        LogCapture log(LOG_DEBUG);
        ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
        // One packet gives the first dts; pts after dts asks for two durations more.
        EXPECT_TRUE(log.has(lead ? " frames:3\n" : " frames:1\n")) << log.text();
        EXPECT_EQ(count_packets(), 10);
        close();
    }
}

TEST_F(StreamInfoTest, PendingStreamsKeepTheAnalysisReading)
{
    ASSERT_EQ(open(video_file(5, 3600), {{{1, 90000}, 2, {25, 1}}}), 0);
    // The setup is otherwise complete, so this counter alone keeps the analysis going. It reads
    // all five packets to the end of the input and still returns 0.
    zm::detail::format_internal(s)->pending_streams = 1;
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    EXPECT_FALSE(log.has("All info found"));
    EXPECT_TRUE(log.has(" frames:5\n")) << log.text();
    EXPECT_EQ(count_packets(), 5);
}

TEST_F(StreamInfoTest, DisplayAspectRatioGivesTheSampleAspectRatio)
{
    ASSERT_EQ(open(video_file(5, 3600), {{{1, 90000}, 4, {25, 1}}}), 0);
    // The sample ratio is the display ratio divided by the picture's own: 16/9 divided by 4/2 is
    // 32/36, which reduces to 8/9.
    zm::detail::stream_internal(s->streams[0])->display_aspect_ratio = Rational{16, 9};
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    // 4x2 pictures shown at 16:9.
    EXPECT_EQ(s->streams[0]->sample_aspect_ratio.num, 8);
    EXPECT_EQ(s->streams[0]->sample_aspect_ratio.den, 9);
}

TEST_F(StreamInfoTest, DemuxerSwitchesHoldOnlyWhileAnalysing)
{
    ASSERT_EQ(open(video_file(50, 3600), {{{1, 90000}}}, &switches_demuxer), 0);
    // A small tail window makes the final scan start near the end of the input, away from the
    // packets read at the start.
    s->duration_probesize = 200;
    // Cleared after opening, so the first entry belongs to the analysis and not to anything read
    // while opening.
    switches_seen.clear();
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    ASSERT_FALSE(switches_seen.empty());
    // Analysis reads with skip_clear; the tail scan with both.
    EXPECT_EQ(switches_seen.front(), std::make_pair(1, 0));
    EXPECT_EQ(switches_seen.back(), std::make_pair(1, 1));
    // Looks at the demuxer's own fields after the call returns: both switches must be off again,
    // or normal reading would go on with them set.
    const auto *c = static_cast<const SwitchesContext *>(s->priv_data);
    EXPECT_EQ(c->skip_clear, 0);
    EXPECT_EQ(c->skip_changes, 0);
}

TEST_F(StreamInfoTest, AnalyzeDurationLimitsReading)
{
    // No rate evidence ever completes a 1/90000 stream whose packets all share one dts.
    Dictionary *opts = nullptr;
    dict_set(&opts, "analyzeduration", "1000000", 0);
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    // Each packet lasts 3600 ticks, or 40 ms, so 25 of them make up the limit of 1000000
    // microseconds, well before the 200 packets run out.
    for (int i = 0; i < 200; i++)
        f.packet(0, i * 3600, i * 3600, 3600, 1, 6);
    ASSERT_EQ(open(f, {{{1, 90000}}}, &ts_demuxer, &opts), 0);
    dict_free(&opts);
    // Asks for more frames than the file holds, so the frame rate probe cannot be satisfied before
    // the time limit is reached.
    s->fps_probe_size = 1000;
    LogCapture log(LOG_VERBOSE);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    EXPECT_TRUE(log.has("max_analyze_duration 1000000 reached at 1000000 microseconds st:0\n"))
        << log.text();
    EXPECT_EQ(count_packets(), 200);
}

TEST_F(StreamInfoTest, PcmSampleFormatComesFromTheDecoder)
{
    TsFile f;
    // The hook sets a sample rate and channel layout for audio but no sample format, so the S16
    // checked below must be found during analysis. Each 16-byte packet holds four stereo 16-bit
    // samples, matching the step and duration of 4.
    f.header({{MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
    for (int i = 0; i < 4; i++)
        f.packet(0, i * 4, i * 4, 4, 1, 16);
    ASSERT_EQ(open(f, {{{1, 8000}}}), 0);
    LogCapture log(LOG_QUIET);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    EXPECT_EQ(s->streams[0]->codecpar->format, SAMPLE_FMT_S16);
    EXPECT_EQ(count_packets(), 4);
}

TEST_F(StreamInfoTest, IncompleteStreamIsReportedAndFailsAlone)
{
    // Width 0 leaves the only stream without a picture size, and the call returns -1. In the next
    // test a complete stream stands beside the incomplete one, and the result is 0.
    ASSERT_EQ(open(video_file(3, 1), {{{1, 25}, 0}}), 0);
    LogCapture log(LOG_WARNING);
    EXPECT_EQ(format_find_stream_info(s, nullptr), -1);
    // The hexadecimal tag is "I420" read as a little-endian number: 0x49 is 'I' in the lowest byte
    // and 0x30 is '0' in the highest.
    EXPECT_TRUE(log.has("Could not find codec parameters for stream 0 (Video: rawvideo (I420 / "
                        "0x30323449), yuv420p): "
                        "unspecified size\nConsider increasing the value for the "
                        "'analyzeduration' (0) and 'probesize' (5000000) options\n"))
        << log.text();
    EXPECT_EQ(count_packets(), 3);
}

TEST_F(StreamInfoTest, StreamWithoutDecoderIsReportedOnce)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}, {MEDIA_TYPE_VIDEO, CODEC_ID_MPEG4}});
    for (int i = 0; i < 3; i++)
        f.packet(i % 2, i, i, 1, 1, 6);
    ASSERT_EQ(open(f, {{{1, 25}, 2, {25, 1}}, {{1, 25}, 0}}), 0);
    LogCapture log(LOG_WARNING);
    EXPECT_EQ(format_find_stream_info(s, nullptr), 0);
    const std::string &text = log.text();
    const std::string failed = "Failed to open codec in format_find_stream_info\n";
    // Has to be an ASSERT: if the text were missing, npos + 1 would wrap to 0 and the search for a
    // second occurrence would start from the beginning.
    ASSERT_NE(text.find(failed), std::string::npos) << text;
    EXPECT_EQ(text.find(failed, text.find(failed) + 1), std::string::npos) << text;
    EXPECT_TRUE(log.has("Could not find codec parameters for stream 1 (Video: mpeg4, yuv420p): "
                        "unspecified size\n"))
        << text;
}

TEST_F(StreamInfoTest, InterruptEndsAnalysis)
{
    ASSERT_EQ(open(video_file(30, 3600), {{{1, 90000}}}), 0);
    // Installed after opening, so the interruption hits the analysis and not the open. The
    // callback asks to stop each time it is called, and the call must end with ERR_EXIT before it
    // gets to reporting missing parameters.
    s->interrupt_callback = {[](void *) { return 1; }, nullptr};
    LogCapture log(LOG_DEBUG);
    EXPECT_EQ(format_find_stream_info(s, nullptr), ERR_EXIT);
    EXPECT_TRUE(log.has("interrupted\n"));
    EXPECT_FALSE(log.has("Could not find codec parameters"));
}

TEST_F(StreamInfoTest, NoBufferDropsTheAnalysedPackets)
{
    ASSERT_EQ(open(video_file(30, 3600), {{{1, 90000}}}), 0);
    s->flags |= FMT_FLAG_NOBUFFER;
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    // Packets consumed by the analysis are not queued with this flag, so fewer than 30 remain. The
    // check leaves open how many the analysis reads.
    EXPECT_LT(count_packets(), 30);
}

TEST_F(StreamInfoTest, DtsJumpRestartsStatistics)
{
    // Ten frames end at tick 32400, and the next dts is 900000000, which is 10000 seconds at 90
    // kHz. No plausible frame gap explains such a step.
    TsFile f = video_file(10, 3600);
    for (int i = 0; i < 30; i++)
        f.packet(0, 900000000 + i * 3600, 900000000 + i * 3600, 0, 1, 6);
    ASSERT_EQ(open(f, {{{1, 90000}}}), 0);
    LogCapture log(LOG_DEBUG);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    EXPECT_TRUE(log.has("DTS discontinuity in stream 0: packet "));
}

TEST_F(StreamInfoTest, DurationsFromTheEndOfTheInput)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}, {MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
    for (int i = 0; i < 100; i++) {
        f.packet(0, i * 3600, i * 3600, 3600, 1, 6);
        // The audio stream's timestamps stop early: its end carries none.
        f.packet(1, i < 10 ? i * 3600 : NOPTS, i < 10 ? i * 3600 : NOPTS, 3600, 1, 4);
    }
    ASSERT_EQ(open(f, {{{1, 90000}, 2, {25, 1}}, {{1, 90000}}}, &scanned_demuxer), 0);
    s->duration_probesize = 2000; // the last kilobyte only
    LogCapture log(LOG_WARNING);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    // The last video packet starts at 99 * 3600 and lasts 3600, so the stream ends at 360000
    // ticks. That is 4 seconds, the 4000000 microseconds expected for the whole input.
    EXPECT_EQ(s->streams[0]->duration, 100 * 3600);
    EXPECT_TRUE(log.has("stream 1 : no PTS found at end of file, duration not set\n"))
        << log.text();
    EXPECT_EQ(s->duration, 4000000);
    EXPECT_EQ(count_packets(), 200);
}

TEST_F(StreamInfoTest, AnalysedPacketsTakeTheClockOfTheFirstRealTimestamp)
{
    // The first packet has no timestamps: counted from the relative origin, it lands one frame
    // before the first real dts once that arrives during analysis.
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    f.packet(0, NOPTS, NOPTS, 0, 1, 6);
    for (int i = 1; i < 30; i++)
        f.packet(0, 90000 + i * 3600, 90000 + i * 3600, 0, 1, 6);
    ASSERT_EQ(open(f, {{{1, 90000}, 2, {25, 1}}}), 0);
    s->fps_probe_size = 5;
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    // The first real dts is 93600. One frame at 25 fps is 3600 ticks, so the packet before it is
    // placed at 90000, which becomes the start time.
    EXPECT_EQ(s->streams[0]->start_time, 90000);
    Packet *pkt = packet_alloc();
    // Index 0 is the packet written without timestamps; it must come out at 90000, followed by
    // 93600 and 97200. This shows that packets already queued are corrected as well.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(read_frame(s, pkt), 0);
        EXPECT_EQ(pkt->dts, 90000 + i * 3600) << i;
        EXPECT_EQ(pkt->pts, pkt->dts) << i;
        packet_unref(pkt);
    }
    packet_free(&pkt);
}

TEST_F(StreamInfoTest, TailPacketsWithoutDurationLastOneFrame)
{
    // Stereo 16-bit packets of 16 bytes: four samples each, their duration left unset.
    TsFile f;
    f.header({{MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
    for (int i = 0; i < 50; i++)
        f.packet(0, i * 4, i * 4, 0, 1, 16);
    ASSERT_EQ(open(f, {{{1, 8000}}}, &scanned_demuxer), 0);
    s->duration_probesize = 400;
    LogCapture log(LOG_QUIET);
    ASSERT_EQ(format_find_stream_info(s, nullptr), 0);
    // The last packet starts at 49 * 4 = 196, and its four samples bring the end to 200.
    EXPECT_EQ(s->streams[0]->duration, 200);
}

TEST_F(StreamInfoTest, HostileTimeBasesAndDurationsDoNotCrash)
{
    const Rational bases[] = {{0, 0}, {0, 1}, {1, 0}, {-1, 90000}, {1, INT32_MAX}, {INT32_MAX, 1}};
    for (const InputFormat *fmt : {&ts_demuxer, &scanned_demuxer}) {
        for (const Rational tb : bases) {
            TsFile f;
            f.header(
                {{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}, {MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
            // Half the range in both directions puts the second and third dts INT64_MAX - 1 apart,
            // the edge of what a signed difference can hold. The audio packet's end, INT64_MAX - 1
            // plus its duration, no longer fits.
            const int64_t big = INT64_MAX / 2;
            f.packet(0, 0, 0, UINT32_MAX, 1, 6);
            f.packet(0, big, big, UINT32_MAX, 1, 6);
            f.packet(0, -big, -big, 7, 1, 6);
            f.packet(1, INT64_MAX - 1, INT64_MAX - 1, UINT32_MAX, 1, 4);
            for (int i = 0; i < 40; i++)
                f.packet(0, i * 1000003LL, i * 1000003LL, 1, 1, 6);
            LogCapture log(LOG_QUIET);
            // A refused open has still created the I/O context, so close() is needed on this path
            // too.
            if (open(f, {{tb}, {tb}}, fmt) < 0) { // the core may refuse the time base itself
                close();
                continue;
            }
            // Both values sit at the ends of the 64-bit range, so converting or combining them
            // stresses the timing arithmetic. The results below are ignored: the test asks just
            // that the calls return.
            s->streams[1]->duration = INT64_MAX - 5;
            s->streams[1]->start_time = INT64_MIN + 5;
            format_find_stream_info(s, nullptr);
            count_packets();
            close();
        }
    }
}

TEST(Timings, SecondaryStreamsWidenOnlyWithinASecond)
{
    struct Case {
        int64_t sub_start, sub_duration; // seconds
        int64_t start, duration;         // microseconds
        const char *log;
    };
    // The audio stream runs from 0 to 10 s. A subtitle start at -5 s or end at 12 s lies more than
    // a second outside and is ignored. A start at -1 s or an end at 11 s is exactly one second out
    // and widens the total to 11 s.
    const Case cases[] = {
        {-5, 1, 0, 10000000, "Ignoring outlier non primary stream starttime -5.000000\n"},
        {-1, 1, -1000000, 11000000, nullptr},
        {9, 3, 0, 10000000, "Ignoring outlier non primary stream endtime 12.000000\n"},
        {0, 11, 0, 11000000, nullptr},
    };
    for (const Case &c : cases) {
        FormatContext *ic = format_alloc_context();
        ic->iformat = &ts_demuxer;
        // NOPTS marks both values as unknown, so the estimate has to derive them from the streams.
        ic->duration = ic->start_time = NOPTS;
        Stream *a = new_stream(ic);
        a->codecpar->codec_type = MEDIA_TYPE_AUDIO;
        a->time_base = Rational{1, 1000};
        a->start_time = 0;
        a->duration = 10000;
        Stream *sub = new_stream(ic);
        sub->codecpar->codec_type = MEDIA_TYPE_SUBTITLE;
        sub->time_base = Rational{1, 1};
        sub->start_time = c.sub_start;
        sub->duration = c.sub_duration;
        LogCapture log(LOG_VERBOSE);
        estimate_timings(ic, 0);
        EXPECT_EQ(ic->start_time, c.start) << c.sub_start;
        EXPECT_EQ(ic->duration, c.duration) << c.sub_start;
        if (c.log)
            EXPECT_TRUE(log.has(c.log)) << log.text();
        format_free_context(ic);
    }
}

TEST(Timings, AnalysedVideoWithoutBitRateStopsTheEstimateFromSize)
{
    for (const int analysed : {0, 5}) {
        MemorySource src;
        // The size is what counts here: 100000 bytes are 800000 bits, which at 64000 bits per
        // second last 12.5 s, or 12500 ticks of the audio time base.
        src.data.assign(100000, 0);
        IOContext *pb = src.open();
        FormatContext *ic = format_alloc_context();
        ic->iformat = &ts_demuxer;
        ic->pb = pb;
        ic->duration = ic->start_time = NOPTS;
        Stream *a = new_stream(ic);
        a->codecpar->codec_type = MEDIA_TYPE_AUDIO;
        a->codecpar->bit_rate = 64000;
        a->time_base = Rational{1, 1000};
        Stream *v = new_stream(ic);
        v->codecpar->codec_type = MEDIA_TYPE_VIDEO;
        v->time_base = Rational{1, 1000};
        // A video stream with analysed packets but no bit rate takes an unknown share of the
        // bytes, so the audio rate cannot stand for the total. With 0 packets the video is left
        // out and the estimate goes ahead.
        zm::detail::stream_internal(v)->analysed_packets = analysed;
        // As after opening: the analysis contexts hold the streams' parameters.
        for (Stream *st : {a, v})
            ASSERT_EQ(zm::detail::analysis_codec_update(zm::detail::stream_internal(st)), 0);
        LogCapture log(LOG_WARNING);
        estimate_timings(ic, 0);
        if (analysed) {
            EXPECT_EQ(ic->bit_rate, 0);
            EXPECT_EQ(a->duration, NOPTS);
            EXPECT_FALSE(log.has("Estimating duration from bitrate"));
        } else {
            EXPECT_EQ(ic->bit_rate, 64000);
            EXPECT_EQ(a->duration, 12500);
            EXPECT_TRUE(log.has("Estimating duration from bitrate, this may be inaccurate\n"));
        }
        // Detached first because the I/O context belongs to this test, which frees it after the
        // format context.
        ic->pb = nullptr;
        format_free_context(ic);
        io_free_context(&pb);
    }
}

TEST(StandardRates, TableEnds)
{
    // Entries are frame rates multiplied by 12012, so the first, 1001, is 1/12 fps. Entries up to
    // 359 rise to 30 fps, and whole rates follow from 31. From 393 the factor is 12000, which
    // gives the 1000/1001 rates: 24 * 12000 / 12012 is 24000/1001.
    EXPECT_EQ(standard_frame_rate(0), 1001);
    EXPECT_EQ(standard_frame_rate(359), 30 * 12012);
    EXPECT_EQ(standard_frame_rate(360), 31 * 12012);
    EXPECT_EQ(standard_frame_rate(389), 60 * 12012);
    EXPECT_EQ(standard_frame_rate(392), 240 * 12012);
    EXPECT_EQ(standard_frame_rate(393), 24 * 12000);
    EXPECT_EQ(standard_frame_rate(398), 48 * 12000);
    // One past the last entry yields 0, which a caller can use to end its walk through the table.
    EXPECT_EQ(standard_frame_rate(399), 0);
}

} // namespace

/*
 * Tests the demuxing core from opening to seeking: probing, options, timestamp repair, side data,
 * cover pictures, ID3 tags and the seek index. Most tests build a TsFile in memory, set
 * ts_configure to alter the streams the test demuxer creates, open it through the fixture's byte
 * context and compare what read_all collects. The format lists, ts_configure, ts_calls and
 * ts_read_seek_result are globals shared with the test demuxers; SetUp gives them known values for
 * each fixture test. A test that opens more than once has to close the input and free the byte
 * context in between.
 */
#include "format/demux/demux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "format/io/io_context.h"
#include "format/format_context.h"
#include "format/format_internal.h"
#include "format/format_registry.h"
#include "tests/format/format_test_support.h"
#include "support/process.h"
#include "tests/format/ts_demuxer.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/media_type.h"
#include "util/opt/opt.h"

namespace {

using namespace zm_test;

constexpr int V = MEDIA_TYPE_VIDEO;
constexpr int A = MEDIA_TYPE_AUDIO;

// Detects raw "H264" bytes: the codec probe maps a format of this name to the h264 codec.
int probe_h264(const ProbeData *pd)
{
    // The size is checked first so that memcmp does not read past a short buffer.
    return pd->buf_size >= 4 && !std::memcmp(pd->buf, "H264", 4) ? 50 : 0;
}
const InputFormat h264_probe = {.name = "h264", .long_name = "test h264", .read_probe = probe_h264};
// Replaces the library's own demuxers during a fixture test, which keeps probing results
// independent of the real formats. A null pointer ends the list.
const InputFormat *const demuxers[] = {&ts_demuxer, &h264_probe, nullptr};

// Holds one input at a time. The fixture owns both the context and the byte context, and a test
// may release either early, since TearDown is also run with null pointers.
struct Demux : ::testing::Test {
    MemorySource src;
    IOContext *pb = nullptr;
    FormatContext *s = nullptr;

    void SetUp() override
    {
        zm::detail::format_lists_override(demuxers, nullptr);
        ts_configure = nullptr;
        ts_calls = {};
        // By default the test demuxer's own seek reports failure; a test that wants it to succeed
        // sets 0.
        ts_read_seek_result = -1;
    }
    void TearDown() override
    {
        // The context refers to pb until it is closed, and closing does not free a caller-supplied
        // byte context, so both steps are needed and in this order.
        close_input(&s);
        io_free_context(&pb);
        zm::detail::format_lists_override(nullptr, nullptr);
        ts_configure = nullptr;
    }
    // Opens the bytes through a caller-supplied byte context.
    int open(const TsFile &f, const InputFormat *fmt = nullptr, Dictionary **options = nullptr)
    {
        // The source is rewound so that one test can open several inputs in turn. pb and s are
        // overwritten below, so whatever they held must have been released before; after a failed
        // open s is already null and only pb is left to free.
        src.data = f.bytes;
        src.pos = 0;
        src.reads = 0;
        pb = src.open();
        s = format_alloc_context();
        s->pb = pb;
        return format_open_input(&s, "memory.bin", fmt, options);
    }
    // Opens with one option set.
    int open_with(const TsFile &f, const char *key, const char *value,
                  const InputFormat *fmt = nullptr)
    {
        Dictionary *opts = nullptr;
        dict_set(&opts, key, value, 0);
        const int ret = open(f, fmt, &opts);
        // Entries the open did not use are dropped here without notice. A test that has to see
        // them calls open with its own dictionary.
        dict_free(&opts);
        return ret;
    }
    struct Got {
        int stream;
        int64_t pts, dts, duration;
        int flags;
    };
    // Reads until read_frame fails and copies the plain fields of each packet, as the packet
    // itself is released before the next read. The error that ended the loop goes to `last`, which
    // lets a test tell a clean end (ERR_EOF) from a broken input.
    std::vector<Got> read_all(int *last = nullptr)
    {
        std::vector<Got> out;
        Packet *pkt = packet_alloc();
        int ret;
        while ((ret = read_frame(s, pkt)) >= 0) {
            out.push_back({pkt->stream_index, pkt->pts, pkt->dts, pkt->duration, pkt->flags});
            packet_unref(pkt);
        }
        packet_free(&pkt);
        if (last)
            *last = ret;
        return out;
    }
};

TEST_F(Demux, OpenProbesAndReadsTheHeader)
{
    TsFile f;
    f.header({{V, CODEC_ID_RAWVIDEO}, {A, CODEC_ID_PCM_S16LE}});
    Dictionary *opts = nullptr;
    dict_set(&opts, "probesize", "4096", 0);
    dict_set(&opts, "no_such_option", "1", 0);
    // No format is passed, so ts_demuxer has to be found by probing the bytes.
    ASSERT_EQ(open(f, nullptr, &opts), 0);
    EXPECT_EQ(s->iformat, &ts_demuxer);
    EXPECT_EQ(s->probe_score, SCORE_CERTAIN);
    EXPECT_EQ(s->probesize, 4096);
    EXPECT_STREQ(s->url, "memory.bin");
    ASSERT_EQ(s->nb_streams, 2u);
    EXPECT_EQ(s->streams[1]->index, 1);
    EXPECT_EQ(s->streams[0]->time_base.den, 90000);
    EXPECT_EQ(s->streams[0]->wrap_bits, 33);
    // The header alone gives no start time, and this input has no packets.
    EXPECT_EQ(s->start_time, NOPTS);
    // Unused options come back; consumed ones do not.
    EXPECT_EQ(dict_count(opts), 1);
    EXPECT_NE(dict_get(opts, "no_such_option", nullptr, 0), nullptr);
    dict_free(&opts);
    int last = 0;
    EXPECT_TRUE(read_all(&last).empty());
    EXPECT_EQ(last, ERR_EOF);
    // Closed by hand so that the close can be counted and pb used afterwards; TearDown then finds
    // s null.
    close_input(&s);
    EXPECT_EQ(ts_calls.read_close, 1);
    // A caller-supplied byte context stays the caller's.
    EXPECT_EQ(io_tell(pb) >= 0, true);
}

// Goes through a real file and the file protocol, not the fixture's byte context, so the library
// itself has to open and close the input.
TEST_F(Demux, OpenByNameProbesTheFileAndClosesIt)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("clip.bin");
    TsFile f;
    f.header({{V, CODEC_ID_RAWVIDEO}});
    f.packet(0, 0, 0, 3600).packet(0, 3600, 3600, 3600);
    FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);

    LogCapture log(LOG_DEBUG);
    Dictionary *opts = nullptr;
    dict_set(&opts, "protocol_whitelist", "file", 0);
    // With s null the call allocates the context itself.
    ASSERT_EQ(format_open_input(&s, path.c_str(), nullptr, &opts), 0);
    dict_free(&opts);
    EXPECT_TRUE(log.has(("Opening '" + path + "' for reading\n").c_str()));
    EXPECT_EQ(s->iformat, &ts_demuxer);
    EXPECT_FALSE(s->flags & FMT_FLAG_CUSTOM_IO);
    EXPECT_EQ(read_all().size(), 2u);
    close_input(&s); // closes the file it opened
    EXPECT_EQ(s, nullptr);

    // The protocol list applies to the open.
    dict_set(&opts, "protocol_whitelist", "pipe", 0);
    // The same file that opened above is refused, since the list now names only "pipe"; no context
    // is left behind.
    EXPECT_LT(format_open_input(&s, path.c_str(), nullptr, &opts), 0);
    dict_free(&opts);
    EXPECT_EQ(s, nullptr);
}

// Pins the defaults and the names of the public options. Changing a default, a constant's value or
// the number of options makes this test fail, so such a change has to be made here too.
TEST_F(Demux, OptionTablesAndClasses)
{
    s = format_alloc_context();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->av_class->name, "FormatContext");
    int64_t v = 0;
    EXPECT_EQ(opt_get_int(s, "formatprobesize", 0, &v), 0);
    EXPECT_EQ(v, 1048576);
    EXPECT_EQ(s->flags, FMT_FLAG_AUTO_BSF);
    EXPECT_EQ(s->max_delay, -1);
    EXPECT_EQ(s->max_streams, 1000);
    EXPECT_EQ(s->error_recognition, 1);
    EXPECT_STREQ(s->dump_separator, ", ");
    EXPECT_EQ(s->correct_ts_overflow, 1u);
    // The plus signs add to the current flags, which is why FMT_FLAG_AUTO_BSF is still set in the
    // result.
    EXPECT_EQ(opt_set(s, "fflags", "+genpts+igndts", 0), 0);
    EXPECT_EQ(s->flags, FMT_FLAG_AUTO_BSF | FMT_FLAG_GENPTS | FMT_FLAG_IGNDTS);
    EXPECT_EQ(opt_set(s, "f_strict", "experimental", 0), 0);
    EXPECT_EQ(s->strict_std_compliance, -2);
    EXPECT_EQ(opt_set(s, "err_detect", "aggressive", 0), 0);
    EXPECT_EQ(s->error_recognition, 0x70000);
    int count = 0;
    // The table ends at the entry with a null name, which is not counted.
    for (const Option *o = s->av_class->options; o->name; o++)
        count++;
    EXPECT_EQ(count, 71);

    Stream *st = new_stream(s);
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(st->av_class->name, "Stream");
    EXPECT_EQ(opt_set(st, "disposition", "default+attached_pic", 0), 0);
    EXPECT_EQ(st->disposition, DISPOSITION_DEFAULT | DISPOSITION_ATTACHED_PIC);
    EXPECT_EQ(opt_set(st, "discard", "nokey", 0), 0);
    EXPECT_EQ(st->discard, DISCARD_NONKEY);
    EXPECT_EQ(st->sample_aspect_ratio.num, 0);
    EXPECT_EQ(st->sample_aspect_ratio.den, 1);
    EXPECT_EQ(disposition_from_string("captions"), DISPOSITION_CAPTIONS);
    EXPECT_EQ(disposition_from_string("nonsense"), -EINVAL);
    // One name comes back even when the mask holds two dispositions.
    EXPECT_STREQ(disposition_to_string(DISPOSITION_FORCED | DISPOSITION_CAPTIONS), "forced");
}

TEST_F(Demux, StreamGroupsChaptersAndStreamLimit)
{
    LogCapture log(LOG_ERROR);
    s = format_alloc_context();
    // With a limit of 1 the first stream is created and the second is refused with a null pointer.
    s->max_streams = 1;
    Stream *st = new_stream(s);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(new_stream(s), nullptr);
    EXPECT_TRUE(log.has("Number of streams exceeds max_streams parameter (1), see the "
                        "documentation if you wish to increase it\n"));

    StreamGroup *g = new_stream_group(s, STREAM_GROUP_TILE_GRID, nullptr);
    ASSERT_NE(g, nullptr);
    // `foreign` is the first stream of its own context, just as `st` is of s, so a group that
    // compared only stream indexes would take one for the other. It is tried on the empty group
    // and again once `st` is a member: both times the answer is -EINVAL, not -EEXIST.
    FormatContext *other = format_alloc_context();
    Stream *foreign = new_stream(other);
    EXPECT_EQ(stream_group_add_stream(g, foreign), -EINVAL);
    EXPECT_EQ(stream_group_add_stream(g, st), 0);
    EXPECT_EQ(stream_group_add_stream(g, st), -EEXIST);
    EXPECT_EQ(stream_group_add_stream(g, foreign), -EINVAL);
    format_free_context(other);
    EXPECT_EQ(new_stream_group(s, 7, nullptr), nullptr);

    // Extradata is read whole or not at all.
    uint8_t bytes[4] = {1, 2, 3, 4};
    IOContext mem;
    // The reader holds 4 bytes. The first call takes 3, so the request for 8 finds a single byte
    // left and fails; the 3 bytes stored earlier are gone as well, and the size is 0.
    io_init_memory_reader(&mem, bytes, sizeof bytes);
    EXPECT_EQ(read_extradata(st->codecpar, &mem, 3), 0);
    EXPECT_EQ(st->codecpar->extradata_size, 3);
    EXPECT_EQ(st->codecpar->extradata[2], 3);
    EXPECT_LT(read_extradata(st->codecpar, &mem, 8), 0);
    EXPECT_TRUE(log.has("Failed to read extradata of size 8\n"));
    EXPECT_EQ(st->codecpar->extradata_size, 0);

    EXPECT_EQ(new_chapter(s, 1, {1, 1000}, 500, 100, "x"), nullptr);
    EXPECT_TRUE(log.has("Chapter end time 100 before start 500\n"));
    Chapter *c = new_chapter(s, 1, {1, 1000}, 0, 100, "one");
    ASSERT_NE(c, nullptr);
    // A chapter id that is already known updates that chapter instead of adding one: the pointer
    // is the same, the count stays 1 and the title changes from "one" to "uno". The rejected
    // chapter above used id 1 too and left no entry.
    EXPECT_EQ(new_chapter(s, 1, {1, 1000}, 0, 200, "uno"), c);
    EXPECT_EQ(s->chapter_count, 1u);
    EXPECT_STREQ(dict_get(c->metadata, "title", nullptr, 0)->value, "uno");
}

TEST_F(Demux, OpenFailuresFreeTheContextAndReportExactly)
{
    LogCapture log(LOG_ERROR);
    // Not allocated by the library: refused.
    FormatContext fake{};
    FormatContext *pf = &fake;
    // This context lives on the stack and is only zeroed, so the open must turn it down without
    // trying to free it.
    EXPECT_EQ(format_open_input(&pf, "x", nullptr, nullptr), -EINVAL);
    EXPECT_TRUE(log.has("Input context has not been properly allocated by format_alloc_context() "
                        "and is not NULL either\n"));

    TsFile junk;
    junk.tag("JUNK");
    // Neither probe function recognises these bytes and no format was named, so there is nothing
    // to open the input with.
    EXPECT_EQ(open(junk), ERR_INVALIDDATA);
    EXPECT_EQ(s, nullptr);
    // The failed open freed the context but not the caller's byte context, which has to go before
    // the next open overwrites pb.
    io_free_context(&pb);

    TsFile f;
    f.header({{V, 0}});
    Dictionary *opts = nullptr;
    dict_set(&opts, "format_whitelist", "other,formats", 0);
    EXPECT_EQ(open(f, nullptr, &opts), -EINVAL);
    EXPECT_TRUE(log.has("Format not on whitelist 'other,formats'\n"));
    EXPECT_EQ(s, nullptr);
    dict_free(&opts);
    io_free_context(&pb);

    // A failed header read runs the close only for demuxers that ask for it.
    EXPECT_EQ(open(f, &ts_failing_demuxer), -EIO);
    // The count runs from SetUp, so 1 also shows that the two failed opens above, which never got
    // to a header, ran no close.
    EXPECT_EQ(ts_calls.read_close, 1);
    io_free_context(&pb);

    // A failure after the header runs the close as well.
    ts_configure = [](FormatContext *) { return 0; };
    dict_set(&opts, "formatprobesize", "100", 0);
    EXPECT_EQ(open(f, nullptr, &opts), -EINVAL);
    EXPECT_TRUE(log.has("Specified probe size value 100 cannot be < 2048\n"));
    dict_free(&opts);
    io_free_context(&pb);

    // Nothing can be opened by a URL that does not exist.
    FormatContext *none = nullptr;
    // Naming the format leaves probing out of it, so the failure comes from opening the URL.
    EXPECT_LT(format_open_input(&none, "/nonexistent/zm/input.zmts", &ts_demuxer, nullptr), 0);
    EXPECT_EQ(none, nullptr);
}

// Reads nothing and succeeds, so for the two formats below only their flags decide how an open
// ends.
int empty_header(FormatContext *)
{
    return 0;
}
const InputFormat own_io_format = {
    .name = "ownio", .flags = FORMAT_OWN_IO, .read_header = empty_header};
const InputFormat numbered_format = {
    .name = "numbered", .flags = FORMAT_NEEDS_NUMBER, .read_header = empty_header};

TEST_F(Demux, OpenVariants)
{
    LogCapture log(LOG_WARNING);
    // Leading bytes the caller asks to skip.
    TsFile f;
    f.tag("JUNK");
    TsFile g;
    g.header({{V, CODEC_ID_RAWVIDEO}});
    g.packet(0, 0, 0, 3600);
    f.bytes.insert(f.bytes.end(), g.bytes.begin(), g.bytes.end());
    Dictionary *opts = nullptr;
    dict_set(&opts, "skip_initial_bytes", "4", 0);
    // The first four bytes are "JUNK"; with 4 skipped the header starts where the demuxer looks
    // for it, and one stream and one packet come out as they would from `g` alone.
    ASSERT_EQ(open(f, &ts_demuxer, &opts), 0);
    dict_free(&opts);
    EXPECT_EQ(s->nb_streams, 1u);
    EXPECT_EQ(read_all().size(), 1u);
    close_input(&s);
    io_free_context(&pb);

    // A byte context means nothing to a format that does its own I/O.
    ASSERT_EQ(open(g, &own_io_format), 0);
    EXPECT_TRUE(log.has("Custom IOContext makes no sense and will be ignored with FORMAT_OWN_IO "
                        "format.\n"));
    close_input(&s);
    io_free_context(&pb);

    // Numbered-file formats need a pattern in the name.
    EXPECT_EQ(open(g, &numbered_format), -EINVAL);
    io_free_context(&pb);
    // The steps of open are repeated by hand because this call needs a different name, one with
    // "%03d" in it. The bytes are the same, so the name alone turns the failure into success.
    src.data = g.bytes;
    src.pos = 0;
    pb = src.open();
    s = format_alloc_context();
    s->pb = pb;
    EXPECT_EQ(format_open_input(&s, "img%03d.raw", &numbered_format, nullptr), 0);
}

TEST_F(Demux, MissingTimestampsAreFilledFromTheFrameRate)
{
    TsFile f;
    f.header({{V, CODEC_ID_RAWVIDEO}});
    // Only the third packet carries timestamps.
    f.packet(0, NOPTS, NOPTS).packet(0, NOPTS, NOPTS).packet(0, 7200, 7200).packet(0, NOPTS, NOPTS);
    ts_configure = [](FormatContext *s) {
        s->streams[0]->r_frame_rate = {25, 1};
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    auto got = read_all();
    ASSERT_EQ(got.size(), 4u);
    // A frame at 25 per second lasts 90000 / 25 = 3600 ticks. The two leading packets get 0 and
    // 3600, which meets the 7200 stated in the third, and the last gets 7200 + 3600 = 10800.
    const int64_t expected[] = {0, 3600, 7200, 10800};
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].pts, expected[i]) << i;
        EXPECT_EQ(got[i].dts, expected[i]) << i;
        EXPECT_EQ(got[i].duration, 3600) << i;
    }
}

TEST_F(Demux, AudioDurationsFromTheFrameSize)
{
    TsFile f;
    f.header({{A, CODEC_ID_PCM_S16LE}});
    f.packet(0, 0, 0).packet(0, NOPTS, NOPTS);
    ts_configure = [](FormatContext *s) {
        // With a time base of 1/48000 one tick is one sample, so a frame of 1024 samples lasts
        // 1024 ticks. The duration comes from frame_size, not from the 16 bytes of payload, and
        // the second packet starts where the first ends.
        s->streams[0]->time_base = {1, 48000};
        s->streams[0]->codecpar->sample_rate = 48000;
        s->streams[0]->codecpar->frame_size = 1024;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    auto got = read_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].duration, 1024);
    EXPECT_EQ(got[1].pts, 1024);
    EXPECT_EQ(got[1].dts, 1024);
}

// Two timestamps in file order, whether wrap correction is on, and the dts expected for each.
struct WrapCase {
    int64_t first, second;
    bool correct;
    int64_t want_first, want_second;
};

TEST_F(Demux, SingleTimestampWrapIsCorrected)
{
    LogCapture quiet(LOG_QUIET);
    // Timestamps have 33 bits, so they start again at zero after 8589934592 ticks, about 26.5
    // hours at 90000 ticks per second.
    const int64_t period = int64_t{1} << 33;
    // 8500000000 lies 89934592 ticks, some 16 minutes, before the wrap, so the later 500 becomes
    // 8589935092. 8589934000 lies only 592 ticks before it, far less than the 5400000 of a minute,
    // so it becomes -592 and the 500 stays. With correction off the second value comes through as
    // stored.
    const WrapCase cases[] = {
        // Far from the wrap: later values are moved past it.
        {8500000000, 500, true, 8500000000, period + 500},
        {8500000000, 500, false, 8500000000, 500},
        // Within a minute of the wrap: the early values move below zero instead.
        {8589934000, 500, true, 8589934000 - period, 500},
    };
    for (const auto &c : cases) {
        TsFile f;
        f.header({{V, CODEC_ID_RAWVIDEO}});
        f.packet(0, c.first, c.first, 3600).packet(0, c.second, c.second, 3600);
        ASSERT_EQ(open_with(f, "correct_ts_overflow", c.correct ? "1" : "0"), 0);
        auto got = read_all();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].dts, c.want_first) << c.first;
        EXPECT_EQ(got[1].dts, c.want_second) << c.first;
        close_input(&s);
        io_free_context(&pb);
    }
}

TEST_F(Demux, ReorderBufferGivesDecodingTimestamps)
{
    // I P B B in decoding order, presentation timestamps only, one frame of reorder delay.
    TsFile f;
    f.header({{V, CODEC_ID_MPEG4}});
    for (int64_t pts : {0, 10800, 3600, 7200})
        f.packet(0, pts, NOPTS, 3600);
    ts_configure = [](FormatContext *s) {
        s->streams[0]->codecpar->video_delay = 1;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    auto got = read_all();
    ASSERT_EQ(got.size(), 4u);
    // A delay of one frame means two timestamps are kept and the smaller is the dts. After pts 0
    // the other slot is still empty, which gives NOPTS; after 10800 the smaller is 0; 3600 then
    // takes the place of 0 and is the smaller itself, and so is 7200 after it.
    const int64_t want[] = {NOPTS, 0, 3600, 7200};
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].dts, want[i]) << i;
}

TEST_F(Demux, SkipSamplesAreInjectedAsSideData)
{
    LogCapture log(LOG_DEBUG);
    TsFile f;
    f.header({{A, CODEC_ID_PCM_S16LE}});
    f.packet(0, 0, 0, 1024).packet(0, 1024, 1024, 1024).packet(0, 2048, 2048, 1024);
    ts_configure = [](FormatContext *s) {
        Stream *st = s->streams[0];
        st->time_base = {1, 48000};
        st->codecpar->sample_rate = 48000;
        auto *sti = zm::detail::stream_internal(st);
        // The packets cover samples 0 to 1024, 1024 to 2048 and 2048 to 3072. The first one
        // carries the skip of 100. The second runs 2048 - 2000 = 48 samples into the range to
        // discard. The third ends 1072 past its start, more than the packet holds, so the value is
        // limited to 1024.
        sti->initial_skip_samples = 100;
        sti->first_discard_sample = 2000;
        sti->last_discard_sample = 3000;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    Packet *pkt = packet_alloc();
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    while (read_frame(s, pkt) >= 0) {
        size_t size = 0;
        const uint8_t *data = packet_get_side_data(pkt, PKT_DATA_SKIP_SAMPLES, &size);
        SkipSamples info{};
        if (data && skip_samples_read(data, size, &info) == 0)
            seen.emplace_back(info.skip_start, info.discard_end);
        else
            seen.emplace_back(0, 0);
        packet_unref(pkt);
    }
    packet_free(&pkt);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{100, 0}, {0, 48}, {0, 1024}};
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(log.has("demuxer injecting skip 100 / discard 0\n"));
}

TEST_F(Demux, GenptsTakesThePtsFromALaterDts)
{
    TsFile f;
    f.header({{V, CODEC_ID_H264}});
    f.packet(0, NOPTS, 0, 3000).packet(0, NOPTS, 3000, 3000).packet(0, NOPTS, 6000, 3000);
    ASSERT_EQ(open_with(f, "fflags", "+genpts"), 0);
    auto got = read_all();
    ASSERT_EQ(got.size(), 3u);
    // Each missing pts is the dts of the packet after it, so read_frame has to read ahead before
    // it can hand one out. The last packet has no successor and gets 6000 + 3000.
    EXPECT_EQ(got[0].pts, 3000);
    EXPECT_EQ(got[1].pts, 6000);
    EXPECT_EQ(got[2].pts, 9000); // the last dts plus the duration
}

TEST_F(Demux, PerPacketAnomaliesAreLoggedAndRepaired)
{
    LogCapture log(LOG_DEBUG);
    TsFile f;
    f.header({{V, CODEC_ID_RAWVIDEO}});
    // After a good first packet come one flagged corrupt, one whose dts goes back from 3600 to
    // 1800, and one whose pts lies before its dts.
    f.packet(0, 0, 0, 3600)
        .packet(0, 3600, 3600, 3600, 1 | PKT_FLAG_CORRUPT)
        .packet(0, 1800, 1800, 3600)
        .packet(0, 7200, 9000, 3600);
    ASSERT_EQ(open(f), 0);
    auto got = read_all();
    // Without further flags these faults are only logged and no packet is lost.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(log.has("Packet corrupt (stream = 0, dts = 3600).\n")) << log.text();
    EXPECT_TRUE(log.has("DTS 1800 < 3600 out of order\n"));
    EXPECT_TRUE(log.has("Invalid timestamps stream=0, pts=7200, dts=9000, size=16\n"));
    close_input(&s);
    io_free_context(&pb);

    ASSERT_EQ(open_with(f, "fflags", "+discardcorrupt+igndts"), 0);
    got = read_all();
    // The corrupt packet is dropped, so got[2] is the fourth packet of the input. Its stored dts
    // of 9000 is ignored and replaced by its pts.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(log.has("Packet corrupt (stream = 0, dts = 3600), dropping it.\n"));
    // With igndts the dts follows the pts.
    EXPECT_EQ(got[2].pts, 7200);
    EXPECT_EQ(got[2].dts, 7200);
}

TEST_F(Demux, RelativeClockNeverReachesTheCaller)
{
    TsFile f;
    f.header({{V, CODEC_ID_H264}});
    // With no timestamps, durations or frame rate there is nothing to anchor the stream, so the
    // demuxer counts on its internal relative clock; those values must not show up in the packets
    // it returns.
    f.packet(0, NOPTS, NOPTS, 0).packet(0, NOPTS, NOPTS, 0);
    ASSERT_EQ(open(f), 0);
    for (const auto &g : read_all()) {
        EXPECT_FALSE(is_relative_ts(g.pts));
        EXPECT_FALSE(is_relative_ts(g.dts));
    }
}

TEST_F(Demux, CodecProbingFindsTheCodecOfAnUnknownStream)
{
    LogCapture log(LOG_DEBUG);
    TsFile f;
    f.header({{MEDIA_TYPE_UNKNOWN, CODEC_ID_NONE}});
    // The payload begins with "H264", which probe_h264 recognises.
    for (int i = 0; i < 3; i++)
        f.packet_with(0, i * 3000, i * 3000, 3000, 1, {'H', '2', '6', '4', 0, 0, 0, 1});
    ts_configure = [](FormatContext *s) {
        zm::detail::stream_internal(s->streams[0])->request_probe = 25;
        return 0;
    };
    ASSERT_EQ(open_with(f, "max_probe_packets", "2"), 0);
    auto got = read_all();
    // Probing may use 2 of the 3 packets. Those it has looked at are kept and returned later, so
    // the caller still gets all three.
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(s->streams[0]->codecpar->codec_id, CODEC_ID_H264);
    EXPECT_EQ(s->streams[0]->codecpar->codec_type, MEDIA_TYPE_VIDEO);
    EXPECT_TRUE(log.has("probed stream 0\n")) << log.text();
}

TEST_F(Demux, CoverPicturesComeFirst)
{
    LogCapture log(LOG_WARNING);
    TsFile f;
    f.header({{V, CODEC_ID_RAWVIDEO}, {V, CODEC_ID_PNG}, {V, CODEC_ID_PNG}});
    f.packet(0, 0, 0, 3600);
    // Both PNG streams are marked as cover pictures, but only stream 1 is given picture data.
    // Stream 2 keeps an empty packet, which is reported and left out.
    ts_configure = [](FormatContext *s) {
        Stream *pic = s->streams[1];
        pic->disposition = DISPOSITION_ATTACHED_PIC;
        // stream_index is set as well because the picture is returned as an ordinary packet, and
        // the checks below tell it from the video by that field.
        packet_new(&pic->attached_pic, 100);
        pic->attached_pic.stream_index = 1;
        pic->attached_pic.flags = PKT_FLAG_KEY;
        s->streams[2]->disposition = DISPOSITION_ATTACHED_PIC;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    EXPECT_TRUE(log.has("Attached picture on stream 2 has invalid size, ignoring\n"));
    auto got = read_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].stream, 1);
    EXPECT_EQ(got[1].stream, 0);
}

// An ID3v2.4 frame: id, a syncsafe size (small sizes are their own syncsafe form), flags, body.
std::vector<uint8_t> id3_frame(const char *id, const std::vector<uint8_t> &body)
{
    // `id` must have four characters, as exactly four are copied.
    std::vector<uint8_t> f(id, id + 4);
    const auto n = static_cast<uint32_t>(body.size());
    // Four size bytes with seven bits in each, then two flag bytes. Only the low 14 bits of the
    // size are written, so a body has to stay below 16384 bytes. A body of 200 bytes gives 0, 0,
    // 1, 72.
    for (uint8_t b : {0u, 0u, (n >> 7) & 0x7F, n & 0x7F, 0u, 0u})
        f.push_back(static_cast<uint8_t>(b));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::vector<uint8_t> id3_text(const std::string &text)
{
    // The leading zero is the text encoding byte of ID3v2, here ISO-8859-1.
    std::vector<uint8_t> v{0};
    v.insert(v.end(), text.begin(), text.end());
    return v;
}

TEST_F(Demux, LeadingId3TagBecomesMetadataAndCoverPictures)
{
    LogCapture log(LOG_WARNING);
    std::vector<uint8_t> frames = id3_frame("TIT2", id3_text("Song"));
    std::vector<uint8_t> apic = {0};
    for (char c : std::string("image/png"))
        apic.push_back(static_cast<uint8_t>(c));
    // A zero ends the MIME type, 3 is the picture type for a front cover, "Front" is the
    // description with its closing zero, and the last four bytes are the picture data. That is
    // where the attached size of 4 and the cover's title come from.
    for (int b : std::initializer_list<int>{0, 3, 'F', 'r', 'o', 'n', 't', 0, 0x89, 'P', 'N', 'G'})
        apic.push_back(static_cast<uint8_t>(b));
    auto pic = id3_frame("APIC", apic);
    frames.insert(frames.end(), pic.begin(), pic.end());
    // The tag size leaves out the ten bytes of the tag header. The text frame takes 15 bytes and
    // the picture frame 32, so n is 47.
    const auto n = static_cast<uint32_t>(frames.size());
    TsFile f;
    // Signature, version 4.0, no flags, and the two high bytes of the size; the two low bytes
    // follow.
    for (int b : std::initializer_list<int>{'I', 'D', '3', 4, 0, 0, 0, 0})
        f.u8(b);
    f.u8(static_cast<uint8_t>((n >> 7) & 0x7F));
    f.u8(static_cast<uint8_t>(n & 0x7F));
    f.bytes.insert(f.bytes.end(), frames.begin(), frames.end());
    TsFile g;
    g.header({{A, CODEC_ID_PCM_S16LE}});
    f.bytes.insert(f.bytes.end(), g.bytes.begin(), g.bytes.end());

    ASSERT_EQ(open(f, &ts_demuxer), 0);
    ASSERT_NE(dict_get(s->metadata, "title", nullptr, 0), nullptr);
    EXPECT_STREQ(dict_get(s->metadata, "title", nullptr, 0)->value, "Song");
    ASSERT_EQ(s->nb_streams, 2u);
    const Stream *cover = s->streams[1];
    EXPECT_EQ(cover->disposition & DISPOSITION_ATTACHED_PIC, DISPOSITION_ATTACHED_PIC);
    EXPECT_EQ(cover->codecpar->codec_id, CODEC_ID_PNG);
    EXPECT_EQ(cover->attached_pic.size, 4);
    EXPECT_STREQ(dict_get(cover->metadata, "title", nullptr, 0)->value, "Front");
    auto got = read_all();
    // The input holds no packets of its own, so the only one returned is the cover, on the stream
    // added after the audio stream.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].stream, 1);
    close_input(&s);
    io_free_context(&pb);

    // The demuxer now sets a title itself while opening. Its metadata wins, and the title from the
    // ID3 tag is dropped with a warning.
    ts_configure = [](FormatContext *s) { return dict_set(&s->metadata, "title", "Own", 0); };
    ASSERT_EQ(open(f, &ts_demuxer), 0);
    EXPECT_STREQ(dict_get(s->metadata, "title", nullptr, 0)->value, "Own");
    EXPECT_TRUE(log.has("Discarding ID3 tags because more suitable tags were found.\n"));
}

TEST_F(Demux, HostileInputNeverCrashes)
{
    LogCapture quiet(LOG_QUIET);
    TsFile base;
    base.header({{V, CODEC_ID_RAWVIDEO}, {A, CODEC_ID_PCM_S16LE}});
    base.packet(0, 0, 0, 3600).packet(1, 0, 0, 0).packet(0, 3600, 3600, 3600);
    // A fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    uint32_t seed = 12345;
    for (int round = 0; round < 200; round++) {
        TsFile f = base;
        for (int k = 0; k < 6; k++) {
            seed = seed * 1103515245 + 12345;
            // The first nine bytes are left as written. The shift passes over the low bits of the
            // generator, which repeat after short cycles.
            const size_t at = 9 + (seed >> 8) % (f.bytes.size() - 9);
            f.bytes[at] = static_cast<uint8_t>(seed >> 24);
        }
        // Nothing is asserted about the results: a damaged input may fail to open or stop
        // anywhere. What counts is that opening, reading, seeking back and reading again all come
        // to an end.
        if (open(f, &ts_demuxer) == 0) {
            read_all();
            seek_file(s, -1, INT64_MIN, 0, INT64_MAX, 0);
            read_all();
        }
        close_input(&s);
        io_free_context(&pb);
    }
    // A packet of a stream that does not exist, a size beyond the input.
    TsFile bad;
    bad.header({{V, CODEC_ID_RAWVIDEO}});
    // The header is intact, so the open succeeds; the packet names stream 5 where only stream 0
    // exists, and reading ends with an error instead of a clean end.
    bad.packet(5, 0, 0);
    ASSERT_EQ(open(bad, &ts_demuxer), 0);
    int last = 0;
    EXPECT_TRUE(read_all(&last).empty());
    EXPECT_EQ(last, ERR_INVALIDDATA);
}

TEST_F(Demux, SeekFileChecksItsArguments)
{
    TsFile f;
    f.header({{V, CODEC_ID_RAWVIDEO}});
    f.packet(0, 0, 0, 3600);
    ASSERT_EQ(open(f, &ts_seeking_demuxer), 0);
    // The arguments are stream, lowest, wanted and highest timestamp. The wanted one must lie
    // within the limits: 50 is below 100 here, and 250 is above 200 in the next call.
    EXPECT_EQ(seek_file(s, 0, 100, 50, 200, 0), -1);
    EXPECT_EQ(seek_file(s, 0, 0, 250, 200, 0), -1);
    EXPECT_EQ(seek_file(s, 3, 0, 50, 100, 0), -EINVAL);
    // -1 stands for the default stream, so -2 is the first negative index to be refused. None of
    // these four calls may get as far as the demuxer.
    EXPECT_EQ(seek_file(s, -2, 0, 50, 100, 0), -EINVAL);
    EXPECT_EQ(ts_calls.read_seek, 0);
    // The demuxer's own seek gets the timestamp in the default stream's time base.
    ts_read_seek_result = 0;
    // With stream -1 the timestamp is in microseconds: 1000000 is one second, which is 90000 ticks
    // in the stream's time base.
    EXPECT_EQ(seek_frame(s, -1, 1000000, 0), 0);
    EXPECT_EQ(ts_calls.read_seek, 1);
    EXPECT_EQ(ts_calls.last_seek_ts, 90000);
    // When it fails and linear seeking is off, seeking fails.
    ts_read_seek_result = -1;
    EXPECT_LT(seek_frame(s, 0, 10, 0), 0);
    // Byte seeks land inside the data.
    EXPECT_EQ(seek_frame(s, 0, 1 << 30, SEEK_FLAG_BYTE), 0);
    // The target lies far beyond the end of the input, so the position is limited to the last
    // byte.
    EXPECT_EQ(io_tell(s->pb), static_cast<int64_t>(f.bytes.size()) - 1);
}

// Key packets at 0, 3, 6 and 9 frames of a codec with inter frames.
TsFile ten_key_packets()
{
    TsFile f;
    f.header({{V, CODEC_ID_MPEG4}});
    for (int i = 0; i < 10; i++)
        f.packet(0, i * 3600, i * 3600, 3600, i % 3 == 0 ? 1 : 0);
    return f;
}

TEST_F(Demux, GenericSeekUsesTheIndexAndReadsOnPastIt)
{
    TsFile f = ten_key_packets();
    ASSERT_EQ(open(f, &ts_index_demuxer), 0);
    // Nothing indexed yet: the seek reads until a key packet passes the target.
    EXPECT_EQ(seek_frame(s, 0, 4 * 3600, SEEK_FLAG_BACKWARD), 0);
    EXPECT_GE(index_entry_count(s->streams[0]), 2);
    auto got = read_all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().dts, 3 * 3600);
    EXPECT_NE(got.front().flags & PKT_FLAG_KEY, 0);

    // With the highest allowed timestamp at 0 only the first packet qualifies, so all ten are read
    // again.
    EXPECT_EQ(seek_file(s, -1, INT64_MIN, 0, 0, 0), 0);
    got = read_all();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got.front().dts, 0);
    // Forward to the next key packet.
    EXPECT_EQ(seek_frame(s, 0, 4 * 3600, 0), 0);
    got = read_all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().dts, 6 * 3600);
}

TEST_F(Demux, BinarySearchSeekThroughReadTimestamp)
{
    TsFile f = ten_key_packets();
    ASSERT_EQ(open(f, &ts_binary_demuxer), 0);
    EXPECT_EQ(seek_frame(s, 0, 7 * 3600, SEEK_FLAG_BACKWARD), 0);
    // Shows that the seek went through the demuxer's read_timestamp callback. Frame 7 lies between
    // the key packets at 6 and 9: backward gives 6, forward gives 9.
    EXPECT_GT(ts_calls.read_timestamp, 0);
    auto got = read_all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().dts, 6 * 3600);
    EXPECT_EQ(seek_frame(s, 0, 7 * 3600, 0), 0);
    got = read_all();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().dts, 9 * 3600);
}

// Works on the index of a bare stream, without any input. The arguments of index_add are position,
// timestamp, size, distance and flags; it returns the place of the entry in the index, or a
// negative error.
TEST(SeekIndex, SortedEntriesLookupsAndThinning)
{
    FormatContext *s = format_alloc_context();
    Stream *st = new_stream(s);
    EXPECT_EQ(index_add(st, 0, INT64_MIN, 10, 0, INDEX_FLAG_KEYFRAME), -EINVAL);
    EXPECT_EQ(index_add(st, 0, 0, 0x40000000, 0, INDEX_FLAG_KEYFRAME), -EINVAL);
    EXPECT_EQ(index_add(st, 300, 30, 10, 0, INDEX_FLAG_KEYFRAME), 0);
    // Entries are kept in order of timestamp, not of insertion: 10 goes in front of 30 and takes
    // place 0, then 20 goes between them at place 1.
    EXPECT_EQ(index_add(st, 100, 10, 10, 0, INDEX_FLAG_KEYFRAME), 0);
    EXPECT_EQ(index_add(st, 200, 20, 10, 0, 0), 1);
    EXPECT_EQ(index_add(st, 250, 20, 12, 0, 0), 1); // same timestamp replaces
    ASSERT_EQ(index_entry_count(st), 3);
    EXPECT_EQ(index_entry(st, 1)->pos, 250);
    EXPECT_EQ(index_entry(st, 1)->size, 12);
    EXPECT_EQ(index_add(st, 250, 20, 12, 50, 0), 1);
    // The larger distance is kept, so 10 does not replace 50.
    EXPECT_EQ(index_add(st, 250, 20, 12, 10, 0), 1);
    EXPECT_EQ(index_entry(st, 1)->min_distance, 50);

    // The index now holds 10, 20 and 30, and 20 is not a key frame. Going back from 25 passes over
    // it to place 0 unless any frame will do; going forward from 15 passes over it to place 2.
    // Without a match in the direction asked for, the result is -1.
    EXPECT_EQ(index_lookup(st, 25, SEEK_FLAG_BACKWARD), 0);
    EXPECT_EQ(index_lookup(st, 25, SEEK_FLAG_BACKWARD | SEEK_FLAG_ANY), 1);
    EXPECT_EQ(index_lookup(st, 15, 0), 2);
    EXPECT_EQ(index_lookup(st, 31, 0), -1);
    EXPECT_EQ(index_lookup(st, 5, SEEK_FLAG_BACKWARD), -1);

    // The limit leaves room for three entries of 24 bytes, and three are held. Thinning then keeps
    // every second entry, so 10 and 30 remain.
    s->max_index_size = 24 * 3;
    thin_index(s, 0);
    ASSERT_EQ(index_entry_count(st), 2);
    EXPECT_EQ(index_entry(st, 0)->timestamp, 10);
    EXPECT_EQ(index_entry(st, 1)->timestamp, 30);
    format_free_context(s);
}

} // namespace

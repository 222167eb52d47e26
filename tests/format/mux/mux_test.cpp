/*
 * Drives the muxing core with a fake output format whose callbacks append what they are given to
 * the global rec, and in most cases also print it to the output. The fixture owns one output
 * context over a memory buffer, and tests follow one order of calls: set failures in rec, open,
 * add streams, write the header, send packets, write the trailer. They then compare the recorded
 * events, the bytes written, the return codes and the captured log text with what the core should
 * have produced. As rec is shared by the callbacks, it is reset before each test, and by hand
 * where a test runs several cases whose events must not mix.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/bsf/bsf.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "format/io/io_context.h"
#include "format/io/dyn_buffer.h"
#include "format/codec_tag.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mux/mux.h"
#include "format/mux/mux_internal.h"
#include "tests/format/format_test_support.h"
#include "tests/support/process.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

using zm::test::TempDir;

namespace {

using zm_test::LogCapture;

// What the recording muxer was given, and the failures it is told to produce.
struct Recorder {
    std::vector<std::string> events;
    int init_result = 1;
    int header_result = 0;
    int trailer_result = 0;
    // The default -1 never matches, because the packet counter starts at 0.
    int fail_packet = -1; // index of the packet whose write fails
    // Counts write calls that carry a packet, including the one made to fail; flush calls are left
    // out.
    int packets = 0;
    int flushes = 0;
    const char *attach = nullptr; // filter the muxer asks for
    int uncoded = 0;
};
// The callbacks get no pointer to a test object, so they find their instructions and leave their
// results here.
Recorder rec;

// Stores the event in memory and also prints it to s->pb, so a test can check both the calls and
// where their bytes ended up. The context needs an open pb by the time a callback runs.
void note(FormatContext *s, const std::string &event)
{
    rec.events.push_back(event);
    io_printf(s->pb, "%s\n", event.c_str());
}

int rec_init(FormatContext *s)
{
    note(s, "init");
    return rec.init_result;
}
void rec_deinit(FormatContext *s)
{
    // Nothing is printed here, so "deinit" shows up in the events but not in the bytes of the
    // output.
    rec.events.push_back("deinit");
    (void)s;
}
int rec_header(FormatContext *s)
{
    note(s, "header");
    return rec.header_result;
}
int rec_packet(FormatContext *s, Packet *pkt)
{
    // A null packet is a request to flush. It is counted apart and leaves no event, so it cannot
    // disturb the index used by fail_packet.
    if (!pkt) {
        rec.flushes++;
        return 0;
    }
    // The counter moves on even when the write fails: with fail_packet = 1 the first packet is
    // recorded, the second returns -EIO without an event, and a third would be recorded again.
    if (rec.packets++ == rec.fail_packet)
        return -EIO;
    note(s, "pkt " + std::to_string(pkt->stream_index) + " dts=" + std::to_string(pkt->dts) +
                " pts=" + std::to_string(pkt->pts) + " dur=" + std::to_string(pkt->duration) +
                " size=" + std::to_string(pkt->size));
    return 0;
}
int rec_trailer(FormatContext *s)
{
    note(s, "trailer");
    return rec.trailer_result;
}
// Without a filter name the stream is accepted as it is. Otherwise the filter is attached to the
// stream, and a failure to find or set it up is passed back to the core, which hands it to whoever
// sent the packet.
int rec_check_bitstream(FormatContext *, Stream *st, const Packet *)
{
    if (!rec.attach)
        return 1;
    int ret = attach_stream_filter(st, rec.attach, nullptr);
    return ret < 0 ? ret : 1;
}
int rec_uncoded(FormatContext *s, int index, Frame **frame, unsigned flags)
{
    // A query only asks whether uncoded frames are supported and may come without a usable frame,
    // so it answers 0 before anything is counted or dereferenced.
    if (flags & WRITE_UNCODED_FRAME_QUERY)
        return 0;
    rec.uncoded++;
    note(s, "frame " + std::to_string(index) + " pts=" + std::to_string((*frame)->pts));
    return 0;
}

// Each table ends with a CODEC_ID_NONE entry and the list of tables with a null pointer.
// CODEC_ID_PCM_S24LE is left out on purpose of the lookups: tests use it as the codec this format
// has no tag for.
constexpr CodecTagEntry test_tags[] = {
    {CODEC_ID_RAWVIDEO, make_tag('r', 'a', 'w', ' ')},
    {CODEC_ID_PCM_S16LE, make_tag('s', '1', '6', 'l')},
    {CODEC_ID_NONE, 0},
};
constexpr const CodecTagEntry *test_tag_tables[] = {test_tags, nullptr};

// Fields not set here stay zero or null, among them the subtitle codec, the tag tables and the
// callbacks for bitstream checks, uncoded frames and interleaving. Tests that need one of these
// set it on the returned copy before calling open.
OutputFormat recording_format(int flags = 0, int internal_flags = 0)
{
    OutputFormat f{};
    f.name = "zmtest";
    f.long_name = "recording test muxer";
    f.extensions = "zmt";
    f.audio_codec = CODEC_ID_PCM_S16LE;
    f.video_codec = CODEC_ID_RAWVIDEO;
    f.flags = flags;
    f.internal_flags = internal_flags;
    f.init = rec_init;
    f.deinit = rec_deinit;
    f.write_header = rec_header;
    f.write_packet = rec_packet;
    f.write_trailer = rec_trailer;
    return f;
}

// An output context over a dynamic buffer with the given streams.
class Mux : public ::testing::Test {
  protected:
    // Runs before the test body, so a test may set fields of rec ahead of open(), which leaves rec
    // alone.
    void SetUp() override { rec = Recorder{}; }
    void TearDown() override { close(); }

    void open(const OutputFormat *f)
    {
        // The format is copied into the fixture because callers often pass a local one, as
        // open_asking_for_filter does, while the context lives on until close(). Call close()
        // before opening again, or the pointer to the first context is overwritten.
        fmt = *f;
        ASSERT_EQ(alloc_output_context(&s, &fmt, nullptr, "out.zmt"), 0);
        // The name out.zmt only serves as the context's URL; output is collected in memory.
        ASSERT_EQ(io_open_dyn_buf(&s->pb), 0);
    }
    void open() { open(&base); }
    // One video stream, header written, on a muxer that asks for the filter.
    void open_asking_for_filter(const char *filter)
    {
        rec.attach = filter;
        OutputFormat f = recording_format();
        f.check_bitstream = rec_check_bitstream;
        open(&f);
        video();
        // The header succeeds even when the filter does not exist, since the bitstream check is
        // made once packets arrive.
        ASSERT_EQ(write_header(s, nullptr), 0);
    }
    Stream *video(Rational tb = {1, 25})
    {
        Stream *st = new_stream(s);
        st->codecpar->codec_type = MEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = CODEC_ID_RAWVIDEO;
        st->codecpar->width = 16;
        st->codecpar->height = 16;
        st->time_base = tb;
        return st;
    }
    // No time base is set, as the core derives it from the sample rate: 48000 Hz gives ticks of
    // 1/48000 s. One channel of 16 bits makes 2 bytes a sample, so the default 4-byte packet of
    // send() holds two samples.
    Stream *audio(int rate = 48000)
    {
        Stream *st = new_stream(s);
        st->codecpar->codec_type = MEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = CODEC_ID_PCM_S16LE;
        st->codecpar->sample_rate = rate;
        st->codecpar->ch_layout.nb_channels = 1;
        st->codecpar->bits_per_coded_sample = 16;
        return st;
    }
    Stream *subtitle()
    {
        Stream *st = new_stream(s);
        st->codecpar->codec_type = MEDIA_TYPE_SUBTITLE;
        st->time_base = {1, 1000};
        return st;
    }
    // Sends one packet of the given size and returns the writer's result. The payload is not
    // filled in, because the recorder looks at sizes and timestamps and not at the bytes. A
    // duration of 0 leaves it to the core to work one out.
    int send(int stream, int64_t dts, int64_t pts, bool interleaved = true, int size = 4,
             int64_t duration = 0)
    {
        Packet *pkt = packet_alloc();
        EXPECT_EQ(packet_new(pkt, size), 0);
        pkt->stream_index = stream;
        pkt->dts = dts;
        pkt->pts = pts;
        pkt->duration = duration;
        int ret = interleaved ? av_interleaved_write_frame(s, pkt) : av_write_frame(s, pkt);
        // Freed in both modes: the interleaved writer takes the contents but leaves the packet
        // structure to its caller.
        packet_free(&pkt);
        return ret;
    }
    int send(int stream, int64_t ts) { return send(stream, ts, ts); }
    std::vector<std::string> packets() const
    {
        std::vector<std::string> out;
        // Keeps the events that begin with "pkt" or "frame", dropping init, header, trailer and
        // deinit.
        for (const std::string &e : rec.events)
            if (e.rfind("pkt", 0) == 0 || e.rfind("frame", 0) == 0)
                out.push_back(e);
        return out;
    }
    // The dts of each packet written, as "stream:dts".
    std::vector<std::string> order() const
    {
        std::vector<std::string> out;
        // From "pkt 0 dts=300 pts=300 dur=100 size=4" this makes "0:300". The stream index is read
        // as a single character, so it must be below 10, and "frame" events carry no dts, so tests
        // with uncoded frames compare packets() instead.
        for (const std::string &e : packets()) {
            const size_t d = e.find("dts=");
            out.push_back(e.substr(4, 1) + ":" + e.substr(d + 4, e.find(' ', d) - d - 4));
        }
        return out;
    }
    std::string written()
    {
        uint8_t *data = nullptr;
        const int n = io_get_dyn_buf(s->pb, &data);
        // The bytes are copied into the string and not freed here; the buffer stays with s->pb
        // until close().
        return std::string(reinterpret_cast<char *>(data), static_cast<size_t>(n));
    }
    void close()
    {
        // Makes a second call harmless, which matters because TearDown also runs after tests that
        // have already closed the context themselves.
        if (!s)
            return;
        // The buffer and the muxing state are reached through the context, so both go before the
        // context itself.
        io_free_dyn_buf(&s->pb);
        zm::detail::mux_state_free(s);
        format_free_context(s);
        s = nullptr;
    }

    OutputFormat base = recording_format();
    OutputFormat fmt{};
    FormatContext *s = nullptr;
};

TEST_F(Mux, HeaderPacketsAndTrailerReachTheMuxerInOrder)
{
    open();
    video();
    // This value equals 0, which is why other tests with the same setup simply compare the result
    // with 0.
    ASSERT_EQ(write_header(s, nullptr), STREAM_INIT_IN_WRITE_HEADER);
    ASSERT_EQ(send(0, 0), 0);
    ASSERT_EQ(send(0, 1), 0);
    ASSERT_EQ(write_trailer(s), 0);
    const std::vector<std::string> expected = {
        "init",    "header", "pkt 0 dts=0 pts=0 dur=1 size=4", "pkt 0 dts=1 pts=1 dur=1 size=4",
        "trailer", "deinit"};
    // The two packets were sent with duration 0 and arrive with dur=1, filled in by the core.
    // "deinit" follows the trailer here but is missing from the written bytes below.
    EXPECT_EQ(rec.events, expected);
    EXPECT_EQ(written(), "init\nheader\npkt 0 dts=0 pts=0 dur=1 size=4\n"
                         "pkt 0 dts=1 pts=1 dur=1 size=4\ntrailer\n");
}

TEST_F(Mux, InitOutputCompletesSetupWhenTheMuxerInitSaysSo)
{
    rec.init_result = 0;
    open();
    video();
    // Once this call has completed the setup, write_header reports that same fact instead of
    // STREAM_INIT_IN_WRITE_HEADER, and it must not run the muxer's init a second time.
    EXPECT_EQ(init_output(s, nullptr), STREAM_INIT_IN_INIT_OUTPUT);
    EXPECT_EQ(write_header(s, nullptr), STREAM_INIT_IN_INIT_OUTPUT);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "init"), 1);
}

TEST_F(Mux, OutputContextFromNameOrFileName)
{
    const OutputFormat other = [] {
        OutputFormat f = recording_format();
        f.name = "zmother";
        f.extensions = "zmo";
        return f;
    }();
    const OutputFormat *list[] = {&base, &other, nullptr};
    // Replaces the global list of muxers with a null-terminated local one. It has to be undone
    // before the test returns, or later lookups would read an array that no longer exists.
    zm::detail::format_lists_override(nullptr, list);
    LogCapture log(LOG_ERROR);
    FormatContext *ctx = nullptr;
    EXPECT_EQ(alloc_output_context(&ctx, nullptr, "zmother", nullptr), 0);
    ASSERT_NE(ctx, nullptr);
    // Comparing addresses shows that the lookup returns the registered entry itself. The first
    // lookup goes by name, the next by the extension "zmt" of the file name.
    EXPECT_EQ(ctx->oformat, &other);
    format_free_context(ctx);
    EXPECT_EQ(alloc_output_context(&ctx, nullptr, nullptr, "clip.zmt"), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->oformat, &base);
    EXPECT_STREQ(ctx->url, "clip.zmt");
    format_free_context(ctx);
    EXPECT_EQ(alloc_output_context(&ctx, nullptr, "nosuch", nullptr), -EINVAL);
    EXPECT_TRUE(log.has("Requested output format 'nosuch' is not known.\n"));
    EXPECT_EQ(alloc_output_context(&ctx, nullptr, nullptr, "clip.unknown"), -EINVAL);
    EXPECT_TRUE(log.has("Unable to choose an output format for 'clip.unknown'; use a standard "
                        "extension for the filename or specify the format manually.\n"));
    // ctx still held the address of the context freed above, so a null here shows that a failed
    // allocation clears the caller's pointer.
    EXPECT_EQ(ctx, nullptr);
    zm::detail::format_lists_override(nullptr, nullptr);
}

// One faulty setup: the flags of the format, a function that adds the streams, and the error and
// log text expected from write_header. The message may be just a part of the logged line.
struct SetupCase {
    const char *name;
    int internal_flags;
    void (*streams)(FormatContext *s);
    int error;
    const char *message;
};

// Gives a stream both a sample rate and dimensions whatever its type, so that a case fails for the
// one thing it changes and not for something it forgot.
Stream *add(FormatContext *s, int type, int codec)
{
    Stream *st = new_stream(s);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = codec;
    st->codecpar->sample_rate = 8000;
    st->codecpar->width = st->codecpar->height = 8;
    return st;
}

const SetupCase setup_cases[] = {
    {"no sample rate", 0,
     [](FormatContext *s) {
         add(s, MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE)->codecpar->sample_rate = 0;
     },
     -EINVAL, "sample rate not set\n"},
    {"no dimensions", 0,
     [](FormatContext *s) { add(s, MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO)->codecpar->height = 0; },
     -EINVAL, "dimensions not set\n"},
    {"aspect mismatch", 0,
     [](FormatContext *s) {
         Stream *st = add(s, MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO);
         // Both the stream and its codec parameters state a pixel aspect, and 4/3 against 16/9
         // cannot both be right.
         st->sample_aspect_ratio = {4, 3};
         st->codecpar->sample_aspect_ratio = {16, 9};
     },
     -EINVAL, "Aspect ratio mismatch between muxer (4/3) and encoder layer (16/9)\n"},
    {"no streams", 0, [](FormatContext *) {}, -EINVAL, "No streams to mux were specified\n"},
    {"two audio streams", FORMAT_INTERNAL_MAX_ONE_OF_EACH,
     [](FormatContext *s) {
         add(s, MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE);
         add(s, MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE);
     },
     -EINVAL, "zmtest muxer does not support more than one stream of type audio\n"},
    {"no default subtitle codec", FORMAT_INTERNAL_MAX_ONE_OF_EACH,
     [](FormatContext *s) { add(s, MEDIA_TYPE_SUBTITLE, CODEC_ID_NONE); }, -EINVAL,
     "zmtest muxer does not support any stream of type subtitle\n"},
    {"not the default codec", FORMAT_INTERNAL_ONLY_DEFAULT_CODECS,
     [](FormatContext *s) { add(s, MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S24LE); }, -EINVAL,
     "zmtest muxer supports only codec pcm_s16le for type audio\n"},
    {"tag of another codec", 0,
     [](FormatContext *s) {
         // The tag belongs to the 16-bit entry of test_tags, apart from its upper case, while the
         // stream holds 24-bit samples.
         Stream *st = add(s, MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S24LE);
         st->codecpar->codec_tag = make_tag('S', '1', '6', 'L');
     },
     ERR_INVALIDDATA, "Tag S16L incompatible with output codec id '"},
};

TEST_F(Mux, SetupRefusesIncompleteOrUnsupportedStreams)
{
    for (const SetupCase &c : setup_cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case clears the events of the one before it.
        rec = Recorder{};
        OutputFormat f = recording_format(0, c.internal_flags);
        f.codec_tag = test_tag_tables;
        open(&f);
        c.streams(s);
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(write_header(s, nullptr), c.error);
        EXPECT_TRUE(log.has(c.message)) << log.text();
        // No event at all means the stream was refused before the muxer's own init was called.
        EXPECT_TRUE(rec.events.empty());
        close();
    }
}

TEST_F(Mux, CodecTagsAreFilledCheckedAndRawVideoTagsReplaced)
{
    OutputFormat f = recording_format();
    f.codec_tag = test_tag_tables;
    open(&f);
    Stream *pcm = audio();
    Stream *raw = video();
    raw->codecpar->codec_tag = make_tag('Y', 'V', '1', '2');
    Stream *same = audio();
    same->codecpar->codec_tag = make_tag('S', '1', '6', 'L');
    ASSERT_EQ(write_header(s, nullptr), 0);
    // Three outcomes: a missing tag is taken from the table, a raw video tag that is not in the
    // table is replaced by the one that is, and a tag that differs from the table only in letter
    // case is kept as the caller wrote it.
    EXPECT_EQ(pcm->codecpar->codec_tag, make_tag('s', '1', '6', 'l'));
    EXPECT_EQ(raw->codecpar->codec_tag, make_tag('r', 'a', 'w', ' '));
    EXPECT_EQ(same->codecpar->codec_tag, make_tag('S', '1', '6', 'L'));
    EXPECT_EQ(pcm->time_base.den, 48000);
    // One channel times 16 bits is 2 bytes for each sample frame.
    EXPECT_EQ(pcm->codecpar->block_align, 2);
}

TEST_F(Mux, EncoderTagUnlessBitexact)
{
    for (bool bitexact : {false, true}) {
        SCOPED_TRACE(bitexact);
        open();
        video();
        // An "encoder-0" entry is removed in both runs, while unrelated metadata such as the title
        // survives.
        dict_set(&s->metadata, "encoder-0", "x", 0);
        dict_set(&s->metadata, "title", "t", 0);
        Dictionary *opts = nullptr;
        if (bitexact)
            dict_set(&opts, "fflags", "+bitexact", 0);
        dict_set(&opts, "no_such_option", "1", 0);
        ASSERT_EQ(write_header(s, &opts), 0);
        // The ident string would tie output files to a particular build, so bitexact output must
        // go without it.
        const DictionaryEntry *e = dict_get(s->metadata, "encoder", nullptr, 0);
        if (bitexact)
            EXPECT_EQ(e, nullptr);
        else
            EXPECT_STREQ(e ? e->value : "", MUXER_IDENT);
        EXPECT_EQ(dict_get(s->metadata, "encoder-0", nullptr, 0), nullptr);
        EXPECT_NE(dict_get(s->metadata, "title", nullptr, 0), nullptr);
        // What no option took comes back.
        EXPECT_EQ(dict_count(opts), 1);
        EXPECT_NE(dict_get(opts, "no_such_option", nullptr, 0), nullptr);
        dict_free(&opts);
        close();
    }
}

TEST_F(Mux, TwoStreamsLeaveInDtsOrder)
{
    open();
    video({1, 10});
    audio(1000);
    ASSERT_EQ(write_header(s, nullptr), 0);
    // Video ticks are 100 ms, audio ticks 1 ms.
    ASSERT_EQ(send(0, 0), 0);
    ASSERT_EQ(send(0, 1), 0);
    ASSERT_EQ(send(0, 2), 0);
    // Audio has sent nothing yet, and its first packet could still belong before any of these, so
    // all video is held back.
    EXPECT_TRUE(packets().empty());
    const Packet *first = interleaved_peek(s, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dts, 0);
    EXPECT_EQ(interleaved_peek(s, 1), nullptr);
    ASSERT_EQ(send(1, 50), 0);
    ASSERT_EQ(send(1, 100), 0);
    ASSERT_EQ(send(1, 150), 0);
    ASSERT_EQ(send(1, 250), 0);
    ASSERT_EQ(write_trailer(s), 0);
    // In milliseconds the video lies at 0, 100 and 200 and the audio at 50, 100, 150 and 250. At
    // 100 both streams have a packet and the video, with the lower index, goes first.
    const std::vector<std::string> expected = {"0:0",   "1:50", "0:1",  "1:100",
                                               "1:150", "0:2",  "1:250"};
    EXPECT_EQ(order(), expected);
}

TEST_F(Mux, EqualTimesGoLowerStreamFirst)
{
    open();
    video({1, 10});
    video({1, 10});
    ASSERT_EQ(write_header(s, nullptr), 0);
    // The higher stream is sent first, so arrival order alone would give the opposite result.
    ASSERT_EQ(send(1, 0), 0);
    ASSERT_EQ(send(0, 0), 0);
    ASSERT_EQ(write_trailer(s), 0);
    const std::vector<std::string> expected = {"0:0", "1:0"};
    EXPECT_EQ(order(), expected);
}

TEST_F(Mux, SilentStreamHoldsOutputOnlyUpToTheInterleaveDelta)
{
    for (int64_t delta : {int64_t{10000000}, int64_t{0}}) {
        SCOPED_TRACE(delta);
        rec = Recorder{};
        open();
        video({1, 1});
        subtitle();
        // The limit is in microseconds, so 10000000 is 10 s, and 0 means no limit.
        s->max_interleave_delta = delta;
        ASSERT_EQ(write_header(s, nullptr), 0);
        for (int t = 0; t <= 11; t++)
            ASSERT_EQ(send(0, t), 0);
        if (delta)
            EXPECT_EQ(order(), (std::vector<std::string>{"0:0"}));
        else
            EXPECT_TRUE(order().empty());
        ASSERT_EQ(write_trailer(s), 0);
        EXPECT_EQ(order().size(), 12u);
        close();
    }
}

TEST_F(Mux, SingleStreamPassesThrough)
{
    open();
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    ASSERT_EQ(send(0, 0), 0);
    // With no other stream to wait for, the packet is written at once and the queue stays empty.
    EXPECT_EQ(order(), (std::vector<std::string>{"0:0"}));
    EXPECT_EQ(interleaved_peek(s, 0), nullptr);
}

TEST_F(Mux, AudioPreloadMovesAudioEarlier)
{
    open();
    video({1, 1000});
    audio(1000);
    // In microseconds, so half a second. For sorting, the audio at 400 and 1400 ms counts as -100
    // and 900 ms against video at 0 and 1000 ms; the timestamps written are not changed.
    s->audio_preload = 500000;
    ASSERT_EQ(write_header(s, nullptr), 0);
    ASSERT_EQ(send(0, 0), 0);
    ASSERT_EQ(send(0, 1000), 0);
    ASSERT_EQ(send(1, 400), 0);
    ASSERT_EQ(send(1, 1400), 0);
    ASSERT_EQ(write_trailer(s), 0);
    // Audio counts half a second early: 0.4 s before the video at 0, 1.4 s before 1 s.
    const std::vector<std::string> expected = {"1:400", "0:0", "1:1400", "0:1000"};
    EXPECT_EQ(order(), expected);
}

TEST_F(Mux, NonMonotonicDtsIsRefusedWithItsMessage)
{
    // Two packets are sent straight to the muxer: the first must pass and the second gives the
    // result. A null message means that nothing may be logged at error level.
    struct Case {
        const char *name;
        int flags;
        int64_t first, second;
        int result;
        const char *message;
    };
    const Case cases[] = {
        {"repeated", 0, 5, 5, -EINVAL,
         "Application provided invalid, non monotonically increasing dts to muxer in stream 0: "
         "5 >= 5\n"},
        {"repeated zero", 0, 0, 0, -EINVAL,
         "non monotonically increasing dts to muxer in stream 0: 0 >= 0\n"},
        {"negative after zero", 0, 0, -1, -EINVAL,
         "non monotonically increasing dts to muxer in stream 0: 0 >= -1\n"},
        {"equal allowed", FORMAT_TS_NONSTRICT, 5, 5, 0, nullptr},
        {"only logged", FORMAT_NO_TIMESTAMPS, 5, 4, 0, "0: 5 >= 4\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec = Recorder{};
        OutputFormat f = recording_format(c.flags);
        open(&f);
        video();
        ASSERT_EQ(write_header(s, nullptr), 0);
        LogCapture log(LOG_ERROR);
        ASSERT_EQ(send(0, c.first, c.first, false), 0);
        EXPECT_EQ(send(0, c.second, c.second, false), c.result);
        if (c.message)
            EXPECT_TRUE(log.has(c.message)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
        // A refused packet leaves the stream's clock where it was.
        if (c.result < 0)
            EXPECT_EQ(send(0, c.first + 1, c.first + 1, false), 0);
        close();
    }
}

TEST_F(Mux, PtsBeforeDtsIsRefused)
{
    open();
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(send(0, 3, 2), -EINVAL);
    EXPECT_TRUE(log.has("pts (2) < dts (3) in stream 0\n"));
    // The check comes before the muxer is called, so the refused packet leaves no trace in the
    // output.
    EXPECT_TRUE(packets().empty());
}

TEST_F(Mux, MissingTimestampsAreMadeUp)
{
    open();
    Stream *st = video({1, 25});
    // At 25 frames a second and ticks of 1/25 s each frame lasts one tick, which gives the made-up
    // dts 0, 1 and 2.
    st->avg_frame_rate = {25, 1};
    ASSERT_EQ(write_header(s, nullptr), 0);
    LogCapture log(LOG_WARNING);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(send(0, NOPTS, NOPTS, false), 0);
    const std::vector<std::string> expected = {"0:0", "0:1", "0:2"};
    EXPECT_EQ(order(), expected);
    const std::string unset = "Timestamps are unset in a packet for stream 0.";
    const size_t first = log.text().find(unset);
    ASSERT_NE(first, std::string::npos);
    // Three packets lacked timestamps, yet the warning may appear just once for the stream.
    EXPECT_EQ(log.text().find(unset, first + 1), std::string::npos);
    // Interleaved writing of a packet without dts is refused only when it cannot be made up.
    ASSERT_EQ(send(0, 3, NOPTS), 0);
    EXPECT_EQ(packets().back(), "pkt 0 dts=3 pts=3 dur=1 size=4");
}

TEST_F(Mux, AudioTimestampsAndDurationsFollowTheSampleCount)
{
    open();
    audio(48000);
    ASSERT_EQ(write_header(s, nullptr), 0);
    // An empty lead-in packet takes no time; 960 bytes are 480 mono 16-bit samples.
    ASSERT_EQ(send(0, NOPTS, NOPTS, false, 0), 0);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(send(0, NOPTS, NOPTS, false, 960), 0);
    // Each dts is the sum of the durations before it: 0, then 0 again because the empty packet
    // added nothing, then 480 and 960.
    const std::vector<std::string> expected = {
        "pkt 0 dts=0 pts=0 dur=0 size=0", "pkt 0 dts=0 pts=0 dur=480 size=960",
        "pkt 0 dts=480 pts=480 dur=480 size=960", "pkt 0 dts=960 pts=960 dur=480 size=960"};
    EXPECT_EQ(packets(), expected);
}

TEST_F(Mux, ReorderBufferGivesDtsForPtsOnlyEncoders)
{
    open();
    Stream *st = video({1, 25});
    // With a delay of two frames the dts come out as -2, -1, 0 and 1 for the pts 0, 3, 1 and 2.
    // Shifting everything by 2 makes them 0 to 3 and moves the first pts from 0 to 2.
    st->codecpar->video_delay = 2;
    ASSERT_EQ(write_header(s, nullptr), 0);
    // I P B B in coding order: pts 0 3 1 2.
    for (int64_t pts : {0, 3, 1, 2})
        ASSERT_EQ(send(0, NOPTS, pts, false, 4, 1), 0);
    // Negative dts are shifted by the first one so that none is negative.
    const std::vector<std::string> expected = {"0:0", "0:1", "0:2", "0:3"};
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(packets()[0], "pkt 0 dts=0 pts=2 dur=1 size=4");
}

TEST_F(Mux, NegativeStartIsShiftedForEveryStream)
{
    open();
    video({1, 25});
    video({1, 50});
    ASSERT_EQ(write_header(s, nullptr), 0);
    ASSERT_EQ(send(0, -2, -2), 0);
    ASSERT_EQ(send(1, 0, 0), 0);
    ASSERT_EQ(write_trailer(s), 0);
    // The first dts of -2 at 1/25 s is -80 ms. Moving both streams by 80 ms keeps them in step: 2
    // ticks for stream 0 and 4 ticks of 1/50 s for stream 1.
    const std::vector<std::string> expected = {"0:0", "1:4"};
    EXPECT_EQ(order(), expected);
}

TEST_F(Mux, MuxerTimestampOffsetIncludesTheOutputOffset)
{
    open();
    video({1, 25});
    s->output_ts_offset = 1000000;
    ASSERT_EQ(write_header(s, nullptr), 0);
    ASSERT_EQ(send(0, -1, -1), 0);
    int64_t offset = 0;
    ASSERT_EQ(get_muxer_ts_offset(s, 0, &offset), 0);
    // One second is 25 ticks of 1/25 s. The packet at -1 lands on 24, which is no longer negative,
    // so no further shift is added.
    EXPECT_EQ(offset, 25);
    EXPECT_EQ(order(), (std::vector<std::string>{"0:24"}));
    EXPECT_EQ(get_muxer_ts_offset(s, 1, &offset), -EINVAL);
}

TEST_F(Mux, MuxerErrorsAreReturned)
{
    {
        rec.header_result = -EPERM;
        open();
        video();
        EXPECT_EQ(write_header(s, nullptr), -EPERM);
        // deinit must run even though the header failed, so that a muxer can release what its init
        // set up.
        EXPECT_EQ(rec.events.back(), "deinit");
        close();
    }
    {
        rec = Recorder{};
        rec.init_result = -EACCES;
        open();
        video();
        EXPECT_EQ(write_header(s, nullptr), -EACCES);
        // The exact list shows that the header callback is not called after a failed init.
        EXPECT_EQ(rec.events, (std::vector<std::string>{"init", "deinit"}));
        close();
    }
    {
        rec = Recorder{};
        rec.fail_packet = 1;
        rec.trailer_result = -ENOSPC;
        open();
        video();
        ASSERT_EQ(write_header(s, nullptr), 0);
        EXPECT_EQ(send(0, 0), 0);
        EXPECT_EQ(send(0, 1), -EIO);
        // The packet error was already returned by send, so the trailer still runs and reports its
        // own failure.
        EXPECT_EQ(write_trailer(s), -ENOSPC);
        close();
    }
    {
        // A stored I/O error surfaces with the next packet.
        rec = Recorder{};
        open();
        video();
        ASSERT_EQ(write_header(s, nullptr), 0);
        // Set by hand to stand for an earlier write that failed inside the I/O layer without
        // anyone being told.
        s->pb->error = -EIO;
        EXPECT_EQ(send(0, 0), -EIO);
    }
}

TEST_F(Mux, TrailerWritesWhatIsQueuedAndStopsAtTheFirstError)
{
    rec.fail_packet = 1;
    open();
    video();
    audio();
    ASSERT_EQ(write_header(s, nullptr), 0);
    // The silent audio stream keeps these four packets queued, so the failure set for the second
    // one does not show until the trailer drains the queue. The remaining packets are then
    // dropped, and deinit still runs.
    for (int t = 0; t < 4; t++)
        ASSERT_EQ(send(0, t), 0);
    EXPECT_EQ(write_trailer(s), -EIO);
    EXPECT_EQ(order(), (std::vector<std::string>{"0:0"}));
    EXPECT_EQ(rec.events.back(), "deinit");
}

TEST_F(Mux, BadPacketsAreRefused)
{
    open();
    video();
    Stream *att = new_stream(s);
    att->codecpar->codec_type = MEDIA_TYPE_ATTACHMENT;
    ASSERT_EQ(write_header(s, nullptr), 0);
    LogCapture log(LOG_ERROR);
    // Stream 7 is beyond the two that exist, -1 is below the range, and stream 1 exists but is an
    // attachment, which takes no packets.
    EXPECT_EQ(send(7, 0), -EINVAL);
    EXPECT_TRUE(log.has("Invalid packet stream index: 7\n"));
    EXPECT_EQ(send(-1, 0), -EINVAL);
    EXPECT_EQ(send(1, 0), -EINVAL);
    EXPECT_TRUE(log.has("Received a packet for an attachment stream.\n"));
    EXPECT_TRUE(packets().empty());
}

TEST_F(Mux, DirectWritesKeepTheCallersPacketAndInterleavedWritesTakeIt)
{
    open();
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, 8), 0);
    pkt->dts = pkt->pts = 0;
    ASSERT_EQ(av_write_frame(s, pkt), 0);
    EXPECT_EQ(pkt->size, 8);
    EXPECT_EQ(pkt->dts, 0);
    // The core fills in durations for the muxer without touching the packet of a direct caller.
    EXPECT_EQ(pkt->duration, 0);
    pkt->dts = pkt->pts = 1;
    ASSERT_EQ(av_interleaved_write_frame(s, pkt), 0);
    // The interleaved writer may hold on to the data after it returns, so it takes the contents
    // over and leaves the caller an empty packet that can be freed or filled again.
    EXPECT_EQ(pkt->data, nullptr);
    EXPECT_EQ(pkt->size, 0);
    packet_free(&pkt);
    EXPECT_EQ(order(), (std::vector<std::string>{"0:0", "0:1"}));
}

TEST_F(Mux, NullPacketFlushesOnlyMuxersThatAskForIt)
{
    open();
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    // 1 says there was nothing left to flush. The muxer is not called, since a callback that did
    // not ask for flushes would be handed a null packet.
    EXPECT_EQ(av_write_frame(s, nullptr), 1);
    EXPECT_EQ(rec.flushes, 0);
    close();
    OutputFormat f = recording_format(0, FORMAT_INTERNAL_ALLOW_FLUSH);
    open(&f);
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    EXPECT_EQ(av_write_frame(s, nullptr), 0);
    EXPECT_EQ(rec.flushes, 1);
    EXPECT_EQ(av_interleaved_write_frame(s, nullptr), 0);
}

TEST_F(Mux, MuxerAskedFilterRunsOnEveryPacket)
{
    open_asking_for_filter("null");
    LogCapture log(LOG_VERBOSE);
    ASSERT_EQ(send(0, 0), 0);
    ASSERT_EQ(send(0, 1), 0);
    // The capture starts after the header was written, so seeing the message here shows that the
    // filter is inserted when packets arrive.
    EXPECT_TRUE(log.has("Automatically inserted bitstream filter 'null'; args=''\n"));
    ASSERT_EQ(write_trailer(s), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"0:0", "0:1"}));
}

TEST_F(Mux, UnknownFilterFromTheMuxerIsAnError)
{
    open_asking_for_filter("no_such_filter");
    LogCapture log(LOG_ERROR);
    // The error of attach_stream_filter travels through rec_check_bitstream and the core back to
    // the sender.
    EXPECT_EQ(send(0, 0), ERR_BSF_NOT_FOUND);
    EXPECT_TRUE(log.has("Unknown bitstream filter 'no_such_filter'\n"));
}

TEST_F(Mux, UncodedFramesTravelThroughTheQueue)
{
    OutputFormat f = recording_format();
    f.write_uncoded_frame = rec_uncoded;
    open(&f);
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    EXPECT_EQ(uncoded_frame_query(s, 0), 0);
    Frame *frame = frame_alloc();
    frame->pts = 7;
    // The test does not free the frame, so the call has to take ownership of it; the same goes for
    // the frame refused with -ENOSYS below.
    ASSERT_EQ(interleaved_write_uncoded_frame(s, 0, frame), 0);
    EXPECT_EQ(rec.uncoded, 1);
    EXPECT_EQ(packets(), (std::vector<std::string>{"frame 0 pts=7"}));
    close();
    rec = Recorder{};
    open();
    video();
    ASSERT_EQ(write_header(s, nullptr), 0);
    EXPECT_EQ(write_uncoded_frame(s, 0, frame_alloc()), -ENOSYS);
    // A coded packet that claims to carry a frame is written as coded data.
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, 8), 0);
    pkt->dts = pkt->pts = 0;
    // A caller's data must not be mistaken for a frame pointer. This format has no callback for
    // frames, and the packet still has to arrive through rec_packet.
    pkt->flags = PKT_FLAG_UNCODED_FRAME;
    EXPECT_EQ(av_interleaved_write_frame(s, pkt), 0);
    packet_free(&pkt);
    EXPECT_EQ(order(), (std::vector<std::string>{"0:0"}));
}

TEST_F(Mux, QueryCodecAnswers)
{
    OutputFormat tagged = recording_format();
    tagged.codec_tag = test_tag_tables;
    // 1 means the codec can be stored, 0 that it cannot, and ERR_PATCHWELCOME that the format
    // gives no answer. A format limited to its default codecs can say no to any other, while one
    // limited to one stream of each type says no just to types without a default codec.
    EXPECT_EQ(query_codec(&tagged, CODEC_ID_PCM_S16LE, 0), 1);
    EXPECT_EQ(query_codec(&base, CODEC_ID_RAWVIDEO, 0), 1);
    EXPECT_EQ(query_codec(&base, CODEC_ID_PCM_S24LE, 0), ERR_PATCHWELCOME);
    const OutputFormat only = recording_format(0, FORMAT_INTERNAL_ONLY_DEFAULT_CODECS);
    EXPECT_EQ(query_codec(&only, CODEC_ID_PCM_S24LE, 0), 0);
    const OutputFormat one = recording_format(0, FORMAT_INTERNAL_MAX_ONE_OF_EACH);
    EXPECT_EQ(query_codec(&one, CODEC_ID_PCM_S24LE, 0), ERR_PATCHWELCOME);
    EXPECT_EQ(query_codec(&one, CODEC_ID_SMPTE_2038, 0), 0);
    EXPECT_EQ(query_codec(nullptr, CODEC_ID_RAWVIDEO, 0), ERR_PATCHWELCOME);
    EXPECT_STREQ(zm::err_str(ERR_PATCHWELCOME).text,
                 "Not yet implemented in Zembra, patches welcome");
}

TEST_F(Mux, HostileTimestampsNeverBreakTheMuxer)
{
    // Extreme values meet in all pairs of dts and pts on all three streams, and they also serve as
    // durations. The return codes are ignored, as many of these packets are meant to be refused;
    // the point is to get through the calls without a crash or a hang.
    const int64_t values[] = {INT64_MAX, INT64_MIN + 1, INT64_MAX / 2, -(INT64_MAX / 2), 0,
                              -1,        NOPTS};
    // Plain, chunked, and on a format without timestamps (which only reports bad ones).
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        rec = Recorder{};
        LogCapture quiet(LOG_QUIET);
        const OutputFormat f = recording_format(variant == 2 ? FORMAT_NO_TIMESTAMPS : 0);
        open(&f);
        Stream *v = video({1, 1000000000});
        v->codecpar->video_delay = 3;
        audio(1);
        subtitle();
        s->audio_preload = 1000000;
        // The offset is in microseconds, so converting it to the video's nanosecond ticks
        // multiplies it by 1000 and leaves the 64-bit range.
        s->output_ts_offset = INT64_MAX / 4;
        s->avoid_negative_ts = AVOID_NEG_TS_MAKE_ZERO;
        if (variant == 1) {
            s->max_chunk_duration = 1;
            s->max_chunk_size = 1;
        }
        ASSERT_EQ(write_header(s, nullptr), 0);
        for (int64_t dts : values)
            for (int64_t pts : values)
                for (int stream = 0; stream < 3; stream++) {
                    send(stream, dts, pts, true, 4, dts == NOPTS ? 0 : dts);
                    // Direct writes of empty packets without dts also exercise the code that makes
                    // timestamps up, including the video's reorder buffer.
                    send(stream, NOPTS, pts, false, 0, pts == NOPTS ? 0 : pts);
                }
        write_trailer(s);
        close();
    }
}

TEST_F(Mux, ShiftedDataMovesForwardAcrossManyBlocks)
{
    TempDir dir;
    const std::string path = dir.path() + "/shift.zmt";
    open();
    io_free_dyn_buf(&s->pb);
    ASSERT_EQ(format_output_open(s, path.c_str(), nullptr), 0);
    // The shift opens the output a second time by its URL, so this must name the real file and not
    // the placeholder from open().
    mem_freep(&s->url);
    s->url = mem_strdup(path.c_str());
    std::string payload;
    // The letters repeat every 26 bytes, so a block moved by a wrong distance would show up in the
    // comparison.
    for (int i = 0; i < 1000; i++)
        payload += static_cast<char>('a' + i % 26);
    io_write(s->pb, reinterpret_cast<const uint8_t *>("HEAD"), 4);
    io_write(s->pb, reinterpret_cast<const uint8_t *>(payload.data()),
             static_cast<int>(payload.size()));
    // Everything from offset 4 moves to offset 11. That leaves bytes 4 to 10 free for the seven
    // bytes of "INDEX..", and the file grows from 1004 to 1011 bytes.
    ASSERT_EQ(format_shift_data(s, 4, 7), 0);
    io_seek(s->pb, 4, IO_SEEK_SET);
    io_write(s->pb, reinterpret_cast<const uint8_t *>("INDEX.."), 7);
    ASSERT_EQ(s->io_close(s, s->pb), 0);
    // Already closed above; clearing the pointer keeps close() from releasing it again.
    s->pb = nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, "HEADINDEX.." + payload);
}

TEST_F(Mux, ShiftWithoutAReadableOutputFails)
{
    open();
    mem_freep(&s->url);
    s->url = mem_strdup("/nonexistent-dir/x.zmt");
    LogCapture log(LOG_ERROR);
    EXPECT_LT(format_shift_data(s, 0, 4), 0);
    EXPECT_TRUE(
        log.has("Unable to re-open /nonexistent-dir/x.zmt output file for shifting data\n"));
    // A shift by nothing is refused as an invalid argument and not treated as a success.
    EXPECT_EQ(format_shift_data(s, 0, 0), -EINVAL);
}

TEST_F(Mux, CreationTimeIsParsedAndWrittenInTheStandardForm)
{
    open();
    int64_t t = 0;
    // 0 means there is no such entry, 1 that a time was read, and a negative value that the text
    // could not be parsed.
    EXPECT_EQ(parse_creation_time(s, &t, 0), 0);
    dict_set(&s->metadata, "creation_time", "2024-02-29 12:34:56.5", 0);
    ASSERT_EQ(parse_creation_time(s, &t, 1), 1);
    // The last argument of 1 asks for whole seconds, which drops the half second. The standard
    // form below keeps it as six digits and reads a time without a zone as UTC.
    EXPECT_EQ(t, 1709210096);
    ASSERT_EQ(standardize_creation_time(s), 0);
    EXPECT_STREQ(dict_get(s->metadata, "creation_time", nullptr, 0)->value,
                 "2024-02-29T12:34:56.500000Z");
    dict_set(&s->metadata, "creation_time", "yesterday", 0);
    LogCapture log(LOG_WARNING);
    EXPECT_LT(parse_creation_time(s, &t, 0), 0);
    EXPECT_TRUE(log.has("Failed to parse creation_time yesterday\n"));
}

TEST_F(Mux, ChainedWritesRescaleAndRestoreThePacket)
{
    open();
    video({1, 1000});
    ASSERT_EQ(write_header(s, nullptr), 0);
    FormatContext *src = format_alloc_context();
    Stream *in = new_stream(src);
    in->time_base = {1, 10};
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, 4), 0);
    pkt->pts = pkt->dts = 3;
    pkt->duration = 1;
    ASSERT_EQ(write_chained(s, 0, pkt, src, 0), 0);
    EXPECT_EQ(pkt->dts, 3);
    EXPECT_EQ(pkt->duration, 1);
    // Tick 3 of 1/10 s is 300 ms and the duration of 1 tick is 100 ms. The muxer sees the rescaled
    // values while the caller's packet shows 3 and 1 again.
    EXPECT_EQ(packets(), (std::vector<std::string>{"pkt 0 dts=300 pts=300 dur=100 size=4"}));
    EXPECT_EQ(write_chained(s, 1, pkt, src, 0), -EINVAL);
    packet_free(&pkt);
    format_free_context(src);
}

TEST_F(Mux, ChunksKeepPacketsOfAStreamTogether)
{
    open();
    video({1, 10});
    video({1, 10});
    s->max_chunk_size = 10;
    ASSERT_EQ(write_header(s, nullptr), 0);
    // Packets of 4 bytes: every third one opens a new chunk. Packets inside a chunk follow their
    // stream's last queued one, the first of a stream with nothing queued goes to the front.
    for (int t = 0; t < 4; t++)
        ASSERT_EQ(send(0, t), 0);
    for (int t = 0; t < 4; t++)
        ASSERT_EQ(send(1, t), 0);
    ASSERT_EQ(write_trailer(s), 0);
    // Stream 0 has packets 0 and 1 in one chunk and 2 and 3 in the next. 1:2 opens a chunk of its
    // own: at equal dts it goes behind 0:2, and also behind 0:3, because a chunk is not split.
    const std::vector<std::string> expected = {"1:0", "1:1", "0:0", "0:1",
                                               "0:2", "0:3", "1:2", "1:3"};
    EXPECT_EQ(order(), expected);
}

// A byte sink that records the kind of each block it is handed.
struct MarkedSink {
    std::vector<std::pair<int, std::string>> blocks;
    static int write(void *opaque, const uint8_t *buf, int size, int kind, int64_t)
    {
        static_cast<MarkedSink *>(opaque)->blocks.emplace_back(
            kind, std::string(reinterpret_cast<const char *>(buf), static_cast<size_t>(size)));
        // Returning the full size tells the I/O layer that the whole block was taken.
        return size;
    }
};

TEST_F(Mux, HeaderAndTrailerAreMarkedAndPacketsFlushedAsAsked)
{
    for (int flush_packets : {1, 0}) {
        SCOPED_TRACE(flush_packets);
        rec = Recorder{};
        rec.init_result = 0;
        open();
        io_free_dyn_buf(&s->pb);
        MarkedSink sink;
        s->pb = io_alloc_context(nullptr, 0, 1, &sink, nullptr, nullptr, nullptr);
        ASSERT_NE(s->pb, nullptr);
        // The buffer is far larger than all the output of this test, so blocks end at marks and
        // flushes and not because it filled up.
        ASSERT_EQ(io_realloc_buffer(s->pb, 4096), 0);
        s->pb->write_marker_fn = MarkedSink::write;
        s->flush_packets = flush_packets;
        video();
        // Init returns 0 here, but init_output was not called beforehand, so the setup still
        // counts as done by write_header.
        ASSERT_EQ(write_header(s, nullptr), STREAM_INIT_IN_WRITE_HEADER);
        ASSERT_EQ(send(0, 0), 0);
        ASSERT_EQ(send(0, 1), 0);
        ASSERT_EQ(write_trailer(s), 0);
        // What init writes comes before the header and is not marked as header.
        std::vector<std::pair<int, std::string>> expected = {{MarkUnknown, "init\n"},
                                                             {MarkHeader, "header\n"}};
        if (flush_packets) {
            expected.emplace_back(MarkUnknown, "pkt 0 dts=0 pts=0 dur=1 size=4\n");
            expected.emplace_back(MarkUnknown, "pkt 0 dts=1 pts=1 dur=1 size=4\n");
        } else {
            // Without flushing, both packets wait in the buffer and leave as one block when the
            // trailer's mark ends it.
            expected.emplace_back(MarkUnknown, "pkt 0 dts=0 pts=0 dur=1 size=4\n"
                                               "pkt 0 dts=1 pts=1 dur=1 size=4\n");
        }
        expected.emplace_back(MarkTrailer, "trailer\n");
        EXPECT_EQ(sink.blocks, expected);
        // This context was not made as a dynamic buffer, so it is freed here by its matching call
        // before close() runs.
        io_free_context(&s->pb);
        close();
    }
}

TEST_F(Mux, MuxerOwnInterleaverIsUsed)
{
    // Static because a lambda with captures would not convert to a plain function pointer; it is
    // set to 0 separately so that a repeated run starts afresh.
    static int calls;
    calls = 0;
    OutputFormat f = recording_format();
    f.interleave_packet = [](FormatContext *ctx, Packet *pkt, int flush, int has_packet) {
        calls++;
        return zm::detail::interleave_passthrough(ctx, pkt, flush, has_packet);
    };
    open(&f);
    video();
    audio();
    ASSERT_EQ(write_header(s, nullptr), 0);
    ASSERT_EQ(send(1, 10), 0);
    ASSERT_EQ(send(0, 0), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"1:10", "0:0"}));
    // The core keeps asking until the interleaver has nothing more to give: for each of the two
    // packets, one call returns it and a second returns none.
    EXPECT_EQ(calls, 4);
}

// A muxer that cannot hold stream groups refuses them, naming the kind and the format, rather
// than writing a file without what the user asked for.
TEST_F(Mux, StreamGroupsNeedAMuxerThatStoresThem)
{
    open();
    StreamGroup *g = new_stream_group(s, STREAM_GROUP_TREF, nullptr);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(stream_group_add_stream(g, video()), 0);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(write_header(s, nullptr), -EINVAL);
    EXPECT_TRUE(log.has("Stream group #0 (tref) cannot be stored in the zmtest format\n"));
    close();

    const OutputFormat keeps = recording_format(0, FORMAT_INTERNAL_STREAM_GROUPS);
    open(&keeps);
    // With the flag set the group is accepted even though no stream was added to it.
    ASSERT_NE(new_stream_group(s, STREAM_GROUP_LCEVC, nullptr), nullptr);
    video();
    EXPECT_EQ(write_header(s, nullptr), 0);
}

} // namespace

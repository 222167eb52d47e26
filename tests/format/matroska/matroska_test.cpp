// Matroska and WebM: round trips through our muxer and demuxer, hand-built files for the block
// syntax (lacing, BlockGroups, unknown sizes, content encodings, attachments), seeking with and
// without Cues, hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "codec/codec_id.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/matroska/ebml.h"
#include "format/matroska/matroska_ids.h"
#include "format/probe.h"
#include "tests/format/container_io.h"
#include "tests/format/format_test_support.h"
#include "tests/format/multi_stream_io.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "util/error.h"
#include "util/media_type.h"

namespace {

using namespace zm::mkv;
using zm::ebml::Writer;
using zm_test::MuxSpec;
using zm_test::PacketRecord;
using zm_test::ReadBack;

// Builds on the shared H.264 stream and adds the flag and tags that the round trip expects back.
// The WebM test reuses it with another codec id.
void h264_stream(Stream *st)
{
    zm_test::h264_avcc_stream(st);
    st->disposition = DISPOSITION_DEFAULT;
    dict_set(&st->metadata, "language", "fre", 0);
    dict_set(&st->metadata, "title", "Main video", 0);
}

void opus_stream(Stream *st)
{
    st->codecpar->codec_type = MEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = CODEC_ID_OPUS;
    st->codecpar->sample_rate = 48000;
    st->codecpar->ch_layout = layout_native(CH_LAYOUT_STEREO);
    st->codecpar->initial_padding = 312;
    // This header must agree with the fields set above: 0x38, 1 is 312 with the low byte first,
    // the same as initial_padding, and 0x80, 0xBB is 48000 in the same order. Its 19 bytes are the
    // extradata size the round trip checks.
    static const uint8_t head[] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
    zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size, head,
                               sizeof head);
}

// Forced but not default, so that the round trip can tell the two flags apart.
void srt_stream(Stream *st)
{
    st->codecpar->codec_type = MEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = CODEC_ID_SUBRIP;
    st->disposition = DISPOSITION_FORCED;
}

// 40 ms video frames (key every `gop`), 20 ms audio frames and a subtitle line, in ms.
std::vector<PacketRecord> av_packets(int frames, int gop)
{
    std::vector<PacketRecord> out;
    for (int i = 0; i < frames; i++) {
        // The payload arguments change with i, so frames differ in content. The truncation test
        // needs this to match a packet it read with the one written.
        out.push_back({0, i * 40, i * 40, 40, i % gop == 0, zm_test::ramp(100 + i, 3, i)});
        // Two 20 ms audio frames fill one 40 ms video frame: for i = 2 they start at 80 and 100
        // ms.
        for (int a = 0; a < 2; a++)
            out.push_back({1, i * 40 + a * 20, i * 40 + a * 20, 20, true,
                           zm_test::ramp(30 + a, 5, i)});
        // The line is added after frame 3 because 3 * 40 = 120 ms is its start time, which keeps
        // the list in time order. With three frames or fewer there is no subtitle packet. It ends
        // at 120 + 900 = 1020 ms, inside the 1200 ms of the default 30 frames.
        if (i == 3) {
            const std::string t = "Hello <i>there</i>";
            out.push_back({2, 120, 120, 900, true, std::vector<uint8_t>(t.begin(), t.end())});
        }
    }
    return out;
}

// The order of the streams fixes the indices 0, 1 and 2 that av_packets puts in its packets. The
// defaults give 30 * 40 = 1200 ms, which is also where the second chapter ends.
MuxSpec av_spec(int frames = 30, int gop = 10)
{
    MuxSpec spec;
    spec.streams = {h264_stream, opus_stream, srt_stream};
    spec.packets = av_packets(frames, gop);
    spec.metadata = {{"title", "A film"}, {"artist", "Someone"}};
    // A failed ASSERT in here leaves the lambda, not the test that uses the spec, so the round
    // trip checks the chapters again after reading.
    spec.before_header = [](FormatContext *s) {
        Chapter *c = new_chapter(s, 7, Rational{1, 1000}, 0, 400, "Opening");
        ASSERT_NE(c, nullptr);
        ASSERT_NE(new_chapter(s, 8, Rational{1, 1000}, 400, 1200, "Rest"), nullptr);
    };
    return spec;
}

using zm_test::of_stream;

// Writes the three streams, reads them back and compares packets first, then parameters, tags,
// duration and chapters. The ASSERTs on the open result and the counts come before any indexing,
// because the later lines would otherwise reach into streams or chapters that do not exist.
TEST(Matroska, RoundTripKeepsPacketsParametersMetadataAndChapters)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("a.mkv");
    const MuxSpec spec = av_spec();
    ASSERT_EQ(zm_test::write_streams(path, "matroska", spec), 0);

    ReadBack in;
    zm_test::read_streams(in, path);
    ASSERT_EQ(in.open_result, 0);
    EXPECT_STREQ(in.s->iformat->name, "matroska,webm");
    ASSERT_EQ(in.s->nb_streams, 3u);
    EXPECT_EQ(in.read_result, ERR_EOF);
    for (int st = 0; st < 3; st++) {
        const std::vector<PacketRecord> want = of_stream(spec.packets, st);
        std::vector<PacketRecord> got = of_stream(in.packets, st);
        // Streams 0 and 1 get the expected duration (40 and 20 ms) before the comparison, so of
        // the durations just the subtitle's 900 ms is really compared.
        for (PacketRecord &p : got)
            if (st != 2)
                p.duration = want.empty() ? 0 : want[0].duration; // durations come from defaults
        EXPECT_EQ(got, want) << "stream " << st;
    }
    const CodecParameters *v = in.par(0);
    EXPECT_EQ(v->codec_id, CODEC_ID_H264);
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_EQ(v->extradata_size, 17);
    // Cross-multiplied, so any form of 4:3 passes, reduced or not: 4 * 3 == 3 * 4, and 8 * 3 == 6
    // * 4.
    EXPECT_EQ(in.s->streams[0]->sample_aspect_ratio.num * 3,
              in.s->streams[0]->sample_aspect_ratio.den * 4);
    // Follows from the 40 ms spacing of the frames: 1000 / 40 = 25.
    EXPECT_EQ(in.s->streams[0]->avg_frame_rate.num, 25);
    EXPECT_EQ(in.s->streams[0]->avg_frame_rate.den, 1);
    EXPECT_EQ(in.meta(in.s->streams[0]->metadata, "language"), "fre");
    EXPECT_EQ(in.meta(in.s->streams[0]->metadata, "title"), "Main video");
    EXPECT_TRUE(in.s->streams[0]->disposition & DISPOSITION_DEFAULT);
    const CodecParameters *a = in.par(1);
    EXPECT_EQ(a->codec_id, CODEC_ID_OPUS);
    EXPECT_EQ(a->sample_rate, 48000);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ(a->initial_padding, 312);
    // opus_stream sets no preroll, so this value is added on the way through the file. It is 80 ms
    // at 48000 Hz: 0.08 * 48000 = 3840 samples.
    EXPECT_EQ(a->seek_preroll, 3840);
    EXPECT_EQ(a->extradata_size, 19);
    EXPECT_EQ(in.par(2)->codec_id, CODEC_ID_SUBRIP);
    EXPECT_TRUE(in.s->streams[2]->disposition & DISPOSITION_FORCED);
    // Matroska takes a track without a default flag as a default one, so this holds only if the
    // "no" is written out explicitly.
    EXPECT_FALSE(in.s->streams[2]->disposition & DISPOSITION_DEFAULT);
    EXPECT_EQ(in.meta(in.s->metadata, "title"), "A film");
    EXPECT_EQ(in.meta(in.s->metadata, "artist"), "Someone");
    EXPECT_EQ(in.s->duration, 1200000); // 30 frames of 40 ms
    ASSERT_EQ(in.s->chapter_count, 2u);
    EXPECT_EQ(in.s->chapters[1]->id, 8);
    // Times are rescaled to milliseconds before comparing, so the demuxer is free to use another
    // time base for chapters.
    EXPECT_EQ(rescale_q(in.s->chapters[1]->start, in.s->chapters[1]->time_base, {1, 1000}), 400);
    EXPECT_EQ(rescale_q(in.s->chapters[1]->end, in.s->chapters[1]->time_base, {1, 1000}), 1200);
    EXPECT_EQ(in.meta(in.s->chapters[0]->metadata, "title"), "Opening");
}

// The test writes reordered frames, reads them from a seekable file, remuxes that file, and then
// reads the same bytes from a source that cannot seek. The last two steps depend on the decoding
// times that the demuxer works out for itself.
TEST(Matroska, ReorderedVideoGetsDecodingTimesFromItsMeasuredDelay)
{
    // Decoding order I0 P3 B1 B2 P6 B4 B5 ...: Matroska keeps only the presentation times.
    zm::test::TempDir dir;
    const std::string path = dir.file("b.mkv");
    MuxSpec spec;
    spec.streams = {h264_stream};
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    // The extra 40 ms keeps every presentation time at or after its decoding time. B1 is third in
    // decoding order with dts 80: its pts is 40 * 1 + 40 = 80, where without the shift it would be
    // 40.
    for (int i = 0; i < 10; i++)
        spec.packets.push_back({0, 40 * order[i] + 40, 40 * i, 40, i == 0, {uint8_t(i)}});
    ASSERT_EQ(zm_test::write_streams(path, "matroska", spec), 0);
    ReadBack in;
    zm_test::read_streams(in, path);
    ASSERT_EQ(in.open_result, 0);
    EXPECT_EQ(in.par(0)->video_delay, 2);
    ASSERT_EQ(in.packets.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        EXPECT_EQ(in.packets[i].pts, 40 * order[i] + 40);
        // The decoding times need not equal the ones written, which the file does not hold. They
        // must keep two rules: never later than the presentation time, and strictly rising from
        // packet to packet.
        EXPECT_LE(in.packets[i].dts, in.packets[i].pts);
        if (i)
            EXPECT_GT(in.packets[i].dts, in.packets[i - 1].dts);
    }
    // And the decoding times carry the file through our muxer again.
    ASSERT_EQ(zm_test::remux_file(path, dir.file("c.mkv"), "matroska"), 0);

    // From a pipe the first frames are read ahead to measure the delay: the same packets.
    zm_test::MemorySource src;
    src.data = zm::test::read_bytes(path);
    src.seekable = false;
    IOContext *pb = src.open();
    ASSERT_NE(pb, nullptr);
    ReadBack piped;
    piped.s = format_alloc_context();
    // The context is given its input before opening, which is why the path passed to
    // format_open_input is empty.
    piped.s->pb = pb;
    ASSERT_EQ(format_open_input(&piped.s, "", find_demuxer("matroska"), nullptr), 0);
    zm_test::read_packets(piped);
    // Compares whole records, so the decoding times must match those from the seekable file too.
    EXPECT_EQ(piped.packets, in.packets);
    close_input(&piped.s);
    // The test opened this IOContext itself and frees it itself, after close_input, since the
    // context still refers to it until then.
    io_free_context(&pb);
}

TEST(Matroska, CodecPrivateForms)
{
    // FLAC streams carry STREAMINFO alone; the file carries the "fLaC" block form.
    zm::test::TempDir dir;
    const std::string path = dir.file("f.mka");
    MuxSpec spec;
    const std::vector<uint8_t> info = zm_test::ramp(34);
    // Captures info by reference, which is fine because the spec is used while info is still in
    // scope.
    spec.streams = {[&](Stream *st) {
        zm_test::audio_stream(st, CODEC_ID_FLAC, 44100, CH_LAYOUT_MONO);
        zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size,
                                   info.data(), 34);
    }};
    spec.packets = {{0, 0, 0, 10, true, {1, 2, 3}}};
    ASSERT_EQ(zm_test::write_streams(path, "matroska", spec), 0);
    const std::vector<uint8_t> file = zm::test::read_bytes(path);
    // The last bytes give the length of the block that follows, 34. The muxer puts these 8 bytes
    // in front of STREAMINFO and the demuxer takes them off again, so the stream comes back with
    // 34 bytes and not 42.
    const uint8_t marker[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    EXPECT_NE(std::search(file.begin(), file.end(), marker, marker + 8), file.end());
    ReadBack in;
    zm_test::read_streams(in, path);
    ASSERT_EQ(in.open_result, 0);
    ASSERT_EQ(in.par(0)->extradata_size, 34);
    EXPECT_TRUE(std::equal(info.begin(), info.end(), in.par(0)->extradata));
}

// The same H.264 stream that the Matroska muxer takes is refused here, with an error code and a
// message. The second half shows that VP9 and Opus pass and that the file carries the WebM
// document type.
TEST(Matroska, WebmTakesOnlyItsCodecs)
{
    zm::test::TempDir dir;
    MuxSpec bad;
    bad.streams = {h264_stream};
    bad.packets = {{0, 0, 0, 40, true, {1}}};
    zm_test::LogCapture log(LOG_ERROR);
    EXPECT_EQ(zm_test::write_streams(dir.file("a.webm"), "webm", bad), -EINVAL);
    EXPECT_TRUE(log.has("supported for WebM"));

    MuxSpec good;
    good.streams = {[](Stream *st) {
                        h264_stream(st);
                        st->codecpar->codec_id = CODEC_ID_VP9;
                    },
                    opus_stream};
    good.packets = {{0, 0, 0, 40, true, {1}}, {1, 0, 0, 20, true, {2}}};
    ASSERT_EQ(zm_test::write_streams(dir.file("b.webm"), "webm", good), 0);
    const std::vector<uint8_t> file = zm::test::read_bytes(dir.file("b.webm"));
    EXPECT_NE(std::search(file.begin(), file.end(), "webm", "webm" + 4), file.end());
    ReadBack in;
    zm_test::read_streams(in, dir.file("b.webm"));
    ASSERT_EQ(in.open_result, 0);
    EXPECT_EQ(in.par(0)->codec_id, CODEC_ID_VP9);
    EXPECT_EQ(in.packets.size(), 2u);
}

// Seeks to 530 ms and reports the first video packet read after it.
int64_t seek_and_read(const std::string &path)
{
    // The last argument opens the file without reading its packets, so that the seek starts from a
    // fresh demuxer.
    ReadBack in;
    zm_test::read_streams(in, path, nullptr, false);
    // Failures come back as different negative values: -1 for the open, -2 for the seek, -3 when
    // no video packet follows. A failed EXPECT_EQ in the callers thus shows which step went wrong.
    if (in.open_result < 0)
        return -1;
    // Backward means the key frame at or before the target: with key frames at 400 and 600 ms, 530
    // must land on 400.
    if (seek_frame(in.s, 0, 530, SEEK_FLAG_BACKWARD) < 0)
        return -2;
    Packet *pkt = packet_alloc();
    int64_t pts = -3;
    while (read_frame(in.s, pkt) >= 0) {
        // The fields are copied out before packet_unref, which clears the packet. The unref runs
        // on every turn, for skipped audio packets as well, so that no packet data is leaked.
        const bool video = pkt->stream_index == 0;
        const int64_t t = pkt->pts;
        packet_unref(pkt);
        if (video) {
            pts = t;
            break;
        }
    }
    packet_free(&pkt);
    return pts;
}

TEST(Matroska, SeeksByCuesAndWithoutThem)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("s.mkv");
    // 40 frames with a key frame every 5 give 40 / 5 = 8 key frames, at 0, 200, ... 1400 ms.
    ASSERT_EQ(zm_test::write_streams(path, "matroska", av_spec(40, 5)), 0);
    {
        ReadBack in;
        zm_test::read_streams(in, path, nullptr, false);
        ASSERT_EQ(in.open_result, 0);
        // One cue per key frame, before any packet was read.
        EXPECT_EQ(index_entry_count(in.s->streams[0]), 8);
    }
    EXPECT_EQ(seek_and_read(path), 400); // key frames every 200 ms
}

// The file is the one of the previous test with its Cues blanked out in place. The result must be
// the same 400 ms, now found without an index.
TEST(Matroska, SeekFallsBackToScanningWithoutCues)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("nocues.mkv");
    ASSERT_EQ(zm_test::write_streams(path, "matroska", av_spec(40, 5)), 0);
    // Turn the Cues element into a Void of the same size.
    std::vector<uint8_t> file = zm::test::read_bytes(path);
    const uint8_t cues[] = {0x1C, 0x53, 0xBB, 0x6B};
    // Takes the last match, because these four bytes may also turn up earlier in the file, for
    // example in an entry that points to the Cues.
    auto at = std::find_end(file.begin(), file.end(), cues, cues + 4);
    ASSERT_NE(at, file.end());
    uint64_t size;
    const size_t off = at - file.begin();
    const int n = zm::ebml::read_size(&file[off + 4], 8, &size);
    // The arithmetic below counts on a size field of exactly 8 bytes: the old element takes 4 + 8
    // + size bytes in all.
    ASSERT_EQ(n, 8);
    // A Void header of 9 bytes whose payload takes in the 3 header bytes left over.
    Writer w;
    w.put_void(4 + 8 + size);
    // Just the 9 header bytes are copied; the old cue data stays behind as the Void's payload. The
    // file keeps its length, so no offset stored elsewhere in it becomes wrong.
    std::copy(w.bytes.begin(), w.bytes.begin() + 9, file.begin() + off);
    zm::test::write_file(path, file);
    EXPECT_EQ(seek_and_read(path), 400);
}

// A hand-built file: one track of the given codec, then the cluster bytes given.
struct FileBuilder {
    // Open to the tests, which append raw or deliberately wrong elements to it after the
    // constructor has run.
    Writer w;
    // Writes the EBML header, opens the Segment and writes a complete Tracks element, so callers
    // go straight on with clusters or other top-level elements. in_track runs while the TrackEntry
    // is still open, so what it writes becomes part of the track. No timestamp scale is written,
    // so the Matroska default applies and block times are in milliseconds.
    explicit FileBuilder(const char *codec = "A_PCM/INT/LIT", uint64_t type = TRACK_AUDIO,
                         const std::function<void(Writer &)> &in_track = nullptr)
    {
        const size_t e = w.begin_master(ID_EBML);
        w.put_string(ID_DOCTYPE, "matroska");
        w.end_master(e);
        w.put_id(ID_SEGMENT);
        // All 56 value bits of an 8-byte size are set, which EBML reserves for "unknown". The
        // Segment therefore needs no closing, and everything appended later belongs to it.
        w.put_size(0xFFFFFFFFFFFFFF, 8); // unknown: a live writer's segment
        const size_t t = w.begin_master(ID_TRACKS);
        const size_t te = w.begin_master(ID_TRACK_ENTRY);
        w.put_uint(ID_TRACK_NUMBER, 1);
        w.put_uint(ID_TRACK_UID, 11);
        w.put_uint(ID_TRACK_TYPE, type);
        w.put_string(ID_CODEC_ID, codec);
        const size_t a = w.begin_master(ID_AUDIO);
        w.put_float(ID_SAMPLING_FREQUENCY, 8000);
        w.put_uint(ID_BIT_DEPTH, 16);
        w.end_master(a);
        if (in_track)
            in_track(w);
        w.end_master(te);
        w.end_master(t);
    }
    // A cluster of unknown size, as live writers make them.
    void cluster(uint64_t time)
    {
        w.put_id(ID_CLUSTER);
        w.put_size(0xFFFFFFFFFFFFFF, 8);
        // The base for the block times that follow: a block's own signed offset is added to it, so
        // 1000 with an offset of -3 gives 997.
        w.put_uint(ID_CLUSTER_TIMECODE, time);
    }
    void simple_block(const std::vector<uint8_t> &body)
    {
        // The body is written as given, block header included, so that a test can pass one that is
        // too short or malformed.
        w.put_binary(ID_SIMPLE_BLOCK, body.data(), body.size());
    }
    std::string save(const zm::test::TempDir &dir, const char *name = "h.mkv")
    {
        // Saving again under the same name overwrites the file. Tests that still hold a ReadBack
        // of an earlier file pass a different name.
        const std::string path = dir.file(name);
        zm::test::write_file(path, w.bytes);
        return path;
    }
};

// Block header for track 1 at `rel` with `flags`.
std::vector<uint8_t> block(int16_t rel, uint8_t flags, std::vector<uint8_t> rest)
{
    // 0x81 is track number 1 as a one-byte EBML number. The offset follows as 16 bits, high byte
    // first, so -3 becomes 0xFF, 0xFD. In the flags 0x80 marks a key frame, and 0x02, 0x04 and
    // 0x06 choose Xiph, fixed-size and EBML lacing.
    std::vector<uint8_t> b = {0x81, static_cast<uint8_t>(rel >> 8), static_cast<uint8_t>(rel),
                              flags};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(Matroska, LacingFormsAndTheirOverruns)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> body;
        std::vector<size_t> sizes; // empty: the block is refused
    };
    const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    auto with = [](std::vector<uint8_t> head, std::vector<uint8_t> data) {
        head.insert(head.end(), data.begin(), data.end());
        return head;
    };
    // The first lace byte is the frame count minus one, and the last frame's size is what remains.
    // Xiph {2, 1, 2} over 6 bytes gives 1, 2 and 6 - 3 = 3; a byte of 255 continues the size, so
    // 255, 0 means 255. In EBML lacing 0x81 is 1, and later sizes are differences: 0xC0 is 64 - 63
    // = +1, giving 2. In "ebml negative" 0x80 is 0 - 63, which takes a size of 2 to -61. "fixed
    // uneven" asks for 4 equal frames from 6 bytes.
    const Case cases[] = {
        {"none", block(0, 0x80, six), {6}},
        {"xiph", block(0, 0x82, with({2, 1, 2}, six)), {1, 2, 3}},
        {"xiph 255 run", block(0, 0x82, with({1, 255, 0}, std::vector<uint8_t>(256, 9))), {255, 1}},
        {"fixed", block(0, 0x84, with({2}, six)), {2, 2, 2}},
        {"ebml", block(0, 0x86, with({2, 0x81, 0xC0}, six)), {1, 2, 3}}, // 1, +1, rest
        {"xiph overrun", block(0, 0x82, with({1, 200}, six)), {}},
        {"xiph run past end", block(0, 0x82, with({1, 255, 255}, {})), {}},
        {"fixed uneven", block(0, 0x84, with({3}, six)), {}},
        {"ebml overrun", block(0, 0x86, with({1, 0x90}, six)), {}},
        {"ebml negative", block(0, 0x86, with({2, 0x82, 0x80}, six)), {}},
        {"lace count missing", block(0, 0x82, {}), {}},
        {"short header", {0x81, 0}, {}},
    };
    zm::test::TempDir dir;
    for (const Case &c : cases) {
        FileBuilder f;
        f.cluster(100);
        f.simple_block(c.body);
        f.simple_block(block(5, 0x80, {7, 7})); // a good block after it still arrives
        // A new capture for each case, so a message from an earlier case cannot satisfy the check
        // below.
        zm_test::LogCapture log(LOG_WARNING);
        ReadBack in;
        zm_test::read_streams(in, f.save(dir));
        ASSERT_EQ(in.open_result, 0) << c.name;
        // A refused block must not end the reading or show up as an error: the loop still runs to
        // the end of the file.
        EXPECT_EQ(in.read_result, ERR_EOF) << c.name;
        // The extra packet is the good block at 100 + 5 = 105 ms, so a refused lace must yield no
        // frames at all, not the ones before the overrun.
        ASSERT_EQ(in.packets.size(), c.sizes.size() + 1) << c.name;
        for (size_t i = 0; i < c.sizes.size(); i++)
            EXPECT_EQ(in.packets[i].data.size(), c.sizes[i]) << c.name << " frame " << i;
        EXPECT_EQ(in.packets.back().pts, 105) << c.name;
        if (c.sizes.empty())
            EXPECT_TRUE(log.has("Invalid block")) << c.name;
        else
            EXPECT_EQ(in.packets[0].pts, 100) << c.name;
    }
}

TEST(Matroska, BlockGroupsUnknownSizesAndHeaderStripping)
{
    zm::test::TempDir dir;
    FileBuilder f;
    f.cluster(1000);
    // A BlockGroup with a reference is not a key frame; its duration is kept.
    const size_t g = f.w.begin_master(ID_BLOCK_GROUP);
    // The flags are 0, as a plain Block has no key frame bit; that is told from the reference
    // below. The offset of -3 also checks that the block time is read as signed.
    const std::vector<uint8_t> b = block(-3, 0, {4, 4, 4});
    f.w.put_binary(ID_BLOCK, b.data(), b.size());
    f.w.put_uint(ID_BLOCK_DURATION, 17);
    f.w.put_sint(ID_REFERENCE_BLOCK, -40);
    f.w.end_master(g);
    // The next cluster ends the previous unknown-size one.
    f.cluster(2000);
    // A SimpleBlock says itself that it is a key frame, through 0x80, so no reference is needed.
    // Its time, 2001, shows that the new cluster's base replaced the old one.
    f.simple_block(block(1, 0x80, {5}));
    // A Cues element between clusters ends the cluster too.
    const size_t c = f.w.begin_master(ID_CUES);
    // The empty Cues element is enough: the blocks that follow must be timed by the cluster at
    // 3000 and still be found.
    f.w.end_master(c);
    f.cluster(3000);
    f.simple_block(block(0, 0x80, {6}));
    ReadBack in;
    zm_test::read_streams(in, f.save(dir));
    ASSERT_EQ(in.open_result, 0);
    ASSERT_EQ(in.packets.size(), 3u);
    EXPECT_EQ(in.packets[0], (PacketRecord{0, 997, 997, 17, false, {4, 4, 4}}));
    EXPECT_EQ(in.packets[1].pts, 2001);
    EXPECT_TRUE(in.packets[1].key);
    EXPECT_EQ(in.packets[2].pts, 3000);
}

// ContentEncodings with one ContentCompression of `algo`, or a ContentEncryption.
std::function<void(Writer &)> encoding(int algo, bool encrypted = false)
{
    // Captures by value, because the returned function runs later, inside the FileBuilder
    // constructor, when the arguments here are gone.
    return [=](Writer &w) {
        const size_t all = w.begin_master(ID_CONTENT_ENCODINGS);
        const size_t one = w.begin_master(ID_CONTENT_ENCODING);
        const size_t inner = w.begin_master(encrypted ? ID_CONTENT_ENCRYPTION : ID_CONTENT_COMPRESSION);
        // With encryption the element is left empty and algo is ignored: its presence alone must
        // make the demuxer refuse the track.
        if (!encrypted)
            w.put_uint(ID_CONTENT_COMP_ALGO, static_cast<uint64_t>(algo));
        w.end_master(inner);
        w.end_master(one);
        w.end_master(all);
    };
}

std::vector<uint8_t> deflated(const std::vector<uint8_t> &in)
{
    // compressBound gives the largest size the output can take. compress then sets size to the
    // bytes really used, and the vector is cut down to that. The result is a zlib stream, with its
    // 2-byte header.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, in.data(), static_cast<uLong>(in.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST(Matroska, ZlibTracksAreInflatedAndEncryptedOnesRefused)
{
    zm::test::TempDir dir;
    // 3000 equal bytes compress to a small fraction of their size, so the output is far larger
    // than the block it comes from.
    const std::vector<uint8_t> frame(3000, 7), other = {1, 2, 3, 4, 5};
    FileBuilder f("A_PCM/INT/LIT", TRACK_AUDIO, encoding(0));
    f.cluster(0);
    std::vector<uint8_t> body = deflated(frame);
    f.simple_block(block(0, 0x80, body));
    f.simple_block(block(1, 0x80, {0x78, 0x9C, 0xFF, 0xFF})); // not a deflate stream: skipped
    body = deflated(other);
    // Laced frames are inflated one by one.
    std::vector<uint8_t> laced = {1, static_cast<uint8_t>(body.size())};
    laced.insert(laced.end(), body.begin(), body.end());
    laced.insert(laced.end(), body.begin(), body.end());
    f.simple_block(block(2, 0x82, laced));
    zm_test::LogCapture log(LOG_WARNING);
    ReadBack in;
    zm_test::read_streams(in, f.save(dir));
    ASSERT_EQ(in.open_result, 0);
    // One packet from the first block, none from the broken one and two from the lace. Bad data
    // costs its own packet, not the ones after it.
    ASSERT_EQ(in.packets.size(), 3u);
    EXPECT_EQ(in.packets[0].data, frame);
    EXPECT_EQ(in.packets[1].data, other);
    EXPECT_EQ(in.packets[2].data, other);
    EXPECT_TRUE(log.has("does not decompress"));

    // Encrypted tracks are left out with a message; a file of nothing else does not open.
    FileBuilder e("A_PCM/INT/LIT", TRACK_AUDIO, encoding(0, true));
    e.cluster(0);
    e.simple_block(block(0, 0x80, {1}));
    ReadBack enc;
    zm_test::read_streams(enc, e.save(dir, "e.mkv"));
    // The sole track is refused, which leaves nothing to read, so the open itself fails.
    EXPECT_EQ(enc.open_result, -ENOTSUP);
    EXPECT_TRUE(log.has("Track 1 is encrypted, which is not supported"));
    // Compressions other than zlib and header stripping leave the track's packets out.
    FileBuilder b("A_PCM/INT/LIT", TRACK_AUDIO, encoding(1));
    b.cluster(0);
    b.simple_block(block(0, 0x80, {1}));
    ReadBack bz;
    zm_test::read_streams(bz, b.save(dir, "b.mkv"));
    // Unlike the encrypted file, this one opens: the track is kept but gives no packets.
    ASSERT_EQ(bz.open_result, 0);
    EXPECT_TRUE(bz.packets.empty());
    EXPECT_TRUE(log.has("content encoding that is not supported"));
}

// A zlib encoding and a header stripping of `strip` on one track, with their
// ContentEncodingOrder values, written in the order given.
struct EncodingStep {
    // The writer applies the lowest order first, so the demuxer has to undo the highest first.
    uint64_t order;
    // False stands for header stripping.
    bool zlib;
};
std::function<void(Writer &)> two_encodings(std::vector<EncodingStep> steps,
                                            std::vector<uint8_t> strip)
{
    return [=](Writer &w) {
        const size_t all = w.begin_master(ID_CONTENT_ENCODINGS);
        // The elements are written in the order of the list, whatever their order values say, so a
        // test can make the two disagree.
        for (const EncodingStep &step : steps) {
            const size_t one = w.begin_master(ID_CONTENT_ENCODING);
            w.put_uint(ID_CONTENT_ENCODING_ORDER, step.order);
            const size_t inner = w.begin_master(ID_CONTENT_COMPRESSION);
            w.put_uint(ID_CONTENT_COMP_ALGO, step.zlib ? 0 : 3);
            // Header stripping needs the removed bytes in the file, as the demuxer puts them back
            // in front of every frame. Zlib needs no settings.
            if (!step.zlib)
                w.put_binary(ID_CONTENT_COMP_SETTINGS, strip.data(), strip.size());
            w.end_master(inner);
            w.end_master(one);
        }
        w.end_master(all);
    };
}

TEST(Matroska, ZlibAndHeaderStrippingAreUndoneInTheirOrder)
{
    zm::test::TempDir dir;
    const std::vector<uint8_t> frame = {0xAA, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2, 3, 4};
    const std::vector<uint8_t> deflated_frame = deflated(frame);
    // The zlib header, the same for each frame compressed this way, which is why it can be
    // stripped from all of them.
    const std::vector<uint8_t> zlib_head(deflated_frame.begin(), deflated_frame.begin() + 2);
    const std::vector<uint8_t> frame_head(frame.begin(), frame.begin() + 2);
    // The writer applies order 0 first. Compressed then stripped: the stripped bytes are those
    // of the deflate stream; stripped then compressed: the deflate stream lacks the frame's head.
    const std::vector<uint8_t> compressed_then_stripped(deflated_frame.begin() + 2,
                                                        deflated_frame.end());
    const std::vector<uint8_t> stripped_then_compressed =
        deflated(std::vector<uint8_t>(frame.begin() + 2, frame.end()));
    // Each pair of rows has the same order values in swapped positions, so the values must decide
    // and not the place in the file. In the first row, order 1 is undone first: the two zlib bytes
    // go back in front, and then the stream inflates. The other way round, inflating would meet a
    // stream without its header. In the third row inflating comes first, and 0xAA, 0xBB are put
    // before its result.
    struct Case {
        std::vector<EncodingStep> steps;
        std::vector<uint8_t> strip, stored;
    } cases[] = {
        {{{0, true}, {1, false}}, zlib_head, compressed_then_stripped},
        {{{1, false}, {0, true}}, zlib_head, compressed_then_stripped},
        {{{0, false}, {1, true}}, frame_head, stripped_then_compressed},
        {{{1, true}, {0, false}}, frame_head, stripped_then_compressed},
    };
    int n = 0;
    for (const Case &c : cases) {
        FileBuilder f("A_PCM/INT/LIT", TRACK_AUDIO, two_encodings(c.steps, c.strip));
        f.cluster(0);
        f.simple_block(block(0, 0x80, c.stored));
        // Laced frames go through both steps one by one.
        std::vector<uint8_t> laced = {1, static_cast<uint8_t>(c.stored.size())};
        laced.insert(laced.end(), c.stored.begin(), c.stored.end());
        laced.insert(laced.end(), c.stored.begin(), c.stored.end());
        f.simple_block(block(1, 0x82, laced));
        ReadBack in;
        // n goes up here, so the files are numbered from 0 while the messages below count cases
        // from 1. The temporary string lives until the whole call has returned, which keeps
        // c_str() valid.
        zm_test::read_streams(in, f.save(dir, ("o" + std::to_string(n++) + ".mkv").c_str()));
        ASSERT_EQ(in.open_result, 0);
        // One frame from the plain block and two from the lace, and all must equal the original
        // frame.
        ASSERT_EQ(in.packets.size(), 3u) << "case " << n;
        for (const PacketRecord &p : in.packets)
            EXPECT_EQ(p.data, frame) << "case " << n;
    }
}

TEST(Matroska, AttachmentsBecomeAttachmentStreams)
{
    zm::test::TempDir dir;
    FileBuilder f;
    const std::vector<uint8_t> font = {0, 1, 0, 0, 9, 9, 9};
    const size_t all = f.w.begin_master(ID_ATTACHMENTS);
    // The empty string stands for a file whose MIME type element is left out. It comes last, so
    // the other two become streams 1 and 2, after the track.
    for (const char *mime : {"application/x-truetype-font", "image/png", ""}) {
        const size_t one = f.w.begin_master(ID_ATTACHED_FILE);
        f.w.put_string(ID_FILE_NAME, std::string("a") + mime);
        if (*mime)
            f.w.put_string(ID_FILE_MIME_TYPE, mime);
        f.w.put_string(ID_FILE_DESCRIPTION, "the font");
        f.w.put_binary(ID_FILE_DATA, font.data(), font.size());
        // All files share one UID, and two of them must still come out as separate streams.
        f.w.put_uint(ID_FILE_UID, 5);
        f.w.end_master(one);
    }
    f.w.end_master(all);
    f.cluster(0);
    f.simple_block(block(0, 0x80, {1, 2}));
    zm_test::LogCapture log(LOG_WARNING);
    ReadBack in;
    zm_test::read_streams(in, f.save(dir));
    ASSERT_EQ(in.open_result, 0);
    ASSERT_EQ(in.s->nb_streams, 3u); // the track, two attachments; the one without a type skipped
    EXPECT_TRUE(log.has("Attached file without a name, type or data skipped"));
    const Stream *font_stream = in.s->streams[1];
    EXPECT_EQ(font_stream->codecpar->codec_type, MEDIA_TYPE_ATTACHMENT);
    EXPECT_EQ(font_stream->codecpar->codec_id, CODEC_ID_TTF);
    ASSERT_EQ(font_stream->codecpar->extradata_size, 7);
    EXPECT_TRUE(std::equal(font.begin(), font.end(), font_stream->codecpar->extradata));
    EXPECT_EQ(in.meta(font_stream->metadata, "filename"), "aapplication/x-truetype-font");
    EXPECT_EQ(in.meta(font_stream->metadata, "mimetype"), "application/x-truetype-font");
    EXPECT_EQ(in.meta(font_stream->metadata, "title"), "the font");
    // An attachment whose MIME type maps to no codec id still becomes a stream.
    EXPECT_EQ(in.par(2)->codec_id, CODEC_ID_NONE);
    // The track's packets still come.
    ASSERT_EQ(in.packets.size(), 1u);
    EXPECT_EQ(in.packets[0].stream, 0);
}

// An attachment stream of `codec_id` with `data`; metadata given as key, value pairs.
std::function<void(Stream *)> attachment(int codec_id, std::vector<uint8_t> data,
                                         std::vector<std::pair<const char *, const char *>> meta)
{
    // Copies data and meta into the function, which runs only when the file is written. The
    // strings in meta are plain pointers, so they must outlive that; the callers pass literals.
    return [=](Stream *st) {
        st->codecpar->codec_type = MEDIA_TYPE_ATTACHMENT;
        st->codecpar->codec_id = codec_id;
        zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size,
                                   data.data(), static_cast<int>(data.size()));
        for (const auto &[k, v] : meta)
            dict_set(&st->metadata, k, v, 0);
    };
}

TEST(Matroska, AttachmentStreamsAreWrittenAndReadBack)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("att.mkv");
    const std::vector<uint8_t> font = zm_test::ramp(3000, 3, 1), blob = {1, 2, 3};
    MuxSpec spec;
    spec.streams = {opus_stream,
                    attachment(CODEC_ID_TTF, font,
                               {{"filename", "Sans.ttf"},
                                {"mimetype", "application/x-truetype-font"},
                                {"title", "The subtitle font"}}),
                    // No MIME type: the codec's is taken.
                    attachment(CODEC_ID_BIN_DATA, blob, {{"filename", "notes.bin"}})};
    spec.packets = {{0, 0, 0, 20, true, {7, 7}}, {0, 20, 20, 20, true, {8, 8}}};
    ASSERT_EQ(zm_test::write_streams(path, "matroska", spec), 0);
    ReadBack in;
    zm_test::read_streams(in, path);
    ASSERT_EQ(in.open_result, 0);
    ASSERT_EQ(in.s->nb_streams, 3u);
    EXPECT_EQ(in.par(0)->codec_id, CODEC_ID_OPUS);
    EXPECT_EQ(in.packets.size(), 2u);
    // data refers to font or blob in the test, so nothing is copied. An empty title stands for a
    // tag that was never set, because meta returns an empty string for it.
    struct Want {
        int codec_id;
        const std::vector<uint8_t> &data;
        const char *filename, *mimetype, *title;
    } const want[] = {
        {CODEC_ID_TTF, font, "Sans.ttf", "application/x-truetype-font", "The subtitle font"},
        {CODEC_ID_BIN_DATA, blob, "notes.bin", "application/octet-stream", ""},
    };
    for (int i = 0; i < 2; i++) {
        const Stream *st = in.s->streams[i + 1];
        EXPECT_EQ(st->codecpar->codec_type, MEDIA_TYPE_ATTACHMENT);
        EXPECT_EQ(st->codecpar->codec_id, want[i].codec_id);
        // Copied into a vector so that one comparison covers both length and content.
        EXPECT_EQ(std::vector<uint8_t>(st->codecpar->extradata,
                                       st->codecpar->extradata + st->codecpar->extradata_size),
                  want[i].data);
        EXPECT_EQ(in.meta(st->metadata, "filename"), want[i].filename);
        EXPECT_EQ(in.meta(st->metadata, "mimetype"), want[i].mimetype);
        EXPECT_EQ(in.meta(st->metadata, "title"), want[i].title);
    }

    // Without a file name, or in WebM, an attachment is refused at the header.
    zm_test::LogCapture log(LOG_ERROR);
    MuxSpec nameless;
    // The attachment is the second stream, and the message below counts from 0, hence "stream 1".
    nameless.streams = {opus_stream, attachment(CODEC_ID_TTF, font, {})};
    EXPECT_EQ(zm_test::write_streams(dir.file("n.mkv"), "matroska", nameless), -EINVAL);
    EXPECT_TRUE(log.has("Attachment stream 1 has no filename tag."));
    MuxSpec untyped;
    // CODEC_ID_NONE has no MIME type to fall back on, unlike CODEC_ID_BIN_DATA above, so the
    // missing tag is an error here.
    untyped.streams = {opus_stream, attachment(CODEC_ID_NONE, font, {{"filename", "x"}})};
    EXPECT_EQ(zm_test::write_streams(dir.file("u.mkv"), "matroska", untyped), -EINVAL);
    EXPECT_TRUE(log.has("has no mimetype tag"));
    // With no packets left the error can come only from the header. Opus is allowed in WebM, as
    // the codec test shows, so the attachments are what is refused.
    spec.packets.clear();
    EXPECT_EQ(zm_test::write_streams(dir.file("w.webm"), "webm", spec), -EINVAL);
}

TEST(Matroska, ProbeScoresFromTheFirstBytes)
{
    zm::test::TempDir dir;
    ASSERT_EQ(zm_test::write_streams(dir.file("p.mkv"), "matroska", av_spec(2, 1)), 0);
    std::vector<uint8_t> file = zm::test::read_bytes(dir.file("p.mkv"));
    // The probe gets 64 bytes, followed by zeros that pd's size does not count.
    file.resize(64);
    file.insert(file.end(), PROBE_TAIL_ZEROS, 0);
    const InputFormat *mkv = find_demuxer("matroska");
    ASSERT_NE(mkv, nullptr);
    // pd points into file's buffer, so the edits below are seen by the next probe. They must not
    // change the vector's size, or the pointer could dangle.
    ProbeData pd{"", file.data(), 64, nullptr};
    EXPECT_EQ(mkv->read_probe(&pd), SCORE_CERTAIN);
    // Another EBML document type is only a guess.
    const auto doc = std::search(file.begin(), file.end(), "matroska", "matroska" + 8);
    // The replacement is also 8 characters long, so the element sizes around it stay right and
    // only the document type changes.
    std::memcpy(&*doc, "notmkv!!", 8);
    EXPECT_EQ(mkv->read_probe(&pd), SCORE_EXTENSION_MATCH);
    // Breaks the EBML id at the very start, without which the data is no candidate at all.
    file[0] = 0;
    EXPECT_EQ(mkv->read_probe(&pd), 0);
}

// Cuts the same file at growing lengths and reads each piece. What comes out must be packets that
// were written, and their number must not drop as the file grows.
TEST(Matroska, TruncatedFilesGiveEveryCompleteFrame)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("t.mkv");
    MuxSpec spec = av_spec(12, 4);
    ASSERT_EQ(zm_test::write_streams(path, "matroska", spec), 0);
    const std::vector<uint8_t> file = zm::test::read_bytes(path);
    zm_test::LogCapture log(LOG_QUIET);
    size_t last_count = 0;
    // Goes up in steps of 7 and stops short of the full size, so the longest piece still lacks
    // between 1 and 7 bytes.
    for (size_t cut = 1; cut < file.size(); cut += 7) {
        const std::string p = dir.file("cut.mkv");
        zm::test::write_file(p, std::vector<uint8_t>(file.begin(), file.begin() + cut));
        ReadBack in;
        zm_test::read_streams(in, p);
        // A piece cut inside the headers may fail to open. It is passed over and leaves last_count
        // as it was.
        if (in.open_result < 0)
            continue;
        // Frames come whole or not at all, and more of the file never gives fewer.
        EXPECT_GE(in.packets.size(), last_count) << "cut at " << cut;
        last_count = in.packets.size();
        for (const PacketRecord &r : in.packets) {
            bool found = false;
            // Matches stream, content and presentation time. Durations and key flags are left out
            // of the comparison.
            for (const PacketRecord &w : spec.packets)
                found = found || (w.stream == r.stream && w.data == r.data && w.pts == r.pts);
            EXPECT_TRUE(found) << "cut at " << cut << ": " << r;
        }
    }
    // last_count now comes from the longest piece that opened. It must hold all packets, so the
    // last bytes of the file cannot be needed to read any frame.
    EXPECT_EQ(last_count, spec.packets.size());
}

TEST(Matroska, HostileElementsAreRefusedOrSkipped)
{
    struct Case {
        const char *name;
        // Runs after the constructor, so each case starts from a valid header and track and adds
        // its own elements behind them.
        std::function<void(FileBuilder &)> build;
        bool opens;
    };
    const Case cases[] = {
        {"zero-size cluster and block",
         [](FileBuilder &f) {
             // An empty cluster with a known size of 0, then an open one holding a block too short
             // even for a track number.
             f.w.put_id(ID_CLUSTER);
             f.w.put_size(0);
             f.cluster(0);
             f.w.put_id(ID_SIMPLE_BLOCK);
             f.w.put_size(0);
         },
         true},
        {"block larger than the file",
         [](FileBuilder &f) {
             // Claims 2^40 bytes where 10 follow, so the size read from the file cannot be used as
             // it stands.
             f.cluster(0);
             f.w.put_id(ID_SIMPLE_BLOCK);
             f.w.put_size(uint64_t{1} << 40);
             f.w.bytes.resize(f.w.bytes.size() + 10);
         },
         true},
        {"tags larger than the file",
         [](FileBuilder &f) {
             f.w.put_id(ID_TAGS);
             f.w.put_size(uint64_t{1} << 50);
         },
         true},
        {"deeply nested chapters",
         [](FileBuilder &f) {
             // Keeps the handles of all 202 open elements; they are closed from the back,
             // innermost first, so that every parent's size covers its children.
             std::vector<size_t> open;
             open.push_back(f.w.begin_master(ID_CHAPTERS));
             open.push_back(f.w.begin_master(ID_EDITION_ENTRY));
             for (int i = 0; i < 200; i++)
                 open.push_back(f.w.begin_master(ID_CHAPTER_ATOM));
             while (!open.empty()) {
                 f.w.end_master(open.back());
                 open.pop_back();
             }
         },
         true},
        {"garbage between clusters",
         [](FileBuilder &f) {
             f.cluster(0);
             f.simple_block(block(0, 0x80, {1}));
             // Bytes that are no element at all, placed where the demuxer expects the next id
             // inside a cluster of unknown size.
             f.w.bytes.insert(f.w.bytes.end(), {0, 0, 0, 0, 0xFF});
             f.cluster(10);
             f.simple_block(block(0, 0x80, {2}));
         },
         true},
    };
    zm::test::TempDir dir;
    zm_test::LogCapture log(LOG_QUIET);
    for (const Case &c : cases) {
        FileBuilder f;
        c.build(f);
        ReadBack in;
        zm_test::read_streams(in, f.save(dir));
        EXPECT_EQ(in.open_result >= 0, c.opens) << c.name;
        // Whatever the content, reading has to stop with a negative code, be it the end of the
        // file or an error, and not go on for ever.
        if (in.open_result >= 0)
            EXPECT_LT(in.read_result, 0) << c.name;
    }
    // Not a Matroska document at all.
    {
        Writer w;
        // A well-formed EBML header whose document type is neither Matroska nor WebM.
        const size_t e = w.begin_master(ID_EBML);
        w.put_string(ID_DOCTYPE, "other");
        w.end_master(e);
        zm::test::write_file(dir.file("o.mkv"), w.bytes);
        ReadBack in;
        // Naming the demuxer bypasses the choice by probing, so the refusal must come from the
        // demuxer's own check of the document type.
        zm_test::read_streams(in, dir.file("o.mkv"), "matroska");
        EXPECT_EQ(in.open_result, ERR_INVALIDDATA);
    }
}

} // namespace

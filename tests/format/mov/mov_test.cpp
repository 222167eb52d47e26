// MP4/MOV: round trips through our muxers and demuxer (moov at the end, at the front, and
// fragmented), edit lists, PCM chunks, metadata and chapters, and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/codec_par.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mov/mov_box.h"
#include "format/probe.h"
#include "tests/format/container_io.h"
#include "tests/format/format_test_support.h"
#include "tests/format/multi_stream_io.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "util/display_matrix.h"
#include "util/error.h"
#include "util/mem.h"
#include "util/media_type.h"

namespace {

using zm::mov::fourcc;
using zm_test::MuxSpec;
using zm_test::PacketRecord;
using zm_test::ReadBack;

// At 90 kHz a 40 ms frame is 3600 ticks, the step av_packets uses. The language set here is
// checked again in expect_round_trip.
void h264_stream(Stream *st)
{
    zm_test::h264_avcc_stream(st);
    st->time_base = Rational{1, 90000};
    dict_set(&st->metadata, "language", "fre", 0);
}

void aac_stream(Stream *st)
{
    zm_test::audio_stream(st, CODEC_ID_AAC, 48000, CH_LAYOUT_STEREO);
    // expect_round_trip looks for these two bytes by their count, as an extradata size of 2.
    static const uint8_t asc[] = {0x11, 0x90};
    zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size, asc, 2);
}

// Video in decoding order I0 P3 B1 B2 ... (90 kHz, 40 ms frames) and 40 ms audio frames.
std::vector<PacketRecord> av_packets(int frames)
{
    // Display position of each packet within its group of four. For i = 1 the frame is shown at
    // position 3, so pts is 3600 * 3 + 3600 = 14400 and dts is 3600. The added 3600 keeps pts from
    // falling below dts: for i = 2 both are 7200.
    static const int order[] = {0, 3, 1, 2};
    std::vector<PacketRecord> out;
    for (int i = 0; i < frames; i++) {
        const int shown = i / 4 * 4 + order[i % 4];
        // A key frame comes every 8 packets, which is also where frag_keyframe starts a new
        // fragment. The size grows with i and the bytes depend on it, so a swapped or misplaced
        // sample shows in the comparison.
        out.push_back({0, 3600 * shown + 3600, 3600 * i, 3600, i % 8 == 0,
                       zm_test::ramp(50 + i, 3, i)});
        // 1920 samples at 48 kHz are 40 ms, so audio packet i starts when video packet i is
        // decoded.
        out.push_back({1, 1920 * i, 1920 * i, 1920, true, zm_test::ramp(20 + i % 3, 5, i)});
    }
    return out;
}

// The shared input of most tests here. Its title, artist, language and chapters are literals in
// expect_round_trip, so a change has to be made in both places.
MuxSpec av_spec(int frames = 16)
{
    MuxSpec spec;
    spec.streams = {h264_stream, aac_stream};
    spec.packets = av_packets(frames);
    spec.metadata = {{"title", "A film"}, {"artist", "Someone"}};
    // The chapters are added to the context before the header is written. The second is left
    // open-ended, so its end has to come from the length of the movie.
    spec.before_header = [](FormatContext *s) {
        ASSERT_NE(new_chapter(s, 0, Rational{1, 1000}, 0, 300, "Opening"), nullptr);
        ASSERT_NE(new_chapter(s, 1, Rational{1, 1000}, 300, NOPTS, "Rest"), nullptr);
    };
    return spec;
}

using zm_test::of_stream;

// Takes a file written from av_spec or a variant with the same streams and tags, since only the
// packets are compared with spec and the rest with fixed values. Packets are compared stream by
// stream, because the order between the streams in the file may differ from the order they were
// written in.
void expect_round_trip(const std::string &path, const MuxSpec &spec, bool chapters = true)
{
    ReadBack in;
    zm_test::read_streams(in, path);
    ASSERT_EQ(in.open_result, 0);
    ASSERT_EQ(in.s->nb_streams, 2u);
    EXPECT_EQ(in.read_result, ERR_EOF);
    for (int st = 0; st < 2; st++)
        EXPECT_EQ(of_stream(in.packets, st), of_stream(spec.packets, st)) << "stream " << st;
    EXPECT_EQ(in.par(0)->codec_id, CODEC_ID_H264);
    EXPECT_EQ(in.par(0)->width, 320);
    EXPECT_EQ(in.par(0)->extradata_size, 17);
    EXPECT_EQ(in.s->streams[0]->sample_aspect_ratio.num, 4);
    EXPECT_EQ(in.s->streams[0]->time_base.den, 90000);
    EXPECT_EQ(in.meta(in.s->streams[0]->metadata, "language"), "fre");
    EXPECT_EQ(in.par(1)->codec_id, CODEC_ID_AAC);
    EXPECT_EQ(in.par(1)->sample_rate, 48000);
    EXPECT_EQ(in.par(1)->ch_layout.nb_channels, 2);
    EXPECT_EQ(in.par(1)->extradata_size, 2);
    EXPECT_EQ(in.meta(in.s->metadata, "title"), "A film");
    EXPECT_EQ(in.meta(in.s->metadata, "artist"), "Someone");
    if (chapters) {
        ASSERT_EQ(in.s->chapter_count, 2u);
        // The chapter may come back in another time base, so its start is brought to milliseconds
        // first.
        EXPECT_EQ(rescale_q(in.s->chapters[1]->start, in.s->chapters[1]->time_base, {1, 1000}),
                  300);
        EXPECT_EQ(in.meta(in.s->chapters[0]->metadata, "title"), "Opening");
    }
}

// Positions of the top-level boxes, in order.
std::vector<uint32_t> top_level(const std::vector<uint8_t> &file)
{
    std::vector<uint32_t> types;
    zm::mov::Reader r(file.data(), file.size());
    zm::mov::Box b;
    // Stops at the first result that is not positive, so the list holds the boxes read up to the
    // end or up to one that cannot be read.
    while (zm::mov::next_box(r, &b) > 0)
        types.push_back(b.type);
    return types;
}

TEST(Mov, RoundTripWithMoovAtTheEndAtTheFrontAndFragmented)
{
    zm::test::TempDir dir;
    const MuxSpec spec = av_spec();
    struct Case {
        const char *format;
        const char *movflags;
        std::vector<uint32_t> boxes; // the first top-level boxes
    };
    // The order of the boxes tells the layouts apart: moov after the data, moov moved to the
    // front, and an empty moov followed by fragments. In the last case 16 frames with a key frame
    // every 8 give two fragments, hence the second moof.
    const Case cases[] = {
        {"mp4", nullptr, {fourcc("ftyp"), fourcc("mdat"), fourcc("moov")}},
        {"mov", nullptr, {fourcc("ftyp"), fourcc("mdat"), fourcc("moov")}},
        {"mp4", "+faststart", {fourcc("ftyp"), fourcc("moov"), fourcc("mdat")}},
        {"mp4", "+frag_keyframe+empty_moov",
         {fourcc("ftyp"), fourcc("moov"), fourcc("moof"), fourcc("mdat"), fourcc("moof")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + (c.movflags ? c.movflags : ""));
        MuxSpec s = spec;
        if (c.movflags)
            s.options = {{"movflags", c.movflags}};
        // The three mp4 cases write to the same path, each replacing the file before it, so a file
        // must be checked before the next case runs.
        const std::string path = dir.file(std::string("a.") + c.format);
        ASSERT_EQ(zm_test::write_streams(path, c.format, s), 0);
        const std::vector<uint32_t> boxes = top_level(zm::test::read_bytes(path));
        // std::equal with three iterators reads as many items from boxes as the expected list
        // holds, so a shorter result has to stop the test here.
        ASSERT_GE(boxes.size(), c.boxes.size());
        EXPECT_TRUE(std::equal(c.boxes.begin(), c.boxes.end(), boxes.begin()));
        expect_round_trip(path, spec);
    }
}

// Chapters also go into a QuickTime chapter track (tref 'chap' to a text track), which the
// demuxer reads when there are no Nero chapters and never offers as a stream.
TEST(Mov, ChapterTrackWithoutNeroChapters)
{
    zm::test::TempDir dir;
    const MuxSpec spec = av_spec();
    for (const char *format : {"mp4", "mov"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(std::string("a.") + format);
        ASSERT_EQ(zm_test::write_streams(path, format, spec), 0);
        const std::vector<uint8_t> bytes = zm::test::read_bytes(path);
        std::string file(bytes.begin(), bytes.end());
        // A plain text search is enough to show that the track reference and the handler name were
        // written; how they are read is checked below.
        for (const char *box : {"tref", "chap", "ChapterHandler"})
            EXPECT_NE(file.find(box), std::string::npos) << box;
        const size_t chpl = file.find("chpl");
        ASSERT_NE(chpl, std::string::npos);
        // Renaming the box to a free box of the same length hides the Nero chapters without moving
        // a byte, so the sample offsets stored in the file stay right.
        file.replace(chpl, 4, "free");
        zm::test::write_file(dir.file("b.mp4"), file);
        ReadBack in;
        zm_test::read_streams(in, dir.file("b.mp4"));
        ASSERT_EQ(in.open_result, 0);
        // The text track is in the file but must not be counted as a stream.
        EXPECT_EQ(in.s->nb_streams, 2u);
        ASSERT_EQ(in.s->chapter_count, 2u);
        const Chapter *c = in.s->chapters[1];
        EXPECT_EQ(rescale_q(c->start, c->time_base, {1, 1000}), 300);
        // The last chapter lasts to the end of the movie: 16 frames of 40 ms from 40 ms.
        EXPECT_EQ(rescale_q(c->end, c->time_base, {1, 1000}), 680);
        EXPECT_EQ(in.meta(in.s->chapters[0]->metadata, "title"), "Opening");
        EXPECT_EQ(in.meta(c->metadata, "title"), "Rest");
    }
}

// A minimal MP4 of one video track with three samples, one per chunk, whose stsc names sample
// descriptions 1, 2 and 3: two avc1 entries of different avcC and an mp4a entry.
std::vector<uint8_t> three_descriptions_file()
{
    using zm::mov::Writer;
    const std::vector<std::vector<uint8_t>> samples = {{1, 2, 3}, {4, 5}, {6}};
    // begin returns a mark that end takes to close the box, so nested boxes are closed from the
    // inside out.
    Writer w;
    size_t b = w.begin(fourcc("ftyp"));
    w.tag(fourcc("isom"));
    w.u32(0);
    w.end(b);
    // The data goes in before moov, so the sample positions are known by the time stco is written.
    b = w.begin(fourcc("mdat"));
    std::vector<uint32_t> offsets;
    for (const auto &x : samples) {
        // Taken before the append, as stco wants the position in the file where each sample
        // starts. With 16 bytes of ftyp and 8 of mdat header the offsets are 24, 27 and 29.
        offsets.push_back(static_cast<uint32_t>(w.bytes.size()));
        w.append(x);
    }
    w.end(b);
    const size_t moov = w.begin(fourcc("moov"));
    b = w.begin_full(fourcc("mvhd"), 0, 0);
    w.zeros(8);
    // 1000 ticks a second and a length of 120 ticks: three samples of 40 ms, the same as in mdhd
    // and stts below.
    w.u32(1000);
    w.u32(120);
    w.zeros(80);
    w.u32(2);
    w.end(b);
    const size_t trak = w.begin(fourcc("trak"));
    b = w.begin_full(fourcc("tkhd"), 0, 3);
    w.zeros(8);
    w.u32(1);
    w.zeros(68);
    w.end(b);
    const size_t mdia = w.begin(fourcc("mdia"));
    b = w.begin_full(fourcc("mdhd"), 0, 0);
    w.zeros(8);
    w.u32(1000);
    w.u32(120);
    w.u32(0);
    w.end(b);
    b = w.begin_full(fourcc("hdlr"), 0, 0);
    w.u32(0);
    w.tag(fourcc("vide"));
    w.zeros(13);
    w.end(b);
    const size_t minf = w.begin(fourcc("minf"));
    const size_t stbl = w.begin(fourcc("stbl"));
    const size_t stsd = w.begin_full(fourcc("stsd"), 0, 0);
    // Three descriptions, though the track has a single codec to offer: the first one sets the
    // stream's codec and extradata.
    w.u32(3);
    int avc = 0;
    for (uint32_t entry : {fourcc("avc1"), fourcc("avc1"), fourcc("mp4a")}) {
        const size_t e = w.begin(entry);
        // The fields up to the avcC come to 78 bytes (6 + 2 + 16 + 2 + 2 + 50), the fixed part of
        // a visual sample entry. Child boxes are looked for right after it, so a different count
        // would hide the avcC.
        w.zeros(6);
        w.u16(1);
        w.zeros(16);
        w.u16(64);
        w.u16(48);
        w.zeros(50);
        if (entry == fourcc("avc1")) {
            const size_t c = w.begin(fourcc("avcC"));
            // Two bytes are enough here: the test expects the body of the box as it stands, {1,
            // 0x42} for the first entry and {1, 0x64} for the second.
            w.u8(1);
            w.u8(avc++ ? 0x64 : 0x42); // the second entry another profile
            w.end(c);
        }
        w.end(e);
    }
    w.end(stsd);
    b = w.begin_full(fourcc("stts"), 0, 0);
    // One run covers the track: 3 samples of 40 ticks each.
    w.u32(1);
    w.u32(3);
    w.u32(40);
    w.end(b);
    b = w.begin_full(fourcc("stsc"), 0, 0);
    w.u32(3);
    // Each row gives the first chunk, the samples per chunk and the description. Chunk 2 thus
    // holds one sample of description 2, the second avc1.
    for (uint32_t i = 1; i <= 3; i++) {
        w.u32(i);
        w.u32(1);
        w.u32(i);
    }
    w.end(b);
    b = w.begin_full(fourcc("stsz"), 0, 0);
    // A common size of 0 means that a size for each sample follows the count: 3, 2 and 1 bytes.
    w.u32(0);
    w.u32(3);
    for (const auto &x : samples)
        w.u32(static_cast<uint32_t>(x.size()));
    w.end(b);
    b = w.begin_full(fourcc("stco"), 0, 0);
    w.u32(3);
    for (uint32_t o : offsets)
        w.u32(o);
    w.end(b);
    w.end(stbl);
    w.end(minf);
    w.end(mdia);
    w.end(trak);
    w.end(moov);
    return w.bytes;
}

// Samples of a later description bring its configuration as new extradata; those of another
// codec are skipped with a warning.
TEST(Mov, LaterSampleDescriptions)
{
    zm::test::TempDir dir;
    zm::test::write_file(dir.file("d.mp4"), three_descriptions_file());
    zm_test::LogCapture log(LOG_WARNING);
    ReadBack in;
    zm_test::read_streams(in, dir.file("d.mp4"));
    ASSERT_EQ(in.open_result, 0);
    EXPECT_EQ(in.read_result, ERR_EOF);
    // Three samples are in the file and two come out: the third belongs to the mp4a description.
    ASSERT_EQ(in.packets.size(), 2u);
    EXPECT_EQ(in.par(0)->codec_id, CODEC_ID_H264);
    ASSERT_EQ(in.par(0)->extradata_size, 2);
    EXPECT_EQ(in.par(0)->extradata[1], 0x42);
    EXPECT_EQ(in.packets[1].data, (std::vector<uint8_t>{4, 5}));
    EXPECT_TRUE(log.has("sample description 3, of another codec"));

    // A second pass reads the packets directly, to get at their side data.
    FormatContext *s = nullptr;
    ASSERT_EQ(format_open_input(&s, dir.file("d.mp4").c_str(), nullptr, nullptr), 0);
    Packet *pkt = packet_alloc();
    std::vector<std::vector<uint8_t>> records;
    while (read_frame(s, pkt) >= 0) {
        size_t size = 0;
        const uint8_t *sd = packet_get_side_data(pkt, PKT_DATA_NEW_EXTRADATA, &size);
        // Without side data the pointer is null and the range is empty, so the packet still leaves
        // an entry and the list keeps one record per packet.
        records.emplace_back(sd, sd + (sd ? size : 0));
        packet_unref(pkt);
    }
    packet_free(&pkt);
    close_input(&s);
    // The first packet carries nothing new, as its configuration is already the stream's
    // extradata. The second brings the record of the other avc1 entry.
    EXPECT_EQ(records, (std::vector<std::vector<uint8_t>>{{}, {1, 0x64}}));
}

// Seeking lands on the key frame at or before the target, in fragmented files too: their
// fragments are indexed at open on seekable inputs.
TEST(Mov, SeeksToKeyFramesPlainAndFragmented)
{
    zm::test::TempDir dir;
    for (const char *movflags : {"", "+frag_keyframe+empty_moov"}) {
        SCOPED_TRACE(movflags);
        // 32 frames put key frames at packets 0, 8, 16 and 24, so the target has one on either
        // side and neither is the first.
        MuxSpec spec = av_spec(32);
        if (*movflags)
            spec.options = {{"movflags", movflags}};
        const std::string path = dir.file("s.mp4");
        ASSERT_EQ(zm_test::write_streams(path, "mp4", spec), 0);
        ReadBack in;
        zm_test::read_streams(in, path, nullptr, false);
        ASSERT_EQ(in.open_result, 0);
        // Key frames every 8 frames of 40 ms: 900 ms is shown after the one at 8 * 40 ms.
        ASSERT_GE(seek_frame(in.s, 0, 900 * 90, SEEK_FLAG_BACKWARD), 0);
        Packet *pkt = packet_alloc();
        int64_t dts = -1;
        bool key = false;
        // Audio packets may come first after the seek; they are dropped until the first video
        // packet, which is the one judged.
        while (read_frame(in.s, pkt) >= 0) {
            if (pkt->stream_index == 0) {
                dts = pkt->dts;
                key = pkt->flags & PKT_FLAG_KEY;
                packet_unref(pkt);
                break;
            }
            packet_unref(pkt);
        }
        packet_free(&pkt);
        EXPECT_TRUE(key);
        // The target is 900 * 90 = 81000 ticks. Packet 16 is decoded at 57600 and packet 24 at
        // 86400, so 16 is the last key frame before it.
        EXPECT_EQ(dts, 3600 * 16);
    }
}

TEST(Mov, NegativeDecodingTimesComeBackThroughTheEditList)
{
    // Reordered video whose first decoding time is before 0, as remuxed from Matroska.
    zm::test::TempDir dir;
    MuxSpec spec;
    spec.streams = {h264_stream, aac_stream};
    for (PacketRecord p : av_packets(12)) {
        if (p.stream == 0) {
            // Decoding moves back two frames and display one, so the first packet has dts -7200
            // and pts 0. pts still never falls below dts: packet 2 gets 3600 and 0. The audio
            // keeps its start at 0, so the two tracks need different shifts.
            p.dts -= 7200;
            p.pts -= 3600;
        }
        spec.packets.push_back(p);
    }
    ASSERT_EQ(zm_test::write_streams(dir.file("n.mp4"), "mp4", spec), 0);
    ReadBack in;
    zm_test::read_streams(in, dir.file("n.mp4"));
    ASSERT_EQ(in.open_result, 0);
    for (int st = 0; st < 2; st++)
        EXPECT_EQ(of_stream(in.packets, st), of_stream(spec.packets, st)) << "stream " << st;
    // 12 frames of 40 ms, in microseconds. The lead before 0 adds nothing to the duration.
    EXPECT_EQ(in.s->duration, 480000);
}

TEST(Mov, FragmentedFilesReadFromAPipe)
{
    zm::test::TempDir dir;
    MuxSpec spec = av_spec();
    spec.options = {{"movflags", "+frag_keyframe+empty_moov"}};
    const std::string path = dir.file("f.mp4");
    ASSERT_EQ(zm_test::write_streams(path, "mp4", spec), 0);
    // The same file through an unseekable source reads the same packets, in file order.
    std::vector<uint8_t> bytes = zm::test::read_bytes(path);
    zm_test::MemorySource src;
    src.data = bytes;
    // Without seeking the demuxer cannot look ahead to index the fragments and has to take each as
    // it arrives.
    src.seekable = false;
    FormatContext *s = format_alloc_context();
    IOContext *pb = src.open();
    ASSERT_NE(pb, nullptr);
    s->pb = pb;
    // There is no file name to go by, so the demuxer is named.
    ASSERT_EQ(format_open_input(&s, "", find_demuxer("mp4"), nullptr), 0);
    ReadBack in;
    in.s = s;
    zm_test::read_packets(in);
    EXPECT_EQ(in.read_result, ERR_EOF);
    for (int st = 0; st < 2; st++)
        EXPECT_EQ(of_stream(in.packets, st), of_stream(spec.packets, st)) << "stream " << st;
    // The input still points at pb, so it is closed before the IOContext opened above is freed.
    close_input(&in.s);
    io_free_context(&pb);
}

// A fragmented file of 96 video frames (a fragment per 8) of 4000 bytes, and audio.
MuxSpec many_fragments()
{
    // A key frame every 8 of 96 frames makes 12 fragments, the count the index tests expect in
    // each table.
    MuxSpec spec = av_spec(96);
    for (PacketRecord &p : spec.packets)
        if (p.stream == 0)
            p.data = zm_test::ramp(4000, 3, static_cast<unsigned>(p.dts / 3600));
    spec.before_header = nullptr;
    spec.options = {{"movflags", "+frag_keyframe+empty_moov"}};
    return spec;
}

std::vector<uint8_t> written(const MuxSpec &spec)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("f.mp4");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(zm_test::write_streams(path, "mp4", spec), 0);
    return zm::test::read_bytes(path);
}

// Opens a demuxer on bytes in memory and keeps the source at hand, so that a test can count its
// reads. A constructor cannot return a result, so it is left in in.open_result, which a test
// checks before it uses the streams. src is declared first and so outlives the contexts that read
// from it.
struct OpenedSource {
    zm_test::MemorySource src;
    IOContext *pb = nullptr;
    ReadBack in;
    explicit OpenedSource(std::vector<uint8_t> bytes)
    {
        src.data = std::move(bytes);
        pb = src.open();
        in.s = format_alloc_context();
        in.s->pb = pb;
        in.open_result = format_open_input(&in.s, "", find_demuxer("mp4"), nullptr);
    }
    // The body runs before the members are destroyed, so the input is closed while its IOContext
    // and the data behind it still exist.
    ~OpenedSource()
    {
        close_input(&in.s);
        io_free_context(&pb);
    }
};

// Seeks to 900 ms and reads on: the video from its key frame at 16 * 40 ms, to the end.
void expect_seek_lands(ReadBack &in, const MuxSpec &spec)
{
    ASSERT_GE(seek_frame(in.s, 0, 900 * 90, SEEK_FLAG_BACKWARD), 0);
    // Drops what an earlier pass over the same input collected, so that what follows holds just
    // the packets read after the seek.
    in.packets.clear();
    zm_test::read_packets(in);
    // Video packet 16, decoded at 57600 ticks, is the last key frame before the target of 81000,
    // so the expected packets are those from index 16 on.
    const std::vector<PacketRecord> want = of_stream(spec.packets, 0);
    EXPECT_EQ(of_stream(in.packets, 0),
              std::vector<PacketRecord>(want.begin() + 16, want.end()));
    const std::vector<PacketRecord> audio = of_stream(in.packets, 1);
    const std::vector<PacketRecord> all_audio = of_stream(spec.packets, 1);
    ASSERT_FALSE(audio.empty());
    // Where the audio resumes is left open, but it must run to the end without a gap. Comparing
    // backwards from the last packet checks that what was read is a tail of the whole.
    EXPECT_TRUE(std::equal(audio.rbegin(), audio.rend(), all_audio.rbegin()));
    // The audio time is converted from 48 kHz to 90 kHz ticks: packet 16 starts at 30720, which is
    // 57600. Starting later than the video's key frame would leave a hole in the sound.
    EXPECT_LE(audio.front().dts * 90000 / 48000, 3600 * 16);
}

// The writer's positions of the moof offsets in the mfra at the end, of track `track`.
std::vector<size_t> tfra_offsets(const std::vector<uint8_t> &file, uint32_t track)
{
    const size_t n = file.size();
    // The last four bytes of the file are the length of the whole mfra, high byte first. Counting
    // back by it finds the start of the box.
    const uint32_t mfra_size = uint32_t(file[n - 4]) << 24 | uint32_t(file[n - 3]) << 16 |
                               uint32_t(file[n - 2]) << 8 | file[n - 1];
    std::vector<size_t> out;
    // Starts past the 8-byte header of the mfra, so the loop walks the boxes inside it.
    zm::mov::Reader r(file.data() + n - mfra_size + 8, mfra_size - 8);
    zm::mov::Box b;
    while (zm::mov::next_box(r, &b) > 0) {
        if (b.type != fourcc("tfra"))
            continue;
        // Noted before any field is read, as reading moves b.body forward and the positions below
        // count from the start of the body.
        const size_t body = static_cast<size_t>(b.body.data() - file.data());
        b.body.u32(); // version and flags
        if (b.body.u32() != track)
            continue;
        b.body.u32();
        const uint32_t count = b.body.u32();
        // 16 bytes of fields come before the entries, and each entry takes 8 + 8 + 3 = 19 bytes,
        // with the offset after the time. Entry 2 thus has its offset at body + 16 + 38 + 8. This
        // holds for one-byte fragment, run and sample numbers, so a change in how the muxer writes
        // them must be followed here.
        for (uint32_t i = 0; i < count; i++)
            out.push_back(body + 16 + i * 19 + 8); // version 1: time, offset, three numbers
    }
    return out;
}

// Writes the high byte first, as the file stores it: k = 0 takes the top 8 bits. The length of the
// file does not change, so positions found earlier stay good.
void put_u64(std::vector<uint8_t> &file, size_t at, uint64_t v)
{
    for (int k = 0; k < 8; k++)
        file[at + k] = static_cast<uint8_t>(v >> (8 * (7 - k)));
}

// The inverse of put_u64, so a stored offset can be read, shifted and put back.
uint64_t get_u64(const std::vector<uint8_t> &file, size_t at)
{
    uint64_t v = 0;
    for (int k = 0; k < 8; k++)
        v = v << 8 | file[at + k];
    return v;
}

// The muxer indexes its fragments in an mfra; the demuxer opens such a file reading the index
// and the last fragment only, reads the same packets and seeks through the index.
TEST(Mov, FragmentIndexOpensAndSeeksWithoutScanningEveryFragment)
{
    const MuxSpec spec = many_fragments();
    const std::vector<uint8_t> file = written(spec);
    EXPECT_EQ(top_level(file).back(), fourcc("mfra"));
    ASSERT_EQ(tfra_offsets(file, 1).size(), 12u);
    // Two bytes of the length are enough for an index this small: two tables of 12 entries at 252
    // bytes each, with 8 for the mfra header and 16 for the mfro, make 528.
    const uint32_t mfra_size = uint32_t(file[file.size() - 2]) << 8 | file.back();
    // Cutting the index off the end leaves the fragments as they were, so the two inputs differ in
    // nothing but the way they have to be opened.
    const std::vector<uint8_t> unindexed(file.begin(), file.end() - mfra_size);

    OpenedSource indexed(file), scanned(unindexed);
    ASSERT_EQ(indexed.in.open_result, 0);
    ASSERT_EQ(scanned.in.open_result, 0);
    // Taken right after opening, before the packets are read and add reads of their own.
    const int indexed_reads = indexed.src.reads, scanned_reads = scanned.src.reads;
    EXPECT_LT(indexed_reads * 3, scanned_reads);
    EXPECT_EQ(indexed.in.s->duration, scanned.in.s->duration);
    // 96 frames of 40 ms in microseconds. The indexed open must find this without having read the
    // fragments in between.
    EXPECT_EQ(indexed.in.s->duration, 96 * 40000);
    for (OpenedSource *o : {&indexed, &scanned}) {
        zm_test::read_packets(o->in);
        EXPECT_EQ(o->in.read_result, ERR_EOF);
        for (int st = 0; st < 2; st++)
            EXPECT_EQ(of_stream(o->in.packets, st), of_stream(spec.packets, st)) << st;
        // The seek comes after the input was read to its end, so it also has to bring the demuxer
        // back from there.
        expect_seek_lands(o->in, spec);
    }
}

// An index that does not fit the file, or leads elsewhere than to a fragment, is not followed:
// the fragments are scanned, with a warning, and reading and seeking stay right.
TEST(Mov, FragmentIndexThatDoesNotMatchIsNotFollowed)
{
    const MuxSpec spec = many_fragments();
    const std::vector<uint8_t> file = written(spec);
    const std::vector<size_t> video = tfra_offsets(file, 1), audio = tfra_offsets(file, 2);
    ASSERT_EQ(video.size(), 12u);
    ASSERT_EQ(audio.size(), 12u);
    // Each case changes a few bytes of the index and leaves the fragments alone. Setting the top
    // byte of the length to 0x7F claims about 2 GB; copying entry 9 over entry 3 makes the offsets
    // fall from entry 3 to entry 4. The message is a part of the warning that must be logged.
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } const cases[] = {
        {"mfro claims more than the file",
         [](std::vector<uint8_t> &f) { f[f.size() - 4] = 0x7F; },
         "has a size the file cannot hold"},
        {"an offset past the file",
         [&](std::vector<uint8_t> &f) { put_u64(f, video[5], f.size() * 2); },
         "has a table that does not fit the file"},
        {"offsets out of order",
         [&](std::vector<uint8_t> &f) { put_u64(f, video[3], get_u64(f, video[9])); },
         "has a table that does not fit the file"},
        {"the last fragment is not where the index says",
         [&](std::vector<uint8_t> &f) {
             // The last fragment is read at opening, so an offset 20 bytes off is noticed there.
             // Both tracks are shifted, which leaves neither table with the right place for it.
             put_u64(f, video[11], get_u64(f, video[11]) + 20);
             put_u64(f, audio[11], get_u64(f, audio[11]) + 20);
         },
         "does not match the file"},
        {"a fragment in the middle is not where the index says",
         [&](std::vector<uint8_t> &f) { put_u64(f, video[2], get_u64(f, video[2]) + 8); },
         "points at"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so the damage does not add up.
        std::vector<uint8_t> bad = file;
        c.damage(bad);
        // In place before the open, since some of the warnings come from there and others later.
        zm_test::LogCapture log(LOG_WARNING);
        OpenedSource o(bad);
        ASSERT_EQ(o.in.open_result, 0);
        EXPECT_EQ(o.in.s->duration, 96 * 40000);
        // The seek goes to video packet 16, which is in fragment 16 / 8 = 2, the very entry
        // damaged in the last case. The warning of that case can depend on this seek, so the log
        // is looked at afterwards.
        expect_seek_lands(o.in, spec);
        EXPECT_TRUE(log.has(c.message)) << c.message;
        // Reading again from the start shows that no fragment was lost or taken twice when the
        // demuxer turned from the index to the scan.
        ASSERT_GE(seek_frame(o.in.s, 0, 0, SEEK_FLAG_BACKWARD), 0);
        o.in.packets.clear();
        zm_test::read_packets(o.in);
        for (int st = 0; st < 2; st++)
            EXPECT_EQ(of_stream(o.in.packets, st), of_stream(spec.packets, st)) << st;
    }
}

TEST(Mov, PcmChunksAndIpodAudio)
{
    zm::test::TempDir dir;
    MuxSpec spec;
    spec.streams = {[](Stream *st) { zm_test::audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_STEREO); }};
    // 400 samples of two channels and two bytes are 1600 bytes, 50 ms at 8 kHz.
    for (int i = 0; i < 5; i++)
        spec.packets.push_back({0, 400 * i, 400 * i, 400, true, zm_test::ramp(1600, 1, i)});
    ASSERT_EQ(zm_test::write_streams(dir.file("p.mov"), "mov", spec), 0);
    ReadBack in;
    zm_test::read_streams(in, dir.file("p.mov"));
    ASSERT_EQ(in.open_result, 0);
    EXPECT_EQ(in.par(0)->codec_id, CODEC_ID_PCM_S16LE);
    // PCM samples may come back cut into other packets than they were written in, so the bytes are
    // joined and compared as a whole.
    std::vector<uint8_t> all, want;
    for (const auto &p : in.packets)
        all.insert(all.end(), p.data.begin(), p.data.end());
    for (const auto &p : spec.packets)
        want.insert(want.end(), p.data.begin(), p.data.end());
    EXPECT_EQ(all, want);
    EXPECT_EQ(in.packets.front().pts, 0);
    // PCM has no MP4 sample entry of its own here; the ipod muxer writes AAC audio.
    zm_test::LogCapture log(LOG_ERROR);
    EXPECT_EQ(zm_test::write_streams(dir.file("p.mp4"), "mp4", spec), -EINVAL);
    MuxSpec m4a;
    m4a.streams = {aac_stream};
    m4a.packets = {{0, 0, 0, 1024, true, {1, 2}}, {0, 1024, 1024, 1024, true, {3}}};
    ASSERT_EQ(zm_test::write_streams(dir.file("a.m4a"), "ipod", m4a), 0);
    const std::vector<uint8_t> f = zm::test::read_bytes(dir.file("a.m4a"));
    // The major brand follows the size and type of the ftyp box, at bytes 8 to 11.
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 12), "M4A ");
}

TEST(Mov, Ac3AndEac3GetTheirStreamInfoFromTheFirstFrame)
{
    std::vector<uint8_t> eac3(64, 0);
    // Independent substream 0 of 64 bytes, 48 kHz, six blocks, stereo, bsid 16: 16 kb/s.
    const uint8_t head[] = {0x0B, 0x77, 0x00, 0x1F, 0x34, 0x80};
    std::copy(head, head + sizeof head, eac3.begin());
    // The frame goes in as packet data, and box is the byte sequence that must turn up in the
    // file. The E-AC-3 pattern includes the box size, 13 bytes for an 8-byte header and 5 of
    // content; the AC-3 pattern starts at the type.
    const struct {
        int codec_id;
        int frame_samples;
        std::vector<uint8_t> frame, box;
    } cases[] = {
        // 48 kHz, 112 kb/s (frame size code 14), stream id 8, stereo with LFE.
        {CODEC_ID_AC3, 1536, {0x0B, 0x77, 0, 0, 0x0E, 0x40, 0x44, 0, 1, 2, 3},
         {'d', 'a', 'c', '3', 0x10, 0x14, 0xE0}},
        {CODEC_ID_EAC3, 1536, eac3, {0, 0, 0, 13, 'd', 'e', 'c', '3', 0x00, 0x80, 0x20, 0x04, 0}},
    };
    zm::test::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.codec_id);
        MuxSpec spec;
        const int id = c.codec_id;
        spec.streams = {[id](Stream *st) { zm_test::audio_stream(st, id, 48000, CH_LAYOUT_STEREO); }};
        // The stream is set up without extradata here, so the fields of the box have to come from
        // the packet. Both packets carry the same frame, and 1536 samples are six blocks of 256.
        spec.packets = {{0, 0, 0, c.frame_samples, true, c.frame},
                        {0, c.frame_samples, c.frame_samples, c.frame_samples, true, c.frame}};
        ASSERT_EQ(zm_test::write_streams(dir.file("a.mp4"), "mp4", spec), 0);
        const std::vector<uint8_t> f = zm::test::read_bytes(dir.file("a.mp4"));
        EXPECT_NE(std::search(f.begin(), f.end(), c.box.begin(), c.box.end()), f.end());
        ReadBack in;
        zm_test::read_streams(in, dir.file("a.mp4"));
        ASSERT_EQ(in.open_result, 0);
        EXPECT_EQ(in.par(0)->codec_id, c.codec_id);
        EXPECT_EQ(of_stream(in.packets, 0), spec.packets);
    }
}

// MJPEG goes into MP4 as mp4v with its object type and into QuickTime as 'jpeg'; ProRes,
// QuickTime only, keeps its entry by tag or profile.
TEST(Mov, MjpegAndProresEntries)
{
    // A tag goes before the profile: 'apcs' with profile 3 stays apcs, while profile 3 alone gives
    // apch. With neither to go by, ProRes becomes apcn. The tag is byte-swapped because codec_tag
    // keeps the first character in the low byte and fourcc in the high one.
    const struct {
        const char *format;
        int codec_id;
        uint32_t tag;
        int profile;
        const char *entry; // null: refused
    } cases[] = {
        {"mp4", CODEC_ID_MJPEG, 0, -99, "mp4v"},
        {"mov", CODEC_ID_MJPEG, 0, -99, "jpeg"},
        {"mov", CODEC_ID_PRORES, 0, 3, "apch"},
        {"mov", CODEC_ID_PRORES, __builtin_bswap32(fourcc("apcs")), 3, "apcs"},
        {"mov", CODEC_ID_PRORES, 0, -99, "apcn"},
        {"mp4", CODEC_ID_PRORES, 0, 3, nullptr},
    };
    zm::test::TempDir dir;
    zm_test::LogCapture log(LOG_QUIET);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + (c.entry ? c.entry : "refused"));
        MuxSpec spec;
        // Capturing c by reference works because the spec is used up within the same turn of the
        // loop.
        spec.streams = {[&c](Stream *st) {
            zm_test::video_stream(st, 0, 64, 48, Rational{25, 1});
            st->codecpar->codec_id = c.codec_id;
            st->codecpar->codec_tag = c.tag;
            st->codecpar->profile = c.profile;
        }};
        spec.packets = {{0, 0, 0, 1, true, {0xFF, 0xD8, 1, 2}}, {0, 1, 1, 1, true, {0xFF, 0xD8, 3}}};
        const std::string path = dir.file(std::string("a.") + c.format);
        const int ret = zm_test::write_streams(path, c.format, spec);
        // A refused codec must fail the write, and there is then no file to read back.
        if (!c.entry) {
            EXPECT_LT(ret, 0);
            continue;
        }
        ASSERT_EQ(ret, 0);
        const std::vector<uint8_t> f = zm::test::read_bytes(path);
        // Four characters are searched for, without the string's closing zero.
        EXPECT_NE(std::search(f.begin(), f.end(), c.entry, c.entry + 4), f.end());
        ReadBack in;
        zm_test::read_streams(in, path);
        ASSERT_EQ(in.open_result, 0);
        EXPECT_EQ(in.par(0)->codec_id, c.codec_id);
        EXPECT_EQ(in.packets.size(), 2u);
    }
}

TEST(Mov, TrackMatrixAndCleanApertureRoundTripAndBadAperturesAreIgnored)
{
    zm::test::TempDir dir;
    int32_t matrix[9];
    ASSERT_TRUE(display_matrix_make(matrix, 30, true, false)); // any turn, mirrored
    const uint32_t crop[4] = {4, 2, 7, 3};                      // top, bottom, left, right
    MuxSpec spec;
    // The matrix and the crop travel as side data on the codec parameters, from which the muxer
    // has to make the track matrix and the clap box.
    spec.streams = {[&](Stream *st) {
        zm_test::video_stream(st, 0, 64, 48, Rational{25, 1});
        st->codecpar->codec_id = CODEC_ID_MJPEG;
        ASSERT_EQ(zm::detail::add_display_matrix(st->codecpar, matrix), 0);
        ASSERT_EQ(zm::detail::add_frame_cropping(st->codecpar, crop), 0);
    }};
    spec.packets = {{0, 0, 0, 1, true, {0xFF, 0xD8, 1, 2}}};
    const std::string path = dir.file("a.mov");
    ASSERT_EQ(zm_test::write_streams(path, "mov", spec), 0);
    {
        ReadBack in;
        zm_test::read_streams(in, path);
        ASSERT_EQ(in.open_result, 0);
        const PacketSideData *sd = side_data_array_get(
            in.par(0)->coded_side_data, in.par(0)->nb_coded_side_data, PKT_DATA_DISPLAYMATRIX);
        ASSERT_NE(sd, nullptr);
        int32_t back[9];
        display_matrix_from_bytes(sd->data, back);
        EXPECT_EQ(memcmp(back, matrix, sizeof back), 0);
        uint32_t got[4];
        ASSERT_TRUE(zm::detail::frame_cropping(in.par(0), got));
        EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>(crop, crop + 4));
    }
    // Apertures that say nothing usable: no crop, the file still reads.
    const std::vector<uint8_t> file = zm::test::read_bytes(path);
    // Position of the box type. The eight numbers to overwrite begin 4 bytes after it. When
    // nothing is found, the position equals the file size, which the next check catches.
    const auto at = std::search(file.begin(), file.end(), "clap", "clap" + 4) - file.begin();
    ASSERT_LT(size_t(at), file.size());
    // Numerator and denominator in turn of width, height, horizontal and vertical offset from the
    // centre. The crop above leaves 64 - 10 = 54 by 48 - 6 = 42, shifted by (7 - 3) / 2 and (4 -
    // 2) / 2. An offset of -40 would put the left edge at 5 - 40 = -35, outside the picture.
    const struct {
        const char *what;
        int32_t v[8];
    } bad[] = {{"zero denominator", {54, 1, 42, 0, 4, 2, 2, 2}},
               {"wider than the picture", {70, 1, 42, 1, 0, 1, 0, 1}},
               {"offset past the edge", {54, 1, 42, 1, -40, 1, 0, 1}},
               {"nothing left", {0, 1, 42, 1, 0, 1, 0, 1}}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> f = file;
        // Stored high byte first. The cast to unsigned makes the shift of a negative value such as
        // -40 take its two's complement bytes.
        for (int i = 0; i < 8; i++)
            for (int k = 0; k < 4; k++)
                f[size_t(at) + 4 + 4 * i + k] = uint8_t(uint32_t(b.v[i]) >> (24 - 8 * k));
        zm::test::write_file(dir.file("bad.mov"),
                             std::string_view(reinterpret_cast<const char *>(f.data()), f.size()));
        ReadBack in;
        zm_test::read_streams(in, dir.file("bad.mov"));
        ASSERT_EQ(in.open_result, 0);
        EXPECT_EQ(side_data_array_get(in.par(0)->coded_side_data, in.par(0)->nb_coded_side_data,
                                      PKT_DATA_FRAME_CROPPING),
                  nullptr);
        // The aperture is dropped on its own, and the one frame still comes through.
        EXPECT_EQ(in.packets.size(), 1u);
    }
}

TEST(Mov, RefusesWhatItCannotDescribe)
{
    zm::test::TempDir dir;
    zm_test::LogCapture log(LOG_ERROR);
    MuxSpec annexb;
    annexb.streams = {[](Stream *st) {
        h264_stream(st);
        static const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1F};
        // h264_stream has already attached an avcC record; it is freed and the pointer cleared
        // before the start-code form takes its place.
        mem_free(st->codecpar->extradata);
        st->codecpar->extradata = nullptr;
        zm::detail::copy_extradata(&st->codecpar->extradata, &st->codecpar->extradata_size, sps,
                                   sizeof sps);
    }};
    annexb.packets = {{0, 0, 0, 3600, true, {1}}};
    // Both containers need the avcC form for H.264, and both must name it in the error.
    for (const char *format : {"mp4", "matroska"}) {
        EXPECT_EQ(zm_test::write_streams(dir.file("a.out"), format, annexb), -EINVAL) << format;
        EXPECT_TRUE(log.has("decoder configuration record (avcC)")) << format;
    }
    // A pipe cannot take a moov at the end.
    MuxSpec plain = av_spec(2);
    // The plain layout has to go back and fill in sizes once the data is written, which a pipe
    // does not allow. The error points to the flags that do work there.
    EXPECT_EQ(zm_test::write_streams("pipe:1", "mp4", plain), -EINVAL);
    EXPECT_TRUE(log.has("frag_keyframe+empty_moov"));
}

TEST(Mov, ProbeScoresFromTheFirstBytes)
{
    zm::test::TempDir dir;
    ASSERT_EQ(zm_test::write_streams(dir.file("p.mp4"), "mp4", av_spec(2)), 0);
    std::vector<uint8_t> file = zm::test::read_bytes(dir.file("p.mp4"));
    // The probe gets 64 bytes. The zeros added behind them are padding that its declared size
    // leaves out.
    file.resize(64);
    file.insert(file.end(), PROBE_TAIL_ZEROS, 0);
    const InputFormat *mov = find_demuxer("mov");
    ASSERT_NE(mov, nullptr);
    // pd points into file, so the edits below are seen by the next probe without setting it up
    // again. Nothing may resize file from here on, or the pointer would go stale.
    ProbeData pd{"", file.data(), 64, nullptr};
    EXPECT_EQ(mov->read_probe(&pd), SCORE_CERTAIN);
    // Bytes 4 to 7 are the type of the first box. An unknown type scores nothing; an mdat up front
    // is weaker evidence than ftyp and scores no more than a matching extension.
    std::memcpy(&file[4], "xxxx", 4);
    EXPECT_EQ(mov->read_probe(&pd), 0);
    std::memcpy(&file[4], "mdat", 4);
    EXPECT_EQ(mov->read_probe(&pd), SCORE_EXTENSION_MATCH);
}

TEST(Mov, TruncatedFilesAndHostileTables)
{
    zm::test::TempDir dir;
    const std::string path = dir.file("t.mp4");
    ASSERT_EQ(zm_test::write_streams(path, "mp4", av_spec(8)), 0);
    const std::vector<uint8_t> file = zm::test::read_bytes(path);
    zm_test::LogCapture log(LOG_ERROR);
    // Cut before the moov: a clear error, whatever the cut.
    for (size_t cut : {size_t{8}, size_t{40}, file.size() - 20}) {
        // 8 bytes leave just a box header, 40 end early in the file, and taking 20 off the end
        // cuts into the moov, which is written last.
        zm::test::write_file(dir.file("cut.mp4"),
                             std::vector<uint8_t>(file.begin(), file.begin() + cut));
        // The demuxer is named, so the error comes from reading the file and not from a failed
        // probe.
        ReadBack in;
        zm_test::read_streams(in, dir.file("cut.mp4"), "mp4");
        EXPECT_EQ(in.open_result, ERR_INVALIDDATA) << cut;
    }
    EXPECT_TRUE(log.has("moov"));

    // Every table entry count in turn made huge, and every box size in turn zeroed or grown:
    // errors or fewer packets, never a crash or an allocation the file does not justify.
    const uint32_t tables[] = {fourcc("stts"), fourcc("ctts"), fourcc("stss"), fourcc("stsc"),
                               fourcc("stsz"), fourcc("stco"), fourcc("elst"), fourcc("stsd")};
    for (uint32_t table : tables) {
        for (uint32_t value : {0xFFFFFFFFu, 0x10000000u, 0u, 2u}) {
            std::vector<uint8_t> f = file;
            const uint8_t tag[4] = {uint8_t(table >> 24), uint8_t(table >> 16),
                                    uint8_t(table >> 8), uint8_t(table)};
            auto at = std::search(f.begin(), f.end(), tag, tag + 4);
            // Makes sure that the file holds each table, so that a case cannot pass by changing
            // nothing. The reordered video is what calls for a ctts.
            ASSERT_NE(at, f.end());
            const size_t count = (at - f.begin()) + 8; // after version and flags
            // stsz has the common sample size before its count, so the count lies 4 bytes further
            // on.
            const size_t field = table == fourcc("stsz") ? count + 4 : count;
            for (int k = 0; k < 4; k++)
                f[field + k] = uint8_t(value >> (8 * (3 - k)));
            zm::test::write_file(dir.file("h.mp4"), f);
            ReadBack in;
            zm_test::read_streams(in, dir.file("h.mp4"), "mp4");
            // Opening may fail or succeed with a damaged table. Once it has succeeded, reading
            // must come to an end with an error or the end of the file.
            if (in.open_result >= 0)
                EXPECT_LT(in.read_result, 0);
        }
    }
    // A step of 13 passes through all four alignments, so the writes hit payload and table fields
    // as well as box headers.
    for (size_t off = 0; off + 4 < file.size(); off += 13) {
        // As a box size, 0 means up to the end of the file, 1 announces a 64-bit size, 7 is less
        // than the header itself, and the last goes far beyond the file.
        for (uint32_t size : {0u, 1u, 7u, 0x7FFFFFFFu}) {
            std::vector<uint8_t> f = file;
            for (int k = 0; k < 4; k++)
                f[off + k] = uint8_t(size >> (8 * (3 - k)));
            zm::test::write_file(dir.file("z.mp4"), f);
            ReadBack in;
            // No result is checked, as either outcome is fine: the test is that the call returns.
            zm_test::read_streams(in, dir.file("z.mp4"), "mp4");
        }
    }
}

TEST(Mov, DeepNestingIsNotFollowed)
{
    zm::test::TempDir dir;
    zm_test::LogCapture log(LOG_QUIET);
    // 10000 nested trak boxes: only the outer one is read, without recursion.
    zm::mov::Writer w;
    const size_t ftyp = w.begin(fourcc("ftyp"));
    w.tag(fourcc("isom"));
    w.u32(0);
    w.end(ftyp);
    const size_t moov = w.begin(fourcc("moov"));
    std::vector<size_t> open;
    for (int i = 0; i < 10000; i++)
        open.push_back(w.begin(fourcc("trak")));
    // Closed from the innermost box out, so each size covers the boxes inside it. With 8 bytes a
    // header the outermost trak spans 80000 bytes.
    while (!open.empty()) {
        w.end(open.back());
        open.pop_back();
    }
    w.end(moov);
    zm::test::write_file(dir.file("n.mp4"), w.bytes);
    ReadBack in;
    zm_test::read_streams(in, dir.file("n.mp4"), "mp4");
    // A trak without the boxes that describe a track is no error; it yields no stream.
    EXPECT_EQ(in.open_result, 0);
    // The context may be null, which counts as no streams.
    EXPECT_EQ(in.s ? in.s->nb_streams : 0u, 0u);
}

} // namespace

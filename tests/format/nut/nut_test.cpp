/*
 * Tests a reader and writer of the NUT media container at several levels: variable-length numbers,
 * framed packets with checksums, the frame-code table, whole files, and the general open, read and
 * seek functions. The whole-file tests mux packets into a growing memory buffer, close it, hand
 * the bytes to a MemorySource and compare what a Demuxer returns with what went in. Input that the
 * Muxer would not write is put together by hand with ByteWriter and put_packet. The header has to
 * be written before the packets, because that step changes the streams' time bases and packet
 * timestamps are given in the new ones. Refused or odd input is judged by the return code together
 * with the messages that LogCapture collects.
 */
#include "format/nut/nut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/log_capture.h"
#include "codec/codec_id.h"
#include "format/io/dyn_buffer.h"
#include "format/demux/demux.h"
#include "format/format_context.h"
#include "format/format_registry.h"
#include "format/mux/mux.h"
#include "format/io/url.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"
#include "util/timestamp.h"

namespace {

using namespace zm::nut;
using zm::test::LogCapture;

// A seekable byte source over a vector.
struct MemorySource {
    std::vector<uint8_t> data;
    // May lie past the end of data after a seek; the next read then reports the end of the input.
    int64_t pos = 0;
    IOContext *io = nullptr;

    // The object must stay where it was built: the context keeps `this` as its opaque pointer, and
    // a copy would hold the same io and free it a second time.
    explicit MemorySource(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        auto *buf = static_cast<uint8_t *>(mem_alloc(4096));
        io = io_alloc_context(buf, 4096, 0, this, &read, nullptr, &seek);
        // The destructor frees nothing but the context, so the buffer allocated above has to
        // belong to it.
        io->owns_buffer = 1;
    }
    ~MemorySource() { io_free_context(&io); }
    static int read(void *opaque, uint8_t *buf, int size)
    {
        auto *m = static_cast<MemorySource *>(opaque);
        // Gives a short read near the end: with 10 bytes of data, pos 8 and a request for 4096, n
        // is 2. At the end n is 0 and past it negative, and both mean end of file.
        const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(m->data.size()) - m->pos);
        if (n <= 0)
            return ERR_EOF;
        std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(n));
        m->pos += n;
        return static_cast<int>(n);
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *m = static_cast<MemorySource *>(opaque);
        const auto size = static_cast<int64_t>(m->data.size());
        // The mask drops the flag bits above the low 16, so that a plain seek with extra flags
        // still matches one of the three origins. A size query may or may not match one, which is
        // why it is answered both in the default branch and after the switch, in either case
        // without moving pos.
        switch (whence & 0xFFFF) {
        case IO_SEEK_SET: break;
        case IO_SEEK_CUR: offset += m->pos; break;
        case IO_SEEK_END: offset += size; break;
        default:
            if (whence & IO_SEEK_SIZE)
                return size;
            return -EINVAL;
        }
        if (whence & IO_SEEK_SIZE)
            return size;
        if (offset < 0)
            return -EINVAL;
        // An offset beyond the data is accepted as it is; only negative positions are refused.
        m->pos = offset;
        return offset;
    }
};

// Owns one set of codec parameters. A copy would free them twice, so vectors of these are created
// at their final size, which also keeps the `par` pointers lent to the muxer's streams valid.
struct Params {
    CodecParameters *par = codec_parameters_alloc();
    ~Params() { codec_parameters_free(&par); }
};

// What a round trip has to preserve. The dts is left out, so it can be chosen freely when writing
// without affecting the comparison, and whole lists can be compared with ==.
struct TestPacket {
    int stream;
    int64_t pts;
    bool key;
    std::vector<uint8_t> data;
    bool operator==(const TestPacket &) const = default;
};

// Makes test bytes that depend on the seed and the position, so that swapped or shifted frames do
// not compare equal by chance. With seed 3, size 4 and no prefix the result is 3, 10, 17, 24. A
// prefix sets the first bytes, and the pattern goes on from the position after it.
std::vector<uint8_t> payload(size_t size, uint8_t seed, std::vector<uint8_t> prefix = {})
{
    std::vector<uint8_t> d = std::move(prefix);
    while (d.size() < size)
        d.push_back(static_cast<uint8_t>(seed + d.size() * 7));
    // Cuts a prefix that is longer than the wanted size: size 3 with a four-byte prefix keeps the
    // first three bytes.
    d.resize(size);
    return d;
}

// The caller frees the packet. When the data cannot be allocated the packet comes back empty,
// without stream or timestamps, and the comparison or write that follows is what fails.
Packet *make_packet(const TestPacket &p, int64_t dts)
{
    Packet *pkt = packet_alloc();
    if (packet_new(pkt, static_cast<int>(p.data.size())) < 0)
        return pkt;
    std::copy(p.data.begin(), p.data.end(), pkt->data);
    pkt->stream_index = p.stream;
    pkt->pts = p.pts;
    pkt->dts = dts;
    pkt->flags = p.key ? PKT_FLAG_KEY : 0;
    return pkt;
}

using ReadFn = std::function<int(Packet *)>;

// Collects packets until the first negative return, so an error in the middle looks like the end
// of the file. Callers compare the whole list or its size to tell the two apart.
std::vector<TestPacket> read_all(const ReadFn &read)
{
    std::vector<TestPacket> got;
    Packet *pkt = packet_alloc();
    while (read(pkt) >= 0) {
        got.push_back({pkt->stream_index, pkt->pts, (pkt->flags & PKT_FLAG_KEY) != 0,
                       std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)});
        // The same packet object is reused for the next read, so its data is released first; the
        // bytes have already been copied into the list.
        packet_unref(pkt);
    }
    packet_free(&pkt);
    return got;
}

// The pts of the next video packet, which has to be a key frame; -1 when none comes.
int64_t next_video_key(const ReadFn &read)
{
    Packet *pkt = packet_alloc();
    int64_t pts = -1;
    while (read(pkt) >= 0) {
        // Stream 0 is the video stream in the files this is used on. Packets of other streams
        // before it are read and dropped, so a following call goes on behind the video packet
        // returned here.
        const bool video = pkt->stream_index == 0;
        if (video) {
            // An EXPECT, since the fatal ASSERT macros need a function that returns void.
            EXPECT_TRUE(pkt->flags & PKT_FLAG_KEY);
            pts = pkt->pts;
        }
        packet_unref(pkt);
        if (video)
            break;
    }
    packet_free(&pkt);
    return pts;
}

// Counts by searching on from the last match: the position -1 makes find_startcode continue from
// where the source stands, and the loop ends when no further match comes. It works on its own copy
// of the bytes, so the caller's sources do not move.
int count_startcodes(const std::vector<uint8_t> &bytes, uint64_t code)
{
    MemorySource src(bytes);
    int n = 0;
    while (find_startcode(src.io, code, -1) >= 0)
        n++;
    return n;
}

// A video and an audio stream, with metadata, dispositions and a chapter.
struct TwoStreamFile {
    // These parameters and the dictionaries below are owned here and only lent to mux through raw
    // pointers, so the struct has to outlive the writing.
    Params video, audio;
    Dictionary *file_meta = nullptr, *video_meta = nullptr, *chapter_meta = nullptr;
    Muxer mux;
    // Null once finish() has closed the buffer; until then the destructor has to free it, as
    // happens in tests that stop early or expect write_header to fail.
    IOContext *out = nullptr;

    TwoStreamFile()
    {
        video.par->codec_type = MEDIA_TYPE_VIDEO;
        video.par->codec_id = CODEC_ID_MPEG4;
        video.par->width = 320;
        video.par->height = 240;
        audio.par->codec_type = MEDIA_TYPE_AUDIO;
        audio.par->codec_id = CODEC_ID_PCM_S16LE;
        audio.par->sample_rate = 48000;
        audio.par->ch_layout.nb_channels = 2;
        audio.par->block_align = 4;
        audio.par->frame_size = 1024;
        dict_set(&file_meta, "artist", "Someone", 0);
        dict_set(&file_meta, "title", "A title", 0);
        dict_set(&video_meta, "language", "eng", 0);
        dict_set(&chapter_meta, "title", "Chapter one", 0);
        OutputStream v;
        v.par = video.par;
        v.time_base = {1, 25};
        v.avg_frame_rate = {25, 1};
        v.sample_aspect_ratio = {4, 3};
        v.metadata = video_meta;
        v.disposition = 0x1 | 0x8;
        OutputStream a;
        a.par = audio.par;
        a.time_base = {1, 48000};
        // Stream 0 is the video and stream 1 the audio. Tests that need a single stream remove the
        // audio with pop_back before they write the header.
        mux.streams = {v, a};
        OutputChapter ch;
        ch.time_base = {1, 1000};
        ch.start = 0;
        ch.end = 5000;
        ch.metadata = chapter_meta;
        mux.chapters = {ch};
        mux.metadata = file_meta;
        // An EXPECT because a constructor cannot use ASSERT, which returns from the enclosing
        // function.
        EXPECT_EQ(io_open_dyn_buf(&out), 0);
        mux.pb = out;
    }
    ~TwoStreamFile()
    {
        if (out)
            io_free_dyn_buf(&out);
        dict_free(&file_meta);
        dict_free(&video_meta);
        dict_free(&chapter_meta);
    }
    // Writes one packet and returns the muxer's code. The dts equals the pts unless the caller
    // gives another, for instance NOPTS. The packet is freed whether or not the write worked.
    int write(const TestPacket &p, std::optional<int64_t> dts = std::nullopt)
    {
        Packet *pkt = make_packet(p, dts.value_or(p.pts));
        const int ret = mux.write_packet(pkt);
        packet_free(&pkt);
        return ret;
    }
    // Header already written: the packets, the trailer, and the bytes of the file.
    std::vector<uint8_t> write_all(const std::vector<TestPacket> &packets)
    {
        // EXPECT lets the writing go on after a failure, so the later comparison also shows which
        // packets are missing.
        for (const TestPacket &p : packets)
            EXPECT_EQ(write(p), 0);
        EXPECT_EQ(mux.write_trailer(), 0);
        return finish();
    }
    // Closes the memory buffer and returns its contents. mux.pb still holds the closed context
    // afterwards, so this comes last, after the trailer or in place of it, and can be called only
    // once.
    std::vector<uint8_t> finish()
    {
        uint8_t *buf;
        const int size = io_close_dyn_buf(out, &buf);
        // Tells the destructor that there is nothing left to free.
        out = nullptr;
        // A negative size from a failed close gives an empty vector instead of a bad range.
        std::vector<uint8_t> bytes(buf, buf + std::max(size, 0));
        mem_free(buf);
        return bytes;
    }
};

// Video at 25 fps in 1/51200 (2048 ticks a frame), audio frames of 1024 samples.
std::vector<TestPacket> two_stream_packets(int seconds)
{
    std::vector<TestPacket> pk;
    for (int f = 0; f < 25 * seconds; f++) {
        // A key frame every 12 frames, so the seek tests know that a target has a key frame less
        // than 12 frames away. The first four bytes also differ between key and other frames.
        const bool key = f % 12 == 0;
        pk.push_back({0, f * 2048LL, key,
                      payload(200 + f % 300, static_cast<uint8_t>(f),
                              key ? std::vector<uint8_t>{0, 0, 1, 0xB0}
                                  : std::vector<uint8_t>{0, 0, 1, 0xB6})});
        // Adds audio after each video frame until an audio frame starts at or after the end of
        // that video frame; the break inside decides this. Both sides are cross-multiplied to stay
        // in integers. For frame 0, which ends at 40 ms, audio frames 0, 1 and 2 are added, as the
        // third starts at 2 * 1024 / 48000 s, about 42.7 ms. One second gives 25 video and 48
        // audio packets.
        while (pk.size() % 3 != 0 || (pk.size() / 3) * 1024LL * 51200 < (f + 1) * 2048LL * 48000) {
            // The number of audio packets so far is the index of the next one, and its pts is that
            // index times 1024. The payload of 4096 bytes is 1024 samples of 4 bytes.
            const int64_t n = static_cast<int64_t>(
                std::count_if(pk.begin(), pk.end(), [](const TestPacket &p) { return p.stream == 1; }));
            pk.push_back({1, n * 1024, true, payload(4096, static_cast<uint8_t>(n))});
            if (n * 1024 * 51200 >= (f + 1) * 2048LL * 48000)
                break;
        }
    }
    return pk;
}

std::vector<TestPacket> read_all(Demuxer &d)
{
    return read_all([&](Packet *pkt) { return d.read_packet(pkt); });
}

// Returns an empty string for a missing key, so a comparison with "" checks that a key is absent.
std::string meta(const Dictionary *m, const char *key)
{
    const DictionaryEntry *e = dict_get(m, key, nullptr, 0);
    return e ? e->value : "";
}

TEST(NutNumbers, UnsignedAndSignedRoundTrip)
{
    const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, 1ULL << 35, UINT64_MAX};
    // Each coded byte holds 7 bits of the number: 127 fits in one byte and 128 needs two, 1 << 35
    // has 36 bits and needs six, and the full 64 bits need ten.
    const int lengths[] = {1, 1, 1, 2, 2, 3, 6, 10};
    for (size_t i = 0; i < std::size(values); i++) {
        ByteWriter w;
        w.put_v(values[i]);
        EXPECT_EQ(static_cast<int>(w.bytes.size()), lengths[i]);
        EXPECT_EQ(v_length(values[i]), lengths[i]);
        ByteReader r(w.bytes.data(), w.bytes.size());
        EXPECT_EQ(r.get_v(), values[i]);
        EXPECT_FALSE(r.overrun);
    }
    const int64_t signed_values[] = {0, 1, -1, 2, -2, 1LL << 40, -(1LL << 40)};
    // Signed numbers interleave the signs so that small magnitudes stay short: a positive n
    // becomes 2n - 1, and zero or a negative n becomes -2n. Thus 2 is coded as 3 and -2 as 4.
    const uint64_t coded[] = {0, 1, 2, 3, 4, (1ULL << 41) - 1, 1ULL << 41};
    for (size_t i = 0; i < std::size(signed_values); i++) {
        EXPECT_EQ(s_to_v(signed_values[i]), coded[i]);
        EXPECT_EQ(v_to_s(coded[i]), signed_values[i]);
    }
    // Past 64 bits, or running off the end, is damage.
    std::vector<uint8_t> too_long(11, 0xFF);
    // A last byte without the continuation bit ends the number properly, so the overrun can only
    // come from its width: 11 groups of 7 bits are 77 bits.
    too_long.back() = 0x7F;
    ByteReader r(too_long.data(), too_long.size());
    r.get_v();
    EXPECT_TRUE(r.overrun);
    // Both bytes announce a further one, so the reader runs off the end of the buffer instead of
    // finding a last byte.
    const uint8_t open_ended[] = {0x81, 0x80};
    ByteReader r2(open_ended, sizeof open_ended);
    EXPECT_EQ(r2.get_v(), 0u);
    EXPECT_TRUE(r2.overrun);
}

// Seven bits leave a choice between values 128 apart, and the one closest to the last pts is
// meant. With last 100, the pts 159 is coded as 31; both 31 and 159 fit those bits, and 159 is
// nearer. The loop stays within 60 of the last pts, less than half of 128, so the answer is
// unambiguous.
TEST(NutNumbers, CodedPtsCompletesFromTheLastPts)
{
    // 7 bits: values near the last pts come back from their low bits.
    for (int64_t last : {0LL, 100LL, 1000LL, 123456LL})
        for (int64_t pts = std::max<int64_t>(last - 60, 0); pts < last + 60; pts++)
            EXPECT_EQ(coded_pts_to_pts(static_cast<uint64_t>(pts & 127), 7, last), pts);
    // A coded value of 128 or more is a full pts with 128 added, so 5128 gives 5000 whatever the
    // last pts was.
    EXPECT_EQ(coded_pts_to_pts(128 + 5000, 7, 0), 5000);
}

TEST(NutFraming, PacketsCheckTheirPayloadAndLongHeaders)
{
    // The sizes include both sides of the point where a header checksum is added. The forward
    // pointer counts the payload and its 4 checksum bytes, so 4092 gives 4096, which has none, and
    // 4093 gives 4097, which has one.
    for (size_t size : {size_t{0}, size_t{10}, size_t{4092}, size_t{4093}, size_t{20000}}) {
        ByteWriter w;
        w.bytes = payload(size, 3);
        IOContext *out;
        ASSERT_EQ(io_open_dyn_buf(&out), 0);
        put_packet(out, NUT_INFO_STARTCODE, w);
        uint8_t *buf;
        const int n = io_close_dyn_buf(out, &buf);
        std::vector<uint8_t> bytes(buf, buf + n);
        mem_free(buf);
        // packet_length has to predict the written size exactly, as the hand-made index below
        // stores such a length inside the packet that it measures.
        EXPECT_EQ(n, packet_length(static_cast<int64_t>(size)));
        {
            MemorySource src(bytes);
            EXPECT_EQ(find_any_startcode(src.io, 0), NUT_INFO_STARTCODE);
            PacketPayload p;
            ASSERT_EQ(get_packet(src.io, NUT_INFO_STARTCODE, &p), 0);
            EXPECT_TRUE(p.checksum_ok);
            EXPECT_EQ(p.bytes, w.bytes);
        }
        // A flipped payload byte fails the checksum; past 4096 a flipped forward pointer fails
        // the header checksum.
        if (size > 0) {
            auto damaged = bytes;
            // The last four bytes are the checksum, so the fifth from the end is the last byte of
            // the payload.
            damaged[damaged.size() - 5] ^= 1;
            MemorySource src(damaged);
            // Reads past the start code; get_packet expects the source to stand at the forward
            // pointer.
            find_any_startcode(src.io, 0);
            PacketPayload p;
            // A wrong payload checksum is not an error of get_packet: it returns 0 with
            // checksum_ok false and leaves the decision to its caller.
            ASSERT_EQ(get_packet(src.io, NUT_INFO_STARTCODE, &p), 0);
            EXPECT_FALSE(p.checksum_ok);
        }
        // Of the sizes above only 20000 gets here. Its forward pointer 20004 takes three bytes,
        // which follow the 8-byte start code as bytes 8 to 10, so the flip at 10 changes the
        // pointer itself. A smaller size would have other fields there.
        if (size > 16384) {
            auto damaged = bytes;
            damaged[10] ^= 1;
            MemorySource src(damaged);
            find_any_startcode(src.io, 0);
            PacketPayload p;
            EXPECT_EQ(get_packet(src.io, NUT_INFO_STARTCODE, &p), ERR_INVALIDDATA);
        }
    }
}

TEST(NutFraming, HugeForwardPointerIsBoundedByTheInput)
{
    ByteWriter w;
    w.put_u64be(NUT_MAIN_STARTCODE);
    // Claims a packet of 2^40 bytes although only four more bytes follow. Reading has to end with
    // an error once the input runs out; the test accepts any negative code.
    w.put_v(1ULL << 40);
    w.put_u32be(0);
    MemorySource src(w.bytes);
    find_any_startcode(src.io, 0);
    PacketPayload p;
    EXPECT_LT(get_packet(src.io, NUT_MAIN_STARTCODE, &p), 0);
}

// The parameter is the number of streams in the file, since the share of the table that a stream
// gets depends on it.
class NutTableCoder : public ::testing::TestWithParam<int> {};

TEST_P(NutTableCoder, WrittenTablesReadBackIdentically)
{
    const int n = GetParam();
    // Sized once and not grown afterwards, because the streams keep pointers to these parameters.
    std::vector<Params> params(static_cast<size_t>(n));
    Muxer mux;
    IOContext *out;
    ASSERT_EQ(io_open_dyn_buf(&out), 0);
    mux.pb = out;
    const int codecs[] = {CODEC_ID_MPEG4, CODEC_ID_MP2, CODEC_ID_VORBIS, CODEC_ID_H264};
    for (int i = 0; i < n; i++) {
        CodecParameters *par = params[static_cast<size_t>(i)].par;
        par->codec_id = codecs[i % 4];
        par->codec_type = i % 2 ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
        par->width = par->height = 16;
        par->sample_rate = 44100;
        par->ch_layout.nb_channels = 2;
        par->frame_size = 1152;
        par->bit_rate = 128000;
        // Stream 2 alone gets a delay, so the runs with three or more streams also build codes for
        // a stream with reordered frames.
        par->video_delay = i == 2 ? 1 : 0;
        OutputStream os;
        os.par = par;
        os.time_base = {1001, 30000};
        os.avg_frame_rate = {30000, 1001};
        mux.streams.push_back(os);
    }
    ASSERT_EQ(mux.write_header(), 0);
    // Only the table that write_header built is of interest, so the bytes are thrown away. The
    // table lives in mux and stays readable.
    io_free_dyn_buf(&out);
    const NutTables &t = mux.tables();
    // Codes 0, 'N' and 255 must not stand for frames. Start codes begin with 'N', so a frame code
    // of that value could not be told from the start of a packet.
    EXPECT_TRUE(t.frame_code[0].flags & FLAG_INVALID);
    EXPECT_TRUE(t.frame_code['N'].flags & FLAG_INVALID);
    EXPECT_TRUE(t.frame_code[255].flags & FLAG_INVALID);
    // Code 1 is the fallback for frames that no other code describes: it has the flags written out
    // in the frame itself.
    EXPECT_EQ(t.frame_code[1].flags, FLAG_CODED);
    // With more than two streams code 2 is an escape that writes the stream, the size and the pts
    // in full, for streams with few codes of their own. With one or two streams it is an ordinary
    // code of stream 0.
    if (n > 2)
        EXPECT_EQ(t.frame_code[2].flags, FLAG_STREAM_ID | FLAG_SIZE_MSB | FLAG_CODED_PTS);
    else
        EXPECT_EQ(t.frame_code[2].stream_id, 0);
    // Every stream's codes stay inside its share: stream ids never decrease along the table.
    for (int i = 3; i < 255; i++)
        if (!(t.frame_code[i].flags & FLAG_INVALID) && !(t.frame_code[i - 1].flags & FLAG_INVALID))
            EXPECT_GE(t.frame_code[i].stream_id, t.frame_code[i - 1].stream_id) << i;

    ByteWriter w;
    // The table is stored as runs of similar codes, not as 256 entries, so reading it back checks
    // both how runs are split and how they are expanded.
    write_frame_codes(w, t.frame_code);
    FrameCode back[256];
    ByteReader r(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(read_frame_codes(nullptr, r, n, back), 0);
    // A leftover byte would be taken for the next field of the main header, so the reader has to
    // stop exactly where the writer did.
    EXPECT_EQ(r.remaining(), 0);
    for (int i = 0; i < 256; i++) {
        // Of an invalid code only the invalid flag has to survive; its other fields mean nothing
        // and are not compared.
        if (t.frame_code[i].flags & FLAG_INVALID) {
            EXPECT_TRUE(back[i].flags & FLAG_INVALID) << i;
            continue;
        }
        EXPECT_EQ(back[i].flags, t.frame_code[i].flags) << i;
        EXPECT_EQ(back[i].stream_id, t.frame_code[i].stream_id) << i;
        EXPECT_EQ(back[i].size_mul, t.frame_code[i].size_mul) << i;
        EXPECT_EQ(back[i].size_lsb, t.frame_code[i].size_lsb) << i;
        EXPECT_EQ(back[i].pts_delta, t.frame_code[i].pts_delta) << i;
        EXPECT_EQ(back[i].header_idx, t.frame_code[i].header_idx) << i;
    }
}

// The values cover tables with and without the escape code and go up to 256 streams, where there
// are more streams than usable codes.
INSTANTIATE_TEST_SUITE_P(StreamCounts, NutTableCoder, ::testing::Values(1, 2, 3, 7, 255, 256));

TEST(NutTableCoder, RejectsBadRuns)
{
    struct Case {
        std::vector<uint64_t> fields;
        const char *message;
    };
    // A row starts with the flags and the number of fields that follow. The third of those fields
    // is the stream, the fourth the size and the sixth the count of codes, which the messages bear
    // out: 5 is refused as a stream because the reader is told of 2. A count of 300 is reported as
    // 257, and a field count of 0xFFFFFFFF as -1. The last row promises 12 fields and ends early.
    const Case cases[] = {
        {{0, 6, 0, 1, 0, 0, 0, 0}, "illegal count 0 at 0\n"},
        {{0, 6, 0, 1, 0, 0, 0, 300}, "illegal count 257 at 0\n"},
        {{0, 3, 0, 1, 5}, "illegal stream number 5 >= 2\n"},
        {{0, 6, 0, 1, 0, 0x7FFFFFFF, 0, 1}, "illegal size\n"},
        {{0, 0xFFFFFFFF}, "fields -1 is invalid\n"},
        {{0, 12, 0, 1, 0, 0, 0, 10, 0, 0, 1}, "reached EOF while decoding main header\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        ByteWriter w;
        for (uint64_t f : c.fields)
            w.put_v(f);
        FrameCode table[256];
        ByteReader r(w.bytes.data(), w.bytes.size());
        EXPECT_EQ(read_frame_codes(nullptr, r, 2, table), ERR_INVALIDDATA) << c.message;
        EXPECT_EQ(LogCapture::count(c.message), 1) << LogCapture::text();
    }
}

TEST(NutTableCoder, ChangedHeaderIndexIsWrittenEvenWhenTheCountIsCoded)
{
    FrameCode t[256];
    for (auto &fc : t)
        fc = FrameCode{FLAG_INVALID, 0, 1, 0, 0, 0, 0};
    // The size remainder grows by one from code to code, as it would within one run, so at code 20
    // nothing but the header index changes from 0 to 3. The writer has to start a new run for that
    // alone, or codes 20 to 39 would come back with index 0.
    for (int i = 1; i < 40; i++)
        t[i] = FrameCode{FLAG_KEY, 0, 100, i - 1, 0, 0, i < 20 ? 0 : 3};
    ByteWriter w;
    write_frame_codes(w, t);
    FrameCode back[256];
    ByteReader r(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(read_frame_codes(nullptr, r, 1, back), 0);
    for (int i = 1; i < 40; i++)
        EXPECT_EQ(back[i].header_idx, t[i].header_idx) << i;
}

TEST(NutFile, PacketsTimestampsAndMetadataSurviveARoundTrip)
{
    TwoStreamFile f;
    ASSERT_EQ(f.mux.write_header(), 0);
    EXPECT_EQ(f.mux.streams[0].time_base.num, 1);
    // The muxer refines 1/25 to 1/51200, in which one video frame is 2048 ticks.
    // two_stream_packets already counts in this base, so its packets are valid only after
    // write_header.
    EXPECT_EQ(f.mux.streams[0].time_base.den, 51200);
    EXPECT_EQ(f.mux.streams[1].time_base.den, 48000);
    const auto packets = two_stream_packets(2);
    const auto bytes = f.write_all(packets);
    ASSERT_GT(bytes.size(), 25u);
    EXPECT_EQ(std::memcmp(bytes.data(), NUT_ID_STRING, NUT_ID_STRING_SIZE), 0);

    MemorySource src(bytes);
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    ASSERT_EQ(d.streams.size(), 2u);
    EXPECT_EQ(d.tables().version, 3);
    const InputStream &v = d.streams[0], &a = d.streams[1];
    EXPECT_EQ(v.par->codec_id, CODEC_ID_MPEG4);
    EXPECT_EQ(v.par->width, 320);
    EXPECT_EQ(v.par->height, 240);
    EXPECT_EQ(v.sample_aspect_ratio.num, 4);
    EXPECT_EQ(v.sample_aspect_ratio.den, 3);
    EXPECT_EQ(v.coding.time_base.den, 51200);
    EXPECT_EQ(v.r_frame_rate.num, 25);
    EXPECT_EQ(v.disposition, 0x1 | 0x8);
    EXPECT_EQ(meta(v.metadata, "language"), "eng");
    EXPECT_EQ(a.par->codec_id, CODEC_ID_PCM_S16LE);
    EXPECT_EQ(a.par->sample_rate, 48000);
    EXPECT_EQ(a.par->ch_layout.nb_channels, 2);
    EXPECT_EQ(meta(d.metadata, "artist"), "Someone");
    EXPECT_EQ(meta(d.metadata, "title"), "A title");
    ASSERT_EQ(d.chapters.size(), 1u);
    EXPECT_EQ(d.chapters[0].end, 5000);
    EXPECT_EQ(meta(d.chapters[0].metadata, "title"), "Chapter one");
    // The expected duration is the latest pts of either stream in microseconds, without the length
    // of that last packet. For two seconds the last video frame is at 1960000 and the last audio
    // frame, number 94, at 2005333, so the audio decides.
    int64_t max_us = 0;
    for (const TestPacket &p : packets)
        max_us =
            std::max(max_us, rescale_q(p.pts, p.stream ? Rational{1, 48000} : Rational{1, 51200},
                                       TIME_BASE_Q));
    EXPECT_EQ(d.duration, max_us);
    EXPECT_EQ(read_all(d), packets);
}

// Runs of alike frames interrupted by frames that differ in one thing only (start bytes that
// an elision header covers, the key flag, the pts step, the size) each come back as written.
TEST(NutFile, AlikeFramesThatDifferInOneThingRoundTrip)
{
    TwoStreamFile f;
    ASSERT_EQ(f.mux.write_header(), 0);
    const std::vector<std::vector<uint8_t>> prefixes = {
        {0, 0, 1, 0xB6}, {0, 0, 1, 0xB0}, {0, 0, 1}, {0xFF, 0xFB}, {}, {0, 0}};
    std::vector<TestPacket> packets;
    int64_t pts = 0;
    // Ten blocks of 40 frames, each block with its own start bytes. Within a block single frames
    // break the pattern in one respect at a time: the start bytes at phase 9, the key flag at 17,
    // the size at 23 and 24 and the pts step at 31.
    for (int i = 0; i < 400; i++) {
        const int phase = i % 40;
        const bool key = phase == 0 || phase == 17;
        // Three bytes are fewer than the longest start bytes used here, which tests a frame
        // shorter than the elision header its neighbours can use.
        const size_t size = phase == 23 ? 301 : phase == 24 ? 3 : 300;
        pts += phase == 31 ? 3 * 2048 : 2048;
        // At phase 9 the start bytes of the next block are used for one frame. For example frame
        // 49 is in block 1 but gets entry 2, {0, 0, 1}, between frames that start with {0, 0, 1,
        // 0xB0}. The modulo wraps around the six entries.
        packets.push_back(
            {0, pts, key,
             payload(size, static_cast<uint8_t>(i),
                     prefixes[static_cast<size_t>(i / 40 + (phase == 9)) % prefixes.size()])});
    }
    const auto bytes = f.write_all(packets);
    MemorySource src(bytes);
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(read_all(d), packets);
}

TEST(NutFile, TimeBasesAreRefinedAndShared)
{
    struct Case {
        Rational in, out;
    };
    // In each result the input tick is a whole number of ticks, so timestamps convert without
    // rounding: 1/25 is 2048 ticks of 1/51200, and 1001/30000 is 2002 ticks of 1/60000. 1/90000 is
    // fine enough to stay as it is, and 2/180000 is reduced to it.
    const Case cases[] = {{{1, 90000}, {1, 90000}},
                          {{1, 25}, {1, 51200}},
                          {{1001, 30000}, {1, 60000}},
                          {{2, 180000}, {1, 90000}}};
    for (const Case &c : cases) {
        Params p;
        p.par->codec_type = MEDIA_TYPE_VIDEO;
        p.par->codec_id = CODEC_ID_H264;
        p.par->width = p.par->height = 8;
        Muxer mux;
        IOContext *out;
        ASSERT_EQ(io_open_dyn_buf(&out), 0);
        mux.pb = out;
        OutputStream os;
        os.par = p.par;
        os.time_base = c.in;
        // Two identical streams, to show that they end up with one common entry in the table of
        // time bases.
        mux.streams = {os, os};
        ASSERT_EQ(mux.write_header(), 0);
        io_free_dyn_buf(&out);
        EXPECT_EQ(mux.streams[0].time_base.num, c.out.num);
        EXPECT_EQ(mux.streams[0].time_base.den, c.out.den);
        EXPECT_EQ(mux.tables().time_base.size(), 1u);
    }
}

TEST(NutFile, EmptyInputHasThreeHeaderSets)
{
    TwoStreamFile f;
    ASSERT_EQ(f.mux.write_header(), 0);
    // Without packets the trailer still brings the number of header sets up to three, so that a
    // reader that loses one can find another.
    ASSERT_EQ(f.mux.write_trailer(), 0);
    const auto bytes = f.finish();
    EXPECT_EQ(count_startcodes(bytes, NUT_MAIN_STARTCODE), 3);
    MemorySource again(bytes);
    Demuxer d;
    d.pb = again.io;
    LogCapture log;
    // A file with good headers but no frames is refused by read_header, which looks for the first
    // syncpoint before it returns.
    EXPECT_EQ(d.read_header(), ERR_INVALIDDATA);
    EXPECT_EQ(LogCapture::count("EOF before video frames\n"), 1);
}

TEST(NutFile, RefusesWhatItCannotWrite)
{
    {
        TwoStreamFile f;
        // The experimental flag is left unset, so the mode that drops syncpoints has to be
        // refused.
        f.mux.syncpoints = SYNCPOINTS_NONE;
        LogCapture log;
        EXPECT_EQ(f.mux.write_header(), ERR_EXPERIMENTAL);
        EXPECT_EQ(LogCapture::count("please set -f_strict experimental"), 1);
    }
    {
        TwoStreamFile f;
        // The parameters are lent to mux by pointer, so a change here is seen by write_header.
        f.video.par->codec_id = CODEC_ID_THEORA;
        LogCapture log;
        EXPECT_EQ(f.mux.write_header(), -EINVAL);
        EXPECT_EQ(LogCapture::count("No codec tag defined for stream 0\n"), 1);
    }
    {
        TwoStreamFile f;
        // The attempts below share one muxer, and a refused packet must not spoil it: the frame
        // that fails with a negative or missing dts is accepted afterwards with dts 5.
        ASSERT_EQ(f.mux.write_header(), 0);
        LogCapture log;
        EXPECT_EQ(f.write({0, -5, true, payload(10, 1)}), -EINVAL);
        EXPECT_EQ(LogCapture::count("Negative pts not supported stream 0, pts -5\n"), 1);
        EXPECT_EQ(f.write({0, NOPTS, true, payload(10, 1)}), -EINVAL);
        EXPECT_EQ(LogCapture::count("Try to enable the genpts flag\n"), 1);
        // The first frame needs a syncpoint, which needs a dts.
        EXPECT_EQ(f.write({0, 5, true, payload(10, 1)}, -1), -EINVAL);
        EXPECT_EQ(f.write({0, 5, true, payload(10, 1)}, NOPTS), -EINVAL);
        EXPECT_EQ(f.write({0, 5, true, payload(10, 1)}, 5), 0);
        // Too large to code with its time base.
        EXPECT_EQ(f.write({0, INT64_MAX / 2, true, payload(10, 1)}, 6), -EINVAL);
    }
}

TEST(NutFile, RepeatedKeyTimestampsLeaveTheIndex)
{
    TwoStreamFile f;
    f.mux.streams.pop_back();
    ASSERT_EQ(f.mux.write_header(), 0);
    LogCapture log;
    // Key, non-key, key: each key after a non-key starts a syncpoint; the second key frame
    // repeats the first one's pts.
    ASSERT_EQ(f.write({0, 2048, true, payload(50, 1)}), 0);
    // The dts stays at 2048 here so that the next frame can repeat the pts 2048 without its pts
    // falling below its dts.
    ASSERT_EQ(f.write({0, 4096, false, payload(50, 2)}, 2048), 0);
    ASSERT_EQ(f.write({0, 2048, true, payload(50, 3)}, 2048), 0);
    ASSERT_EQ(f.write({0, 6144, false, payload(50, 4)}, 2048), 0);
    ASSERT_EQ(f.write({0, 8192, true, payload(50, 5)}, 8192), 0);
    ASSERT_EQ(f.mux.write_trailer(), 0);
    // The repeat is not an error: write_trailer succeeds, leaves the second key frame out of the
    // index and says so once.
    EXPECT_EQ(LogCapture::count("Multiple keyframes with same PTS\n"), 1);
    MemorySource src(f.finish());
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    // The last syncpoint's key frame is not listed.
    ASSERT_EQ(d.streams[0].index.size(), 1u);
    EXPECT_EQ(d.streams[0].index[0].ts, 2048);
}

// The parameter tells whether the file ends with an index. Seeking has to work either way, from
// the index entries or by searching the file for syncpoints.
class NutSeek : public ::testing::TestWithParam<bool> {};

TEST_P(NutSeek, LandsOnAKeyFrameAtOrBeforeTheTarget)
{
    const bool with_index = GetParam();
    TwoStreamFile f;
    f.mux.write_index = with_index;
    ASSERT_EQ(f.mux.write_header(), 0);
    const auto packets = two_stream_packets(8);
    MemorySource src(f.write_all(packets));
    Demuxer d;
    d.pb = src.io;
    LogCapture log;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(LogCapture::count("no index at the end\n"), with_index ? 0 : 1);
    EXPECT_EQ(d.streams[0].index.empty(), !with_index);
    // The duration has to be known even without an index. The packets run for about 8 seconds, so
    // more than 7 seconds shows that it was taken from near the end of the file.
    EXPECT_GT(d.duration, 7000000);
    // The targets jump back and forth, so each seek starts from a position that the one before
    // left behind, and frame 0 checks the very beginning.
    for (int64_t target_frame : {100, 13, 180, 0, 50, 199, 7, 121, 64, 150}) {
        const int64_t target = target_frame * 2048;
        ASSERT_EQ(d.seek(0, target, 1), 0);
        EXPECT_EQ(LogCapture::count("no syncpoint at backptr pos\n"), 0);
        // The first video packet after the seek is a key frame at or before the target.
        const int64_t first_video =
            next_video_key([&](Packet *pkt) { return d.read_packet(pkt); });
        EXPECT_LE(first_video, target) << target_frame;
        EXPECT_GE(first_video, 0) << target_frame;
        // A loose bound of 48 frames, which is four key-frame intervals: for target 100 the
        // nearest key frame is 96, and anything after frame 52 passes. Seeking may go back further
        // than the nearest key frame, for instance to a syncpoint from which the other stream can
        // also start.
        EXPECT_GT(first_video, target - 24 * 2048 * 2) << target_frame;
    }
    // Forward seeks land on the first key frame at or after the target.
    for (int64_t target_frame : {100, 13, 50, 121}) {
        const int64_t target = target_frame * 2048;
        ASSERT_EQ(d.seek(0, target, 0), 0);
        const int64_t first_video =
            next_video_key([&](Packet *pkt) { return d.read_packet(pkt); });
        EXPECT_GE(first_video, target) << target_frame;
        EXPECT_LT(first_video, target + 12 * 2048) << target_frame;
    }
}

INSTANTIATE_TEST_SUITE_P(IndexOrNot, NutSeek, ::testing::Bool());

TEST(NutFile, DamageInTheMiddleIsResynced)
{
    TwoStreamFile f;
    ASSERT_EQ(f.mux.write_header(), 0);
    const auto packets = two_stream_packets(4);
    auto bytes = f.write_all(packets);
    // Find a frame code some way into the file and make it an invalid one.
    MemorySource probe(bytes);
    // Holds the position of the 20th syncpoint start code after the loop. That is far enough into
    // the file for the headers to be long past, and frames remain after it.
    int64_t sp = -1;
    for (int i = 0; i < 20; i++)
        sp = find_startcode(probe.io, NUT_SYNCPOINT_STARTCODE, -1);
    ASSERT_GT(sp, 0);
    // The syncpoint packet: start code, forward pointer (1 byte), payload, checksum.
    const size_t frame = static_cast<size_t>(sp) + 8 + 1 + bytes[static_cast<size_t>(sp) + 8];
    // Code 0 is invalid in the table, so the demuxer cannot tell where this frame ends and has to
    // look for the next syncpoint.
    bytes[frame] = 0;
    MemorySource src(bytes);
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    const int old_level = get_log_level();
    // The messages about syncing are logged at debug level, so the level is raised for the reading
    // and put back straight afterwards.
    set_log_level(LOG_DEBUG);
    LogCapture log;
    const auto got = read_all(d);
    set_log_level(old_level);
    EXPECT_EQ(LogCapture::count("syncing from " + std::to_string(frame) + "\n"), 1)
        << LogCapture::text();
    EXPECT_GE(LogCapture::count("sync\n"), 1);
    // Everything but the frames up to the next syncpoint comes through, unchanged.
    ASSERT_LT(got.size(), packets.size());
    ASSERT_GT(got.size(), packets.size() / 2);
    // The packets are looked up one by one instead of being compared by position, because the lost
    // frames shift the ones after them. A packet put together from damaged data would find no
    // match.
    size_t matched = 0;
    for (const TestPacket &p : got)
        if (std::find(packets.begin(), packets.end(), p) != packets.end())
            matched++;
    EXPECT_EQ(matched, got.size());
}

TEST(NutFile, PipeModeHasOneSyncpointAndNoSeeking)
{
    TwoStreamFile f;
    f.mux.syncpoints = SYNCPOINTS_NONE;
    f.mux.experimental_allowed = true;
    ASSERT_EQ(f.mux.write_header(), 0);
    const auto packets = two_stream_packets(2);
    const auto bytes = f.write_all(packets);
    // One syncpoint is still written, ahead of the first frame, since reading begins there.
    EXPECT_EQ(count_startcodes(bytes, NUT_SYNCPOINT_STARTCODE), 1);
    MemorySource src(bytes);
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(d.tables().version, 4);
    EXPECT_EQ(d.tables().flags, NUT_PIPE);
    // The refused seek must leave the reading position alone: the comparison below still expects
    // the packets from the first one on.
    EXPECT_EQ(d.seek(0, 0, 1), -ENOSYS);
    EXPECT_EQ(read_all(d), packets);
}

TEST(NutFile, TimestampedSyncpointsCarryTheWallClock)
{
    TwoStreamFile f;
    f.mux.syncpoints = SYNCPOINTS_TIMESTAMPED;
    f.mux.experimental_allowed = true;
    // A fixed clock makes the message checked at the end predictable.
    f.mux.wallclock = [] { return int64_t{1234000000}; };
    ASSERT_EQ(f.mux.write_header(), 0);
    const auto packets = two_stream_packets(1);
    MemorySource src(f.write_all(packets));
    Demuxer d;
    d.pb = src.io;
    const int old_level = get_log_level();
    set_log_level(LOG_VERBOSE);
    LogCapture log;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(d.tables().flags, NUT_BROADCAST);
    EXPECT_EQ(read_all(d), packets);
    set_log_level(old_level);
    // The clock's 1234000000 microseconds are 1234 seconds, and 1234 * 51200 gives 63180800 ticks
    // of the video time base.
    EXPECT_GE(LogCapture::count("Syncpoint wallclock 63180800\n"), 1) << LogCapture::text();
}

// Main header fields after the frame-code table, for a hand-made file.
std::vector<uint8_t> hand_made_file(int version, bool with_flags_byte, Rational tb = {1, 25},
                                    std::vector<uint8_t> frame = {1, 0, 3, 0xAA, 0xBB, 0xCC},
                                    const ByteWriter *info = nullptr,
                                    int64_t code_flags = FLAG_KEY | FLAG_SIZE_MSB | FLAG_CODED_PTS)
{
    // Builds a file with one HEVC stream: the id string, a main header, a stream header, an
    // optional info packet, a syncpoint and then the bytes of `frame` as they are. The default
    // frame is code 1, coded pts 0, size 3 and three data bytes. No index or trailer follows.
    ByteWriter file;
    file.put_bytes(reinterpret_cast<const uint8_t *>(NUT_ID_STRING), NUT_ID_STRING_SIZE);
    ByteWriter main;
    main.put_v(static_cast<uint64_t>(version));
    // Files above version 3 have one more field here; without it the reader would take the
    // following fields one place too early.
    if (version > 3)
        main.put_v(0);
    main.put_v(1);     // streams
    main.put_v(32767); // max_distance
    main.put_v(1);
    main.put_v(static_cast<uint64_t>(tb.num));
    main.put_v(static_cast<uint64_t>(tb.den));
    FrameCode t[256];
    // Codes share one meaning, so a hand-written frame can use code 1 and have its coded pts and
    // size follow. With multiplier 1 and remainder 0 the size in the frame is the real size.
    for (int i = 0; i < 256; i++)
        t[i] = FrameCode{code_flags, 0, 1, 0, 0, 0, 0};
    // The same three codes that the muxer reserves.
    t[0].flags = t['N'].flags = t[255].flags = FLAG_INVALID;
    write_frame_codes(main, t);
    if (version > 3) {
        main.put_v(0); // no elision headers
        if (with_flags_byte)
            main.put_v(NUT_PIPE);
    }
    IOContext *out;
    io_open_dyn_buf(&out);
    put_packet(out, NUT_MAIN_STARTCODE, main);
    ByteWriter stream;
    // The 4 is the length of the codec tag that follows.
    for (uint64_t v : {0, 0, 4})
        stream.put_v(v);
    stream.put_bytes(reinterpret_cast<const uint8_t *>("HEVC"), 4);
    // The values have no markers, so one added or dropped would shift the meaning of those after
    // it.
    for (uint64_t v : {0, 7, 100, 0, 0, 0, 16, 16, 0, 0, 0})
        stream.put_v(v);
    put_packet(out, NUT_STREAM_STARTCODE, stream);
    if (info)
        put_packet(out, NUT_INFO_STARTCODE, *info);
    // Both fields are zero: the syncpoint starts the clock at 0 and points back to nothing
    // earlier.
    ByteWriter sync;
    sync.put_v(0);
    sync.put_v(0);
    put_packet(out, NUT_SYNCPOINT_STARTCODE, sync);
    // Frames are not wrapped like the other packets: they follow the syncpoint directly, with no
    // start code, which is why tests can append whatever bytes they want to try.
    io_write(out, frame.data(), static_cast<int>(frame.size()));
    uint8_t *buf;
    const int n = io_close_dyn_buf(out, &buf);
    file.put_bytes(buf, static_cast<size_t>(n));
    mem_free(buf);
    return file.bytes;
}

TEST(NutFile, OptionalMainFlagsAreReadFromTheLastByte)
{
    for (bool with_flags : {false, true}) {
        MemorySource src(hand_made_file(4, with_flags));
        Demuxer d;
        d.pb = src.io;
        ASSERT_EQ(d.read_header(), 0);
        // The flags field is optional in version 4, and its absence has to read as 0 and not as an
        // error.
        EXPECT_EQ(d.tables().flags, with_flags ? NUT_PIPE : 0);
        EXPECT_EQ(d.streams[0].par->codec_id, CODEC_ID_HEVC);
        const auto got = read_all(d);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    }
}

TEST(NutHostile, HugeFrameSizesCostOnlyWhatTheFileHolds)
{
    // Pipe mode: no size check without a checksum. The frame claims almost 2 GiB.
    ByteWriter frame;
    // Code 1, coded pts 0, a size of 0x7FFFFF00 and then only 5000 bytes of data. The packet is
    // expected to hold just those 5000 bytes, which shows that the claimed size is not taken at
    // its word.
    frame.put_byte(1);
    frame.put_v(0);
    frame.put_v(0x7FFFFF00);
    frame.put_bytes(payload(5000, 9).data(), 5000);
    MemorySource src(hand_made_file(4, true, {1, 25}, frame.bytes));
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    const auto got = read_all(d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, payload(5000, 9));
}

TEST(NutFile, MainHeaderErrorsAreReported)
{
    struct Case {
        std::vector<uint8_t> file;
        const char *message;
    };
    const Case cases[] = {
        {hand_made_file(5, false), "Version 5 not supported.\n"},
        {hand_made_file(1, false), "Version 1 not supported.\n"},
        {hand_made_file(3, false, {2, 50}), "invalid time base 2/50\n"},
        {hand_made_file(3, false, {0, 50}), "Error nut->time_base[i].num is (0)\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        MemorySource src(c.file);
        Demuxer d;
        d.pb = src.io;
        const int ret = d.read_header();
        EXPECT_EQ(ret, ERR_INVALIDDATA);
        EXPECT_EQ(LogCapture::count(c.message), 1) << LogCapture::text();
        // A bad main header does not end the search. The reader reports it, looks for another one,
        // finds none in this file and only then gives up, so both messages appear.
        EXPECT_EQ(LogCapture::count("No main startcode found.\n"), 1);
    }
}

// A frame that the end of the file cuts off is flagged corrupt; whole frames are not. Frames
// larger than a read chunk are appended as they arrive, so both reading paths are cut.
TEST(NutHostile, FrameCutOffByTheEndIsFlaggedCorrupt)
{
    // One size below and one above the chunk in which large frames are read; 3 << 20 is 3145728
    // bytes.
    for (size_t last_size : {size_t(5000), size_t(3 << 20)}) {
        SCOPED_TRACE(last_size);
        TwoStreamFile f;
        ASSERT_EQ(f.mux.write_header(), 0);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(f.write({0, i * 2048LL, true, payload(i < 2 ? 700 : last_size, 9)}), 0);
        auto bytes = f.finish(); // no trailer: the file ends with the last frame
        // The last frame ends the file, so exactly its last 1000 bytes are lost: 5000 becomes 4000
        // and 3145728 becomes 3144728.
        bytes.resize(bytes.size() - 1000);
        LogCapture quiet;
        MemorySource src(bytes);
        Demuxer d;
        d.pb = src.io;
        ASSERT_EQ(d.read_header(), 0);
        Packet *pkt = packet_alloc();
        std::vector<std::pair<int, bool>> got; // size, corrupt
        while (d.read_packet(pkt) == 0) {
            got.emplace_back(pkt->size, (pkt->flags & PKT_FLAG_CORRUPT) != 0);
            packet_unref(pkt);
        }
        packet_free(&pkt);
        const std::vector<std::pair<int, bool>> expected = {
            {700, false}, {700, false}, {int(last_size) - 1000, true}};
        EXPECT_EQ(got, expected);
    }
}

TEST(NutHostile, TruncationsAndFlippedBytesNeverCrash)
{
    TwoStreamFile f;
    ASSERT_EQ(f.mux.write_header(), 0);
    const auto bytes = f.write_all(two_stream_packets(1));
    const int old_level = get_log_level();
    set_log_level(LOG_QUIET);
    // Reads, seeks and reads again, and checks no result, since any error code is acceptable for
    // such input. The loop limits keep a damaged file that goes on yielding packets from holding
    // up the test.
    auto exercise = [](const std::vector<uint8_t> &data) {
        MemorySource src(data);
        Demuxer d;
        d.pb = src.io;
        if (d.read_header() < 0)
            return;
        Packet *pkt = packet_alloc();
        for (int i = 0; i < 10000 && d.read_packet(pkt) == 0; i++)
            packet_unref(pkt);
        // A failed seek is ignored on purpose; reading after it has to be harmless too.
        d.seek(0, 1000, 1);
        for (int i = 0; i < 100 && d.read_packet(pkt) == 0; i++)
            packet_unref(pkt);
        packet_free(&pkt);
    };
    // The step grows with the length, which tries the headers almost byte by byte and the long run
    // of frames in larger strides: 0, 1, 2 up to 8, then 10, 12 and so on.
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 8)
        exercise(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)));
    // A fixed seed gives the same damage in each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; round++) {
        auto damaged = bytes;
        for (int k = 0; k < 4; k++) {
            const size_t at = rng() % damaged.size();
            damaged[at] = static_cast<uint8_t>(rng());
        }
        // Now and then a huge number in place of a field.
        if (round % 5 == 0) {
            // Leaves room for the eight bytes written next, so that they stay within the data.
            // Bytes of 0xFF have the continuation bit set, so a number that starts there runs on
            // through them.
            const size_t at = rng() % (damaged.size() - 9);
            std::fill_n(damaged.begin() + static_cast<ptrdiff_t>(at), 8, 0xFF);
        }
        exercise(damaged);
    }
    set_log_level(old_level);
}

} // namespace

namespace {

TEST(NutFormats, WrittenToAFileAndOpenedByNameThroughTheCores)
{
    // The process id in the name keeps test runs at the same time from using each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zm_nut_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "out.nut").string();
    FormatContext *o = nullptr;
    // No format is named, so the muxer has to be found from the file name's extension.
    ASSERT_EQ(alloc_output_context(&o, nullptr, nullptr, path.c_str()), 0);
    EXPECT_STREQ(o->oformat->name, "nut");
    ASSERT_EQ(format_output_open(o, path.c_str(), nullptr), 0);
    Stream *v = new_stream(o);
    v->codecpar->codec_type = MEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = CODEC_ID_MPEG4;
    v->codecpar->width = 64;
    v->codecpar->height = 48;
    v->time_base = {1, 25};
    v->avg_frame_rate = {25, 1};
    Stream *a = new_stream(o);
    a->codecpar->codec_type = MEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = CODEC_ID_PCM_S16LE;
    a->codecpar->sample_rate = 48000;
    a->codecpar->ch_layout.nb_channels = 2;
    a->codecpar->block_align = 4;
    dict_set(&o->metadata, "title", "round trip", 0);
    ASSERT_GE(write_header(o, nullptr), 0);
    // write_header has changed the time base from 1/25, and the packets below are stamped in the
    // new one, 2048 ticks a frame.
    EXPECT_EQ(v->time_base.den, 51200);
    EXPECT_EQ(a->time_base.den, 48000);
    std::vector<TestPacket> written;
    // Each round holds 40 ms of both streams: 1920 samples at 48000 Hz are one frame at 25 fps,
    // and 1920 samples of 4 bytes are the 7680 bytes of audio.
    for (int f = 0; f < 100; f++) {
        written.push_back({0, f * 2048LL, f % 10 == 0, payload(100 + f, static_cast<uint8_t>(f))});
        written.push_back({1, f * 1920LL, true, payload(7680, static_cast<uint8_t>(f + 1))});
    }
    for (const TestPacket &p : written) {
        Packet *pkt = make_packet(p, p.pts);
        ASSERT_EQ(av_interleaved_write_frame(o, pkt), 0);
        packet_free(&pkt);
    }
    ASSERT_EQ(write_trailer(o), 0);
    // The test opened the file itself and closes it before the context goes, so that everything is
    // on disk when the file is opened again.
    EXPECT_EQ(io_close_and_null(&o->pb), 0);
    format_free_context(o);

    // Opened by name, the format found by probing the content.
    FormatContext *s = nullptr;
    ASSERT_EQ(format_open_input(&s, path.c_str(), nullptr, nullptr), 0);
    EXPECT_STREQ(s->iformat->name, "nut");
    ASSERT_EQ(s->nb_streams, 2u);
    EXPECT_EQ(s->streams[0]->codecpar->codec_id, CODEC_ID_MPEG4);
    EXPECT_EQ(s->streams[0]->time_base.den, 51200);
    EXPECT_EQ(s->streams[1]->codecpar->codec_id, CODEC_ID_PCM_S16LE);
    EXPECT_EQ(meta(s->metadata, "title"), "round trip");
    const ReadFn read = [&](Packet *pkt) { return read_frame(s, pkt); };
    const auto got = read_all(read);
    // The interleaving may change the order between the streams, so each stream is compared on its
    // own.
    auto by_stream = [](std::vector<TestPacket> list, int stream) {
        std::erase_if(list, [&](const TestPacket &p) { return p.stream != stream; });
        return list;
    };
    EXPECT_EQ(by_stream(got, 0), by_stream(written, 0));
    EXPECT_EQ(by_stream(got, 1), by_stream(written, 1));

    const int64_t target = 55 * 2048;
    ASSERT_GE(seek_frame(s, 0, target, SEEK_FLAG_BACKWARD), 0);
    const int64_t first_video = next_video_key(read);
    EXPECT_LE(first_video, target);
    // Key frames are 10 frames apart here and the target is frame 55, so frame 50 is the nearest.
    // The bound of 20 frames also lets frame 40 pass.
    EXPECT_GE(first_video, target - 20 * 2048);
    close_input(&s);
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// Three streams put an escape code in the table; 256 leave most streams without codes of their
// own. Big frames need a checksum and never use an elision header.
TEST(NutFile, ManyStreamsAndBigFramesRoundTrip)
{
    for (int n : {3, 256}) {
        // Created at its final size, as the streams keep pointers to the parameters.
        std::vector<Params> params(static_cast<size_t>(n));
        Muxer mux;
        IOContext *out;
        ASSERT_EQ(io_open_dyn_buf(&out), 0);
        mux.pb = out;
        for (int i = 0; i < n; i++) {
            CodecParameters *par = params[static_cast<size_t>(i)].par;
            par->codec_type = i % 3 == 1   ? MEDIA_TYPE_AUDIO
                              : i % 3 == 2 ? MEDIA_TYPE_SUBTITLE
                                           : MEDIA_TYPE_VIDEO;
            par->codec_id = i % 3 == 1 ? CODEC_ID_MP2 : i % 3 == 2 ? CODEC_ID_TEXT : CODEC_ID_H264;
            par->width = par->height = 16;
            par->sample_rate = 48000;
            par->ch_layout.nb_channels = 1;
            par->frame_size = 1152;
            par->bit_rate = 64000;
            OutputStream os;
            os.par = par;
            os.time_base = {1, 1000};
            mux.streams.push_back(os);
        }
        ASSERT_EQ(mux.write_header(), 0);
        std::vector<TestPacket> packets;
        for (int round = 0; round < 3; round++)
            for (int i = 0; i < n; i++) {
                // About one packet in seven is 70000 bytes. The `round` term moves the big ones to
                // other streams each time, so a stream has both small and big frames or a changing
                // mix of its neighbours.
                const size_t size = (i + round) % 7 == 0 ? 70000 : 20 + static_cast<size_t>(i);
                std::vector<uint8_t> head;
                if (i % 3 == 0)
                    head = {0, 0, 1};
                else if (i % 3 == 1)
                    head = {0xFF, 0xFD};
                // Audio advances by 1152 a round and the other types by 40. The small offset of i
                // % 5 keeps the streams from sharing the same timestamps.
                const int64_t pts = round * (i % 3 == 1 ? 1152 : 40) + (i % 5);
                // In later rounds the odd streams have frames without the key flag, so codes with
                // and without it are used.
                packets.push_back({i, pts, round == 0 || i % 2 == 0,
                                   payload(size, static_cast<uint8_t>(i + round), head)});
            }
        for (const TestPacket &p : packets) {
            Packet *pkt = make_packet(p, p.pts);
            ASSERT_EQ(mux.write_packet(pkt), 0);
            packet_free(&pkt);
        }
        ASSERT_EQ(mux.write_trailer(), 0);
        uint8_t *buf;
        const int size = io_close_dyn_buf(out, &buf);
        MemorySource src(std::vector<uint8_t>(buf, buf + size));
        mem_free(buf);
        Demuxer d;
        d.pb = src.io;
        ASSERT_EQ(d.read_header(), 0);
        ASSERT_EQ(d.streams.size(), static_cast<size_t>(n));
        EXPECT_EQ(d.streams[2].par->codec_id, CODEC_ID_TEXT);
        EXPECT_EQ(read_all(d), packets) << n;
    }
}

} // namespace

namespace {

TEST(NutFile, SideDataTravelsInVersionFourFrames)
{
    TwoStreamFile f;
    // This mode writes version 4, the version whose frames can carry side data.
    f.mux.syncpoints = SYNCPOINTS_TIMESTAMPED;
    f.mux.experimental_allowed = true;
    ASSERT_EQ(f.mux.write_header(), 0);
    const TestPacket plain{0, 0, true, payload(300, 5, {0, 0, 1, 0xB0})};
    Packet *pkt = make_packet(plain, 0);
    const uint8_t palette[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy_n(palette, 8, packet_new_side_data(pkt, PKT_DATA_PALETTE, 8));
    std::copy_n(palette, 3, packet_new_side_data(pkt, PKT_DATA_NEW_EXTRADATA, 3));
    // The first two values are the counts to skip at the start and to discard at the end; they
    // come back as 100 and 7 below.
    SkipSamples skip{100, 7, 0, 0};
    skip_samples_write(packet_new_side_data(pkt, PKT_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE), skip);
    const uint8_t change[] = {12, 0, 0, 0, 0x80, 0xBB, 0, 0, 64, 0, 0, 0, 32, 0, 0, 0};
    std::copy_n(change, sizeof change,
                packet_new_side_data(pkt, PKT_DATA_PARAM_CHANGE, sizeof change));
    std::copy_n(palette, 4, packet_new_side_data(pkt, PKT_DATA_A53_CC, 4));
    ASSERT_EQ(f.mux.write_packet(pkt), 0);
    packet_free(&pkt);
    // A plain frame after the one with side data shows that the reader found the exact end of the
    // blocks and the data.
    const TestPacket next{0, 2048, false, payload(100, 6)};
    ASSERT_EQ(f.write(next), 0);
    ASSERT_EQ(f.mux.write_trailer(), 0);

    MemorySource src(f.finish());
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    LogCapture log;
    Packet *got = packet_alloc();
    ASSERT_EQ(d.read_packet(got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got->data, got->data + got->size), plain.data);
    size_t size;
    const uint8_t *sd = packet_get_side_data(got, PKT_DATA_PALETTE, &size);
    ASSERT_TRUE(sd);
    EXPECT_EQ(std::vector<uint8_t>(sd, sd + size), std::vector<uint8_t>(palette, palette + 8));
    sd = packet_get_side_data(got, PKT_DATA_NEW_EXTRADATA, &size);
    ASSERT_TRUE(sd);
    EXPECT_EQ(size, 3u);
    sd = packet_get_side_data(got, PKT_DATA_SKIP_SAMPLES, &size);
    ASSERT_TRUE(sd);
    SkipSamples back{};
    ASSERT_EQ(skip_samples_read(sd, size, &back), 0);
    EXPECT_EQ(back.skip_start, 100u);
    EXPECT_EQ(back.discard_end, 7u);
    sd = packet_get_side_data(got, PKT_DATA_PARAM_CHANGE, &size);
    ASSERT_TRUE(sd);
    EXPECT_EQ(std::vector<uint8_t>(sd, sd + size), std::vector<uint8_t>(change, change + 16));
    // This kind has no name of its own in the format. It is written as user data, and the reader
    // skips it with the message checked next.
    EXPECT_FALSE(packet_get_side_data(got, PKT_DATA_A53_CC, &size));
    EXPECT_EQ(LogCapture::count("Unknown data UserDataZmfm63.1.100-SD-23 / bin\n"), 1)
        << LogCapture::text();
    packet_unref(got);
    ASSERT_EQ(d.read_packet(got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got->data, got->data + got->size), next.data);
    packet_free(&got);
}

} // namespace

namespace {

// Writes one string item. The -1 stands where a number would, and says that a string follows.
void put_item(ByteWriter &w, std::string_view name, std::string_view value)
{
    w.put_str(name);
    w.put_s(-1);
    w.put_str(value);
}

TEST(NutInfo, ItemsAreKeptSkippedOrInterpreted)
{
    struct Case {
        uint64_t stream_id_plus1;
        std::vector<std::pair<std::string, std::string>> items;
    };
    ByteWriter info;
    info.put_v(0); // the whole file
    info.put_s(0);
    info.put_v(0);
    info.put_v(0);
    // The number of items written below, which the reader needs to find the end of the list. It
    // has to be changed along with them.
    info.put_v(9);
    put_item(info, std::string(300, 'k'), "long name");
    put_item(info, "long value", std::string(2000, 'v'));
    // 255 and 1023 characters are kept, while the name of 300 and the value of 2000 above are
    // dropped. A dropped item must still be read to its end, or the items after it would be
    // misread.
    put_item(info, std::string(255, 'n'), std::string(1023, 'w'));
    put_item(info, "uses", "something");
    put_item(info, "Disposition", "karaoke");
    put_item(info, "Disposition", "sideways");
    put_item(info, "Author", "Me");
    info.put_str("typed");
    // A -2 says that the name of a type comes before the value. The type UTF-8 is treated like a
    // plain string, so this item is kept.
    info.put_s(-2);
    info.put_str("UTF-8");
    info.put_str("value");
    info.put_str("number");
    info.put_s(42);
    MemorySource src(hand_made_file(3, false, {1, 25}, {1, 0, 3, 0xAA, 0xBB, 0xCC}, &info));
    Demuxer d;
    d.pb = src.io;
    LogCapture log;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(LogCapture::count("unknown disposition type 'sideways'\n"), 1);
    // What remains is the long but allowed name, "artist", which "Author" is turned into, and
    // "typed". The known disposition becomes a flag of the stream, and the unknown one is only
    // reported.
    EXPECT_EQ(dict_count(d.metadata), 3);
    EXPECT_EQ(meta(d.metadata, "artist"), "Me");
    EXPECT_EQ(meta(d.metadata, "typed"), "value");
    EXPECT_EQ(meta(d.metadata, std::string(255, 'n').c_str()), std::string(1023, 'w'));
    EXPECT_EQ(d.streams[0].disposition, 0x20);
}

TEST(NutInfo, FrameRatesAndStreamIds)
{
    for (const char *rate : {"25/1", "1000/1", "-5/1"}) {
        ByteWriter info;
        info.put_v(1);
        info.put_s(0);
        info.put_v(0);
        info.put_v(0);
        info.put_v(1);
        put_item(info, "r_frame_rate", rate);
        MemorySource src(hand_made_file(3, false, {1, 25}, {1, 0, 3, 0xAA, 0xBB, 0xCC}, &info));
        Demuxer d;
        d.pb = src.io;
        ASSERT_EQ(d.read_header(), 0);
        // Of the three rates only 25/1 is taken over. The too high and the negative one leave the
        // frame rate at 0, and the header still reads without an error.
        EXPECT_EQ(d.streams[0].r_frame_rate.num, std::string(rate) == "25/1" ? 25 : 0) << rate;
    }
    ByteWriter info;
    // Stream numbers are stored plus one, with 0 for the whole file, so 2 means stream 1. The
    // hand-made file has only stream 0, and the bad reference is reported without failing the
    // header.
    info.put_v(2);
    for (int i = 0; i < 4; i++)
        info.put_v(0);
    MemorySource src(hand_made_file(3, false, {1, 25}, {1, 0, 3, 0xAA, 0xBB, 0xCC}, &info));
    Demuxer d;
    d.pb = src.io;
    LogCapture log;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(LogCapture::count("Error stream_id_plus1 is (2)\n"), 1);
}

// The chroma siting and colour range of pictures, which the stream header has no field for,
// travel as stream info items and come back as parameters, not as metadata. A value this reader
// does not know leaves the property unset.
TEST(NutInfo, PicturePropertiesRoundTrip)
{
    TwoStreamFile f;
    f.video.par->chroma_location = CHROMA_LOC_LEFT;
    f.video.par->color_range = COLOR_RANGE_PC;
    ASSERT_EQ(f.mux.write_header(), 0);
    MemorySource src(f.write_all(two_stream_packets(1)));
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(d.streams[0].par->chroma_location, CHROMA_LOC_LEFT);
    EXPECT_EQ(d.streams[0].par->color_range, COLOR_RANGE_PC);
    // The property was moved into the parameters, so it must not show up a second time as
    // metadata.
    EXPECT_EQ(meta(d.streams[0].metadata, "chroma_location"), "");
    EXPECT_EQ(meta(d.streams[0].metadata, "language"), "eng");
    EXPECT_EQ(d.streams[1].par->color_range, COLOR_RANGE_UNSPECIFIED);

    ByteWriter info;
    info.put_v(1);
    info.put_s(0);
    info.put_v(0);
    info.put_v(0);
    info.put_v(2);
    put_item(info, "color_range", "bogus");
    put_item(info, "chroma_location", "topleft");
    MemorySource hand(hand_made_file(3, false, {1, 25}, {1, 0, 3, 0xAA, 0xBB, 0xCC}, &info));
    Demuxer h;
    h.pb = hand.io;
    ASSERT_EQ(h.read_header(), 0);
    EXPECT_EQ(h.streams[0].par->color_range, COLOR_RANGE_UNSPECIFIED);
    EXPECT_EQ(h.streams[0].par->chroma_location, CHROMA_LOC_TOPLEFT);
    // Neither item is left in the metadata, not even the one whose value was not understood.
    EXPECT_EQ(dict_count(h.streams[0].metadata), 0);
}

// A file without an index, then a hand-made index over two syncpoints.
std::vector<uint8_t> with_index(const std::vector<uint64_t> &runs)
{
    TwoStreamFile f;
    // Without the muxer's own index the one built below is the last packet of the file, where the
    // reader looks for it.
    f.mux.write_index = false;
    EXPECT_EQ(f.mux.write_header(), 0);
    auto bytes = f.write_all(two_stream_packets(1));
    ByteWriter index;
    index.put_v(2); // max_pts 1 in time base 0
    index.put_v(2);
    // The distances of the two syncpoints, each from the one before, in units of 16 bytes: the
    // first lies at 32 and the second at 64. These need not be real syncpoints, because the tests
    // look at the index entries and do not seek.
    index.put_v(2);
    index.put_v(2);
    for (uint64_t v : runs)
        index.put_v(v);
    // The last field is the length of the whole index packet, by which a reader at the end of the
    // file steps back to its start. The 8 adds this field itself, which is not yet in the bytes
    // being measured.
    index.put_u64be(
        static_cast<uint64_t>(packet_length(static_cast<int64_t>(index.bytes.size()) + 8)));
    IOContext *out;
    io_open_dyn_buf(&out);
    put_packet(out, NUT_INDEX_STARTCODE, index);
    uint8_t *buf;
    const int n = io_close_dyn_buf(out, &buf);
    bytes.insert(bytes.end(), buf, buf + n);
    mem_free(buf);
    return bytes;
}

TEST(NutIndex, MalformedRunsAreReported)
{
    struct Case {
        std::vector<uint64_t> runs;
        const char *message;
    };
    // The lowest bit of a run tells its kind. In 13, or 1 + 4 * 3, it is set, the next bit is the
    // flag 0 and the rest is a length of 3, which exceeds the places for two syncpoints. An even
    // value holds flags bit by bit below a marking top bit: 2 leaves only the marker, and 2 *
    // 0b11111 has four flags where three fit. The 7 puts a key frame before the first syncpoint.
    const Case cases[] = {
        {{7, 5}, "keyframe before first syncpoint in index\n"},
        {{1 + 4 * 3}, "index overflow A 0 + 3 >= 3\n"},
        {{2}, "index: x 1 is invalid\n"},
        {{2 * 0b11111}, "index overflow B\n"},
    };
    for (const Case &c : cases) {
        MemorySource src(with_index(c.runs));
        Demuxer d;
        d.pb = src.io;
        LogCapture log;
        // A bad index is reported but does not make the file unreadable; the demuxer goes on as if
        // there were none.
        ASSERT_EQ(d.read_header(), 0);
        EXPECT_EQ(LogCapture::count(c.message), 1) << LogCapture::text();
        EXPECT_EQ(LogCapture::count("no index at the end\n"), 1);
    }
    // Well-formed: stream 0 has a key frame after the first syncpoint at pts 5, stream 1 none.
    MemorySource src(with_index({1 + 4 * 1, 6, 1 + 4 * 2}));
    Demuxer d;
    d.pb = src.io;
    ASSERT_EQ(d.read_header(), 0);
    ASSERT_EQ(d.streams[0].index.size(), 1u);
    // The run 5 is a length of 1 with flag 0, so the key frame falls in the place after the first
    // syncpoint. Its pts is stored as the distance from the last one, which starts at -1, so 6
    // gives 5.
    EXPECT_EQ(d.streams[0].index[0].ts, 5);
    EXPECT_EQ(d.streams[0].index[0].pos, 32);
    EXPECT_TRUE(d.streams[1].index.empty());
}

} // namespace

namespace {

TEST(NutFile, HeadersRepeatAtEightMebibytes)
{
    TwoStreamFile f;
    f.mux.streams.pop_back();
    ASSERT_EQ(f.mux.write_header(), 0);
    std::vector<TestPacket> packets;
    // 300 frames of 30000 bytes are 9000000 bytes, just past the 8388608 at which the headers are
    // repeated.
    for (int i = 0; i < 300; i++)
        packets.push_back({0, i * 2048LL, i % 25 == 0, payload(30000, static_cast<uint8_t>(i))});
    const auto bytes = f.write_all(packets);
    ASSERT_GT(bytes.size(), 9000000u);
    MemorySource src(bytes);
    std::vector<int64_t> mains;
    // Collects the position of each main header, searching on from the last match until none is
    // left.
    for (int64_t pos; (pos = find_startcode(src.io, NUT_MAIN_STARTCODE, -1)) >= 0;)
        mains.push_back(pos);
    // One at the start, one past 8 MiB and one from the trailer, which adds sets until there are
    // three.
    ASSERT_EQ(mains.size(), 3u);
    EXPECT_LT(mains[0], 100);
    EXPECT_GE(mains[1], 8 << 20);
    // Headers go between frames, so the repeat can be late by about one frame of 30000 bytes.
    EXPECT_LT(mains[1], (8 << 20) + 40000);
    MemorySource again(bytes);
    Demuxer d;
    d.pb = again.io;
    ASSERT_EQ(d.read_header(), 0);
    EXPECT_EQ(read_all(d), packets);
    EXPECT_EQ(meta(d.streams[0].metadata, "language"), "eng");
}

} // namespace

namespace {

TEST(NutFormats, SyncpointOptionNeedsExperimentalStrictness)
{
    // The default strictness has to refuse the option, and -2 allows it.
    for (int strict : {0, -2}) {
        FormatContext *o = nullptr;
        ASSERT_EQ(alloc_output_context(&o, nullptr, "nut", nullptr), 0);
        ASSERT_EQ(io_open_dyn_buf(&o->pb), 0);
        ASSERT_TRUE(o->priv_data);
        // The options belong to the muxer's private data and have to be set before write_header,
        // which acts on them.
        EXPECT_EQ(opt_set(o->priv_data, "syncpoints", "timestamped", 0), 0);
        EXPECT_EQ(opt_set(o->priv_data, "write_index", "0", 0), 0);
        o->strict_std_compliance = strict;
        Stream *st = new_stream(o);
        st->codecpar->codec_type = MEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = CODEC_ID_PCM_U8;
        st->codecpar->sample_rate = 8000;
        st->codecpar->ch_layout.nb_channels = 1;
        LogCapture log;
        const int ret = write_header(o, nullptr);
        if (strict == 0) {
            EXPECT_EQ(ret, ERR_EXPERIMENTAL);
            EXPECT_EQ(LogCapture::count("The additional syncpoint modes require version 4"), 1);
        } else {
            EXPECT_GE(ret, 0);
            Packet *pkt = make_packet({0, 0, true, payload(80, 1)}, 0);
            EXPECT_EQ(av_interleaved_write_frame(o, pkt), 0);
            packet_free(&pkt);
            EXPECT_EQ(write_trailer(o), 0);
            uint8_t *buf;
            // The buffer still belongs to o->pb here, so the bytes are copied and not freed;
            // io_free_dyn_buf below releases it in both cases.
            const int size = io_get_dyn_buf(o->pb, &buf);
            const std::vector<uint8_t> bytes(buf, buf + size);
            EXPECT_EQ(count_startcodes(bytes, NUT_INDEX_STARTCODE), 0);
            MemorySource src(bytes);
            Demuxer d;
            d.pb = src.io;
            ASSERT_EQ(d.read_header(), 0);
            EXPECT_EQ(d.tables().version, 4);
            EXPECT_EQ(d.tables().flags, NUT_BROADCAST);
        }
        io_free_dyn_buf(&o->pb);
        format_free_context(o);
    }
}

} // namespace

namespace {

// Puts the first character in the lowest byte: "HEVC" gives 0x43564548. The parameter takes
// exactly four characters and the closing zero, so a string of another length does not compile.
constexpr uint32_t tag_of(const char (&t)[5])
{
    // The casts to uint8_t keep a char with the high bit set from spreading its sign, and the one
    // to uint32_t lets the last character reach the top bit without signed overflow.
    return uint8_t(t[0]) | uint8_t(t[1]) << 8 | uint8_t(t[2]) << 16 | uint32_t(uint8_t(t[3])) << 24;
}

TEST(NutTags, OwnTablesComeBeforeAndAfterTheSharedOnes)
{
    struct Case {
        // A `wanted` of 0 asks for the default tag of the codec. Another value is used if it is a
        // tag of that codec, and otherwise gives way to the default, as with FMP4 for raw video.
        int codec_id;
        uint32_t wanted, written;
    };
    const Case cases[] = {
        {CODEC_ID_HEVC, 0, tag_of("HEVC")}, // own video tags before bitmap "hev1"
        {CODEC_ID_HEVC, tag_of("hvc1"), tag_of("hvc1")},
        {CODEC_ID_MPEG4, 0, tag_of("FMP4")},        // only in the bitmap tags
        {CODEC_ID_PCM_S16LE, 0, tag_of("PSD\x10")}, // own raw audio before wave 0x0001
        {CODEC_ID_PCM_S16LE, 0x0001, 0x0001},
        {CODEC_ID_PCM_ALAW, 0, 0x0006}, // wave tags before own "ALAW"
        {CODEC_ID_PCM_ALAW, tag_of("ALAW"), tag_of("ALAW")},
        {CODEC_ID_MP2, 0, 0x0050},
        {CODEC_ID_MP3, 0, 0x0055},
        {CODEC_ID_OPUS, 0, tag_of("Opus")},
        {CODEC_ID_TEXT, 0, tag_of("UTF8")},
        {CODEC_ID_RAWVIDEO, tag_of("I420"), tag_of("I420")},
        {CODEC_ID_RAWVIDEO, tag_of("YV12"), tag_of("YV12")},
        {CODEC_ID_RAWVIDEO, tag_of("FMP4"), tag_of("RGB\x0F")},
        {CODEC_ID_PCM_S16BE_PLANAR, 0, tag_of("\x10PSP")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(codec_tag_for(c.codec_id, c.wanted), c.written) << c.codec_id;
        // What was written has to lead back to the same codec, even where tables overlap.
        EXPECT_EQ(codec_id_for_tag(c.written), c.codec_id) << c.codec_id;
    }
    EXPECT_EQ(codec_id_for_tag(tag_of("MP3 ")), CODEC_ID_MP3);
    EXPECT_EQ(codec_id_for_tag(tag_of("wvpk")), CODEC_ID_WAVPACK);
    EXPECT_EQ(codec_id_for_tag(tag_of("zzzz")), CODEC_ID_NONE);
}

TEST(NutTags, NoTableListsARowTwice)
{
    // A null pointer ends the list of tables and a zero id ends each table. Several tags for one
    // codec, or one tag for several, are allowed; only the same pair twice within one table fails.
    for (int t = 0; nut_codec_tags[t]; t++)
        for (const CodecTagEntry *e = nut_codec_tags[t]; e->id; e++)
            for (const CodecTagEntry *f = e + 1; f->id; f++)
                EXPECT_FALSE(e->id == f->id && e->tag == f->tag) << t << " " << e->tag;
}

} // namespace

namespace {

using Bytes = std::vector<uint8_t>;

// Side data of one type as a packet carries it.
struct SideData {
    int type;
    Bytes bytes;
    bool operator==(const SideData &) const = default;
};

// Sorts by type, so that the order in which the reader attaches the blocks does not matter to the
// comparison.
std::vector<SideData> side_data_of(const Packet *pkt)
{
    std::vector<SideData> out;
    for (int i = 0; i < pkt->side_data_elems; i++) {
        const PacketSideData &sd = pkt->side_data[i];
        out.push_back({sd.type, Bytes(sd.data, sd.data + sd.size)});
    }
    std::sort(out.begin(), out.end(),
              [](const SideData &a, const SideData &b) { return a.type < b.type; });
    return out;
}

Bytes skip_bytes(SkipSamples s)
{
    Bytes b(SKIP_SAMPLES_SIZE);
    skip_samples_write(b.data(), s);
    return b;
}

// A demuxer over bytes in memory.
struct Opened {
    // Declared before the demuxer, which borrows its io, so that the demuxer is destroyed first.
    MemorySource src;
    Demuxer d;
    explicit Opened(Bytes bytes) : src(std::move(bytes)) { d.pb = src.io; }
};

TEST(NutSideData, EveryCarriedKindRoundTrips)
{
    struct Case {
        // `read` is what should come back, which is empty for kinds that are not carried.
        std::vector<SideData> written, read;
    };
    // Keys and values in turn, each ended by a zero byte: k is v, and title is "A b".
    const Bytes strings = {'k', 0, 'v', 0, 't', 'i', 't', 'l', 'e', 0, 'A', ' ', 'b', 0};
    const Bytes addition = {0, 0, 0, 0, 0, 0, 1, 2, 0xDE, 0xAD};
    const Case cases[] = {
        {{{PKT_DATA_PALETTE, {1, 2, 3, 4, 5, 6, 7, 8}}},
         {{PKT_DATA_PALETTE, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        {{{PKT_DATA_NEW_EXTRADATA, {9, 8, 7}}}, {{PKT_DATA_NEW_EXTRADATA, {9, 8, 7}}}},
        {{{PKT_DATA_PARAM_CHANGE, {4, 0, 0, 0, 0x44, 0xAC, 0, 0}}},
         {{PKT_DATA_PARAM_CHANGE, {4, 0, 0, 0, 0x44, 0xAC, 0, 0}}}},
        {{{PKT_DATA_PARAM_CHANGE, {8, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0}}},
         {{PKT_DATA_PARAM_CHANGE, {8, 0, 0, 0, 64, 0, 0, 0, 48, 0, 0, 0}}}},
        // Channel counts are not carried, and a block too short for its flags gives nothing.
        {{{PKT_DATA_PARAM_CHANGE, {1, 0, 0, 0, 2, 0, 0, 0}}}, {}},
        {{{PKT_DATA_PARAM_CHANGE, {8, 0, 0, 0, 64, 0}}}, {}},
        // The reasons of skip samples stay behind.
        {{{PKT_DATA_SKIP_SAMPLES, skip_bytes({1024, 77, 1, 2})}},
         {{PKT_DATA_SKIP_SAMPLES, skip_bytes({1024, 77, 0, 0})}}},
        {{{PKT_DATA_MATROSKA_BLOCKADDITIONAL, addition}},
         {{PKT_DATA_MATROSKA_BLOCKADDITIONAL, addition}}},
        {{{PKT_DATA_STRINGS_METADATA, strings}}, {{PKT_DATA_STRINGS_METADATA, strings}}},
        // Other kinds, and metadata that is no dictionary, are user data that readers skip.
        {{{PKT_DATA_A53_CC, {1, 2}}}, {}},
        {{{PKT_DATA_STRINGS_METADATA, {'k', 0, 'v'}}}, {}},
        {{{PKT_DATA_PALETTE, {5}},
          {PKT_DATA_SKIP_SAMPLES, skip_bytes({0, 9, 0, 0})},
          {PKT_DATA_STRINGS_METADATA, strings},
          {PKT_DATA_A53_CC, {3}}},
         {{PKT_DATA_PALETTE, {5}},
          {PKT_DATA_SKIP_SAMPLES, skip_bytes({0, 9, 0, 0})},
          {PKT_DATA_STRINGS_METADATA, strings}}},
    };
    TwoStreamFile f;
    f.mux.streams.pop_back();
    f.mux.syncpoints = SYNCPOINTS_TIMESTAMPED;
    f.mux.experimental_allowed = true;
    // With this set the user data names have no version number in them, so the messages checked at
    // the end stay the same from release to release.
    f.mux.bitexact = true;
    ASSERT_EQ(f.mux.write_header(), 0);
    std::vector<TestPacket> packets;
    for (size_t i = 0; i < std::size(cases); i++) {
        packets.push_back({0, static_cast<int64_t>(i) * 2048, i % 3 == 0,
                           payload(50 + i * 40, static_cast<uint8_t>(i), {0, 0, 1, 0xB6})});
        Packet *pkt = make_packet(packets.back(), packets.back().pts);
        for (const SideData &sd : cases[i].written)
            std::copy(sd.bytes.begin(), sd.bytes.end(),
                      packet_new_side_data(pkt, sd.type, sd.bytes.size()));
        ASSERT_EQ(f.mux.write_packet(pkt), 0);
        packet_free(&pkt);
    }
    ASSERT_EQ(f.mux.write_trailer(), 0);
    LogCapture log;
    Opened file(f.finish());
    ASSERT_EQ(file.d.read_header(), 0);
    Packet *got = packet_alloc();
    // The cases share one file, a packet each, so a block that is read wrongly would also upset
    // the packets after it.
    for (size_t i = 0; i < std::size(cases); i++) {
        ASSERT_EQ(file.d.read_packet(got), 0) << i;
        EXPECT_EQ(Bytes(got->data, got->data + got->size), packets[i].data) << i;
        EXPECT_EQ(got->pts, packets[i].pts) << i;
        EXPECT_EQ(side_data_of(got), cases[i].read) << i;
        packet_unref(got);
    }
    packet_free(&got);
    // The closed-caption kind occurs in two cases and the metadata that is no dictionary in one.
    EXPECT_EQ(LogCapture::count("Unknown data UserDataZmfm-SD-23 / bin\n"), 2);
    EXPECT_EQ(LogCapture::count("Unknown data UserDataZmfm-SD-13 / bin\n"), 1);
}

// Items of a side data or metadata block.
struct Items {
    ByteWriter w;
    // Returns the object itself, like the functions after it, so that a block can be written as
    // one chain.
    Items &str(std::string_view name, std::string_view value)
    {
        w.put_str(name);
        w.put_s(-1);
        w.put_str(value);
        return *this;
    }
    // A typed value: the mark -2, the type name "bin", then the length and the bytes.
    Items &bin(std::string_view name, const Bytes &value)
    {
        w.put_str(name);
        w.put_s(-2);
        w.put_str("bin");
        w.put_v(value.size());
        w.put_bytes(value.data(), value.size());
        return *this;
    }
    // The value must not be negative, since negative numbers in this place mark the other kinds of
    // item.
    Items &integer(std::string_view name, int64_t value)
    {
        w.put_str(name);
        w.put_s(value);
        return *this;
    }
    // Writes bare numbers, so a test can claim a length that the data does not have. Values below
    // 128 take one byte each and can therefore also serve as letters.
    Items &raw(std::initializer_list<uint64_t> vs)
    {
        for (uint64_t v : vs)
            w.put_v(v);
        return *this;
    }
};

// A frame with side data and metadata blocks: frame code 1, coded pts 0, the size, the blocks
// with their counts, then the data. `claimed_size` replaces the true size when set.
Bytes frame_with_blocks(uint64_t side_count, const Items &side, uint64_t meta_count,
                        const Items &meta, const Bytes &data, uint64_t claimed_size = 0)
{
    ByteWriter blocks;
    blocks.put_v(side_count);
    blocks.put_bytes(side.w.bytes.data(), side.w.bytes.size());
    blocks.put_v(meta_count);
    blocks.put_bytes(meta.w.bytes.data(), meta.w.bytes.size());
    ByteWriter f;
    f.put_byte(1);
    f.put_v(0);
    // The size of a frame includes its blocks, not just the data. A claim of 0 cannot be
    // expressed, as it selects the true size.
    f.put_v(claimed_size ? claimed_size : blocks.bytes.size() + data.size());
    f.put_bytes(blocks.bytes.data(), blocks.bytes.size());
    f.put_bytes(data.data(), data.size());
    return f.bytes;
}

TEST(NutSideData, HostileBlocksAreBoundedByTheFrame)
{
    struct Case {
        const char *what;
        Bytes frame;
        bool pipe;
        std::vector<SideData> read; // with the packet
        bool dropped;
        const char *message;
    };
    const Bytes data = {0xAA, 0xBB, 0xCC};
    const std::string long_name(300, 'x');
    // A count of 2^40 does not fit the 32-bit field and is expected to become the largest value
    // instead of wrapping to 0.
    Bytes skip_max = skip_bytes({UINT32_MAX, 5, 0, 0});
    // The rows fall into two groups. Where a count or length reaches past the frame or the file,
    // the packet is dropped, because its data can no longer be located. Where an item is only
    // unknown, too long in name or of an unused type, it is skipped and the packet's data still
    // arrives whole.
    const Case cases[] = {
        {"plain", frame_with_blocks(0, {}, 0, {}, data), false, {}, false, nullptr},
        {"huge side count",
         frame_with_blocks(uint64_t{1} << 40, {}, 0, {}, data),
         false,
         {},
         true,
         nullptr},
        {"count past the frame",
         frame_with_blocks(3, Items().integer("Width", 5), 0, {}, data),
         false,
         {},
         true,
         nullptr},
        {"name past the frame",
         frame_with_blocks(1, Items().raw({100}), 0, {}, data),
         false,
         {},
         true,
         "get_str failed while reading sm data\n"},
        {"value past the frame",
         frame_with_blocks(1, Items().raw({1, 'P', s_to_v(-2), 0, 90}), 0, {}, data),
         false,
         {},
         true,
         "get_str failed while reading sm data\n"},
        {"type name past the frame",
         frame_with_blocks(1, Items().raw({1, 'P', s_to_v(-2), 60}), 0, {}, data),
         false,
         {},
         true,
         "get_str failed while reading sm data\n"},
        // Pipe mode does not bound frame sizes: the claimed 2 GiB cost only what the file holds.
        {"value past the file",
         frame_with_blocks(1,
                           Items()
                               .raw({7})
                               .raw({'P', 'a', 'l', 'e', 't', 't', 'e'})
                               .raw({s_to_v(-2), 3, 'b', 'i', 'n', 0x7FFFF000}),
                           0, {}, data, 0x7FFFFF00),
         true,
         {},
         true,
         "get_str failed while reading sm data\n"},
        {"blocks longer than the frame",
         frame_with_blocks(0, {}, 0, {}, {}, 1),
         false,
         {},
         true,
         nullptr},
        {"long names are skipped",
         frame_with_blocks(2, Items().integer(long_name, 5).bin(long_name, {1}), 0, {}, data),
         false,
         {},
         false,
         nullptr},
        {"unknown integer",
         frame_with_blocks(1, Items().integer("Frobs", 3), 0, {}, data),
         false,
         {},
         false,
         "Unknown integer Frobs\n"},
        {"string in the side data",
         frame_with_blocks(1, Items().str("A", "B"), 0, {}, data),
         false,
         {},
         false,
         "Unknown string A / B\n"},
        {"strings in the metadata",
         frame_with_blocks(0, {}, 3, Items().str("A", "B").str("", "none").str("C", ""), data),
         false,
         {{PKT_DATA_STRINGS_METADATA, {'A', 0, 'B', 0, 'C', 0, 0}}},
         false,
         nullptr},
        {"typed values are skipped",
         frame_with_blocks(2, Items().raw({1, 'r', s_to_v(-7), 3}).raw({1, 't', s_to_v(-4), 9}), 0,
                           {}, data),
         false,
         {},
         false,
         nullptr},
        {"codec-specific number with a tail",
         frame_with_blocks(1, Items().bin("CodecSpecificSide12x", {1}), 0, {}, data),
         false,
         {},
         false,
         "Unknown data CodecSpecificSide12x / bin\n"},
        {"skip counts saturate",
         frame_with_blocks(2, Items().integer("SkipStart", int64_t{1} << 40).integer("SkipEnd", 5),
                           0, {}, data),
         false,
         {{PKT_DATA_SKIP_SAMPLES, skip_max}},
         false,
         nullptr},
        {"file ends inside the blocks", Bytes{1, 0, 20, 2, 5, 'W', 'i'}, false, {}, true, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // The side data flag is set for the frame codes, so code 1 now expects the blocks between
        // the size and the data.
        Opened file(hand_made_file(4, c.pipe, {1, 25}, c.frame, nullptr,
                                   FLAG_KEY | FLAG_SIZE_MSB | FLAG_CODED_PTS | FLAG_SM_DATA));
        Demuxer &d = file.d;
        ASSERT_EQ(d.read_header(), 0) << c.what;
        Packet *pkt = packet_alloc();
        const int ret = d.read_packet(pkt);
        if (c.dropped) {
            EXPECT_LT(ret, 0) << c.what;
        } else {
            ASSERT_EQ(ret, 0) << c.what;
            EXPECT_EQ(Bytes(pkt->data, pkt->data + pkt->size), data) << c.what;
            EXPECT_EQ(side_data_of(pkt), c.read) << c.what;
        }
        // Rows without a message are judged by the result alone.
        if (c.message)
            EXPECT_EQ(LogCapture::count(c.message), 1) << c.what << LogCapture::text();
        packet_free(&pkt);
    }
}

} // namespace

namespace {

Bytes packet_bytes(uint64_t startcode, const ByteWriter &payload)
{
    IOContext *out;
    EXPECT_EQ(io_open_dyn_buf(&out), 0);
    put_packet(out, startcode, payload);
    uint8_t *buf;
    const int n = io_close_dyn_buf(out, &buf);
    Bytes bytes(buf, buf + std::max(n, 0));
    mem_free(buf);
    return bytes;
}

TEST(NutInfo, ChaptersAndMetadataLaterInTheFileReachTheContext)
{
    ByteWriter chapter;
    chapter.put_v(0);
    // A chapter number other than 0 makes this info packet a chapter and not plain metadata.
    chapter.put_s(1);
    chapter.put_v(25); // start 25 in time base 0
    chapter.put_v(50);
    chapter.put_v(1);
    put_item(chapter, "title", "Later");
    ByteWriter stream_info;
    stream_info.put_v(1);
    for (int i = 0; i < 3; i++)
        stream_info.put_v(0);
    stream_info.put_v(1);
    put_item(stream_info, "X-Language", "fra");
    // The info packets lie between two frames, so the reader meets them only when it goes on from
    // the first frame to the second, whose code is 1, coded pts 1 and size 1.
    Bytes tail = {1, 0, 3, 0xAA, 0xBB, 0xCC};
    for (const Bytes &b : {packet_bytes(NUT_INFO_STARTCODE, chapter),
                           packet_bytes(NUT_INFO_STARTCODE, stream_info), Bytes{1, 1, 1, 0xDD}})
        tail.insert(tail.end(), b.begin(), b.end());
    const auto dir =
        std::filesystem::temp_directory_path() / ("zm_nut_info_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "late.nut").string();
    const Bytes file = hand_made_file(3, false, {1, 25}, tail);
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_TRUE(fp);
    fwrite(file.data(), 1, file.size(), fp);
    fclose(fp);

    FormatContext *s = nullptr;
    ASSERT_EQ(format_open_input(&s, path.c_str(), nullptr, nullptr), 0);
    // Opening the file has not gone past the first frame yet, so the chapter is still unknown; it
    // appears once the packets are read.
    EXPECT_EQ(s->chapter_count, 0u);
    const auto got = read_all([&](Packet *pkt) { return read_frame(s, pkt); });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data, Bytes{0xDD});
    ASSERT_EQ(s->chapter_count, 1u);
    const Chapter *ch = s->chapters[0];
    EXPECT_EQ(ch->id, 1);
    EXPECT_EQ(ch->start, 25);
    // The packet stores a start and a length, so the end is 25 + 50.
    EXPECT_EQ(ch->end, 75);
    EXPECT_EQ(ch->time_base.den, 25);
    EXPECT_EQ(meta(ch->metadata, "title"), "Later");
    // The X- in front of the name is removed, and the item lands in the stream's metadata under
    // the usual key.
    EXPECT_EQ(meta(s->streams[0]->metadata, "language"), "fra");
    // Tells a caller that the metadata changed after the file was opened.
    EXPECT_TRUE(s->streams[0]->event_bits & STREAM_EVENT_METADATA_UPDATED);
    close_input(&s);
    std::filesystem::remove_all(dir);
}

} // namespace

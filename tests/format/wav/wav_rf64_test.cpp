// RF64: reading the 64-bit sizes of "ds64", and the muxer's "rf64" modes on files past the 32-bit
// limit (lowered by the test hook, or a real 4 GiB stream into a sink that keeps only the header).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "tests/format/container_io.h"
#include "format/io/io_context.h"
#include "format/wav/wav_header.h"
#include "tests/format/format_test_support.h"
#include "tests/format/wav/riff_bytes.h"
#include "util/audio/channel_layout.h"
#include "util/error.h"

namespace {

using zm::test::read_bytes;
using zm::test::TempDir;
using zm::test::write_file;
using zm_test::audio_stream;
using zm_test::demux_file;
using zm_test::mux_file;
using zm_test::ramp;
using namespace zm_test::riff;

// In a 64-bit size field this value means "no size given", as kUnset does in a 32-bit one; the
// reading tests then expect the samples to run to the end of the input.
constexpr uint64_t kUnset64 = UINT64_MAX;

// Joins two little-endian 32-bit words, low word first. The high word is widened before the shift,
// because shifting a 32-bit value by 32 is undefined. No bound is checked here, so the tests first
// make sure the file was written.
uint64_t le64_at(const std::vector<uint8_t> &b, size_t at)
{
    return le32_at(b, at) | uint64_t(le32_at(b, at + 4)) << 32;
}

// Copies four bytes without a bound check, so `b` must hold at least at + 4 bytes.
std::string tag_at(const std::vector<uint8_t> &b, size_t at)
{
    return std::string(b.begin() + at, b.begin() + at + 4);
}

// The three sizes go into the chunk in this order. `size` is the length the chunk body is given:
// 28 is 8 + 8 + 8 bytes plus the 4-byte table count, and a smaller value cuts the body short.
struct Ds64Fields {
    uint64_t riff, data, samples;
    uint32_t size = 28;
};

// Builds a stereo 16-bit file by hand, so that the ds64 sizes, the 32-bit data field and the real
// number of sample bytes can contradict each other. A null `ds64` leaves the chunk out. The
// samples are written raw rather than through chunk(), which leaves `data_field` free to hold
// something other than their length.
std::vector<uint8_t> rf64_file(const char *tag, const Ds64Fields *ds64, uint32_t data_field,
                               const std::vector<uint8_t> &data)
{
    Bytes b;
    b.tag(tag).u32(kUnset).tag("WAVE");
    if (ds64) {
        Bytes body;
        body.u64(ds64->riff).u64(ds64->data).u64(ds64->samples).u32(0);
        // With size 20 the body keeps the first two sizes and just half of the sample count; 28
        // leaves it as it is.
        body.b.resize(ds64->size);
        b.chunk("ds64", body.b);
    }
    b.chunk("fmt ", fmt_body({WAVE_FORMAT_PCM, 2, 8000, 16}));
    b.tag("data").u32(data_field).raw(data);
    b.chunk("JUNK", ramp(30)); // a chunk after the samples, which a data size must stop before
    return b.b;
}

// Blocks are 4 bytes. With 1000 bytes of samples followed by a JUNK chunk of 8 + 30 bytes, 1038
// bytes lie after the data header. A size that is missing, zero or too large therefore gives 1036
// bytes, which is 259 whole blocks, with the 2 odd bytes dropped.
TEST(WavRf64, Ds64SizesDecideWhereTheSamplesEnd)
{
    const auto data = ramp(1000);
    const uint64_t riff = 2000;
    struct Case {
        const char *what;
        const char *tag;
        bool has_ds64;
        Ds64Fields ds64;
        uint32_t data_field;
        size_t payload;   // bytes read: whole blocks
        int64_t duration; // in samples
    };
    // The duration is the smaller of the ds64 sample count and what the data holds: 600 bytes are
    // 150 samples, so a count of 120 stands and one of 1000 is cut to 150. A real 32-bit size wins
    // over ds64, as 400 does over 600, and a RIFF tag makes the reader pass over ds64 altogether.
    const Case cases[] = {
        {"ds64 data size and sample count", "RF64", true, {riff, 600, 120}, kUnset, 600, 120},
        {"ds64 sample count beyond the data", "RF64", true, {riff, 600, 1000}, kUnset, 600, 150},
        {"BW64", "BW64", true, {riff, 800, 200}, kUnset, 800, 200},
        {"ds64 larger than the file", "RF64", true, {riff, 1ull << 40, 0}, kUnset, 1036, 259},
        {"ds64 data size unset", "RF64", true, {kUnset64, kUnset64, kUnset64}, kUnset, 1036, 259},
        {"ds64 data size zero", "RF64", true, {0, 0, 0}, kUnset, 1036, 259},
        {"32-bit size given", "RF64", true, {riff, 600, 150}, 400, 400, 100},
        {"no ds64", "RF64", false, {}, kUnset, 1036, 259},
        {"ds64 ignored in RIFF", "RIFF", true, {riff, 600, 150}, kUnset, 1036, 259},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("r.wav"),
                   rf64_file(c.tag, c.has_ds64 ? &c.ds64 : nullptr, c.data_field, data));
        zm_test::LogCapture quiet(LOG_QUIET);
        auto got = demux_file(dir.file("r.wav"));
        ASSERT_EQ(got.open_result, 0);
        ASSERT_EQ(got.payload.size(), c.payload);
        // Where the payload runs on into the JUNK chunk, 1036 bytes against 1000, the comparison
        // stops at the end of the known samples; reading past `data` would be undefined.
        EXPECT_TRUE(std::equal(got.payload.begin(),
                               got.payload.begin() + std::min(c.payload, data.size()),
                               data.begin()));
        EXPECT_EQ(got.durations[0], c.duration);
    }
    // A ds64 of 20 bytes cannot hold its three sizes, so opening must fail rather than use the
    // part that is there. The format is named so that the result comes from the WAVE reader and
    // not from format detection.
    Ds64Fields short_ds64{riff, 600, 150, 20};
    write_file(dir.file("s.wav"), rf64_file("RF64", &short_ds64, kUnset, data));
    EXPECT_EQ(demux_file(dir.file("s.wav"), "wav").open_result, ERR_INVALIDDATA);
}

// A stream of unknown length: nothing bounds the 64-bit data size, which must still not wrap.
TEST(WavRf64, HugeDs64SizeOverAnUnsizedStream)
{
    const auto data = ramp(1000);
    // Adding the offset of the samples to INT64_MAX, or to INT64_MAX - 8, overflows a signed
    // 64-bit end position. 2^62 is a huge size that still leaves room for the sum.
    for (uint64_t claimed : {uint64_t{INT64_MAX}, uint64_t{INT64_MAX} - 8, uint64_t{1} << 62}) {
        SCOPED_TRACE(claimed);
        const Ds64Fields ds64{kUnset64, claimed, kUnset64};
        zm_test::MemorySource src;
        src.data = rf64_file("RF64", &ds64, kUnset, data);
        src.seekable = false;
        IOContext *pb = src.open();
        FormatContext *s = format_alloc_context();
        // The test made the I/O context, so it keeps its own pointer and frees it after
        // close_input, once the demuxer has no more use for it.
        s->pb = pb;
        ASSERT_EQ(format_open_input(&s, "stream.bin", nullptr, nullptr), 0);
        Packet *pkt = packet_alloc();
        size_t got = 0;
        while (read_raw_packet(s, pkt) >= 0) {
            got += static_cast<size_t>(pkt->size);
            packet_unref(pkt);
        }
        packet_free(&pkt);
        close_input(&s);
        // 36 is the part of the 38-byte JUNK chunk that fills whole 4-byte blocks after the 1000
        // sample bytes.
        io_free_context(&pb);
        // Everything up to the end of the stream, the chunk after the samples included.
        EXPECT_EQ(got, data.size() + 36);
    }
}

// Restores the muxer's size limit when a test ends.
struct SizeLimit {
    // Setting the limit in a constructor and 0 in the destructor undoes it even when a failed
    // ASSERT leaves the test early. Otherwise the lowered limit would carry over into write_huge,
    // which needs the real one.
    explicit SizeLimit(int64_t limit) { zm::detail::wav_set_size_limit(limit); }
    ~SizeLimit() { zm::detail::wav_set_size_limit(0); }
};

// The muxer's result is kept beside the bytes, so that a test can check it before it looks into
// the header.
struct Written {
    int result;
    std::vector<uint8_t> bytes;
};

// Writes `bytes` bytes of a stereo ramp as one packet and reads the file back. A null `rf64` sets
// no option, which tests the muxer's default mode.
Written write_wav(const std::string &path, const char *rf64, int codec_id, size_t bytes)
{
    zm_test::MuxExtras extras;
    if (rf64)
        extras.options = {{"rf64", rf64}};
    extras.options.emplace_back("fflags", "+bitexact"); // no INFO list
    // Bytes per stereo block: two 4-byte floats or two 2-byte integers.
    const int align = codec_id == CODEC_ID_PCM_F32LE ? 8 : 4;
    const int ret = mux_file(
        path, "wav", [&](Stream *st) { audio_stream(st, codec_id, 8000, CH_LAYOUT_STEREO); },
        {ramp(bytes)}, align, extras);
    return {ret, read_bytes(path)};
}

// Both files are larger than the lowered limit of 1000 bytes. The null mode in the first part
// shows that "auto" is the default.
TEST(WavRf64, AutoTurnsTheReservedChunkIntoDs64PastTheLimit)
{
    TempDir dir;
    SizeLimit limit(1000);
    for (int codec : {CODEC_ID_PCM_S16LE, CODEC_ID_PCM_F32LE}) {
        SCOPED_TRACE(codec);
        auto w = write_wav(dir.file("big.wav"), nullptr, codec, 3000);
        ASSERT_EQ(w.result, 0);
        const auto &b = w.bytes;
        EXPECT_EQ(tag_at(b, 0), "RF64");
        EXPECT_EQ(le32_at(b, 4), kUnset);
        // The offsets follow from the layout: the chunk tag is at 12 and its length at 16, then
        // come the RIFF size at 20, the data size at 28 and the sample count at 36. The count is
        // 3000 / 8 = 375 for float stereo and 3000 / 4 = 750 for 16-bit stereo.
        ASSERT_EQ(tag_at(b, 12), "ds64");
        EXPECT_EQ(le32_at(b, 16), 28u);
        EXPECT_EQ(le64_at(b, 20), b.size() - 8);
        EXPECT_EQ(le64_at(b, 28), 3000u);
        EXPECT_EQ(le64_at(b, 36), codec == CODEC_ID_PCM_F32LE ? 375u : 750u);
        // Built from iterators, the string keeps the zero bytes of the header, so find() can
        // search past them. The first match lies in the header, ahead of the samples.
        const std::string text(b.begin(), b.end());
        const size_t data = text.find("data");
        EXPECT_EQ(le32_at(b, data + 4), kUnset);
        if (codec == CODEC_ID_PCM_F32LE)
            EXPECT_EQ(le32_at(b, text.find("fact") + 8), kUnset);
        auto got = demux_file(dir.file("big.wav"));
        ASSERT_EQ(got.open_result, 0);
        EXPECT_EQ(got.payload, ramp(3000));
    }
    // Under the limit the reserved room stays a JUNK chunk and the sizes are plain.
    auto w = write_wav(dir.file("small.wav"), "auto", CODEC_ID_PCM_S16LE, 400);
    ASSERT_EQ(w.result, 0);
    EXPECT_EQ(tag_at(w.bytes, 0), "RIFF");
    EXPECT_EQ(le32_at(w.bytes, 4), w.bytes.size() - 8);
    EXPECT_EQ(tag_at(w.bytes, 12), "JUNK");
    // The JUNK body has the same 28 bytes as a ds64 body. That is what lets the muxer turn one
    // into the other in place without moving the chunks behind it.
    EXPECT_EQ(le32_at(w.bytes, 16), 28u);
    EXPECT_EQ(demux_file(dir.file("small.wav")).payload, ramp(400));
}

TEST(WavRf64, AlwaysAndNeverModes)
{
    TempDir dir;
    {
        // This part runs before the limit is lowered: 400 bytes are far below the real one, so the
        // RF64 tag can come from the mode alone.
        auto w = write_wav(dir.file("always.wav"), "always", CODEC_ID_PCM_S16LE, 400);
        ASSERT_EQ(w.result, 0);
        EXPECT_EQ(tag_at(w.bytes, 0), "RF64");
        ASSERT_EQ(tag_at(w.bytes, 12), "ds64");
        EXPECT_EQ(le64_at(w.bytes, 20), w.bytes.size() - 8);
        EXPECT_EQ(le64_at(w.bytes, 28), 400u);
        EXPECT_EQ(demux_file(dir.file("always.wav")).payload, ramp(400));
    }
    // Past the limit without RF64: a warning, and sizes that say "unset" rather than wrap.
    SizeLimit limit(1000);
    zm_test::LogCapture log(LOG_WARNING);
    auto w = write_wav(dir.file("never.wav"), "never", CODEC_ID_PCM_S16LE, 3000);
    ASSERT_EQ(w.result, 0);
    EXPECT_TRUE(zm_test::LogCapture::has("too large for 32-bit WAVE sizes"));
    EXPECT_EQ(tag_at(w.bytes, 0), "RIFF");
    EXPECT_EQ(le32_at(w.bytes, 4), kUnset);
    // With "never" no room is reserved, so the format chunk follows "WAVE" directly.
    EXPECT_EQ(tag_at(w.bytes, 12), "fmt ");
    const std::string text(w.bytes.begin(), w.bytes.end());
    EXPECT_EQ(le32_at(w.bytes, text.find("data") + 4), kUnset);
    EXPECT_EQ(demux_file(dir.file("never.wav")).payload, ramp(3000));
    zm_test::MuxExtras bad;
    // An unknown mode must make muxing fail instead of falling back to a default.
    bad.options = {{"rf64", "sometimes"}};
    EXPECT_LT(mux_file(
                  dir.file("bad.wav"), "wav",
                  [](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_MONO); },
                  {ramp(4)}, 2, bad),
              0);
}

// A pipe cannot seek, so the header cannot be corrected once the samples are out. "auto" then
// writes a plain RIFF header without a JUNK chunk, while "always" writes a ds64 whose data size
// stays unset. Both must still read back to the last sample.
TEST(WavRf64, StreamedOutputsReserveNothingAndStayReadable)
{
    TempDir dir;
    for (const char *mode : {"auto", "always"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("streamed.wav");
        FILE *sink = popen(("cat > '" + path + "'").c_str(), "w");
        ASSERT_NE(sink, nullptr);
        zm_test::MuxExtras extras;
        extras.options = {{"rf64", mode}};
        const int ret = mux_file(
            "pipe:" + std::to_string(fileno(sink)), "wav",
            [](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_STEREO); },
            {ramp(2000)}, 4, extras);
        // pclose waits for cat to end, so the file is complete before it is read. It also comes
        // ahead of the check of `ret`, so a failed write still closes the pipe.
        ASSERT_EQ(pclose(sink), 0);
        ASSERT_EQ(ret, 0);
        const auto b = read_bytes(path);
        const bool rf64 = std::string(mode) == "always";
        EXPECT_EQ(tag_at(b, 0), rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(tag_at(b, 12), rf64 ? "ds64" : "fmt ");
        if (rf64)
            EXPECT_EQ(le64_at(b, 28), kUnset64);
        EXPECT_EQ(demux_file(path).payload, ramp(2000));
    }
}

TEST(WavRf64, SoxReadsOurRf64Files)
{
    if (!zm_test::have_program("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    // 4000 bytes exceed this limit, so "auto" switches to RF64 as well and sox gets that form in
    // both rounds.
    SizeLimit limit(1000);
    for (const char *mode : {"always", "auto"}) {
        SCOPED_TRACE(mode);
        const std::string wav = dir.file("ours.wav"), raw = dir.file("ours.raw");
        auto w = write_wav(wav, mode, CODEC_ID_PCM_S16LE, 4000);
        ASSERT_EQ(w.result, 0);
        ASSERT_EQ(tag_at(w.bytes, 0), "RF64");
        int status = 0;
        const std::string out =
            zm_test::run_command("sox '" + wav + "' -t raw '" + raw + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(read_bytes(raw), ramp(4000));
    }
}

// Keeps the first bytes of what is written and the size of the whole; seekable.
struct HeaderSink {
    // The header fits well inside this many bytes, and dropping the rest lets a test write more
    // than 4 GiB without using disk or memory for it.
    static constexpr int64_t kKept = 4096;
    std::vector<uint8_t> head = std::vector<uint8_t>(kKept);
    int64_t pos = 0, size = 0;

    // Stores the bytes whose position lies below kKept and counts the others. When the muxer seeks
    // back to correct its sizes, the new bytes replace the old ones in `head`.
    static int write(void *opaque, const uint8_t *buf, int n)
    {
        auto *s = static_cast<HeaderSink *>(opaque);
        for (int i = 0; i < n && s->pos + i < kKept; i++)
            s->head[size_t(s->pos + i)] = buf[i];
        s->pos += n;
        // Taking the maximum keeps the full size when the header is rewritten at a low position.
        s->size = std::max(s->size, s->pos);
        return n;
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *s = static_cast<HeaderSink *>(opaque);
        // A size query must answer without moving `pos`.
        if (whence & IO_SEEK_SIZE)
            return s->size;
        whence &= ~IO_SEEK_FORCE;
        s->pos = whence == IO_SEEK_SET   ? offset
                 : whence == IO_SEEK_CUR ? s->pos + offset
                                         : s->size + offset;
        return s->pos;
    }
};

// Streams `total` bytes of samples into the sink through the muxer with the real 32-bit limit.
int write_huge(HeaderSink *sink, const char *rf64, int64_t total)
{
    // Failures are passed along in `ret`: once it is negative the later steps are skipped, but the
    // clean-up at the end still runs.
    FormatContext *s = nullptr;
    int ret = alloc_output_context(&s, nullptr, "wav", nullptr);
    if (ret < 0)
        return ret;
    audio_stream(new_stream(s), CODEC_ID_PCM_S16LE, 48000, CH_LAYOUT_STEREO);
    s->pb = io_alloc_context(nullptr, 0, 1, sink, nullptr, HeaderSink::write, HeaderSink::seek);
    s->pb->seekable = IO_SEEKABLE_NORMAL;
    // The context was created without a buffer, so it has to be given one before the first write.
    io_realloc_buffer(s->pb, 32768);
    Dictionary *options = nullptr;
    dict_set(&options, "rf64", rf64, 0);
    dict_set(&options, "fflags", "+bitexact", 0);
    ret = write_header(s, &options);
    dict_free(&options);
    constexpr int kPacket = 1 << 24;
    Packet *master = packet_alloc();
    Packet *pkt = packet_alloc();
    if (ret >= 0)
        ret = packet_new(master, kPacket);
    if (ret >= 0)
        std::memset(master->data, 0, kPacket);
    // Each round takes a new reference to the one zeroed 16 MiB buffer, so gigabytes pass through
    // without being allocated here. For 2^32 + 2^20 bytes that makes 256 full packets and a last
    // one of 1 MiB. Timestamps count samples, at 4 bytes per stereo block.
    for (int64_t done = 0; ret >= 0 && done < total; done += kPacket) {
        if ((ret = packet_ref(pkt, master)) < 0)
            break;
        pkt->size = int(std::min<int64_t>(kPacket, total - done));
        pkt->pts = pkt->dts = done / 4;
        pkt->duration = pkt->size / 4;
        pkt->flags = PKT_FLAG_KEY;
        ret = av_interleaved_write_frame(s, pkt);
    }
    if (ret >= 0)
        ret = write_trailer(s);
    packet_free(&pkt);
    packet_free(&master);
    io_free_context(&s->pb);
    zm::detail::mux_state_free(s);
    format_free_context(s);
    return ret;
}

// The data size does not fit 32 bits: cut to its low word it would read as 1048576, a believable
// but false size. "auto" must move it into ds64, and "never" must leave the field unset and log a
// warning.
TEST(WavRf64, FilesPastFourGibibytesNeverWrapTheirSizes)
{
    const int64_t total = (int64_t{1} << 32) + (int64_t{1} << 20); // past 2^32 by a MiB
    {
        HeaderSink sink;
        ASSERT_EQ(write_huge(&sink, "auto", total), 0);
        const auto &b = sink.head;
        EXPECT_EQ(tag_at(b, 0), "RF64");
        EXPECT_EQ(le32_at(b, 4), kUnset);
        EXPECT_EQ(tag_at(b, 12), "ds64");
        EXPECT_EQ(int64_t(le64_at(b, 20)), sink.size - 8);
        EXPECT_EQ(int64_t(le64_at(b, 28)), total);
        EXPECT_EQ(int64_t(le64_at(b, 36)), total / 4);
    }
    HeaderSink sink;
    zm_test::LogCapture log(LOG_WARNING);
    ASSERT_EQ(write_huge(&sink, "never", total), 0);
    EXPECT_TRUE(zm_test::LogCapture::has("too large for 32-bit WAVE sizes"));
    const auto &b = sink.head;
    EXPECT_EQ(tag_at(b, 0), "RIFF");
    EXPECT_EQ(le32_at(b, 4), kUnset);
    const std::string text(b.begin(), b.end());
    EXPECT_EQ(le32_at(b, text.find("data") + 4), kUnset);
}

} // namespace

/*
 * Tests the WAVE reader and writer in three ways: headers assembled byte by byte, files that the
 * muxer writes and the demuxer reads back, and files exchanged with sox. Samples are mostly a byte
 * ramp cut into packets, so payloads can be compared byte for byte. One table of codecs and
 * channel masks drives both the round trip and the files handed to sox. The tests with sox as the
 * peer skip themselves when the program is not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "tests/format/container_io.h"
#include "format/io/io_context.h"
#include "format/io/dyn_buffer.h"
#include "format/wav/riff_tags.h"
#include "format/wav/wav_header.h"
#include "tests/format/format_test_support.h"
#include "tests/format/wav/riff_bytes.h"
#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/media_type.h"

namespace {

using zm::test::read_bytes;
using zm::test::TempDir;
using zm::test::write_file;
using zm_test::audio_stream;
using zm_test::demux_file;
using zm_test::mux_file;
using zm_test::ramp;
using namespace zm_test::riff;

// One format chunk and what the demuxer must make of it. `mask` is compared just for the native
// channel order, and `raw_bits` is 0 unless the chunk declares fewer valid bits than its container
// holds.
struct HeaderCase {
    const char *what;
    Fmt fmt;
    int codec_id;
    int order;
    uint64_t mask;
    int raw_bits;
};

TEST(WavHeader, FormatChunksGiveTheirParameters)
{
    // The extensible rows also give the inner format, the speaker mask and, in one row, the valid
    // bits. A mask is used if it has one bit per channel: 0x3F and 0x60F both have six. Mask 0
    // leaves the order unspecified, and 0x7 names three speakers for two channels, so the plain
    // stereo layout replaces it.
    const HeaderCase cases[] = {
        {"pcm u8 mono",
         {WAVE_FORMAT_PCM, 1, 8000, 8},
         CODEC_ID_PCM_U8,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_MONO,
         0},
        {"pcm s16 stereo",
         {WAVE_FORMAT_PCM, 2, 44100, 16},
         CODEC_ID_PCM_S16LE,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_STEREO,
         0},
        {"pcm s24",
         {WAVE_FORMAT_PCM, 2, 48000, 24},
         CODEC_ID_PCM_S24LE,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_STEREO,
         0},
        {"pcm s32",
         {WAVE_FORMAT_PCM, 1, 48000, 32},
         CODEC_ID_PCM_S32LE,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_MONO,
         0},
        {"float 32",
         {WAVE_FORMAT_IEEE_FLOAT, 2, 96000, 32},
         CODEC_ID_PCM_F32LE,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_STEREO,
         0},
        {"float 64",
         {WAVE_FORMAT_IEEE_FLOAT, 1, 22050, 64},
         CODEC_ID_PCM_F64LE,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_MONO,
         0},
        {"a-law",
         {WAVE_FORMAT_ALAW, 1, 8000, 8},
         CODEC_ID_PCM_ALAW,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_MONO,
         0},
        {"mu-law",
         {WAVE_FORMAT_MULAW, 2, 8000, 8},
         CODEC_ID_PCM_MULAW,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_STEREO,
         0},
        {"extensible 5.1",
         {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 16, WAVE_FORMAT_PCM, 0x3F},
         CODEC_ID_PCM_S16LE,
         CHANNEL_ORDER_NATIVE,
         0x3F,
         0},
        {"extensible 5.1(side) float",
         {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 32, WAVE_FORMAT_IEEE_FLOAT, 0x60F},
         CODEC_ID_PCM_F32LE,
         CHANNEL_ORDER_NATIVE,
         0x60F,
         0},
        {"extensible 20 of 24 bits",
         {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 24, 1, 0x3, 20},
         CODEC_ID_PCM_S24LE,
         CHANNEL_ORDER_NATIVE,
         0x3,
         20},
        {"extensible without mask",
         {WAVE_FORMAT_EXTENSIBLE, 4, 48000, 16, 1, 0},
         CODEC_ID_PCM_S16LE,
         CHANNEL_ORDER_UNSPEC,
         0,
         0},
        {"extensible mask of wrong count",
         {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 1, 0x7},
         CODEC_ID_PCM_S16LE,
         CHANNEL_ORDER_NATIVE,
         CH_LAYOUT_STEREO,
         0},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Bits are rounded up to whole bytes per sample. The row with 20 valid bits is stored in
        // 24, so its stereo block takes 2 * 3 = 6 bytes.
        const unsigned align = c.fmt.channels * ((c.fmt.bits + 7) / 8);
        const auto data = ramp(align * 3000);
        const std::string path = dir.file("h.wav");
        write_file(path, wav_bytes(fmt_body(c.fmt), data, uint32_t(data.size())));
        auto got = demux_file(path);
        ASSERT_EQ(got.open_result, 0);
        ASSERT_EQ(got.params.size(), 1u);
        const CodecParameters &p = got.params[0];
        EXPECT_EQ(p.codec_type, MEDIA_TYPE_AUDIO);
        EXPECT_EQ(p.codec_id, c.codec_id);
        EXPECT_EQ(p.sample_rate, int(c.fmt.rate));
        EXPECT_EQ(p.ch_layout.nb_channels, int(c.fmt.channels));
        EXPECT_EQ(p.ch_layout.order, c.order);
        // Without a native order there is no mask to compare; the channel count above still has to
        // match.
        if (c.order == CHANNEL_ORDER_NATIVE)
            EXPECT_EQ(p.ch_layout.mask, c.mask);
        EXPECT_EQ(p.block_align, int(align));
        EXPECT_EQ(p.bits_per_raw_sample, c.raw_bits);
        // Time is counted in samples, so the time base has the sample rate as its denominator.
        EXPECT_EQ(got.time_bases[0].den, int(c.fmt.rate));
        EXPECT_EQ(got.read_result, ERR_EOF);
        EXPECT_EQ(got.payload, data);
        EXPECT_EQ(got.pts.front(), 0);
    }
}

TEST(WavHeader, DataSizesAreBoundedByTheFile)
{
    TempDir dir;
    const auto fmt = fmt_body({WAVE_FORMAT_PCM, 2, 8000, 16});
    const auto data = ramp(4 * 700 + 3); // a trailing partial block is dropped
    const auto whole = std::vector<uint8_t>(data.begin(), data.end() - 3);
    // The 2803 bytes hold 700 blocks of 4 and 3 bytes over. An exact size, 0, the unset value and
    // 1 GiB must all give the same 2800 bytes: the reader takes 0 and unset as unknown, and cuts a
    // size that is too large at the end of the file.
    const uint32_t sizes[] = {uint32_t(data.size()), 0, kUnset, 1u << 30};
    for (uint32_t field : sizes) {
        SCOPED_TRACE(field);
        write_file(dir.file("d.wav"), wav_bytes(fmt, data, field));
        auto got = demux_file(dir.file("d.wav"));
        ASSERT_EQ(got.open_result, 0);
        EXPECT_EQ(got.payload, whole);
    }
    // A data chunk shorter than the file stops at its end.
    write_file(dir.file("s.wav"), wav_bytes(fmt, data, 400));
    EXPECT_EQ(demux_file(dir.file("s.wav")).payload,
              std::vector<uint8_t>(data.begin(), data.begin() + 400));
}

// Without seeking, the demuxer has to find the format, parse the header and read the samples in
// one forward pass. The declared size still counts: a field of 1000 ends the samples there
// although more bytes follow, while the unset value reads to the end.
TEST(WavHeader, UnseekableSourcesReadInSmallPieces)
{
    const auto data = ramp(4 * 3000);
    for (uint32_t field : {uint32_t(data.size()), kUnset, 1000u}) {
        SCOPED_TRACE(field);
        zm_test::MemorySource src;
        src.data = wav_bytes(fmt_body({WAVE_FORMAT_PCM, 2, 8000, 16}), data, field);
        src.seekable = false;
        // Seven bytes are less than one 8-byte chunk header and not a multiple of the 4-byte
        // block, so headers and blocks are split across reads.
        src.chunk = 7;
        IOContext *pb = src.open();
        FormatContext *s = format_alloc_context();
        s->pb = pb;
        // The file name gives no hint, so the format has to be recognised from the content.
        ASSERT_EQ(format_open_input(&s, "stream.bin", nullptr, nullptr), 0);
        EXPECT_STREQ(s->iformat->name, "wav");
        Packet *pkt = packet_alloc();
        std::vector<uint8_t> got;
        while (read_raw_packet(s, pkt) >= 0) {
            got.insert(got.end(), pkt->data, pkt->data + pkt->size);
            packet_unref(pkt);
        }
        packet_free(&pkt);
        close_input(&s);
        io_free_context(&pb);
        const size_t expected = field == 1000u ? 1000 : data.size();
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + expected));
    }
}

// A block of 60000 channels with 8 bytes each takes 480000 bytes. A packet of at most 1 MiB can
// hold two of them, so a reader that asked for a fixed number of samples per packet would go far
// past the bound.
TEST(WavHeader, WideBlocksGiveBoundedPackets)
{
    TempDir dir;
    const unsigned channels = 60000;
    const auto data = ramp(size_t(channels) * 8 * 5);
    write_file(dir.file("wide.wav"),
               wav_bytes(fmt_body({WAVE_FORMAT_IEEE_FLOAT, channels, 8000, 64}), data,
                         uint32_t(data.size())));
    auto got = demux_file(dir.file("wide.wav"));
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.params[0].ch_layout.nb_channels, int(channels));
    for (const auto &p : got.packets)
        EXPECT_LE(p.size(), size_t(1) << 20);
    EXPECT_EQ(got.payload, data);
}

TEST(WavHeader, BrokenHeadersAreInvalidData)
{
    TempDir dir;
    const auto good = fmt_body({WAVE_FORMAT_PCM, 2, 8000, 16});
    // The damaged format chunks are copies of good ones. Cut to 14 bytes, the plain one lacks its
    // bits-per-sample field; cut to 30, the extensible one ends inside its extension.
    auto short_fmt = good;
    short_fmt.resize(14);
    auto ext = fmt_body({WAVE_FORMAT_EXTENSIBLE, 2, 8000, 16, 1, 3});
    auto ext_short = ext;
    ext_short.resize(30);
    auto no_channels = good;
    // Offset 2 is the low byte of the channel count; the high byte is already 0 for two channels.
    // The sample rate takes the four bytes from offset 4.
    no_channels[2] = 0;
    auto no_rate = good;
    std::memset(no_rate.data() + 4, 0, 4);
    std::vector<std::vector<uint8_t>> files = {
        wav_bytes(short_fmt, ramp(64), 64),
        wav_bytes(ext_short, ramp(64), 64),
        wav_bytes(no_channels, ramp(64), 64),
        wav_bytes(no_rate, ramp(64), 64),
        wav_bytes(good, ramp(64), 64, 1u << 31), // fmt larger than the file
        Bytes{}.tag("RIFF").u32(100).tag("WAVE").tag("data").u32(4).u32(0).b, // data first
        Bytes{}.tag("RIFF").u32(100).tag("WAVE").tag("fmt ").u32(16).b,       // cut off
        Bytes{}.tag("RIFX").u32(100).tag("WAVE").b,
    };
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(i);
        write_file(dir.file("bad.wav"), files[i]);
        // Naming the format skips detection, so it is the WAVE reader that has to refuse the file.
        // A negative result is enough here; no particular code is asked for.
        EXPECT_LT(demux_file(dir.file("bad.wav"), "wav").open_result, 0);
    }
}

// Damages a good file 300 times and reads it. The results are ignored, because a damaged file may
// still be readable; the test passes if each read comes back.
TEST(WavHeader, HostileBytesNeverCrash)
{
    TempDir dir;
    const auto base =
        wav_bytes(fmt_body({WAVE_FORMAT_EXTENSIBLE, 6, 48000, 24, 1, 0x3F}), ramp(600), 600);
    zm_test::LogCapture quiet(LOG_QUIET);
    // A fixed seed makes the rounds the same in each run, so a failing one can be repeated. The
    // unsigned arithmetic may wrap without being undefined.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; round++) {
        auto bytes = base;
        for (int k = 0; k < 4; k++) {
            seed = seed * 1103515245 + 12345;
            // Position and value come from different bits of the seed. The first 72 bytes are
            // where the header lies, so the changes hit sizes, tags and format fields rather than
            // samples.
            bytes[(seed >> 8) % 72] = uint8_t(seed >> 24);
        }
        seed = seed * 1103515245 + 12345;
        // Every third round also cuts the file at a random length, which may be 0.
        if (round % 3 == 0)
            bytes.resize((seed >> 8) % bytes.size());
        write_file(dir.file("x.wav"), bytes);
        demux_file(dir.file("x.wav"), "wav");
    }
}

// `mask` also gives the channel count, through its number of set bits, and `bytes` is the size of
// one sample of one channel. `extensible` says which of the two header forms the muxer must
// choose.
struct RoundTrip {
    int codec_id;
    uint64_t mask;
    int bytes;
    bool extensible;
};

// The rows mark where the plain header stops being enough: samples of 24 or 32 integer bits, more
// than two channels, or a layout that the channel count alone would not give. 32-bit and 64-bit
// floats in mono or stereo keep the plain form.
constexpr RoundTrip kRoundTrips[] = {
    {CODEC_ID_PCM_U8, CH_LAYOUT_MONO, 1, false},
    {CODEC_ID_PCM_S16LE, CH_LAYOUT_STEREO, 2, false},
    {CODEC_ID_PCM_S24LE, CH_LAYOUT_STEREO, 3, true},
    {CODEC_ID_PCM_S32LE, CH_LAYOUT_5POINT1, 4, true},
    {CODEC_ID_PCM_F32LE, CH_LAYOUT_MONO, 4, false},
    {CODEC_ID_PCM_F64LE, CH_LAYOUT_STEREO, 8, false},
    {CODEC_ID_PCM_ALAW, CH_LAYOUT_MONO, 1, false},
    {CODEC_ID_PCM_MULAW, CH_LAYOUT_STEREO, 1, false},
    {CODEC_ID_PCM_S16LE, 0x60F, 2, true},
    {CODEC_ID_PCM_S16LE, 0x1, 2, true}, // a lone left channel needs the mask
};

// Cuts one continuous ramp into packets of whole blocks; the last packet takes what is left. 1001
// blocks at 256 per packet give 256, 256, 256 and 233. Because the ramp runs on across packets, a
// lost or swapped packet shows up in the payload.
std::vector<std::vector<uint8_t>> blocks(int align, int count, int per_packet)
{
    std::vector<std::vector<uint8_t>> pkts;
    const auto all = ramp(size_t(align) * count);
    for (int i = 0; i < count; i += per_packet) {
        const int n = std::min(per_packet, count - i);
        pkts.emplace_back(all.begin() + i * align, all.begin() + (i + n) * align);
    }
    return pkts;
}

TEST(WavMuxer, WrittenFilesReadBackIdentical)
{
    TempDir dir;
    for (const auto &c : kRoundTrips) {
        SCOPED_TRACE(c.codec_id);
        // The channel count is the number of bits set in the mask, such as 6 for 0x60F.
        const int channels = __builtin_popcountll(c.mask);
        const int align = c.bytes * channels;
        const auto pkts = blocks(align, 1001, 256); // an odd byte count for u8 mono
        const std::string path = dir.file("rt.wav");
        ASSERT_EQ(mux_file(
                      path, "wav",
                      [&](Stream *st) { audio_stream(st, c.codec_id, 32000, c.mask); }, pkts,
                      c.bytes * channels),
                  0);
        const auto bytes = read_bytes(path);
        // 44 bytes is the smallest header: 12 for RIFF and WAVE, 24 for a plain format chunk and 8
        // for the data chunk's own header.
        ASSERT_GT(bytes.size(), 44u);
        // Sizes fixed up: RIFF covers the file, data the samples, with the pad byte outside it.
        const uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
        EXPECT_EQ(riff, bytes.size() - 8);
        // The 1001 bytes of 8-bit mono are the odd case. A pad byte makes the file even, and the
        // payload check below would fail if that byte were read as a sample.
        EXPECT_EQ(bytes.size() % 2, 0u);
        // Float and companded samples also give their count in a "fact" chunk.
        const std::string text(bytes.begin(), bytes.end());
        const size_t fmt = text.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        // The format tag is the first field of the chunk body, after 4 bytes of name and 4 of
        // length.
        const unsigned tag = bytes[fmt + 8] | bytes[fmt + 9] << 8;
        EXPECT_EQ(tag == WAVE_FORMAT_EXTENSIBLE, c.extensible);
        const size_t fact = text.find("fact");
        const bool integer = c.codec_id != CODEC_ID_PCM_F32LE && c.codec_id != CODEC_ID_PCM_F64LE &&
                             c.codec_id != CODEC_ID_PCM_ALAW && c.codec_id != CODEC_ID_PCM_MULAW;
        EXPECT_EQ(fact == std::string::npos, integer);
        // Two bytes are enough to read the count, since 1001 is below 65536.
        if (fact != std::string::npos)
            EXPECT_EQ(bytes[fact + 8] | bytes[fact + 9] << 8, 1001);
        auto got = demux_file(path);
        ASSERT_EQ(got.open_result, 0);
        EXPECT_EQ(got.params[0].codec_id, c.codec_id);
        EXPECT_EQ(got.params[0].ch_layout.mask, c.mask);
        EXPECT_EQ(got.params[0].sample_rate, 32000);
        std::vector<uint8_t> expected;
        for (const auto &p : pkts)
            expected.insert(expected.end(), p.begin(), p.end());
        EXPECT_EQ(got.payload, expected);
    }
}

// The output is a pipe, so the sizes written at the start cannot be corrected at the end. The
// reader must take them as unknown and go on to the end of the file: 500 blocks of 4 bytes are
// 2000.
TEST(WavMuxer, StreamedOutputKeepsUnsetSizesAndStaysReadable)
{
    TempDir dir;
    const std::string path = dir.file("streamed.wav");
    const auto pkts = blocks(4, 500, 100);
    // Write through a shell pipe so that the output cannot seek.
    int status = 0;
    {
        FILE *sink = popen(("cat > '" + path + "'").c_str(), "w");
        ASSERT_NE(sink, nullptr);
        const std::string fd_url = "pipe:" + std::to_string(fileno(sink));
        ASSERT_EQ(
            mux_file(
                fd_url, "wav",
                [&](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_STEREO); },
                pkts, 4),
            0);
        // Waits for cat to finish, so that the file is complete before it is read. If the mux
        // check above fails, the test returns before it gets here.
        status = pclose(sink);
    }
    EXPECT_EQ(status, 0);
    const auto bytes = read_bytes(path);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes[4], 0xFF);
    auto got = demux_file(path);
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.payload.size(), 2000u);
}

// The codec is big-endian PCM, while the samples in a RIFF file are little-endian. The muxer has
// to report an error instead of writing the bytes under a format that would misread them.
TEST(WavMuxer, CodecsWaveCannotCarryAreRefused)
{
    TempDir dir;
    EXPECT_LT(
        mux_file(dir.file("be.wav"), "wav",
                 [&](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16BE, 8000, CH_LAYOUT_MONO); },
                 {{0, 0}}),
        0);
}

// ---- sox as the peer ----

struct SoxCase {
    const char *encoding; // sox -e
    int bits;
    int channels;
    int codec_id;
};

constexpr SoxCase kSoxCases[] = {
    {"signed-integer", 16, 1, CODEC_ID_PCM_S16LE}, {"signed-integer", 16, 2, CODEC_ID_PCM_S16LE},
    {"signed-integer", 24, 2, CODEC_ID_PCM_S24LE}, {"floating-point", 32, 1, CODEC_ID_PCM_F32LE},
    {"signed-integer", 24, 6, CODEC_ID_PCM_S24LE}, {"floating-point", 32, 6, CODEC_ID_PCM_F32LE},
    {"signed-integer", 16, 4, CODEC_ID_PCM_S16LE},
};

// sox writes a quarter of a second of a 440 Hz sine, then decodes its own file to raw samples.
// That raw file is the reference for the demuxer's payload, so the test needs no knowledge of the
// sine's exact values.
TEST(WavPeers, SoxFilesReadWithTheirParametersAndSamples)
{
    if (!zm_test::have_program("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    for (const auto &c : kSoxCases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch");
        const std::string wav = dir.file("sox.wav"), raw = dir.file("sox.raw");
        const std::string fmt = " -r 44100 -c " + std::to_string(c.channels) + " -b " +
                                std::to_string(c.bits) + " -e " + c.encoding + " ";
        int status = 0;
        zm_test::run_command("sox -n" + fmt + "'" + wav + "' synth 0.25 sine 440 2>&1", &status);
        ASSERT_EQ(status, 0);
        zm_test::run_command("sox '" + wav + "' -t raw '" + raw + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        auto got = demux_file(wav);
        ASSERT_EQ(got.open_result, 0);
        const CodecParameters &p = got.params[0];
        EXPECT_EQ(p.codec_id, c.codec_id);
        EXPECT_EQ(p.sample_rate, 44100);
        EXPECT_EQ(p.ch_layout.nb_channels, c.channels);
        // The mask is checked for six channels, where the layout has to come out as 5.1.
        if (c.channels == 6) {
            EXPECT_EQ(p.ch_layout.order, CHANNEL_ORDER_NATIVE);
            EXPECT_EQ(p.ch_layout.mask, CH_LAYOUT_5POINT1);
        }
        EXPECT_EQ(got.payload, read_bytes(raw));
    }
}

// Samples a peer reproduces exactly: floats within [-1, 1), and no mu-law negative zero (sox
// decodes both zeros to the same value).
void make_peer_exact(std::vector<std::vector<uint8_t>> &pkts, int codec_id)
{
    // The counter runs on across packets, so the float pattern does not start again at each packet
    // border.
    uint32_t i = 0;
    for (auto &p : pkts) {
        if (codec_id == CODEC_ID_PCM_F32LE)
            for (size_t k = 0; k + 4 <= p.size(); k += 4) {
                // Gives multiples of 1/1024 from -1 up to 1023/1024, which a float holds exactly.
                // The ramp bytes would form arbitrary floats, among them values far out of range.
                // For instance, i = 1536 gives (1536 - 1024) / 1024 = 0.5.
                const float v = float(int(i++ % 2048) - 1024) / 1024.0f;
                std::memcpy(&p[k], &v, 4);
            }
        if (codec_id == CODEC_ID_PCM_MULAW)
            for (auto &b : p)
                b = b == 0x7F ? 0x7E : b;
    }
}

TEST(WavPeers, SoxAcceptsOurFilesWithTheSameSamples)
{
    if (!zm_test::have_program("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    for (const auto &c : kRoundTrips) {
        // make_peer_exact does not touch 64-bit floats, so their ramp bytes would stay arbitrary
        // doubles that sox need not give back unchanged.
        if (c.codec_id == CODEC_ID_PCM_F64LE)
            continue;
        SCOPED_TRACE(c.codec_id);
        const int channels = __builtin_popcountll(c.mask);
        auto pkts = blocks(c.bytes * channels, 2000, 512);
        // The packets are changed before muxing, and `expected` is joined from the same packets
        // later, so both sides see the adjusted samples.
        make_peer_exact(pkts, c.codec_id);
        const std::string wav = dir.file("ours.wav"), raw = dir.file("ours.raw");
        ASSERT_EQ(mux_file(
                      wav, "wav",
                      [&](Stream *st) { audio_stream(st, c.codec_id, 48000, c.mask); }, pkts,
                      c.bytes * channels),
                  0);
        int status = 0;
        const std::string rate = zm_test::run_command("sox --i -r '" + wav + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << rate;
        // sox ends its answer with a newline, which is part of the expected text here and in the
        // channel count below.
        EXPECT_EQ(rate, "48000\n");
        EXPECT_EQ(zm_test::run_command("sox --i -c '" + wav + "'"),
                  std::to_string(channels) + "\n");
        zm_test::run_command("sox '" + wav + "' -t raw '" + raw + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        std::vector<uint8_t> expected;
        for (const auto &p : pkts)
            expected.insert(expected.end(), p.begin(), p.end());
        EXPECT_EQ(read_bytes(raw), expected);
    }
}

} // namespace

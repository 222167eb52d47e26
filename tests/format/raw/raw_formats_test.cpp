/*
 * Most cases here write known bytes to a temporary directory, read them back with demux_file, and
 * compare the parameters, timestamps and payload with values worked out by hand. Several then pass
 * packets to mux_file and check the bytes that reach the disk. Raw formats carry no header, so
 * rate, layout, picture size and pixel format have to come in as options, and wrong or absent ones
 * must fail at open. The hash and tag cases call library functions directly, while the probing and
 * seeking cases at the end open a FormatContext themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "tests/format/container_io.h"
#include "format/io/dyn_buffer.h"
#include "format/codec_tag.h"
#include "format/raw/framehash.h"
#include "format/wav/riff_tags.h"
#include "tests/format/format_test_support.h"
#include "util/error.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::read_bytes;
using zm::test::TempDir;
using zm::test::write_file;
using zm_test::demux_file;
using zm_test::mux_file;

// Fixing the two trailing arguments makes equal lengths give equal bytes, and tests rely on that
// when they call ramp again to state what they expect.
std::vector<uint8_t> ramp(size_t n)
{
    return zm_test::ramp(n, 5, 1);
}

// One format name with the codec it must select. The name is used both to read and to write, and
// bytes is the size of one sample of one channel, so a stereo block is twice that.
struct PcmCase {
    const char *name;
    int codec_id;
    int bytes;
};

constexpr PcmCase kPcm[] = {
    {"s16le", CODEC_ID_PCM_S16LE, 2}, {"s16be", CODEC_ID_PCM_S16BE, 2},
    {"u8", CODEC_ID_PCM_U8, 1},       {"s8", CODEC_ID_PCM_S8, 1},
    {"s24le", CODEC_ID_PCM_S24LE, 3}, {"s24be", CODEC_ID_PCM_S24BE, 3},
    {"s32le", CODEC_ID_PCM_S32LE, 4}, {"s32be", CODEC_ID_PCM_S32BE, 4},
    {"f32le", CODEC_ID_PCM_F32LE, 4}, {"f32be", CODEC_ID_PCM_F32BE, 4},
    {"f64le", CODEC_ID_PCM_F64LE, 8}, {"f64be", CODEC_ID_PCM_F64BE, 8},
    {"u16le", CODEC_ID_PCM_U16LE, 2}, {"u16be", CODEC_ID_PCM_U16BE, 2},
    {"u24le", CODEC_ID_PCM_U24LE, 3}, {"u24be", CODEC_ID_PCM_U24BE, 3},
    {"u32le", CODEC_ID_PCM_U32LE, 4}, {"u32be", CODEC_ID_PCM_U32BE, 4},
    {"alaw", CODEC_ID_PCM_ALAW, 1},   {"mulaw", CODEC_ID_PCM_MULAW, 1},
};

TEST(RawPcm, EveryNameReadsWithRateAndLayoutAndWritesBack)
{
    TempDir dir;
    for (const auto &c : kPcm) {
        SCOPED_TRACE(c.name);
        // A block is one sample for each of the two channels, for example 3 * 2 = 6 bytes for
        // s24le.
        const int align = c.bytes * 2;
        // For s16le this is 4 * 2500 + 1 = 10001 bytes. The reader has to cut at whole blocks, so
        // the last byte must not show up in a packet.
        const auto data = ramp(size_t(align) * 2500 + 1); // one stray byte at the end
        const std::string in = dir.file("in.raw");
        write_file(in, data);
        auto got = demux_file(in, c.name, {{"sample_rate", "22050"}, {"ch_layout", "stereo"}});
        ASSERT_EQ(got.open_result, 0);
        const CodecParameters &p = got.params[0];
        EXPECT_EQ(p.codec_type, MEDIA_TYPE_AUDIO);
        EXPECT_EQ(p.codec_id, c.codec_id);
        EXPECT_EQ(p.sample_rate, 22050);
        EXPECT_EQ(p.ch_layout.nb_channels, 2);
        EXPECT_EQ(p.block_align, align);
        // The time base is one over the sample rate, so timestamps count samples per channel.
        EXPECT_EQ(got.time_bases[0].den, 22050);
        // 2500 samples come out as 1024, 1024 and a remainder of 452, which gives the start times
        // 0, 1024 and 2048 checked next.
        ASSERT_EQ(got.packets.size(), 3u);
        EXPECT_EQ(got.pts, (std::vector<int64_t>{0, 1024, 2048}));
        EXPECT_EQ(got.payload, std::vector<uint8_t>(data.begin(), data.end() - 1));

        const std::string out = dir.file("out.raw");
        ASSERT_EQ(mux_file(
                      out, c.name,
                      [&](Stream *st) {
                          *st->codecpar = p;
                          // This has to follow the struct assignment, which would otherwise
                          // overwrite the layout with the one held by the demuxed parameters.
                          st->codecpar->ch_layout = layout_native(CH_LAYOUT_STEREO);
                          st->time_base = {1, 22050};
                      },
                      got.packets, align),
                  0);
        // The comparison is with the payload and not with data, since the stray byte was already
        // dropped while reading.
        EXPECT_EQ(read_bytes(out), got.payload);
    }
}

TEST(RawPcm, DefaultsAndBadOptions)
{
    TempDir dir;
    write_file(dir.file("a.raw"), ramp(100));
    auto got = demux_file(dir.file("a.raw"), "s16le");
    ASSERT_EQ(got.open_result, 0);
    // With no options given, the reader falls back to 44100 Hz and one channel.
    EXPECT_EQ(got.params[0].sample_rate, 44100);
    EXPECT_EQ(got.params[0].ch_layout.nb_channels, 1);
    // A bad option value has to stop the open itself; it must not be replaced by the default.
    EXPECT_LT(demux_file(dir.file("a.raw"), "s16le", {{"sample_rate", "0"}}).open_result, 0);
    EXPECT_LT(demux_file(dir.file("a.raw"), "s16le", {{"ch_layout", "nonsense"}}).open_result, 0);
}

TEST(RawVideo, FramesOfTheGivenSizeFormatAndRate)
{
    TempDir dir;
    // 4:2:0 takes 24 luma bytes plus two chroma planes of 3x2, 36 bytes in all. The data below is
    // therefore 187 bytes: five pictures and 7 bytes that make no sixth.
    const int frame = 6 * 4 * 3 / 2;
    const auto data = ramp(size_t(frame) * 5 + 7);
    write_file(dir.file("v.yuv"), data);
    auto got = demux_file(dir.file("v.yuv"), "rawvideo",
                          {{"video_size", "6x4"}, {"framerate", "30000/1001"}});
    ASSERT_EQ(got.open_result, 0);
    const CodecParameters &p = got.params[0];
    EXPECT_EQ(p.codec_id, CODEC_ID_RAWVIDEO);
    EXPECT_EQ(p.format, PIX_FMT_YUV420P);
    EXPECT_EQ(p.width, 6);
    EXPECT_EQ(p.height, 4);
    // The time base is the frame rate turned upside down, so 30000/1001 becomes 1001/30000 and
    // each picture advances the timestamp by one.
    EXPECT_EQ(got.time_bases[0].num, 1001);
    EXPECT_EQ(got.time_bases[0].den, 30000);
    ASSERT_EQ(got.packets.size(), 5u);
    EXPECT_EQ(got.pts, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(got.payload, std::vector<uint8_t>(data.begin(), data.begin() + 5 * frame));

    // The same bytes are cut differently when the options change: 3 * 2 pixels of 3 bytes give
    // 18-byte packets.
    got = demux_file(dir.file("v.yuv"), "rawvideo",
                     {{"video_size", "3x2"}, {"pixel_format", "rgb24"}});
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.packets[0].size(), 18u);

    EXPECT_LT(demux_file(dir.file("v.yuv"), "rawvideo").open_result, 0); // no size
    // Each side fits an int, but 100000 * 100000 is ten thousand million pixels, far past 32 bits,
    // so the size must be refused before a packet is made.
    EXPECT_LT(
        demux_file(dir.file("v.yuv"), "rawvideo", {{"video_size", "100000x100000"}}).open_result,
        0);
    // This pixel format describes buffer handles and not pixel bytes, so no picture size in the
    // file can be derived from it.
    EXPECT_LT(demux_file(dir.file("v.yuv"), "rawvideo",
                         {{"video_size", "6x4"}, {"pixel_format", "drm_prime"}})
                  .open_result,
              0);
    EXPECT_LT(demux_file(dir.file("v.yuv"), "rawvideo", {{"video_size", "6x4"}, {"framerate", "0"}})
                  .open_result,
              0);

    const std::string out = dir.file("out.yuv");
    // No format name is passed, which leaves the output path as the only thing to choose the muxer
    // by.
    ASSERT_EQ(mux_file(out, nullptr,
                       [&](Stream *st) {
                           zm_test::video_stream(st, PIX_FMT_YUV420P, 6, 4, {25, 1});
                       },
                       {ramp(36), ramp(36)}),
              0);
    // Two pictures of 36 bytes and nothing else: no header and no separators.
    EXPECT_EQ(read_bytes(out).size(), 72u);
}

// A short or corrupt picture is left out with a warning: written, it would shift every picture
// after it. Other packets in a raw video file keep their sizes.
TEST(RawVideo, ShortAndCorruptPicturesAreLeftOut)
{
    TempDir dir;
    const int frame = 8 * 4 * 3 / 2;
    // Packet 1 is 10 bytes short of the 48 that an 8x4 picture needs. Packet 2 has the full size
    // and is rejected for its flag alone, so the two reasons are tested apart.
    const std::vector<std::vector<uint8_t>> packets = {ramp(frame), ramp(frame - 10), ramp(frame),
                                                       ramp(frame)};
    zm_test::MuxExtras extras;
    // Matched to the packets by position, so the third entry marks the third packet.
    extras.packet_flags = {0, 0, PKT_FLAG_CORRUPT, 0};
    for (const char *format : {"rawvideo", "yuv4mpegpipe"}) {
        SCOPED_TRACE(format);
        zm_test::LogCapture log(LOG_WARNING);
        const std::string path = dir.file("out.raw");
        ASSERT_EQ(mux_file(
                      path, format,
                      [](Stream *st) {
                          zm_test::video_stream(st, PIX_FMT_YUV420P, 8, 4, {25, 1});
                      },
                      packets, 0, extras),
                  0);
        EXPECT_TRUE(
            zm_test::LogCapture::has("Dropping a short frame of 38 bytes (a picture has 48)"));
        EXPECT_TRUE(zm_test::LogCapture::has("Dropping a corrupt frame of 48 bytes"));
        // The raw file needs its size from outside, while the other format stores it in its own
        // header and is opened with no options.
        const bool raw = !strcmp(format, "rawvideo");
        const auto got = demux_file(
            path, format,
            raw ? std::vector<std::pair<const char *, const char *>>{{"video_size", "8x4"}}
                : std::vector<std::pair<const char *, const char *>>{});
        ASSERT_EQ(got.open_result, 0);
        // Only the first and last packets may survive. Had the 38 bytes been written to the raw
        // file, the next picture would have started 10 bytes too early.
        EXPECT_EQ(got.packets, (std::vector<std::vector<uint8_t>>{ramp(frame), ramp(frame)}));
    }
    // Packets of another codec in the raw muxer are written as they come.
    const std::string path = dir.file("other.raw");
    ASSERT_EQ(mux_file(path, "rawvideo",
                       [](Stream *st) {
                           zm_test::video_stream(st, PIX_FMT_YUV420P, 8, 4, {25, 1});
                           // The picture dimensions stay set, so a size check that ignored the
                           // codec would expect 48 bytes and drop both packets. 5 + 7 = 12 bytes
                           // prove that they were kept.
                           st->codecpar->codec_id = CODEC_ID_MPEG4;
                       },
                       {ramp(5), ramp(7)}),
              0);
    EXPECT_EQ(read_bytes(path).size(), 12u);
}

TEST(NullMuxer, TakesPacketsAndWritesNothing)
{
    TempDir dir;
    ASSERT_EQ(mux_file(
                  dir.file("never"), "null",
                  [&](Stream *st) {
                      zm_test::audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_MONO);
                  },
                  {ramp(20), ramp(20)}, 2),
              0);
    // 40 bytes go in, and reading the path afterwards must yield none.
    EXPECT_TRUE(read_bytes(dir.file("never")).empty());
}

// The caller owns the packet and has to release it with packet_free. Fields differ from one
// another, so two swapped columns in a printed line would show.
Packet *known_packet()
{
    Packet *pkt = packet_alloc();
    // EXPECT is used because the ASSERT macros return without a value and cannot compile in a
    // function that returns a pointer.
    EXPECT_EQ(packet_new(pkt, 3), 0);
    std::memcpy(pkt->data, "abc", 3);
    pkt->stream_index = 1;
    pkt->dts = -2;
    pkt->pts = 40;
    pkt->duration = 20;
    return pkt;
}

TEST(FrameHash, LinesForAKnownPacket)
{
    Packet *pkt = known_packet();
    char line[256];
    ASSERT_GT(framehash_line(FrameHash::Crc32, pkt, line, sizeof line), 0);
    // The columns are stream, dts, pts, duration, size and hash. The numbers are right-aligned to
    // fixed widths, so the spaces are part of the format.
    EXPECT_STREQ(line, "1,         -2,         40,       20,        3, 0x352441c2\n");
    ASSERT_GT(framehash_line(FrameHash::Md5, pkt, line, sizeof line), 0);
    EXPECT_STREQ(
        line, "1,         -2,         40,       20,        3, 900150983cd24fb0d6963f7d28e17f72\n");
    // The MD5 line takes 80 characters plus its terminator. A buffer of 20 has to give an error
    // and not a cut-off line.
    EXPECT_EQ(framehash_line(FrameHash::Md5, pkt, line, 20), -ENOSPC);
    packet_free(&pkt);
}

TEST(FrameHash, MuxersWriteTimeBasesThenOneLinePerPacket)
{
    TempDir dir;
    for (const char *name : {"framecrc", "framemd5"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file("sums.txt");
        ASSERT_EQ(mux_file(out, name,
                           [&](Stream *st) {
                               // A grey 3x1 picture is exactly 3 bytes, which matches the packet
                               // "abc".
                               zm_test::video_stream(st, PIX_FMT_GRAY, 3, 1, {25, 1});
                           },
                           {{'a', 'b', 'c'}, {}}),
                  0);
        const auto bytes = read_bytes(out);
        const std::string text(bytes.begin(), bytes.end());
        const bool crc = std::string(name) == "framecrc";
        // The whole text is compared, so the time base line may appear once only, and the empty
        // second packet must still get a line with size 0.
        EXPECT_EQ(text, std::string("#tb 0: 1/25\n") +
                            (crc ? "0,          0,          0,        1,        3, 0x352441c2\n"
                                   "0,          1,          1,        1,        0, 0x00000000\n"
                                 : "0,          0,          0,        1,        3, "
                                   "900150983cd24fb0d6963f7d28e17f72\n"
                                   "0,          1,          1,        1,        0, "
                                   "d41d8cd98f00b204e9800998ecf8427e\n"));
    }
}

TEST(RiffTags, RawCodecsHaveTagsForMuxersToValidate)
{
    // The lookup takes a list of tables, and the null pointer marks its end.
    const CodecTagEntry *const wave[] = {riff_wave_tags(), nullptr};
    EXPECT_EQ(codec_get_tag(wave, CODEC_ID_PCM_S16LE), WAVE_FORMAT_PCM);
    EXPECT_EQ(codec_get_tag(wave, CODEC_ID_PCM_F64LE), WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(codec_get_tag(wave, CODEC_ID_PCM_MULAW), WAVE_FORMAT_MULAW);
    // Zero means that there is no tag: the plain PCM tag stands for little-endian samples, so the
    // big-endian codec must not borrow it.
    EXPECT_EQ(codec_get_tag(wave, CODEC_ID_PCM_S16BE), 0u);
    EXPECT_EQ(codec_get_id(wave, WAVE_FORMAT_ALAW), CODEC_ID_PCM_ALAW);
    const CodecTagEntry *const bitmap[] = {riff_bitmap_tags(), nullptr};
    EXPECT_EQ(codec_get_id(bitmap, make_tag('I', '4', '2', '0')), CODEC_ID_RAWVIDEO);
    // A tag spelled in lower case has to be found too.
    EXPECT_EQ(codec_get_id(bitmap, make_tag('y', 'u', 'y', '2')), CODEC_ID_RAWVIDEO);
    // Depths between whole bytes use the next larger container, so 12 bits are stored as 16. The
    // next check shows that 16-bit float has no codec and yields 0.
    EXPECT_EQ(riff_wave_pcm_codec(WAVE_FORMAT_PCM, 12), CODEC_ID_PCM_S16LE);
    EXPECT_EQ(riff_wave_pcm_codec(WAVE_FORMAT_IEEE_FLOAT, 16), 0);
}

} // namespace

namespace {

// Closes the input on every way out of a scope, including the early return of a failed ASSERT. It
// must not be copied, because both copies would close the same context.
struct OpenedInput {
    FormatContext *s = nullptr;
    ~OpenedInput() { close_input(&s); }
};

TEST(Probing, WavAndY4mAreRecognisedByContentRawDataIsNot)
{
    TempDir dir;
    std::string y4m = "YUV4MPEG2 W2 H2 F25:1 Cmono\nFRAME\nabcd";
    write_file(dir.file("pic.bin"), std::vector<uint8_t>(y4m.begin(), y4m.end()));
    // A minimal WAVE file: 16-bit mono, four samples.
    const uint8_t wav[] = {'R', 'I', 'F',  'F',  44, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                           'm', 't', ' ',  16,   0,  0, 0, 1, 0,   1,   0,   0x40, 0x1F,
                           0,   0,   0x80, 0x3E, 0,  0, 2, 0, 16,  0,   'd', 'a',  't',
                           'a', 8,   0,    0,    0,  1, 2, 3, 4,   5,   6,   7,    8};
    // The RIFF size 44 is the 52 bytes of the array less the 8 of the tag and the size field.
    // 0x1F40 is 8000 Hz, and 0x3E80 is 16000 bytes per second, from 2 bytes a sample. The .bin
    // name gives no hint of the format.
    write_file(dir.file("snd.bin"), std::vector<uint8_t>(wav, wav + sizeof wav));
    write_file(dir.file("clip.yuv"), ramp(4096));
    for (auto [file, name] : {std::pair{"pic.bin", "yuv4mpegpipe"}, std::pair{"snd.bin", "wav"}}) {
        OpenedInput in;
        ASSERT_EQ(format_open_input(&in.s, dir.file(file).c_str(), nullptr, nullptr), 0) << file;
        EXPECT_STREQ(in.s->iformat->name, name);
    }
    OpenedInput raw;
    // The .yuv name leads to the raw video reader, which cannot open without a picture size, and
    // none is given here.
    EXPECT_LT(format_open_input(&raw.s, dir.file("clip.yuv").c_str(), nullptr, nullptr), 0);
}

// Raw pictures have nothing to probe; the usual extensions choose the raw video reader, which
// then needs the picture size. Other names stay unrecognised.
TEST(Probing, RawPictureExtensionsChooseRawVideo)
{
    TempDir dir;
    for (const char *name : {"clip.yuv", "clip.rgb", "clip.cif", "clip.qcif", "clip.bin"}) {
        SCOPED_TRACE(name);
        write_file(dir.file(name), ramp(4096));
        Dictionary *opts = nullptr;
        dict_set(&opts, "video_size", "32x32", 0);
        OpenedInput in;
        const int ret = format_open_input(&in.s, dir.file(name).c_str(), nullptr, &opts);
        // Freed before the checks, because ASSERT_EQ and continue both leave this round early.
        dict_free(&opts);
        if (!strcmp(name, "clip.bin")) {
            EXPECT_EQ(ret, ERR_INVALIDDATA);
            continue;
        }
        ASSERT_EQ(ret, 0);
        EXPECT_STREQ(in.s->iformat->name, "rawvideo");
        EXPECT_EQ(in.s->streams[0]->codecpar->width, 32);
    }
}

TEST(Seeking, RawPcmSeeksToASample)
{
    TempDir dir;
    const auto data = ramp(4 * 5000);
    write_file(dir.file("a.raw"), data);
    OpenedInput in;
    Dictionary *opts = nullptr;
    dict_set(&opts, "ch_layout", "stereo", 0);
    ASSERT_EQ(format_open_input(&in.s, dir.file("a.raw").c_str(), find_demuxer("s16le"), &opts), 0);
    dict_free(&opts);
    // The target counts samples. 3000 is no multiple of 1024, so the seek has to reach the exact
    // sample and not merely the start of a packet as read from the beginning.
    ASSERT_GE(seek_frame(in.s, 0, 3000, 0), 0);
    Packet *pkt = packet_alloc();
    ASSERT_EQ(read_frame(in.s, pkt), 0);
    EXPECT_EQ(pkt->pts, 3000);
    ASSERT_GE(pkt->size, 4);
    // A stereo 16-bit block is 4 bytes, so sample 3000 starts at byte 12000.
    EXPECT_EQ(pkt->data[0], data[3000 * 4]);
    packet_free(&pkt);
}

} // namespace

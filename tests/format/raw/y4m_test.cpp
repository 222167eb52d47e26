/*
 * Tests YUV4MPEG2 on two levels. The header cases turn one text line into a Y4mHeader and back
 * without a file. The container cases write whole files, read them through demux_file and check
 * pictures, timestamps and the error that ends the stream, including damaged input and seeks. The
 * last cases compare with GStreamer and mediainfo, and skip themselves where those programs are
 * not installed. Some cases lower the allocation limit with set_max_alloc, which takes no context,
 * so they have to raise it again for the tests that follow.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "tests/format/container_io.h"
#include "format/demux/stream_info.h"
#include "format/raw/y4m_header.h"
#include "tests/format/format_test_support.h"
#include "util/pixfmt/color_props.h"
#include "util/error.h"
#include "util/pixfmt/image.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::read_bytes;
using zm::test::TempDir;
using zm::test::write_file;
using zm_test::demux_file;
using zm_test::mux_file;
using zm_test::video_stream;

// Links the text after the C of a header to the pixel format and chroma position it must produce.
// The position is 0 where the tag does not settle one.
struct ChromaCase {
    const char *tag;
    const char *pix_fmt;
    int chroma_location;
};

// The mapping is not one to one: "420" and "420jpeg" mean the same, and three other positions of
// the table share yuv420p. Formats deeper than 8 bits are little-endian throughout.
const ChromaCase kChroma[] = {
    {"420jpeg", "yuv420p", CHROMA_LOC_CENTER},
    {"420mpeg2", "yuv420p", CHROMA_LOC_LEFT},
    {"420paldv", "yuv420p", CHROMA_LOC_TOPLEFT},
    {"420", "yuv420p", CHROMA_LOC_CENTER},
    {"411", "yuv411p", 0},
    {"422", "yuv422p", 0},
    {"444", "yuv444p", 0},
    {"444alpha", "yuva444p", 0},
    {"mono", "gray", 0},
    {"420p9", "yuv420p9le", 0},
    {"420p10", "yuv420p10le", 0},
    {"420p12", "yuv420p12le", 0},
    {"420p14", "yuv420p14le", 0},
    {"420p16", "yuv420p16le", 0},
    {"422p9", "yuv422p9le", 0},
    {"422p10", "yuv422p10le", 0},
    {"422p12", "yuv422p12le", 0},
    {"422p14", "yuv422p14le", 0},
    {"422p16", "yuv422p16le", 0},
    {"444p9", "yuv444p9le", 0},
    {"444p10", "yuv444p10le", 0},
    {"444p12", "yuv444p12le", 0},
    {"444p14", "yuv444p14le", 0},
    {"444p16", "yuv444p16le", 0},
    {"mono9", "gray9le", 0},
    {"mono10", "gray10le", 0},
    {"mono12", "gray12le", 0},
    {"mono14", "gray14le", 0},
    {"mono16", "gray16le", 0},
};

// Takes the line without its newline, as the parser expects, and passes the length explicitly.
int parse(const std::string &line, Y4mHeader *h)
{
    return y4m_parse_header(line.data(), line.size(), h, nullptr);
}

TEST(Y4mHeader, EveryChromaTagAndDepth)
{
    for (const auto &c : kChroma) {
        SCOPED_TRACE(c.tag);
        Y4mHeader h;
        ASSERT_EQ(parse(std::string("YUV4MPEG2 W32 H16 F30000:1001 C") + c.tag, &h), 0);
        EXPECT_EQ(h.pix_fmt, pix_fmt_from_name(c.pix_fmt));
        EXPECT_EQ(h.chroma_location, c.chroma_location);
        // What we write reads back as the same format.
        char line[Y4M_MAX_LINE];
        // The returned length includes the newline, which is why the parser is given n - 1 bytes
        // below.
        const int n = y4m_format_header(&h, line, sizeof line);
        ASSERT_GT(n, 0);
        EXPECT_EQ(line[n - 1], '\n');
        Y4mHeader back;
        ASSERT_EQ(y4m_parse_header(line, size_t(n - 1), &back, nullptr), 0);
        // Formats are compared and not the text, since a header read as "420" may be written with
        // the equivalent "420jpeg".
        EXPECT_EQ(back.pix_fmt, h.pix_fmt);
        EXPECT_EQ(back.width, 32);
        EXPECT_EQ(back.framerate.num, 30000);
        EXPECT_EQ(back.framerate.den, 1001);
    }
}

TEST(Y4mHeader, TagsOfRateAspectInterlaceAndRange)
{
    // Each line leaves out some tags, so the expected values also pin down the defaults: 25:1 for
    // a missing rate and yuv420p for a missing C. Tags may come in any order, as C422 before W
    // shows, and an unknown one such as Zunknown is passed over.
    struct Case {
        const char *line;
        Rational rate, sar;
        // For field_order and color_range, 0 is what remains when the line says nothing about
        // them. "Im" is different: it is a given tag that maps to Y4M_FIELD_UNKNOWN.
        int field_order, color_range, pix_fmt;
    } cases[] = {
        {"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg",
         {25, 1},
         {1, 1},
         Y4M_FIELD_PROGRESSIVE,
         0,
         PIX_FMT_YUV420P},
        {"YUV4MPEG2 W64 H48 It A0:0", {25, 1}, {0, 0}, Y4M_FIELD_TT, 0, PIX_FMT_YUV420P},
        {"YUV4MPEG2 C422 W64 H48 Ib F50:1 A16:11",
         {50, 1},
         {16, 11},
         Y4M_FIELD_BB,
         0,
         PIX_FMT_YUV422P},
        {"YUV4MPEG2 W64 H48 Im XYSCSS=420JPEG XCOLORRANGE=FULL",
         {25, 1},
         {0, 0},
         Y4M_FIELD_UNKNOWN,
         COLOR_RANGE_PC,
         PIX_FMT_YUV420P},
        {"YUV4MPEG2 W64 H48 XCOLORRANGE=LIMITED Zunknown",
         {25, 1},
         {0, 0},
         0,
         COLOR_RANGE_TV,
         PIX_FMT_YUV420P},
        // An unknown rate is read as a missing one.
        {"YUV4MPEG2 W64 H48 F0:0 A0:0", {25, 1}, {0, 0}, 0, 0, PIX_FMT_YUV420P},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Y4mHeader h;
        ASSERT_EQ(parse(c.line, &h), 0);
        EXPECT_EQ(h.width, 64);
        EXPECT_EQ(h.height, 48);
        EXPECT_EQ(h.framerate.num, c.rate.num);
        EXPECT_EQ(h.framerate.den, c.rate.den);
        // A0:0 stays 0/0 at this level. It becomes 0/1 only in the stream parameters, which a
        // container test below checks.
        EXPECT_EQ(h.sample_aspect_ratio.num, c.sar.num);
        EXPECT_EQ(h.sample_aspect_ratio.den, c.sar.den);
        EXPECT_EQ(h.field_order, c.field_order);
        EXPECT_EQ(h.color_range, c.color_range);
        EXPECT_EQ(h.pix_fmt, c.pix_fmt);
    }
}

TEST(Y4mHeader, MalformedHeadersAreInvalidData)
{
    // Some of these are close to valid lines. F0:0 and A0:0 are accepted as unknown, but F0:1,
    // F25:0 and A1:0 with a single zero are not. 65536 fits an int on each side, yet the product
    // is 2^32 and does not.
    const char *bad[] = {
        "YUV4MPEG W64 H48",
        "YUV4MPEG2X W64 H48",
        "YUV4MPEG2 H48",
        "YUV4MPEG2 W64",
        "YUV4MPEG2 W0 H48",
        "YUV4MPEG2 W-64 H48",
        "YUV4MPEG2 W64x H48",
        "YUV4MPEG2 W99999999999 H4",
        "YUV4MPEG2 W64 H48 F25",
        "YUV4MPEG2 W64 H48 F25:0",
        "YUV4MPEG2 W64 H48 F0:1",
        "YUV4MPEG2 W64 H48 A1:0",
        "YUV4MPEG2 W64 H48 Ix",
        "YUV4MPEG2 W64 H48 C999",
        "YUV4MPEG2 W64 H48 C420p11",
        "YUV4MPEG2 W65536 H65536",
        "",
    };
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        Y4mHeader h;
        EXPECT_EQ(parse(line, &h), ERR_INVALIDDATA);
    }
}

TEST(Y4mHeader, FormatsWithoutTagsAreRefusedByTheWriter)
{
    // The braces set every field to zero first, so the fields not assigned below have a defined
    // value.
    Y4mHeader h{};
    h.width = 16;
    h.height = 16;
    h.framerate = {25, 1};
    h.pix_fmt = pix_fmt_from_name("rgb24");
    char line[Y4M_MAX_LINE];
    // The parser has no tag that gives rgb24, so the writer must refuse it and not invent one.
    EXPECT_EQ(y4m_format_header(&h, line, sizeof line), -EINVAL);
    // Full-range twins are written as their plain format with the range extension.
    h.pix_fmt = PIX_FMT_YUVJ420P;
    ASSERT_GT(y4m_format_header(&h, line, sizeof line), 0);
    // strstr needs terminated text, so the formatter has to end the line with a zero byte. The
    // chroma position is still 0 here, and that is written as 420jpeg.
    EXPECT_NE(std::strstr(line, "C420jpeg XCOLORRANGE=FULL\n"), nullptr);
}

// Builds count pictures that can be told apart. Byte i of picture f is i * 13 + f * 101 modulo
// 256, so byte 2 of picture 1 is 127. As 101 is odd, two pictures of a set smaller than 256 differ
// at each position.
std::vector<std::vector<uint8_t>> frames(int pix_fmt, int w, int h, int count)
{
    // An alignment of 1 leaves no padding between rows, which is how the pictures lie in the file.
    const int size = image_get_buffer_size(pix_fmt, w, h, 1);
    std::vector<std::vector<uint8_t>> out(size_t(count), std::vector<uint8_t>(size_t(size), 0));
    for (int f = 0; f < count; f++)
        for (int i = 0; i < size; i++)
            out[f][i] = uint8_t(i * 13 + f * 101);
    return out;
}

TEST(Y4mContainer, WrittenStreamsReadBackIdentical)
{
    TempDir dir;
    const char *formats[] = {"yuv420p",     "yuv422p",     "yuv444p",  "gray",
                             "yuv420p10le", "yuv444p16le", "gray12le", "yuva444p"};
    for (const char *name : formats) {
        SCOPED_TRACE(name);
        const int fmt = pix_fmt_from_name(name);
        // 18x10 halves to chroma planes of 9x5, so a reader that rounded odd plane sizes would
        // fail. For yuv420p a picture is 180 + 45 + 45 = 270 bytes.
        const auto pics = frames(fmt, 18, 10, 4);
        const std::string path = dir.file("rt.y4m");
        ASSERT_EQ(mux_file(
                      path, nullptr,
                      [&](Stream *st) {
                          video_stream(st, fmt, 18, 10, {24000, 1001});
                      },
                      pics),
                  0);
        // Neither call names a format: the writer goes by the path, and the reader has to
        // recognise the file by itself.
        auto got = demux_file(path);
        ASSERT_EQ(got.open_result, 0);
        const CodecParameters &p = got.params[0];
        EXPECT_EQ(p.codec_id, CODEC_ID_RAWVIDEO);
        EXPECT_EQ(p.format, fmt);
        EXPECT_EQ(p.width, 18);
        EXPECT_EQ(p.height, 10);
        EXPECT_EQ(p.framerate.num, 24000);
        EXPECT_EQ(p.framerate.den, 1001);
        EXPECT_EQ(got.packets, pics);
        EXPECT_EQ(got.pts, (std::vector<int64_t>{0, 1, 2, 3}));
    }
}

TEST(Y4mContainer, BigEndianAndUntaggedFormatsAreRefusedByName)
{
    // Some messages are fragments of the full text, so the log check has to match part of a line.
    struct Case {
        const char *pix_fmt;
        const char *message;
    } cases[] = {
        {"yuv420p10be", "Pixel format yuv420p10be is big-endian; YUV4MPEG2 stores samples wider "
                        "than 8 bits little-endian (convert to yuv420p10le)"},
        {"yuv444p16be", "Pixel format yuv444p16be is big-endian"},
        {"gray12be", "(convert to gray12le)"},
        {"rgb24", "Pixel format rgb24 is not supported by YUV4MPEG2"},
        {"nv12", "Pixel format nv12 is not supported by YUV4MPEG2"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pix_fmt);
        const int fmt = pix_fmt_from_name(c.pix_fmt);
        // Without this check an unknown name would pass a negative format on, and the refusal
        // below could succeed for the wrong reason.
        ASSERT_GE(fmt, 0);
        zm_test::LogCapture log(LOG_ERROR);
        const std::string path = dir.file("be.y4m");
        EXPECT_EQ(mux_file(
                      path, "yuv4mpegpipe",
                      [&](Stream *st) {
                          video_stream(st, fmt, 8, 4, {25, 1});
                      },
                      frames(fmt, 8, 4, 2)),
                  -EINVAL);
        EXPECT_TRUE(zm_test::LogCapture::has(c.message));
        // The format has to be checked before the first write. A refusal after the header would
        // leave a file that looks like a stream with no frames.
        EXPECT_TRUE(read_bytes(path).empty()); // not a byte of a header or frame
    }
}

TEST(Y4mContainer, FrameHeadersWithParametersAndTruncatedFrames)
{
    TempDir dir;
    // Pictures are 4 * 2 = 8 bytes. The first frame line carries a parameter that must be skipped,
    // and the third picture has only 3 of its 8 bytes.
    std::string text = "YUV4MPEG2 W4 H2 F10:1 Cmono\nFRAME Ixyz\n12345678FRAME\nabcdefghFRAME\nabc";
    write_file(dir.file("f.y4m"), std::vector<uint8_t>(text.begin(), text.end()));
    auto got = demux_file(dir.file("f.y4m"));
    ASSERT_EQ(got.open_result, 0);
    ASSERT_EQ(got.packets.size(), 2u);
    EXPECT_EQ(std::string(got.packets[1].begin(), got.packets[1].end()), "abcdefgh");
    // A picture cut off by the end of the file counts as the end of input, and its 3 bytes are not
    // delivered.
    EXPECT_EQ(got.read_result, ERR_EOF);

    text = "YUV4MPEG2 W4 H2 F10:1 Cmono\nFRAMX\n12345678";
    write_file(dir.file("g.y4m"), std::vector<uint8_t>(text.begin(), text.end()));
    got = demux_file(dir.file("g.y4m"));
    // The frame line is complete but has the wrong word, so this is corrupt data and not the end
    // of the file.
    EXPECT_EQ(got.read_result, ERR_INVALIDDATA);
    // A huge picture in a tiny file ends the input without a picture-sized allocation.
    set_max_alloc(1 << 24);
    text = "YUV4MPEG2 W8192 H8192 F10:1 C444p16\nFRAME\nabc";
    // One picture would take 8192 * 8192 * 3 * 2 bytes, or 384 MiB, against a limit of 16 MiB.
    // Reserving it in full would fail with some other error than the end of file expected below.
    write_file(dir.file("big.y4m"), std::vector<uint8_t>(text.begin(), text.end()));
    got = demux_file(dir.file("big.y4m"));
    // Raised again before the ASSERT, which could otherwise leave the test with the low limit
    // still in force.
    set_max_alloc(INT_MAX);
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.read_result, ERR_EOF);
    // A header line that never ends.
    text = "YUV4MPEG2 W4 H2 " + std::string(5000, 'X');
    write_file(dir.file("h.y4m"), std::vector<uint8_t>(text.begin(), text.end()));
    // The format is named, so the failure comes from reading the header and not from failing to
    // recognise the file.
    EXPECT_LT(demux_file(dir.file("h.y4m"), "yuv4mpegpipe").open_result, 0);
}

TEST(Y4mContainer, HostileStreamsEndWithAnError)
{
    const std::string mono = "YUV4MPEG2 W4 H2 F10:1 Cmono\n";
    // When opens is false, the open must fail with ERR_INVALIDDATA and the two fields after it are
    // not looked at.
    struct Case {
        const char *what;
        std::string text;
        bool opens;
        size_t packets;
        int read_result;
    };
    // The sizes sit on both sides of a limit. 46341 squared is 2147488281, just past the largest
    // 32-bit int, so that header is refused. 16384 * 8192 * 6 is 768 MiB and opens, but its bits
    // times the rate would exceed 2^63. Ends differ as well: a cut picture gives ERR_EOF, a
    // damaged or unfinished frame line ERR_INVALIDDATA.
    const Case cases[] = {
        {"no frames", mono, true, 0, ERR_EOF},
        {"header line cut off", "YUV4MPEG2 W4 H2 F10:1 Cmono", false, 0, 0},
        {"only the magic", "YUV4MPEG2\n", false, 0, 0},
        {"zero width", "YUV4MPEG2 W0 H2\nFRAME\n12345678", false, 0, 0},
        {"zero height", "YUV4MPEG2 W4 H0\nFRAME\n12345678", false, 0, 0},
        {"huge picture", "YUV4MPEG2 W2147483647 H2147483647\nFRAME\n", false, 0, 0},
        {"frame past 2 GiB", "YUV4MPEG2 W46341 H46341 C444p16\nFRAME\n", false, 0, 0},
        {"rate beyond 32 bits", "YUV4MPEG2 W4 H2 F4294967296:1\n", false, 0, 0},
        {"huge rate on a big picture", "YUV4MPEG2 W16384 H8192 C444p16 F2147483647:1\n", true, 0,
         ERR_EOF},
        {"missing FRAME", mono + "12345678", true, 0, ERR_INVALIDDATA},
        {"FRAME without its newline", mono + "FRAME", true, 0, ERR_INVALIDDATA},
        {"frame line that never ends", mono + "FRAME " + std::string(3000, 'x'), true, 0,
         ERR_INVALIDDATA},
        {"second FRAME missing", mono + "FRAME\n12345678" + "87654321", true, 1, ERR_INVALIDDATA},
        {"frame cut short", mono + "FRAME\n1234", true, 0, ERR_EOF},
        {"bytes that are no tag", "YUV4MPEG2 W4 H2 \xff\xfe Cmono\nFRAME\n12345678", true, 1,
         ERR_EOF},
    };
    TempDir dir;
    zm_test::LogCapture quiet(LOG_QUIET);
    // Holds allocations to 16 MiB, so the case with the 768 MiB picture has to reach its end of
    // file without a buffer of that size.
    set_max_alloc(1 << 24);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("x.y4m"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        auto got = demux_file(dir.file("x.y4m"), "yuv4mpegpipe");
        if (!c.opens) {
            EXPECT_EQ(got.open_result, ERR_INVALIDDATA);
            continue;
        }
        ASSERT_EQ(got.open_result, 0);
        // The pictures before the damage must still be delivered: where the second frame line is
        // missing, one packet comes first and then the error.
        EXPECT_EQ(got.packets.size(), c.packets);
        EXPECT_EQ(got.read_result, c.read_result);
    }
    set_max_alloc(INT_MAX);
}

TEST(Y4mContainer, HostileBytesNeverCrash)
{
    TempDir dir;
    const std::string base = "YUV4MPEG2 W6 H4 F25:1 A1:1 Ip C420p10\nFRAME\n";
    zm_test::LogCapture quiet(LOG_QUIET);
    // A fixed seed gives the same 300 inputs on each run, so a crash can be repeated.
    uint32_t seed = 99;
    for (int round = 0; round < 300; round++) {
        // A 6x4 picture at 10 bits is 36 samples of 2 bytes, so the 80 bytes hold one full picture
        // and 8 bytes more.
        std::string text = base + std::string(80, 'a');
        for (int k = 0; k < 3; k++) {
            // The multiplication wraps modulo 2^32, which is well defined for unsigned values.
            seed = seed * 1103515245 + 12345;
            // The offset is taken modulo the 44 bytes of base, so only the header and the frame
            // line are damaged. In the first step the seed becomes 1873839200, which puts the
            // letter o at offset 20, over the 1 of F25:1.
            text[(seed >> 8) % base.size()] = char(seed >> 24);
        }
        write_file(dir.file("x.y4m"), std::vector<uint8_t>(text.begin(), text.end()));
        // The result is ignored on purpose: either outcome is fine as long as the call returns.
        demux_file(dir.file("x.y4m"), "yuv4mpegpipe");
    }
}

// An unknown aspect, whether written 0:0 (as our writer does) or left out, is 0/1 in the
// stream parameters: no codec takes it for an invalid one.
TEST(Y4mContainer, UnknownAspectIsZeroOverOne)
{
    TempDir dir;
    // The empty entry leaves two spaces in a row in the header, which the parser has to accept.
    for (const char *tags : {"A0:0", "", "A16:11"}) {
        SCOPED_TRACE(tags);
        const std::string text =
            std::string("YUV4MPEG2 W4 H2 F25:1 ") + tags + " Cmono\nFRAME\n12345678";
        write_file(dir.file("a.y4m"), std::vector<uint8_t>(text.begin(), text.end()));
        auto got = demux_file(dir.file("a.y4m"));
        ASSERT_EQ(got.open_result, 0);
        const Rational sar = got.params[0].sample_aspect_ratio;
        // The first test stops the empty string before its second character is read. After that,
        // A0:0 and A16:11 differ in that character.
        const bool known = *tags && tags[1] == '1';
        EXPECT_EQ(sar.num, known ? 16 : 0);
        EXPECT_EQ(sar.den, known ? 11 : 1);
    }
}

// The frame a seek to `target` (in frames) lands on: its pts and first byte.
std::pair<int64_t, int> frame_after_seek(const std::string &path, int64_t target)
{
    FormatContext *s = nullptr;
    // Each failure has its own mark: -100 if the file does not open, -200 if the seek fails, and
    // the error code itself if the read fails. The byte is -1 in all three.
    if (format_open_input(&s, path.c_str(), nullptr, nullptr) < 0)
        return {-100, -1};
    std::pair<int64_t, int> got{-200, -1};
    Packet *pkt = packet_alloc();
    if (seek_frame(s, 0, target, SEEK_FLAG_BACKWARD) >= 0) {
        const int ret = read_frame(s, pkt);
        got = ret < 0 ? std::pair<int64_t, int>{ret, -1} : std::pair{pkt->pts, int(pkt->data[0])};
    }
    packet_free(&pkt);
    close_input(&s);
    return got;
}

TEST(Y4mContainer, SeeksLandOnTheFrameAskedForWithItsTimestamp)
{
    TempDir dir;
    const int fmt = PIX_FMT_YUV420P;
    auto pics = frames(fmt, 16, 8, 30);
    // Stores the picture's number in its first byte, so one byte is enough to tell which picture a
    // seek reached.
    for (int f = 0; f < 30; f++)
        pics[f][0] = uint8_t(f);
    ASSERT_EQ(mux_file(
                  dir.file("plain.y4m"), nullptr,
                  [&](Stream *st) {
                      video_stream(st, fmt, 16, 8, {25, 1});
                  },
                  pics),
              0);
    // The same pictures behind frame lines of different lengths.
    const auto plain_bytes = read_bytes(dir.file("plain.y4m"));
    const std::string plain(plain_bytes.begin(), plain_bytes.end());
    // Keeps the stream header line with its newline; only what follows is built anew.
    std::string varied = plain.substr(0, plain.find('\n') + 1);
    for (int f = 0; f < 30; f++) {
        // Every third line gets parameters that grow with f: 16 bytes at f = 0, 19 at f = 3, and 6
        // for the lines between. In the plain file a frame takes 6 + 192 = 198 bytes, so here an
        // offset computed as a multiple of that would miss.
        varied += f % 3 ? "FRAME\n" : "FRAME Ip Xlong=" + std::string(size_t(f), 'x') + "\n";
        varied.append(pics[f].begin(), pics[f].end());
    }
    write_file(dir.file("varied.y4m"), std::vector<uint8_t>(varied.begin(), varied.end()));
    for (const char *name : {"plain.y4m", "varied.y4m"}) {
        SCOPED_TRACE(name);
        for (int64_t target : {0, 1, 7, 25, 29}) {
            SCOPED_TRACE(target);
            // The timestamp and the content are compared together, so a reader that returns the
            // right picture with a wrong time fails too.
            EXPECT_EQ(frame_after_seek(dir.file(name), target),
                      (std::pair<int64_t, int>{target, int(target)}));
        }
        // Seeking past the last frame, number 29, has to succeed and leave the reader at the end.
        // A failed seek would show as -200 and not as ERR_EOF.
        EXPECT_EQ(frame_after_seek(dir.file(name), 30).first, ERR_EOF);
        EXPECT_EQ(frame_after_seek(dir.file(name), 1000).first, ERR_EOF);
    }
    // The frame count is exact, so no duration is estimated from the bit rate.
    zm_test::LogCapture log(LOG_WARNING);
    FormatContext *s = nullptr;
    ASSERT_EQ(format_open_input(&s, dir.file("plain.y4m").c_str(), nullptr, nullptr), 0);
    EXPECT_GE(format_find_stream_info(s, nullptr), 0);
    EXPECT_EQ(s->streams[0]->duration, 30);
    // The stream counts frames, the context microseconds: 30 frames at 25 a second last 1.2 s, or
    // 1200000.
    EXPECT_EQ(s->duration, 1200000);
    close_input(&s);
    EXPECT_FALSE(zm_test::LogCapture::has("Estimating duration"));
}

// ---- GStreamer and mediainfo as peers ----

bool have_gstreamer()
{
    int status = 0;
    // The two checks are joined with &&, so the status is zero only if both elements are present.
    zm_test::run_command("gst-inspect-1.0 y4menc >/dev/null 2>&1 && gst-inspect-1.0 videotestsrc "
                         ">/dev/null 2>&1",
                         &status);
    return zm_test::have_program("gst-launch-1.0") && status == 0;
}

TEST(Y4mPeers, GstreamerStreamsReadWithIdenticalFrames)
{
    // The skip macro returns from the test, so nothing below runs without the program.
    if (!have_gstreamer())
        GTEST_SKIP() << "gst-launch-1.0 with y4menc and videotestsrc is not installed";
    TempDir dir;
    // Both runs share this text and must generate the same three pictures, since one output is
    // compared with the other. Width 64 and chroma width 32 are multiples of 4, so GStreamer adds
    // no row padding.
    const std::string caps = "videotestsrc num-buffers=3 ! "
                             "video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! ";
    int status = 0;
    zm_test::run_command("gst-launch-1.0 -q " + caps + "y4menc ! filesink location='" +
                             dir.file("gst.y4m") + "' 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    zm_test::run_command("gst-launch-1.0 -q " + caps + "filesink location='" + dir.file("gst.yuv") +
                             "' 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    auto got = demux_file(dir.file("gst.y4m"));
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.params[0].width, 64);
    EXPECT_EQ(got.params[0].height, 48);
    EXPECT_EQ(got.params[0].format, PIX_FMT_YUV420P);
    EXPECT_EQ(got.params[0].framerate.num, 25);
    EXPECT_EQ(got.packets.size(), 3u);
    // With the header and frame lines removed, the bytes must equal the raw file: 3 pictures of 64
    // * 48 * 3 / 2 = 4608 bytes.
    EXPECT_EQ(got.payload, read_bytes(dir.file("gst.yuv")));
    // The same raw frames through the rawvideo demuxer.
    auto raw = demux_file(dir.file("gst.yuv"), "rawvideo",
                          {{"video_size", "64x48"}, {"pixel_format", "yuv420p"}});
    ASSERT_EQ(raw.open_result, 0);
    // Comparing packets and not just the payload also checks that both readers cut the pictures at
    // the same places.
    EXPECT_EQ(raw.packets, got.packets);
}

TEST(Y4mPeers, MediainfoReadsOurSizeAndRate)
{
    if (!zm_test::have_program("mediainfo"))
        GTEST_SKIP() << "mediainfo is not installed";
    TempDir dir;
    const std::string path = dir.file("ours.y4m");
    ASSERT_EQ(mux_file(
                  path, "yuv4mpegpipe",
                  [&](Stream *st) {
                      video_stream(st, PIX_FMT_YUV420P, 64, 48, {30000, 1001});
                  },
                  frames(PIX_FMT_YUV420P, 64, 48, 3)),
              0);
    int status = 0;
    const std::string info = zm_test::run_command(
        "mediainfo --Inform='Video;%Width%x%Height% %FrameRate%' '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    // 30000/1001 is 29.97003, printed with three decimals. The newline belongs to the program's
    // output.
    EXPECT_EQ(info, "64x48 29.970\n");
}

} // namespace

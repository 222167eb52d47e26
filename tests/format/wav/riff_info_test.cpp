// LIST/INFO metadata of WAVE files: what we write reads back, lists before and after the samples,
// lists with hostile sizes, and peers that write or read INFO.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/codec_id.h"
#include "tests/format/container_io.h"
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

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Returns the first exact, case-sensitive match. The marker keeps a missing key distinct from one
// with an empty value.
std::string find_value(const Pairs &metadata, const std::string &key)
{
    for (const auto &[k, v] : metadata)
        if (k == key)
            return v;
    return "(absent)";
}

// An INFO entry as written: id, size with the NUL, value, NUL, pad.
std::vector<uint8_t> entry(const char *id, const std::string &value)
{
    // The NUL counts in the size, the pad does not: "ab" gives size 3 and 12 bytes in all, "odd"
    // gives size 4 and no pad.
    std::vector<uint8_t> v(value.begin(), value.end());
    v.push_back(0);
    return Bytes{}.chunk(id, v).b;
}

// The list's size covers the "INFO" type and all entries with their pads, but not its own 8-byte
// header.
std::vector<uint8_t> info_list(const std::vector<std::vector<uint8_t>> &entries)
{
    Bytes body;
    body.tag("INFO");
    for (const auto &e : entries)
        body.raw(e);
    return Bytes{}.chunk("LIST", body.b).b;
}

// 16-bit mono, so a block is 2 bytes; the sample counts expected below depend on it.
const std::vector<uint8_t> kFmt = fmt_body({WAVE_FORMAT_PCM, 1, 8000, 16});

// A WAVE file with `before` between "fmt " and "data" and `after` behind the samples.
std::vector<uint8_t> wav_with(const std::vector<uint8_t> &before, const std::vector<uint8_t> &data,
                              const std::vector<uint8_t> &after = {})
{
    Bytes b;
    // The RIFF size is written as 0 and patched below, once the full length is known. It leaves
    // out the first 8 bytes, the tag and the size itself.
    b.tag("RIFF").u32(0).tag("WAVE").chunk("fmt ", kFmt).raw(before).chunk("data", data).raw(after);
    const uint32_t riff = uint32_t(b.b.size() - 8);
    for (int i = 0; i < 4; i++)
        b.b[4 + i] = uint8_t(riff >> (8 * i));
    return b.b;
}

// Checks the muxer twice: through the demuxer, and then on the raw bytes, so that a layout error
// which the demuxer tolerates still shows.
TEST(RiffInfo, MetadataWrittenReadsBackAndKeepsTheLayout)
{
    TempDir dir;
    const std::string path = dir.file("tags.wav");
    const auto pkts = std::vector<std::vector<uint8_t>>{ramp(2 * 999)};
    zm_test::MuxExtras extras;
    // Besides plain keys this holds "Artist", which must come back in lower case, a raw
    // four-letter id that must survive as it is, a key with no INFO id, and an empty value. The
    // last two must not come back.
    extras.metadata = {{"title", "A title"},   {"Artist", "Someone"},  {"comment", "odd"},
                       {"copyright", "(c) x"}, {"date", "2024-05-06"}, {"genre", "Noise"},
                       {"album", "Album"},     {"track", "7"},         {"IPRT", "kept id"},
                       {"lyrics", "no id"},    {"engineer", ""}};
    ASSERT_EQ(mux_file(
                  path, "wav",
                  [](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_MONO); },
                  pkts, 2, extras),
              0);
    auto got = demux_file(path);
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.payload, pkts[0]);
    const Pairs expected = {{"title", "A title"},   {"artist", "Someone"},  {"comment", "odd"},
                            {"copyright", "(c) x"}, {"date", "2024-05-06"}, {"genre", "Noise"},
                            {"album", "Album"},     {"track", "7"},         {"IPRT", "kept id"}};
    for (const auto &[k, v] : expected)
        EXPECT_EQ(find_value(got.metadata, k), v) << k;
    EXPECT_EQ(find_value(got.metadata, "lyrics"), "(absent)");
    EXPECT_EQ(find_value(got.metadata, "engineer"), "(absent)");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the string open.
    EXPECT_EQ(find_value(got.metadata, "encoder").rfind("Zmf", 0), 0u); // ISFT from the muxer

    // The list comes before the samples, every entry NUL-terminated and word-aligned.
    const auto bytes = read_bytes(path);
    const std::string text(bytes.begin(), bytes.end());
    // A plain text search is enough because none of the values set above contains either word.
    const size_t list = text.find("LIST"), data = text.find("data");
    ASSERT_NE(list, std::string::npos);
    ASSERT_LT(list, data);
    EXPECT_EQ(text.compare(list + 8, 4, "INFO"), 0);
    // The 8-byte header plus the list's size must end exactly at "data", so no other chunk or
    // stray byte lies between them.
    EXPECT_EQ(list + 8 + le32_at(bytes, list + 4), data);
    // Entries start 12 bytes in, after the list's header and its "INFO" type. Each step adds the
    // entry's header, its size and a pad when the size is odd, as the reader must.
    for (size_t at = list + 12; at < data;) {
        const uint32_t size = le32_at(bytes, at + 4);
        EXPECT_EQ(at % 2, 0u);
        // The last byte counted by the size must be the NUL, which shows that the size includes
        // it.
        EXPECT_EQ(bytes[at + 8 + size - 1], 0) << text.substr(at, 4);
        at += 8 + size + (size & 1);
    }
    const size_t icmt = text.find("ICMT");
    ASSERT_NE(icmt, std::string::npos);
    EXPECT_EQ(le32_at(bytes, icmt + 4), 4u); // "odd" and its NUL, no pad needed
    const size_t inam = text.find("INAM");
    // "A title" is 7 characters and its NUL makes 8.
    EXPECT_EQ(le32_at(bytes, inam + 4), 8u);
    EXPECT_EQ(le32_at(bytes, 4), bytes.size() - 8);
}

// Each case puts a list before or after the samples and states the complete metadata expected.
// However broken the list is, the file must open and the samples must come back whole.
TEST(RiffInfo, ListsWithHostileSizesKeepWhatFitsAndTheSamples)
{
    const auto data = ramp(400);
    // 8 header bytes and 3 of value; with the "INFO" type the list body is 15 bytes, so the value
    // ends flush with the list and only the list itself gets a pad.
    auto odd_value = Bytes{}.tag("INAM").u32(3).text("abc").b; // no NUL, no pad
    // metadata is compared as a whole, so a surplus entry or another order fails too.
    struct Case {
        const char *what;
        std::vector<uint8_t> before, after;
        Pairs metadata;
    };
    // Where sizes are written by hand, the list's own size is true and only the entry lies: 4 + 12
    // + 16 is the type, the "ok" entry, and an ICMT header with 8 bytes behind it. That entry is
    // dropped while the one before it is kept. A size of 0xFFFFFFFF would wrap if the header
    // length were added in 32 bits. u16(0x4100) writes a NUL and then an "A", so "rock" must end
    // at the NUL although the size is 6.
    const Case cases[] = {
        {"entries padded to words",
         info_list({entry("INAM", "ab"), entry("IART", "cd"), entry("IXYZ", "unknown")}),
         {},
         {{"title", "ab"}, {"artist", "cd"}, {"IXYZ", "unknown"}}},
        {"entry longer than its list",
         Bytes{}
             .tag("LIST")
             .u32(4 + 12 + 16)
             .tag("INFO")
             .raw(entry("INAM", "ok"))
             .tag("ICMT")
             .u32(0x7FFFFFF0)
             .raw(ramp(8))
             .b,
         {},
         {{"title", "ok"}}},
        {"entry of 0xFFFFFFFF bytes",
         Bytes{}.tag("LIST").u32(4 + 8 + 4).tag("INFO").tag("ICMT").u32(kUnset).u32(0).b,
         {},
         {}},
        {"value without a NUL ends the odd list",
         Bytes{}.chunk("LIST", Bytes{}.tag("INFO").raw(odd_value).b).b,
         {},
         {{"title", "abc"}}},
        {"value with bytes after its NUL",
         info_list({Bytes{}.tag("IGNR").u32(6).text("rock").u16(0x4100).b}),
         {},
         {{"genre", "rock"}}},
        {"list too short for its type", Bytes{}.tag("LIST").u32(2).u16(0).b, {}, {}},
        {"list of another type",
         Bytes{}.chunk("LIST", Bytes{}.tag("adtl").raw(entry("INAM", "no")).b).b,
         {},
         {}},
        {"empty values and unprintable ids",
         info_list({entry("INAM", ""), entry("I\x01\x02\x03", "x"), entry("ICOP", "c")}),
         {},
         {{"copyright", "c"}}},
        {"list after the samples",
         {},
         Bytes{}.chunk("cue ", ramp(24)).raw(info_list({entry("ICMT", "late")})).b,
         {{"comment", "late"}}},
        {"list after an odd data chunk's pad",
         {},
         info_list({entry("INAM", "t")}),
         {{"title", "t"}}},
        {"chunk after the samples larger than the file",
         {},
         Bytes{}.tag("LIST").u32(1 << 30).tag("INFO").b,
         {}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case is picked by its text, so rewording "odd data" in the table would silently turn
        // it into an even-sized one.
        const bool odd = std::string(c.what).find("odd data") != std::string::npos;
        // 401 bytes make the data chunk carry a pad; a reader that does not skip it would look for
        // the following list one byte too early.
        const auto samples = odd ? ramp(401) : data;
        write_file(dir.file("h.wav"), wav_with(c.before, samples, c.after));
        zm_test::LogCapture quiet(LOG_QUIET);
        auto got = demux_file(dir.file("h.wav"));
        ASSERT_EQ(got.open_result, 0);
        // Samples end where the data chunk does; a lone odd byte is not a block.
        EXPECT_EQ(got.payload, std::vector<uint8_t>(samples.begin(), samples.begin() + 400));
        EXPECT_EQ(got.metadata, c.metadata);
    }
}

// Two limits are checked: the number of entries read from one list, and the number of lists read
// on each side of the samples.
TEST(RiffInfo, ListsOfManyEntriesAreCapped)
{
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 5000; i++) {
        char id[5];
        // The ids repeat after 1000, from I000 to I999, and fill the buffer exactly with their
        // NUL.
        std::snprintf(id, sizeof id, "I%03d", i % 1000);
        entries.push_back(entry(id, std::to_string(i)));
    }
    TempDir dir;
    write_file(dir.file("many.wav"), wav_with(info_list(entries), ramp(40)));
    zm_test::LogCapture log(LOG_WARNING);
    auto got = demux_file(dir.file("many.wav"));
    ASSERT_EQ(got.open_result, 0);
    // The first 1024 entries are read, and the last 24 of them repeat I000 to I023, so 1000
    // distinct keys remain.
    EXPECT_EQ(got.metadata.size(), 1000u);
    EXPECT_TRUE(zm_test::LogCapture::has("More than 1024 INFO entries, the rest skipped"));
    // Many small lists: the first few are read, the rest only stepped over.
    std::vector<uint8_t> before, after;
    // Lists before the samples use I000 to I499 and those after use I500 to I999. The ranges do
    // not overlap, so each list that is read adds a key of its own and the final count tells how
    // many were read.
    for (int i = 0; i < 3000; i++) {
        char id[5];
        std::snprintf(id, sizeof id, "I%03d", i % 500);
        const auto list = info_list({entry(id, "v")});
        before.insert(before.end(), list.begin(), list.end());
        std::snprintf(id, sizeof id, "I%03d", 500 + i % 500);
        const auto late = info_list({entry(id, "v")});
        after.insert(after.end(), late.begin(), late.end());
    }
    write_file(dir.file("lists.wav"), wav_with(before, ramp(40), after));
    got = demux_file(dir.file("lists.wav"));
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(got.metadata.size(), 16u); // 8 before the samples, 8 after
    EXPECT_EQ(got.payload, ramp(40));
}

// Damages a valid-looking file in 400 ways and demuxes each one. No result is checked, since a
// damaged file may open or fail; the test passes if every call returns.
TEST(RiffInfo, HostileBytesAroundListsAndDs64NeverCrash)
{
    Bytes b;
    b.tag("RF64").u32(kUnset).tag("WAVE");
    // The RIFF size, the data size, the sample count and an empty table. 201 matches the samples
    // written below, whose own size field is all ones, and 100 is the number of whole 2-byte
    // blocks in it.
    b.chunk("ds64", Bytes{}.u64(300).u64(201).u64(100).u32(0).b);
    b.chunk("fmt ", kFmt).raw(info_list({entry("INAM", "ab"), entry("ICMT", "cde")}));
    b.tag("data").u32(kUnset).raw(ramp(201)).u16(0).raw(info_list({entry("IART", "x")}));
    const auto base = b.b;
    TempDir dir;
    zm_test::LogCapture quiet(LOG_QUIET);
    uint32_t seed = 777;
    // A generator with a fixed seed, so a failing round repeats exactly; the unsigned product
    // wraps by definition. Callers shift the low bits away because they repeat after short
    // periods.
    auto next = [&] { return seed = seed * 1103515245 + 12345; };
    for (int round = 0; round < 400; round++) {
        auto bytes = base;
        for (int k = 0; k < 3; k++) {
            // Advances the seed that picks the offset. The first 130 bytes reach from "RF64" to
            // just past the data header at 108; the last 34 hold the 22-byte closing list and the
            // bytes before it. One round in four goes to the tail.
            next();
            // Mostly the header and lists, sometimes the list behind the samples.
            const size_t at = round % 4 ? (seed >> 8) % 130 : base.size() - 1 - (seed >> 8) % 34;
            bytes[at] = uint8_t(next() >> 24);
        }
        // Every fifth round also cuts the file at a random length, from 0 up to one byte short of
        // the whole.
        if (round % 5 == 0)
            bytes.resize((next() >> 8) % bytes.size());
        write_file(dir.file("x.wav"), bytes);
        demux_file(dir.file("x.wav"), "wav");
    }
}

// ---- peers ----

TEST(RiffInfoPeers, SoxCommentReadsBack)
{
    if (!zm_test::have_program("sox"))
        GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    const std::string wav = dir.file("sox.wav");
    int status = 0;
    zm_test::run_command("sox -n --comment 'from sox' -r 8000 -c 1 -b 16 '" + wav +
                             "' synth 0.05 sine 440 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    const auto bytes = read_bytes(wav);
    // A sox that stores no comment leaves nothing to read back, so this skips rather than fails.
    if (std::string(bytes.begin(), bytes.end()).find("LIST") == std::string::npos)
        GTEST_SKIP() << "this sox writes no comment into WAV files";
    auto got = demux_file(wav);
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(find_value(got.metadata, "comment"), "from sox");
}

TEST(RiffInfoPeers, GstreamerTagsAfterTheSamplesRead)
{
    int status = 0;
    // The two checks are joined by &&, so status is 0 only if both elements exist. Without
    // gst-inspect-1.0 the shell itself returns non-zero, which leads to the skip below.
    zm_test::run_command("gst-inspect-1.0 wavenc >/dev/null 2>&1 && gst-inspect-1.0 taginject "
                         ">/dev/null 2>&1",
                         &status);
    if (!zm_test::have_program("gst-launch-1.0") || status != 0)
        GTEST_SKIP() << "gst-launch-1.0 with wavenc and taginject is not installed";
    TempDir dir;
    const std::string wav = dir.file("gst.wav");
    // The doubled backslashes reach gst-launch-1.0 as "\,", which keeps the commas inside the tags
    // value instead of ending it.
    zm_test::run_command("gst-launch-1.0 -q audiotestsrc num-buffers=3 ! "
                         "'audio/x-raw,format=S16LE,channels=1,rate=8000' ! "
                         "taginject 'tags=title=gst\\,comment=odd\\,artist=ab' ! wavenc ! "
                         "filesink location='" +
                             wav + "' 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    auto got = demux_file(wav);
    ASSERT_EQ(got.open_result, 0);
    EXPECT_EQ(find_value(got.metadata, "title"), "gst");
    EXPECT_EQ(find_value(got.metadata, "comment"), "odd");
    EXPECT_EQ(find_value(got.metadata, "artist"), "ab");
    // The amount of audio is left open; it only has to be present and in whole 2-byte samples,
    // which would fail if bytes of the tag list leaked in as an odd tail.
    EXPECT_EQ(got.payload.size() % 2, 0u);
    EXPECT_GT(got.payload.size(), 0u);
}

// The opposite direction: tags from our muxer must be understood by an independent reader, which a
// round trip through our own demuxer cannot show.
TEST(RiffInfoPeers, MediainfoReadsOurTags)
{
    if (!zm_test::have_program("mediainfo"))
        GTEST_SKIP() << "mediainfo is not installed";
    TempDir dir;
    const std::string path = dir.file("ours.wav");
    zm_test::MuxExtras extras;
    extras.metadata = {{"title", "Our title"}, {"comment", "Our comment"}};
    ASSERT_EQ(mux_file(
                  path, "wav",
                  [](Stream *st) { audio_stream(st, CODEC_ID_PCM_S16LE, 8000, CH_LAYOUT_MONO); },
                  {ramp(800)}, 2, extras),
              0);
    int status = 0;
    // The template prints just the two fields with a bar between them. Unlike the commands above,
    // this one does not merge stderr, because the output is compared whole, including the newline
    // that mediainfo adds.
    const std::string info = zm_test::run_command(
        "mediainfo --Inform='General;%Title%|%Comment%' '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(info, "Our title|Our comment\n");
}

} // namespace

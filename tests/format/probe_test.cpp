/*
 * Checks how a container format is chosen from leading bytes, file name and MIME type, and how
 * muxers are looked up. Tests on the Registry fixture swap in small fake format lists whose
 * detectors give known scores, so that an expected result can be worked out by hand. The probe
 * helper scores an in-memory buffer directly, while probe_source drives probe_buffer over a
 * MemorySource and then reads the input back to prove that nothing was consumed. The lists and
 * g_probe_sizes are shared between tests, so the fixture resets the former and a test that checks
 * the latter must clear it first.
 */
#include "format/probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/io/io_context.h"
#include "format/format_registry.h"
#include "tests/format/format_test_support.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"

namespace {

using zm_test::LogCapture;
using zm_test::MemorySource;

// Content detectors of the test demuxers: "ZMA!" and "ZMB!" are certain, "LOW?" is a weak guess
// that only the "low" demuxer makes, "TIE!" is claimed by both "alpha" and "beta".
int probe_magic(const ProbeData *pd, const char *magic, int score)
{
    // The size test comes first, so a buffer shorter than four bytes, or a null one with size 0,
    // is never compared.
    return pd->buf_size >= 4 && !std::memcmp(pd->buf, magic, 4) ? score : 0;
}
int probe_alpha(const ProbeData *pd)
{
    // A buffer can start with only one of the two magics, so at least one term is 0 and the sum is
    // simply the score of the one that matched.
    return probe_magic(pd, "ZMA!", SCORE_CERTAIN) + probe_magic(pd, "TIE!", 60);
}
int probe_beta(const ProbeData *pd)
{
    return probe_magic(pd, "ZMB!", SCORE_CERTAIN) + probe_magic(pd, "TIE!", 60);
}
int probe_low(const ProbeData *pd)
{
    return probe_magic(pd, "LOW?", 10);
}
// Grows whenever probe_big runs, in whichever test that happens, so it has to be cleared right
// before a run whose sizes are compared.
std::vector<int> g_probe_sizes;

// Certain only once it has seen 3000 bytes of "ZMBIG" content; records the sizes it is shown.
int probe_big(const ProbeData *pd)
{
    g_probe_sizes.push_back(pd->buf_size);
    // The size limit lies between the first two prefix sizes, 2048 and 4096, which forces
    // probe_buffer to grow its buffer once before this demuxer answers.
    return pd->buf_size >= 3000 && !std::memcmp(pd->buf, "ZMBIG", 5) ? 80 : 0;
}

// The name is a comma-separated list of aliases; lookups accept either part, while probe results
// are compared with the whole string.
const InputFormat alpha_demuxer = {.name = "alpha,al",
                                   .long_name = "test alpha",
                                   .extensions = "alp",
                                   .mime_type = "video/x-alpha",
                                   .read_probe = probe_alpha};
const InputFormat beta_demuxer = {
    .name = "beta", .long_name = "test beta", .extensions = "bet", .read_probe = probe_beta};
const InputFormat low_demuxer = {
    .name = "low", .long_name = "test low", .extensions = "mp3", .read_probe = probe_low};
const InputFormat big_demuxer = {.name = "big", .long_name = "test big", .read_probe = probe_big};
// Known by extension only.
const InputFormat ext_demuxer = {.name = "ext", .long_name = "test ext", .extensions = "ex1,ex2"};
// Shares probe_alpha with alpha_demuxer. If experimental demuxers took part in probing, "ZMA!"
// would end in a tie at 100 and no format would be returned.
const InputFormat hidden_demuxer = {.name = "hidden",
                                    .long_name = "experimental",
                                    .flags = FORMAT_EXPERIMENTAL,
                                    .read_probe = probe_alpha};
const InputFormat own_io_demuxer = {
    .name = "ownio", .long_name = "does its own I/O", .flags = FORMAT_OWN_IO, .extensions = "oio"};

// The closing nullptr ends the list. The iteration test counts on exactly seven entries before it.
const InputFormat *const test_demuxers[] = {&alpha_demuxer,  &beta_demuxer, &low_demuxer,
                                            &big_demuxer,    &ext_demuxer,  &hidden_demuxer,
                                            &own_io_demuxer, nullptr};

const OutputFormat nut_muxer = {.name = "nut", .long_name = "nut", .extensions = "nut"};
const OutputFormat mkv_muxer = {.name = "matroska",
                                .long_name = "mkv",
                                .mime_type = "video/x-matroska",
                                .extensions = "mkv",
                                .audio_codec = 86018,
                                .video_codec = 27};
const OutputFormat exp_muxer = {
    .name = "expmux", .long_name = "exp", .extensions = "nut", .flags = FORMAT_EXPERIMENTAL};
// exp_muxer stands ahead of nut_muxer although both claim "nut", so a guess by extension has to
// pass over the experimental one to reach the expected answer.
const OutputFormat *const test_muxers[] = {&exp_muxer, &mkv_muxer, &nut_muxer, nullptr};

// Replaces process-wide lists for the length of one test. TearDown must undo this even for tests
// that never touch devices, since FormatRegistry looks at the built-in lists and a registered
// device list may point at locals of a finished test body.
struct Registry : ::testing::Test {
    void SetUp() override { zm::detail::format_lists_override(test_demuxers, test_muxers); }
    void TearDown() override
    {
        zm::detail::format_lists_override(nullptr, nullptr);
        register_device_lists(nullptr, nullptr);
    }
};

// Appends PROBE_TAIL_ZEROS zero bytes after the content. Callers pass the content size without
// that tail, e.g. 4 for "ZMA!". A size smaller than the text does not cut the text.
std::vector<uint8_t> padded(const std::string &text, size_t size = 0)
{
    std::vector<uint8_t> v(text.begin(), text.end());
    v.resize(std::max(size, v.size()) + PROBE_TAIL_ZEROS);
    return v;
}

// Score and name of the best format for some bytes and a file name.
std::pair<std::string, int> probe(const std::vector<uint8_t> &bytes, int size, const char *name,
                                  const char *mime = nullptr, int is_opened = 1)
{
    ProbeData pd = {name, bytes.data(), size, mime};
    // Starts at a value no probe should return, so a score that was left unwritten shows up in the
    // comparison.
    int score = -1;
    const InputFormat *f = probe_format(&pd, is_opened, &score);
    // An undecided probe becomes an empty name but keeps its score, which lets a tie ("" with 60)
    // be told from no match ("" with 0).
    return {f ? f->name : "", score};
}

TEST(FormatRegistry, BuiltInListsHoldOnlyImplementedFormats)
{
    void *it = nullptr;
    while (const InputFormat *f = demuxer_iterate(&it)) {
        EXPECT_NE(f->read_header, nullptr) << f->name;
        EXPECT_NE(f->read_packet, nullptr) << f->name;
    }
    // The cursor is opaque state owned by the iterator; it must be null again before a different
    // list is walked.
    it = nullptr;
    while (const OutputFormat *f = muxer_iterate(&it))
        EXPECT_NE(f->write_packet, nullptr) << f->name;
    EXPECT_NE(find_demuxer("nut"), nullptr);
    EXPECT_NE(guess_muxer("nut", nullptr, nullptr), nullptr);
    EXPECT_EQ(find_demuxer("avi"), nullptr);
    EXPECT_EQ(guess_muxer(nullptr, "out.avi", nullptr), nullptr);
    EXPECT_NE(guess_muxer(nullptr, "out.mkv", nullptr), nullptr);
}

TEST_F(Registry, IterationRunsThroughDevicesAfterTheBuiltInList)
{
    const InputFormat dev = {.name = "devin", .flags = FORMAT_OWN_IO};
    const InputFormat *const devices[] = {&dev, nullptr};
    // The registry is given pointers to these local arrays, so they have to stay alive for every
    // lookup below.
    register_device_lists(nullptr, devices);
    std::vector<std::string> names;
    void *it = nullptr;
    while (const InputFormat *f = demuxer_iterate(&it))
        names.push_back(f->name);
    // Seven entries from test_demuxers plus the one device.
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "alpha,al");
    EXPECT_EQ(names.back(), "devin");
    EXPECT_EQ(demuxer_iterate(&it), nullptr); // stays at the end
    EXPECT_EQ(find_demuxer("devin"), &dev);
}

TEST_F(Registry, LookupsByNameAndExtension)
{
    // Aliases match without regard to case, but an extension such as "alp" is not a name.
    EXPECT_EQ(find_demuxer("al"), &alpha_demuxer);
    EXPECT_EQ(find_demuxer("ALPHA"), &alpha_demuxer);
    EXPECT_EQ(find_demuxer("alp"), nullptr);
    EXPECT_EQ(find_demuxer(nullptr), nullptr);

    // Only the part after the last dot counts, so "a.gz.tar" is not "gz" and a name without a dot
    // never matches. "ALL" accepts any extension, and an entry with a leading minus rules one out
    // even when "ALL" follows.
    struct Case {
        const char *file, *list;
        int expected;
    } cases[] = {
        {"a.mp3", "mp2,mp3", 1}, {"a.MP3", "mp3", 1},      {"a.tar.gz", "gz", 1},
        {"a.gz.tar", "gz", 0},   {"noext", "noext", 0},    {nullptr, "mp3", 0},
        {"a.mp3", nullptr, 0},   {"a.mp3", "-mp3,ALL", 0}, {"a.xyz", "ALL", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(match_extension(c.file, c.list), c.expected) << (c.file ? c.file : "null");
    // A frame number pattern needs a real %d, with or without a width; in "%%d" the percent sign
    // is escaped and a plain letter follows.
    EXPECT_EQ(filename_number_test("img%03d.png"), 1);
    EXPECT_EQ(filename_number_test("img%d.png"), 1);
    EXPECT_EQ(filename_number_test("img%%d.png"), 0);
    EXPECT_EQ(filename_number_test("img.png"), 0);
}

TEST_F(Registry, GuessMuxer)
{
    EXPECT_EQ(guess_muxer(nullptr, "out.mkv", nullptr), &mkv_muxer);
    // The experimental muxer shares the extension but is only taken by name.
    EXPECT_EQ(guess_muxer(nullptr, "out.nut", nullptr), &nut_muxer);
    // An explicit short name outweighs a file name that points to another muxer.
    EXPECT_EQ(guess_muxer("nut", "out.mkv", nullptr), &nut_muxer);
    EXPECT_EQ(guess_muxer("expmux", nullptr, nullptr), &exp_muxer);
    EXPECT_EQ(guess_muxer(nullptr, nullptr, "video/x-matroska"), &mkv_muxer);
    EXPECT_EQ(guess_muxer(nullptr, "out.unknown", nullptr), nullptr);
    EXPECT_EQ(guess_muxer_codec(&mkv_muxer, nullptr, "out.mkv", nullptr, MEDIA_TYPE_VIDEO), 27);
    EXPECT_EQ(guess_muxer_codec(&mkv_muxer, nullptr, "out.mkv", nullptr, MEDIA_TYPE_AUDIO), 86018);
    // mkv_muxer names only an audio and a video codec, so a data stream gets 0.
    EXPECT_EQ(guess_muxer_codec(&mkv_muxer, nullptr, "out.mkv", nullptr, MEDIA_TYPE_DATA), 0);
}

TEST_F(Registry, ContentExtensionAndMimeScores)
{
    const char *none = "";
    EXPECT_EQ(probe(padded("ZMA!"), 4, none), std::make_pair(std::string("alpha,al"), 100));
    // Content decides: beta's 100 beats the 1 that alpha earns through the "alp" extension.
    EXPECT_EQ(probe(padded("ZMB!"), 4, "x.alp"), std::make_pair(std::string("beta"), 100));
    // Extension-only demuxers score 50; with a probe function a matching extension gives 1.
    EXPECT_EQ(probe(padded("????"), 4, "x.ex2"), std::make_pair(std::string("ext"), 50));
    EXPECT_EQ(probe(padded("????"), 4, "clip.mp3"), std::make_pair(std::string("low"), 1));
    EXPECT_EQ(probe(padded("LOW?"), 4, none), std::make_pair(std::string("low"), 10));
    // The MIME type adds 30 (capped at 100) to whatever the demuxer scored.
    EXPECT_EQ(probe(padded("????"), 4, "x.alp", "video/x-alpha"),
              std::make_pair(std::string("alpha,al"), 31));
    // MIME types are compared without regard to case, and 100 + 30 stays at the cap.
    EXPECT_EQ(probe(padded("ZMA!"), 4, none, "VIDEO/X-ALPHA"),
              std::make_pair(std::string("alpha,al"), 100));
    // A tie leaves the format undecided.
    EXPECT_EQ(probe(padded("TIE!"), 4, none), std::make_pair(std::string(""), 60));
    // Own-I/O demuxers are probed only on unopened inputs, experimental ones never.
    EXPECT_EQ(probe(padded(""), 0, "a.oio", nullptr, 0), std::make_pair(std::string("ownio"), 50));
    EXPECT_EQ(probe(padded(""), 0, "a.oio", nullptr, 1), std::make_pair(std::string(""), 0));
    // A null buffer of size 0 is valid input: no format is returned and the score is still
    // written, as 0.
    ProbeData null_buffer = {"", nullptr, 0, nullptr};
    int score = -1;
    EXPECT_EQ(probe_format(&null_buffer, 1, &score), nullptr);
    EXPECT_EQ(score, 0);
}

// Builds a tag of a 10-byte header, a zeroed body and, if asked, room for a 10-byte footer. The
// body length is stored in four bytes of seven bits each, high bits clear: 300 becomes 0, 0, 2,
// 44, since 2 * 128 + 44 = 300.
std::vector<uint8_t> id3_tag(int body, bool footer = false)
{
    std::vector<uint8_t> t = {'I',
                              'D',
                              '3',
                              4,
                              0,
                              static_cast<uint8_t>(footer ? 0x10 : 0),
                              static_cast<uint8_t>((body >> 21) & 0x7F),
                              static_cast<uint8_t>((body >> 14) & 0x7F),
                              static_cast<uint8_t>((body >> 7) & 0x7F),
                              static_cast<uint8_t>(body & 0x7F)};
    t.resize(10 + body + (footer ? 10 : 0), 0);
    return t;
}

TEST(Id3, HeaderRecognitionAndLength)
{
    auto t = id3_tag(300, true);
    EXPECT_EQ(id3v2_match(t.data(), static_cast<int>(t.size())), 1);
    // 10 bytes of header, 300 of body and 10 of footer.
    EXPECT_EQ(id3v2_tag_length(t.data()), 320);
    t[3] = 0xFF;
    EXPECT_EQ(id3v2_match(t.data(), static_cast<int>(t.size())), 0);
    // Restores the version byte, so that the next check fails only because of the high bit set in
    // a length byte.
    t[3] = 4;
    t[7] |= 0x80;
    EXPECT_EQ(id3v2_match(t.data(), static_cast<int>(t.size())), 0);
    EXPECT_EQ(id3v2_match(t.data(), 9), 0);
}

TEST_F(Registry, LeadingId3TagsAreSkippedAndLimitExtensionScores)
{
    // Tag, then content: the demuxer sees the content.
    auto data = id3_tag(100);
    for (char c : std::string("ZMA!"))
        data.push_back(static_cast<uint8_t>(c));
    // The tag takes 110 bytes, so the magic sits at offset 110 and zeros fill the rest up to 400.
    data.resize(400);
    auto buf = data;
    buf.resize(data.size() + PROBE_TAIL_ZEROS);
    EXPECT_EQ(probe(buf, 400, ""), std::make_pair(std::string("alpha,al"), 100));

    // A tag reaching past the buffer: the extension is worth 24 at most.
    auto cut = id3_tag(5000);
    // The tag claims 5010 bytes but just 2048 are shown, so the content behind it cannot be seen.
    // Both kinds of demuxer then score 24, in place of the usual 1 with a probe function and 50
    // without.
    cut.resize(2048 + PROBE_TAIL_ZEROS);
    EXPECT_EQ(probe(cut, 2048, "song.mp3"), std::make_pair(std::string("low"), 24));
    EXPECT_EQ(probe(cut, 2048, "song.ex1"), std::make_pair(std::string("ext"), 24));
    // A tag longer than the probe limit: the extension may be trusted.
    auto huge = id3_tag(PROBE_SIZE_LIMIT);
    // No permitted buffer could reach past this tag, so waiting for more data is pointless and
    // even a demuxer with a probe function gets the full 50 for its extension.
    huge.resize(4096 + PROBE_TAIL_ZEROS);
    EXPECT_EQ(probe(huge, 4096, "song.mp3"), std::make_pair(std::string("low"), 50));
    // A header alone.
    auto header = id3_tag(0);
    header.resize(10 + PROBE_TAIL_ZEROS);
    auto r = probe(header, 10, "song.mp3");
    EXPECT_LE(r.second, 24);
}

TEST_F(Registry, HostileProbeDataNeverCrashes)
{
    // A fixed seed makes the 500 rounds repeat exactly, so a failing round can be reproduced.
    uint32_t seed = 99;
    for (int round = 0; round < 500; round++) {
        std::vector<uint8_t> buf(64 + PROBE_TAIL_ZEROS);
        for (size_t i = 0; i < 64; i++) {
            // Unsigned arithmetic wraps by definition here; the top byte of the state is used as
            // the data.
            seed = seed * 1103515245 + 12345;
            buf[i] = static_cast<uint8_t>(seed >> 24);
        }
        // Mostly tags of random sizes, some of them stacked.
        if (round % 2 == 0) {
            std::memcpy(buf.data(), "ID3", 3);
            buf[3] = 4;
            // Length bytes with the high bit set would make id3v2_match refuse the tag, and the
            // skipping code would not be exercised.
            for (int k = 6; k < 10; k++)
                buf[k] &= 0x7F;
        }
        // Gives 0 to 64, which includes an empty buffer and sizes that end inside the 10-byte tag
        // header.
        const int size = static_cast<int>(seed % 65);
        int score = -1;
        ProbeData pd = {"x.mp3", buf.data(), size, nullptr};
        probe_format(&pd, 1, &score);
        // Since score starts at -1, this also proves that probe_format wrote it.
        EXPECT_GE(score, 0);
        EXPECT_LE(score, SCORE_CERTAIN);
    }
}

struct ProbeRun {
    int ret;
    std::string name;
    int reads;
};

// Runs probe_buffer on a fresh context and returns its result. The read-back also applies when
// offset is not 0: the stream has to resume at byte 0, not at the offset. src.reads is sampled
// after the read-back and so covers it too.
ProbeRun probe_source(MemorySource &src, const char *filename, unsigned max_size,
                      unsigned offset = 0)
{
    IOContext *pb = src.open();
    const InputFormat *fmt = nullptr;
    int ret = probe_buffer(pb, &fmt, filename, nullptr, offset, max_size);
    // Whatever probing read is still there to be read.
    std::vector<uint8_t> again(src.data.size());
    int n = io_read(pb, again.data(), static_cast<int>(again.size()));
    EXPECT_EQ(n, static_cast<int>(src.data.size()));
    EXPECT_EQ(again, src.data);
    io_free_context(&pb);
    return {ret, fmt ? fmt->name : "", src.reads};
}

TEST_F(Registry, GrowingPrefixStopsAtTheFirstTrustedScore)
{
    MemorySource src;
    // At 2048 bytes probe_big still answers 0 and the empty file name adds nothing, so probing
    // goes on; at 4096 it answers 80 and growth stops well before the 10000 bytes are used up.
    src.data.assign(10000, 'x');
    std::memcpy(src.data.data(), "ZMBIG", 5);
    src.chunk = 1000;
    LogCapture log(LOG_DEBUG);
    ProbeRun r = probe_source(src, "", 0);
    EXPECT_EQ(r.ret, 80);
    EXPECT_EQ(r.name, "big");
    EXPECT_TRUE(log.has("Format big probed with size=4096 and score=80\n")) << log.text();
}

TEST_F(Registry, LowScoresAreTakenOnlyAtTheLastSize)
{
    MemorySource src;
    // The content matches no magic, so the "mp3" extension of low_demuxer is all there is, worth
    // 1. It is passed over at the smaller sizes and accepted with a warning at 5000.
    src.data.assign(20000, 'x');
    LogCapture log(LOG_TRACE);
    ProbeRun r = probe_source(src, "clip.mp3", 5000);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.name, "low");
    EXPECT_TRUE(log.has("Format low detected only with low score of 1, misdetection possible!\n"));
}

TEST_F(Registry, ProbeSizesDoubleUpToTheLimit)
{
    MemorySource src;
    src.data.assign(20000, 'q');
    // Drops sizes recorded by earlier tests in the same process.
    g_probe_sizes.clear();
    ProbeRun r = probe_source(src, "", 5000);
    EXPECT_EQ(r.ret, ERR_INVALIDDATA);
    // The third step would be 8192 but is clipped to max_size. The exact list also shows that the
    // detector runs once per size.
    EXPECT_EQ(g_probe_sizes, (std::vector<int>{2048, 4096, 5000}));
}

TEST_F(Registry, EndOfInputLowersTheThreshold)
{
    MemorySource src;
    LogCapture quiet(LOG_QUIET);
    // Six bytes never fill the first 2048-byte step. As no more data can come, the weak score of
    // 10 is accepted at once.
    src.data = {'L', 'O', 'W', '?', 0, 0};
    ProbeRun r = probe_source(src, "", 0);
    EXPECT_EQ(r.ret, 10);
    EXPECT_EQ(r.name, "low");
}

TEST_F(Registry, ProbeBufferErrors)
{
    LogCapture log(LOG_ERROR);
    MemorySource src;
    src.data.assign(100, 'a');
    IOContext *pb = src.open();
    const InputFormat *fmt = nullptr;
    EXPECT_EQ(probe_buffer(pb, &fmt, "", nullptr, 0, 1000), -EINVAL);
    EXPECT_TRUE(log.has("Specified probe size value 1000 cannot be < 2048\n"));
    // An offset equal to max_size leaves no bytes to probe.
    EXPECT_EQ(probe_buffer(pb, &fmt, "", nullptr, 4096, 4096), -EINVAL);
    // A format that is already set is kept and probing returns 0. The read counter below confirms
    // that none of the three calls touched the source.
    fmt = &alpha_demuxer;
    EXPECT_EQ(probe_buffer(pb, &fmt, "", nullptr, 0, 0), 0);
    EXPECT_EQ(src.reads, 0);
    io_free_context(&pb);

    MemorySource failing;
    failing.data.assign(10000, 'z');
    failing.chunk = 1000;
    failing.fail_at = 3000;
    pb = failing.open();
    fmt = nullptr;
    // The read error has to reach the caller. Treating it as the end of the input would give
    // ERR_INVALIDDATA instead, because this content matches nothing.
    EXPECT_EQ(probe_buffer(pb, &fmt, "", nullptr, 0, 0), -EIO);
    io_free_context(&pb);

    MemorySource empty;
    ProbeRun r = probe_source(empty, "", 0);
    EXPECT_EQ(r.ret, ERR_INVALIDDATA);
}

TEST_F(Registry, ProbeFromAnOffset)
{
    MemorySource src;
    src.data.assign(3000, 'x');
    // Detectors look only at the first bytes they are given, so beta matches only if probing
    // starts at offset 100. The 100 returned is its score, not the offset.
    std::memcpy(src.data.data() + 100, "ZMB!", 4);
    ProbeRun r = probe_source(src, "", 0, 100);
    EXPECT_EQ(r.ret, 100);
    EXPECT_EQ(r.name, "beta");
}

} // namespace

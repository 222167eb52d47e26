// SubRip documents: the forms writers produce, broken cues, ordering, writing, seeking, probing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec_id.h"
#include "format/demux/demux.h"
#include "format/format_registry.h"
#include "format/subrip/srt_text.h"
#include "tests/format/format_test_support.h"
#include "tests/format/multi_stream_io.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "util/error.h"
#include "util/media_type.h"

namespace {

using zm::srt::Cue;
using zm_test::MuxSpec;
using zm_test::PacketRecord;
using zm_test::ReadBack;

// Times are in milliseconds, to match start_ms and end_ms of a parsed cue.
struct Expected {
    int64_t start, end;
    std::string text;
};

TEST(Srt, DocumentFormsWritersProduce)
{
    struct Case {
        const char *name;
        std::string doc;
        std::vector<Expected> cues;
        // Number of cues the parser must drop because their timing line is unusable.
        int skipped;
    };
    // Fractions are scaled by their digit count: 00:01:02.5 is 62500 ms and 00:01:03.25 is 63250
    // ms. A number line is a counter if a timing line follows it, so \"2\" starts a new cue while
    // \"1984\" stays text. Hours may exceed two digits (123 * 3600000 = 442800000), but minute 61
    // or an hour count that is too large drops the cue. The byte order mark is a separate literal
    // because a hex escape would swallow the digit after it.
    const Case cases[] = {
        {"plain", "1\n00:00:01,000 --> 00:00:02,500\nHello\nWorld\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n",
         {{1000, 2500, "Hello\nWorld"}, {3000, 4000, "Bye"}}, 0},
        {"crlf and bom", "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n\r\n",
         {{1000, 2000, "A"}}, 0},
        {"no counter, dot separator, positions",
         "00:01:02.5 --> 00:01:03.25 X1:10 X2:20\nA\n", {{62500, 63250, "A"}}, 0},
        {"no blank line between cues",
         "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{1000, 2000, "A"}, {3000, 4000, "B"}}, 0},
        {"a number inside the text", "1\n00:00:01,000 --> 00:00:02,000\n1984\nwas a year\n",
         {{1000, 2000, "1984\nwas a year"}}, 0},
        {"broken timing skipped",
         "1\n00:00:01,000 -> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {{3000, 4000, "B"}}, 1},
        {"minutes out of range", "1\n00:61:00,000 --> 00:62:00,000\nA\n", {}, 1},
        {"many hours", "1\n123:00:00,000 --> 123:00:01,000\nA\n",
         {{442800000, 442801000, "A"}}, 0},
        {"huge numbers", "1\n99999999999:00:00,000 --> 1:00:00,000\nA\n", {}, 1},
        {"empty text", "1\n00:00:01,000 --> 00:00:02,000\n\n", {{1000, 2000, ""}}, 0},
        {"nothing", "", {}, 0},
    };
    for (const Case &c : cases) {
        // Starting at -1, which no case expects, exposes a parser that leaves the count unwritten.
        int skipped = -1;
        const std::vector<Cue> cues = zm::srt::parse_document(c.doc, &skipped);
        EXPECT_EQ(skipped, c.skipped) << c.name;
        // This has to stop the test on a mismatch, since the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(cues.size(), c.cues.size()) << c.name;
        for (size_t i = 0; i < cues.size(); i++) {
            EXPECT_EQ(cues[i].start_ms, c.cues[i].start) << c.name;
            EXPECT_EQ(cues[i].end_ms, c.cues[i].end) << c.name;
            EXPECT_EQ(cues[i].text, c.cues[i].text) << c.name;
        }
    }
}

TEST(Srt, ReadsInTimeOrderWritesNumberedCuesAndSeeks)
{
    zm::test::TempDir dir;
    const std::string in = dir.file("in.srt");
    // The cues are stored out of time order, with counters that follow file order, so sorting by
    // counter would not give the expected sequence.
    zm::test::write_file(in, std::string("1\n00:00:05,000 --> 00:00:06,000\nLate\n\n"
                                         "2\n00:00:01,000 --> 00:00:02,000\n<i>Early</i>\n\n"
                                         "3\n00:00:03,000 --> 00:00:04,500\nMiddle\n"));
    ReadBack r;
    zm_test::read_streams(r, in);
    ASSERT_EQ(r.open_result, 0);
    EXPECT_STREQ(r.s->iformat->name, "srt");
    EXPECT_EQ(r.par(0)->codec_id, CODEC_ID_SUBRIP);
    ASSERT_EQ(r.packets.size(), 3u);
    auto text = [](const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The packet duration is end minus start, 4500 - 3000 = 1500 for the middle cue. Markup such
    // as the italic tags passes through as plain bytes.
    EXPECT_EQ(r.packets[0], (PacketRecord{0, 1000, 1000, 1000, true, text("<i>Early</i>")}));
    EXPECT_EQ(r.packets[1], (PacketRecord{0, 3000, 3000, 1500, true, text("Middle")}));
    EXPECT_EQ(r.packets[2].pts, 5000);

    // 3500 falls between the cues at 3000 and 5000, so a backward seek must land on 3000.
    ASSERT_EQ(seek_frame(r.s, 0, 3500, SEEK_FLAG_BACKWARD), 0);
    Packet *pkt = packet_alloc();
    ASSERT_EQ(read_frame(r.s, pkt), 0);
    EXPECT_EQ(pkt->pts, 3000);
    packet_free(&pkt);

    MuxSpec spec;
    spec.streams = {[](Stream *st) {
        st->codecpar->codec_type = MEDIA_TYPE_SUBTITLE;
        st->codecpar->codec_id = CODEC_ID_SUBRIP;
        // One tick is one millisecond, so the packet times read above can be written back without
        // rescaling.
        st->time_base = Rational{1, 1000};
    }};
    // These packets are already in time order. The writer numbers them afresh, so \"Late\", which
    // was cue 1 in the input, becomes cue 3.
    spec.packets = r.packets;
    ASSERT_EQ(zm_test::write_streams(dir.file("out.srt"), "srt", spec), 0);
    const std::vector<uint8_t> out = zm::test::read_bytes(dir.file("out.srt"));
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "1\n00:00:01,000 --> 00:00:02,000\n<i>Early</i>\n\n"
              "2\n00:00:03,000 --> 00:00:04,500\nMiddle\n\n"
              "3\n00:00:05,000 --> 00:00:06,000\nLate\n\n");
    // A cue without a duration cannot be written.
    spec.packets[1].duration = 0;
    zm_test::LogCapture log(LOG_ERROR);
    EXPECT_EQ(zm_test::write_streams(dir.file("bad.srt"), "srt", spec), -EINVAL);
    EXPECT_TRUE(log.has("Insufficient timestamps"));
}

TEST(Srt, ProbeScoresFromTheFirstLines)
{
    const InputFormat *srt = find_demuxer("srt");
    ASSERT_NE(srt, nullptr);
    struct Case {
        std::string text;
        int score;
    };
    // A timing line as the first line scores the same as one after a counter, with or without a
    // byte order mark. Text lacking a timing line scores 0.
    const Case cases[] = {
        {"1\n00:00:01,000 --> 00:00:02,000\nA\n", SCORE_CERTAIN * 3 / 4},
        {"\xEF\xBB\xBF" "00:00:01,000 --> 00:00:02,000\nA\n", SCORE_CERTAIN * 3 / 4},
        {"hello\nworld\n", 0},
        {"RIFF....WAVE", 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b(c.text.begin(), c.text.end());
        // Zero bytes follow the text in the buffer, but the size given to the probe below is taken
        // from the text alone and leaves them out.
        b.insert(b.end(), PROBE_TAIL_ZEROS, 0);
        ProbeData pd{"", b.data(), static_cast<int>(c.text.size()), nullptr};
        EXPECT_EQ(srt->read_probe(&pd), c.score) << c.text;
    }
}

} // namespace

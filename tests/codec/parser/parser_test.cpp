/*
 * Tests the parser core with small parsers registered just for these tests, so that frame
 * boundaries are easy to place by hand. The fixture's feed and flush push packets through
 * parser_feed and collect the resulting frames with their timestamps. parser_feed calls the active
 * parser, and the marker parser in turn uses assemble_frame to join pieces held over from earlier
 * inputs. Further tests call assemble_frame and parser_fill_context directly, and a last one sends
 * random bytes through the whole path and compares them with what comes out.
 */
#include "codec/parser/parser.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/h264/h264_parser.h"
#include "codec/hevc/hevc_parser.h"
#include "codec/parser/parser_context.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace {

// Zero bytes placed after each input; the sizes passed to the parser do not include them.
constexpr int PADDING = 64;

// Test-only parsers. "whole": every input is one frame, consumed in steps of at most `step`
// bytes so that one packet arrives in pieces.
int whole_step = 1 << 30;
// Emits exactly the bytes it consumes and keeps nothing, so an empty input yields no frame.
int whole_parse(ParserState *, CodecContext *, const uint8_t **out, int *out_size,
                const uint8_t *buf, int size)
{
    int n = std::min(size, whole_step);
    *out = buf;
    *out_size = n;
    return n;
}
const ParserDescriptor whole = {.codec_ids = {CODEC_ID_MJPEG, CODEC_ID_PNG}, .parse = whole_parse};

// "marker": frames start with 0xFF; boundaries are found across inputs with assemble_frame.
struct MarkerState {
    // No open callback prepares this, so the parser relies on its private state starting out
    // zeroed.
    FrameAssembly fa;
};
// The first 0xFF opens a frame and the second one is where the next frame begins. After FF a b,
// the input c FF d gives next = 1: the frame FF a b c goes out and 1 byte is consumed, so the
// caller feeds FF d again.
int marker_parse(ParserState *s, CodecContext *, const uint8_t **out, int *out_size,
                 const uint8_t *buf, int size)
{
    auto *st = static_cast<MarkerState *>(s->impl_state);
    // Taken now because assemble_frame overwrites size with that of the finished frame.
    const bool flushing = size == 0;
    int next = PARSER_END_NOT_FOUND;
    for (int i = 0; i < size; i++) {
        if (buf[i] != 0xFF)
            continue;
        if (!st->fa.start_found) {
            st->fa.start_found = 1;
            continue;
        }
        // The byte at next is not consumed. It is scanned again in the next call and has to count
        // as an opening marker there.
        st->fa.start_found = 0;
        next = i;
        break;
    }
    if (assemble_frame(&st->fa, next, &buf, &size) < 0) {
        *out = nullptr;
        *out_size = 0;
        // The frame is not complete yet; the input has been taken into the assembly, so all of it
        // counts as consumed.
        return size;
    }
    *out = buf;
    *out_size = size;
    // On a flush the loop never ran and next still means "not found", which must not be returned
    // as a byte count.
    return flushing ? 0 : next;
}
// Frees the bytes held for an unfinished frame, but not the private state around them.
void marker_close(ParserState *s)
{
    frame_assembly_free(&static_cast<MarkerState *>(s->impl_state)->fa);
}
// The codec sits in the seventh slot behind zeros, so a search that stopped at the first zero
// would miss it.
const ParserDescriptor marker = {.codec_ids = {0, 0, 0, 0, 0, 0, CODEC_ID_VC1},
                                 .priv_data_size = sizeof(MarkerState),
                                 .parse = marker_parse,
                                 .close = marker_close};

// A negative result makes parser_open fail after private state was asked for, which tests the
// clean-up on that path.
int refuse_open(ParserState *)
{
    return -1;
}
const ParserDescriptor refusing = {
    .codec_ids = {CODEC_ID_VP9}, .priv_data_size = 32, .open = refuse_open, .parse = whole_parse};

const ParserDescriptor *const test_parsers[] = {&whole, &marker, &refusing, nullptr};

// The bytes are copied because the parser's output may point into a buffer that the next call
// reuses.
struct ParsedFrame {
    std::vector<uint8_t> bytes;
    int64_t pts;
};

class Parser : public ::testing::Test {
  protected:
    void SetUp() override { zm::detail::parser_register_for_tests(test_parsers); }
    void TearDown() override
    {
        // Many tests leave their parser open and some never open one; parser_free accepts null, so
        // both end here.
        parser_free(state);
        whole_step = 1 << 30;
        zm::detail::parser_register_for_tests(nullptr);
    }

    // Feeds one packet until it is consumed, as a demuxer does; size 0 flushes.
    void feed(std::vector<uint8_t> data, int64_t pts)
    {
        data.resize(data.size() + PADDING, 0);
        const uint8_t *p = data.data();
        int left = static_cast<int>(data.size()) - PADDING;
        // The body runs at least once, so an empty packet still reaches the parser.
        do {
            const uint8_t *out;
            int out_size;
            int n = parser_feed(state, nullptr, &out, &out_size, p, left, pts, pts, 0);
            // A fatal assertion here ends only this helper, and the test that called it goes on.
            ASSERT_GE(n, 0);
            if (out_size)
                frames.push_back({std::vector<uint8_t>(out, out + out_size), state->pts});
            else
                EXPECT_EQ(out, nullptr);
            // n can be 0 with bytes left: an input that starts with 0xFF ends the held frame
            // without consuming anything, and the next turn takes that byte as the new start.
            p += n;
            left -= n;
            if (!data.size() || (left == 0 && n == 0))
                break;
        } while (left > 0);
    }
    // The last frame has no marker after it, so it comes out only when an empty input signals the
    // end.
    void flush()
    {
        const uint8_t *out;
        int out_size;
        ASSERT_GE(parser_feed(state, nullptr, &out, &out_size, nullptr, 0, NOPTS, NOPTS, -1), 0);
        if (out_size)
            frames.push_back({std::vector<uint8_t>(out, out + out_size), state->pts});
    }

    ParserState *state = nullptr;
    std::vector<ParsedFrame> frames;
};

TEST_F(Parser, OpenFindsTheFirstParserListingTheCodec)
{
    EXPECT_EQ(parser_open(0), nullptr);
    EXPECT_EQ(parser_open(CODEC_ID_AV1), nullptr);
    EXPECT_EQ(parser_open(CODEC_ID_VP9), nullptr); // open refused: nothing leaks
    state = parser_open(CODEC_ID_VC1);             // listed in the last slot
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->descriptor, &marker);
    EXPECT_NE(state->impl_state, nullptr);
    EXPECT_EQ(state->picture_type, 1);
    EXPECT_EQ(state->timestamps_due, 1);
    // This and the fields below must be preset to "unknown" values, since 0 could be taken for a
    // real one.
    EXPECT_EQ(state->is_key, -1);
    EXPECT_EQ(state->pts_dts_gap, INT32_MIN);
    EXPECT_EQ(state->format, -1);
    // The built-in parsers come first, in registry order, then those of the tests.
    void *cursor = nullptr;
    EXPECT_EQ(parser_next(&cursor), &h264_parser);
    EXPECT_EQ(parser_next(&cursor), &hevc_parser);
    EXPECT_EQ(parser_next(&cursor), &whole);
    parser_free(nullptr);
}

TEST_F(Parser, CompleteFramesTakeTheirPacketsTimestamps)
{
    state = parser_open(CODEC_ID_PNG);
    ASSERT_NE(state, nullptr);
    feed({1, 2, 3}, 100);
    feed({4, 5}, 200);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].pts, 100);
    EXPECT_EQ(frames[1].pts, 200);
    EXPECT_EQ(frames[1].bytes, (std::vector<uint8_t>{4, 5}));
}

TEST_F(Parser, PacketFedInPiecesIsRegisteredOnce)
{
    whole_step = 4;
    state = parser_open(CODEC_ID_MJPEG);
    // 10 bytes in steps of 4 arrive as 4, 4 and 2, thus three frames from a single packet covering
    // stream positions 0 to 10.
    feed(std::vector<uint8_t>(10, 7), 50);
    EXPECT_EQ(state->ring_index, 1); // one slot, however many pieces
    EXPECT_EQ(state->ring_offset[1], 0);
    EXPECT_EQ(state->ring_end[1], 10);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].pts, 50);
    EXPECT_EQ(frames[2].bytes.size(), 2u);
    feed({1}, 60);
    EXPECT_EQ(state->ring_index, 2);
    EXPECT_EQ(frames.back().pts, 60);
}

TEST_F(Parser, SplitFramesAcrossPacketsKeepTheTimestampOfTheirStart)
{
    state = parser_open(CODEC_ID_VC1);
    // The packets cover stream positions 0-3, 3-6 and 6-9, and the markers stand at 0, 4 and 7.
    // Each frame therefore starts inside a different packet and takes that packet's timestamp,
    // even though it ends in a later one.
    feed({0xFF, 'a', 'b'}, 1);
    feed({'c', 0xFF, 'd'}, 2);
    feed({'e', 0xFF, 'f'}, 3);
    flush();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{0xFF, 'a', 'b', 'c'}));
    EXPECT_EQ(frames[0].pts, 1);
    EXPECT_EQ(frames[1].bytes, (std::vector<uint8_t>{0xFF, 'd', 'e'}));
    EXPECT_EQ(frames[1].pts, 2);
    EXPECT_EQ(frames[2].bytes, (std::vector<uint8_t>{0xFF, 'f'}));
    EXPECT_EQ(frames[2].pts, 3);
}

TEST_F(Parser, FeedRefusesBadInput)
{
    state = parser_open(CODEC_ID_PNG);
    // A pointer that is not null and a size that is not 0 show that the outputs are cleared on
    // failure too.
    const uint8_t *out = reinterpret_cast<const uint8_t *>(this);
    int out_size = 5;
    uint8_t byte = 0;
    EXPECT_EQ(parser_feed(state, nullptr, &out, &out_size, &byte, -1, 0, 0, 0), -EINVAL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_size, 0);
    EXPECT_EQ(parser_feed(state, nullptr, &out, &out_size, nullptr, 3, 0, 0, 0), -EINVAL);
}

TEST(FrameAssemblyTest, BoundaryBeforeTheInputLeavesTheOverreadForNextTime)
{
    FrameAssembly fa{};
    std::vector<uint8_t> first = {1, 2, 3, 4, 5};
    first.resize(first.size() + PADDING);
    const uint8_t *buf = first.data();
    int size = 5;
    // -1 is not a failure here: the bytes have been stored and more input is needed.
    ASSERT_EQ(assemble_frame(&fa, PARSER_END_NOT_FOUND, &buf, &size), -1);
    EXPECT_EQ(fa.held, 5);

    // The next frame began two bytes before this input: the frame is 1, 2, 3.
    std::vector<uint8_t> second = {9, 9};
    second.resize(second.size() + PADDING);
    buf = second.data();
    size = 2;
    // A negative boundary reaches back into the held bytes: 5 - 2 = 3 belong to this frame, and 4
    // and 5 are kept as overread.
    ASSERT_EQ(assemble_frame(&fa, -2, &buf, &size), 0);
    ASSERT_EQ(size, 3);
    EXPECT_EQ(buf, fa.buffer);
    EXPECT_EQ(std::memcmp(buf, "\1\2\3", 3), 0);
    EXPECT_EQ(fa.overread, 2);
    // The two overread bytes are also in the low end of the recent-bytes word, so a scan for a
    // start code can go on across the join.
    EXPECT_EQ(fa.recent32 & 0xFFFF, 0x0405u);

    // The two bytes come back at the start of the next frame.
    buf = second.data();
    size = 2;
    ASSERT_EQ(assemble_frame(&fa, PARSER_END_NOT_FOUND, &buf, &size), -1);
    EXPECT_EQ(fa.held, 4);
    // The 2 overread bytes come first, then the 2 new ones; \11 is octal for 9.
    EXPECT_EQ(std::memcmp(fa.buffer, "\4\5\11\11", 4), 0);
    for (int i = 0; i < PADDING; i++)
        ASSERT_EQ(fa.buffer[fa.held + i], 0);
    frame_assembly_free(&fa);
    EXPECT_EQ(fa.buffer, nullptr);
}

TEST(FrameAssemblyTest, RefusesImpossibleBoundaries)
{
    FrameAssembly fa{};
    uint8_t bytes[PADDING + 4] = {};
    const uint8_t *buf = bytes;
    int size = 4;
    EXPECT_EQ(assemble_frame(&fa, 5, &buf, &size), -EINVAL);  // past the input
    // Nothing is held yet, so there is no earlier byte for the boundary to point at.
    EXPECT_EQ(assemble_frame(&fa, -1, &buf, &size), -EINVAL); // before anything held
    ASSERT_EQ(assemble_frame(&fa, 2, &buf, &size), 0);        // all in this input
    // A frame lying wholly in the input is returned in place, without a copy.
    EXPECT_EQ(buf, bytes);
    EXPECT_EQ(size, 2);
    frame_assembly_free(&fa);
}

TEST(FrameAssemblyTest, GrowthFailureDropsThePartialFrame)
{
    FrameAssembly fa{};
    std::vector<uint8_t> big(1 << 16, 1);
    big.resize(big.size() + PADDING);
    const uint8_t *buf = big.data();
    int size = 1 << 16;
    ASSERT_EQ(assemble_frame(&fa, PARSER_END_NOT_FOUND, &buf, &size), -1);
    size_t old = get_max_alloc();
    // 65536 bytes are held already; another 65536 plus 64 of padding makes the 131136 in the
    // message, well above this limit.
    set_max_alloc(1 << 16);
    zm::test::LogCapture log({.max_level = zm::test::LogCaptureOptions::kEveryLevel});
    buf = big.data();
    size = 1 << 16;
    EXPECT_EQ(assemble_frame(&fa, PARSER_END_NOT_FOUND, &buf, &size), -ENOMEM);
    set_max_alloc(old);
    EXPECT_EQ(log.text(), "Failed to reallocate parser buffer to 131136\n");
    // The partial frame is given up, so later input does not get joined to a frame with a hole in
    // it.
    EXPECT_EQ(fa.held, 0);
    frame_assembly_free(&fa);
}

// Stands in for a codec context with just the fields this test looks at. A size of 0 and a pixel
// format of -1 count as not set, and codec_type 0 is video.
struct FakeVideoContext {
    int codec_type = 0;
    int codec_id = CODEC_ID_H264;
    int field_order = 0;
    int coded_width = 0;
    int coded_height = 0;
    int width = 0;
    int height = 0;
    int pix_fmt = -1;
};

TEST(ParserContext, FillsOnlyWhatTheContextLacks)
{
    ParserState s{};
    s.field_order = 2;
    s.width = 1280;
    s.height = 720;
    s.coded_width = 1280;
    s.coded_height = 736;
    s.format = 3;
    FakeVideoContext ctx;
    // Already set, so it must survive, while the zero width beside it is filled in.
    ctx.height = 700;
    zm::detail::parser_fill_context(&s, &ctx);
    EXPECT_EQ(ctx.field_order, 2);
    EXPECT_EQ(ctx.width, 1280);
    EXPECT_EQ(ctx.height, 700);
    EXPECT_EQ(ctx.coded_height, 736);
    EXPECT_EQ(ctx.pix_fmt, -1); // only an enhancement layer takes the format

    FakeVideoContext lcevc;
    lcevc.codec_id = CODEC_ID_LCEVC;
    zm::detail::parser_fill_context(&s, &lcevc);
    EXPECT_EQ(lcevc.pix_fmt, 3);

    // Any picture size found by a parser must stay out of a context that is not video.
    FakeVideoContext audio;
    audio.codec_type = 1;
    zm::detail::parser_fill_context(&s, &audio);
    EXPECT_EQ(audio.width, 0);
}

// parser_feed itself hands what the parser learnt to the codec context it is given.
TEST_F(Parser, FeedFillsTheCodecContext)
{
    state = parser_open(CODEC_ID_PNG);
    ASSERT_NE(state, nullptr);
    CodecContext *ctx = codec_context_alloc(nullptr);
    ASSERT_NE(ctx, nullptr);
    ctx->codec_type = MEDIA_TYPE_VIDEO;
    // The parser used here never sets a picture size, so the test puts one into the state itself.
    state->width = state->coded_width = 320;
    state->height = state->coded_height = 240;
    std::vector<uint8_t> data(8 + PADDING, 1);
    const uint8_t *out;
    int out_size;
    EXPECT_EQ(parser_feed(state, ctx, &out, &out_size, data.data(), 8, 0, 0, 0), 8);
    EXPECT_EQ(ctx->width, 320);
    EXPECT_EQ(ctx->coded_height, 240);
    codec_context_free(&ctx);
}

// Random bytes in random pieces: the frames joined are the input, nothing lost or invented.
TEST_F(Parser, HostileInputReassemblesExactly)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(77);
    for (int round = 0; round < 50; round++) {
        parser_free(state);
        state = parser_open(CODEC_ID_VC1);
        frames.clear();
        std::vector<uint8_t> stream;
        int total = std::uniform_int_distribution<int>(0, 400)(rng);
        // About one byte in four is a marker. The others are taken modulo 255, so they lie in 0 to
        // 254 and are never 0xFF by chance.
        for (int i = 0; i < total; i++)
            stream.push_back(rng() % 4 == 0 ? 0xFF : static_cast<uint8_t>(rng() % 255));
        size_t at = 0;
        while (at < stream.size()) {
            // Pieces of 1 to 17 bytes, cut short at the end of the stream, put markers at the
            // start, middle and end of inputs.
            size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 17);
            feed(std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n), at);
            at += n;
        }
        flush();
        std::vector<uint8_t> joined;
        for (const ParsedFrame &f : frames)
            joined.insert(joined.end(), f.bytes.begin(), f.bytes.end());
        ASSERT_EQ(joined, stream) << "round " << round;
        // The first frame is left out because bytes ahead of the first marker are delivered as
        // part of it.
        for (size_t i = 1; i < frames.size(); i++)
            ASSERT_EQ(frames[i].bytes[0], 0xFF) << "round " << round;
    }
}

} // namespace

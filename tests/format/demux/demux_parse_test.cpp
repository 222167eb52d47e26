/*
 * Checks what read_frame makes of demuxed packets when a stream asks for parsing, and how
 * parameter sets reach a stream that turns up late. The fixture installs a parser list with one
 * small parser; a test builds its input in memory as a TsFile, sets ts_configure to adjust the
 * streams, opens the input through the fixture and compares the packets it reads. The parser list
 * and ts_configure are global, so TearDown resets both for the next test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/bsf/bsf.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/parser/parser.h"
#include "format/io/io_context.h"
#include "format/demux/demux.h"
#include "format/format_internal.h"
#include "format/format_registry.h"
#include "tests/format/format_test_support.h"
#include "tests/format/ts_demuxer.h"
#include "util/media_type.h"

namespace {

using namespace zm_test;

constexpr int FRAME_BYTES = 8;

// Cuts its input into frames of eight bytes; every second frame is a key frame.
int parse_eights(ParserState *s, CodecContext *, const uint8_t **out, int *out_size,
                 const uint8_t *buf, int size)
{
    // An empty call yields no frame and leaves the count of frames alone.
    if (size <= 0)
        return 0;
    *out = buf;
    *out_size = std::min(size, FRAME_BYTES);
    s->picture_type = 0;
    // The count lives in the parser's own state, sizeof(int) bytes, so the key pattern runs on
    // from one packet to the next. It has to start at zero for the first frame to be a key frame.
    int *frames = static_cast<int *>(s->impl_state);
    s->is_key = (*frames)++ % 2 == 0 ? 1 : 0;
    // The bytes used: of a 16-byte packet the first call takes 8 and the rest is left for another
    // call.
    return *out_size;
}

const ParserDescriptor eights_parser = {
    .codec_ids = {CODEC_ID_MPEG4}, .priv_data_size = sizeof(int), .parse = parse_eights};
const ParserDescriptor *const test_parsers[] = {&eights_parser, nullptr};

struct Parsing : ::testing::Test {
    MemorySource src;
    IOContext *pb = nullptr;
    FormatContext *s = nullptr;
    void SetUp() override
    {
        zm::detail::parser_register_for_tests(test_parsers);
        ts_configure = nullptr;
    }
    void TearDown() override
    {
        // The context still refers to pb, so it is closed before the byte context is freed.
        close_input(&s);
        io_free_context(&pb);
        zm::detail::parser_register_for_tests(nullptr);
        ts_configure = nullptr;
    }
    int open(const TsFile &f)
    {
        src.data = f.bytes;
        pb = src.open();
        s = format_alloc_context();
        s->pb = pb;
        return format_open_input(&s, "memory.bin", &ts_demuxer, nullptr);
    }
};

TEST_F(Parsing, PacketsAreSplitIntoFramesWithTheirTimestamps)
{
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_MPEG4}});
    for (int i = 0; i < 3; i++)
        f.packet(0, i * 3600, i * 3600, 0, 1, 16);
    ts_configure = [](FormatContext *s) {
        s->streams[0]->r_frame_rate = {50, 1};
        zm::detail::stream_internal(s->streams[0])->parse_mode = 1;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    Packet *pkt = packet_alloc();
    std::vector<int64_t> pts, dts;
    std::vector<int> sizes, keys;
    while (read_frame(s, pkt) >= 0) {
        pts.push_back(pkt->pts);
        dts.push_back(pkt->dts);
        sizes.push_back(pkt->size);
        keys.push_back(pkt->flags & PKT_FLAG_KEY);
        EXPECT_EQ(pkt->duration, 1800);
        packet_unref(pkt);
    }
    packet_free(&pkt);
    // Three packets of 16 bytes give six frames of 8. At 50 frames per second and 90000 ticks per
    // second a frame lasts 1800 ticks, so the second frame of the packet at 3600 gets 5400, a
    // timestamp the input does not hold.
    const std::vector<int64_t> want = {0, 1800, 3600, 5400, 7200, 9000};
    EXPECT_EQ(pts, want);
    EXPECT_EQ(dts, want);
    EXPECT_EQ(sizes, std::vector<int>(6, FRAME_BYTES));
    EXPECT_EQ(keys, (std::vector<int>{1, 0, 1, 0, 1, 0}));
}

TEST_F(Parsing, StreamsWithoutAParserGoOnUnparsed)
{
    LogCapture log(LOG_VERBOSE);
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    f.packet(0, 0, 0, 3600);
    ts_configure = [](FormatContext *s) {
        zm::detail::stream_internal(s->streams[0])->parse_mode = 1;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    Packet *pkt = packet_alloc();
    // Parsing was asked for, but eights_parser lists only MPEG4, so the packet comes out whole
    // with its 16 bytes.
    EXPECT_EQ(read_frame(s, pkt), 0);
    EXPECT_EQ(pkt->size, 16);
    packet_free(&pkt);
    EXPECT_TRUE(log.has("parser not found for codec rawvideo, packets or times may be invalid.\n"))
        << log.text();
}

// A stream the demuxer announces only with its first packet still gets the parameter sets the
// "extract_extradata" filter finds in its packets.
TEST_F(Parsing, LateStreamsGetExtradataFromTheirPackets)
{
    // Two H.264 units behind four-byte start codes: a sequence parameter set (0x67) and a picture
    // parameter set (0x68), 14 bytes in all. The slice added to the payload below (0x65) must not
    // end up in the extradata.
    const std::vector<uint8_t> sets = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    std::vector<uint8_t> payload = sets;
    payload.insert(payload.end(), {0, 0, 1, 0x65, 0x88, 0x84});
    TsFile f;
    f.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
    f.packet(0, 0, 0, 3600)
        .packet_with(1, 0, 0, 3600, 1, payload)
        .packet_with(1, 3600, 3600, 3600, 1, payload);
    ts_late_codec = CODEC_ID_H264;
    ts_configure = [](FormatContext *s) {
        s->ctx_flags |= CTX_FLAG_NOHEADER;
        return 0;
    };
    ASSERT_EQ(open(f), 0);
    Packet *pkt = packet_alloc();
    int count = 0;
    while (read_frame(s, pkt) >= 0) {
        count++;
        packet_unref(pkt);
    }
    packet_free(&pkt);
    // TearDown does not reset this global, so it is set back before the assertions below can end
    // the test.
    ts_late_codec = CODEC_ID_MPEG4;
    EXPECT_EQ(count, 3);
    ASSERT_EQ(s->nb_streams, 2u);
    const CodecContext *a = zm::detail::stream_internal(s->streams[1])->avctx;
    ASSERT_EQ(a->extradata_size, int(sets.size()));
    EXPECT_EQ(std::vector<uint8_t>(a->extradata, a->extradata + a->extradata_size), sets);
    EXPECT_EQ(zm::detail::stream_internal(s->streams[0])->avctx->extradata, nullptr);
}

} // namespace

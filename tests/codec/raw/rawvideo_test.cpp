/*
 * Runs the raw video decoder and encoder through their codec callbacks and checks the bytes, plane
 * pointers and strides that come out. Each test describes its stream in a CodecSetup, opens a
 * context from it, then passes packets or frames through the decode and encode wrappers. Decoder
 * tests cover layout guesses from the packet size, changes made for particular tags, and refusals.
 * Encoder tests cover cropping, round trips and column-tiled input that is written as planar
 * pictures.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "codec/raw/raw_tags.h"
#include "tests/codec/raw/raw_codec_test_util.h"
#include "support/sand_picture.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/pixfmt/image.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::ContextPtr;
using zm::test::FramePtr;
using zm::test::packet_of;
using zm::test::PacketPtr;

// Stream settings for one test, with defaults that describe a 4x4 picture of unknown format.
// Designated initializers must follow this member order. A null top leaves the option unset, which
// differs from setting it to "0".
struct CodecSetup {
    int width = 4, height = 4;
    int pix_fmt = PIX_FMT_NONE;
    uint32_t tag = 0;
    int bits = 0;
    int field_order = 0;
    const char *extradata = nullptr;
    size_t extradata_size = 0;
    const char *top = nullptr;
};

// Returns an open context, or null with the error code in *ret. All fields are set before
// codec_open, because opening settles the pixel format from the tag and bit depth, and the encoder
// also fills in its tag there.
ContextPtr open_codec(const Codec *codec, const CodecSetup &s, int *ret)
{
    ContextPtr ctx(codec_context_alloc(codec));
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->pix_fmt = s.pix_fmt;
    ctx->codec_tag = static_cast<int>(s.tag);
    ctx->bits_per_coded_sample = s.bits;
    ctx->field_order = s.field_order;
    ctx->time_base = {1, 25};
    if (s.extradata) {
        // The buffer has PACKET_PADDING zeroed bytes after the payload, and extradata_size leaves
        // them out.
        ctx->extradata = static_cast<uint8_t *>(mem_allocz(s.extradata_size + PACKET_PADDING));
        std::memcpy(ctx->extradata, s.extradata, s.extradata_size);
        ctx->extradata_size = static_cast<int>(s.extradata_size);
    }
    Dictionary *opts = nullptr;
    if (s.top)
        dict_set(&opts, "top", s.top, 0);
    *ret = codec_open(ctx.get(), codec, &opts);
    dict_free(&opts);
    // The conditional operator does not move a local by itself, so the std::move is needed to hand
    // over ownership. On failure the local owner releases the context.
    return *ret < 0 ? nullptr : std::move(ctx);
}

ContextPtr open_decoder(const CodecSetup &s)
{
    int ret;
    auto ctx = open_codec(find_decoder(CODEC_ID_RAWVIDEO), s, &ret);
    // gtest's ASSERT macros work only in functions returning void, so this records the failure and
    // still returns null. Callers therefore repeat the check with ASSERT_TRUE before using the
    // context.
    EXPECT_TRUE(ctx) << ret;
    return ctx;
}

// Makes n bytes 1, 4, 7 and so on, wrapping at 256. Since 3 and 256 have no common factor, a value
// comes back only after 256 bytes, so a shifted or swapped plane shows up in a comparison.
std::vector<uint8_t> ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 3 + 1);
    return v;
}

int decode(CodecContext *ctx, Frame *frame, Packet *pkt)
{
    return zm::test::decode_packet(ctx, frame, pkt);
}

TEST(RawVideoDecoder, PlanarPictureReferencesThePacket)
{
    auto ctx = open_decoder({.pix_fmt = PIX_FMT_YUV420P});
    ASSERT_TRUE(ctx);
    // A 4x4 yuv420p picture takes 16 luma bytes and 4 for each chroma plane, 24 in all. Comparing
    // pointers below, and not contents, shows that the frame uses the packet's memory without a
    // copy.
    auto pkt = packet_of(ramp(24));
    FramePtr frame(frame_alloc());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 24);
    EXPECT_EQ(frame->data[0], pkt->data);
    EXPECT_EQ(frame->data[1], pkt->data + 16);
    EXPECT_EQ(frame->data[2], pkt->data + 20);
    EXPECT_EQ(frame->linesize[0], 4);
    EXPECT_EQ(frame->linesize[1], 2);
    EXPECT_EQ(frame->format, PIX_FMT_YUV420P);
    EXPECT_TRUE(frame->flags & FRAME_FLAG_KEY);
    EXPECT_FALSE(frame->flags & FRAME_FLAG_INTERLACED);
}

TEST(RawVideoDecoder, ShortPacketsFail)
{
    auto ctx = open_decoder({.pix_fmt = PIX_FMT_YUV420P});
    ASSERT_TRUE(ctx);
    FramePtr frame(frame_alloc());
    // 23 bytes is one short of the picture, though it still has 5 whole bytes for each of the 4
    // rows. The sizes below leave at most 15 / 4 = 3, less than a luma row, and expect a different
    // error code.
    auto pkt = packet_of(ramp(23));
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get()), -EINVAL);
    for (size_t size : {0, 1, 3, 15}) {
        auto tiny = packet_of(ramp(size));
        EXPECT_EQ(decode(ctx.get(), frame.get(), tiny.get()), ERR_INVALIDDATA) << size;
        // A refused packet must not leave a buffer attached to the frame.
        EXPECT_EQ(frame->buf[0], nullptr);
    }
    // The size is changed after opening, so this checks that each decode call looks at the current
    // dimensions and does not rely on the ones seen at open.
    ctx->width = 0;
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get()), ERR_INVALIDDATA);
    ctx->width = 4;
    ctx->height = 0;
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get()), ERR_INVALIDDATA);
    // Dimensions far beyond the packet.
    ctx->width = 1 << 20;
    // This makes 2^32 pixels, more than a 32-bit size can hold, so the test asks only for some
    // error and not for a particular one.
    ctx->height = 1 << 12;
    EXPECT_LT(decode(ctx.get(), frame.get(), pkt.get()), 0);
}

TEST(RawVideoDecoder, UnknownFormatIsRefused)
{
    int ret;
    // With no format, tag or bit depth there is nothing to choose a layout from. The column-tiled
    // format on the next lines is refused by the decoder although the encoder accepts it as input.
    EXPECT_FALSE(open_codec(find_decoder(CODEC_ID_RAWVIDEO), {}, &ret));
    EXPECT_EQ(ret, -EINVAL);
    EXPECT_FALSE(open_codec(find_decoder(CODEC_ID_RAWVIDEO), {.pix_fmt = PIX_FMT_SAND128}, &ret));
}

TEST(RawVideoDecoder, FormatFromTagOrBits)
{
    // With the tag 'raw ' the depth gives the formats of the MOV table, so 24 bits is rgb24, while
    // WRAW gives bgr24 as in the AVI table. A format already set in the context wins over the bit
    // depth, as the gray16 rows show.
    struct Case {
        uint32_t tag;
        int bits;
        int ctx_fmt;
        int expect;
    } cases[] = {
        {make_tag('Y', 'U', 'Y', '2'), 0, PIX_FMT_NONE, PIX_FMT_YUYV422},
        {make_tag('r', 'a', 'w', ' '), 24, PIX_FMT_NONE, PIX_FMT_RGB24},
        {make_tag('r', 'a', 'w', ' '), 32, PIX_FMT_NONE, PIX_FMT_ARGB},
        {make_tag('W', 'R', 'A', 'W'), 24, PIX_FMT_NONE, PIX_FMT_BGR24},
        {0, 16, PIX_FMT_NONE, PIX_FMT_RGB555LE},
        {0, 16, PIX_FMT_GRAY16LE, PIX_FMT_GRAY16LE},
        {make_tag(10, 'B', 'I', 'T'), 0, PIX_FMT_GRAY16LE, PIX_FMT_GRAY16LE},
    };
    for (const Case &c : cases) {
        auto ctx = open_decoder({.pix_fmt = c.ctx_fmt, .tag = c.tag, .bits = c.bits});
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->pix_fmt, c.expect) << std::hex << c.tag;
    }
}

TEST(RawVideoDecoder, BottomUpPictures)
{
    // sizeof counts the closing zero byte, so the extradata is 11 bytes long and the mark stands
    // at its end, after two unrelated characters.
    static const char marker[] = "xxBottomUp";
    auto ctx = open_decoder({.width = 2,
                             .height = 3,
                             .pix_fmt = PIX_FMT_GRAY,
                             .extradata = marker,
                             .extradata_size = sizeof(marker)});
    ASSERT_TRUE(ctx);
    auto pkt = packet_of(ramp(6));
    FramePtr frame(frame_alloc());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 6);
    // A flipped picture is described and not copied: data[0] points to the last row, (3 - 1) * 2 =
    // 4 bytes in, and the negative stride walks back up.
    EXPECT_EQ(frame->linesize[0], -2);
    EXPECT_EQ(frame->data[0], pkt->data + 4);

    // The planes of a planar picture flip with it.
    ctx = open_decoder(
        {.pix_fmt = PIX_FMT_YUV420P, .extradata = marker, .extradata_size = sizeof(marker)});
    ASSERT_TRUE(ctx);
    auto planar = packet_of(ramp(24));
    frame_unref(frame.get());
    ASSERT_EQ(decode(ctx.get(), frame.get(), planar.get()), 24);
    EXPECT_EQ(frame->linesize[0], -4);
    EXPECT_EQ(frame->data[0], planar->data + 12);
    EXPECT_EQ(frame->linesize[2], -2);
    // The third plane starts at byte 20 and has two rows of 2 bytes, so its last row is at 22.
    EXPECT_EQ(frame->data[2], planar->data + 22);
}

TEST(RawVideoDecoder, SubByteIndicesBecomePaletted)
{
    // 10 pixels of 1 bit per row, 2 bytes per row; the palette starts with white.
    auto ctx = open_decoder({.width = 10, .height = 2, .bits = 1});
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->pix_fmt, PIX_FMT_PAL8);
    // Bits are read from the top down: 0xA0, 0x40 sets pixels 0, 2 and 9, and 0x01, 0x80 sets
    // pixels 7 and 8. The low six bits of each second byte are padding.
    auto pkt = packet_of({0xA0, 0x40, 0x01, 0x80});
    FramePtr frame(frame_alloc());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 4);
    // The indices are widened to a byte each, so this picture cannot point into the packet, and
    // row 1 starts at byte 16 and not at 10.
    EXPECT_EQ(frame->linesize[0], 16);
    const uint8_t row0[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t row1[10] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    EXPECT_EQ(std::memcmp(frame->data[0], row0, 10), 0);
    EXPECT_EQ(std::memcmp(frame->data[0] + 16, row1, 10), 0);
    // The second plane of a paletted frame holds the palette, 4 bytes an entry. All bits set reads
    // the same in either byte order.
    uint32_t first;
    std::memcpy(&first, frame->data[1], 4);
    EXPECT_EQ(first, 0xFFFFFFFFu);

    // 4-bit indices with a palette from side data.
    ctx = open_decoder({.width = 3, .height = 1, .pix_fmt = PIX_FMT_PAL8, .bits = 4});
    ASSERT_TRUE(ctx);
    auto pal_pkt = packet_of({0x12, 0x30});
    // The palette is 256 entries of 4 bytes. Checking byte 1023 at the end shows that it was taken
    // over to its last entry.
    uint8_t *pal = packet_new_side_data(pal_pkt.get(), PKT_DATA_PALETTE, 1024);
    ASSERT_NE(pal, nullptr);
    std::memset(pal, 0x42, 1024);
    // The frame is used again for another picture, so it must first let go of the buffers from the
    // previous decode.
    frame_unref(frame.get());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pal_pkt.get()), 2);
    EXPECT_EQ(frame->data[0][0], 1);
    EXPECT_EQ(frame->data[0][1], 2);
    EXPECT_EQ(frame->data[0][2], 3);
    EXPECT_EQ(frame->data[1][1023], 0x42);
}

TEST(RawVideoDecoder, RowsNeedTheirBytes)
{
    // 20 one-bit pixels need 3 bytes a row; rows of 2 bytes are refused.
    auto ctx = open_decoder({.width = 20, .height = 2, .bits = 1});
    ASSERT_TRUE(ctx);
    FramePtr frame(frame_alloc());
    auto pkt = packet_of({1, 2, 3, 4});
    EXPECT_EQ(decode(ctx.get(), frame.get(), pkt.get()), ERR_INVALIDDATA);
    auto ok = packet_of({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(decode(ctx.get(), frame.get(), ok.get()), 6);

    // Plain rows: 3 rgb24 pixels need 9 bytes a row.
    ctx = open_decoder({.width = 3, .height = 2, .pix_fmt = PIX_FMT_RGB24});
    ASSERT_TRUE(ctx);
    // 17 bytes over 2 rows leaves 8 per row, one fewer than the 9 needed.
    auto rgb = packet_of(ramp(17));
    frame_unref(frame.get());
    EXPECT_EQ(decode(ctx.get(), frame.get(), rgb.get()), ERR_INVALIDDATA);
}

TEST(RawVideoDecoder, TenBitSamplesWiden)
{
    // Two 10-bit samples, MSB first: 0x3FF and 0x001.
    auto ctx = open_decoder({.width = 2, .height = 1, .pix_fmt = PIX_FMT_GRAY16LE, .bits = 10});
    ASSERT_TRUE(ctx);
    // The bits are ten ones, then 0000000001, then four bits of padding, 24 in all.
    auto pkt = packet_of({0xFF, 0xC0, 0x10});
    FramePtr frame(frame_alloc());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 3);
    uint16_t s[2];
    std::memcpy(s, frame->data[0], 4);
    EXPECT_EQ(s[0], 0xFFFF);
    // 1 << 6 is 0x40, and the high bits copied into the gap, 1 >> 4, are zero. The full-scale
    // sample above becomes 0xFFFF in the same way.
    EXPECT_EQ(s[1], 0x0040);
    // Two samples need 20 bits, so 2 bytes cannot hold them.
    auto short_pkt = packet_of({0xFF, 0xC0});
    frame_unref(frame.get());
    EXPECT_EQ(decode(ctx.get(), frame.get(), short_pkt.get()), ERR_INVALIDDATA);
}

TEST(RawVideoDecoder, RowAlignmentFixups)
{
    // rgb24 rows padded to 4 bytes: 3 pixels take 9 bytes, stored in 12.
    auto ctx = open_decoder({.width = 3, .height = 2, .pix_fmt = PIX_FMT_RGB24});
    ASSERT_TRUE(ctx);
    // Tight rows would make 18 bytes. The 24 given here are what tells the decoder that rows are
    // 24 / 2 = 12 bytes apart.
    auto pkt = packet_of(ramp(24));
    FramePtr frame(frame_alloc());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 24);
    EXPECT_EQ(frame->linesize[0], 12);

    // nv12 with its tag, both planes padded to 4 bytes.
    ctx = open_decoder({.width = 2, .height = 2, .tag = make_tag('N', 'V', '1', '2')});
    ASSERT_TRUE(ctx);
    // Two luma rows and one chroma row of 4 bytes each make 12, while the tight picture would take
    // only 6. The chroma plane therefore starts at 8.
    auto nv = packet_of(ramp(12));
    frame_unref(frame.get());
    ASSERT_EQ(decode(ctx.get(), frame.get(), nv.get()), 12);
    EXPECT_EQ(frame->linesize[0], 4);
    EXPECT_EQ(frame->linesize[1], 4);
    EXPECT_EQ(frame->data[1], nv->data + 8);
}

TEST(RawVideoDecoder, TagFixups)
{
    auto ctx = open_decoder({.tag = make_tag('Y', 'V', '1', '2')});
    ASSERT_TRUE(ctx);
    auto pkt = packet_of(ramp(24));
    FramePtr frame(frame_alloc());
    ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 24);
    // With this tag the V plane is stored before the U plane, so the pointers are crossed while
    // the bytes stay in place.
    EXPECT_EQ(frame->data[2], pkt->data + 16);
    EXPECT_EQ(frame->data[1], pkt->data + 20);

    // Chroma is stored as signed values for this tag, so the decoder flips the top bit of every
    // second byte: 0x00 becomes 0x80 and 0xFF becomes 0x7F. The bytes change, so a payload with
    // another holder has to be copied first.
    ctx = open_decoder({.width = 2, .height = 1, .tag = make_tag('y', 'u', 'v', '2')});
    ASSERT_TRUE(ctx);
    auto yuv2 = packet_of({16, 0x00, 17, 0xFF});
    PacketPtr holder(packet_clone(yuv2.get())); // someone else still reads the payload
    frame_unref(frame.get());
    ASSERT_EQ(decode(ctx.get(), frame.get(), yuv2.get()), 4);
    EXPECT_EQ(frame->data[0][1], 0x80);
    EXPECT_EQ(frame->data[0][3], 0x7F);
    EXPECT_EQ(holder->data[1], 0x00) << "a shared payload is not written";

    ctx = open_decoder({.width = 1, .height = 1, .tag = make_tag('b', '6', '4', 'a')});
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->pix_fmt, PIX_FMT_RGBA64BE);
    // Alpha comes first in the packet and last in rgba64be, so its two bytes move behind the other
    // six with their order kept.
    auto argb = packet_of({0xA0, 0xA1, 1, 2, 3, 4, 5, 6});
    frame_unref(frame.get());
    ASSERT_EQ(decode(ctx.get(), frame.get(), argb.get()), 8);
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 0xA0, 0xA1};
    EXPECT_EQ(std::memcmp(frame->data[0], rgba, 8), 0);
}

TEST(RawVideoDecoder, FieldMarks)
{
    // The "top" option, when given, decides over field_order: "1" marks even a stream of order 0
    // as interlaced, and "0" turns order 2 into bottom field first. Without it, orders 2 and 4
    // mean top field first and 3 means bottom field first.
    struct Case {
        const char *top;
        int field_order;
        int flags;
    } cases[] = {
        {nullptr, 0, 0},
        {"1", 0, FRAME_FLAG_INTERLACED | FRAME_FLAG_TOP_FIELD_FIRST},
        {"0", 2, FRAME_FLAG_INTERLACED},
        {nullptr, 2, FRAME_FLAG_INTERLACED | FRAME_FLAG_TOP_FIELD_FIRST},
        {nullptr, 3, FRAME_FLAG_INTERLACED},
        {nullptr, 4, FRAME_FLAG_INTERLACED | FRAME_FLAG_TOP_FIELD_FIRST},
    };
    for (const Case &c : cases) {
        auto ctx = open_decoder({.width = 2,
                                 .height = 2,
                                 .pix_fmt = PIX_FMT_GRAY,
                                 .field_order = c.field_order,
                                 .top = c.top});
        ASSERT_TRUE(ctx);
        auto pkt = packet_of(ramp(4));
        FramePtr frame(frame_alloc());
        ASSERT_EQ(decode(ctx.get(), frame.get(), pkt.get()), 4);
        EXPECT_EQ(frame->flags & (FRAME_FLAG_INTERLACED | FRAME_FLAG_TOP_FIELD_FIRST), c.flags)
            << (c.top ? c.top : "-") << " " << c.field_order;
    }
}

// Every packet size from empty to a few rows past the picture, for layouts that take each
// path of the decoder: nothing is read or written outside the buffers (the sanitizers watch).
TEST(RawVideoDecoder, HostilePacketSizesNeverCrash)
{
    const CodecSetup setups[] = {
        {.width = 5, .height = 3, .pix_fmt = PIX_FMT_YUV420P},
        {.width = 5, .height = 3, .bits = 1},
        {.width = 5, .height = 3, .bits = 4},
        {.width = 5, .height = 3, .tag = make_tag('P', 'A', 'L', 8), .bits = 8},
        {.width = 9, .height = 3, .tag = make_tag('B', '1', 'W', '0'), .bits = 1},
        {.width = 5, .height = 3, .pix_fmt = PIX_FMT_GRAY16BE, .bits = 12},
        {.width = 5, .height = 3, .tag = make_tag('N', 'V', '1', '2')},
        {.width = 5, .height = 3, .tag = make_tag('y', 'u', 'v', '2')},
        {.width = 3, .height = 3, .tag = make_tag('b', '6', '4', 'a')},
        {.width = 5, .height = 3, .tag = make_tag('A', 'V', '1', 'x')},
        {.width = 5,
         .height = 3,
         .pix_fmt = PIX_FMT_BGR24,
         .tag = make_tag('W', 'R', 'A', 'W'),
         .bits = 24},
    };
    for (const CodecSetup &s : setups) {
        auto ctx = open_decoder(s);
        ASSERT_TRUE(ctx);
        // The 3x3 picture at 8 bytes a pixel takes 72 bytes, so 160 sizes go well past it. One
        // context serves them all, which also checks that a refused packet does not spoil the next
        // decode.
        for (size_t size = 0; size < 160; size++) {
            auto pkt = packet_of(ramp(size));
            FramePtr frame(frame_alloc());
            const int ret = decode(ctx.get(), frame.get(), pkt.get());
            // A failure leaves no buffer in the frame, and a success reports the whole packet as
            // used, surplus bytes included.
            if (ret < 0)
                EXPECT_EQ(frame->buf[0], nullptr);
            else
                EXPECT_EQ(ret, static_cast<int>(size));
        }
    }
}

// --- encoder

ContextPtr open_encoder(const CodecSetup &s, int *ret)
{
    return open_codec(find_encoder(CODEC_ID_RAWVIDEO), s, ret);
}

// Allocates a frame with its own buffer, where rows may be longer than w because of the alignment
// of 32. Callers write the pixels they compare and must step by linesize.
FramePtr video_frame(int fmt, int w, int h)
{
    FramePtr frame(frame_alloc());
    frame->format = fmt;
    frame->width = w;
    frame->height = h;
    EXPECT_EQ(frame_get_buffer(frame.get(), 32), 0);
    return frame;
}

int encode(CodecContext *ctx, Packet *pkt, const Frame *frame)
{
    return zm::test::encode_frame(ctx, pkt, frame);
}

TEST(RawVideoEncoder, CroppedPictureWithoutPadding)
{
    int ret;
    auto enc = open_encoder({.width = 4, .height = 2, .pix_fmt = PIX_FMT_YUV420P}, &ret);
    ASSERT_TRUE(enc) << ret;
    EXPECT_EQ(static_cast<uint32_t>(enc->codec_tag), make_tag('I', '4', '2', '0'));
    EXPECT_EQ(enc->bits_per_coded_sample, 12);
    // The frame is larger than the encoder's 4x2 picture, and the crop of 2 columns and 2 rows
    // brings it down to that size.
    auto frame = video_frame(PIX_FMT_YUV420P, 6, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(y * 10 + x);
    frame->crop_left = 2;
    frame->crop_top = 2;
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(encode(enc.get(), pkt.get(), frame.get()), 0);
    ASSERT_EQ(pkt->size, 12);
    // Pixel values are y * 10 + x, so the first row kept starts at 2 * 10 + 2 = 22 and the next at
    // 32. The packet is 8 luma and 2 + 2 chroma bytes, without the row padding of the frame.
    const uint8_t luma[8] = {22, 23, 24, 25, 32, 33, 34, 35};
    EXPECT_EQ(std::memcmp(pkt->data, luma, 8), 0);
    EXPECT_TRUE(pkt->flags & PKT_FLAG_KEY);

    packet_unref(pkt.get());
    frame->crop_left = 0;
    EXPECT_EQ(encode(enc.get(), pkt.get(), frame.get()), -EINVAL) << "wider than the context";
    frame->crop_left = 2;
    frame->format = PIX_FMT_YUV422P;
    EXPECT_EQ(encode(enc.get(), pkt.get(), frame.get()), -EINVAL) << "other format";
    frame->format = PIX_FMT_YUV420P;
    // 2 + 5 columns cropped from 6 would leave a negative width.
    frame->crop_right = 5;
    EXPECT_EQ(encode(enc.get(), pkt.get(), frame.get()), -EINVAL) << "crop beyond the picture";
}

TEST(RawVideoEncoder, DecodesBackBitExact)
{
    // The two tagged rows are those where the decoder alters the bytes, so the encoder has to
    // apply the inverse for the packet to match.
    struct Case {
        int fmt;
        uint32_t tag;
    } cases[] = {
        {PIX_FMT_RGB24, 0},
        {PIX_FMT_YUYV422, make_tag('y', 'u', 'v', '2')},
        {PIX_FMT_RGBA64BE, make_tag('b', '6', '4', 'a')},
        {PIX_FMT_YUV444P10LE, 0},
    };
    for (const Case &c : cases) {
        int ret;
        auto enc = open_encoder({.width = 4, .height = 2, .pix_fmt = c.fmt, .tag = c.tag}, &ret);
        ASSERT_TRUE(enc) << ret;
        auto dec = open_decoder({.width = 4,
                                 .height = 2,
                                 .pix_fmt = c.fmt,
                                 .tag = static_cast<uint32_t>(enc->codec_tag)});
        ASSERT_TRUE(dec);
        const auto bytes = ramp(static_cast<size_t>(image_get_buffer_size(c.fmt, 4, 2, 1)));
        auto pkt = packet_of(bytes);
        FramePtr frame(frame_alloc());
        ASSERT_EQ(decode(dec.get(), frame.get(), pkt.get()), static_cast<int>(bytes.size()));
        PacketPtr out(packet_alloc());
        ASSERT_EQ(encode(enc.get(), out.get(), frame.get()), 0);
        ASSERT_EQ(out->size, static_cast<int>(bytes.size()));
        EXPECT_EQ(std::memcmp(out->data, bytes.data(), bytes.size()), 0) << c.fmt;
    }
}

TEST(RawVideoEncoder, ColumnTiledInputIsWrittenPlanar)
{
    // 200 bytes of luma span two 128-byte columns, the second only partly used, so copied rows
    // must cross a column edge.
    const unsigned w = 200, h = 6, col_height = 10;
    zm::test::SandPicture sand(w, h, col_height);
    int ret;
    auto enc = open_encoder({.width = 196, .height = 4, .pix_fmt = PIX_FMT_SAND128}, &ret);
    ASSERT_TRUE(enc) << ret;
    // Opening replaces the tiled input format with the planar one that will be written, while the
    // frames passed in keep the tiled format.
    EXPECT_EQ(enc->pix_fmt, PIX_FMT_YUV420P);
    EXPECT_EQ(static_cast<uint32_t>(enc->codec_tag), make_tag('I', '4', '2', '0'));
    EXPECT_EQ(enc->bits_per_coded_sample, 12);

    FramePtr frame(frame_alloc());
    frame->format = PIX_FMT_SAND128;
    frame->width = w;
    frame->height = h;
    // The frame only borrows the memory of sand, which has to stay alive until the last encode
    // call.
    frame->data[0] = sand.bytes.data();
    frame->data[1] = sand.bytes.data() + sand.chroma_offset();
    frame->linesize[0] = frame->linesize[1] = 128;
    // For tiled frames, linesize 0 and 1 hold the column width in bytes, and 3 and 4 hold the
    // column height in rows.
    frame->linesize[3] = frame->linesize[4] = col_height;
    frame->crop_left = 4;
    frame->crop_top = 2;
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(encode(enc.get(), pkt.get(), frame.get()), 0);
    ASSERT_EQ(pkt->size, 196 * 4 * 3 / 2);
    for (unsigned y = 0; y < 4; y++)
        for (unsigned x = 0; x < 196; x++)
            ASSERT_EQ(pkt->data[y * 196 + x], zm::test::SandPicture::luma(x + 4, y + 2));
    // The chroma planes are 98x2 each, U first. The luma crop of 4 and 2 is halved for them, hence
    // the offsets of 2 and 1 below.
    const uint8_t *u = pkt->data + 196 * 4, *v = u + 98 * 2;
    for (unsigned y = 0; y < 2; y++)
        for (unsigned x = 0; x < 98; x++) {
            ASSERT_EQ(u[y * 98 + x], zm::test::SandPicture::u(x + 2, y + 1));
            ASSERT_EQ(v[y * 98 + x], zm::test::SandPicture::v(x + 2, y + 1));
        }

    packet_unref(pkt.get());
    // The crop starts at row 2 and 4 rows are wanted, so columns need at least 6 rows.
    frame->linesize[3] = 5; // columns shorter than the rows asked for
    EXPECT_EQ(encode(enc.get(), pkt.get(), frame.get()), -EINVAL);
}

// 16-bit samples in 128-byte columns: luma 64 samples wide per column, chroma 32 U/V pairs.
TEST(RawVideoEncoder, SixteenBitColumnsAreWrittenAsSamples)
{
    const unsigned w = 70, h = 2, col_height = 4, col_bytes = 128;
    // Two columns of 64 samples, each with 4 luma and 4 chroma rows, make 1024 samples.
    std::vector<uint16_t> block(2 * col_bytes / 2 * col_height * 2, 0);
    // Finds a sample by its column, its row and its place in the row. For luma x = 65, y = 1 the
    // byte offset is 130, so it lies in column 1: 1024 + 128 + 2 = 1154, or sample 577. Passing
    // col_height as plane_row0 reaches the chroma rows.
    auto at = [&](unsigned plane_row0, unsigned x, unsigned y) -> uint16_t & {
        const size_t byte = size_t(x * 2 / col_bytes) * col_bytes * col_height * 2 +
                            size_t(plane_row0 + y) * col_bytes + x * 2 % col_bytes;
        return block[byte / 2];
    };
    // Each column holds the luma rows, then the chroma rows (col_height rows each).
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            at(0, x, y) = static_cast<uint16_t>(1000 + y * 100 + x);
    // U and V alternate in one row, and from pair 32 on they fall into the second column.
    for (unsigned x = 0; x < w / 2; x++) {
        at(col_height, 2 * x, 0) = static_cast<uint16_t>(2000 + x);
        at(col_height, 2 * x + 1, 0) = static_cast<uint16_t>(3000 + x);
    }
    int ret;
    auto enc = open_encoder({.width = 70, .height = 2, .pix_fmt = PIX_FMT_SAND64_16}, &ret);
    ASSERT_TRUE(enc) << ret;
    FramePtr frame(frame_alloc());
    frame->format = PIX_FMT_SAND64_16;
    frame->width = w;
    frame->height = h;
    auto *bytes = reinterpret_cast<uint8_t *>(block.data());
    frame->data[0] = bytes;
    frame->data[1] = bytes + col_height * col_bytes;
    frame->linesize[0] = frame->linesize[1] = col_bytes;
    frame->linesize[3] = frame->linesize[4] = 2 * col_height; // rows to the next plane's block
    PacketPtr pkt(packet_alloc());
    ASSERT_EQ(encode(enc.get(), pkt.get(), frame.get()), 0);
    // 140 luma samples and 35 for each chroma plane make 210, at 2 bytes each.
    ASSERT_EQ(pkt->size, 70 * 2 * 3);
    std::vector<uint16_t> out(static_cast<size_t>(pkt->size) / 2);
    std::memcpy(out.data(), pkt->data, static_cast<size_t>(pkt->size));
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++)
            ASSERT_EQ(out[y * w + x], 1000 + y * 100 + x) << x << "," << y;
    for (unsigned x = 0; x < w / 2; x++) {
        ASSERT_EQ(out[w * h + x], 2000 + x) << x;
        ASSERT_EQ(out[w * h + w / 2 + x], 3000 + x) << x;
    }
}

TEST(RawVideoEncoder, ColumnTiledFormatsDeclarePlanarLayouts)
{
    struct Case {
        int in;
        int out;
    } cases[] = {
        {PIX_FMT_TLX4_8, PIX_FMT_YUV420P},
        {PIX_FMT_SAND64_10, PIX_FMT_YUV420P10LE},
        {PIX_FMT_TLX4_10, PIX_FMT_YUV420P10LE},
        {PIX_FMT_SAND64_16, PIX_FMT_YUV420P16LE},
    };
    for (const Case &c : cases) {
        int ret;
        auto enc = open_encoder({.width = 64, .height = 16, .pix_fmt = c.in}, &ret);
        ASSERT_TRUE(enc) << ret;
        EXPECT_EQ(enc->pix_fmt, c.out);
        // The tag must follow the planar output and not the tiled input; PIX_FMT_SAND64_16, for
        // one, has no tag of its own.
        EXPECT_EQ(static_cast<uint32_t>(enc->codec_tag), raw_tag_from_pix_fmt(c.out));
        EXPECT_NE(enc->codec_tag, 0);
    }
}

} // namespace

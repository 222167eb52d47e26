// The "subrip" and "ass" codecs: markup to ASS override tags and back, through the decoding and
// encoding entry points.
#include <gtest/gtest.h>

#include <string>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "codec/text/subrip_markup.h"

namespace {

TEST(SubripMarkup, ConvertsBothWays)
{
    struct Case {
        const char *srt, *ass, *back;
    };
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"<i>a</i>\nb", "{\\i1}a{\\i0}\\Nb", "<i>a</i>\nb"},
        {"<B>bold</B> <u>u</u>", "{\\b1}bold{\\b0} {\\u1}u{\\u0}", "<b>bold</b> <u>u</u>"},
        {"<font color=\"#FF8000\">o</font>", "{\\c&H0080FF&}o{\\c}", "o"},
        {"a\r\nb\n", "a\\Nb", "a\nb"},
        {"x < y", "x < y", "x < y"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zm::subrip::markup_to_ass(c.srt), c.ass) << c.srt;
        EXPECT_EQ(zm::subrip::ass_to_markup(c.ass), c.back) << c.srt;
    }
    EXPECT_EQ(zm::subrip::ass_to_markup("{\\pos(1,2)\\i1}x{unclosed"), "<i>x{unclosed");
    EXPECT_EQ(zm::subrip::ass_event_text("3,0,Default,,0,0,0,,Hi, there"), "Hi, there");
    EXPECT_EQ(zm::subrip::ass_event_text("3,0,Default"), "");
}

struct Opened {
    CodecContext *ctx = nullptr;
    explicit Opened(const Codec *c)
    {
        ctx = codec_context_alloc(c);
        if (ctx) {
            ctx->pkt_timebase = Rational{1, 1000};
            ctx->time_base = Rational{1, 1000};
            if (codec_open(ctx, c, nullptr) < 0)
                codec_context_free(&ctx);
        }
    }
    ~Opened() { codec_context_free(&ctx); }
};

TEST(SubripCodecs, DecodeToAssAndEncodeBack)
{
    const Codec *dec = find_decoder_by_name("subrip");
    const Codec *enc = find_encoder_by_name("subrip");
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(enc, nullptr);
    Opened d(dec), e(enc);
    ASSERT_NE(d.ctx, nullptr);
    ASSERT_NE(e.ctx, nullptr);
    const std::string text = "<i>Hello</i>\nthere";
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, static_cast<int>(text.size())), 0);
    std::copy(text.begin(), text.end(), pkt->data);
    pkt->pts = 1000;
    pkt->duration = 1500;
    Subtitle sub;
    int got = 0;
    ASSERT_EQ(decode_subtitle(d.ctx, &sub, &got, pkt), static_cast<int>(text.size()));
    ASSERT_EQ(got, 1);
    ASSERT_EQ(sub.num_rects, 1u);
    EXPECT_STREQ(sub.rects[0]->ass, "0,0,Default,,0,0,0,,{\\i1}Hello{\\i0}\\Nthere");
    EXPECT_EQ(sub.end_display_time, 1500u);
    EXPECT_EQ(sub.pts, 1000000);
    uint8_t buf[256];
    const int n = encode_subtitle(e.ctx, buf, sizeof buf, &sub);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), text);
    EXPECT_LT(encode_subtitle(e.ctx, buf, 3, &sub), 0); // too small a buffer is an error
    // The ass encoder writes the event line as it is.
    Opened a(find_encoder_by_name("ass"));
    ASSERT_NE(a.ctx, nullptr);
    const int m = encode_subtitle(a.ctx, buf, sizeof buf, &sub);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), m), sub.rects[0]->ass);
    subtitle_free(&sub);
    packet_free(&pkt);
}

} // namespace

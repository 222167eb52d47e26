// The "subrip", "ass" and "mov_text" codecs: markup and timed text styles to ASS override tags
// and back, through the decoding and encoding entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // The third text differs from the first where the trip loses something: tag case, the font
    // colour, carriage returns and a final line break. ASS colours are written blue first, so
    // #FF8000 becomes 0080FF.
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
    // An override without a markup counterpart is dropped, an italic that is never closed stays
    // open, and a brace without its partner is kept as text.
    EXPECT_EQ(zm::subrip::ass_to_markup("{\\pos(1,2)\\i1}x{unclosed"), "<i>x{unclosed");
    // The text begins after the eighth comma, so later commas belong to it. A line with fewer
    // fields gives an empty string.
    EXPECT_EQ(zm::subrip::ass_event_text("3,0,Default,,0,0,0,,Hi, there"), "Hi, there");
    EXPECT_EQ(zm::subrip::ass_event_text("3,0,Default"), "");
}

// Owns one codec context. Both time bases are set to milliseconds before opening, and a failed
// open frees the context, so tests need only compare ctx with null.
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
    // 1000 ticks of 1/1000 s are one second, which the subtitle holds as 1000000, while the
    // display time stays in milliseconds.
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

// Decodes one packet; the event's text, or "" when nothing is shown. *ret gets the result.
std::string decode_text(CodecContext *ctx, const std::string &data, int *ret)
{
    Packet *pkt = packet_alloc();
    std::string text;
    if (!pkt || packet_new(pkt, static_cast<int>(data.size())) < 0) {
        packet_free(&pkt);
        *ret = -1;
        return text;
    }
    std::copy(data.begin(), data.end(), pkt->data);
    pkt->pts = 0;
    pkt->duration = 1000;
    Subtitle sub;
    int got = 0;
    *ret = decode_subtitle(ctx, &sub, &got, pkt);
    // An empty string can mean an error or a cue that shows nothing, so callers tell them apart by
    // *ret.
    if (*ret >= 0 && got && sub.num_rects == 1)
        text = zm::subrip::ass_event_text(sub.rects[0]->ass);
    subtitle_free(&sub);
    packet_free(&pkt);
    return text;
}

// Builds a style box: a 4-byte size, the name, a 2-byte count and 12 bytes per run, so two runs
// give 10 + 24 = 34. Numbers are big-endian, and offsets are written with a zero high byte, so
// they must fit in one byte. The brace lists keep zero bytes that a C string would end at.
std::string styl(const std::vector<std::vector<int>> &runs)
{
    std::string box;
    const size_t size = 10 + runs.size() * 12;
    box += {0, 0, static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)};
    box += "styl";
    box += {0, static_cast<char>(runs.size())};
    for (const auto &r : runs) // start, end, flags
        box += {0, static_cast<char>(r[0]), 0, static_cast<char>(r[1]), 0, 1,
                static_cast<char>(r[2]), 0x12, '\xFF', '\xFF', '\xFF', '\xFF'};
    return box;
}

// The 2-byte length in front covers the text alone, so a decoder finds the boxes right after it.
std::string sample(const std::string &text, const std::string &boxes = "")
{
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} +
           text + boxes;
}

TEST(MovTextCodecs, StylesBecomeOverrideTagsAndBack)
{
    Opened d(find_decoder_by_name("mov_text")), e(find_encoder_by_name("mov_text"));
    ASSERT_NE(d.ctx, nullptr);
    ASSERT_NE(e.ctx, nullptr);
    // Run ends are exclusive: in "ü bold it" the word bold covers characters 2 to 5 and is given
    // as 2, 6. The flags add up, 1 for bold, 2 for italic and 4 for underline, so 5 sets two of
    // them. Box strings pass an explicit length because they contain zero bytes.
    const struct {
        std::string in, ass;
    } cases[] = {
        {sample("plain"), "plain"},
        {sample("a\nb\r\nc"), "a\\Nb\\Nc"},
        // Offsets count characters, not bytes: "ü" is two bytes and one character.
        {sample("\xC3\xBC bold it", styl({{2, 6, 1}, {7, 9, 2}})),
         "\xC3\xBC {\\b1}bold{\\b0} {\\i1}it{\\i0}"},
        {sample("xy", styl({{0, 2, 5}})), "{\\b1\\u1}xy{\\b0\\u0}"},
        // Unknown boxes are skipped; a box running past the sample stops the walk.
        {sample("z", std::string("\0\0\0\x09hlit\0", 9) + styl({{0, 1, 2}})), "{\\i1}z{\\i0}"},
        {sample("q", std::string("\0\0\0\x40styl", 8)), "q"},
    };
    for (const auto &c : cases) {
        int ret = 0;
        const std::string ass = decode_text(d.ctx, c.in, &ret);
        // The whole sample counts as used even when the walk over its boxes stops early.
        EXPECT_EQ(ret, static_cast<int>(c.in.size()));
        EXPECT_EQ(ass, c.ass);
        // Encoding the event gives back the text and its styles.
        Subtitle sub{};
        std::string line = "0,0,Default,,0,0,0,," + ass;
        SubtitleRect rect{};
        rect.type = SUBTITLE_ASS;
        rect.ass = line.data();
        SubtitleRect *rects[] = {&rect};
        sub.rects = rects;
        sub.num_rects = 1;
        uint8_t buf[256];
        const int n = encode_subtitle(e.ctx, buf, sizeof buf, &sub);
        // The rect and its text are locals of this loop and not allocated for the subtitle, so sub
        // lets go of them as soon as the event is encoded.
        sub.rects = nullptr;
        sub.num_rects = 0;
        ASSERT_GT(n, 0);
        // The encoded sample is decoded and its text compared, not its bytes, since skipped boxes
        // and carriage returns are not written again.
        EXPECT_EQ(decode_text(d.ctx, std::string(reinterpret_cast<char *>(buf), n), &ret), c.ass);
    }
    // An empty sample ends the cue before it: nothing to show. A length past the sample is bad.
    int ret = 0;
    EXPECT_EQ(decode_text(d.ctx, sample(""), &ret), "");
    // The two bytes used are the length field itself.
    EXPECT_EQ(ret, 2);
    // The length says 9 but 3 bytes follow. The literal is split because \x09abc would be read as
    // one longer hex escape.
    decode_text(d.ctx, std::string("\0\x09" "abc", 5), &ret);
    EXPECT_LT(ret, 0);
}

} // namespace

/*
 * Converts timed text samples to ASS events and back. Decoding checks the length prefix, gathers
 * style runs from the boxes behind the text, then inserts override tags wherever the active faces
 * change. Encoding feeds each rectangle through StyledText, which collects plain text and runs,
 * and writes length, text and, if there are runs, one style box. Run positions count characters,
 * while the length prefix and box sizes count bytes, so the two must not be mixed.
 */
#include "codec/text/mov_text_codecs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/subtitle.h"
#include "codec/text/subrip_markup.h"
#include "codec/text/subtitle_rects.h"
#include "util/error.h"
#include "util/log.h"

namespace zm::detail {

namespace {

// Face style flags of a 'styl' record.
constexpr uint8_t kBold = 1, kItalic = 2, kUnderline = 4;
// Bytes per entry: start 2, end 2, font 2, flags 1, font size 1, colour 4.
constexpr size_t kStyleRecord = 12;
constexpr uint8_t kDefaultFontSize = 0x12; // the sample entry's default
constexpr uint32_t kDefaultColour = 0xFFFFFFFF;

struct StyleRun {
    uint16_t start, end; // in characters, end excluded
    uint8_t flags;
};

uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// True for bytes of the form 10xxxxxx. Counting the other bytes counts characters: "é" is C3 A9
// and counts once.
bool utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The style runs of the boxes after the text; other boxes are skipped.
std::vector<StyleRun> read_styles(CodecContext *ctx, const uint8_t *p, size_t left)
{
    std::vector<StyleRun> runs;
    while (left >= 8) {
        const uint32_t size = be32(p);
        // A size below 8 does not cover the box's own header, and 0 would keep the loop on the
        // same box forever. Runs read so far are kept.
        if (size < 8 || size > left) {
            log_message(ctx, LOG_WARNING, "Invalid box of %u bytes in a timed text sample\n",
                        size);
            break;
        }
        if (be32(p + 4) == 0x7374796C && size >= 10) { // 'styl'
            const size_t count = be16(p + 8);
            // The 10 bytes are the 8-byte header and the 16-bit count, so two entries need 10 + 24
            // = 34 bytes.
            if (10 + count * kStyleRecord > size) {
                log_message(ctx, LOG_WARNING, "Style box shorter than its %zu entries\n", count);
                break;
            }
            for (size_t i = 0; i < count; i++) {
                const uint8_t *r = p + 10 + i * kStyleRecord;
                // Bytes 4 and 5 (the font) and those after the flags are not read.
                const StyleRun run{be16(r), be16(r + 2), r[6]};
                if (run.start < run.end)
                    runs.push_back(run);
            }
        }
        p += size;
        left -= size;
    }
    return runs;
}

uint8_t flags_at(const std::vector<StyleRun> &runs, size_t ch)
{
    // Overlapping runs add up: a character in both a bold and an italic run gets both flags.
    uint8_t flags = 0;
    for (const StyleRun &r : runs)
        if (ch >= r.start && ch < r.end)
            flags |= r.flags;
    return flags;
}

// The ASS override tags that turn `from` into `to`.
void append_style_change(std::string &out, uint8_t from, uint8_t to)
{
    static constexpr struct {
        uint8_t flag;
        const char *on, *off;
    } kTags[] = {{kBold, "\\b1", "\\b0"}, {kItalic, "\\i1", "\\i0"}, {kUnderline, "\\u1", "\\u0"}};
    if (from == to)
        return;
    out += '{';
    // The XOR picks the faces that differ: from bold (1) to italic (2) gives 3, so the output is
    // {\b0\i1}.
    for (const auto &t : kTags)
        if ((from ^ to) & t.flag)
            out += (to & t.flag) ? t.on : t.off;
    out += '}';
}

std::string text_to_ass(std::string_view text, const std::vector<StyleRun> &runs)
{
    std::string out;
    uint8_t flags = 0;
    size_t ch = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        // Flags are looked up at a character's first byte only, so a tag never splits a multi-byte
        // character.
        if (!utf8_continuation(c)) {
            const uint8_t now = flags_at(runs, ch++);
            append_style_change(out, flags, now);
            flags = now;
        }
        // The '\n' that follows writes the single \N for the pair. Both characters have advanced
        // `ch` by then, because run positions count each of them.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\n' || c == '\r')
            out += "\\N";
        else
            out += c;
    }
    // Turns off the faces still on after the last character.
    append_style_change(out, flags, 0);
    return out;
}

// Kept in the context's private data, so event numbers go on rising from one sample to the next.
struct MovTextDecoder {
    int read_order;
};

int mov_text_decode(CodecContext *ctx, Subtitle *sub, int *got, const Packet *pkt)
{
    auto *d = static_cast<MovTextDecoder *>(ctx->priv_data);
    *got = 0;
    sub->format = 1;
    sub->end_display_time = display_ms(ctx, pkt);
    // A sample too short for its length prefix counts as empty, not as an error. The check also
    // keeps `size - 2` below from wrapping.
    if (pkt->size < 2)
        return pkt->size;
    const size_t size = static_cast<size_t>(pkt->size);
    const size_t length = be16(pkt->data);
    if (length > size - 2) {
        log_message(ctx, LOG_ERROR, "Timed text of %zu bytes in a sample of %zu\n", length, size);
        return ERR_INVALIDDATA;
    }
    if (length) {
        const std::string_view text(reinterpret_cast<const char *>(pkt->data + 2), length);
        const std::vector<StyleRun> runs =
            read_styles(ctx, pkt->data + 2 + length, size - 2 - length);
        // Eight fields come before the text, the number that ass_event_text skips. Samples without
        // text use up no read order.
        const std::string line =
            std::to_string(d->read_order++) + ",0,Default,,0,0,0,," + text_to_ass(text, runs);
        if (const int ret = add_ass_rect(sub, line); ret < 0)
            return ret;
    }
    *got = sub->num_rects > 0;
    return pkt->size;
}

// Plain text and the runs of bold, italic and underline in an ASS event's text.
class StyledText {
public:
    std::string text;
    std::vector<StyleRun> runs;

    void add_event(std::string_view ass);
    void add_plain(std::string_view plain)
    {
        for (char c : plain)
            put(c);
    }
    // Must follow the last piece of text: a run is stored only when the flags change, so a face
    // still on at the end would otherwise be lost.
    void finish() { set_flags(0); }

private:
    uint8_t flags = 0;
    // `chars` is the length of `text` in characters, and `run_start` is the position where the
    // current flags began.
    size_t chars = 0, run_start = 0;

    void put(char c)
    {
        text += c;
        if (!utf8_continuation(c))
            chars++;
    }
    // Ends the current run and starts another at this position. With \b1 at 0, \i1 at 3 and \r at
    // 5, the runs are 0-3 bold and 3-5 bold and italic. Stretches without a face or without
    // characters are not stored.
    void set_flags(uint8_t to)
    {
        if (to == flags)
            return;
        // The casts rely on mov_text_encode refusing text above 65535 bytes: characters never
        // outnumber bytes, so positions that get written have not wrapped.
        if (flags && chars > run_start)
            runs.push_back({static_cast<uint16_t>(run_start), static_cast<uint16_t>(chars), flags});
        flags = to;
        run_start = chars;
    }
    void apply_tag(std::string_view tag);
};

void StyledText::apply_tag(std::string_view tag)
{
    static constexpr struct {
        const char *name;
        uint8_t flag;
    } kFaces[] = {{"b", kBold}, {"i", kItalic}, {"u", kUnderline}};
    if (tag == "r") {
        set_flags(0);
        return;
    }
    for (const auto &f : kFaces) {
        const std::string_view name = f.name;
        // The prefix alone does not decide, because longer tag names share it: "bord2" starts with
        // "b", but "ord2" is not a number, so it is passed over.
        if (!tag.starts_with(name))
            continue;
        const std::string_view value = tag.substr(name.size());
        // \b also takes font weights; anything but 0 is bold.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        set_flags(value == "0" ? flags & ~f.flag : flags | f.flag);
    }
}

void StyledText::add_event(std::string_view ass)
{
    zm::subrip::walk_ass_text(
        ass, [this](char c) { put(c); },
        [this](std::string_view tag) {
            // Pieces without a leading backslash are other text inside the braces and are dropped.
            if (tag.starts_with('\\'))
                apply_tag(tag.substr(1));
        });
}

void put_be16(std::string &out, size_t v)
{
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void put_be32(std::string &out, uint32_t v)
{
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

int mov_text_encode(CodecContext *ctx, uint8_t *buf, int size, const Subtitle *sub)
{
    StyledText styled;
    for (unsigned i = 0; i < sub->num_rects; i++) {
        const SubtitleRect *r = sub->rects[i];
        // The line break counts as a character, so runs of later rectangles start one position
        // further on.
        if (i)
            styled.add_plain("\n");
        if (r->type == SUBTITLE_ASS && r->ass) {
            styled.add_event(zm::subrip::ass_event_text(r->ass));
        } else if (r->type == SUBTITLE_TEXT && r->text) {
            styled.add_plain(r->text);
        } else {
            log_message(ctx, LOG_ERROR, "Only text subtitles can be written as timed text\n");
            return -EINVAL;
        }
    }
    styled.finish();
    // The text length and the run count are both written as 16-bit fields.
    if (styled.text.size() > UINT16_MAX || styled.runs.size() > UINT16_MAX) {
        log_message(ctx, LOG_ERROR, "Subtitle of %zu bytes is too long for timed text\n",
                    styled.text.size());
        return -EINVAL;
    }
    std::string out;
    put_be16(out, styled.text.size());
    out += styled.text;
    if (!styled.runs.empty()) {
        // The box size includes its own header and count: one run gives 10 + 12 = 22.
        put_be32(out, static_cast<uint32_t>(10 + styled.runs.size() * kStyleRecord));
        out += "styl";
        put_be16(out, styled.runs.size());
        for (const StyleRun &r : styled.runs) {
            put_be16(out, r.start);
            put_be16(out, r.end);
            put_be16(out, 1); // the sample entry's only font
            out += static_cast<char>(r.flags);
            out += static_cast<char>(kDefaultFontSize);
            put_be32(out, kDefaultColour);
        }
    }
    return write_event_text(ctx, out, buf, size);
}

} // namespace

const Codec mov_text_decoder =
    text_subtitle_record("mov_text", "3GPP Timed Text subtitle", CODEC_ID_MOV_TEXT, true,
                         mov_text_decode, nullptr, sizeof(MovTextDecoder));
const Codec mov_text_encoder =
    text_subtitle_record("mov_text", "3GPP Timed Text subtitle", CODEC_ID_MOV_TEXT, false,
                         nullptr, mov_text_encode, 0);

} // namespace zm::detail

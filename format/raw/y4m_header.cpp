/*
 * Converts between the text lines of YUV4MPEG2 and Y4mHeader. Parsing splits the stream header at
 * spaces and hands the tokens one by one to apply_tag, then fills in or refuses what the tags left
 * open; formatting goes the other way and emits the tags in a fixed order. Both directions look up
 * chroma in the same table, so a format added there can be read and written at once. y4m_read_line
 * supplies the lines and leaves the input right behind the newline, where the next line or the
 * picture data begins.
 */
#include "format/raw/y4m_header.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "format/io/io_context.h"
#include "util/pixfmt/color_props.h"
#include "util/error.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";

// One row is used in both directions: the reader finds it by tag, the writer by pixel format and
// chroma location.
struct ChromaTag {
    const char *tag;
    const char *pix_fmt; // by name: the high-depth formats are little-endian
    int chroma_location;
};

// In writer preference: the first entry of a format is what the writer emits.
constexpr ChromaTag kChromaTags[] = {
    {"420jpeg", "yuv420p", CHROMA_LOC_CENTER},
    {"420mpeg2", "yuv420p", CHROMA_LOC_LEFT},
    {"420paldv", "yuv420p", CHROMA_LOC_TOPLEFT},
    {"420", "yuv420p", CHROMA_LOC_CENTER},
    {"411", "yuv411p", CHROMA_LOC_UNSPECIFIED},
    {"422", "yuv422p", CHROMA_LOC_UNSPECIFIED},
    {"444", "yuv444p", CHROMA_LOC_UNSPECIFIED},
    {"444alpha", "yuva444p", CHROMA_LOC_UNSPECIFIED},
    {"mono", "gray", CHROMA_LOC_UNSPECIFIED},
    {"420p9", "yuv420p9le", CHROMA_LOC_UNSPECIFIED},
    {"420p10", "yuv420p10le", CHROMA_LOC_UNSPECIFIED},
    {"420p12", "yuv420p12le", CHROMA_LOC_UNSPECIFIED},
    {"420p14", "yuv420p14le", CHROMA_LOC_UNSPECIFIED},
    {"420p16", "yuv420p16le", CHROMA_LOC_UNSPECIFIED},
    {"422p9", "yuv422p9le", CHROMA_LOC_UNSPECIFIED},
    {"422p10", "yuv422p10le", CHROMA_LOC_UNSPECIFIED},
    {"422p12", "yuv422p12le", CHROMA_LOC_UNSPECIFIED},
    {"422p14", "yuv422p14le", CHROMA_LOC_UNSPECIFIED},
    {"422p16", "yuv422p16le", CHROMA_LOC_UNSPECIFIED},
    {"444p9", "yuv444p9le", CHROMA_LOC_UNSPECIFIED},
    {"444p10", "yuv444p10le", CHROMA_LOC_UNSPECIFIED},
    {"444p12", "yuv444p12le", CHROMA_LOC_UNSPECIFIED},
    {"444p14", "yuv444p14le", CHROMA_LOC_UNSPECIFIED},
    {"444p16", "yuv444p16le", CHROMA_LOC_UNSPECIFIED},
    {"mono9", "gray9le", CHROMA_LOC_UNSPECIFIED},
    {"mono10", "gray10le", CHROMA_LOC_UNSPECIFIED},
    {"mono12", "gray12le", CHROMA_LOC_UNSPECIFIED},
    {"mono14", "gray14le", CHROMA_LOC_UNSPECIFIED},
    {"mono16", "gray16le", CHROMA_LOC_UNSPECIFIED},
};

// Full-range twins written as their plain format with a colour-range extension.
struct FullRangeTwin {
    int full;
    int plain;
};
constexpr FullRangeTwin kFullRange[] = {
    {PIX_FMT_YUVJ420P, PIX_FMT_YUV420P},
    {PIX_FMT_YUVJ422P, PIX_FMT_YUV422P},
    {PIX_FMT_YUVJ444P, PIX_FMT_YUV444P},
};

// A positive decimal integer that fills the whole token.
bool parse_positive(std::string_view text, int *out)
{
    // INT_MAX has ten digits, and ten digits cannot overflow the 64-bit sum, so the range check
    // can wait until after the loop. Longer tokens are refused even if they only have leading
    // zeros.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Admits zero only as a single "0"; "00" goes on to parse_positive and is refused there.
bool parse_count(std::string_view text, int *out)
{
    if (text == "0") {
        *out = 0;
        return true;
    }
    return parse_positive(text, out);
}

// "N:D"; `allow_zero` admits the unknown value 0:0.
bool parse_ratio(std::string_view text, Rational *out, bool allow_zero)
{
    // Splits at the first colon, so "30000:1001" gives 30000 and 1001, while in "1:2:3" the rest
    // "2:3" fails as a number.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    int num, den;
    if (!parse_count(text.substr(0, colon), &num) || !parse_count(text.substr(colon + 1), &den))
        return false;
    const bool unknown = num == 0 && den == 0;
    // A zero on one side alone, such as "25:0" or "0:1", is refused even with allow_zero, so
    // callers can tell an unknown ratio by its numerator.
    if (!(num > 0 && den > 0) && !(allow_zero && unknown))
        return false;
    *out = Rational{num, den};
    return true;
}

// Compares whole tags, so "420p10" does not match the row "420".
const ChromaTag *chroma_by_tag(std::string_view tag)
{
    for (const auto &c : kChromaTags)
        if (tag == c.tag)
            return &c;
    return nullptr;
}

// Prefers the row that matches both format and location, and otherwise takes the first row of the
// format. For yuv420p a left location gives "420mpeg2", an unspecified one "420jpeg". Null means
// that no tag stands for the format.
const ChromaTag *chroma_for_format(int pix_fmt, int chroma_location)
{
    const ChromaTag *first = nullptr;
    for (const auto &c : kChromaTags) {
        if (pix_fmt_from_name(c.pix_fmt) != pix_fmt)
            continue;
        if (!first)
            first = &c;
        if (c.chroma_location == chroma_location)
            return &c;
    }
    return first;
}

// The format written for `pix_fmt`: full-range twins become their plain format.
int plain_twin(int pix_fmt)
{
    for (const auto &twin : kFullRange)
        if (twin.full == pix_fmt)
            return twin.plain;
    return pix_fmt;
}

// Stores one tag in the header. The token must not be empty, as its first character is read
// unchecked. If a tag is repeated, the later one wins.
int apply_tag(std::string_view token, Y4mHeader *h, void *log_ctx)
{
    const char key = token[0];
    const std::string_view value = token.substr(1);
    switch (key) {
    case 'W': return parse_positive(value, &h->width) ? 0 : ERR_INVALIDDATA;
    case 'H': return parse_positive(value, &h->height) ? 0 : ERR_INVALIDDATA;
    case 'F': return parse_ratio(value, &h->framerate, true) ? 0 : ERR_INVALIDDATA;
    case 'A': return parse_ratio(value, &h->sample_aspect_ratio, true) ? 0 : ERR_INVALIDDATA;
    // Mixed ("m") has no field order constant of its own and is stored as unknown, like "?".
    case 'I':
        if (value == "p")
            h->field_order = Y4M_FIELD_PROGRESSIVE;
        else if (value == "t")
            h->field_order = Y4M_FIELD_TT;
        else if (value == "b")
            h->field_order = Y4M_FIELD_BB;
        else if (value == "m" || value == "?")
            h->field_order = Y4M_FIELD_UNKNOWN;
        else
            return ERR_INVALIDDATA;
        return 0;
    case 'C': {
        const ChromaTag *c = chroma_by_tag(value);
        if (!c) {
            log_message(log_ctx, LOG_ERROR, "Unsupported YUV4MPEG2 chroma tag \"%.*s\"\n",
                        static_cast<int>(value.size()), value.data());
            return ERR_INVALIDDATA;
        }
        h->pix_fmt = pix_fmt_from_name(c->pix_fmt);
        h->chroma_location = c->chroma_location;
        return 0;
    }
    case 'X':
        if (value == "COLORRANGE=FULL")
            h->color_range = COLOR_RANGE_PC;
        else if (value == "COLORRANGE=LIMITED")
            h->color_range = COLOR_RANGE_TV;
        return 0;      // other extensions carry nothing we use
    default: return 0; // unknown tags are skipped, as the format asks
    }
}

} // namespace

int y4m_parse_header(const char *line, size_t length, Y4mHeader *h, void *log_ctx)
{
    std::string_view text(line, length);
    *h = Y4mHeader{};
    // The defaults go in before the tags are read, so a C tag replaces both of them together.
    h->pix_fmt = PIX_FMT_YUV420P;
    h->chroma_location = CHROMA_LOC_CENTER;
    // The magic must be a whole word: "YUV4MPEG2 W352" passes, "YUV4MPEG20" does not.
    if (text.substr(0, kMagic.size()) != kMagic ||
        (text.size() > kMagic.size() && text[kMagic.size()] != ' '))
        return ERR_INVALIDDATA;
    text.remove_prefix(kMagic.size());
    while (!text.empty()) {
        const size_t space = text.find(' ');
        const std::string_view token = text.substr(0, space);
        // Without another space, substr has taken the rest of the line, and the whole text is
        // consumed to end the loop.
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        // The space behind the magic yields an empty token first, and so do doubled spaces;
        // apply_tag could not take them.
        if (token.empty())
            continue;
        int ret = apply_tag(token, h, log_ctx);
        if (ret < 0) {
            // A bad chroma tag has already been logged by apply_tag.
            if (token[0] != 'C')
                log_message(log_ctx, LOG_ERROR, "Invalid YUV4MPEG2 header tag \"%.*s\"\n",
                            static_cast<int>(token.size()), token.data());
            return ret;
        }
    }
    // Zero here means a missing tag or 0:0, since parse_ratio lets no other zero through.
    if (!h->framerate.num) {
        log_message(log_ctx, LOG_WARNING, "YUV4MPEG2 header without a frame rate, assuming 25\n");
        h->framerate = Rational{25, 1};
    }
    // parse_positive refuses 0, so a zero can only come from a missing tag.
    if (!h->width || !h->height) {
        log_message(log_ctx, LOG_ERROR, "YUV4MPEG2 header without a picture size\n");
        return ERR_INVALIDDATA;
    }
    if (av_image_check_size(h->width, h->height, 0, log_ctx) < 0 || y4m_frame_size(h) < 0)
        return ERR_INVALIDDATA;
    return 0;
}

int64_t y4m_frame_size(const Y4mHeader *h)
{
    // Alignment 1 leaves no row padding. A size of 0 becomes an error too, so callers need to test
    // only for a negative result.
    const int size = image_get_buffer_size(h->pix_fmt, h->width, h->height, 1);
    return size > 0 ? size : -EINVAL;
}

bool y4m_carries_format(int pix_fmt)
{
    // The location does not matter here: any row of the format makes the result non-null.
    return chroma_for_format(plain_twin(pix_fmt), CHROMA_LOC_UNSPECIFIED) != nullptr;
}

int y4m_format_header(const Y4mHeader *h, char *buf, size_t size)
{
    const int pix_fmt = plain_twin(h->pix_fmt);
    // A full-range twin loses its range when it becomes the plain format, so the range tag has to
    // carry it, whatever color_range says.
    const int range = pix_fmt != h->pix_fmt ? COLOR_RANGE_PC : h->color_range;
    const ChromaTag *chroma = chroma_for_format(pix_fmt, h->chroma_location);
    if (!chroma || h->width <= 0 || h->height <= 0 || h->framerate.num <= 0 ||
        h->framerate.den <= 0)
        return -EINVAL;
    // An unset field order (0) is written as progressive; "m" is left for values other than the
    // four known ones.
    const char interlace = h->field_order == Y4M_FIELD_TT                               ? 't'
                           : h->field_order == Y4M_FIELD_BB                             ? 'b'
                           : h->field_order == Y4M_FIELD_PROGRESSIVE || !h->field_order ? 'p'
                                                                                        : 'm';
    Rational sar = h->sample_aspect_ratio;
    // An unknown aspect must be written 0:0. The 0/1 that stream parameters use would be refused
    // by parse_ratio when read back.
    if (sar.num <= 0 || sar.den <= 0)
        sar = Rational{0, 0};
    const char *range_tag = range == COLOR_RANGE_PC   ? " XCOLORRANGE=FULL"
                            : range == COLOR_RANGE_TV ? " XCOLORRANGE=LIMITED"
                                                      : "";
    // A 352x288 stream at 25 frames per second may give "YUV4MPEG2 W352 H288 F25:1 Ip A0:0
    // C420jpeg" and the newline.
    const int n = std::snprintf(buf, size, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d C%s%s\n", h->width,
                                h->height, h->framerate.num, h->framerate.den, interlace, sar.num,
                                sar.den, chroma->tag, range_tag);
    if (n < 0)
        return -EINVAL;
    // snprintf returns the length the full text needs, so a value of size or more means that the
    // line was cut. The terminator is not part of the returned length.
    return static_cast<size_t>(n) < size ? n : -ENOSPC;
}

int y4m_read_line(IOContext *pb, char line[Y4M_MAX_LINE])
{
    // The newline takes one of the Y4M_MAX_LINE places and is replaced by the terminator, so the
    // text has at most 1023 characters. Only a successful return leaves a terminated line.
    for (int n = 0; n < Y4M_MAX_LINE; n++) {
        uint8_t c;
        // Reading byte by byte keeps the position from running past the newline into picture data.
        const int got = io_read(pb, &c, 1);
        if (got != 1) {
            if (got < 0 && got != ERR_EOF)
                return got;
            // The input may end before a line but not inside one.
            return n == 0 ? ERR_EOF : ERR_INVALIDDATA;
        }
        if (c == '\n') {
            line[n] = '\0';
            return n;
        }
        line[n] = static_cast<char>(c);
    }
    return ERR_INVALIDDATA;
}

bool y4m_is_frame_line(const char *line, size_t length)
{
    std::string_view text(line, length);
    // Accepts "FRAME" and "FRAME Ip" but not "FRAMES".
    return text.substr(0, kFrameMagic.size()) == kFrameMagic &&
           (text.size() == kFrameMagic.size() || text[kFrameMagic.size()] == ' ');
}

// The one-line description of a codec context that summaries print for each stream.
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "codec/codec_desc.h"
#include "codec/sample_bits.h"
#include "format/summary/summary.h"
#include "format/summary/summary_text.h"
#include "util/pixfmt/color_props.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixdesc.h"
#include "util/audio/sample_format.h"

namespace zm::detail {

void BoundedText::printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // len counts the full text, even the part that did not fit, so it can pass size. With size 10
    // and len 8, adding six characters stores one plus the terminator and moves len to 14; later
    // calls then get no room and only count.
    const size_t room = len < size ? size - len : 0;
    const int n = std::vsnprintf(room ? buf + len : nullptr, room, fmt, args);
    va_end(args);
    if (n > 0)
        len += static_cast<size_t>(n);
}

void BoundedText::truncate(size_t n)
{
    len = n;
    // len may lie beyond the buffer after a cut, so the terminator goes to the last byte at the
    // latest.
    if (size)
        buf[std::min(len, size - 1)] = '\0';
}

} // namespace zm::detail

namespace {

using zm::detail::BoundedText;

// Indexed by field_order. Entry 0 is null and must not reach printf, which is why describe_video
// tests for values above 0.
constexpr const char *FIELD_ORDER_NAMES[] = {nullptr,
                                             "progressive",
                                             "top first",
                                             "bottom first",
                                             "top coded first (swapped)",
                                             "bottom coded first (swapped)"};

bool tag_char_plain(uint8_t c)
{
    return std::isalnum(c) || c == '.' || c == ' ' || c == '-' || c == '_';
}

void describe_tag(BoundedText &out, uint32_t tag)
{
    out.printf(" (");
    for (int i = 0; i < 4; i++) {
        // Takes the lowest byte first, so 0x31637661 prints as "avc1 / 0x31637661". A byte that is
        // not plain appears as its decimal value in brackets, such as "[0]".
        const uint8_t c = static_cast<uint8_t>(tag >> (8 * i));
        if (tag_char_plain(c))
            out.printf("%c", c);
        else
            out.printf("[%d]", c);
    }
    out.printf(" / 0x%04X)", tag);
}

const char *or_unknown(const char *name)
{
    return name ? name : "unknown";
}

// Returns false when the text was already cut at the opening parenthesis.
bool describe_video(BoundedText &out, const CodecContext *c, const char *sep, int is_encoder)
{
    const char *pix = c->pix_fmt == PIX_FMT_NONE ? "none" : or_unknown(pix_fmt_name(c->pix_fmt));
    out.printf("%s%s", sep, pix);
    // Remembers where the parenthesis opens, so that it can be taken back if no detail follows.
    const size_t open = out.len;
    out.printf("(");
    if (out.cut())
        return false;
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(c->pix_fmt);
    // The raw depth is worth printing only when it is below the format's own, for instance 10
    // significant bits stored in 16-bit components.
    if (desc && c->bits_per_raw_sample && c->bits_per_raw_sample < desc->comp[0].depth)
        out.printf("%d bpc, ", c->bits_per_raw_sample);
    if (c->color_range != COLOR_RANGE_UNSPECIFIED)
        out.printf("%s, ", or_unknown(color_range_name(c->color_range)));
    bool full_triple = false;
    // One known property is enough to print all three, with the others shown by whatever name they
    // have, or "unknown".
    if (c->colorspace != COLOR_SPACE_UNSPECIFIED || c->color_primaries != COLOR_PRI_UNSPECIFIED ||
        c->color_trc != COLOR_TRC_UNSPECIFIED) {
        const char *space = or_unknown(color_space_name(c->colorspace));
        const char *prim = or_unknown(color_primaries_name(c->color_primaries));
        const char *trc = or_unknown(color_transfer_name(c->color_trc));
        // Compares names, since the three values come from different enumerations. Equal names
        // collapse into one, so bt709 for all three prints once instead of "bt709/bt709/bt709".
        if (std::strcmp(space, prim) || std::strcmp(prim, trc)) {
            out.printf("%s/%s/%s, ", space, prim, trc);
            full_triple = true;
        } else {
            out.printf("%s, ", space);
        }
    }
    if (c->field_order > 0 && c->field_order < static_cast<int>(std::size(FIELD_ORDER_NAMES)))
        out.printf("%s, ", FIELD_ORDER_NAMES[c->field_order]);
    if (get_log_level() >= LOG_VERBOSE && c->chroma_sample_location != CHROMA_LOC_UNSPECIFIED)
        out.printf("%s, ", or_unknown(chroma_location_name(c->chroma_sample_location)));
    // Each detail ends in ", ". If none was added, the parenthesis is dropped; otherwise the last
    // two characters give way to ")", turning "yuv420p(tv, " into "yuv420p(tv)". The comparison
    // uses len, which stays exact even when the buffer is full.
    if (out.len == open + 1) {
        out.truncate(open);
    } else {
        out.truncate(out.len - 2);
        out.printf(")");
    }
    if (c->width) {
        // After a full colour triple the size is set off by the caller's separator, which may
        // differ from the plain comma.
        out.printf("%s%dx%d", full_triple ? sep : ", ", c->width, c->height);
        if (get_log_level() >= LOG_VERBOSE && c->coded_width && c->coded_height &&
            (c->width != c->coded_width || c->height != c->coded_height))
            out.printf(" (%dx%d)", c->coded_width, c->coded_height);
        if (c->sample_aspect_ratio.num) {
            int dar_num = 0, dar_den = 0;
            // The products are formed in 64 bits because width times ratio can exceed an int. For
            // 720x576 with SAR 16:15 they are 11520 and 8640, which reduce to DAR 4:3.
            rational_reduce(&dar_num, &dar_den, int64_t{c->width} * c->sample_aspect_ratio.num,
                            int64_t{c->height} * c->sample_aspect_ratio.den, 1024 * 1024);
            out.printf(" [SAR %d:%d DAR %d:%d]", c->sample_aspect_ratio.num,
                       c->sample_aspect_ratio.den, dar_num, dar_den);
        }
        if (get_log_level() >= LOG_DEBUG) {
            const int64_t g = gcd64(c->time_base.num, c->time_base.den);
            // A zero divisor arises when both parts of the time base are zero; nothing is printed
            // then.
            if (g)
                out.printf(", %d/%d", static_cast<int>(c->time_base.num / g),
                           static_cast<int>(c->time_base.den / g));
        }
    }
    if (is_encoder)
        out.printf(", q=%d-%d", c->qmin, c->qmax);
    return true;
}

// Codec contexts of this build carry no trailing padding; a later field is picked up here.
template <class Ctx> int trailing_padding_of(const Ctx *c)
{
    // The test depends on the template parameter, so a context type without the field selects the
    // other branch instead of failing to compile.
    if constexpr (requires { c->trailing_padding; })
        return c->trailing_padding;
    else
        return 0;
}

void describe_audio(BoundedText &out, const CodecContext *c, const char *sep)
{
    out.printf("%s", sep);
    if (c->sample_rate)
        out.printf("%d Hz, ", c->sample_rate);
    char layout[128];
    if (layout_describe(&c->ch_layout, layout, sizeof layout) > 0)
        out.printf("%s", layout);
    if (const char *fmt = sample_fmt_name(c->sample_fmt))
        out.printf(", %s", fmt);
    const int bps = bytes_per_sample(c->sample_fmt);
    // Shows a depth that differs from the storage size, such as 24 bits carried in a 32-bit sample
    // format.
    if (c->bits_per_raw_sample > 0 && c->bits_per_raw_sample != bps * 8)
        out.printf(" (%d bit)", c->bits_per_raw_sample);
    if (get_log_level() >= LOG_VERBOSE) {
        if (c->initial_padding)
            out.printf(", delay %d", c->initial_padding);
        if (const int padding = trailing_padding_of(c))
            out.printf(", padding %d", padding);
    }
}

// Audio codecs with a fixed sample size get a computed rate: 44100 Hz, 2 channels and 16 bits give
// 1411200, printed as 1411 kb/s. Others use the context's own rate. An overflowing product gives
// 0, which the caller treats as unknown.
int64_t description_bit_rate(const CodecContext *c)
{
    const int bits = c->codec_type == MEDIA_TYPE_AUDIO ? codec_bits_per_sample(c->codec_id) : 0;
    if (!bits)
        return c->bit_rate;
    int64_t rate = 0;
    if (__builtin_mul_overflow(int64_t{c->sample_rate}, int64_t{c->ch_layout.nb_channels}, &rate) ||
        __builtin_mul_overflow(rate, int64_t{bits}, &rate))
        return 0;
    return rate;
}

} // namespace

void codec_description(char *buf, size_t size, const CodecContext *c, int is_encoder)
{
    if (!buf || !size)
        return;
    BoundedText out{buf, size, 0};
    // Terminates the buffer before looking at the context, so a null context yields an empty
    // string.
    buf[0] = '\0';
    if (!c)
        return;
    const char *type = media_type_string(c->codec_type);
    const char *name = codec_get_name(c->codec_id);
    out.printf("%s: %s", type ? type : "unknown", name);
    // The media type was printed first, so this capitalises it in place: "video" becomes "Video".
    // A one-byte buffer holds just the terminator, which toupper leaves alone.
    buf[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[0])));
    // The implementation's name is added only where it differs from the codec's general name.
    if (c->codec && std::strcmp(c->codec->name, name))
        out.printf(" (%s)", c->codec->name);
    if (const char *profile = codec_profile_name(c->codec_id, c->profile))
        out.printf(" (%s)", profile);
    if (c->codec_type == MEDIA_TYPE_VIDEO && get_log_level() >= LOG_VERBOSE && c->refs)
        out.printf(", %d reference frame%s", c->refs, c->refs > 1 ? "s" : "");
    if (c->codec_tag)
        describe_tag(out, static_cast<uint32_t>(c->codec_tag));
    const char *sep = c->dump_separator ? c->dump_separator : ", ";
    switch (c->codec_type) {
    case MEDIA_TYPE_VIDEO:
        // Once the text is cut at the parenthesis, the rest of the description is given up, bit
        // rate included.
        if (!describe_video(out, c, sep, is_encoder))
            return;
        break;
    case MEDIA_TYPE_AUDIO: describe_audio(out, c, sep); break;
    case MEDIA_TYPE_DATA:
        if (get_log_level() >= LOG_DEBUG) {
            const int64_t g = gcd64(c->time_base.num, c->time_base.den);
            if (g)
                out.printf(", %d/%d", static_cast<int>(c->time_base.num / g),
                           static_cast<int>(c->time_base.den / g));
        }
        break;
    case MEDIA_TYPE_SUBTITLE:
        if (c->width)
            out.printf(", %dx%d", c->width, c->height);
        break;
    // Other media types end here, without pass or bit rate details.
    default: return;
    }
    if (is_encoder) {
        if (c->flags & CODEC_FLAG_PASS1)
            out.printf(", pass 1");
        if (c->flags & CODEC_FLAG_PASS2)
            out.printf(", pass 2");
    }
    const int64_t bit_rate = description_bit_rate(c);
    // The maximum rate is a fallback for when no actual rate is known.
    if (bit_rate)
        out.printf(", %" PRId64 " kb/s", bit_rate / 1000);
    else if (c->maxrate > 0)
        out.printf(", max. %" PRId64 " kb/s", c->maxrate / 1000);
}

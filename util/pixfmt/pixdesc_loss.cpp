// The conversion loss model: a score that starts high and drops with every kind of information
// a conversion loses, used to pick the closest format among candidates.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "util/pixfmt/pixdesc.h"

namespace {

// Rates how well one pixel format can stand in for another, and picks the better of two targets.
// get_score starts near INT_MAX and lets score_depth, score_resolution and its own colour, alpha
// and palette tests subtract points while collecting loss bits in a Score. The `consider` mask
// decides which kinds of loss take part; a masked kind neither costs points nor sets its bit.
// Pairs that cannot be rated give small negative codes, which pix_fmt_loss turns into an error and
// pix_fmt_best_of_2 still ranks.
constexpr int SCORE_START = INT_MAX - 1;
constexpr int SCORE_SAME = INT_MAX;
// Scores that are no score: why the pair could not be compared.
constexpr int SCORE_SAME_HWACCEL = -1;
constexpr int SCORE_HWACCEL = -2;
constexpr int SCORE_NO_COMPONENTS = -3;
constexpr int SCORE_UNKNOWN = -4;

enum class ColorType { rgb, gray, yuv, yuvj, xyz };

ColorType color_type(const PixelFormatDescriptor *desc)
{
    // This test must precede the component count: pal8 has one component but its palette holds
    // colours, so it ranks as RGB and not as grey.
    if (desc->flags & (PIXFMT_FLAG_PAL | PIXFMT_FLAG_RGB))
        return ColorType::rgb;
    if (desc->nb_components == 1 || desc->nb_components == 2)
        return ColorType::gray;
    // The yuvj formats have the same flags and layout as their yuv counterparts, so only the name
    // prefix tells them apart.
    if (strncmp(desc->name, "yuvj", 4) == 0)
        return ColorType::yuvj;
    if (desc->flags & PIXFMT_FLAG_XYZ)
        return ColorType::xyz;
    return ColorType::yuv;
}

bool has_alpha(const PixelFormatDescriptor *desc)
{
    return desc->flags & PIXFMT_FLAG_ALPHA;
}
bool is_paletted(const PixelFormatDescriptor *desc)
{
    return desc->flags & PIXFMT_FLAG_PAL;
}

bool colorspace_lost(ColorType dst, ColorType src)
{
    // The relation is one-way: grey fits into RGB and yuvj without loss, while yuv accepts yuv
    // alone, so both grey and yuvj sources count as a loss there.
    switch (dst) {
    case ColorType::rgb: return src != ColorType::rgb && src != ColorType::gray;
    case ColorType::gray: return src != ColorType::gray;
    case ColorType::yuv: return src != ColorType::yuv;
    case ColorType::yuvj:
        return src != ColorType::yuvj && src != ColorType::yuv && src != ColorType::gray;
    case ColorType::xyz: return src != ColorType::xyz;
    }
    return true;
}

struct Score {
    int score = SCORE_START;
    int loss = 0;
    void lose(int bit, int amount)
    {
        loss |= bit;
        score -= amount;
    }
};

void score_depth(Score &s, const PixelFormatDescriptor *dst, const PixelFormatDescriptor *src,
                 int n, int pal_depth, int consider)
{
    for (int i = 0; i < n; i++) {
        const int src_depth = src->comp[i].depth;
        const int dst_depth = pal_depth ? pal_depth : dst->comp[i].depth;
        // The fewer bits remain, the higher the cost: a component cut to 8 bits costs 65536 >> 7 =
        // 512, one cut to 5 bits costs 4096.
        if ((consider & LOSS_DEPTH) && src_depth > dst_depth)
            s.lose(LOSS_DEPTH, 65536 >> (dst_depth - 1));
        // Unused extra depth costs one point per bit, so it mostly settles choices between targets
        // that lose nothing else: 8 to 10 bits costs 2 per component.
        if ((consider & LOSS_EXCESS_DEPTH) && dst_depth > src_depth)
            s.lose(LOSS_EXCESS_DEPTH, dst_depth - src_depth);
    }
}

void score_resolution(Score &s, const PixelFormatDescriptor *dst, const PixelFormatDescriptor *src,
                      int consider)
{
    const int dw = dst->log2_chroma_w, dh = dst->log2_chroma_h;
    const int sw = src->log2_chroma_w, sh = src->log2_chroma_h;
    // 4:2:0 is the usual target for 4:4:4 material; do not rank it below 4:2:2.
    const bool from_444_to_420 = dw == 1 && dh == 1 && sw == 0 && sh == 0;
    if (consider & LOSS_RESOLUTION) {
        if (dw > sw)
            s.lose(LOSS_RESOLUTION, 256 << dw);
        if (dh > sh)
            s.lose(LOSS_RESOLUTION, 256 << dh);
        // Both directions have cost 512 each by now; giving 512 back leaves the same cost as
        // 4:2:2, and the tie-break on padded size can then prefer 4:2:0. The loss bit stays set.
        if (from_444_to_420)
            s.score += 512;
    }
    if ((consider & LOSS_EXCESS_RESOLUTION) && !from_444_to_420) {
        if (dw < sw)
            s.lose(LOSS_EXCESS_RESOLUTION, 1 << (sw - dw));
        if (dh < sh)
            s.lose(LOSS_EXCESS_RESOLUTION, 1 << (sh - dh));
        // Going from 4:1:0 to 4:2:0 has just cost 2 + 2 points; this cancels them but keeps the
        // loss bit.
        if (dw == 1 && dh == 1 && sw == 2 && sh == 2)
            s.score += 4;
    }
}

int get_score(int dst_fmt, int src_fmt, int *loss_out, int consider)
{
    const PixelFormatDescriptor *src = pix_fmt_desc_get(src_fmt);
    const PixelFormatDescriptor *dst = pix_fmt_desc_get(dst_fmt);
    *loss_out = 0;
    if (!src || !dst)
        return SCORE_UNKNOWN;
    // Hardware formats are sorted out before the equality test, so an identical hardware pair gets
    // a negative code and not SCORE_SAME.
    if ((src->flags & PIXFMT_FLAG_HWACCEL) || (dst->flags & PIXFMT_FLAG_HWACCEL))
        return dst_fmt == src_fmt ? SCORE_SAME_HWACCEL : SCORE_HWACCEL;
    if (dst_fmt == src_fmt)
        return SCORE_SAME;
    // An unfilled table slot has no components and a null name; it must leave here, before
    // color_type reads the name.
    if (!src->nb_components || !dst->nb_components)
        return SCORE_NO_COMPONENTS;

    const ColorType src_type = color_type(src);
    const ColorType dst_type = color_type(dst);
    int n = std::min(src->nb_components, dst->nb_components);
    int pal_depth = 0;
    if (is_paletted(dst)) {
        // A palette of 256 entries spends its 8 bits over the components it stands for.
        n = std::min<int>(src->nb_components, 4);
        // One component gets 8 bits, two get 4, three get 3 and four get 2.
        pal_depth = 7 / n + 1;
    }

    Score s;
    score_depth(s, dst, src, n, pal_depth, consider);
    score_resolution(s, dst, src, consider);
    if ((consider & LOSS_COLORSPACE) && colorspace_lost(dst_type, src_type)) {
        const int dst_depth0 = pal_depth ? pal_depth : dst->comp[0].depth;
        const int depth = std::min(src->comp[0].depth, dst_depth0);
        // The cost grows with the components involved and shrinks with depth: yuv420p to rgb24
        // costs 3 * 65536 >> 7 = 1536.
        s.lose(LOSS_COLORSPACE, (n * 65536) >> (depth - 1));
    }
    if ((consider & LOSS_CHROMA) && dst_type == ColorType::gray && src_type != ColorType::gray)
        s.lose(LOSS_CHROMA, 131072);
    if ((consider & LOSS_ALPHA) && !has_alpha(dst) && has_alpha(src))
        s.lose(LOSS_ALPHA, 65536);
    // Grey without alpha is exempt, since 256 entries can hold every 8-bit grey level.
    if ((consider & LOSS_COLORQUANT) && is_paletted(dst) && !is_paletted(src) &&
        (src_type != ColorType::gray || ((consider & LOSS_ALPHA) && has_alpha(src))))
        s.lose(LOSS_COLORQUANT, 65536);
    *loss_out = s.loss;
    return s.score;
}

int consider_mask(int has_alpha_flag)
{
    return has_alpha_flag ? LOSS_ALL : LOSS_ALL & ~LOSS_ALPHA;
}

} // namespace

int pix_fmt_loss(int dst, int src, int has_alpha_flag)
{
    if (dst == src && pix_fmt_desc_get(dst))
        return 0;
    int loss = 0;
    const int score = get_score(dst, src, &loss, consider_mask(has_alpha_flag));
    // The unscored cases carry small negative numbers of their own; callers get a real code.
    if (score < 0)
        return -EINVAL;
    return loss;
}

int pix_fmt_best_of_2(int dst1, int dst2, int src, int has_alpha_flag, int *loss)
{
    const PixelFormatDescriptor *desc1 = pix_fmt_desc_get(dst1);
    const PixelFormatDescriptor *desc2 = pix_fmt_desc_get(dst2);
    if (!desc1 && !desc2)
        return PIX_FMT_NONE;
    int consider = consider_mask(has_alpha_flag);
    // *loss is read before it is written, so the caller must set it, to 0 if no loss is to be
    // ignored.
    if (loss)
        consider &= ~*loss;
    int loss1 = 0, loss2 = 0;
    // INT_MIN lies below every code get_score returns, so a known candidate beats an unknown one
    // even when `src` itself is unknown.
    const int score1 = desc1 ? get_score(dst1, src, &loss1, consider) : INT_MIN;
    const int score2 = desc2 ? get_score(dst2, src, &loss2, consider) : INT_MIN;

    bool first = score1 > score2;
    // Equal scores imply that both descriptors exist, so they can be used unchecked. The smaller
    // padded size wins, then the fewer components, then dst1.
    if (score1 == score2) {
        const int padded1 = padded_bits_per_pixel(desc1);
        const int padded2 = padded_bits_per_pixel(desc2);
        if (padded1 != padded2)
            first = padded1 < padded2;
        else
            first = desc1->nb_components <= desc2->nb_components;
    }
    if (loss)
        *loss = first ? loss1 : loss2;
    return first ? dst1 : dst2;
}

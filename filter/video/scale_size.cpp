/*
 * Turns the width and height expressions of a scaling filter into a checked output size, and works
 * out the pixel aspect ratio that goes with it. Expressions are evaluated first as doubles, then
 * zero and negative results are resolved against the input size, then the aspect rule and divisor
 * are applied. The work is done in 64 bits and narrowed only after the range checks. The aspect
 * ratio function divides by the sizes, so it needs a size that has passed these checks.
 */
#include "filter/video/scale_size.h"

#include <cerrno>
#include <climits>
#include <cmath>

#include "util/log.h"
#include "util/parse/expr.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"

namespace {

// Names and enum slots are matched by index, so an entry added to one must go into the other at
// the same place.
const char *const var_names[] = {"in_w", "iw", "in_h", "ih", "out_w", "ow", "out_h", "oh", "a", "sar",
                                 "dar", "hsub", "vsub", "ohsub", "ovsub", nullptr};
enum { V_IN_W, V_IW, V_IN_H, V_IH, V_OUT_W, V_OW, V_OUT_H, V_OH, V_A, V_SAR, V_DAR, V_HSUB, V_VSUB,
       V_OHSUB, V_OVSUB, V_NB };

int eval(FilterContext *ctx, const char *text, const double *var, double *out, bool quiet)
{
    int ret = expr_parse_and_eval(out, text, var_names, var, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  quiet ? -64 : 0, ctx);
    // NaN marks a size that is not known yet, so an expression that depends on one has to fail and
    // not return a number.
    if (ret >= 0 && std::isnan(*out))
        ret = -EINVAL;
    if (ret < 0 && !quiet)
        log_message(ctx, LOG_ERROR, "Error when evaluating the expression '%s'\n", text);
    return ret;
}

void set_out(double *var, int slot_a, int slot_b, double v)
{
    var[slot_a] = var[slot_b] = v;
}

// Evaluated sizes as 64-bit values: the expression results, truncated toward zero.
int eval_both(FilterContext *ctx, const FilterLink *in, int out_format, const ScaleSizeRequest &req,
              int64_t *w, int64_t *h)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(in->format);
    const PixelFormatDescriptor *od = pix_fmt_desc_get(out_format);
    double var[V_NB];
    // An unset or invalid sample aspect ratio counts as square pixels, which keeps `sar` and `dar`
    // usable in expressions.
    double sar = in->sample_aspect_ratio.num > 0 && in->sample_aspect_ratio.den > 0
                     ? rational_to_double(in->sample_aspect_ratio) : 1;
    set_out(var, V_IN_W, V_IW, in->w);
    set_out(var, V_IN_H, V_IH, in->h);
    set_out(var, V_OUT_W, V_OW, NAN);
    set_out(var, V_OUT_H, V_OH, NAN);
    // The division relies on scale_eval_size having refused an input height of 0.
    var[V_A] = static_cast<double>(in->w) / in->h;
    var[V_SAR] = sar;
    var[V_DAR] = var[V_A] * sar;
    var[V_HSUB] = d ? 1 << d->log2_chroma_w : 1;
    var[V_VSUB] = d ? 1 << d->log2_chroma_h : 1;
    var[V_OHSUB] = od ? 1 << od->log2_chroma_w : 1;
    var[V_OVSUB] = od ? 1 << od->log2_chroma_h : 1;
    double ew = 0, eh = 0;
    int ret;
    // A first pass for a width that does not refer to the height.
    if (eval(ctx, req.w_expr, var, &ew, true) >= 0)
        set_out(var, V_OUT_W, V_OW, std::trunc(ew));
    // For w = "oh*2" and h = "360" the quiet pass fails, the height gives 360 and the second width
    // pass gives 720. If each refers to the other, out_w is still NaN here and the request is
    // refused.
    if ((ret = eval(ctx, req.h_expr, var, &eh, false)) < 0)
        return ret;
    set_out(var, V_OUT_H, V_OH, std::trunc(eh));
    // The width may refer to the height.
    if ((ret = eval(ctx, req.w_expr, var, &ew, false)) < 0)
        return ret;
    // Tested while still doubles, because converting a value too large for the integer type is
    // undefined. Infinity is caught here too, and eval has already refused NaN.
    if (std::fabs(ew) > INT_MAX || std::fabs(eh) > INT_MAX) {
        log_message(ctx, LOG_ERROR, "Rescaled value for width or height is too big.\n");
        return -EINVAL;
    }
    *w = static_cast<int64_t>(ew);
    *h = static_cast<int64_t>(eh);
    return 0;
}

} // namespace

int scale_eval_size(FilterContext *ctx, const FilterLink *in, int out_format, const ScaleSizeRequest &req,
                    int *out_w, int *out_h)
{
    if (in->w <= 0 || in->h <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid input size %dx%d\n", in->w, in->h);
        return -EINVAL;
    }
    int64_t w, h;
    int ret = eval_both(ctx, in, out_format, req, &w, &h);
    if (ret < 0)
        return ret;
    // 0 keeps the input side; -n keeps the aspect ratio with a multiple of n.
    int64_t factor_w = w < -1 ? -w : 1, factor_h = h < -1 ? -h : 1;
    if (w == 0)
        w = in->w;
    if (h == 0)
        h = in->h;
    // With both sides negative there is no side to derive the other from, so the input size is
    // used and the multiples are ignored. Zeros are replaced before this, so w = 0 with h = -1
    // derives the height from the input width.
    if (w < 0 && h < 0) {
        w = in->w;
        h = in->h;
    }
    // Counts in units of the factor and multiplies back. For 1920x1080 with w = -2 and h = 480:
    // 480 * 1920 / 2160 is about 426.7, rounded to 427, and times 2 gives 854.
    if (w < 0)
        w = rescale_rnd(h, in->w, int64_t(in->h) * factor_w, ROUND_NEAR_INF) * factor_w;
    if (h < 0)
        h = rescale_rnd(w, in->h, int64_t(in->w) * factor_h, ROUND_NEAR_INF) * factor_h;
    if (req.aspect_rule != SCALE_ASPECT_DISABLE) {
        // Both candidates are taken from the requested size before either side changes. For
        // 1920x1080 into 1000x1000 they are 1778 and 563: decreasing gives 1000x563, or 1000x562
        // with a divisor of 2, and increasing gives 1778x1000.
        int64_t keep_w = rescale_rnd(h, in->w, in->h, ROUND_NEAR_INF);
        int64_t keep_h = rescale_rnd(w, in->h, in->w, ROUND_NEAR_INF);
        int64_t n = req.divisible_by > 1 ? req.divisible_by : 1;
        if (req.aspect_rule == SCALE_ASPECT_DECREASE) {
            w = keep_w < w ? keep_w : w;
            h = keep_h < h ? keep_h : h;
            // Rounds down so that the result stays within the requested box, while the other
            // branch rounds up so that it still covers it. A side smaller than n becomes 0 and is
            // refused below.
            w = w / n * n;
            h = h / n * n;
        } else {
            w = keep_w > w ? keep_w : w;
            h = keep_h > h ? keep_h : h;
            w = (w + n - 1) / n * n;
            h = (h + n - 1) / n * n;
        }
    }
    // Deriving a side or rounding it up can exceed the int range even though both expressions
    // passed, so the limit is tested again before narrowing.
    if (w > INT_MAX || h > INT_MAX) {
        log_message(ctx, LOG_ERROR, "Rescaled value for width or height is too big.\n");
        return -EINVAL;
    }
    if (w <= 0 || h <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid output size %lldx%lld\n", static_cast<long long>(w),
                    static_cast<long long>(h));
        return -EINVAL;
    }
    if ((ret = av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, ctx)) < 0)
        return ret;
    *out_w = static_cast<int>(w);
    *out_h = static_cast<int>(h);
    return 0;
}

Rational scale_output_sar(const FilterLink *in, int out_w, int out_h)
{
    // An unknown ratio is handed on as it is, since scaling it would make up a shape.
    if (in->sample_aspect_ratio.num <= 0 || in->sample_aspect_ratio.den <= 0)
        return in->sample_aspect_ratio;
    Rational r;
    // Keeps the displayed shape: 1920x1080 with square pixels scaled to 1280x1080 gives 1080 *
    // 1920 to 1280 * 1080, or 3:2, so the narrower picture gets wider pixels.
    rational_reduce(&r.num, &r.den, int64_t(out_h) * in->w, int64_t(out_w) * in->h, INT_MAX);
    return rational_mul(r, in->sample_aspect_ratio);
}

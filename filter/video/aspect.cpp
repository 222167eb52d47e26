// "setsar", "setdar": the sample (or display) aspect ratio of the stream, data untouched.
#include <cerrno>
#include <climits>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "util/parse/expr.h"
#include "util/pixfmt/pixdesc.h"
#include <cstdio>

namespace {

// Matched by position with the var array in eval_ratio; a new name needs its value at the same
// place there.
const char *const var_names[] = {"w", "h", "a", "sar", "dar", "hsub", "vsub", nullptr};

struct AspectContext {
    const Class *cls;
    char *ratio_expr;
    // The largest numerator or denominator allowed in the result.
    int max;
    // Worked out when the output is configured, then stamped on each frame.
    Rational sar;
};

#define OFF(x) offsetof(AspectContext, x)
const Option setsar_options[] = {
    {"sar", "set sample (pixel) aspect ratio", OFF(ratio_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"ratio", "set sample (pixel) aspect ratio", OFF(ratio_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"r", "set sample (pixel) aspect ratio", OFF(ratio_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"max", "set max value for nominator or denominator in the ratio", OFF(max), OPT_TYPE_INT, {.i64 = 100}, 1, INT_MAX, FILTER_OPT_V, nullptr},
    {nullptr},
};
// Fills the same fields as setsar_options, so both filters share one context; they differ only in
// which config_output they use.
const Option setdar_options[] = {
    {"dar", "set display aspect ratio", OFF(ratio_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"ratio", "set display aspect ratio", OFF(ratio_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"r", "set display aspect ratio", OFF(ratio_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"max", "set max value for nominator or denominator in the ratio", OFF(max), OPT_TYPE_INT, {.i64 = 100}, 1, INT_MAX, FILTER_OPT_V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(setsar_class, "setsar", setsar_options);
ZM_FILTER_CLASS(setdar_class, "setdar", setdar_options);

// A ratio written as "num:den" or "num/den" is read directly; anything else is an expression.
int eval_ratio(FilterContext *ctx, FilterLink *in, Rational *out)
{
    auto *s = static_cast<AspectContext *>(ctx->priv);
    const PixelFormatDescriptor *d = pix_fmt_desc_get(in->format);
    // An unset input ratio counts as square pixels, so that sar and dar in an expression do not
    // become 0.
    double sar = in->sample_aspect_ratio.num ? rational_to_double(in->sample_aspect_ratio) : 1;
    double var[] = {static_cast<double>(in->w), static_cast<double>(in->h), static_cast<double>(in->w) / in->h, sar,
                    sar * in->w / in->h, static_cast<double>(1 << (d ? d->log2_chroma_w : 0)),
                    static_cast<double>(1 << (d ? d->log2_chroma_h : 0))};
    int num, den;
    char tail;
    // The extra character detects trailing text: "16:9" reads two items and is taken as it is,
    // while "16:9*2" reads three and goes on to the expression. "16/9" stops after one number and
    // is evaluated as a division.
    if (sscanf(s->ratio_expr, "%d:%d%c", &num, &den, &tail) == 2) {
        *out = make_q(num, den);
        return 0;
    }
    double v;
    int ret = expr_parse_and_eval(&v, s->ratio_expr, var_names, var, nullptr, nullptr, nullptr, nullptr, nullptr, 0, ctx);
    // Keeps the value in the range a ratio of ints can hold. The default "0" passes and ends as an
    // unset ratio.
    if (ret < 0 || v < 0 || v > INT_MAX) {
        log_message(ctx, LOG_ERROR, "Error parsing ratio expression '%s'.\n", s->ratio_expr);
        return -EINVAL;
    }
    *out = rational_from_double(v, s->max);
    return 0;
}

// Evaluates the ratio once per configuration. Display selects whether the text means the shape of
// the whole picture or of one pixel.
template <bool Display> int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<AspectContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    Rational r;
    int ret = eval_ratio(ctx, in, &r);
    if (ret < 0)
        return ret;
    // Turns a display ratio into a pixel ratio by dividing out the picture's shape: 16:9 on
    // 720x576 is 16*576 / (9*720) = 64:45. A zero part is left alone, to become unset below.
    if (Display && r.num && r.den)
        r = rational_mul(r, make_q(in->h, in->w));
    if (r.num > 0 && r.den > 0) {
        // Needed for the "num:den" form, which has not met the limit yet, and for the product
        // above, whose terms may have grown past it. 1000:500 becomes 2:1.
        rational_reduce(&r.num, &r.den, r.num, r.den, s->max > 0 ? s->max : INT_MAX);
        out->sample_aspect_ratio = r;
    } else {
        // Zero or negative parts, as in "0", "16:0" or "-1:1", all end as 0:1, the unset ratio.
        out->sample_aspect_ratio = make_q(0, 1);
    }
    s->sar = out->sample_aspect_ratio;
    return 0;
}

// Frames carry a ratio of their own, so it is overwritten to agree with the one set on the output
// link. The same frame goes on, with its pixels untouched.
int filter_frame_aspect(FilterLink *in, Frame *frame)
{
    auto *s = static_cast<AspectContext *>(in->dst->priv);
    frame->sample_aspect_ratio = s->sar;
    return filter_frame(in->dst->outputs[0], frame);
}

const FilterPad aspect_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_aspect}};
const FilterPad setsar_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output<false>}};
const FilterPad setdar_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output<true>}};

} // namespace

const FilterDescriptor setsar_filter = {
    .name = "setsar",
    .description = "Set the pixel sample aspect ratio.",
    .inputs = aspect_in,
    .outputs = setsar_out,
    .priv_class = &setsar_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .priv_size = sizeof(AspectContext),
};

const FilterDescriptor setdar_filter = {
    .name = "setdar",
    .description = "Set the frame display aspect ratio.",
    .inputs = aspect_in,
    .outputs = setdar_out,
    .priv_class = &setdar_class,
    .flags = FILTER_FLAG_METADATA_ONLY,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .priv_size = sizeof(AspectContext),
};

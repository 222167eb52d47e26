// "crop": a window of the picture, by moving the data pointers (nothing is copied).
#include <cerrno>
#include <cmath>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"
#include "util/parse/expr.h"

namespace {

// The names and the enum below must keep the same order, since expressions find their values by
// position in var. Several quantities have two names, so both slots have to be written together.
const char *const var_names[] = {"in_w", "iw", "in_h", "ih", "out_w", "ow", "out_h", "oh", "a", "sar", "dar", "hsub", "vsub", "x", "y", "n", "t", nullptr};
enum { V_IN_W, V_IW, V_IN_H, V_IH, V_OUT_W, V_OW, V_OUT_H, V_OH, V_A, V_SAR, V_DAR, V_HSUB, V_VSUB, V_X, V_Y, V_N, V_T, V_NB };

struct CropContext {
    const Class *cls;
    char *w_expr, *h_expr, *x_expr, *y_expr;
    int keep_aspect;
    int exact;
    // The final crop size, fixed in config_input; the position alone changes from frame to frame.
    int w, h;
    // Parsed once per configuration and evaluated for each frame.
    Expr *x_pexpr, *y_pexpr;
    // Shared by all expressions: config_input fills the sizes, and filter_frame_crop updates n, t,
    // x and y.
    double var[V_NB];
    PlaneGeometry geo;
};

#define OFF(x) offsetof(CropContext, x)
const Option crop_options[] = {
    {"out_w", "set the width crop area expression", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, FILTER_OPT_V, nullptr},
    {"w", "set the width crop area expression", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, FILTER_OPT_V, nullptr},
    {"out_h", "set the height crop area expression", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, FILTER_OPT_V, nullptr},
    {"h", "set the height crop area expression", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, FILTER_OPT_V, nullptr},
    {"x", "set the x crop area expression", OFF(x_expr), OPT_TYPE_STRING, {.str = "(in_w-out_w)/2"}, 0, 0, FILTER_OPT_V, nullptr},
    {"y", "set the y crop area expression", OFF(y_expr), OPT_TYPE_STRING, {.str = "(in_h-out_h)/2"}, 0, 0, FILTER_OPT_V, nullptr},
    {"keep_aspect", "keep aspect ratio", OFF(keep_aspect), OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, FILTER_OPT_V, nullptr},
    {"exact", "do exact cropping", OFF(exact), OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, FILTER_OPT_V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(crop_class, "crop", crop_options);

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

// quiet is for a pass that is allowed to fail: it holds back the error message, but the code is
// still returned.
int eval_once(FilterContext *ctx, const char *text, double *out, bool quiet = false)
{
    auto *s = static_cast<CropContext *>(ctx->priv);
    int ret = expr_parse_and_eval(out, text, var_names, s->var, nullptr, nullptr, nullptr, nullptr, nullptr, quiet ? -64 : 0, ctx);
    if (ret < 0 && !quiet)
        log_message(ctx, LOG_ERROR, "Error when evaluating the expression '%s'\n", text);
    return ret;
}

// Converting NaN or an out-of-range double to int is undefined in C++, so both are caught first.
// NaN becomes 0, which config_input then refuses as a size and clamp_pos accepts as the left or
// top edge.
int saturate(double v)
{
    if (!(v == v))
        return 0;
    return v > 2147483647.0 ? 2147483647 : v < -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
}

// Evaluates width, height and width again, so either size may refer to the other. With w = "oh*2"
// and h = "ih/2" on 640x480, the first pass gives NaN, the height 240 and the second pass 480.
int config_input(FilterLink *in)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<CropContext *>(ctx->priv);
    plane_geometry(in->format, in->w, in->h, &s->geo);
    const PixelFormatDescriptor *d = pix_fmt_desc_get(in->format);
    double sar = in->sample_aspect_ratio.num ? rational_to_double(in->sample_aspect_ratio) : 1;
    s->var[V_IN_W] = s->var[V_IW] = in->w;
    s->var[V_IN_H] = s->var[V_IH] = in->h;
    s->var[V_A] = static_cast<double>(in->w) / in->h;
    s->var[V_SAR] = sar;
    s->var[V_DAR] = s->var[V_A] * sar;
    s->var[V_HSUB] = 1 << d->log2_chroma_w;
    s->var[V_VSUB] = 1 << d->log2_chroma_h;
    s->var[V_X] = s->var[V_Y] = s->var[V_N] = 0;
    s->var[V_T] = NAN;
    double w = 0, h = 0;
    int ret;
    // NaN marks a size not known yet, so that an expression using it too early cannot pick up a
    // value from an earlier configuration.
    s->var[V_OUT_W] = s->var[V_OW] = NAN;
    s->var[V_OUT_H] = s->var[V_OH] = NAN;
    // A first pass for a width that does not refer to the height.
    eval_once(ctx, s->w_expr, &w, true);
    s->var[V_OUT_W] = s->var[V_OW] = w;
    if ((ret = eval_once(ctx, s->h_expr, &h)) < 0)
        return ret;
    s->var[V_OUT_H] = s->var[V_OH] = h;
    // The width may refer to the height.
    if ((ret = eval_once(ctx, s->w_expr, &w)) < 0)
        return ret;
    s->var[V_OUT_W] = s->var[V_OW] = w;
    s->w = saturate(w);
    s->h = saturate(h);
    // Rounds down to whole chroma samples: with 4:2:0 a width of 101 becomes 100. The masks work
    // because the chroma steps are powers of two.
    if (!s->exact) {
        s->w &= ~((1 << d->log2_chroma_w) - 1);
        s->h &= ~((1 << d->log2_chroma_h) - 1);
    }
    // Checked after the rounding, which can bring a width of 1 down to 0. It also keeps the limits
    // passed to clamp_pos from being negative.
    if (s->w <= 0 || s->h <= 0 || s->w > in->w || s->h > in->h) {
        log_message(ctx, LOG_ERROR, "Invalid too big or non positive size for width '%d' or height '%d'\n", s->w, s->h);
        return -EINVAL;
    }
    expr_free(s->x_pexpr);
    expr_free(s->y_pexpr);
    // Cleared before parsing, so that if a parse fails uninit does not free the old expressions a
    // second time.
    s->x_pexpr = s->y_pexpr = nullptr;
    if ((ret = expr_parse(&s->x_pexpr, s->x_expr, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx)) < 0 ||
        (ret = expr_parse(&s->y_pexpr, s->y_expr, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx)) < 0)
        return -EINVAL;
    return 0;
}

int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<CropContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    out->w = s->w;
    out->h = s->h;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    // Keeps the shape of the displayed picture by stretching the pixels: square-pixel 640x480
    // cropped to 320x480 has 4:3 divided by 2:3, so a ratio of 2:1.
    if (s->keep_aspect && in->sample_aspect_ratio.num) {
        Rational dar = rational_mul(in->sample_aspect_ratio, make_q(in->w, in->h));
        out->sample_aspect_ratio = rational_div(dar, make_q(s->w, s->h));
    }
    return 0;
}

// Aligning comes last and only rounds down, so the result stays within 0..limit: 7.9 with a limit
// of 100 and an alignment of 2 gives 7, then 6. align must be a power of two.
int clamp_pos(double v, int limit, int align)
{
    int p = saturate(v);
    if (p < 0)
        p = 0;
    if (p > limit)
        p = limit;
    return p & ~(align - 1);
}

int filter_frame_crop(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<CropContext *>(ctx->priv);
    const PixelFormatDescriptor *d = pix_fmt_desc_get(frame->format);
    s->var[V_N] = static_cast<double>(in->frame_count_out);
    // A frame without a timestamp gives NaN for t; a position that depends on it then saturates to
    // 0.
    s->var[V_T] = frame->pts == NOPTS ? NAN : frame->pts * rational_to_double(in->time_base);
    s->var[V_X] = expr_eval(s->x_pexpr, s->var, nullptr);
    s->var[V_Y] = expr_eval(s->y_pexpr, s->var, nullptr);
    // Evaluated a second time so that x may refer to y: with x = "y+10" the first pass saw the y
    // of the previous frame.
    s->var[V_X] = expr_eval(s->x_pexpr, s->var, nullptr);
    int xa = s->exact ? 1 : 1 << d->log2_chroma_w, ya = s->exact ? 1 : 1 << d->log2_chroma_h;
    int x = clamp_pos(s->var[V_X], in->w - s->w, xa);
    int y = clamp_pos(s->var[V_Y], in->h - s->h, ya);
    // Line sizes stay as they were, so each row still steps over the cropped sides. For 4:2:0
    // planes at x = 10, y = 4, luma moves 4 rows and 10 samples, chroma 2 rows and 5.
    for (int p = 0; p < s->geo.planes; p++)
        frame->data[p] += static_cast<ptrdiff_t>(y >> s->geo.vsub[p]) * frame->linesize[p] +
                          static_cast<ptrdiff_t>(x >> s->geo.hsub[p]) * s->geo.pixel_bytes[p];
    frame->width = s->w;
    frame->height = s->h;
    // Takes the link's ratio, which config_output may have changed for keep_aspect.
    frame->sample_aspect_ratio = ctx->outputs[0]->sample_aspect_ratio;
    return filter_frame(ctx->outputs[0], frame);
}

void uninit(FilterContext *ctx)
{
    auto *s = static_cast<CropContext *>(ctx->priv);
    expr_free(s->x_pexpr);
    expr_free(s->y_pexpr);
}

const FilterPad crop_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_crop, .config_props = config_input}};
const FilterPad crop_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

const FilterDescriptor crop_filter = {
    .name = "crop",
    .description = "Crop the input video.",
    .inputs = crop_in,
    .outputs = crop_out,
    .priv_class = &crop_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(CropContext),
};

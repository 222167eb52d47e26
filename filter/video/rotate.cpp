// "rotate": the picture turned by an angle (radians, an expression that may change per frame)
// about its centre, onto a canvas of a given size filled with a colour.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"
#include "util/parse/expr.h"

namespace {

// The parser ties each name to the slot of the same index in the value array, so this list and the
// enum below must keep the same order and length.
const char *const var_names[] = {"in_w", "iw", "in_h", "ih", "out_w", "ow", "out_h", "oh", "hsub", "vsub", "n", "t", nullptr};
enum { V_IN_W, V_IW, V_IN_H, V_IH, V_OUT_W, V_OW, V_OUT_H, V_OH, V_HSUB, V_VSUB, V_N, V_T, V_NB };

// The sizes and subsampling in `var` are set when the output link is configured and stay there for
// the angle expression; `n` and `t` are refreshed for each frame.
struct RotateContext {
    const Class *cls;
    char *angle_expr;
    char *w_expr, *h_expr;
    uint8_t fill[4];
    int bilinear;
    // Owned here: set_angle replaces it and uninit frees it.
    Expr *angle;
    double var[V_NB];
    int w, h;
};

#define OFF(x) offsetof(RotateContext, x)
// Each long and short name pair writes the same field, so both entries must carry the same
// default.
const Option rotate_options[] = {
    {"angle", "set angle (in radians)", OFF(angle_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V | OPTION_RUNTIME, nullptr},
    {"a", "set angle (in radians)", OFF(angle_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V | OPTION_RUNTIME, nullptr},
    {"out_w", "set output width expression", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, FILTER_OPT_V, nullptr},
    {"ow", "set output width expression", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, FILTER_OPT_V, nullptr},
    {"out_h", "set output height expression", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, FILTER_OPT_V, nullptr},
    {"oh", "set output height expression", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, FILTER_OPT_V, nullptr},
    {"fillcolor", "set background fill color", OFF(fill), OPT_TYPE_COLOR, {.str = "black"}, 0, 0, FILTER_OPT_V, nullptr},
    {"c", "set background fill color", OFF(fill), OPT_TYPE_COLOR, {.str = "black"}, 0, 0, FILTER_OPT_V, nullptr},
    {"bilinear", "use bilinear interpolation (nearest neighbour is used)", OFF(bilinear), OPT_TYPE_BOOL, {.i64 = 1}, 0, 1, FILTER_OPT_V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(rotate_class, "rotate", rotate_options);

// Input and output share one plain format, since the rotation copies whole pixels between planes
// without converting them.
int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

void uninit(FilterContext *ctx)
{
    expr_free(static_cast<RotateContext *>(ctx->priv)->angle);
}

// The new text is parsed before the old expression is released, so a bad angle sent while running
// is reported and the previous one stays in use.
int set_angle(FilterContext *ctx, const char *text)
{
    auto *s = static_cast<RotateContext *>(ctx->priv);
    Expr *e = nullptr;
    int ret = expr_parse(&e, text, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Error occurred parsing angle expression '%s'\n", text);
        return ret;
    }
    expr_free(s->angle);
    s->angle = e;
    return 0;
}

int size_of(FilterContext *ctx, const char *text, double *var, int *out)
{
    double v;
    int ret = expr_parse_and_eval(&v, text, var_names, var, nullptr, nullptr, nullptr, nullptr, nullptr, 0, ctx);
    // Written as !(v >= 1) so that NaN is refused as well, since comparisons with NaN are false.
    // Accepted values are truncated: 640.9 gives 640.
    if (ret < 0 || !(v >= 1) || v > 32768) {
        log_message(ctx, LOG_ERROR, "Error parsing output size expression '%s'.\n", text);
        return -EINVAL;
    }
    *out = static_cast<int>(v);
    return 0;
}

int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<RotateContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    const PixelFormatDescriptor *d = pix_fmt_desc_get(in->format);
    double *v = s->var;
    v[V_IN_W] = v[V_IW] = in->w;
    v[V_IN_H] = v[V_IH] = in->h;
    v[V_HSUB] = 1 << d->log2_chroma_w;
    v[V_VSUB] = 1 << d->log2_chroma_h;
    v[V_N] = 0;
    v[V_T] = NAN;
    // Sizes not known yet are NaN. A width expression that uses out_h therefore evaluates to NaN
    // and is refused by size_of, while the height may use out_w, which is filled in first.
    v[V_OUT_W] = v[V_OW] = v[V_OUT_H] = v[V_OH] = NAN;
    int ret = set_angle(ctx, s->angle_expr);
    if (ret < 0 || (ret = size_of(ctx, s->w_expr, v, &s->w)) < 0)
        return ret;
    v[V_OUT_W] = v[V_OW] = s->w;
    if ((ret = size_of(ctx, s->h_expr, v, &s->h)) < 0)
        return ret;
    v[V_OUT_H] = v[V_OH] = s->h;
    // Rounds down to whole chroma samples: at 4:2:0, 641 becomes 640. A width of 1 becomes 0,
    // which is why the sizes are tested again below.
    s->w &= ~((1 << d->log2_chroma_w) - 1);
    s->h &= ~((1 << d->log2_chroma_h) - 1);
    if (s->w <= 0 || s->h <= 0)
        return -EINVAL;
    out->w = s->w;
    out->h = s->h;
    return 0;
}

// Walks over the output pixels and looks up the source of each one, so the turned picture has no
// holes. The angle is evaluated once per frame and holds for all its planes.
int filter_frame_rotate(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<RotateContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    s->var[V_N] = static_cast<double>(in->frame_count_out);
    s->var[V_T] = frame->pts == NOPTS ? NAN : frame->pts * rational_to_double(in->time_base);
    double a = expr_eval(s->angle, s->var, nullptr);
    if (!std::isfinite(a))
        a = 0; // no meaningful turn; the picture stays upright
    Frame *dst = get_video_buffer(out, out->w, out->h);
    if (!dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    frame_copy_props(dst, frame);
    dst->width = out->w;
    dst->height = out->h;
    // The whole canvas is filled first, because output pixels whose source lies outside the input
    // are skipped below and keep this colour. fill_rect_rgba reads the colour range from `dst`, so
    // this follows the property copy.
    fill_rect_rgba(dst, 0, 0, out->w, out->h, s->fill);
    PlaneGeometry gi, go;
    // The result needs no check, since query offers plain formats only and plane_geometry fails
    // for no other reason.
    plane_geometry(frame->format, frame->width, frame->height, &gi);
    plane_geometry(dst->format, dst->width, dst->height, &go);
    double c = cos(a), sn = sin(a);
    for (int p = 0; p < go.planes; p++) {
        // Size of one sample of this plane in full-resolution pixels. Positions are turned in
        // full-resolution units so that chroma follows luma: at 4:2:0 the centre of chroma sample
        // 0 lies at (0 + 0.5) * 2 = 1.
        double xs = 1 << go.hsub[p], ys = 1 << go.vsub[p];
        int bytes = go.pixel_bytes[p];
        for (int y = 0; y < go.height[p]; y++)
            for (int x = 0; x < go.width[p]; x++) {
                // Back from the output position (about the centre) into the input.
                double X = (x + 0.5) * xs - out->w / 2.0, Y = (y + 0.5) * ys - out->h / 2.0;
                // A positive angle turns clockwise. For a 4x4 picture and a quarter turn, output
                // pixel (0, 0) has X = Y = -1.5, so sx = 0.5 and sy = 3.5: the bottom left input
                // pixel lands at the top left.
                double sx = (X * c + Y * sn + frame->width / 2.0) / xs;
                double sy = (-X * sn + Y * c + frame->height / 2.0) / ys;
                // floor and not a plain cast: -0.3 has to become -1 and be rejected, where a cast
                // would give 0 and repeat the edge pixel outside the picture.
                int ix = static_cast<int>(floor(sx)), iy = static_cast<int>(floor(sy));
                if (ix < 0 || iy < 0 || ix >= gi.width[p] || iy >= gi.height[p])
                    continue;
                // One copy moves every component stored in this plane's pixel, so packed formats
                // stay intact.
                memcpy(dst->data[p] + static_cast<ptrdiff_t>(y) * dst->linesize[p] + static_cast<ptrdiff_t>(x) * bytes,
                       frame->data[p] + static_cast<ptrdiff_t>(iy) * frame->linesize[p] + static_cast<ptrdiff_t>(ix) * bytes,
                       static_cast<size_t>(bytes));
            }
    }
    frame_free(&frame);
    return filter_frame(out, dst);
}

// Only the angle can change while running; the canvas size stays as config_output set it. The new
// expression is used from the next frame that is filtered.
int command(FilterContext *ctx, const char *cmd, const char *arg, char *res, int res_len, int flags)
{
    if (strcmp(cmd, "angle") && strcmp(cmd, "a"))
        return -ENOSYS;
    return set_angle(ctx, arg ? arg : "");
}

const FilterPad rotate_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_rotate}};
const FilterPad rotate_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

const FilterDescriptor rotate_filter = {
    .name = "rotate",
    .description = "Rotate the input image.",
    .inputs = rotate_in,
    .outputs = rotate_out,
    .priv_class = &rotate_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(RotateContext),
    .process_command = command,
};

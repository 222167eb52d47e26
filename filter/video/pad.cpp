// "pad": the picture on a larger canvas of one colour.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"
#include "util/parse/expr.h"

namespace {

// Places each picture on a larger canvas filled with one colour. config_input does the thinking:
// it evaluates the size and position expressions, aligns them to the chroma grid and rejects a
// picture that would stick out. config_output then publishes the canvas size, so it depends on
// config_input having run. For each frame, filter_frame_pad fills a new canvas and copies the
// picture in plane by plane, without further bounds checks, because the geometry was settled
// during configuration.
const char *const var_names[] = {"in_w", "iw", "in_h", "ih", "out_w", "ow", "out_h", "oh", "x", "y", "a", "sar", "dar", "hsub", "vsub", nullptr};
// Must keep the order of var_names, as values are looked up by position; V_NB gives the array
// size.
enum { V_IN_W, V_IW, V_IN_H, V_IH, V_OUT_W, V_OW, V_OUT_H, V_OH, V_X, V_Y, V_A, V_SAR, V_DAR, V_HSUB, V_VSUB, V_NB };

struct PadContext {
    const Class *cls;
    char *w_expr, *h_expr, *x_expr, *y_expr;
    uint8_t color[4];
    // Canvas size and picture offset in luma pixels, valid once config_input has succeeded.
    int w, h, x, y;
    PlaneGeometry in_geo, out_geo;
};

#define OFF(x) offsetof(PadContext, x)
// The long and short names of the width and height options write to the same field. The defaults
// "iw" and "ih" ask for a canvas of the input's size.
const Option pad_options[] = {
    {"width", "set the pad area width expression", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, FILTER_OPT_V, nullptr},
    {"w", "set the pad area width expression", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, FILTER_OPT_V, nullptr},
    {"height", "set the pad area height expression", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, FILTER_OPT_V, nullptr},
    {"h", "set the pad area height expression", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, FILTER_OPT_V, nullptr},
    {"x", "set the x offset expression for the input image position", OFF(x_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"y", "set the y offset expression for the input image position", OFF(y_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"color", "set the color of the padded area border", OFF(color), OPT_TYPE_COLOR, {.str = "black"}, 0, 0, FILTER_OPT_V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(pad_class, "pad", pad_options);

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

// The quiet mode is for a first pass, when an expression may use a value not known yet: errors are
// neither logged nor returned. Each quiet call in config_input is followed by a normal one for the
// same expression, which does report them.
int eval(FilterContext *ctx, const char *text, double *var, double *out, bool quiet)
{
    int ret = expr_parse_and_eval(out, text, var_names, var, nullptr, nullptr, nullptr, nullptr, nullptr, quiet ? -64 : 0, ctx);
    if (ret < 0 && !quiet)
        log_message(ctx, LOG_ERROR, "Error when evaluating the expression '%s'\n", text);
    return quiet ? 0 : ret;
}

// Range checks come before the cast because converting a double outside int is undefined. NaN
// becomes 0, which config_input turns into the input size for a width or height.
int to_int(double v)
{
    if (!(v == v))
        return 0;
    return v > 2147483647.0 ? 2147483647 : v < -2147483648.0 ? -2147483647 - 1 : static_cast<int>(v);
}

int config_input(FilterLink *in)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<PadContext *>(ctx->priv);
    const PixelFormatDescriptor *d = pix_fmt_desc_get(in->format);
    double var[V_NB];
    // A zero numerator means the aspect ratio is unknown, so pixels are taken as square.
    double sar = in->sample_aspect_ratio.num ? rational_to_double(in->sample_aspect_ratio) : 1;
    var[V_IN_W] = var[V_IW] = in->w;
    var[V_IN_H] = var[V_IH] = in->h;
    // Output size and position are NaN until computed, so that an early use does not pass for a
    // real number.
    var[V_OUT_W] = var[V_OW] = var[V_OUT_H] = var[V_OH] = var[V_X] = var[V_Y] = NAN;
    var[V_A] = static_cast<double>(in->w) / in->h;
    var[V_SAR] = sar;
    var[V_DAR] = var[V_A] * sar;
    var[V_HSUB] = 1 << d->log2_chroma_w;
    var[V_VSUB] = 1 << d->log2_chroma_h;
    double w = 0, h = 0, x = 0, y = 0;
    int ret;
    // Width is evaluated before and after height so that each may use the other. For a 100x80
    // input with w = "oh*2" and h = "ih+20", the first width is unusable, the height becomes 100
    // and the second width is 200.
    eval(ctx, s->w_expr, var, &w, true);
    var[V_OUT_W] = var[V_OW] = w;
    if ((ret = eval(ctx, s->h_expr, var, &h, false)) < 0)
        return ret;
    var[V_OUT_H] = var[V_OH] = h;
    if ((ret = eval(ctx, s->w_expr, var, &w, false)) < 0)
        return ret;
    var[V_OUT_W] = var[V_OW] = w;
    // The same two-pass scheme for x around y, run after the size so that "ow" and "oh" are final,
    // as in "(ow-iw)/2" for centring.
    eval(ctx, s->x_expr, var, &x, true);
    var[V_X] = x;
    if ((ret = eval(ctx, s->y_expr, var, &y, false)) < 0)
        return ret;
    var[V_Y] = y;
    if ((ret = eval(ctx, s->x_expr, var, &x, false)) < 0)
        return ret;
    // Rounds down to whole chroma blocks: with 2-pixel blocks a width of 201 becomes 200.
    s->w = to_int(w) & ~((1 << d->log2_chroma_w) - 1);
    s->h = to_int(h) & ~((1 << d->log2_chroma_h) - 1);
    // A width or height of 0 after rounding stands for the input's own.
    if (!s->w)
        s->w = in->w;
    if (!s->h)
        s->h = in->h;
    s->x = to_int(x) & ~((1 << d->log2_chroma_w) - 1);
    s->y = to_int(y) & ~((1 << d->log2_chroma_h) - 1);
    // The sums are made in 64 bits, because an offset near the int limit plus the picture size
    // would overflow int. filter_frame_pad relies on this check to stay inside the canvas.
    if (s->x < 0 || s->y < 0 || s->w <= 0 || s->h <= 0 ||
        static_cast<int64_t>(s->x) + in->w > s->w || static_cast<int64_t>(s->y) + in->h > s->h) {
        log_message(ctx, LOG_ERROR, "Input area %d:%d:%d:%d not within the padded area 0:0:%d:%d or zero-sized\n",
                    s->x, s->y, s->x + in->w, s->y + in->h, s->w, s->h);
        return -EINVAL;
    }
    plane_geometry(in->format, in->w, in->h, &s->in_geo);
    return 0;
}

int config_output(FilterLink *out)
{
    auto *s = static_cast<PadContext *>(out->src->priv);
    out->w = s->w;
    out->h = s->h;
    return 0;
}

int filter_frame_pad(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<PadContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    Frame *canvas = get_video_buffer(out, out->w, out->h);
    if (!canvas) {
        frame_free(&frame);
        return -ENOMEM;
    }
    frame_copy_props(canvas, frame);
    canvas->width = out->w;
    canvas->height = out->h;
    // The whole canvas is filled first and the picture then overwrites its part, so the border
    // needs no separate handling.
    fill_rect_rgba(canvas, 0, 0, out->w, out->h, s->color);
    for (int p = 0; p < s->in_geo.planes; p++) {
        // The offset is scaled to each plane. The shifts lose nothing because config_input aligned
        // x and y: x = 10 with a shift of 1 starts at chroma column 5.
        uint8_t *dst = canvas->data[p] + static_cast<ptrdiff_t>(s->y >> s->in_geo.vsub[p]) * canvas->linesize[p] +
                       static_cast<ptrdiff_t>(s->x >> s->in_geo.hsub[p]) * s->in_geo.pixel_bytes[p];
        size_t row = static_cast<size_t>(s->in_geo.width[p]) * s->in_geo.pixel_bytes[p];
        // Copies row by row because the canvas and the input may have different line sizes.
        for (int r = 0; r < s->in_geo.height[p]; r++)
            memcpy(dst + static_cast<ptrdiff_t>(r) * canvas->linesize[p],
                   frame->data[p] + static_cast<ptrdiff_t>(r) * frame->linesize[p], row);
    }
    frame_free(&frame);
    return filter_frame(out, canvas);
}

const FilterPad pad_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_pad, .config_props = config_input}};
const FilterPad pad_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

const FilterDescriptor pad_filter = {
    .name = "pad",
    .description = "Pad the input video.",
    .inputs = pad_in,
    .outputs = pad_out,
    .priv_class = &pad_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query},
    .priv_size = sizeof(PadContext),
};

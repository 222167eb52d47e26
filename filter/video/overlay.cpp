// "overlay": a second picture copied onto the main one at an expression-given position, each
// main frame taking the latest overlay frame not later than itself.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"
#include "util/parse/expr.h"

namespace {

// Lays the second input over the first, with the main input setting the pace, size and timing of
// the output. activate peeks at the next main frame, advances the kept overlay frame as far as
// that time allows, and calls process_main only once the choice is settled. process_main consumes
// the main frame, updates the position if asked to, and lets blend write into that frame. Between
// calls the state lives in OverlayContext: the overlay frame in effect, whether that input has
// ended, and the position last evaluated.
const char *const var_names[] = {"main_w", "W", "main_h", "H", "overlay_w", "w", "overlay_h", "h", "hsub", "vsub", "x", "y", "n", "t", nullptr};
// Indexes var and must keep the order of var_names, since the expressions find their values by
// position. Names with two spellings have two slots, which are filled together. V_NB comes last
// and gives the array its size.
enum { V_MW, V_MW2, V_MH, V_MH2, V_OW, V_OW2, V_OH, V_OH2, V_HSUB, V_VSUB, V_X, V_Y, V_N, V_T, V_NB };
enum EofAction { EOF_REPEAT, EOF_ENDALL, EOF_PASS };
enum EvalMode { EVAL_INIT, EVAL_FRAME };

struct OverlayContext {
    const Class *cls;
    char *x_expr, *y_expr;
    int eof_action;
    int eval_mode;
    int shortest;
    int repeatlast;
    Expr *x_pexpr, *y_pexpr;
    double var[V_NB];
    // The position in luma pixels, already saturated. In EVAL_INIT mode it keeps the value
    // computed by config_overlay.
    int x, y;
    Frame *overlay; // the overlay frame in effect
    bool overlay_eof;
    // Counts the main frames consumed, including those that pass without an overlay, so "n" in the
    // expressions is the index of the main frame.
    int64_t frame_count;
};

#define OFF(x) offsetof(OverlayContext, x)
const Option overlay_options[] = {
    {"x", "set the x expression", OFF(x_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"y", "set the y expression", OFF(y_expr), OPT_TYPE_STRING, {.str = "0"}, 0, 0, FILTER_OPT_V, nullptr},
    {"eof_action", "Action to take when encountering EOF from secondary input ", OFF(eof_action), OPT_TYPE_INT, {.i64 = EOF_REPEAT}, 0, 2, FILTER_OPT_V, "eof_action"},
    {"repeat", "Repeat the previous frame.", 0, OPT_TYPE_CONST, {.i64 = EOF_REPEAT}, 0, 0, FILTER_OPT_V, "eof_action"},
    {"endall", "End both streams.", 0, OPT_TYPE_CONST, {.i64 = EOF_ENDALL}, 0, 0, FILTER_OPT_V, "eof_action"},
    {"pass", "Pass through the main input.", 0, OPT_TYPE_CONST, {.i64 = EOF_PASS}, 0, 0, FILTER_OPT_V, "eof_action"},
    {"eval", "specify when to evaluate expressions", OFF(eval_mode), OPT_TYPE_INT, {.i64 = EVAL_FRAME}, 0, 1, FILTER_OPT_V, "eval"},
    {"init", "eval expressions once during initialization", 0, OPT_TYPE_CONST, {.i64 = EVAL_INIT}, 0, 0, FILTER_OPT_V, "eval"},
    {"frame", "eval expressions per-frame", 0, OPT_TYPE_CONST, {.i64 = EVAL_FRAME}, 0, 0, FILTER_OPT_V, "eval"},
    {"shortest", "force termination when the shortest input terminates", OFF(shortest), OPT_TYPE_BOOL, {.i64 = 0}, 0, 1, FILTER_OPT_V, nullptr},
    {"repeatlast", "repeat overlay of the last overlay frame", OFF(repeatlast), OPT_TYPE_BOOL, {.i64 = 1}, 0, 1, FILTER_OPT_V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(overlay_class, "overlay", overlay_options);

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(false));
}

// Drops the fraction and maps NaN to 0. The limit of 1e9 keeps the result well inside int, so
// adding or subtracting picture sizes while clipping does not overflow.
int saturate(double v)
{
    if (!(v == v))
        return 0;
    return v > 1e9 ? 1000000000 : v < -1e9 ? -1000000000 : static_cast<int>(v);
}

// x is evaluated twice so that either expression may use the other. With x = "y+10" and y = "5",
// the first pass at configuration sees y as NaN; y then becomes 5 and the second pass gives x =
// 15.
void eval_position(OverlayContext *s)
{
    s->var[V_X] = expr_eval(s->x_pexpr, s->var, nullptr);
    s->var[V_Y] = expr_eval(s->y_pexpr, s->var, nullptr);
    s->var[V_X] = expr_eval(s->x_pexpr, s->var, nullptr);
    s->x = saturate(s->var[V_X]);
    s->y = saturate(s->var[V_Y]);
}

// Reads the main link's size, so the main input must have its dimensions before this pad is
// configured.
int config_overlay(FilterLink *in)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<OverlayContext *>(ctx->priv);
    FilterLink *main = ctx->inputs[0];
    const PixelFormatDescriptor *d = pix_fmt_desc_get(in->format);
    s->var[V_MW] = s->var[V_MW2] = main->w;
    s->var[V_MH] = s->var[V_MH2] = main->h;
    s->var[V_OW] = s->var[V_OW2] = in->w;
    s->var[V_OH] = s->var[V_OH2] = in->h;
    s->var[V_HSUB] = 1 << d->log2_chroma_w;
    s->var[V_VSUB] = 1 << d->log2_chroma_h;
    // Unknown values start as NaN. In EVAL_INIT mode "t" remains NaN, so a position built on it
    // ends up as 0 in saturate.
    s->var[V_X] = s->var[V_Y] = NAN;
    s->var[V_N] = 0;
    s->var[V_T] = NAN;
    int ret;
    if ((ret = expr_parse(&s->x_pexpr, s->x_expr, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx)) < 0 ||
        (ret = expr_parse(&s->y_pexpr, s->y_expr, var_names, nullptr, nullptr, nullptr, nullptr, 0, ctx)) < 0) {
        log_message(ctx, LOG_ERROR, "Error when evaluating the overlay position expressions\n");
        return -EINVAL;
    }
    // The only evaluation in EVAL_INIT mode; in EVAL_FRAME mode process_main repeats it for each
    // frame that gets an overlay.
    eval_position(s);
    return 0;
}

// Everything comes from the main link, so main frames can be sent on with their pts unchanged.
int config_output(FilterLink *out)
{
    FilterLink *main = out->src->inputs[0];
    out->w = main->w;
    out->h = main->h;
    out->time_base = main->time_base;
    out->frame_rate = main->frame_rate;
    out->sample_aspect_ratio = main->sample_aspect_ratio;
    return 0;
}

void uninit(FilterContext *ctx)
{
    auto *s = static_cast<OverlayContext *>(ctx->priv);
    frame_free(&s->overlay);
    expr_free(s->x_pexpr);
    expr_free(s->y_pexpr);
}

// Mixes `ov` onto `dst` at (x, y) by the overlay's alpha (straight alpha), clipped to dst; the
// result's alpha is the union of both coverages.
void blend_alpha(Frame *dst, const Frame *ov, int x, int y)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(dst->format);
    int ac = d->nb_components - 1;
    // The alpha value that means fully opaque, for example 255 at 8 bits; it scales alpha to 0..1.
    double amax = (1 << d->comp[ac].depth) - 1;
    int w = ov->width;
    std::vector<uint16_t> alpha(static_cast<size_t>(w)), src(static_cast<size_t>(w)), under(static_cast<size_t>(w));
    for (int c = 0; c < d->nb_components; c++) {
        // Components 1 and 2 use the chroma shifts; the others are treated as full size.
        int hs = c == 1 || c == 2 ? d->log2_chroma_w : 0, vs = c == 1 || c == 2 ? d->log2_chroma_h : 0;
        int px = x >> hs, py = y >> vs;
        // Negating around the shift rounds up: width 5 with shift 1 gives -5 >> 1 = -3, so 3
        // samples.
        int cw = -((-ov->width) >> hs), ch = -((-ov->height) >> vs);
        int dw = -((-dst->width) >> hs), dh = -((-dst->height) >> vs);
        // x0 and x1 bound the visible columns in overlay coordinates. With px = -2 the first two
        // columns are skipped; with px = 80, cw = 30 and dw = 100, x1 becomes 20.
        int x0 = px < 0 ? -px : 0, x1 = px + cw > dw ? dw - px : cw;
        for (int r = py < 0 ? -py : 0; r < ch && py + r < dh; r++) {
            if (x1 <= x0)
                break;
            int n = x1 - x0;
            // The whole alpha row is read from column 0 at full resolution, because the mixing
            // loop indexes it by luma column. A chroma row r uses the alpha of luma row r << vs.
            read_image_line(alpha.data(), ov->data, ov->linesize, d, 0, r << vs, ac, w, 0);
            read_image_line(src.data(), ov->data, ov->linesize, d, x0, r, c, n, 0);
            read_image_line(under.data(), dst->data, dst->linesize, d, px + x0, py + r, c, n, 0);
            for (int i = 0; i < n; i++) {
                // A chroma sample takes the alpha of the first luma column of its block. The index
                // stays in range: with width 5 and shift 1 the last chroma column is 2, which
                // reads alpha column 4.
                double a = alpha[static_cast<size_t>((x0 + i) << hs)] / amax;
                // At 8 bits, overlay alpha 128 gives a = 0.502, so 200 over 100 is about 150.2 and
                // is stored as 150. For the alpha component itself, 128 over 255 gives 255, so an
                // opaque background stays opaque.
                double v = c == ac ? src[i] + under[i] * (1 - a) : src[i] * a + under[i] * (1 - a);
                under[i] = static_cast<uint16_t>(v + 0.5);
            }
            write_image_line(under.data(), dst->data, dst->linesize, d, px + x0, py + r, c, n);
        }
    }
}

// Copies `ov` onto `dst` at (x, y), clipped to dst; formats with alpha are mixed by it.
void blend(Frame *dst, const Frame *ov, int x, int y)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(dst->format);
    // blend_alpha holds samples in 16-bit buffers, so formats with deeper alpha take the plain
    // copy below.
    if ((desc->flags & PIXFMT_FLAG_ALPHA) && desc->comp[desc->nb_components - 1].depth <= 16) {
        blend_alpha(dst, ov, x & ~((1 << desc->log2_chroma_w) - 1), y & ~((1 << desc->log2_chroma_h) - 1));
        return;
    }
    PlaneGeometry gd, go;
    plane_geometry(dst->format, dst->width, dst->height, &gd);
    plane_geometry(ov->format, ov->width, ov->height, &go);
    const PixelFormatDescriptor *d = pix_fmt_desc_get(dst->format);
    // Moves the position down to a chroma block boundary so that the planes stay in register. With
    // 2-pixel blocks x = 5 becomes 4 and x = -3 becomes -4, which is exactly -2 in the chroma
    // plane.
    x &= ~((1 << d->log2_chroma_w) - 1);
    y &= ~((1 << d->log2_chroma_h) - 1);
    for (int p = 0; p < gd.planes; p++) {
        int px = x >> gd.hsub[p], py = y >> gd.vsub[p];
        int x0 = px < 0 ? -px : 0, y0 = py < 0 ? -py : 0;
        int x1 = go.width[p], y1 = go.height[p];
        if (px + x1 > gd.width[p])
            x1 = gd.width[p] - px;
        if (py + y1 > gd.height[p])
            y1 = gd.height[p] - py;
        // The overlay lies wholly outside this plane; a negative width would turn into a huge size
        // in memcpy.
        if (x1 <= x0 || y1 <= y0)
            continue;
        // One pixel size serves both frames because query negotiates a common format for the
        // inputs.
        int bytes = gd.pixel_bytes[p];
        for (int r = y0; r < y1; r++)
            memcpy(dst->data[p] + static_cast<ptrdiff_t>(py + r) * dst->linesize[p] + static_cast<ptrdiff_t>(px + x0) * bytes,
                   ov->data[p] + static_cast<ptrdiff_t>(r) * ov->linesize[p] + static_cast<ptrdiff_t>(x0) * bytes,
                   static_cast<size_t>(x1 - x0) * bytes);
    }
}

int process_main(FilterContext *ctx)
{
    auto *s = static_cast<OverlayContext *>(ctx->priv);
    FilterLink *main = ctx->inputs[0], *out = ctx->outputs[0];
    Frame *m = nullptr;
    int ret = inlink_consume_frame(main, &m);
    if (ret <= 0)
        return ret;
    // After the overlay input has ended, its last frame stays visible only if eof_action is repeat
    // and repeatlast is set. Otherwise main frames pass through untouched.
    bool show = s->overlay && (!s->overlay_eof || (s->eof_action == EOF_REPEAT && s->repeatlast));
    if (show) {
        // blend writes in place, and the frame's data may be shared with other holders.
        if ((ret = frame_make_writable(m)) < 0) {
            frame_free(&m);
            return ret;
        }
        if (s->eval_mode == EVAL_FRAME) {
            s->var[V_N] = static_cast<double>(s->frame_count);
            s->var[V_T] = m->pts == NOPTS ? NAN : m->pts * rational_to_double(main->time_base);
            eval_position(s);
        }
        blend(m, s->overlay, s->x, s->y);
    }
    s->frame_count++;
    return filter_frame(out, m);
}

int activate(FilterContext *ctx)
{
    auto *s = static_cast<OverlayContext *>(ctx->priv);
    FilterLink *main = ctx->inputs[0], *ovl = ctx->inputs[1], *out = ctx->outputs[0];
    int status;
    int64_t pts;
    // Once the output is closed, both inputs are told to stop before anything else is looked at.
    if (outlink_get_status(out)) {
        inlink_set_status(main, outlink_get_status(out));
        inlink_set_status(ovl, outlink_get_status(out));
        return 0;
    }
    // Only peeked at, so the frame stays queued if the overlay side must wait; the next activation
    // starts again with the same frame.
    Frame *m = inlink_peek_frame(main, 0);
    if (!m) {
        if (inlink_acknowledge_status(main, &status, &pts)) {
            inlink_set_status(ovl, status);
            outlink_set_status(out, status, pts);
            return 0;
        }
        inlink_request_frame(main);
        return 0;
    }
    // Take every overlay frame that is not later than the main frame.
    while (Frame *o = inlink_peek_frame(ovl, 0)) {
        // Compares across the two time bases. With overlay frames at 0 s and 1 s and a main frame
        // at 0.5 s, the first is taken and the second stays queued, which proves the first is the
        // right one. If either time is missing, the overlay frame is taken at once.
        if (m->pts != NOPTS && o->pts != NOPTS && compare_ts(o->pts, ovl->time_base, m->pts, main->time_base) > 0)
            break;
        Frame *taken = nullptr;
        inlink_consume_frame(ovl, &taken);
        frame_free(&s->overlay);
        s->overlay = taken;
    }
    // An empty queue leaves two cases: the overlay input has ended, or its next frame is still to
    // come.
    if (!inlink_peek_frame(ovl, 0) && !s->overlay_eof) {
        if (inlink_acknowledge_status(ovl, &status, &pts)) {
            s->overlay_eof = true;
            if (s->shortest || s->eof_action == EOF_ENDALL) {
                inlink_set_status(main, ERR_EOF);
                // The end time arrives in the overlay's time base and must be converted to the
                // output's.
                outlink_set_status(out, ERR_EOF, rescale_q(pts, ovl->time_base, out->time_base));
                return 0;
            }
        } else {
            // Whether the next overlay frame belongs to this main frame is not known yet.
            inlink_request_frame(ovl);
            return 0;
        }
    }
    filter_set_ready(ctx, 100);
    return process_main(ctx);
}

// The order matters: the code reaches the main input as inputs[0] and the overlay as inputs[1].
const FilterPad overlay_in[] = {
    {.name = "main", .type = MEDIA_TYPE_VIDEO},
    {.name = "overlay", .type = MEDIA_TYPE_VIDEO, .config_props = config_overlay},
};
const FilterPad overlay_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

const FilterDescriptor overlay_filter = {
    .name = "overlay",
    .description = "Overlay a video source on top of the input.",
    .inputs = overlay_in,
    .outputs = overlay_out,
    .priv_class = &overlay_class,
    .nb_inputs = 2,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .uninit = uninit,
    .formats = {.query_func = query},
    .priv_size = sizeof(OverlayContext),
    .activate = activate,
};

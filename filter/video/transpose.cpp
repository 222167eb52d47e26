// "transpose": the picture turned by a quarter, with or without a flip.
#include <cerrno>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/planes.h"

namespace {

// The values are those of the "dir" option; source_of() turns each into a pair of mirrorings.
// CCLOCK_FLIP mirrors neither axis and is the plain transpose.
enum Dir { CCLOCK_FLIP = 0, CLOCK = 1, CCLOCK = 2, CLOCK_FLIP = 3 };
enum Passthrough { PASS_NONE, PASS_PORTRAIT, PASS_LANDSCAPE };

struct TransposeContext {
    const Class *cls;
    int dir;
    int passthrough;
    // Decided by config_output() from the input's size and read for each frame, so the link's size
    // and the frames agree on whether the picture is turned.
    bool pass;
};

#define OFF(x) offsetof(TransposeContext, x)
const Option transpose_options[] = {
    {"dir", "set transpose direction", OFF(dir), OPT_TYPE_INT, {.i64 = CCLOCK_FLIP}, 0, 3, FILTER_OPT_V, "dir"},
    {"cclock_flip", "rotate counter-clockwise with vertical flip", 0, OPT_TYPE_CONST, {.i64 = CCLOCK_FLIP}, 0, 0, FILTER_OPT_V, "dir"},
    {"clock", "rotate clockwise", 0, OPT_TYPE_CONST, {.i64 = CLOCK}, 0, 0, FILTER_OPT_V, "dir"},
    {"cclock", "rotate counter-clockwise", 0, OPT_TYPE_CONST, {.i64 = CCLOCK}, 0, 0, FILTER_OPT_V, "dir"},
    {"clock_flip", "rotate clockwise with vertical flip", 0, OPT_TYPE_CONST, {.i64 = CLOCK_FLIP}, 0, 0, FILTER_OPT_V, "dir"},
    {"passthrough", "do not apply transposition if the input matches the specified geometry", OFF(passthrough), OPT_TYPE_INT, {.i64 = PASS_NONE}, 0, 2, FILTER_OPT_V, "passthrough"},
    {"none", "always apply transposition", 0, OPT_TYPE_CONST, {.i64 = PASS_NONE}, 0, 0, FILTER_OPT_V, "passthrough"},
    {"portrait", "preserve portrait geometry", 0, OPT_TYPE_CONST, {.i64 = PASS_PORTRAIT}, 0, 0, FILTER_OPT_V, "passthrough"},
    {"landscape", "preserve landscape geometry", 0, OPT_TYPE_CONST, {.i64 = PASS_LANDSCAPE}, 0, 0, FILTER_OPT_V, "passthrough"},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(transpose_class, "transpose", transpose_options);

int query(FilterContext *ctx)
{
    return set_common_formats(ctx, plain_pixel_formats(true));
}

// Swaps width and height, and inverts the sample aspect ratio because pixels are turned too:
// 1920x1080 at 4:3 becomes 1080x1920 at 3:4.
int config_output(FilterLink *out)
{
    FilterContext *ctx = out->src;
    auto *s = static_cast<TransposeContext *>(ctx->priv);
    FilterLink *in = ctx->inputs[0];
    // Both comparisons include equality, so a square input passes through under either setting.
    s->pass = (s->passthrough == PASS_PORTRAIT && in->w <= in->h) ||
              (s->passthrough == PASS_LANDSCAPE && in->w >= in->h);
    if (s->pass) {
        out->w = in->w;
        out->h = in->h;
        return 0;
    }
    out->w = in->h;
    out->h = in->w;
    // A ratio with numerator 0 is kept as it is, since inverting it would leave a zero
    // denominator.
    out->sample_aspect_ratio = in->sample_aspect_ratio.num ? rational_invert(in->sample_aspect_ratio) : in->sample_aspect_ratio;
    return 0;
}

// Output (ox, oy) of a plane comes from input (ix, iy); `iw`, `ih` are the input plane's size.
void source_of(int dir, int ox, int oy, int iw, int ih, int *ix, int *iy)
{
    // Traced for CLOCK on a 4x3 plane: output (0, 0) reads input (0, 2), the bottom left corner,
    // and output (2, 0) reads input (0, 0), so the top left corner moves to the top right. For
    // CCLOCK output (0, 0) reads input (3, 0), the top right corner.
    bool mirror_x = dir == CCLOCK || dir == CLOCK_FLIP; // input x runs backwards
    bool mirror_y = dir == CLOCK || dir == CLOCK_FLIP;
    *ix = mirror_x ? iw - 1 - oy : oy;
    *iy = mirror_y ? ih - 1 - ox : ox;
}

// Takes over `frame`: it is handed on untouched when passing through, and otherwise freed here,
// also when the new buffer cannot be had.
int filter_frame_transpose(FilterLink *in, Frame *frame)
{
    FilterContext *ctx = in->dst;
    auto *s = static_cast<TransposeContext *>(ctx->priv);
    FilterLink *out = ctx->outputs[0];
    if (s->pass)
        return filter_frame(out, frame);
    PlaneGeometry g;
    plane_geometry(frame->format, frame->width, frame->height, &g);
    Frame *dst = get_video_buffer(out, out->w, out->h);
    if (!dst) {
        frame_free(&frame);
        return -ENOMEM;
    }
    frame_copy_props(dst, frame);
    dst->width = out->w;
    dst->height = out->h;
    // Set after the properties are copied, because those of the input frame describe pixels that
    // have not been turned.
    dst->sample_aspect_ratio = out->sample_aspect_ratio;
    for (int p = 0; p < g.planes; p++) {
        int bytes = g.pixel_bytes[p];
        // The output plane has as many rows as the input plane has columns. This fits the output's
        // chroma planes only if both directions are subsampled alike: in 4:2:0 a 640x480 picture
        // has 320x240 chroma, which becomes 240x320.
        for (int oy = 0; oy < g.width[p]; oy++)
            for (int ox = 0; ox < g.height[p]; ox++) {
                int ix, iy;
                source_of(s->dir, ox, oy, g.width[p], g.height[p], &ix, &iy);
                // A pixel moves as a unit of `bytes`, so components packed together keep their
                // order.
                memcpy(dst->data[p] + static_cast<ptrdiff_t>(oy) * dst->linesize[p] + static_cast<ptrdiff_t>(ox) * bytes,
                       frame->data[p] + static_cast<ptrdiff_t>(iy) * frame->linesize[p] + static_cast<ptrdiff_t>(ix) * bytes,
                       static_cast<size_t>(bytes));
            }
    }
    frame_free(&frame);
    return filter_frame(out, dst);
}

const FilterPad transpose_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_transpose}};
const FilterPad transpose_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

// There is no init or uninit: the options are plain numbers and the context holds no frames
// between calls.
const FilterDescriptor transpose_filter = {
    .name = "transpose",
    .description = "Transpose input video.",
    .inputs = transpose_in,
    .outputs = transpose_out,
    .priv_class = &transpose_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC,
    .formats = {.query_func = query},
    .priv_size = sizeof(TransposeContext),
};

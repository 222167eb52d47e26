// "zscale": resizing and colour conversion with zimg's kernels, through the scaling library
// (which takes the zimg path for every pair when asked for accurate rounding).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter/common/passthrough.h"
#include "filter/filter_list.h"
#include "filter/formats.h"
#include "filter/video/scale_filter_common.h"
#include "scale/scale.h"

namespace {

// Holds the option values as given, and the library context `sc` that init() opens, the format
// query and the frame callback use, and uninit() frees.
struct ZscaleContext {
    const Class *cls;
    char *w_expr, *h_expr;
    char *size;
    char *filter;
    char *matrix, *matrix_in;
    char *range, *range_in;
    double param_a, param_b;
    ScaleContext *sc;
    // Filled in by config_output() and read for each frame.
    bool passthrough;
    // Room for the flag string init() builds. The longest one, with an eight-letter kernel such as
    // "bilinear", takes 37 characters and the terminator.
    char flags[64];
};

#define OFF(x) offsetof(ZscaleContext, x)
constexpr int V = FILTER_OPT_V;
// Long and short names share an offset, so "w" and "width" set the same field. The names of
// filters, matrices and ranges are kept as text and checked in init(), not by the option parser.
const Option zscale_options[] = {
    {"w", "Output video width", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, V, nullptr},
    {"width", "Output video width", OFF(w_expr), OPT_TYPE_STRING, {.str = "iw"}, 0, 0, V, nullptr},
    {"h", "Output video height", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, V, nullptr},
    {"height", "Output video height", OFF(h_expr), OPT_TYPE_STRING, {.str = "ih"}, 0, 0, V, nullptr},
    {"size", "set video size", OFF(size), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, V, nullptr},
    {"s", "set video size", OFF(size), OPT_TYPE_STRING, {.str = nullptr}, 0, 0, V, nullptr},
    {"filter", "set filter type (point, bilinear, bicubic, spline36, lanczos)", OFF(filter), OPT_TYPE_STRING, {.str = "bilinear"}, 0, 0, V, nullptr},
    {"f", "set filter type (point, bilinear, bicubic, spline36, lanczos)", OFF(filter), OPT_TYPE_STRING, {.str = "bilinear"}, 0, 0, V, nullptr},
    {"matrix", "set colorspace matrix (input, 709, 470bg, 170m, 240m, fcc, 2020_ncl)", OFF(matrix), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"m", "set colorspace matrix (input, 709, 470bg, 170m, 240m, fcc, 2020_ncl)", OFF(matrix), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"matrixin", "set input colorspace matrix", OFF(matrix_in), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"min", "set input colorspace matrix", OFF(matrix_in), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"range", "set color range (input, limited, full)", OFF(range), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"r", "set color range (input, limited, full)", OFF(range), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"rangein", "set input color range", OFF(range_in), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"rin", "set input color range", OFF(range_in), OPT_TYPE_STRING, {.str = "input"}, 0, 0, V, nullptr},
    {"param_a", "parameter A, which is parameter \"b\" for bicubic, and the number of filter taps for lanczos", OFF(param_a), OPT_TYPE_DOUBLE, {.dbl = SCALE_PARAM_DEFAULT}, -1e300, 1e300, V, nullptr},
    {"param_b", "parameter B, which is parameter \"c\" for bicubic", OFF(param_b), OPT_TYPE_DOUBLE, {.dbl = SCALE_PARAM_DEFAULT}, -1e300, 1e300, V, nullptr},
    {nullptr},
};
#undef OFF
ZM_FILTER_CLASS(zscale_class, "zscale", zscale_options);

// One row of a translation table. A null name ends the table, which is how lookup() finds its end
// without a length.
struct NameMap {
    const char *name;    // this filter's value
    const char *library; // the scaling library's
};

// Two kernels are called something else in the library: "point" is its "neighbor" and "spline36"
// its "spline".
const NameMap filters[] = {
    {"point", "neighbor"}, {"bilinear", "bilinear"}, {"bicubic", "bicubic"},
    {"spline36", "spline"}, {"lanczos", "lanczos"}, {nullptr, nullptr},
};
const NameMap matrices[] = {
    {"input", "auto"}, {"709", "bt709"}, {"470bg", "bt470"}, {"170m", "smpte170m"},
    {"240m", "smpte240m"}, {"fcc", "fcc"}, {"2020_ncl", "bt2020"}, {nullptr, nullptr},
};
// "tv" and "pc" are accepted as second names for "limited" and "full".
const NameMap ranges[] = {
    {"input", "auto"}, {"limited", "limited"}, {"tv", "limited"}, {"full", "full"}, {"pc", "full"},
    {nullptr, nullptr},
};

// Translates an option value, so "2020_ncl" in the matrix table gives "bt2020". The match is exact
// and case-sensitive: "Bicubic" is refused with a message and null. The result is a string
// literal, which the caller must not free.
const char *lookup(FilterContext *ctx, const NameMap *map, const char *option, const char *value)
{
    for (; map->name; map++)
        if (!strcmp(map->name, value))
            return map->library;
    log_message(ctx, LOG_ERROR, "Invalid value '%s' for option '%s'\n", value, option);
    return nullptr;
}

// Translates the options into the library's terms and opens it. This happens before formats are
// negotiated, because query() takes its lists from the opened context.
int init(FilterContext *ctx)
{
    auto *s = static_cast<ZscaleContext *>(ctx->priv);
    int ret = scale_filter_apply_size(ctx, s, s->size);
    if (ret < 0)
        return ret;
    const char *kernel = lookup(ctx, filters, "filter", s->filter);
    // `flags` points at a buffer that is still to be filled. That works because the settings hold
    // the pointer and the text is written before the library is opened; moving the snprintf below
    // that call would break it.
    ScaleLibrarySettings set = {
        .flags = s->flags,
        .in_color_matrix = lookup(ctx, matrices, "matrixin", s->matrix_in),
        .out_color_matrix = lookup(ctx, matrices, "matrix", s->matrix),
        .in_range = lookup(ctx, ranges, "rangein", s->range_in),
        .out_range = lookup(ctx, ranges, "range", s->range),
        .param0 = s->param_a,
        .param1 = s->param_b,
    };
    // The results are tested together after all lookups have run, so several bad options are each
    // reported in a single attempt. It also keeps a null kernel out of the snprintf.
    if (!kernel || !set.in_color_matrix || !set.out_color_matrix || !set.in_range || !set.out_range)
        return -EINVAL;
    // Accurate rounding keeps the library off its 8-bit shortcuts: every pair goes through zimg.
    snprintf(s->flags, sizeof(s->flags), "%s+accurate_rnd+full_chroma_int", kernel);
    return scale_filter_open_library(ctx, set, &s->sc);
}

void uninit(FilterContext *ctx)
{
    scale_free_context(&static_cast<ZscaleContext *>(ctx->priv)->sc);
}

// Fills separate lists for input and output, so the two sides may settle on different formats,
// which is what lets this filter convert.
int query(const FilterContext *ctx, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out)
{
    return scale_filter_query(static_cast<const ZscaleContext *>(ctx->priv)->sc, cfg_in, cfg_out);
}

// Sizes the output from the two expressions. No aspect rule is applied, so the divisor of 1 is a
// neutral value. The flag string from init() is passed along, and the outcome for `passthrough` is
// stored for the frame callback.
int config_output(FilterLink *out)
{
    auto *s = static_cast<ZscaleContext *>(out->src->priv);
    const ScaleSizeRequest req = {s->w_expr, s->h_expr, SCALE_ASPECT_DISABLE, 1};
    return scale_filter_config_output(out, s->sc, req, s->flags, &s->passthrough);
}

// Needs both `sc` from init() and `passthrough` from config_output(); the shared helper does the
// work and sends the result to the only output.
int filter_frame_zscale(FilterLink *in, Frame *frame)
{
    auto *s = static_cast<ZscaleContext *>(in->dst->priv);
    return scale_filter_frame(s->sc, s->passthrough, in->dst->outputs[0], frame);
}

const FilterPad zscale_in[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .filter_frame = filter_frame_zscale}};
const FilterPad zscale_out[] = {{.name = "default", .type = MEDIA_TYPE_VIDEO, .config_props = config_output}};

} // namespace

// The formats state and the query member go together: FILTER_FORMATS_QUERY_FUNC2 is paired with
// `query_func2`, where filters with one common list use `query_func`.
const FilterDescriptor zscale_filter = {
    .name = "zscale",
    .description = "Apply resizing, colorspace and bit depth conversion.",
    .inputs = zscale_in,
    .outputs = zscale_out,
    .priv_class = &zscale_class,
    .nb_inputs = 1,
    .nb_outputs = 1,
    .formats_state = FILTER_FORMATS_QUERY_FUNC2,
    .init = init,
    .uninit = uninit,
    .formats = {.query_func2 = query},
    .priv_size = sizeof(ZscaleContext),
};

// The "SWScaler" class: the option table of scaling contexts.
#include <cfloat>
#include <climits>
#include <cstddef>

#include "scale/scale.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// Describes the settable fields of ScaleContext as a table, so that generic option code can set
// them by name. A field row gives the offset, type, default and range of one member. A konst row
// owns no member: it names a value, and an equal unit string ties it to the field rows that accept
// it. The table is local to this file and is reached through scale_context_class; the row with a
// null name ends it.
constexpr int V = OPTION_VIDEO;
constexpr int E = OPTION_ENCODING; // the tool routes scaler options as encoding options
// Lies inside the INT_MIN..INT_MAX range of the param rows, so it is accepted like an ordinary
// number: setting param0 to 123456 by hand is the same as leaving it unset.
constexpr double kParamDefault = SCALE_PARAM_DEFAULT;

// The offset carries no type, so the OPT_TYPE in the same row has to match the member's C++ type,
// and changing one means changing the other. Array elements work too: OFF(param[1]) lies one
// double past OFF(param[0]).
#define OFF(field) static_cast<int>(offsetof(ScaleContext, field))

// The unit gives a name its meaning, so names may repeat across units: "auto" is 0 under "threads"
// but -1 under "color" and "range". Within a unit several names may share a value, as "full",
// "jpeg" and "pc" do. Flag values are separate bits that combine: bicubic with accurate_rnd gives
// 0x4 | 0x40000 = 0x40004.
constexpr Option konst(const char *name, const char *help, int64_t value, const char *unit)
{
    // The 0 only fills the offset slot; as a real offset it would point at av_class. The value
    // travels in the slot where a field row keeps its default.
    return {name, help, 0, OPT_TYPE_CONST, {.i64 = value}, INT_MIN, INT_MAX, V | E, unit};
}

// clang-format off
const Option scale_options[] = {
    {"sws_flags", "scaler flags", OFF(flags), OPT_TYPE_FLAGS, {.i64 = SCALE_BICUBIC}, 0, UINT_MAX, V | E, "sws_flags"},
    konst("fast_bilinear", "fast bilinear", SCALE_FAST_BILINEAR, "sws_flags"),
    konst("bilinear", "bilinear", SCALE_BILINEAR, "sws_flags"),
    konst("bicubic", "bicubic", SCALE_BICUBIC, "sws_flags"),
    konst("experimental", "experimental", SCALE_X, "sws_flags"),
    konst("neighbor", "nearest neighbor", SCALE_POINT, "sws_flags"),
    konst("area", "averaging area", SCALE_AREA, "sws_flags"),
    konst("bicublin", "luma bicubic, chroma bilinear", SCALE_BICUBLIN, "sws_flags"),
    konst("gauss", "Gaussian", SCALE_GAUSS, "sws_flags"),
    konst("sinc", "sinc", SCALE_SINC, "sws_flags"),
    konst("lanczos", "Lanczos", SCALE_LANCZOS, "sws_flags"),
    konst("spline", "natural bicubic spline", SCALE_SPLINE, "sws_flags"),
    konst("print_info", "print info", SCALE_PRINT_INFO, "sws_flags"),
    konst("accurate_rnd", "accurate rounding", SCALE_ACCURATE_RND, "sws_flags"),
    konst("full_chroma_int", "full chroma interpolation", SCALE_FULL_CHR_H_INT, "sws_flags"),
    konst("full_chroma_inp", "full chroma input", SCALE_FULL_CHR_H_INP, "sws_flags"),
    konst("bitexact", "bit-exact output", SCALE_BITEXACT, "sws_flags"),
    konst("error_diffusion", "error diffusion dither", SCALE_ERROR_DIFFUSION, "sws_flags"),

    {"srcw", "source width", OFF(src_w), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, V | E, nullptr},
    {"srch", "source height", OFF(src_h), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, V | E, nullptr},
    {"dstw", "destination width", OFF(dst_w), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, V | E, nullptr},
    {"dsth", "destination height", OFF(dst_h), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, V | E, nullptr},
    {"src_format", "source format", OFF(src_format), OPT_TYPE_PIXEL_FMT, {.i64 = PIX_FMT_NONE}, -1, INT_MAX, V | E, nullptr},
    {"dst_format", "destination format", OFF(dst_format), OPT_TYPE_PIXEL_FMT, {.i64 = PIX_FMT_NONE}, -1, INT_MAX, V | E, nullptr},
    {"param0", "scaler parameter 0", OFF(param[0]), OPT_TYPE_DOUBLE, {.dbl = kParamDefault}, INT_MIN, INT_MAX, V | E, nullptr},
    {"param1", "scaler parameter 1", OFF(param[1]), OPT_TYPE_DOUBLE, {.dbl = kParamDefault}, INT_MIN, INT_MAX, V | E, nullptr},
    {"threads", "number of slice threads", OFF(threads), OPT_TYPE_INT, {.i64 = 1}, 0, 256, V | E, "threads"},
    konst("auto", "one per core", 0, "threads"),

    {"in_color_matrix", "set input YCbCr matrix", OFF(in_color_matrix), OPT_TYPE_INT, {.i64 = SCALE_MATRIX_AUTO}, -1, COLOR_SPACE_NB - 1, V | E, "color"},
    {"out_color_matrix", "set output YCbCr matrix", OFF(out_color_matrix), OPT_TYPE_INT, {.i64 = SCALE_MATRIX_AUTO}, -1, COLOR_SPACE_NB - 1, V | E, "color"},
    konst("auto", "the frame's", SCALE_MATRIX_AUTO, "color"),
    konst("bt601", "BT.601", COLOR_SPACE_SMPTE170M, "color"),
    konst("bt470", "BT.470 BG", COLOR_SPACE_BT470BG, "color"),
    konst("smpte170m", "SMPTE 170M", COLOR_SPACE_SMPTE170M, "color"),
    konst("bt709", "BT.709", COLOR_SPACE_BT709, "color"),
    konst("fcc", "FCC", COLOR_SPACE_FCC, "color"),
    konst("smpte240m", "SMPTE 240M", COLOR_SPACE_SMPTE240M, "color"),
    konst("bt2020", "BT.2020 non-constant luminance", COLOR_SPACE_BT2020_NCL, "color"),

    {"in_range", "input color range", OFF(in_range), OPT_TYPE_INT, {.i64 = SCALE_RANGE_AUTO}, -1, COLOR_RANGE_NB - 1, V | E, "range"},
    {"out_range", "output color range", OFF(out_range), OPT_TYPE_INT, {.i64 = SCALE_RANGE_AUTO}, -1, COLOR_RANGE_NB - 1, V | E, "range"},
    konst("auto", "the frame's", SCALE_RANGE_AUTO, "range"),
    konst("unknown", "the format's", COLOR_RANGE_UNSPECIFIED, "range"),
    konst("full", "full range", COLOR_RANGE_PC, "range"),
    konst("limited", "limited range", COLOR_RANGE_TV, "range"),
    konst("jpeg", "full range", COLOR_RANGE_PC, "range"),
    konst("mpeg", "limited range", COLOR_RANGE_TV, "range"),
    konst("tv", "limited range", COLOR_RANGE_TV, "range"),
    konst("pc", "full range", COLOR_RANGE_PC, "range"),
    {nullptr},
};
// clang-format on

} // namespace

// The header's extern declaration gives this const object external linkage; without it, a const at
// namespace scope would be private to this file.
const Class scale_context_class = {
    .name = "SWScaler",
    .instance_name_fn = default_instance_name,
    .options = scale_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_SWSCALER,
};


// The "SWResampler" class: the option table of resampling contexts.
#include <cfloat>
#include <climits>
#include <cstddef>

#include "resample/resample.h"
#include "util/audio/sample_format.h"
#include "util/opt/opt.h"
#include "util/timestamp.h"

namespace {

// Binds option names to the fields of ResampleContext, so generic option code can configure a
// context without knowing its struct. A row gives a field's byte offset, its value type, a default
// and the permitted range; constant rows name values instead and belong to the option that shares
// their unit string. The null-named row ends the table, and outside code reaches it through the
// class object at the bottom. No audio is touched here: the rows decide what a context holds
// before a caller changes it.
constexpr int A = OPTION_AUDIO;
constexpr int E = OPTION_ENCODING; // the tool routes resampler options as encoding options
// Rows for options and for named constants carry the same pair, so a filter on these flags that
// admits an option also admits the names of its values.
constexpr int F = A | E;
// 1/sqrt(2), the gain that halves power. A centre channel sent to two speakers at this level keeps
// its total power: 0.7071² + 0.7071² = 1. It is the default for both the centre and the surround
// level.
constexpr double kMinusThreeDb = 0.7071067811865476;

// The offset is worked out at compile time, so fields of the struct may move freely, while
// renaming one breaks the build here. offsetof yields an unsigned size_t, hence the cast.
#define OFF(field) static_cast<int>(offsetof(ResampleContext, field))

// Makes a row that names a value rather than a field, so its offset of 0 refers to nothing. The
// unit keeps equal names apart: "none" appears once under "dither_method" and once under
// "matrix_encoding". With it, "triangular" under "dither_method" stands for 2.
constexpr Option konst(const char *name, const char *help, int64_t value, const char *unit)
{
    return {name, help, 0, OPT_TYPE_CONST, {.i64 = value}, INT_MIN, INT_MAX, F, unit};
}

// clang-format off
const Option resample_options[] = {
    {"in_sample_fmt", "set input sample format", OFF(in_sample_fmt), OPT_TYPE_SAMPLE_FMT, {.i64 = SAMPLE_FMT_NONE}, -1, INT_MAX, F, nullptr},
    {"out_sample_fmt", "set output sample format", OFF(out_sample_fmt), OPT_TYPE_SAMPLE_FMT, {.i64 = SAMPLE_FMT_NONE}, -1, INT_MAX, F, nullptr},
    {"in_sample_rate", "set input sample rate", OFF(in_sample_rate), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, F, nullptr},
    {"out_sample_rate", "set output sample rate", OFF(out_sample_rate), OPT_TYPE_INT, {.i64 = 0}, 0, INT_MAX, F, nullptr},
    {"in_chlayout", "set input channel layout", OFF(in_chlayout), OPT_TYPE_CHLAYOUT, {.str = nullptr}, 0, 0, F, nullptr},
    {"out_chlayout", "set output channel layout", OFF(out_chlayout), OPT_TYPE_CHLAYOUT, {.str = nullptr}, 0, 0, F, nullptr},
    {"output_sample_bits", "set output sample bits", OFF(output_sample_bits), OPT_TYPE_INT, {.i64 = 0}, 0, 32, F, nullptr},
    {"precision", "set soxr resampling precision (in bits)", OFF(precision), OPT_TYPE_INT, {.i64 = 20}, 15, 33, F, nullptr},
    {"cutoff", "set cutoff frequency ratio", OFF(cutoff), OPT_TYPE_DOUBLE, {.dbl = 0.0}, 0, 1, F, nullptr},
    {"dither_method", "set dither method", OFF(dither_method), OPT_TYPE_INT, {.i64 = RESAMPLE_DITHER_NONE}, 0, RESAMPLE_DITHER_TRIANGULAR_HP, F, "dither_method"},
    konst("none", "no dither", RESAMPLE_DITHER_NONE, "dither_method"),
    konst("rectangular", "select rectangular dither", RESAMPLE_DITHER_RECTANGULAR, "dither_method"),
    konst("triangular", "select triangular dither", RESAMPLE_DITHER_TRIANGULAR, "dither_method"),
    konst("triangular_hp", "select triangular dither with high pass", RESAMPLE_DITHER_TRIANGULAR_HP, "dither_method"),
    {"dither_scale", "set dither scale", OFF(dither_scale), OPT_TYPE_DOUBLE, {.dbl = 1}, 0, INT_MAX, F, nullptr},
    {"matrix_encoding", "set matrixed stereo encoding", OFF(matrix_encoding), OPT_TYPE_INT, {.i64 = MATRIX_ENCODING_NONE}, 0, MATRIX_ENCODING_DPLII, F, "matrix_encoding"},
    konst("none", "select none", MATRIX_ENCODING_NONE, "matrix_encoding"),
    konst("dolby", "select Dolby", MATRIX_ENCODING_DOLBY, "matrix_encoding"),
    konst("dplii", "select Dolby Pro Logic II", MATRIX_ENCODING_DPLII, "matrix_encoding"),
    {"center_mix_level", "set center mix level", OFF(center_mix_level), OPT_TYPE_DOUBLE, {.dbl = kMinusThreeDb}, -32, 32, F, nullptr},
    {"surround_mix_level", "set surround mix level", OFF(surround_mix_level), OPT_TYPE_DOUBLE, {.dbl = kMinusThreeDb}, -32, 32, F, nullptr},
    {"lfe_mix_level", "set LFE mix level", OFF(lfe_mix_level), OPT_TYPE_DOUBLE, {.dbl = 0}, -32, 32, F, nullptr},
    {"rematrix_volume", "set rematrix volume", OFF(rematrix_volume), OPT_TYPE_DOUBLE, {.dbl = 1.0}, -1000, 1000, F, nullptr},
    {"rematrix_maxval", "set rematrix maxval", OFF(rematrix_maxval), OPT_TYPE_DOUBLE, {.dbl = 0.0}, 0, 1000, F, nullptr},
    {"async", "simple 1 parameter audio sync to timestamps using stretching, squeezing, filling and trimming", OFF(async), OPT_TYPE_FLOAT, {.dbl = 0}, INT_MIN, INT_MAX, F, nullptr},
    {"min_hard_comp", "set minimum difference between timestamps and audio data (in seconds) to trigger padding/trimming the data.", OFF(min_hard_comp), OPT_TYPE_FLOAT, {.dbl = 0.1}, 0, INT_MAX, F, nullptr},
    {"min_comp", "set minimum difference between timestamps and audio data (in seconds) below which no timestamp compensation of either kind is applied", OFF(min_comp), OPT_TYPE_FLOAT, {.dbl = 0.001}, 0, INT_MAX, F, nullptr},
    {"comp_duration", "set duration (in seconds) over which data is stretched/squeezed to make it match the timestamps", OFF(comp_duration), OPT_TYPE_FLOAT, {.dbl = 1}, 0.001, INT_MAX, F, nullptr},
    {"max_soft_comp", "set maximum factor by which data is stretched/squeezed to make it match the timestamps", OFF(max_soft_comp), OPT_TYPE_FLOAT, {.dbl = 0}, 0, 0.2, F, nullptr},
    {"first_pts", "Assume the first pts should be this value (in samples).", OFF(first_pts), OPT_TYPE_INT64, {.i64 = NOPTS}, static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), F, nullptr},
    {nullptr},
};
// clang-format on

} // namespace

// The extern declaration in the header gives this const object external linkage; without it, a
// const at namespace scope would stay private to this source file. It keeps a pointer to the
// table, which has static storage and so outlives every context.
const Class resample_context_class = {
    .name = "SWResampler",
    .instance_name_fn = default_instance_name,
    .options = resample_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .default_category = CLASS_CATEGORY_SWRESAMPLER,
};

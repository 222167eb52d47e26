// The zimg side of the library: describing pictures to zimg and running its graphs.
#include "scale/zimg_stage.h"

#include <zimg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/pixfmt/color_props.h"

namespace zm::detail {
namespace {

// Translates the library's picture descriptions into zimg's structures and runs the resulting
// filter graph over plane pointers. build() describes both sides, restricts the source to its
// window, creates the graph and allocates the scratch memory it asks for. It also records which
// planes each side has, and run() relies on that record to fill zimg's buffers, so a successful
// build() has to come first. The stage owns graph and scratch memory until its destructor.
zimg_pixel_type_e pixel_type(SampleKind kind)
{
    switch (kind) {
    case SampleKind::Byte: return ZIMG_PIXEL_BYTE;
    case SampleKind::Word: return ZIMG_PIXEL_WORD;
    case SampleKind::Half: return ZIMG_PIXEL_HALF;
    case SampleKind::Float: return ZIMG_PIXEL_FLOAT;
    }
    return ZIMG_PIXEL_WORD;
}

// zimg's chroma locations are ours shifted by one, with left siting for "unspecified".
zimg_chroma_location_e chroma_location(int location)
{
    if (location <= CHROMA_LOC_UNSPECIFIED || location >= CHROMA_LOC_NB)
        return ZIMG_CHROMA_LEFT;
    return static_cast<zimg_chroma_location_e>(location - 1);
}

void describe(const ZimgSide &side, zimg_image_format *f)
{
    // Must come first, as it resets the whole structure. Fields not assigned below, such as
    // transfer and primaries, keep zimg's defaults on both sides.
    zimg_image_format_default(f, ZIMG_API_VERSION);
    f->width = static_cast<unsigned>(side.width);
    f->height = static_cast<unsigned>(side.height);
    f->pixel_type = pixel_type(side.kind);
    f->subsample_w = static_cast<unsigned>(side.log2_w);
    f->subsample_h = static_cast<unsigned>(side.log2_h);
    f->depth = static_cast<unsigned>(side.depth);
    f->pixel_range = side.full_range ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    f->chroma_location = chroma_location(side.chroma_location);
    f->alpha = side.alpha ? ZIMG_ALPHA_STRAIGHT : ZIMG_ALPHA_NONE;
    switch (side.model) {
    case ColorModel::Rgb:
        f->color_family = ZIMG_COLOR_RGB;
        f->matrix_coefficients = ZIMG_MATRIX_RGB;
        break;
    case ColorModel::Yuv:
        f->color_family = ZIMG_COLOR_YUV;
        // The colour-space numbers are the coded values zimg uses too.
        f->matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(side.matrix);
        break;
    case ColorModel::Gray:
        f->color_family = ZIMG_COLOR_GREY;
        f->matrix_coefficients = ZIMG_MATRIX_UNSPECIFIED;
        break;
    }
}

int colour_planes(const ZimgSide &side)
{
    return (side.model == ColorModel::Gray ? 1 : 3);
}

} // namespace

int sample_bytes(SampleKind kind)
{
    switch (kind) {
    case SampleKind::Byte: return 1;
    case SampleKind::Float: return 4;
    // Word and Half both take two bytes; the default also matches pixel_type(), which falls back
    // to words.
    default: return 2;
    }
}

ZimgStage::~ZimgStage()
{
    zimg_filter_graph_free(graph_);
    free(tmp_);
}

namespace {

// zimg's NEON horizontal resize gives wrong pixels for some output widths (a flat 40-pixel row
// through lanczos to 17 comes out at 71 instead of 100), so on arm64 resizes take its plain path;
// conversions without a width change keep the vector code.
zimg_cpu_type_e cpu_for(const SourceWindow &win, const ZimgSide &dst)
{
#if defined(__aarch64__)
    // The comparison is against the window, not the full source picture: a 1920-wide source
    // cropped to 960 and written 960 wide has no width change here.
    if (win.width != double(dst.width))
        return ZIMG_CPU_NONE;
#else
    (void)win;
    (void)dst;
#endif
    return ZIMG_CPU_AUTO;
}

} // namespace

int ZimgStage::build(const ZimgSide &src, const SourceWindow &win, const ZimgSide &dst,
                     const ZimgKernel &kernel, char *why, size_t why_size)
{
    zimg_image_format in, out;
    describe(src, &in);
    describe(dst, &out);
    // Only the input gets an active region. The window is in doubles, so a band may start between
    // two source rows, for example at top 10.5.
    in.active_region.left = win.left;
    in.active_region.top = win.top;
    in.active_region.width = win.width;
    in.active_region.height = win.height;

    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = static_cast<zimg_resample_filter_e>(kernel.filter);
    params.resample_filter_uv = static_cast<zimg_resample_filter_e>(kernel.filter_uv);
    params.filter_param_a = kernel.param_a;
    params.filter_param_b = kernel.param_b;
    // The two parameters belong to the luma filter. A different chroma filter would read them with
    // another meaning, so it keeps the defaults set above.
    if (kernel.filter_uv == kernel.filter) {
        params.filter_param_a_uv = kernel.param_a;
        params.filter_param_b_uv = kernel.param_b;
    }
    params.dither_type = static_cast<zimg_dither_type_e>(kernel.dither);
    params.cpu_type = cpu_for(win, dst);

    graph_ = zimg_filter_graph_build(&in, &out, &params);
    if (!graph_) {
        char text[256];
        // The message is copied out before zimg_clear_last_error() drops it, and snprintf cuts it
        // to the caller's buffer.
        zimg_get_last_error(text, sizeof(text));
        snprintf(why, why_size, "%s", text);
        zimg_clear_last_error();
        return -EINVAL;
    }
    size_t tmp_size = 0;
    if (zimg_filter_graph_get_tmp_size(graph_, &tmp_size))
        return -EINVAL;
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up to
    // 64 and one more block is added: 100 becomes 128 + 64 = 192, and 0 becomes 64, which avoids a
    // zero-sized request.
    tmp_ = aligned_alloc(64, (tmp_size + 63) / 64 * 64 + 64);
    if (!tmp_)
        return -ENOMEM;
    colours_src_ = colour_planes(src);
    colours_dst_ = colour_planes(dst);
    alpha_src_ = src.alpha;
    alpha_dst_ = dst.alpha;
    return 0;
}

// Every call on a stage writes to the same tmp_, so bands that run at the same time need a stage
// each.
int ZimgStage::run(const ImagePlanes &src, const ImagePlanes &dst)
{
    zimg_image_buffer_const in = {ZIMG_API_VERSION, {}};
    zimg_image_buffer out = {ZIMG_API_VERSION, {}};
    // Colour planes first, the alpha plane always fourth, also for grey pictures.
    for (int p = 0; p < 4; p++) {
        // Source and destination are tested separately because their plane sets can differ. Grey
        // with alpha fills planes 0 and 3 and leaves 1 and 2 null.
        if (p < colours_src_ || (p == 3 && alpha_src_)) {
            in.plane[p].data = src.data[p];
            in.plane[p].stride = src.stride[p];
            // ZIMG_BUFFER_MAX says the plane is fully in memory rather than a ring of lines, which
            // is also why the graph gets no row callbacks below.
            in.plane[p].mask = ZIMG_BUFFER_MAX;
        }
        if (p < colours_dst_ || (p == 3 && alpha_dst_)) {
            out.plane[p].data = dst.data[p];
            out.plane[p].stride = dst.stride[p];
            out.plane[p].mask = ZIMG_BUFFER_MAX;
        }
    }
    if (zimg_filter_graph_process(graph_, &in, &out, tmp_, nullptr, nullptr, nullptr, nullptr))
        return -EINVAL;
    return 0;
}

} // namespace zm::detail

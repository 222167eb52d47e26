// The format coverage map: what the descriptors say about each format, reduced to what the
// conversion paths need, and the formats no path can handle.
#include "scale/format_map.h"

#include <cerrno>
#include <cstring>

#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {
namespace {

// Sorts pixel formats into those the conversion paths can take and those refused with a reason,
// and condenses each accepted descriptor into a FormatTraits. Refusals by kind come first, then
// colour model, subsampling, depth and sample kind are derived in that order, since later values
// build on earlier ones. Column-tiled formats are refused by the main routine, and a separate
// lookup names the planar format that matches them.
bool name_starts(const PixelFormatDescriptor *desc, const char *prefix)
{
    return strncmp(desc->name, prefix, strlen(prefix)) == 0;
}

// Every component in its own plane, its samples as whole native little-endian words.
bool planes_are_native(const PixelFormatDescriptor *desc, int bytes)
{
    if (desc->flags & (PIXFMT_FLAG_BE | PIXFMT_FLAG_BITSTREAM | PIXFMT_FLAG_PAL))
        return false;
    // Catches components that share a plane. Planar 4:2:0 passes with one component in each of
    // three planes; interleaved chroma fails.
    bool used[4] = {};
    for (int c = 0; c < desc->nb_components; c++) {
        const ComponentDescriptor &comp = desc->comp[c];
        if (comp.shift || comp.offset || comp.step != bytes || used[comp.plane])
            return false;
        used[comp.plane] = true;
    }
    return true;
}

// Lets a refusal be a single return statement. The texts passed here are string literals, so the
// caller may keep the pointer and must not free it.
int refuse(const char **why, const char *text, int err)
{
    *why = text;
    return err;
}

} // namespace

int sand_planar_format(int fmt)
{
    switch (fmt) {
    case PIX_FMT_SAND128:
    case PIX_FMT_TLX4_8: return PIX_FMT_YUV420P;
    case PIX_FMT_SAND64_10:
    case PIX_FMT_TLX4_10: return PIX_FMT_YUV420P10LE;
    default: return -1;
    }
}

// Returns 0 with *t filled, or a negative code with *why set; *why is untouched on success.
// -EINVAL means an unknown format, -ENOSYS a known one that is not handled. The float size check
// comes after *t has been written, so its contents count only on success.
int format_traits(int fmt, bool is_output, FormatTraits *t, const char **why)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    if (!desc)
        return refuse(why, "unknown pixel format", -EINVAL);
    if (desc->flags & PIXFMT_FLAG_HWACCEL)
        return refuse(why, "hardware frames must be downloaded first (hwdownload)", -ENOSYS);
    if (pix_fmt_is_sand(fmt))
        return refuse(why, "column-tiled formats are only read, through de-tiling", -ENOSYS);
    if (desc->flags & PIXFMT_FLAG_BAYER)
        return refuse(why, "Bayer mosaics are not demosaiced", -ENOSYS);
    if (desc->flags & PIXFMT_FLAG_XYZ)
        return refuse(why, "XYZ pictures need a colour transform this library lacks", -ENOSYS);
    if (fmt == PIX_FMT_UYYVYY411)
        return refuse(why, "its luma samples are unevenly spaced", -ENOSYS);
    const bool paletted = desc->flags & PIXFMT_FLAG_PAL;
    if (paletted && is_output)
        return refuse(why, "paletted output needs a palette search", -ENOSYS);
    if (desc->nb_components == 0)
        return refuse(why, "the format has no components", -ENOSYS);

    *t = {};
    t->fmt = fmt;
    t->desc = desc;
    t->paletted = paletted;
    t->inverted = fmt == PIX_FMT_MONOW;
    // An alpha component makes the count even: 2 for grey with alpha, 4 for colour with alpha. A
    // palette keeps alpha in its entries, so its component count says nothing.
    t->alpha = (desc->flags & PIXFMT_FLAG_ALPHA) && (paletted || desc->nb_components % 2 == 0);
    const int colours = paletted ? 3 : desc->nb_components - (t->alpha ? 1 : 0);
    t->model = paletted || (desc->flags & PIXFMT_FLAG_RGB) ? ColorModel::Rgb
               : colours == 1                              ? ColorModel::Gray
                                                           : ColorModel::Yuv;
    t->log2_w = t->model == ColorModel::Yuv ? desc->log2_chroma_w : 0;
    t->log2_h = t->model == ColorModel::Yuv ? desc->log2_chroma_h : 0;
    // The deepest colour component decides, so 5-6-5 RGB gives 6. Alpha is left out, and a
    // palette's index is skipped because its entries have 8 bits per channel.
    for (int c = 0; c < (paletted ? 0 : colours); c++)
        t->depth = desc->comp[c].depth > t->depth ? desc->comp[c].depth : t->depth;
    if (paletted)
        t->depth = 8;
    const bool is_float = desc->flags & PIXFMT_FLAG_FLOAT;
    if (is_float && t->depth != 16 && t->depth != 32)
        return refuse(why, "floating-point samples of this size are not read", -ENOSYS);
    // Deeper integers than zimg takes are carried at 16 bits.
    if (!is_float && t->depth > 16)
        t->depth = 16;
    t->kind = !is_float ? SampleKind::Word : t->depth == 16 ? SampleKind::Half : SampleKind::Float;
    // Formats that name their range: the jpeg-range YUV family and every RGB format.
    t->full_range = t->model != ColorModel::Yuv || name_starts(desc, "yuvj");
    // Uses the depth after the cap, so a 32-bit integer format asks for 2-byte samples, fails the
    // step test and is not native. 10 bits give 2 bytes, 8 bits give 1.
    const int bytes = is_float ? t->depth / 8 : t->depth <= 8 ? 1 : 2;
    t->zimg_native = planes_are_native(desc, bytes) &&
                     (is_float || (t->depth >= 8 && t->depth <= 16));
    // Only directly usable 8-bit planes are Byte; other 8-bit layouts, such as interleaved ones,
    // stay Word.
    if (t->zimg_native && !is_float && t->depth == 8)
        t->kind = SampleKind::Byte;
    return 0;
}

} // namespace zm::detail

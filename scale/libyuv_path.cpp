// The table of libyuv conversions. libyuv names packed RGB formats by the order of a 32-bit
// little-endian word, so its "ARGB" is our bgra, "ABGR" our rgba, "BGRA" our argb, "RGBA" our
// abgr, "RGB24" our bgr24 and "RAW" our rgb24. Swapping the chroma planes and taking the
// mirrored constants turns an ARGB writer into an ABGR one.
#include "scale/libyuv_path.h"

#include <libyuv.h>

#include "scale/scale.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

// Picks and runs libyuv conversions that can replace the general path for common 8-bit formats.
// Each row of kPaths joins a source and destination format, a Match rule saying which matrices and
// ranges it is valid for, and an adapter that spreads a YuvJob over the argument list of one
// libyuv function. find_fast_path scans the table and hands back the row together with the colour
// constants and filter the job must carry; run_fast_path then calls the adapter. Three-plane
// resizes can instead be run one plane at a time through run_fast_plane. The table is constant, so
// the returned pointer stays valid.
enum class Match {
    YuvToRgb,        // any matrix and range libyuv has constants for
    YuvToRgbSwapped, // the same with the chroma planes exchanged
    Bt601Limited,    // fixed BT.601 limited-range arithmetic
    Bt601Full,
    SameYuv,         // YUV to YUV without a matrix: ranges and matrices must agree
    Rgb,             // RGB to RGB
    Resize,          // the same format, resized
};

using Kernel = int (*)(const YuvJob &);

// One row of the table. Formats say what the kernel can convert, match says under which colour
// settings its result is right.
struct FastPath {
    int src, dst;
    Match match;
    Kernel run;
};

namespace {

using C = libyuv::YuvConstants;

// The job holds the constants as an untyped pointer, so it must be the one find_fast_path
// delivered for this path. Only the matrix adapters read it.
const C *k(const YuvJob &j)
{
    return static_cast<const C *>(j.constants);
}

// Adapters from the job to libyuv's argument lists.
template <auto F> int planar_to_packed(const YuvJob &j)
{
    // The conversion adapters pass the source size alone, because none of them resizes; dst_w and
    // dst_h matter only to the scale functions below.
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2], j.src_stride[2],
             j.dst[0], j.dst_stride[0], k(j), j.src_w, j.src_h);
}
template <auto F> int planar_to_packed_swapped(const YuvJob &j)
{
    // Hands over plane 2 where libyuv expects U and plane 1 where it expects V. With mirrored
    // constants the writer then computes red where it would put blue, so a bgra writer produces
    // rgba.
    return F(j.src[0], j.src_stride[0], j.src[2], j.src_stride[2], j.src[1], j.src_stride[1],
             j.dst[0], j.dst_stride[0], k(j), j.src_w, j.src_h);
}
template <auto F> int semi_to_packed(const YuvJob &j)
{
    // Needs no swapped twin: the table exchanges the chroma by naming the NV21 function for an
    // nv12 source and the other way round.
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.dst[0], j.dst_stride[0],
             k(j), j.src_w, j.src_h);
}
template <auto F> int packed_to_packed(const YuvJob &j)
{
    // Also used for packed 4:2:2 formats, which keep everything in plane 0 just like RGB.
    return F(j.src[0], j.src_stride[0], j.dst[0], j.dst_stride[0], j.src_w, j.src_h);
}
template <auto F> int packed_to_planar(const YuvJob &j)
{
    // Destination planes are passed in the order Y, U, V, whether the source is RGB or packed YUV.
    return F(j.src[0], j.src_stride[0], j.dst[0], j.dst_stride[0], j.dst[1], j.dst_stride[1],
             j.dst[2], j.dst_stride[2], j.src_w, j.src_h);
}
template <auto F> int packed_to_semi(const YuvJob &j)
{
    return F(j.src[0], j.src_stride[0], j.dst[0], j.dst_stride[0], j.dst[1], j.dst_stride[1],
             j.src_w, j.src_h);
}
template <auto F> int planar_to_planar(const YuvJob &j)
{
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2], j.src_stride[2],
             j.dst[0], j.dst_stride[0], j.dst[1], j.dst_stride[1], j.dst[2], j.dst_stride[2],
             j.src_w, j.src_h);
}
template <auto F> int planar_to_semi(const YuvJob &j)
{
    // The interleaved chroma goes to destination plane 1; whether U or V comes first is settled by
    // the function given as F.
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2], j.src_stride[2],
             j.dst[0], j.dst_stride[0], j.dst[1], j.dst_stride[1], j.src_w, j.src_h);
}
template <auto F> int planar_to_yuy2(const YuvJob &j)
{
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2], j.src_stride[2],
             j.dst[0], j.dst_stride[0], j.src_w, j.src_h);
}
template <auto F> int semi_to_planar(const YuvJob &j)
{
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.dst[0], j.dst_stride[0],
             j.dst[1], j.dst_stride[1], j.dst[2], j.dst_stride[2], j.src_w, j.src_h);
}
template <auto F> int semi_to_semi(const YuvJob &j)
{
    return F(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.dst[0], j.dst_stride[0],
             j.dst[1], j.dst_stride[1], j.src_w, j.src_h);
}

// A 4-byte RGB reordering: byte positions of R, G, B and A in each layout.
struct Order {
    // Each value is a byte index from 0 to 3 within the pixel, and the four must differ, or
    // shuffle would leave some mask entries unset.
    uint8_t r, g, b, a;
};
constexpr Order kBgra{2, 1, 0, 3}, kRgba{0, 1, 2, 3}, kArgb{1, 2, 3, 0}, kAbgr{3, 2, 1, 0};

template <Order S, Order D> int shuffle(const YuvJob &j)
{
    alignas(16) uint8_t mask[16];
    for (int px = 0; px < 4; px++) {
        // The mask is indexed by destination byte and holds the source byte to fetch. From bgra to
        // rgba, red moves from byte 2 to byte 0, so the first pixel gets 2, 1, 0, 3 and the second
        // 6, 5, 4, 7. Sixteen entries cover four pixels.
        mask[4 * px + D.r] = static_cast<uint8_t>(4 * px + S.r);
        mask[4 * px + D.g] = static_cast<uint8_t>(4 * px + S.g);
        mask[4 * px + D.b] = static_cast<uint8_t>(4 * px + S.b);
        mask[4 * px + D.a] = static_cast<uint8_t>(4 * px + S.a);
    }
    return libyuv::ARGBShuffle(j.src[0], j.src_stride[0], j.dst[0], j.dst_stride[0], mask,
                               j.src_w, j.src_h);
}

libyuv::FilterMode mode(const YuvJob &j)
{
    // The filter travels as a plain int; filter_mode produced it from libyuv's own enum, so the
    // cast restores the same value.
    return static_cast<libyuv::FilterMode>(j.filter);
}
int scale_i420(const YuvJob &j)
{
    // Takes both sizes from the job. Limited and full range pictures share this adapter, as
    // resizing leaves the meaning of the sample values alone.
    return libyuv::I420Scale(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2],
                             j.src_stride[2], j.src_w, j.src_h, j.dst[0], j.dst_stride[0],
                             j.dst[1], j.dst_stride[1], j.dst[2], j.dst_stride[2], j.dst_w,
                             j.dst_h, mode(j));
}
int scale_i422(const YuvJob &j)
{
    return libyuv::I422Scale(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2],
                             j.src_stride[2], j.src_w, j.src_h, j.dst[0], j.dst_stride[0],
                             j.dst[1], j.dst_stride[1], j.dst[2], j.dst_stride[2], j.dst_w,
                             j.dst_h, mode(j));
}
int scale_i444(const YuvJob &j)
{
    return libyuv::I444Scale(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src[2],
                             j.src_stride[2], j.src_w, j.src_h, j.dst[0], j.dst_stride[0],
                             j.dst[1], j.dst_stride[1], j.dst[2], j.dst_stride[2], j.dst_w,
                             j.dst_h, mode(j));
}
int scale_nv12(const YuvJob &j)
{
    // Serves nv21 as well: U and V are scaled alike, so their order within the pair does not
    // matter.
    return libyuv::NV12Scale(j.src[0], j.src_stride[0], j.src[1], j.src_stride[1], j.src_w,
                             j.src_h, j.dst[0], j.dst_stride[0], j.dst[1], j.dst_stride[1],
                             j.dst_w, j.dst_h, mode(j));
}
int scale_argb(const YuvJob &j)
{
    // Used for all four 32-bit layouts, because every channel gets the same treatment and the byte
    // order is carried through.
    return libyuv::ARGBScale(j.src[0], j.src_stride[0], j.src_w, j.src_h, j.dst[0],
                             j.dst_stride[0], j.dst_w, j.dst_h, mode(j));
}
int scale_plane(const YuvJob &j)
{
    libyuv::ScalePlane(j.src[0], j.src_stride[0], j.src_w, j.src_h, j.dst[0], j.dst_stride[0],
                       j.dst_w, j.dst_h, mode(j));
    // run_fast_path takes zero as success.
    return 0;
}

using namespace libyuv;
// Short names for the rules in the table below. Rows marked YS pair a chroma-swapping call with
// mirrored constants, and the two only work together. RAWToRGB24 appears for both 24-bit
// directions because exchanging the first and third byte undoes itself. A row with equal source
// and destination is a resize; a row with different formats never resizes.
constexpr Match YR = Match::YuvToRgb, YS = Match::YuvToRgbSwapped, L6 = Match::Bt601Limited,
                F6 = Match::Bt601Full, SY = Match::SameYuv, RR = Match::Rgb, RS = Match::Resize;

// clang-format off
const FastPath kPaths[] = {
    // YUV to RGB, the matrix from the frame or the options.
#define YUV_TO_RGB(SRC, ARGB, RGB24)                                                       \
    {SRC, PIX_FMT_BGRA, YR, planar_to_packed<ARGB>}, {SRC, PIX_FMT_BGR0, YR, planar_to_packed<ARGB>}, \
    {SRC, PIX_FMT_RGBA, YS, planar_to_packed_swapped<ARGB>},                                   \
    {SRC, PIX_FMT_RGB0, YS, planar_to_packed_swapped<ARGB>},                                   \
    {SRC, PIX_FMT_BGR24, YR, planar_to_packed<RGB24>},                                         \
    {SRC, PIX_FMT_RGB24, YS, planar_to_packed_swapped<RGB24>}
    YUV_TO_RGB(PIX_FMT_YUV420P, I420ToARGBMatrix, I420ToRGB24Matrix),
    YUV_TO_RGB(PIX_FMT_YUVJ420P, I420ToARGBMatrix, I420ToRGB24Matrix),
    YUV_TO_RGB(PIX_FMT_YUV422P, I422ToARGBMatrix, I422ToRGB24Matrix),
    YUV_TO_RGB(PIX_FMT_YUVJ422P, I422ToARGBMatrix, I422ToRGB24Matrix),
    YUV_TO_RGB(PIX_FMT_YUV444P, I444ToARGBMatrix, I444ToRGB24Matrix),
    YUV_TO_RGB(PIX_FMT_YUVJ444P, I444ToARGBMatrix, I444ToRGB24Matrix),
#undef YUV_TO_RGB
    {PIX_FMT_YUV420P, PIX_FMT_ABGR, YR, planar_to_packed<I420ToRGBAMatrix>},
    {PIX_FMT_YUV420P, PIX_FMT_ARGB, YS, planar_to_packed_swapped<I420ToRGBAMatrix>},
    {PIX_FMT_YUV422P, PIX_FMT_ABGR, YR, planar_to_packed<I422ToRGBAMatrix>},
    {PIX_FMT_YUV422P, PIX_FMT_ARGB, YS, planar_to_packed_swapped<I422ToRGBAMatrix>},
    {PIX_FMT_NV12, PIX_FMT_BGRA, YR, semi_to_packed<NV12ToARGBMatrix>},
    {PIX_FMT_NV12, PIX_FMT_RGBA, YS, semi_to_packed<NV21ToARGBMatrix>},
    {PIX_FMT_NV12, PIX_FMT_BGR24, YR, semi_to_packed<NV12ToRGB24Matrix>},
    {PIX_FMT_NV12, PIX_FMT_RGB24, YS, semi_to_packed<NV21ToRGB24Matrix>},
    {PIX_FMT_NV21, PIX_FMT_BGRA, YR, semi_to_packed<NV21ToARGBMatrix>},
    {PIX_FMT_NV21, PIX_FMT_RGBA, YS, semi_to_packed<NV12ToARGBMatrix>},
    {PIX_FMT_NV21, PIX_FMT_BGR24, YR, semi_to_packed<NV21ToRGB24Matrix>},
    {PIX_FMT_NV21, PIX_FMT_RGB24, YS, semi_to_packed<NV12ToRGB24Matrix>},
    {PIX_FMT_YUYV422, PIX_FMT_BGRA, L6, packed_to_packed<YUY2ToARGB>},
    {PIX_FMT_UYVY422, PIX_FMT_BGRA, L6, packed_to_packed<UYVYToARGB>},

    // RGB to YUV: libyuv has BT.601 only.
    {PIX_FMT_BGRA, PIX_FMT_YUV420P, L6, packed_to_planar<ARGBToI420>},
    {PIX_FMT_BGRA, PIX_FMT_YUVJ420P, F6, packed_to_planar<ARGBToJ420>},
    {PIX_FMT_BGRA, PIX_FMT_YUV422P, L6, packed_to_planar<ARGBToI422>},
    {PIX_FMT_BGRA, PIX_FMT_YUVJ422P, F6, packed_to_planar<ARGBToJ422>},
    {PIX_FMT_BGRA, PIX_FMT_YUV444P, L6, packed_to_planar<ARGBToI444>},
    {PIX_FMT_BGRA, PIX_FMT_NV12, L6, packed_to_semi<ARGBToNV12>},
    {PIX_FMT_BGRA, PIX_FMT_NV21, L6, packed_to_semi<ARGBToNV21>},
    {PIX_FMT_BGRA, PIX_FMT_YUYV422, L6, packed_to_packed<ARGBToYUY2>},
    {PIX_FMT_BGRA, PIX_FMT_UYVY422, L6, packed_to_packed<ARGBToUYVY>},
    {PIX_FMT_RGBA, PIX_FMT_YUV420P, L6, packed_to_planar<ABGRToI420>},
    {PIX_FMT_RGBA, PIX_FMT_YUVJ420P, F6, packed_to_planar<ABGRToJ420>},
    {PIX_FMT_RGBA, PIX_FMT_YUVJ422P, F6, packed_to_planar<ABGRToJ422>},
    {PIX_FMT_RGBA, PIX_FMT_NV12, L6, packed_to_semi<ABGRToNV12>},
    {PIX_FMT_RGBA, PIX_FMT_NV21, L6, packed_to_semi<ABGRToNV21>},
    {PIX_FMT_ARGB, PIX_FMT_YUV420P, L6, packed_to_planar<BGRAToI420>},
    {PIX_FMT_ABGR, PIX_FMT_YUV420P, L6, packed_to_planar<RGBAToI420>},
    {PIX_FMT_BGR24, PIX_FMT_YUV420P, L6, packed_to_planar<RGB24ToI420>},
    {PIX_FMT_BGR24, PIX_FMT_YUVJ420P, F6, packed_to_planar<RGB24ToJ420>},
    {PIX_FMT_RGB24, PIX_FMT_YUV420P, L6, packed_to_planar<RAWToI420>},
    {PIX_FMT_RGB24, PIX_FMT_YUVJ420P, F6, packed_to_planar<RAWToJ420>},

    // YUV layouts, no arithmetic.
    {PIX_FMT_YUV420P, PIX_FMT_NV12, SY, planar_to_semi<I420ToNV12>},
    {PIX_FMT_YUV420P, PIX_FMT_NV21, SY, planar_to_semi<I420ToNV21>},
    {PIX_FMT_NV12, PIX_FMT_YUV420P, SY, semi_to_planar<NV12ToI420>},
    {PIX_FMT_NV21, PIX_FMT_YUV420P, SY, semi_to_planar<NV21ToI420>},
    {PIX_FMT_NV21, PIX_FMT_NV12, SY, semi_to_semi<NV21ToNV12>},
    {PIX_FMT_YUV420P, PIX_FMT_YUYV422, SY, planar_to_yuy2<I420ToYUY2>},
    {PIX_FMT_YUV420P, PIX_FMT_UYVY422, SY, planar_to_yuy2<I420ToUYVY>},
    {PIX_FMT_YUV422P, PIX_FMT_YUYV422, SY, planar_to_yuy2<I422ToYUY2>},
    {PIX_FMT_YUV422P, PIX_FMT_UYVY422, SY, planar_to_yuy2<I422ToUYVY>},
    {PIX_FMT_YUYV422, PIX_FMT_YUV420P, SY, packed_to_planar<YUY2ToI420>},
    {PIX_FMT_UYVY422, PIX_FMT_YUV420P, SY, packed_to_planar<UYVYToI420>},
    {PIX_FMT_YUYV422, PIX_FMT_YUV422P, SY, packed_to_planar<YUY2ToI422>},
    {PIX_FMT_UYVY422, PIX_FMT_YUV422P, SY, packed_to_planar<UYVYToI422>},
    {PIX_FMT_YUYV422, PIX_FMT_NV12, SY, packed_to_semi<YUY2ToNV12>},
    {PIX_FMT_UYVY422, PIX_FMT_NV12, SY, packed_to_semi<UYVYToNV12>},
    {PIX_FMT_YUV422P, PIX_FMT_YUV420P, SY, planar_to_planar<I422ToI420>},
    {PIX_FMT_YUV444P, PIX_FMT_YUV420P, SY, planar_to_planar<I444ToI420>},
    {PIX_FMT_YUV420P, PIX_FMT_YUV422P, SY, planar_to_planar<I420ToI422>},
    {PIX_FMT_YUV420P, PIX_FMT_YUV444P, SY, planar_to_planar<I420ToI444>},
    {PIX_FMT_YUV422P, PIX_FMT_YUV444P, SY, planar_to_planar<I422ToI444>},
    {PIX_FMT_YUV444P, PIX_FMT_NV12, SY, planar_to_semi<I444ToNV12>},

    // RGB reorderings.
    {PIX_FMT_BGRA, PIX_FMT_RGBA, RR, shuffle<kBgra, kRgba>},
    {PIX_FMT_BGRA, PIX_FMT_ARGB, RR, shuffle<kBgra, kArgb>},
    {PIX_FMT_BGRA, PIX_FMT_ABGR, RR, shuffle<kBgra, kAbgr>},
    {PIX_FMT_RGBA, PIX_FMT_BGRA, RR, shuffle<kRgba, kBgra>},
    {PIX_FMT_RGBA, PIX_FMT_ARGB, RR, shuffle<kRgba, kArgb>},
    {PIX_FMT_RGBA, PIX_FMT_ABGR, RR, shuffle<kRgba, kAbgr>},
    {PIX_FMT_ARGB, PIX_FMT_BGRA, RR, shuffle<kArgb, kBgra>},
    {PIX_FMT_ARGB, PIX_FMT_RGBA, RR, shuffle<kArgb, kRgba>},
    {PIX_FMT_ARGB, PIX_FMT_ABGR, RR, shuffle<kArgb, kAbgr>},
    {PIX_FMT_ABGR, PIX_FMT_BGRA, RR, shuffle<kAbgr, kBgra>},
    {PIX_FMT_ABGR, PIX_FMT_RGBA, RR, shuffle<kAbgr, kRgba>},
    {PIX_FMT_ABGR, PIX_FMT_ARGB, RR, shuffle<kAbgr, kArgb>},
    {PIX_FMT_BGRA, PIX_FMT_BGR24, RR, packed_to_packed<ARGBToRGB24>},
    {PIX_FMT_BGRA, PIX_FMT_RGB24, RR, packed_to_packed<ARGBToRAW>},
    {PIX_FMT_BGR24, PIX_FMT_BGRA, RR, packed_to_packed<RGB24ToARGB>},
    {PIX_FMT_RGB24, PIX_FMT_BGRA, RR, packed_to_packed<RAWToARGB>},
    {PIX_FMT_RGB24, PIX_FMT_ABGR, RR, packed_to_packed<RAWToRGBA>},
    {PIX_FMT_RGB24, PIX_FMT_BGR24, RR, packed_to_packed<RAWToRGB24>},
    {PIX_FMT_BGR24, PIX_FMT_RGB24, RR, packed_to_packed<RAWToRGB24>},

    // Resizes within one format.
    {PIX_FMT_YUV420P, PIX_FMT_YUV420P, RS, scale_i420},
    {PIX_FMT_YUVJ420P, PIX_FMT_YUVJ420P, RS, scale_i420},
    {PIX_FMT_YUV422P, PIX_FMT_YUV422P, RS, scale_i422},
    {PIX_FMT_YUVJ422P, PIX_FMT_YUVJ422P, RS, scale_i422},
    {PIX_FMT_YUV444P, PIX_FMT_YUV444P, RS, scale_i444},
    {PIX_FMT_YUVJ444P, PIX_FMT_YUVJ444P, RS, scale_i444},
    {PIX_FMT_NV12, PIX_FMT_NV12, RS, scale_nv12},
    {PIX_FMT_NV21, PIX_FMT_NV21, RS, scale_nv12},
    {PIX_FMT_BGRA, PIX_FMT_BGRA, RS, scale_argb},
    {PIX_FMT_RGBA, PIX_FMT_RGBA, RS, scale_argb},
    {PIX_FMT_ARGB, PIX_FMT_ARGB, RS, scale_argb},
    {PIX_FMT_ABGR, PIX_FMT_ABGR, RS, scale_argb},
    {PIX_FMT_GRAY, PIX_FMT_GRAY, RS, scale_plane},
};
// clang-format on

bool is_bt601(int matrix)
{
    // The two standards have separate codes but the same matrix coefficients, so either one may
    // use libyuv's BT.601 arithmetic.
    return matrix == COLOR_SPACE_BT470BG || matrix == COLOR_SPACE_SMPTE170M;
}

// libyuv's constants for YUV -> RGB with the matrix and range, mirrored for swapped chroma.
const C *yuv_constants(int matrix, bool full, bool swapped)
{
    // The full-range sets are the JPEG, F709 and V2020 ones; I601, H709 and plain 2020 are limited
    // range. Choosing the wrong one would shift black and white levels rather than fail.
    if (is_bt601(matrix))
        return full ? (swapped ? &kYvuJPEGConstants : &kYuvJPEGConstants)
                    : (swapped ? &kYvuI601Constants : &kYuvI601Constants);
    if (matrix == COLOR_SPACE_BT709)
        return full ? (swapped ? &kYvuF709Constants : &kYuvF709Constants)
                    : (swapped ? &kYvuH709Constants : &kYuvH709Constants);
    if (matrix == COLOR_SPACE_BT2020_NCL)
        return full ? (swapped ? &kYvuV2020Constants : &kYuvV2020Constants)
                    : (swapped ? &kYvu2020Constants : &kYuv2020Constants);
    // Any other matrix has no constants here. matches turns the null into a refusal, so the caller
    // has to settle on a matrix before asking for one of these paths.
    return nullptr;
}

int filter_mode(int kernel)
{
    // The kernel is compared as a whole value, so one combined with further bits ends in the
    // default case. The -1 makes find_fast_path give up at once, since libyuv has no equivalent
    // filter.
    switch (kernel) {
    case SCALE_POINT: return kFilterNone;
    case SCALE_FAST_BILINEAR:
    case SCALE_BILINEAR: return kFilterBilinear;
    case SCALE_AREA: return kFilterBox;
    default: return -1;
    }
}

bool matches(const FastPath &p, const FastQuery &q, const void **constants)
{
    // Only the two matrix rules write to *constants; the others leave the caller's value as it
    // was.
    switch (p.match) {
    case Match::YuvToRgb:
    case Match::YuvToRgbSwapped:
        *constants = yuv_constants(q.src_matrix, q.src_full, p.match == Match::YuvToRgbSwapped);
        // A null here means the formats fit but the matrix does not.
        return *constants != nullptr;
    case Match::Bt601Limited:
    case Match::Bt601Full: return false; // decided by find_fast_path
    // These kernels only move or resample YUV values, so a change of range or matrix would go
    // unapplied; such a request has to take another path.
    case Match::SameYuv: return q.src_full == q.dst_full && q.src_matrix == q.dst_matrix;
    case Match::Rgb: return true;
    // Scaling carries the sample values over in the same range, so a range change is refused here
    // too.
    case Match::Resize: return q.src_full == q.dst_full;
    }
    return false;
}

} // namespace

const FastPath *find_fast_path(const FastQuery &q, const void **constants, int *filter)
{
    *filter = q.resize ? filter_mode(q.kernel) : 0;
    // On this return *filter stays at -1. Without a resize it is 0 and the kernel is not looked
    // at, so an unsupported kernel does not block a plain conversion.
    if (*filter < 0)
        return nullptr;
    for (const FastPath &p : kPaths) {
        // Resize rows serve only resizing queries and all others only same-size ones. Turning
        // yuv420p into bgra at a new size therefore finds nothing, and neither does an unchanged
        // format at an unchanged size.
        if (p.src != q.src_fmt || p.dst != q.dst_fmt || (p.match == Match::Resize) != q.resize)
            continue;
        if (p.match == Match::Bt601Limited || p.match == Match::Bt601Full) {
            // YUV -> RGB with fixed arithmetic checks the source, RGB -> YUV the destination.
            const bool from_yuv = q.src_fmt == PIX_FMT_YUYV422 || q.src_fmt == PIX_FMT_UYVY422;
            // The matrix and range that count are those of the YUV side; RGB has no matrix of its
            // own to compare. The packed 4:2:2 formats are the only YUV sources among the
            // fixed-arithmetic rows.
            const int matrix = from_yuv ? q.src_matrix : q.dst_matrix;
            const bool full = from_yuv ? q.src_full : q.dst_full;
            // bgra to yuv420p is accepted for a BT.601 limited-range destination. If the
            // destination is marked full range, the row is skipped, because the kernel would still
            // write limited range.
            if (is_bt601(matrix) && full == (p.match == Match::Bt601Full))
                return &p;
            continue;
        }
        if (matches(p, q, constants))
            return &p;
    }
    // Null tells the caller to use another path.
    return nullptr;
}

int run_fast_path(const FastPath *path, const YuvJob &job)
{
    // Whatever non-zero code libyuv returns becomes one negative error, so callers need to check
    // only the sign.
    return path->run(job) ? -22 : 0;
}

bool fast_path_is_rowwise(const FastPath *path)
{
    // A conversion keeps the picture height, so its output rows come from source rows at the same
    // position. A resize mixes rows across the picture according to both heights, so it does not
    // have this property.
    return path->match != Match::Resize;
}

namespace {

// Chroma shifts of the planar resizes, which libyuv runs plane by plane.
bool planar_resize(const FastPath *path, int *log2_w, int *log2_h)
{
    // Tells the layouts apart by their adapter, so the limited and full-range rows of one
    // subsampling are covered together. Semi-planar, packed and grey resizes return false and
    // leave the shifts unset.
    if (path->run == scale_i420)
        *log2_w = *log2_h = 1;
    else if (path->run == scale_i422)
        *log2_w = 1, *log2_h = 0;
    else if (path->run == scale_i444)
        *log2_w = *log2_h = 0;
    else
        return false;
    return true;
}

int chroma(int size, int log2)
{
    // Rounds up, so an odd size keeps its last chroma sample: 5 with log2 1 gives (5 + 1) >> 1 =
    // 3.
    return (size + (1 << log2) - 1) >> log2;
}

} // namespace

int fast_path_planes(const FastPath *path)
{
    int lw, lh;
    // Zero means the path cannot be split by plane and has to go through run_fast_path as a whole.
    return planar_resize(path, &lw, &lh) ? 3 : 0;
}

int run_fast_plane(const FastPath *path, const YuvJob &job, int plane)
{
    int lw = 0, lh = 0;
    // Checking the path first also fills in the shifts. A path that is not a planar resize, or a
    // plane outside 0 to 2, is an error and nothing is written.
    if (!planar_resize(path, &lw, &lh) || plane < 0 || plane > 2)
        return -22;
    // Luma is never subsampled, so the shifts apply to planes 1 and 2 only. Scaling 4:2:0 from
    // 1921x1081 reads plane 0 at that size and the chroma planes at 961x541. Each call touches a
    // single plane, so the three can run in any order.
    if (!plane)
        lw = lh = 0;
    // The sizes libyuv's three-plane calls give each plane, so the picture is the same.
    libyuv::ScalePlane(job.src[plane], job.src_stride[plane], chroma(job.src_w, lw),
                       chroma(job.src_h, lh), job.dst[plane], job.dst_stride[plane],
                       chroma(job.dst_w, lw), chroma(job.dst_h, lh), mode(job));
    return 0;
}

} // namespace zm::detail

// The scaling context: configuration from frames or options, the choice of path, and the bands
// of rows the paths run in.
#include "scale/scale.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <zimg.h>

#include "scale/format_map.h"
#include "scale/general_path.h"
#include "scale/libyuv_path.h"
#include "scale/output_pool.h"
#include "scale/scale_internal.h"
#include "scale/slice_threads.h"
#include "scale/zimg_stage.h"
#include "util/buffer/buffer.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/color_props.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/sand_frame.h"

using namespace zm::detail;

namespace {

// Limits auto_threads() only; a thread count set in the context is used as it is.
constexpr int kMaxAutoThreads = 16;
// Lower bound on the rows per band in split_rows: a picture of 40 rows is cut into at most 2
// bands, since 40 / 16 is 2.
constexpr int kMinBandRows = 16;
// Bands per thread where rows convert independently: workers take them as they come free, so
// one slow core (a loaded machine) holds up a quarter band rather than a whole one.
constexpr int kBandsPerThread = 4;
// Rows a band converts beyond its own on each side: more than the widest filter reads.
constexpr int kOverlapRows = 32;
// Alignment asked for both the pooled destination frames and the de-tiled source.
constexpr int kFrameAlign = 64;
// Work rows a band unpacks, converts and packs in one go: small enough to stay in the cache.
constexpr int64_t kCacheBandBytes = 256 * 1024;

// What a configuration depends on: a new frame with the same key reuses it.
struct Key {
    // The flags, thread count, matrix and range options are not part of the key. They are read
    // only while configuring, so a change to them takes hold at the next reconfiguration.
    int src_fmt, dst_fmt;
    int src_w, src_h, dst_w, dst_h;
    int src_space, dst_space, src_range, dst_range, chroma_location;
    bool operator==(const Key &) const = default;
};

// Rows y0 up to but not including y1. In plane jobs the entries do not split the picture: each
// spans the full height and its index is the plane number.
struct Band {
    int y0, y1; // destination rows (source rows for unpacking)
};

} // namespace

// What one configuration derives from its Key, together with the frame in progress. configure()
// deletes it and builds a new one when the key changes, carrying over just `forced` and `outputs`,
// so a pointer or reference into it must not be kept across a call that may reconfigure.
struct ScaleState {
    Key key{};
    ScalePath forced = ScalePath::Auto;
    // Auto here means that there is no usable configuration, which is what is_configured() tests.
    ScalePath path = ScalePath::Auto;
    FormatTraits src{}, dst{};
    int src_matrix = 0, dst_matrix = 0;
    bool src_full = false, dst_full = false;
    // A native side is read or written by zimg straight in the frame's planes; the other kind goes
    // through work_src or work_dst.
    bool src_native = false, dst_native = false;
    bool alpha_through = false; // zimg converts the alpha plane
    bool row_mode = false;      // destination row y depends on source row y only
    bool overlap = false;       // rows map one to one but filters reach across them
    bool fused = false;         // each band unpacks, converts and packs its own rows
    int plane_jobs = 0;         // a libyuv resize run as one job per plane
    // Sizes rounded up to whole chroma samples. The zimg graphs and destination bands count in
    // these, while pack_rows and unpack_rows are kept to the real picture.
    int src_pad_w = 0, src_pad_h = 0, dst_pad_w = 0, dst_pad_h = 0;
    ZimgSide zsrc{}, zdst{};
    ZimgKernel kernel{};

    // Set by find_fast_path and used only on the libyuv path, where run_fast_rows hands the
    // constants and filter on in its job.
    const FastPath *fast = nullptr;
    const void *constants = nullptr;
    int filter = 0;

    WorkImage work_src, work_dst;
    std::unique_ptr<ZimgStage[]> stages;
    // src_bands serve the separate unpacking pass. dst_bands drive the conversion, and stages[b]
    // is the graph built for dst_bands[b].
    std::unique_ptr<Band[]> src_bands, dst_bands;
    std::unique_ptr<Band[]> spans;             // with overlap: the rows each band converts
    std::unique_ptr<WorkImage[]> span_images;  // and where it converts them
    int nb_src_bands = 0, nb_dst_bands = 0;
    SliceThreads threads;
    int thread_count = 0;
    // Planar copy of a sand source. It is allocated at the first such frame and refilled for the
    // following ones until the state is replaced.
    Frame *detiled = nullptr;
    std::unique_ptr<OutputPool> outputs; // kept across reconfigurations

    // The frame being converted.
    const Frame *cur_src = nullptr;
    // Non-null while a frame is open; scale_send_slice and scale_frame_end rely on that to know
    // whether there is something to do.
    Frame *cur_dst = nullptr;
    // Source rows received so far. The next slice must start exactly here.
    int slice_rows_done = 0;
    int error = 0;

    ~ScaleState() { frame_free(&detiled); }
};

namespace {

// A state can exist without being usable: after a failed configure() and after scale_force_path()
// its path is Auto.
bool is_configured(const ScaleContext *ctx)
{
    return ctx->state && ctx->state->path != ScalePath::Auto;
}

const char *path_name(ScalePath p)
{
    switch (p) {
    case ScalePath::Copy: return "copy";
    case ScalePath::Libyuv: return "libyuv";
    case ScalePath::Zimg: return "zimg";
    case ScalePath::General: return "general";
    default: return nullptr;
    }
}

int round_up(int v, int align)
{
    // Works for any positive alignment, not just powers of two: 35 rounded to 16 gives (35 + 15) /
    // 16 * 16 = 48.
    return (v + align - 1) / align * align;
}

int chroma_rows(int rows, int log2)
{
    // Shifting the negated count rounds up instead of down, so an odd last row keeps its chroma: 5
    // rows at log2 1 give -5 >> 1 = -3, hence 3 chroma rows.
    return -((-rows) >> log2);
}

// --- Colour properties -------------------------------------------------------------------

bool matrix_supported(int m)
{
    return m == COLOR_SPACE_BT709 || m == COLOR_SPACE_FCC || m == COLOR_SPACE_BT470BG ||
           m == COLOR_SPACE_SMPTE170M || m == COLOR_SPACE_SMPTE240M ||
           m == COLOR_SPACE_YCGCO || m == COLOR_SPACE_BT2020_NCL;
}

// The matrix of one side: the option, else the frame's, else `fallback`.
int pick_matrix(int option, int frame_value, int fallback)
{
    // An option set to "unspecified" counts as no choice, just like the automatic value.
    if (option != SCALE_MATRIX_AUTO && option != COLOR_SPACE_UNSPECIFIED)
        return option;
    // An RGB tag names no YUV matrix, so on a YUV side it would be useless; it is treated as
    // missing, as are reserved and negative values.
    if (frame_value == COLOR_SPACE_UNSPECIFIED || frame_value == COLOR_SPACE_RGB ||
        frame_value == COLOR_SPACE_RESERVED || frame_value < 0)
        return fallback;
    return frame_value;
}

int pick_range(int option, int frame_value)
{
    if (option != SCALE_RANGE_AUTO && option != COLOR_RANGE_UNSPECIFIED)
        return option;
    // A tag other than TV or PC is reduced to unspecified, so resolve_full has three cases to tell
    // apart.
    return frame_value == COLOR_RANGE_TV || frame_value == COLOR_RANGE_PC
               ? frame_value
               : COLOR_RANGE_UNSPECIFIED;
}

// Full range for RGB; for YUV the given range or the format's; grey without a range follows
// the other side when that is YUV (grey from yuv420p is its luma unchanged).
bool resolve_full(const FormatTraits &t, int range, const FormatTraits &other, int other_range)
{
    if (t.model == ColorModel::Rgb)
        return true;
    if (range != COLOR_RANGE_UNSPECIFIED)
        return range == COLOR_RANGE_PC;
    // When neither side names a range, the YUV format's own default decides for the grey side too,
    // which keeps the two in step and the luma unscaled.
    if (t.model == ColorModel::Gray && other.model == ColorModel::Yuv)
        return other_range != COLOR_RANGE_UNSPECIFIED ? other_range == COLOR_RANGE_PC
                                                      : other.full_range;
    return t.full_range;
}

// --- Kernels -------------------------------------------------------------------------------

int lowest_kernel(int flags)
{
    // k & -k keeps the lowest set bit, so several kernel flags together resolve to one: binary
    // 1100 gives 0100. With no kernel bit set the answer is bicubic.
    const int k = flags & SCALE_KERNEL_MASK;
    return k ? k & -k : SCALE_BICUBIC;
}

double param_or(double v, double fallback)
{
    return v == SCALE_PARAM_DEFAULT ? fallback : v;
}

// Maps the context's kernel flag and parameters to zimg filters. Luma is settled in the switch;
// the chroma filter starts as bilinear and is changed afterwards according to whether the picture
// is resized and how exact the chroma should be.
ZimgKernel zimg_kernel(const ScaleContext *ctx, bool resize)
{
    const int kernel = lowest_kernel(ctx->flags);
    // NAN marks a filter parameter that was not set. The cases below fill in a number only where
    // the kernel or the caller names one.
    ZimgKernel k{ZIMG_RESIZE_BICUBIC, ZIMG_RESIZE_BILINEAR, NAN, NAN, ZIMG_DITHER_NONE};
    switch (kernel) {
    case SCALE_POINT: k.filter = ZIMG_RESIZE_POINT; break;
    case SCALE_FAST_BILINEAR:
    case SCALE_BILINEAR:
    case SCALE_AREA: k.filter = ZIMG_RESIZE_BILINEAR; break;
    case SCALE_GAUSS: // a smooth cubic (B-spline) stands in for the Gaussian
        k.filter = ZIMG_RESIZE_BICUBIC;
        k.param_a = 1;
        k.param_b = 0;
        break;
    // Sinc is approximated by a Lanczos filter with 8 taps, and ctx->param is not consulted for
    // it.
    case SCALE_SINC: k.filter = ZIMG_RESIZE_LANCZOS; k.param_a = 8; break;
    // The caller's first parameter sets the number of taps; without one it is 3.
    case SCALE_LANCZOS: k.filter = ZIMG_RESIZE_LANCZOS; k.param_a = param_or(ctx->param[0], 3); break;
    case SCALE_SPLINE: k.filter = ZIMG_RESIZE_SPLINE36; break;
    default: // bicubic, bicublin, experimental
        k.filter = ZIMG_RESIZE_BICUBIC;
        k.param_a = param_or(ctx->param[0], NAN);
        k.param_b = param_or(ctx->param[1], NAN);
        break;
    }
    // Either flag makes chroma use the luma filter even when the size stays the same, where only
    // the chroma subsampling may change.
    const bool full_chroma = ctx->flags & (SCALE_FULL_CHR_H_INT | SCALE_ACCURATE_RND);
    // Point sampling applies to chroma in all cases, so no new chroma values are blended. Bicublin
    // keeps the bilinear chroma it started with, as its luma alone is cubic.
    if (kernel == SCALE_POINT)
        k.filter_uv = ZIMG_RESIZE_POINT;
    else if ((resize || full_chroma) && kernel != SCALE_BICUBLIN)
        k.filter_uv = k.filter;
    if (kernel == SCALE_LANCZOS || kernel == SCALE_SINC || kernel == SCALE_GAUSS) {
        // zimg reads the taps or the cubic parameters only for the luma filter's kind.
        if (!resize && !full_chroma)
            k.filter_uv = ZIMG_RESIZE_BILINEAR;
    }
    if (ctx->flags & SCALE_ERROR_DIFFUSION)
        k.dither = ZIMG_DITHER_ERROR_DIFFUSION;
    return k;
}

// --- Bands ---------------------------------------------------------------------------------

int auto_threads()
{
    // hardware_concurrency() may return 0 when the count is unknown; that becomes one thread.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > kMaxAutoThreads ? kMaxAutoThreads : static_cast<int>(n);
}

int row_bands(int threads)
{
    // A single thread gains nothing from smaller bands here, so it gets one. Eight threads get 32.
    return threads > 1 ? threads * kBandsPerThread : 1;
}

// Splits `rows` into at most `wanted` bands whose starts are multiples of `align`.
int split_rows(int rows, int wanted, int align, std::unique_ptr<Band[]> &out)
{
    // The number of bands returned may be smaller than wanted, and callers must size their arrays
    // from it. For 1080 rows, 32 wanted and align 2, the limit is 1080 / 16 = 67 and the count
    // stays 32.
    int count = wanted;
    const int max_bands = rows / (kMinBandRows > align ? kMinBandRows : align);
    if (count > max_bands)
        count = max_bands;
    // A picture shorter than the minimum band gives max_bands = 0, yet it still needs one band to
    // be converted.
    if (count < 1)
        count = 1;
    out.reset(new (std::nothrow) Band[count]);
    if (!out)
        return -ENOMEM;
    int y = 0;
    for (int i = 0; i < count; i++) {
        // Ends are computed from the total rather than by adding a band height, so rounding does
        // not pile up. For 100 rows, 3 bands and align 2 the ends are 34, 66 and 100. The last end
        // is the row count itself, aligned or not. A share is never smaller than align when there
        // are several bands, so rounding up leaves none of them empty.
        int end = i + 1 == count ? rows : round_up(rows * (i + 1) / count, align);
        if (end > rows)
            end = rows;
        out[i] = {y, end};
        y = end;
    }
    return count;
}

// Planes of a frame as zimg sees them: colour components in order, alpha at index 3.
ImagePlanes frame_planes(const FormatTraits &t, uint8_t *const data[4], const int linesize[4])
{
    ImagePlanes p{};
    const int colours = t.model == ColorModel::Gray ? 1 : 3;
    for (int c = 0; c < colours; c++) {
        // Planes are looked up through the component table, so a format that stores its colour
        // planes in another order still comes out in component order.
        p.data[c] = data[t.desc->comp[c].plane];
        p.stride[c] = linesize[t.desc->comp[c].plane];
    }
    // Alpha is the component after the colours: index 1 for grey, 3 for the others. It moves to
    // slot 3 in both cases, where the later code expects it.
    if (t.alpha) {
        p.data[3] = data[t.desc->comp[colours].plane];
        p.stride[3] = linesize[t.desc->comp[colours].plane];
    }
    return p;
}

ImagePlanes offset_rows(const ImagePlanes &in, int y, int log2_h)
{
    // Moves the plane pointers down to picture row y, with planes 1 and 2 moved by the subsampled
    // row: y = 34 at log2_h 1 moves them 17 rows. y must be a multiple of 1 << log2_h, or luma and
    // chroma would start at different places. Absent planes stay null.
    ImagePlanes p = in;
    for (int i = 0; i < 4; i++)
        if (p.data[i])
            p.data[i] += (i == 1 || i == 2 ? y >> log2_h : y) * p.stride[i];
    return p;
}

// --- Configuration ----------------------------------------------------------------------

int refuse_format(void *ctx, int fmt, bool output, const char *why, int err)
{
    // The name lookup can fail for an unknown format, so a substitute is printed. The error code
    // is returned unchanged to let callers log and return in one statement.
    const char *name = pix_fmt_name(fmt);
    log_message(ctx, LOG_ERROR, "Unsupported %s pixel format %s: %s\n",
                output ? "output" : "input", name ? name : "(none)", why);
    return err;
}

int check_sizes(void *ctx, const Key &k)
{
    if (k.src_w <= 0 || k.src_h <= 0 || k.dst_w <= 0 || k.dst_h <= 0) {
        log_message(ctx, LOG_ERROR, "Invalid size %dx%d -> %dx%d\n", k.src_w, k.src_h, k.dst_w,
                    k.dst_h);
        return -EINVAL;
    }
    // Work planes hold up to four 4-byte samples per padded pixel.
    const int64_t limit = INT_MAX / 16;
    // Adding 4 leaves room for the rounding up to whole chroma samples, and the 64-bit product
    // cannot wrap before it is compared. 8192x8192 counts as 8196 * 8196 = 67174416 pixels and is
    // within the limit of 134217727; 16384x8192 is not.
    for (int64_t pixels : {int64_t(k.src_w + 4) * (k.src_h + 4), int64_t(k.dst_w + 4) * (k.dst_h + 4)})
        if (pixels > limit) {
            log_message(ctx, LOG_ERROR, "Picture size %dx%d -> %dx%d is too large\n", k.src_w,
                        k.src_h, k.dst_w, k.dst_h);
            return -EINVAL;
        }
    int ret = av_image_check_size(static_cast<unsigned>(k.src_w), static_cast<unsigned>(k.src_h),
                                  0, ctx);
    if (ret >= 0)
        ret = av_image_check_size(static_cast<unsigned>(k.dst_w),
                                  static_cast<unsigned>(k.dst_h), 0, ctx);
    return ret;
}

// Decides whether a plain copy gives the right result. The matrices matter only for YUV, since RGB
// and grey samples do not depend on one. For a sand source s.src is already the planar format, so
// writing that same format is a copy after de-tiling.
bool same_picture_format(const ScaleState &s)
{
    const bool yuv = s.src.model == ColorModel::Yuv;
    return s.src.fmt == s.dst.fmt && s.key.src_w == s.key.dst_w && s.key.src_h == s.key.dst_h &&
           s.src_full == s.dst_full && (!yuv || s.src_matrix == s.dst_matrix);
}

int choose_fast_path(const ScaleContext *ctx, ScaleState &s)
{
    // Both flags ask for exact results, so the libyuv table is not consulted and the conversion
    // falls through to zimg.
    if (ctx->flags & (SCALE_ACCURATE_RND | SCALE_BITEXACT))
        return 0;
    FastQuery q{s.src.fmt, s.dst.fmt, s.key.src_w != s.key.dst_w || s.key.src_h != s.key.dst_h,
                lowest_kernel(ctx->flags), s.src_matrix, s.dst_matrix, s.src_full, s.dst_full};
    // Besides the path, the lookup fills in the matrix constants and the resize filter that
    // run_fast_rows later puts into its jobs.
    s.fast = find_fast_path(q, &s.constants, &s.filter);
    return s.fast != nullptr;
}

ZimgSide zimg_side(const FormatTraits &t, bool native, int w, int h, bool both_grey,
                   int matrix, bool full, int chroma_loc)
{
    ZimgSide z{};
    // Grey paired with a colour format is described as the luma of a YUV picture, which lets one
    // graph cover both sides. Only grey to grey is run as a single plane.
    z.model = both_grey ? ColorModel::Gray : t.model == ColorModel::Gray ? ColorModel::Yuv : t.model;
    // Float and half samples keep their kind even in work planes; the widening below is for
    // integers. There a 5-bit component becomes 8-bit bytes, while a 10-bit one stays 10 bits deep
    // in 16-bit words.
    if (native || t.kind == SampleKind::Float || t.kind == SampleKind::Half) {
        z.kind = t.kind;
        z.depth = t.kind == SampleKind::Float ? 32 : t.kind == SampleKind::Half ? 16 : t.depth;
    } else {
        // Shallow components (mono, rgb565, bgr4) are widened to 8 bits.
        z.depth = t.depth < 8 ? 8 : t.depth;
        z.kind = z.depth == 8 ? SampleKind::Byte : SampleKind::Word;
    }
    z.width = w;
    z.height = h;
    z.log2_w = t.log2_w;
    z.log2_h = t.log2_h;
    z.matrix = matrix;
    z.full_range = full;
    z.chroma_location = chroma_loc;
    return z;
}

// Gives a work image the same layout as the zimg side it stands for. Alpha is passed separately
// because the destination work image can need an alpha plane that zimg does not write.
void setup_work(WorkImage &w, const ZimgSide &z, bool alpha)
{
    w.kind = z.kind;
    w.depth = z.depth;
    w.width = z.width;
    w.height = z.height;
    w.log2_w = z.log2_w;
    w.log2_h = z.log2_h;
    w.colours = z.model == ColorModel::Gray ? 1 : 3;
    w.alpha = alpha;
}

// Geometry of the zimg conversion: padding, native planes, bands and one graph per band.
int configure_zimg(ScaleContext *ctx, ScaleState &s, bool force_general)
{
    const Key &k = s.key;
    const bool same_w = k.src_w == k.dst_w, same_h = k.src_h == k.dst_h;
    const int sw = 1 << s.src.log2_w, sh = 1 << s.src.log2_h;
    const int dw = 1 << s.dst.log2_w, dh = 1 << s.dst.log2_h;
    // With an unchanged width or height both sides are padded to the same size, or the padding
    // itself would turn into a slight resize. For 35 columns from 4:4:4 to 4:2:0, both become 36;
    // padding each side on its own would scale 35 to 36.
    const int common_w = sw > dw ? sw : dw, common_h = sh > dh ? sh : dh;
    s.src_pad_w = round_up(k.src_w, same_w ? common_w : sw);
    s.dst_pad_w = round_up(k.dst_w, same_w ? common_w : dw);
    s.src_pad_h = round_up(k.src_h, same_h ? common_h : sh);
    s.dst_pad_h = round_up(k.dst_h, same_h ? common_h : dh);
    const bool both_grey = s.src.model == ColorModel::Gray && s.dst.model == ColorModel::Gray;
    const bool model_kept = both_grey || (s.src.model != ColorModel::Gray && s.dst.model != ColorModel::Gray);
    // Frame planes can be used directly only if zimg knows the layout, the padded size is the real
    // size (otherwise it would read beyond the picture) and grey is not mixed with colour, since a
    // grey frame has no chroma planes to offer.
    s.src_native = !force_general && model_kept && s.src.zimg_native && s.src_pad_w == k.src_w &&
                   s.src_pad_h == k.src_h;
    s.dst_native = !force_general && model_kept && s.dst.zimg_native && s.dst_pad_w == k.dst_w &&
                   s.dst_pad_h == k.dst_h;
    // One side that needs work planes is enough to make this the general path, even if the other
    // side is native.
    s.path = s.src_native && s.dst_native ? ScalePath::Zimg : ScalePath::General;
    s.alpha_through = s.src.alpha && s.dst.alpha;

    s.zsrc = zimg_side(s.src, s.src_native, s.src_pad_w, s.src_pad_h, both_grey, s.src_matrix,
                       s.src_full, k.chroma_location);
    s.zdst = zimg_side(s.dst, s.dst_native, s.dst_pad_w, s.dst_pad_h, both_grey, s.dst_matrix,
                       s.dst_full, k.chroma_location);
    if (s.dst.model == ColorModel::Gray && !both_grey)
        s.zdst.log2_w = s.zdst.log2_h = 0;
    s.zsrc.alpha = s.zdst.alpha = s.alpha_through;
    // Bands convert independently only when no filter reaches across rows; otherwise every
    // band reads the whole source through its own window.
    s.row_mode = same_h && s.zsrc.log2_h == s.zdst.log2_h;
    // The kernel is chosen once and shared by the graphs of all bands and by the temporary ones
    // for slices.
    s.kernel = zimg_kernel(ctx, !same_w || !same_h);

    if (!s.src_native) {
        setup_work(s.work_src, s.zsrc, s.alpha_through);
        if (int ret = s.work_src.allocate(); ret < 0)
            return ret;
    }
    if (!s.dst_native) {
        // The work image gets an alpha plane whenever the destination has alpha, not just when
        // zimg converts it. With an opaque source pack_rows is told so through its alpha_through
        // argument.
        setup_work(s.work_dst, s.zdst, s.dst.alpha);
        if (int ret = s.work_dst.allocate(); ret < 0)
            return ret;
    }

    // zimg places chroma differently in a window than in the whole picture when the vertical
    // subsampling changes. Without resizing, such bands convert a span of rows reaching past
    // them on both sides (further than any filter reads) and keep their own rows; with
    // resizing they run as one band.
    s.overlap = same_h && !s.row_mode;
    // Fusing needs row mode, because then a band reads no source rows but its own and can unpack
    // them itself. With two native sides there are no work rows to keep in the cache.
    s.fused = s.row_mode && (!s.src_native || !s.dst_native);
    // Independent rows get several bands per thread. Windows and overlapping spans cost extra rows
    // or graphs, so they get one band per thread, and a resize that changes the vertical
    // subsampling runs as a single band.
    int wanted = s.row_mode ? row_bands(s.thread_count)
                 : s.zsrc.log2_h == s.zdst.log2_h || s.overlap ? s.thread_count : 1;
    if (s.fused) {
        const int64_t row_bytes = s.work_src.row_bytes() + s.work_dst.row_bytes();
        // Raises the band count until a band's work rows fit the cache budget. With 11520 bytes
        // per row and 1080 rows, 12441600 / 262144 gives 47 bands, which replaces the 32 wanted
        // for eight threads. split_rows still applies its minimum height.
        const int64_t cached = row_bytes ? s.dst_pad_h * row_bytes / kCacheBandBytes : 0;
        if (cached > wanted)
            wanted = cached > INT_MAX ? INT_MAX : int(cached);
    }
    // Source bands start on whole chroma rows, so no two unpacking jobs share a chroma row.
    int ret = split_rows(k.src_h, s.thread_count, sh, s.src_bands);
    if (ret < 0)
        return ret;
    s.nb_src_bands = ret;
    // When source and destination rows correspond one to one, a cut must fall on a whole chroma
    // row of both sides, hence the larger of the two steps. In a resize only the destination's own
    // rows are cut.
    const int dst_align = s.row_mode || s.overlap ? common_h : dh;
    ret = split_rows(s.dst_pad_h, wanted, dst_align, s.dst_bands);
    if (ret < 0)
        return ret;
    s.nb_dst_bands = ret;
    s.stages.reset(new (std::nothrow) ZimgStage[s.nb_dst_bands]);
    if (!s.stages)
        return -ENOMEM;
    // A single band already sees the whole picture, so it writes to the destination directly and
    // needs no span image. convert_rows tells the two cases apart by whether `spans` is set.
    if (s.overlap && s.nb_dst_bands > 1) {
        s.spans.reset(new (std::nothrow) Band[s.nb_dst_bands]);
        s.span_images.reset(new (std::nothrow) WorkImage[s.nb_dst_bands]);
        if (!s.spans || !s.span_images)
            return -ENOMEM;
    }
    for (int b = 0; b < s.nb_dst_bands; b++) {
        const Band &band = s.dst_bands[b];
        ZimgSide in = s.zsrc, out = s.zdst;
        out.height = band.y1 - band.y0;
        // The window covers the source width that corresponds to the padded destination width, so
        // the scale remains src_w / dst_w. Going from 70 columns to 35 padded to 36, it is 36 * 70
        // / 35 = 72 wide and the ratio is exactly 2.
        SourceWindow win{0, 0, double(s.dst_pad_w) * k.src_w / k.dst_w, 0};
        if (s.spans) {
            // The margin is rounded to whole chroma rows so that the span starts on one.
            const int margin = round_up(kOverlapRows, common_h);
            // For a band of rows 256 to 512 in a 1080-row picture the span is 224 to 544. At the
            // top and bottom it stops at the picture's edge, where the filter meets the true
            // border.
            Band span{band.y0 > margin ? band.y0 - margin : 0,
                      band.y1 + margin < s.dst_pad_h ? band.y1 + margin : s.dst_pad_h};
            s.spans[b] = span;
            out.height = span.y1 - span.y0;
            ZimgSide image = s.zdst;
            image.height = out.height;
            setup_work(s.span_images[b], image, s.zdst.alpha);
            if ((ret = s.span_images[b].allocate()) < 0)
                return ret;
        }
        // These graphs describe a short picture that starts at row 0, and convert_rows moves the
        // source pointers to the right rows before running them.
        if (s.row_mode || s.overlap) {
            in.height = out.height;
            win.height = out.height;
        } else {
            // The other graphs take the full source and select their part by the window. Scaling
            // 720 rows to 1080, the band 540 to 1080 reads from row 360 for 360 rows. Fractions
            // are kept, so neighbouring bands meet without a jump.
            win.top = double(band.y0) * k.src_h / k.dst_h;
            win.height = double(out.height) * k.src_h / k.dst_h;
        }
        char why[256] = "";
        // The geometry is fixed when a graph is built, so bands of different heights need graphs
        // of their own. Having one per band also keeps the workers from sharing a stage.
        ret = s.stages[b].build(in, win, out, s.kernel, why, sizeof(why));
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "Cannot convert %s to %s: %s\n", s.src.desc->name,
                        s.dst.desc->name, why);
            return ret;
        }
    }
    return 0;
}

int configure_fast(ScaleState &s)
{
    s.path = ScalePath::Libyuv;
    s.row_mode = fast_path_is_rowwise(s.fast);
    // Resizes cannot be cut into bands of rows, but their planes go to threads of their own.
    s.plane_jobs = !s.row_mode && s.thread_count > 1 ? fast_path_planes(s.fast) : 0;
    // The band array is reused as a list of planes here. convert_band passes the index on as the
    // plane, and the rows are the full height because a resize is not cut vertically.
    if (s.plane_jobs) {
        s.dst_bands.reset(new (std::nothrow) Band[s.plane_jobs]);
        if (!s.dst_bands)
            return -ENOMEM;
        for (int p = 0; p < s.plane_jobs; p++)
            s.dst_bands[p] = {0, s.key.dst_h};
        s.nb_dst_bands = s.plane_jobs;
        return 0;
    }
    // The larger subsampling of the two sides sets the cut, so a chroma row is not shared between
    // bands on either side.
    const int align = 1 << (s.src.log2_h > s.dst.log2_h ? s.src.log2_h : s.dst.log2_h);
    int ret = split_rows(s.key.dst_h, s.row_mode ? row_bands(s.thread_count) : 1, align, s.dst_bands);
    if (ret < 0)
        return ret;
    s.nb_dst_bands = ret;
    return 0;
}

int configure_copy(ScaleState &s)
{
    s.path = ScalePath::Copy;
    s.row_mode = true;
    // A copy runs as one band. Row mode is still set, which lets scale_send_slice copy slices as
    // they arrive.
    int ret = split_rows(s.key.dst_h, 1, 1 << s.src.log2_h, s.dst_bands);
    if (ret < 0)
        return ret;
    s.nb_dst_bands = ret;
    return 0;
}

void print_info(ScaleContext *ctx, const ScaleState &s)
{
    const int level = ctx->flags & SCALE_PRINT_INFO ? LOG_INFO : LOG_VERBOSE;
    log_message(ctx, level, "%dx%d %s -> %dx%d %s by the %s path, %d thread(s)\n", s.key.src_w,
                s.key.src_h, pix_fmt_name(s.key.src_fmt), s.key.dst_w, s.key.dst_h,
                pix_fmt_name(s.key.dst_fmt), path_name(s.path), s.thread_count);
}

// Makes the state match the key, doing nothing if it already does. The order matters: formats come
// first, then matrices and ranges that depend on the colour models, then threads, whose number
// decides the bands, and finally the path. On failure the path is left at Auto, so the next call
// tries again instead of running a half-built state.
int configure(ScaleContext *ctx, const Key &key)
{
    if (is_configured(ctx) && ctx->state->key == key)
        return 0;
    ScalePath forced = ctx->state ? ctx->state->forced : ScalePath::Auto;
    std::unique_ptr<OutputPool> outputs;
    // The pool is taken out before the old state is deleted. It checks the frame shape itself, so
    // it can serve the new configuration and keep its buffers if the output has not changed.
    if (ctx->state)
        outputs = std::move(ctx->state->outputs);
    delete ctx->state;
    ctx->state = new (std::nothrow) ScaleState;
    if (!ctx->state)
        return -ENOMEM;
    ScaleState &s = *ctx->state;
    s.forced = forced;
    s.key = key;
    s.outputs = std::move(outputs);
    if (int ret = check_sizes(ctx, key); ret < 0)
        return ret;

    // From here on s.src describes the planar format the frame is de-tiled into, while the key
    // keeps the sand format so that the next frame's key compares equal.
    int src_fmt = key.src_fmt;
    if (pix_fmt_is_sand(src_fmt)) {
        src_fmt = sand_planar_format(key.src_fmt);
        if (src_fmt < 0)
            return refuse_format(ctx, key.src_fmt, false, "no de-tiling for this layout", -ENOSYS);
    }
    const char *why = nullptr;
    if (int ret = format_traits(src_fmt, false, &s.src, &why); ret < 0)
        return refuse_format(ctx, key.src_fmt, false, why, ret);
    // Paletted pictures are written only as copies of themselves: no path searches palettes.
    const bool palette_copy = s.src.paletted && key.dst_fmt == src_fmt &&
                              key.src_w == key.dst_w && key.src_h == key.dst_h;
    // The copy takes over the source's traits, without asking whether the palette format is
    // supported as an output in general.
    if (palette_copy)
        s.dst = s.src;
    else if (int ret = format_traits(key.dst_fmt, true, &s.dst, &why); ret < 0)
        return refuse_format(ctx, key.dst_fmt, true, why, ret);

    s.src_matrix = pick_matrix(ctx->in_color_matrix, key.src_space, COLOR_SPACE_SMPTE170M);
    // Between two YUV formats an untagged destination inherits the source's matrix, so a missing
    // tag does not cause a change of colours. From RGB or grey it falls back to SMPTE 170M.
    const int dst_fallback = s.src.model == ColorModel::Yuv ? s.src_matrix : COLOR_SPACE_SMPTE170M;
    s.dst_matrix = pick_matrix(ctx->out_color_matrix, key.dst_space, dst_fallback);
    // A side that is not YUV has no matrix to check; BT.709 stands in for it because it passes the
    // test.
    for (int m : {s.src.model == ColorModel::Yuv ? s.src_matrix : COLOR_SPACE_BT709,
                  s.dst.model == ColorModel::Yuv ? s.dst_matrix : COLOR_SPACE_BT709})
        if (!matrix_supported(m)) {
            const char *name = color_space_name(m);
            log_message(ctx, LOG_ERROR, "Unsupported colour matrix %s\n", name ? name : "(unknown)");
            return -ENOSYS;
        }
    const int src_range = pick_range(ctx->in_range, key.src_range);
    const int dst_range = pick_range(ctx->out_range, key.dst_range);
    // Both ranges are picked first, since a grey side without a range looks at the other side's.
    s.src_full = resolve_full(s.src, src_range, s.dst, dst_range);
    s.dst_full = resolve_full(s.dst, dst_range, s.src, src_range);

    s.thread_count = ctx->threads > 0 ? ctx->threads : auto_threads();
    // The threads must be running before a path is configured, and a failure here leaves the path
    // at Auto.
    if (int ret = s.threads.start(s.thread_count); ret < 0) {
        log_message(ctx, LOG_ERROR, "Cannot start %d slice threads\n", s.thread_count);
        return ret;
    }

    int ret;
    // From cheapest to most general: copy, libyuv, zimg. In automatic mode a path that does not
    // apply is passed over for the next, whereas a forced one that does not apply ends in -ENOSYS.
    const ScalePath want = s.forced;
    if ((want == ScalePath::Auto || want == ScalePath::Copy) && same_picture_format(s))
        ret = configure_copy(s);
    else if ((want == ScalePath::Auto || want == ScalePath::Libyuv) && choose_fast_path(ctx, s))
        ret = configure_fast(s);
    else if (want == ScalePath::Auto || want == ScalePath::Zimg || want == ScalePath::General)
        ret = configure_zimg(ctx, s, want == ScalePath::General);
    else
        ret = -ENOSYS;
    // configure_zimg picks between the zimg and general paths itself. If zimg was forced but a
    // side needs work planes, the path comes out as General and the request is refused.
    if (ret >= 0 && want != ScalePath::Auto && s.path != want)
        ret = -ENOSYS;
    if (ret < 0) {
        // Marks the state as unusable, so is_configured() is false even if the path was set before
        // the failure.
        s.path = ScalePath::Auto;
        return ret;
    }
    print_info(ctx, s);
    return 0;
}

// --- Running ------------------------------------------------------------------------------

const Frame *source_of(const ScaleState &s)
{
    // Readers of source pixels go through this, so that the de-tiled copy replaces a sand frame
    // wherever planes are accessed.
    return s.detiled ? s.detiled : s.cur_src;
}

void run_copy_rows(ScaleState &s, int y0, int y1)
{
    const Frame *src = source_of(s);
    Frame *dst = s.cur_dst;
    const PixelFormatDescriptor *d = s.src.desc;
    const int planes = av_pix_fmt_count_planes(s.src.fmt);
    for (int p = 0; p < planes; p++) {
        const int lh = p == 1 || p == 2 ? d->log2_chroma_h : 0;
        // The first chroma row rounds down and the last rounds up. Rows 0 to 5 of a 4:2:0 picture
        // copy chroma rows 0 to 3, which includes the one belonging to the odd last row.
        const int r0 = y0 >> lh, r1 = chroma_rows(y1, lh);
        image_copy_plane(dst->data[p] + static_cast<ptrdiff_t>(r0) * dst->linesize[p],
                         dst->linesize[p],
                         src->data[p] + static_cast<ptrdiff_t>(r0) * src->linesize[p],
                         src->linesize[p], av_image_get_linesize(s.src.fmt, s.key.src_w, p),
                         r1 - r0);
    }
    // The palette belongs to the picture and not to its rows, so it is copied once, along with the
    // band or slice that starts at row 0.
    if (s.src.paletted && y0 == 0)
        memcpy(dst->data[1], src->data[1], PALETTE_SIZE);
}

void run_fast_rows(ScaleState &s, int y0, int y1, int plane = -1)
{
    const Frame *src = source_of(s);
    Frame *dst = s.cur_dst;
    YuvJob job{};
    for (int p = 0; p < 4; p++) {
        const int sl = p == 1 || p == 2 ? s.src.desc->log2_chroma_h : 0;
        const int dl = p == 1 || p == 2 ? s.dst.desc->log2_chroma_h : 0;
        // The pointers are moved to the first row of the band, with each side using its own chroma
        // subsampling. Absent planes stay null and are not offset.
        job.src[p] = src->data[p] ? src->data[p] + (y0 >> sl) * ptrdiff_t(src->linesize[p]) : nullptr;
        job.src_stride[p] = src->linesize[p];
        job.dst[p] = dst->data[p] ? dst->data[p] + (y0 >> dl) * ptrdiff_t(dst->linesize[p]) : nullptr;
        job.dst_stride[p] = dst->linesize[p];
    }
    job.src_w = s.key.src_w;
    job.dst_w = s.key.dst_w;
    // In row mode the job is a small picture of just these rows. A resize needs the true heights
    // for its ratio, and there y0 is 0.
    job.src_h = s.row_mode ? y1 - y0 : s.key.src_h;
    job.dst_h = s.row_mode ? y1 - y0 : s.key.dst_h;
    job.constants = s.constants;
    job.filter = s.filter;
    // A plane of -1 converts the whole job at once; plane jobs name the one plane they handle.
    if ((plane >= 0 ? run_fast_plane(s.fast, job, plane) : run_fast_path(s.fast, job)) < 0)
        s.error = -EINVAL;
}

// Unpacks source rows into the shared work image. The bands do not overlap, so workers write
// separate rows.
void unpack_band(void *arg, int b)
{
    ScaleState &s = *static_cast<ScaleState *>(arg);
    const Frame *src = source_of(s);
    const Band &band = s.src_bands[b];
    unpack_rows(s.src, src->data, src->linesize, s.key.src_w, s.key.src_h, band.y0, band.y1,
                s.work_src);
}

// Converts destination rows [y0, y1) (padded rows) with `stage`.
// Copies rows [y0, y1) of the span image (which starts at row `first`) into `out`.
void keep_span_rows(const WorkImage &span, int first, const ImagePlanes &out, int y0, int y1)
{
    for (int p = 0; p < 4; p++) {
        if (!span.planes.data[p] || !out.data[p])
            continue;
        const int lh = p == 1 || p == 2 ? span.log2_h : 0;
        const int lw = p == 1 || p == 2 ? span.log2_w : 0;
        const size_t bytes = size_t(span.width >> lw) * size_t(sample_bytes(span.kind));
        // Rows are counted in the whole picture, so the span's start is subtracted to find them in
        // the span image. With first = 224 and 4:2:0 chroma, luma row 256 is chroma row 128 of the
        // picture and 128 - 112 = 16 of the span.
        for (int y = y0 >> lh; y < y1 >> lh; y++)
            memcpy(out.data[p] + y * out.stride[p],
                   span.planes.data[p] + (y - (first >> lh)) * span.planes.stride[p], bytes);
    }
}

// Runs one graph for rows y0 to y1, which may reach into the padding, and then finishes the
// destination. A source that is not native must already be unpacked into work_src for the rows the
// graph reads. Temporary slice graphs pass no band and so skip the span images.
int convert_rows(ScaleState &s, ZimgStage &stage, int y0, int y1, int band = -1)
{
    const Frame *src = source_of(s);
    Frame *dst = s.cur_dst;
    ImagePlanes in = s.src_native ? frame_planes(s.src, src->data, src->linesize) : s.work_src.planes;
    const ImagePlanes whole_out = s.dst_native ? frame_planes(s.dst, dst->data, dst->linesize)
                                               : s.work_dst.planes;
    if (band >= 0 && s.spans) {
        const Band span = s.spans[band];
        in = offset_rows(in, span.y0, s.zsrc.log2_h);
        // The graph writes the span, margins included, to the band's private image. Writing it to
        // the destination would overwrite rows that belong to neighbouring bands.
        if (int ret = stage.run(in, s.span_images[band].planes); ret < 0)
            return ret;
        keep_span_rows(s.span_images[band], span.y0, whole_out, y0, y1);
    } else {
        // Window graphs are left out here: their window already selects the source rows, and
        // moving the pointers too would apply the offset twice.
        if (s.row_mode || s.overlap)
            in = offset_rows(in, y0, s.zsrc.log2_h);
        if (int ret = stage.run(in, offset_rows(whole_out, y0, s.zdst.log2_h)); ret < 0)
            return ret;
    }
    // The frame ends at the real height. For 1079 rows padded to 1080, the last band converts row
    // 1079 in the work image but does not pack it.
    const int last = y1 < s.key.dst_h ? y1 : s.key.dst_h;
    if (!s.dst_native)
        pack_rows(s.dst, s.work_dst, s.alpha_through, dst->data, dst->linesize, s.key.dst_w, y0,
                  last);
    else if (s.dst.alpha && !s.alpha_through) {
        // zimg wrote the colours straight into the frame but had no source alpha to convert, so
        // the alpha plane is filled as opaque. Without this it would keep whatever the buffer held
        // before.
        const ImagePlanes planes = frame_planes(s.dst, dst->data, dst->linesize);
        fill_opaque(s.zdst.kind, s.zdst.depth, planes.data[3], planes.stride[3], s.key.dst_w, y0,
                    last);
    }
    return 0;
}

// Worker entry for one band; `arg` is the ScaleState. A result cannot be returned from here, so
// failures are left in s.error for run_whole to report.
void convert_band(void *arg, int b)
{
    ScaleState &s = *static_cast<ScaleState *>(arg);
    const Band &band = s.dst_bands[b];
    switch (s.path) {
    case ScalePath::Copy: run_copy_rows(s, band.y0, band.y1); break;
    case ScalePath::Libyuv: run_fast_rows(s, band.y0, band.y1, s.plane_jobs ? b : -1); break;
    default:
        if (int ret = convert_rows(s, s.stages[b], band.y0, band.y1, b); ret < 0)
            s.error = ret;
        break;
    }
}

// Unpacks, converts and packs one band while its work rows are still in the cache.
void fused_band(void *arg, int b)
{
    ScaleState &s = *static_cast<ScaleState *>(arg);
    const Band &band = s.dst_bands[b];
    if (!s.src_native) {
        const Frame *src = source_of(s);
        // The band counts padded rows, while the source frame has only src_h of them.
        const int y1 = band.y1 < s.key.src_h ? band.y1 : s.key.src_h;
        unpack_rows(s.src, src->data, src->linesize, s.key.src_w, s.key.src_h, band.y0, y1,
                    s.work_src);
    }
    if (int ret = convert_rows(s, s.stages[b], band.y0, band.y1, b); ret < 0)
        s.error = ret;
}

int run_whole(ScaleState &s)
{
    s.error = 0;
    if (s.fused) {
        s.threads.run(fused_band, &s, s.nb_dst_bands);
        return s.error;
    }
    // Unpacking is a pass of its own and must be finished before the conversion starts: a resizing
    // or overlapping band reads source rows that other workers unpacked.
    if ((s.path == ScalePath::Zimg || s.path == ScalePath::General) && !s.src_native)
        s.threads.run(unpack_band, &s, s.nb_src_bands);
    s.threads.run(convert_band, &s, s.nb_dst_bands);
    return s.error;
}

// Converts the rows of one source slice when rows map one to one; a temporary graph covers
// slice geometry the bands do not.
int run_slice_rows(ScaleContext *ctx, ScaleState &s, int y0, int y1)
{
    switch (s.path) {
    case ScalePath::Copy: run_copy_rows(s, y0, y1); return 0;
    case ScalePath::Libyuv: run_fast_rows(s, y0, y1); return s.error;
    default: break;
    }
    if (!s.src_native) {
        const Frame *src = source_of(s);
        unpack_rows(s.src, src->data, src->linesize, s.key.src_w, s.key.src_h, y0, y1, s.work_src);
    }
    // The last slice also converts the padding rows, so the graph's height covers whole chroma
    // rows. With 1079 rows padded to 1080 and a slice starting at 1072, the graph is 8 rows high.
    const int pad_end = y1 == s.key.dst_h ? s.dst_pad_h : y1;
    ZimgSide in = s.zsrc, out = s.zdst;
    in.height = out.height = pad_end - y0;
    SourceWindow win{0, 0, double(s.dst_pad_w) * s.key.src_w / s.key.dst_w, double(in.height)};
    // Slices can start and end where the configured bands do not, so the prepared graphs do not
    // fit them. This one is built for the slice and dropped afterwards.
    ZimgStage stage;
    char why[256] = "";
    if (int ret = stage.build(in, win, out, s.kernel, why, sizeof(why)); ret < 0) {
        log_message(ctx, LOG_ERROR, "Cannot convert the slice: %s\n", why);
        return ret;
    }
    return convert_rows(s, stage, y0, pad_end);
}

Key key_from_frames(const ScaleContext *ctx, const Frame *dst, const Frame *src)
{
    Key k{};
    k.src_fmt = src->format;
    // The destination frame's own format comes first, then the context's, and without either the
    // source format is kept.
    k.dst_fmt = dst->format >= 0 ? dst->format : ctx->dst_format >= 0 ? ctx->dst_format : src->format;
    k.src_w = src->width;
    k.src_h = src->height;
    if (pix_fmt_is_sand(src->format)) {
        // Sand frames cannot be cropped by moving pointers; their crop travels with them.
        k.src_w = static_cast<int>(src->width - int64_t(src->crop_left) - int64_t(src->crop_right));
        k.src_h = static_cast<int>(src->height - int64_t(src->crop_top) - int64_t(src->crop_bottom));
    }
    // An unset destination size (0) keeps the source's; a negative one is refused.
    k.dst_w = dst->width ? dst->width : ctx->dst_w > 0 ? ctx->dst_w : k.src_w;
    k.dst_h = dst->height ? dst->height : ctx->dst_h > 0 ? ctx->dst_h : k.src_h;
    k.src_space = src->colorspace;
    k.dst_space = dst->colorspace;
    k.src_range = src->color_range;
    k.dst_range = dst->color_range;
    k.chroma_location = src->chroma_location;
    return k;
}

// The two errors are kept distinct on purpose: -ENOSYS for hardware frames, -EINVAL for a frame
// without a picture. scale_config_frames tolerates the second.
int check_source(void *ctx, const Frame *src)
{
    if (src->hw_frames_ctx || pix_fmt_is_hwaccel(src->format)) {
        const char *name = pix_fmt_name(src->format);
        log_message(ctx, LOG_ERROR,
                    "Hardware frames (%s) cannot be scaled: download them first (hwdownload)\n",
                    name ? name : "unknown");
        return -ENOSYS;
    }
    if (!src->data[0]) {
        log_message(ctx, LOG_ERROR, "The source frame has no picture\n");
        return -EINVAL;
    }
    return 0;
}

// Every plane the format needs is there, and planes in reference-counted buffers hold the
// picture the frame describes.
bool frame_fits(const Frame *dst)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(dst->format);
    if ((d->flags & PIXFMT_FLAG_PAL) && !dst->data[1])
        return false;
    for (int p = 0; p < av_pix_fmt_count_planes(dst->format); p++) {
        if (!dst->data[p])
            return false;
        const BufferRef *buf = frame_get_plane_buffer(dst, p);
        // A plane without a reference-counted buffer has no known size, so there is nothing to
        // compare it with.
        if (!buf)
            continue;
        const int lh = p == 1 || p == 2 ? d->log2_chroma_h : 0;
        const int64_t rows = chroma_rows(dst->height, lh);
        const int64_t bytes = av_image_get_linesize(dst->format, dst->width, p);
        // Flipped pictures (negative line sizes) start at their last row in memory.
        const int64_t ls = dst->linesize[p];
        // A line size may be negative, so its magnitude is compared: a row must at least hold the
        // picture's width.
        if ((ls < 0 ? -ls : ls) < bytes || bytes < 0)
            return false;
        const int64_t start = dst->data[p] - buf->data;
        // low and high are the first byte and the end of the bytes the plane touches, counted from
        // the buffer's start. For 4 rows at -64 the data pointer must be at least 192 bytes in,
        // which makes low 0. The last row needs just its pixels, not a full line size.
        const int64_t low = ls < 0 ? start + (rows - 1) * ls : start;
        const int64_t high = ls < 0 ? start + bytes : start + (rows - 1) * ls + bytes;
        if (low < 0 || high > int64_t(buf->size))
            return false;
    }
    return true;
}

// Prepares a conversion of `src` into `dst`: configuration, destination buffers, de-tiling.
int start_frame(ScaleContext *ctx, Frame *dst, const Frame *src)
{
    if (!ctx || !dst || !src)
        return -EINVAL;
    if (int ret = check_source(ctx, src); ret < 0)
        return ret;
    const Key key = key_from_frames(ctx, dst, src);
    // Configuration comes before the plane checks because it validates the formats and sizes those
    // checks work with.
    if (int ret = configure(ctx, key); ret < 0)
        return ret;
    ScaleState &s = *ctx->state;
    const bool sand = pix_fmt_is_sand(key.src_fmt);
    // Sand frames have a layout that frame_fits cannot measure, so here only the presence of their
    // second plane is checked.
    if (sand ? !src->data[1] : !frame_fits(src)) {
        log_message(ctx, LOG_ERROR, "The source frame's planes do not hold a %dx%d %s picture\n",
                    key.src_w, key.src_h, pix_fmt_name(key.src_fmt));
        return -EINVAL;
    }
    // An empty destination is completed from the key and given a pooled buffer. One that brings
    // its own picture must match the key exactly, as it is written in place.
    if (!dst->data[0]) {
        dst->format = key.dst_fmt;
        dst->width = key.dst_w;
        dst->height = key.dst_h;
        if (!s.outputs)
            s.outputs.reset(new (std::nothrow) OutputPool);
        if (!s.outputs)
            return -ENOMEM;
        if (int ret = s.outputs->get(dst, kFrameAlign); ret < 0)
            return ret;
    } else if (dst->format != key.dst_fmt || dst->width != key.dst_w ||
               dst->height != key.dst_h || !frame_fits(dst)) {
        log_message(ctx, LOG_ERROR, "The destination frame's buffers do not hold a %dx%d %s picture\n",
                    key.dst_w, key.dst_h, pix_fmt_name(key.dst_fmt));
        return -EINVAL;
    }
    s.cur_src = src;
    s.cur_dst = dst;
    s.slice_rows_done = 0;
    if (pix_fmt_is_sand(key.src_fmt)) {
        // The planar frame is allocated once per configuration, but the de-tiling below runs for
        // each sand frame.
        if (!s.detiled) {
            s.detiled = frame_alloc();
            if (!s.detiled)
                return -ENOMEM;
            s.detiled->format = s.src.fmt;
            s.detiled->width = key.src_w;
            s.detiled->height = key.src_h;
            if (int ret = frame_get_buffer(s.detiled, kFrameAlign); ret < 0)
                return ret;
        }
        if (int ret = sand_to_planar_frame(s.detiled, src); ret < 0) {
            log_message(ctx, LOG_ERROR, "Cannot de-tile the %s frame\n", pix_fmt_name(key.src_fmt));
            // A bare -1 carries no meaning as an error number, so it is reported as -ENOSYS; other
            // codes pass through.
            return ret < 0 && ret != -1 ? ret : -ENOSYS;
        }
    }
    return 0;
}

void finish_props(ScaleContext *ctx, Frame *dst, const Frame *src)
{
    const ScaleState &s = *ctx->state;
    // The copy must come first, since the lines below replace those source properties that no
    // longer describe the output.
    frame_copy_props(dst, src);
    dst->crop_top = dst->crop_bottom = dst->crop_left = dst->crop_right = 0;
    // Tags the frame with what was really produced, including values that came from options or
    // fallbacks, so a later reader interprets the samples the same way.
    dst->color_range = s.dst.model == ColorModel::Rgb ? COLOR_RANGE_PC
                       : s.dst_full                   ? COLOR_RANGE_PC
                                                      : COLOR_RANGE_TV;
    dst->colorspace = s.dst.model == ColorModel::Yuv ? s.dst_matrix
                      : s.dst.model == ColorModel::Rgb ? COLOR_SPACE_RGB
                                                       : COLOR_SPACE_UNSPECIFIED;
}

} // namespace

ScaleContext *scale_alloc_context()
{
    ScaleContext *ctx = static_cast<ScaleContext *>(mem_allocz(sizeof(ScaleContext)));
    if (!ctx)
        return nullptr;
    // The option functions find their table through the class pointer, so it has to be set before
    // the defaults are applied.
    ctx->av_class = &scale_context_class;
    opt_set_defaults(ctx);
    return ctx;
}

void scale_free_context(ScaleContext **ctx)
{
    if (!ctx || !*ctx)
        return;
    // The state was made with new and sits outside the context's own memory, so it is deleted
    // before the context is released.
    delete (*ctx)->state;
    opt_free(*ctx);
    mem_freep(ctx);
}

// Configures from the context's options alone, to report unsupported settings early. If the frames
// passed later give a different key, for example through their colour tags, the context is
// configured again.
int scale_init(ScaleContext *ctx)
{
    if (!ctx)
        return -EINVAL;
    Key k{};
    k.src_fmt = ctx->src_format;
    k.dst_fmt = ctx->dst_format;
    k.src_w = ctx->src_w;
    k.src_h = ctx->src_h;
    k.dst_w = ctx->dst_w;
    k.dst_h = ctx->dst_h;
    k.src_space = k.dst_space = COLOR_SPACE_UNSPECIFIED;
    return configure(ctx, k);
}

int scale_config_frames(ScaleContext *ctx, const Frame *dst, const Frame *src)
{
    if (!ctx || !dst || !src)
        return -EINVAL;
    // Only the description of the frame is needed here, so a source without picture data is
    // accepted while a hardware frame is still refused.
    if (int ret = check_source(ctx, src); ret < 0 && ret != -EINVAL)
        return ret;
    return configure(ctx, key_from_frames(ctx, dst, src));
}

int scale_frame(ScaleContext *ctx, Frame *dst, const Frame *src)
{
    int ret = start_frame(ctx, dst, src);
    if (ret >= 0)
        ret = run_whole(*ctx->state);
    if (ret >= 0)
        finish_props(ctx, dst, src);
    // The frames belong to the caller, so the pointers to them are dropped on failure as well as
    // on success.
    if (ctx && ctx->state)
        ctx->state->cur_src = ctx->state->cur_dst = nullptr;
    return ret;
}

// Opens a frame for slices: scale_send_slice follows from top to bottom, then scale_frame_end.
// Just the pointers are kept, so both frames must stay alive until then.
int scale_frame_start(ScaleContext *ctx, Frame *dst, const Frame *src)
{
    return start_frame(ctx, dst, src);
}

// Returns the number of destination rows finished so far, or a negative error. In row mode that
// grows with each slice; otherwise it is 0 until the last slice and then the full height.
int scale_send_slice(ScaleContext *ctx, int slice_y, int slice_h)
{
    if (!ctx || !is_configured(ctx) || !ctx->state->cur_dst)
        return -EINVAL;
    ScaleState &s = *ctx->state;
    const int log2 = s.src.log2_h > s.dst.log2_h ? s.src.log2_h : s.dst.log2_h;
    // Row mode converts the slice at once, so it must hold whole chroma rows of both sides;
    // otherwise the source's subsampling is enough.
    const int align = 1 << (s.row_mode ? log2 : s.src.log2_h);
    const bool last = int64_t(slice_y) + slice_h == s.key.src_h;
    // Slices must follow one another without gaps. Only the last may have an odd height: a 4:2:0
    // picture of 1081 rows can end with a slice of 1 row.
    if (slice_y != s.slice_rows_done || slice_h <= 0 || int64_t(slice_y) + slice_h > s.key.src_h ||
        (!last && slice_h % align)) {
        log_message(ctx, LOG_ERROR, "Slice %d+%d is out of order or misaligned\n", slice_y, slice_h);
        return -EINVAL;
    }
    s.slice_rows_done = slice_y + slice_h;
    if (!s.row_mode) {
        // Resizing vertically needs the whole picture: convert after the last slice.
        if (!last)
            return 0;
        int ret = run_whole(s);
        return ret < 0 ? ret : s.key.dst_h;
    }
    int ret = run_slice_rows(ctx, s, slice_y, slice_y + slice_h);
    return ret < 0 ? ret : s.slice_rows_done;
}

// Tags the destination and closes the frame. With no frame open, as after scale_frame, it does
// nothing.
void scale_frame_end(ScaleContext *ctx)
{
    if (!ctx || !ctx->state || !ctx->state->cur_dst)
        return;
    finish_props(ctx, ctx->state->cur_dst, ctx->state->cur_src);
    ctx->state->cur_src = ctx->state->cur_dst = nullptr;
}

int scale_is_supported(int fmt, int is_output)
{
    FormatTraits t;
    const char *why;
    // A sand format is accepted as input when there is a planar format to de-tile it into. As an
    // output it goes through the ordinary test below.
    if (!is_output && pix_fmt_is_sand(fmt))
        return sand_planar_format(fmt) >= 0;
    return format_traits(fmt, is_output != 0, &t, &why) == 0;
}

const char *scale_path_name(const ScaleContext *ctx)
{
    return ctx && is_configured(ctx) ? path_name(ctx->state->path) : nullptr;
}

namespace zm::detail {

// Works before the first configuration too: the state is created just to hold the choice, and
// configure() carries it over to the state it builds.
void scale_force_path(ScaleContext *ctx, ScalePath path)
{
    if (!ctx->state)
        ctx->state = new (std::nothrow) ScaleState;
    if (!ctx->state)
        return;
    ctx->state->forced = path;
    ctx->state->path = ScalePath::Auto; // reconfigure on the next frame
}

} // namespace zm::detail

// Frame buffers for decoders: the request path (zm_get_buffer, reget_buffer), the default
// allocator with its per-context pools of plane buffers, and the picture size alignment codecs
// need.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "codec/decode/decode.h"
#include "codec/decode/decode_internal.h"
#include "util/assert.h"
#include "util/buffer/buffer_pool.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/buffer/refobject.h"
#include "util/audio/sample_format.h"
#include "util/audio/samples.h"

namespace zm::detail {

// Buffers of one frame shape, reused while the shape stays.
struct FramePool {
    // A pixel format for video or a sample format for audio, copied from the frame that caused the
    // pool to be made.
    int format;
    int width, height;        // video
    int channels, nb_samples; // audio
    // For video the index of the last plane with a size, plus one. For audio the number of
    // separate planes in a frame, which can exceed 4.
    int planes;
    int linesize[4];
    // Video has one pool per plane, and a plane of size zero has none. Audio planes are all the
    // same size, so they all draw from pools[0].
    BufferPool *pools[4];
};

void frame_pool_release(DecodeState *ds)
{
    refobj_unref(&ds->pool);
}

} // namespace zm::detail

using zm::detail::decode_state;
using zm::detail::FramePool;

namespace {

// In bytes; each plane's stride must be a multiple of this.
constexpr int STRIDE_ALIGN = 16;
// INT_MAX - 16, so rounding a permitted width up to a multiple of 16 gives at most 2147483632,
// which still fits an int.
constexpr int MAX_VIDEO_WIDTH = 2147483631;
// INT_MAX - 31. With the 31 bytes of PLANE_SLACK added, the largest plane buffer is exactly
// INT_MAX bytes.
constexpr size_t MAX_PLANE_SIZE = 2147483616;
// Slack behind each plane for decoders that read or write a little past the end.
constexpr size_t PLANE_SLACK = 16 + STRIDE_ALIGN - 1;
// The bit of ctx->debug that makes the default allocator log each frame it fills.
constexpr int DEBUG_BUFFERS = 32768;

// Destructor handed to refobj_alloc. It visits all four slots, including those left unfilled by
// audio or by a set-up that failed halfway.
void frame_pool_free(void *, void *obj)
{
    auto *pool = static_cast<FramePool *>(obj);
    for (BufferPool *&p : pool->pools)
        buffer_pool_uninit(&p);
}

// ---- dimension alignment ----

bool in_ranges(int fmt)
{
    // Pixel-format numbers, both ends included: 45 and 50 match, 51 does not. They depend on the
    // numbering of the PIX_FMT constants, so renumbering those means updating this table.
    static constexpr int kRanges[][2] = {{45, 50}, {59, 97}, {122, 137}, {151, 154}, {184, 187}};
    for (const auto &r : kRanges)
        if (fmt >= r[0] && fmt <= r[1])
            return true;
    return false;
}

// Compares whole names, case included. "vp6" does not cover "vp6f", so callers list every variant.
bool is_one_of(const char *name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (!strcmp(name, n))
            return true;
    return false;
}

bool is_block_16x32_format(int fmt)
{
    // Formats named one by one; all others are looked up by number in in_ranges.
    switch (fmt) {
    case PIX_FMT_YUV420P:
    case PIX_FMT_YUYV422:
    case PIX_FMT_YUV422P:
    case PIX_FMT_YUV444P:
    case PIX_FMT_GRAY:
    case PIX_FMT_YUVJ420P:
    case PIX_FMT_YUVJ422P:
    case PIX_FMT_YUVJ444P:
    case PIX_FMT_UYVY422:
    case PIX_FMT_GRAY16BE:
    case PIX_FMT_GRAY16LE:
    case PIX_FMT_YUV440P:
    case PIX_FMT_YUVJ440P:
    case PIX_FMT_YUVA420P:
    case PIX_FMT_YVYU422:
    case PIX_FMT_GBRAP:
    case PIX_FMT_GBRAP16BE:
    case PIX_FMT_GBRAP16LE:
    case PIX_FMT_GBRAP12BE:
    case PIX_FMT_GBRAP12LE: return true;
    default: return in_ranges(fmt);
    }
}

// Width and height alignment of the format for the codec; false keeps the default.
bool codec_alignment(int fmt, const char *codec, int *w_align, int *h_align)
{
    // Returns true so that a case can set both values and report success in one expression.
    auto set = [&](int w, int h) {
        *w_align = w;
        *h_align = h;
        return true;
    };
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    // Tested before the switch, so a format accepted here never reaches the codec-specific cases
    // below.
    if (is_block_16x32_format(fmt))
        return set(!strcmp(codec, "binkvideo") ? 32 : 16, 32);
    switch (fmt) {
    case PIX_FMT_YUV411P:
    case PIX_FMT_UYYVYY411:
    case PIX_FMT_YUVJ411P: return set(32, 32);
    // When no codec name matches, the outputs stay untouched and the caller's chroma-based
    // alignment remains in force.
    case PIX_FMT_YUV410P:
        if (!strcmp(codec, "svq1"))
            return set(64, 64);
        if (!strcmp(codec, "snow"))
            return set(16, 16);
        return false;
    case PIX_FMT_RGB555LE:
        if (!strcmp(codec, "rpza"))
            return set(4, 4);
        if (!strcmp(codec, "interplayvideo"))
            return set(8, 8);
        return false;
    case PIX_FMT_PAL8:
    case PIX_FMT_BGR8:
    case PIX_FMT_RGB8:
        if (is_one_of(codec, {"mjpeg", "mjpegb", "ljpeg", "sp5x", "jpegls", "amv", "smvjpeg"}))
            return set(8, 16);
        if (is_one_of(codec, {"jv", "argo", "interplayvideo"}))
            return set(8, 8);
        if (is_one_of(codec, {"smc", "cinepak"}))
            return set(4, 4);
        return false;
    // The && matters here: set() runs only when the codec matches, so otherwise the outputs are
    // left alone.
    case PIX_FMT_BGR24: return is_one_of(codec, {"mszh", "zlib"}) && set(4, 4);
    case PIX_FMT_RGB24: return !strcmp(codec, "cinepak") && set(4, 4);
    case PIX_FMT_BGR0: return !strcmp(codec, "argo") && set(8, 8);
    default: break;
    }
    // A Bayer mosaic repeats every 2x2 pixels, so sizes must be even. The maximum keeps any larger
    // alignment the caller already had.
    if (desc && (desc->flags & PIXFMT_FLAG_BAYER)) {
        *w_align = std::max(*w_align, 2);
        *h_align = std::max(*h_align, 2);
        return true;
    }
    return false;
}

// Works for any positive `a`, not just powers of two, and expects `v` to be non-negative. The
// 64-bit arithmetic keeps values near INT_MAX from overflowing. Example: 1080 with 32 gives 1111 /
// 32 * 32 = 1088.
int64_t align_up(int64_t v, int64_t a)
{
    return (v + a - 1) / a * a;
}

// Limits only the upper end; a negative value would pass through unchanged.
int clamp_int(int64_t v)
{
    return static_cast<int>(std::min<int64_t>(v, INT_MAX));
}

// ---- pools ----

bool pool_matches(const FramePool *pool, const CodecContext *ctx, const Frame *frame)
{
    // No pool yet counts as a mismatch, so the first request builds one.
    if (!pool || pool->format != frame->format)
        return false;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        return pool->width == frame->width && pool->height == frame->height;
    return pool->channels == frame->ch_layout.nb_channels && pool->nb_samples == frame->nb_samples;
}

// Finds strides that satisfy every plane, then makes one buffer pool per plane. On error the pool
// may be partly filled; update_frame_pool releases it.
int init_video_pool(CodecContext *ctx, FramePool *pool, const Frame *frame)
{
    int w = frame->width, h = frame->height;
    int stride_align[4];
    align_dimensions(ctx, &w, &h, stride_align);
    int linesize[4] = {};
    bool unaligned;
    // Widens the picture until all strides are multiples of their alignment. Example for YUV420P
    // at width 40: align_dimensions gives 48, with strides 48, 24, 24. As 24 is not a multiple of
    // 16, the lowest set bit of 48 (16) is added, and width 64 gives 64, 32, 32.
    do {
        int ret = image_fill_linesizes(linesize, frame->format, w);
        if (ret < 0)
            return ret;
        // Must come before the addition: the lowest set bit of w is at most w itself, so w at most
        // doubles and cannot overflow.
        if (w > INT_MAX / 2)
            return -EINVAL;
        w += w & ~(w - 1); // the next try doubles the alignment of the width
        unaligned = false;
        for (int i = 0; i < 4; i++)
            unaligned |= linesize[i] % stride_align[i] != 0;
    } while (unaligned);

    size_t sizes[4] = {};
    // Uses the rounded height, so the extra rows the codec needs are part of each plane.
    int ret = image_fill_plane_sizes(sizes, frame->format, h, linesize);
    if (ret < 0)
        return ret;
    for (int i = 0; i < 4; i++) {
        if (sizes[i] > MAX_PLANE_SIZE)
            return -EINVAL;
        pool->linesize[i] = linesize[i];
        if (!sizes[i])
            continue;
        // Continuing the 40-wide example with height 40, rounded to 64: the luma plane is 64 * 64
        // = 4096 bytes and its buffers are 4127.
        pool->pools[i] = buffer_pool_init(sizes[i] + PLANE_SLACK, buffer_allocz);
        if (!pool->pools[i])
            return -ENOMEM;
        pool->planes = i + 1;
    }
    // The size as requested, not as rounded. pool_matches compares it with later frames, and a
    // rounded size would cause a rebuild on nearly every request.
    pool->width = frame->width;
    pool->height = frame->height;
    return 0;
}

// `linesize` receives the size of one plane, which is also the size of every buffer in the pool.
int init_audio_pool(FramePool *pool, const Frame *frame)
{
    const int channels = frame->ch_layout.nb_channels;
    int linesize = 0;
    int ret = samples_get_buffer_size(&linesize, channels, frame->nb_samples, frame->format, 0);
    if (ret < 0)
        return ret;
    pool->pools[0] = buffer_pool_init(linesize, nullptr);
    if (!pool->pools[0])
        return -ENOMEM;
    // Planar stereo has 2 planes and takes two buffers per frame; interleaved stereo takes one
    // buffer holding both channels.
    pool->planes = sample_fmt_is_planar(frame->format) ? channels : 1;
    pool->linesize[0] = linesize;
    pool->channels = channels;
    pool->nb_samples = frame->nb_samples;
    return 0;
}

// Keeps the current pool while the frame shape is unchanged. Otherwise a new pool is completed
// first and only then replaces the old one, so a failure leaves ds->pool as it was.
int update_frame_pool(CodecContext *ctx, const Frame *frame)
{
    zm::detail::DecodeState *ds = decode_state(ctx);
    if (pool_matches(ds->pool, ctx, frame))
        return 0;
    auto *pool =
        static_cast<FramePool *>(refobj_alloc(sizeof(FramePool), 0, nullptr, frame_pool_free));
    if (!pool)
        return -ENOMEM;
    pool->format = frame->format;
    int ret = ctx->codec_type == MEDIA_TYPE_VIDEO ? init_video_pool(ctx, pool, frame)
                                                  : init_audio_pool(pool, frame);
    if (ret < 0) {
        // Dropping the only reference runs frame_pool_free, which cleans up whatever plane pools
        // were already made.
        refobj_unref(&pool);
        return ret;
    }
    refobj_unref(&ds->pool);
    ds->pool = pool;
    return 0;
}

// Expects update_frame_pool to have run for this frame. If a later plane fails, the buffers
// already taken stay in frame->buf, and zm_get_buffer releases them with frame_unref.
int video_get_buffer(CodecContext *ctx, Frame *frame)
{
    for (uint8_t *p : frame->data) {
        if (p) {
            log_message(ctx, LOG_ERROR, "pic->data[*]!=NULL in codec_default_get_buffer\n");
            return -EINVAL;
        }
    }
    FramePool *pool = decode_state(ctx)->pool;
    memset(frame->data, 0, sizeof frame->data);
    for (int i = 0; i < pool->planes; i++) {
        if (!pool->pools[i])
            continue;
        frame->buf[i] = buffer_pool_get(pool->pools[i]);
        if (!frame->buf[i])
            return -ENOMEM;
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = pool->linesize[i];
    }
    // Clears strides that a previous use of the frame may have left behind.
    for (int i = pool->planes; i < 4; i++)
        frame->linesize[i] = 0;
    frame->extended_data = frame->data;
    if (ctx->debug & DEBUG_BUFFERS)
        log_message(ctx, LOG_DEBUG, "default_get_buffer called on pic %p\n",
                    static_cast<void *>(frame));
    return 0;
}

int audio_get_buffer(CodecContext *ctx, Frame *frame)
{
    FramePool *pool = decode_state(ctx)->pool;
    const int planes = pool->planes;
    // One stride stands for all audio planes, since they are equally long.
    frame->linesize[0] = pool->linesize[0];
    int ret = zm::detail::frame_alloc_plane_arrays(frame, planes);
    if (ret < 0)
        return ret;
    for (int i = 0; i < planes; i++) {
        // A reference to wherever the frame keeps the buffer of plane i, so the assignment below
        // stores ownership in the frame itself.
        BufferRef *&slot = zm::detail::frame_plane_slot(frame, i);
        slot = buffer_pool_get(pool->pools[0]);
        if (!slot)
            return -ENOMEM;
        frame->extended_data[i] = slot->data;
        // `data` has only NUM_DATA_POINTERS entries. Planes beyond that are reachable through
        // extended_data alone.
        if (i < NUM_DATA_POINTERS)
            frame->data[i] = slot->data;
    }
    if (ctx->debug & DEBUG_BUFFERS)
        log_message(ctx, LOG_DEBUG, "default_get_buffer called on frame %p",
                    static_cast<void *>(frame));
    return 0;
}

int hw_get_buffer(CodecContext *ctx, Frame *frame)
{
    int ret = hwframe_get_buffer(ctx->hw_frames_ctx, frame, 0);
    auto *frames = reinterpret_cast<HWFramesContext *>(ctx->hw_frames_ctx->data);
    // Only a pool with a fixed size can be helped by extra_hw_frames. The flag limits the advice
    // to once per context, as an exhausted pool may fail on many frames.
    if (ret == -ENOMEM && frames->initial_pool_size > 0 && !decode_state(ctx)->hw_pool_warned) {
        decode_state(ctx)->hw_pool_warned = 1;
        const char *hw = pix_fmt_name(frames->format), *sw = pix_fmt_name(frames->sw_format);
        log_message(ctx, LOG_WARNING,
                    "Failed to allocate a %s/%s frame from a fixed pool of hardware frames.\n",
                    hw ? hw : "none", sw ? sw : "none");
        log_message(ctx, LOG_WARNING,
                    "Consider setting extra_hw_frames to a larger value (currently set to %d, "
                    "giving a pool size of %d).\n",
                    ctx->extra_hw_frames, frames->initial_pool_size);
    }
    if (ret >= 0) {
        // Reports the full coded size. zm_get_buffer may reduce it to the display size afterwards.
        frame->width = ctx->coded_width;
        frame->height = ctx->coded_height;
    }
    return ret;
}

// ---- zm_get_buffer ----

int check_audio_request(CodecContext *ctx, const Frame *frame)
{
    // The limit applies to samples over all channels: 1024 samples in 6 channels count as 6144.
    // The product is 64-bit because two valid ints can overflow an int.
    const int64_t total = int64_t{frame->nb_samples} * ctx->ch_layout.nb_channels;
    if (frame->nb_samples < 0 || total > ctx->max_samples) {
        log_message(ctx, LOG_ERROR, "samples per frame %d, exceeds max_samples %ld\n",
                    frame->nb_samples, static_cast<long>(ctx->max_samples));
        return -EINVAL;
    }
    return 0;
}

int prepare_video_request(CodecContext *ctx, Frame *frame, bool *size_filled)
{
    // The width limit is tested first, so that the rounded width in the next condition stays
    // within range.
    if (ctx->width > MAX_VIDEO_WIDTH ||
        image_check_size2(static_cast<unsigned>(align_up(ctx->width, STRIDE_ALIGN)), ctx->height,
                          ctx->max_pixels, PIX_FMT_NONE, 0, ctx) < 0 ||
        ctx->pix_fmt < 0) {
        log_message(ctx, LOG_ERROR, "video_get_buffer: image parameters invalid\n");
        return -EINVAL;
    }
    if (frame->width <= 0 || frame->height <= 0) {
        // Keeps 1 << shift within an int.
        const int shift = std::clamp(ctx->lowres, 0, 30);
        // Divides by 2^lowres, rounding up: a coded width of 1081 with lowres 2 gives 1084 >> 2 =
        // 271.
        const int64_t cw = (int64_t{ctx->coded_width} + (1 << shift) - 1) >> shift;
        const int64_t ch = (int64_t{ctx->coded_height} + (1 << shift) - 1) >> shift;
        // Takes the larger size so the buffer covers both. A 1080-line picture coded as 1088 lines
        // gets 1088 here, and zm_get_buffer later restores 1080.
        frame->width = clamp_int(std::max<int64_t>(ctx->width, cw));
        frame->height = clamp_int(std::max<int64_t>(ctx->height, ch));
        *size_filled = true;
    }
    for (uint8_t *p : frame->data) {
        if (p) {
            log_message(ctx, LOG_ERROR, "pic->data[*]!=NULL in get_buffer_internal\n");
            return -EINVAL;
        }
    }
    return 0;
}

// Checks what a get_buffer2 callback or accelerator delivered. Hardware frames are skipped, as
// their data pointers don't follow the plane layout.
void validate_planes(CodecContext *ctx, Frame *frame)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(frame->format);
    if (!desc || (desc->flags & PIXFMT_FLAG_HWACCEL))
        return;
    const int planes = av_pix_fmt_count_planes(frame->format);
    // Palette formats keep the palette in data[1], so a second pointer is required even when only
    // one plane is counted.
    const int used = (desc->flags & PIXFMT_FLAG_PAL) ? std::max(planes, 2) : planes;
    for (int i = 0; i < used; i++)
        zm_assert_text(frame->data[i], "frame->data[i]");
    bool warned = false;
    for (int i = used; i < NUM_DATA_POINTERS; i++) {
        if (frame->data[i] && !warned) {
            log_message(ctx, LOG_ERROR,
                        "Buffer returned by get_buffer2() did not zero unused plane pointers\n");
            warned = true;
        }
        // Clears every surplus pointer, though only the first one is logged.
        frame->data[i] = nullptr;
    }
}

int attach_decode_record(Frame *frame)
{
    // Drops a record left from earlier use, which also runs that record's free callbacks.
    refobj_unref(&frame->private_ref);
    // Runs when the last reference to the record goes. Each callback is optional.
    auto free_record = [](void *, void *obj) {
        auto *fdd = static_cast<FrameDecodeData *>(obj);
        if (fdd->post_process_opaque_free)
            fdd->post_process_opaque_free(fdd->post_process_opaque);
        if (fdd->hwaccel_priv_free)
            fdd->hwaccel_priv_free(fdd->hwaccel_priv);
    };
    frame->private_ref = refobj_alloc(sizeof(FrameDecodeData), 0, nullptr, free_record);
    return frame->private_ref ? 0 : -ENOMEM;
}

// Validates the request, fills in the frame properties, allocates, and attaches the decode record
// last. Cleaning up after an error is left to zm_get_buffer.
int get_buffer_internal(CodecContext *ctx, Frame *frame, int flags, bool *size_filled)
{
    int ret = ctx->codec_type == MEDIA_TYPE_VIDEO ? prepare_video_request(ctx, frame, size_filled)
                                                  : check_audio_request(ctx, frame);
    if (ret < 0)
        return ret;
    if ((ret = zm::detail::frame_props_from_context(ctx, frame)) < 0)
        return ret;
    // An accelerator with its own allocator takes precedence over the caller's get_buffer2.
    if (ctx->hwaccel && ctx->hwaccel->alloc_frame) {
        ret = ctx->hwaccel->alloc_frame(ctx, frame);
    } else {
        ctx->sw_pix_fmt = ctx->pix_fmt;
        ret = ctx->get_buffer2(ctx, frame, flags);
    }
    if (ret < 0)
        return ret;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        validate_planes(ctx, frame);
    return attach_decode_record(frame);
}

} // namespace

// The format's chroma subsampling sets the basic alignment, codec_alignment may replace it, and
// some codecs then get extra room. Example for h264 in YUV420P: 1920x1080 becomes 1920x1088 and,
// with two more rows, 1920x1090.
void align_dimensions(CodecContext *ctx, int *width, int *height, int linesize_align[4])
{
    int w_align = 1, h_align = 1;
    int h_shift = 0, v_shift = 0;
    if (pix_fmt_desc_get(ctx->pix_fmt) &&
        chroma_sub_sample(ctx->pix_fmt, &h_shift, &v_shift) >= 0) {
        w_align = 1 << h_shift;
        h_align = 1 << v_shift;
    }
    const char *codec = codec_get_name(ctx->codec_id);
    codec_alignment(ctx->pix_fmt, codec, &w_align, &h_align);
    if (!strcmp(codec, "iff_ilbm") && w_align < 16)
        w_align = 16;

    // Negative sizes are treated as zero.
    int64_t w = align_up(std::max(*width, 0), w_align);
    int64_t h = align_up(std::max(*height, 0), h_align);
    if (is_one_of(codec, {"h264", "vc1", "wmv3", "vp5", "vp6", "vp6f", "vp6a"}) ||
        ctx->lowres > 0) {
        h += 2; // some decoders read one row beyond the picture
        w = std::max<int64_t>(w, 32);
    }
    if (!strcmp(codec, "svq3"))
        w = std::max<int64_t>(w, 32);
    *width = clamp_int(w);
    *height = clamp_int(h);
    for (int i = 0; i < 4; i++)
        linesize_align[i] = STRIDE_ALIGN;
}

void align_dimensions_simple(CodecContext *ctx, int *width, int *height)
{
    int align[4];
    align_dimensions(ctx, width, height, align);
    int h_shift = 0, v_shift = 0;
    chroma_sub_sample(ctx->pix_fmt, &h_shift, &v_shift);
    // Chroma planes are narrower by h_shift, so their alignment is scaled up to luma pixels. For
    // YUV420P that is max(16, 16 << 1) = 32, and width 40 goes to 48, then 64, leaving a chroma
    // width of 32.
    const int a = std::max({align[0], align[3], align[1] << h_shift, align[2] << h_shift});
    *width = clamp_int(align_up(*width, a));
}

// A hardware frames context bypasses the software pools entirely. Otherwise the pool must be
// brought up to date before buffers are taken, because the getters use it unchecked.
int codec_default_get_buffer2(CodecContext *ctx, Frame *frame, int)
{
    if (ctx->hw_frames_ctx)
        return hw_get_buffer(ctx, frame);
    int ret = update_frame_pool(ctx, frame);
    if (ret < 0)
        return ret;
    if (ctx->codec_type == MEDIA_TYPE_VIDEO)
        return video_get_buffer(ctx, frame);
    if (ctx->codec_type == MEDIA_TYPE_AUDIO)
        return audio_get_buffer(ctx, frame);
    return -EINVAL;
}

int zm_get_buffer(CodecContext *ctx, Frame *frame, int flags)
{
    bool size_filled = false;
    int ret = get_buffer_internal(ctx, frame, flags, &size_filled);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "get_buffer() failed\n");
        // Releases planes that were obtained before the failure, so the caller gets back an empty
        // frame.
        frame_unref(frame);
        return ret;
    }
    // The size is narrowed only if it was filled in here; one set by the decoder is kept. Decoders
    // that export cropping also keep the coded size.
    if (size_filled && !(ctx->codec->caps_internal & CODEC_CAP_INTERNAL_EXPORTS_CROPPING)) {
        frame->width = ctx->width;
        frame->height = ctx->height;
    }
    return 0;
}

// Three outcomes: an empty or mismatched frame gets a new buffer, a writable or read-only one
// keeps its data with refreshed properties, and a shared one is copied into a new buffer.
int reget_buffer(CodecContext *ctx, Frame *frame, int flags)
{
    if (ctx->codec_type != MEDIA_TYPE_VIDEO)
        return -EINVAL;
    frame->flags &= ~FRAME_FLAG_DISCARD;
    if (frame->data[0] && (frame->width != ctx->width || frame->height != ctx->height ||
                           frame->format != ctx->pix_fmt)) {
        const char *old_fmt = pix_fmt_name(frame->format), *new_fmt = pix_fmt_name(ctx->pix_fmt);
        log_message(ctx, LOG_WARNING,
                    "Picture changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s in reget "
                    "buffer()\n",
                    frame->width, frame->height, old_fmt ? old_fmt : "none", ctx->width,
                    ctx->height, new_fmt ? new_fmt : "none");
        // Emptying the frame sends it into the new-buffer branch below; the old contents are not
        // carried over.
        frame_unref(frame);
    }
    int ret;
    if (!frame->data[0]) {
        ret = zm_get_buffer(ctx, frame, 0);
    } else if (frame_is_writable(frame) || (flags & REGET_BUFFER_FLAG_READONLY)) {
        ret = zm::detail::frame_props_from_context(ctx, frame);
    } else {
        // Other holders still use this picture, so it must not be written to. `held` keeps the old
        // data alive until it has been copied.
        Frame *held = frame_alloc();
        if (!held)
            return -ENOMEM;
        frame_move_ref(held, frame);
        ret = zm_get_buffer(ctx, frame, 0);
        if (ret >= 0)
            ret = frame_copy(frame, held);
        frame_free(&held);
    }
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "reget_buffer() failed\n");
        // After these errors the previous picture is gone too. Only the early returns above leave
        // it in place.
        frame_unref(frame);
    }
    return ret;
}

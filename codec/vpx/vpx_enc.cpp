/*
 * Encodes VP8 and VP9 video through libvpx; both codecs share one state, one option table and one
 * code path, told apart by the vp9 flag. Opening fills a libvpx configuration from the codec
 * context and the options, creates the encoder, then sends the controls, which need a live
 * encoder. Frames are lent to libvpx plane by plane, and the packets it returns pass through a
 * queue, since with look-ahead one input may give no packet or several. Flushing follows the same
 * path with a null frame. Closing destroys the encoder, if one was opened, and the queue.
 */
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/coded_queue.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/private_class.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/vpx/vpx_codecs.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// These values go unchanged to vpx_codec_encode with every frame, so the integer option also
// accepts a time that has no name here.
constexpr int DEADLINE_BEST = 0; // VPX_DL_BEST_QUALITY
constexpr int DEADLINE_GOOD = 1000000;
constexpr int DEADLINE_REALTIME = 1;

// The private data of one encoder. Init does not clear open or flushed, so the block has to start
// zeroed; otherwise vpx_enc_close could destroy an encoder that was never created. In the options
// from crf to tile_columns, -1 means "not set" and 0 is a real value.
struct VpxEncoderState {
    const Class *av_class;
    int deadline;
    int cpu_used;
    int crf;
    int lag;
    int auto_alt_ref;
    int row_mt;
    int tile_columns;
    vpx_codec_ctx_t enc;
    // True from a successful vpx_codec_enc_init until close; it alone decides whether enc may be
    // destroyed.
    bool open;
    bool vp9;
    bool flushed;
    // Owned by this state: init allocates it, close deletes it.
    CodedQueue *queue;
};

constexpr int VPX_FLAGS = OPTION_ENCODING | OPTION_VIDEO;
// Each real option names the offset of the state field it fills. The three constants have no
// field; they share the unit "quality" with "deadline" and so name values for it.
constexpr Option VPX_OPTIONS[] = {
    {"deadline",
     "Time to spend encoding, in microseconds.",
     offsetof(VpxEncoderState, deadline),
     OPT_TYPE_INT,
     {.i64 = DEADLINE_GOOD},
     INT_MIN,
     INT_MAX,
     VPX_FLAGS,
     "quality"},
    {"best", nullptr, 0, OPT_TYPE_CONST, {.i64 = DEADLINE_BEST}, 0, 0, VPX_FLAGS, "quality"},
    {"good", nullptr, 0, OPT_TYPE_CONST, {.i64 = DEADLINE_GOOD}, 0, 0, VPX_FLAGS, "quality"},
    {"realtime",
     nullptr,
     0,
     OPT_TYPE_CONST,
     {.i64 = DEADLINE_REALTIME},
     0,
     0,
     VPX_FLAGS,
     "quality"},
    {"cpu-used",
     "Quality/Speed ratio modifier",
     offsetof(VpxEncoderState, cpu_used),
     OPT_TYPE_INT,
     {.i64 = 1},
     -16,
     16,
     VPX_FLAGS,
     nullptr},
    {"crf",
     "Select the quality for constant quality mode",
     offsetof(VpxEncoderState, crf),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     63,
     VPX_FLAGS,
     nullptr},
    {"lag-in-frames",
     "Number of frames to look ahead for alternate reference frame selection",
     offsetof(VpxEncoderState, lag),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     25,
     VPX_FLAGS,
     nullptr},
    {"auto-alt-ref",
     "Enable use of alternate reference frames (2-pass only)",
     offsetof(VpxEncoderState, auto_alt_ref),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     6,
     VPX_FLAGS,
     nullptr},
    {"row-mt",
     "Row based multi-threading (VP9)",
     offsetof(VpxEncoderState, row_mt),
     OPT_TYPE_BOOL,
     {.i64 = -1},
     -1,
     1,
     VPX_FLAGS,
     nullptr},
    {"tile-columns",
     "Number of tile columns to use, log2 (VP9)",
     offsetof(VpxEncoderState, tile_columns),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     6,
     VPX_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class VP8_CLASS = codec_private_class("libvpx-vp8 encoder", VPX_OPTIONS);
constexpr Class VP9_CLASS = codec_private_class("libvpx-vp9 encoder", VPX_OPTIONS);

constexpr int VPX_PIX_FMTS[] = {PIX_FMT_YUV420P, PIX_FMT_NONE};
// The count of 1 leaves out the closing PIX_FMT_NONE.
constexpr ConfigLists VPX_LISTS = {VPX_PIX_FMTS, 1, nullptr, 0, nullptr, 0, nullptr, 0};

int libvpx_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                            const void **out, int *count)
{
    return config_lists_answer(VPX_LISTS, kind, out, count);
}

// Rate control: constant quality with crf alone (VP9), constrained quality with crf and a bit
// rate, else a target bit rate.
void set_rate_control(CodecContext *ctx, VpxEncoderState *st, vpx_codec_enc_cfg_t *cfg)
{
    // libvpx counts in kilobits per second, so 1500000 becomes 1500. Without a bit rate the
    // library's default target stays in cfg.
    if (ctx->bit_rate > 0)
        cfg->rc_target_bitrate = unsigned(ctx->bit_rate / 1000);
    // With crf 30 and a bit rate, either codec uses VPX_CQ. With crf 30 alone, VP9 uses VPX_Q,
    // while VP8 still uses VPX_CQ and works against the default target.
    if (st->crf >= 0)
        cfg->rc_end_usage = ctx->bit_rate > 0 || !st->vp9 ? VPX_CQ : VPX_Q;
    else
        cfg->rc_end_usage = VPX_VBR;
    // A negative limit means "not set" and must not reach the cast, which would turn it into a
    // huge unsigned value.
    if (ctx->qmin >= 0)
        cfg->rc_min_quantizer = unsigned(ctx->qmin);
    if (ctx->qmax >= 0)
        cfg->rc_max_quantizer = unsigned(ctx->qmax);
    // The quality level has to lie within the quantizer range, so the upper limit gives way: crf
    // 40 with qmax 35 raises the maximum to 40.
    if (st->crf >= 0 && cfg->rc_max_quantizer < unsigned(st->crf))
        cfg->rc_max_quantizer = unsigned(st->crf);
}

int configure(CodecContext *ctx, VpxEncoderState *st, vpx_codec_iface_t *iface,
              vpx_codec_enc_cfg_t *cfg)
{
    // The defaults fill the whole structure, so this call comes before any field is set; later it
    // would wipe the user's settings.
    if (vpx_codec_enc_config_default(iface, cfg, 0) != VPX_CODEC_OK)
        return ERR_EXTERNAL;
    // This check also guards the unsigned casts of width and height below.
    if (ctx->pix_fmt != PIX_FMT_YUV420P || ctx->width <= 0 || ctx->height <= 0 ||
        ctx->time_base.num <= 0 || ctx->time_base.den <= 0) {
        log_message(ctx, LOG_ERROR, "Unsupported picture format or time base for libvpx\n");
        return -EINVAL;
    }
    cfg->g_w = unsigned(ctx->width);
    cfg->g_h = unsigned(ctx->height);
    // libvpx works in the context's own time base, which is why run_encoder can pass pts and
    // duration on without rescaling.
    cfg->g_timebase.num = ctx->time_base.num;
    cfg->g_timebase.den = ctx->time_base.den;
    cfg->g_threads = unsigned(ctx->threads > 0 ? ctx->threads : 0);
    // 0 is passed on and turns look-ahead off; only -1 keeps the library's choice.
    if (st->lag >= 0)
        cfg->g_lag_in_frames = unsigned(st->lag);
    if (ctx->g >= 0)
        cfg->kf_max_dist = unsigned(ctx->g);
    set_rate_control(ctx, st, cfg);
    return 0;
}

int apply_controls(CodecContext *ctx, VpxEncoderState *st)
{
    // The ok chain stops at the first control that fails, so the error text read at the end
    // belongs to that control.
    bool ok = vpx_codec_control(&st->enc, VP8E_SET_CPUUSED, st->cpu_used) == VPX_CODEC_OK;
    if (st->crf >= 0)
        ok = ok && vpx_codec_control(&st->enc, VP8E_SET_CQ_LEVEL, st->crf) == VPX_CODEC_OK;
    // VP8 gives hidden alternate references as packets of their own; keep them off unless asked.
    const int alt_ref = st->auto_alt_ref >= 0 ? st->auto_alt_ref : st->vp9 ? 1 : 0;
    // Any positive value is refused for VP8. Left at -1, the option gives 0 for VP8 and 1 for VP9.
    if (!st->vp9 && alt_ref > 0) {
        log_message(ctx, LOG_ERROR, "Alternate reference frames need VP9 here\n");
        return -EINVAL;
    }
    ok = ok && vpx_codec_control(&st->enc, VP8E_SET_ENABLEAUTOALTREF, alt_ref) == VPX_CODEC_OK;
    // Row threading and tile columns are VP9 controls; for VP8 these options are ignored rather
    // than reported.
    if (st->vp9 && st->row_mt >= 0)
        ok = ok && vpx_codec_control(&st->enc, VP9E_SET_ROW_MT, st->row_mt) == VPX_CODEC_OK;
    if (st->vp9 && st->tile_columns >= 0)
        ok = ok &&
             vpx_codec_control(&st->enc, VP9E_SET_TILE_COLUMNS, st->tile_columns) == VPX_CODEC_OK;
    if (!ok) {
        log_message(ctx, LOG_ERROR, "Failed to set the libvpx controls: %s\n",
                    vpx_codec_error(&st->enc));
        return -EINVAL;
    }
    return 0;
}

// Sets up either codec. The order is fixed: configuration, encoder, then controls, each step using
// the result of the one before.
int vpx_enc_init(CodecContext *ctx, bool vp9)
{
    auto *st = static_cast<VpxEncoderState *>(ctx->priv_data);
    st->vp9 = vp9;
    st->queue = new (std::nothrow) CodedQueue;
    if (!st->queue)
        return -ENOMEM;
    vpx_codec_iface_t *iface = vp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
    vpx_codec_enc_cfg_t cfg;
    int ret = configure(ctx, st, iface, &cfg);
    if (ret < 0)
        return ret;
    if (vpx_codec_enc_init(&st->enc, iface, &cfg, 0) != VPX_CODEC_OK) {
        log_message(ctx, LOG_ERROR, "Failed to initialize encoder: %s\n",
                    vpx_codec_error(&st->enc));
        return -EINVAL;
    }
    // Set before the controls are applied, so that if one of them fails, vpx_enc_close still knows
    // there is an encoder to destroy.
    st->open = true;
    // Reports the target in use, which is libvpx's default if the user gave none. Rounding shows
    // here: 1500999 comes back as 1500000.
    ctx->bit_rate = int64_t{cfg.rc_target_bitrate} * 1000;
    return apply_controls(ctx, st);
}

int vp8_enc_init(CodecContext *ctx)
{
    return vpx_enc_init(ctx, false);
}

int vp9_enc_init(CodecContext *ctx)
{
    return vpx_enc_init(ctx, true);
}

// Moves what libvpx produced into the queue.
int collect(CodecContext *ctx, VpxEncoderState *st)
{
    // The iterator has to start as null for each round; libvpx advances it until no packet is
    // left.
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t *cx = vpx_codec_get_cx_data(&st->enc, &iter)) {
        // libvpx can also return packets of other kinds, such as statistics, which are not part of
        // the stream.
        if (cx->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const int ret = coded_queue_push(ctx, st->queue, cx->data.frame.buf, cx->data.frame.sz,
                                         cx->data.frame.pts, int64_t(cx->data.frame.duration),
                                         cx->data.frame.flags & VPX_FRAME_IS_KEY);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Sends one frame, or null to flush, and collects the output at once, because libvpx's packet data
// is valid only until the next call on the encoder.
int run_encoder(CodecContext *ctx, VpxEncoderState *st, const Frame *frame)
{
    vpx_image_t img;
    vpx_image_t *in = nullptr;
    // These values stand for a flush, where there is no frame to take times from.
    int64_t pts = 0, duration = 1;
    if (frame) {
        if (int ret = video_frame_check(ctx, frame); ret < 0)
            return ret;
        // Wrapping attaches the frame's memory without allocating. It derives the planes and
        // strides as if the picture were one packed block, so the loop below replaces them with
        // the frame's real ones.
        vpx_img_wrap(&img, VPX_IMG_FMT_I420, unsigned(frame->width), unsigned(frame->height), 1,
                     frame->data[0]);
        for (int i = 0; i < 3; i++) {
            img.planes[i] = frame->data[i];
            img.stride[i] = frame->linesize[i];
        }
        in = &img;
        pts = frame->pts;
        // A frame without a duration counts as one tick of the time base.
        duration = frame->duration > 0 ? frame->duration : 1;
    }
    // A frame marked as an intra picture forces a key frame; otherwise libvpx chooses.
    const vpx_enc_frame_flags_t flags =
        frame && frame->pict_type == PICTURE_TYPE_I ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(&st->enc, in, pts, static_cast<unsigned long>(duration), flags,
                         static_cast<unsigned long>(st->deadline)) != VPX_CODEC_OK) {
        log_message(ctx, LOG_ERROR, "Error encoding frame: %s\n", vpx_codec_error(&st->enc));
        return ERR_EXTERNAL;
    }
    return collect(ctx, st);
}

int vpx_enc_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<VpxEncoderState *>(ctx->priv_data);
    // The queue helper gets the flushed flag and a callback; the callback leaves its packets in
    // the queue instead of writing to pkt itself.
    return coded_queue_encode(st->queue, &st->flushed, frame, pkt, got_packet,
                              [&](const Frame *f) { return run_encoder(ctx, st, f); });
}

int vpx_enc_close(CodecContext *ctx)
{
    auto *st = static_cast<VpxEncoderState *>(ctx->priv_data);
    // Also copes with an init that failed early: open is then false and deleting a null queue does
    // nothing.
    if (st->open)
        vpx_codec_destroy(&st->enc);
    st->open = false;
    delete st->queue;
    st->queue = nullptr;
    return 0;
}

// libvpx's own defaults stand unless the user sets them.
constexpr CodecDefault VPX_DEFAULTS[] = {
    {"b", "0"}, {"g", "-1"}, {"qmin", "-1"}, {"qmax", "-1"}, {nullptr, nullptr},
};

// Builds the record for either codec. Only the id, names, option class and init function differ;
// sizeof(VpxEncoderState) must match the type that priv_data is cast to.
constexpr Codec vpx_encoder(int id, const char *name, const char *long_name, const Class *cls,
                            int (*init)(CodecContext *))
{
    Codec c = library_encoder(MEDIA_TYPE_VIDEO, id, name, long_name, sizeof(VpxEncoderState), cls,
                              {init, vpx_enc_close, nullptr}, vpx_enc_encode);
    c.caps_internal |= CODEC_CAP_INTERNAL_AUTO_THREADS;
    c.defaults = VPX_DEFAULTS;
    c.get_supported_config = libvpx_supported_config;
    return c;
}

} // namespace

const Codec libvpx_vp8_encoder =
    vpx_encoder(CODEC_ID_VP8, "libvpx", "libvpx VP8", &VP8_CLASS, vp8_enc_init);
const Codec libvpx_vp9_encoder =
    vpx_encoder(CODEC_ID_VP9, "libvpx-vp9", "libvpx VP9", &VP9_CLASS, vp9_enc_init);

} // namespace zm::detail

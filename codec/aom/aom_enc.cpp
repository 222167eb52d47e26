/*
 * Drives libaom as an AV1 video encoder. libaom_init turns the codec context and the private
 * options into a libaom configuration, opens the encoder, sets its controls and, when a global
 * header is asked for, stores an av1C record as extradata. A frame then goes from libaom_encode
 * through coded_queue_encode to run_encoder, which wraps its planes for libaom, and collect moves
 * the finished packets into the queue kept in the private state. A null frame drains the pictures
 * libaom still holds back. libaom_close releases the encoder and the queue, using the open flag to
 * tell whether there is an encoder to destroy.
 */
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/aom/aom_codecs.h"
#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/coded_queue.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/private_class.h"
#include "codec/thread/thread_settings.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// What libaom gets when neither a bit rate nor crf is given.
constexpr int DEFAULT_CRF = 32;
constexpr int MAX_THREADS = 64; // libaom's own limit

// The options table writes the fields from usage to params by offset. From lag to tile_rows a
// negative value means "not given", and libaom's own default then stays in force.
struct AomEncoderState {
    const Class *av_class;
    int usage;
    int cpu_used;
    // Negative when not given. set_rate_control may store DEFAULT_CRF here, and apply_controls
    // later reads the result.
    int crf;
    int lag;
    int auto_alt_ref;
    int row_mt;
    // Tile counts are log2 values: 2 asks for 4 columns, and the option's limit of 6 for 64.
    int tile_columns;
    int tile_rows;
    Dictionary *params; // "aom-params"
    // Holds a live encoder only while open is true.
    aom_codec_ctx_t enc;
    bool open;
    bool flushed;
    // Owned by the state: created in libaom_init, deleted in libaom_close.
    CodedQueue *queue;
};

constexpr int AOM_FLAGS = OPTION_ENCODING | OPTION_VIDEO;
// A default of -1 is a marker that is not passed to libaom: the code tests for >= 0 first, so 0
// remains a real choice, as in a lag of 0 for no look-ahead.
constexpr Option AOM_OPTIONS[] = {
    {"usage",
     "Quality and compression efficiency vs speed trade-off",
     offsetof(AomEncoderState, usage),
     OPT_TYPE_INT,
     {.i64 = AOM_USAGE_GOOD_QUALITY},
     0,
     2,
     AOM_FLAGS,
     "usage"},
    {"good", "Good quality", 0, OPT_TYPE_CONST, {.i64 = AOM_USAGE_GOOD_QUALITY}, 0, 0, AOM_FLAGS,
     "usage"},
    {"realtime", "Realtime encoding", 0, OPT_TYPE_CONST, {.i64 = AOM_USAGE_REALTIME}, 0, 0,
     AOM_FLAGS, "usage"},
    {"allintra", "All Intra encoding", 0, OPT_TYPE_CONST, {.i64 = AOM_USAGE_ALL_INTRA}, 0, 0,
     AOM_FLAGS, "usage"},
    {"cpu-used",
     "Quality/Speed ratio modifier",
     offsetof(AomEncoderState, cpu_used),
     OPT_TYPE_INT,
     {.i64 = 1},
     0,
     10,
     AOM_FLAGS,
     nullptr},
    {"crf",
     "Select the quality for constant quality mode",
     offsetof(AomEncoderState, crf),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     63,
     AOM_FLAGS,
     nullptr},
    {"lag-in-frames",
     "Number of frames to look ahead at for alternate reference frame selection",
     offsetof(AomEncoderState, lag),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     AOM_FLAGS,
     nullptr},
    {"auto-alt-ref",
     "Enable use of alternate reference frames (2-pass only)",
     offsetof(AomEncoderState, auto_alt_ref),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     2,
     AOM_FLAGS,
     nullptr},
    {"row-mt",
     "Enable row based multi-threading",
     offsetof(AomEncoderState, row_mt),
     OPT_TYPE_BOOL,
     {.i64 = -1},
     -1,
     1,
     AOM_FLAGS,
     nullptr},
    {"tile-columns",
     "Log2 of number of tile columns to use",
     offsetof(AomEncoderState, tile_columns),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     6,
     AOM_FLAGS,
     nullptr},
    {"tile-rows",
     "Log2 of number of tile rows to use",
     offsetof(AomEncoderState, tile_rows),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     6,
     AOM_FLAGS,
     nullptr},
    {"aom-params",
     "Set libaom options using a :-separated list of key=value pairs",
     offsetof(AomEncoderState, params),
     OPT_TYPE_DICT,
     {.str = nullptr},
     0,
     0,
     AOM_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class AOM_CLASS = codec_private_class("libaom-av1 encoder", AOM_OPTIONS);

constexpr int AOM_PIX_FMTS[] = {PIX_FMT_YUV420P, PIX_FMT_YUV422P, PIX_FMT_YUV444P,
                                PIX_FMT_YUV420P10LE, PIX_FMT_NONE};
// The count of 4 leaves out the closing PIX_FMT_NONE and has to change together with AOM_PIX_FMTS.
constexpr ConfigLists AOM_LISTS = {AOM_PIX_FMTS, 4, nullptr, 0, nullptr, 0, nullptr, 0};

int libaom_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                            const void **out, int *count)
{
    return config_lists_answer(AOM_LISTS, kind, out, count);
}

struct AomPictureFormat {
    int pix_fmt;
    aom_img_fmt_t img_fmt;
    Av1StreamFormat stream;
};

// Has to cover the same formats as AOM_PIX_FMTS, since libaom_init refuses a format without a row
// here. The profile follows from the chroma format: at 8 bits 4:2:0 fits profile 0, 4:4:4 needs 1
// and 4:2:2 needs 2. The last two numbers are the subsampling shifts, so {2, 8, 1, 0} halves the
// chroma width but not its height.
constexpr AomPictureFormat PICTURE_FORMATS[] = {
    {PIX_FMT_YUV420P, AOM_IMG_FMT_I420, {0, 8, 1, 1}},
    {PIX_FMT_YUV422P, AOM_IMG_FMT_I422, {2, 8, 1, 0}},
    {PIX_FMT_YUV444P, AOM_IMG_FMT_I444, {1, 8, 0, 0}},
    {PIX_FMT_YUV420P10LE, AOM_IMG_FMT_I42016, {0, 10, 1, 1}},
};

const AomPictureFormat *picture_format(int pix_fmt)
{
    for (const AomPictureFormat &f : PICTURE_FORMATS)
        if (f.pix_fmt == pix_fmt)
            return &f;
    return nullptr;
}

// Rate control: constrained quality with crf and a bit rate, constant quality with crf alone,
// else a target bit rate; with neither, constant quality at libaom's usual level.
void set_rate_control(CodecContext *ctx, AomEncoderState *st, aom_codec_enc_cfg_t *cfg)
{
    // The fallback goes into the state and not just into cfg, because apply_controls sends st->crf
    // as the quality level once the encoder is open.
    if (st->crf < 0 && ctx->bit_rate <= 0) {
        log_message(ctx, LOG_VERBOSE, "No bit rate or crf given: constant quality %d\n",
                    DEFAULT_CRF);
        st->crf = DEFAULT_CRF;
    }
    // libaom counts in kilobits per second, so the remainder is dropped: 1500999 becomes 1500.
    if (ctx->bit_rate > 0)
        cfg->rc_target_bitrate = unsigned(ctx->bit_rate / 1000);
    if (st->crf >= 0)
        cfg->rc_end_usage = ctx->bit_rate > 0 ? AOM_CQ : AOM_Q;
    else
        cfg->rc_end_usage = AOM_VBR;
    if (ctx->qmin >= 0)
        cfg->rc_min_quantizer = unsigned(ctx->qmin);
    if (ctx->qmax >= 0)
        cfg->rc_max_quantizer = unsigned(ctx->qmax);
    // Widens the quantizer range until it contains crf, so crf wins over qmin and qmax and these
    // two steps must follow them. With crf 32 and qmax 25 the maximum becomes 32; with crf 10 and
    // qmin 20 the minimum becomes 10.
    if (st->crf >= 0 && cfg->rc_max_quantizer < unsigned(st->crf))
        cfg->rc_max_quantizer = unsigned(st->crf);
    if (st->crf >= 0 && cfg->rc_min_quantizer > unsigned(st->crf))
        cfg->rc_min_quantizer = unsigned(st->crf);
}

int configure(CodecContext *ctx, AomEncoderState *st, const AomPictureFormat &pf,
              aom_codec_enc_cfg_t *cfg)
{
    // Fills the whole of cfg with the defaults for this usage, so it has to come before any single
    // field is set.
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), cfg, unsigned(st->usage)) !=
        AOM_CODEC_OK)
        return ERR_EXTERNAL;
    cfg->g_w = unsigned(ctx->width);
    cfg->g_h = unsigned(ctx->height);
    cfg->g_timebase.num = ctx->time_base.num;
    cfg->g_timebase.den = ctx->time_base.den;
    // libaom takes no "automatic" count: 0 means one thread, so auto becomes every core.
    cfg->g_threads =
        unsigned(ctx->threads > 0 ? ctx->threads : std::min(logical_core_count(), MAX_THREADS));
    cfg->g_profile = unsigned(pf.stream.profile);
    // Coded depth and input depth are equal, so libaom has no depth conversion to do.
    cfg->g_bit_depth = aom_bit_depth_t(pf.stream.bit_depth);
    cfg->g_input_bit_depth = unsigned(pf.stream.bit_depth);
    if (st->lag >= 0)
        cfg->g_lag_in_frames = unsigned(st->lag);
    // A negative g keeps libaom's own limit on the distance between key frames.
    if (ctx->g >= 0)
        cfg->kf_max_dist = unsigned(ctx->g);
    set_rate_control(ctx, st, cfg);
    return 0;
}

bool control(AomEncoderState *st, int id, int value)
{
    return aom_codec_control(&st->enc, id, value) == AOM_CODEC_OK;
}

// Needs an opened encoder, as controls act on a live context. The "ok &&" chain stops at the first
// refusal, so the error text read afterwards belongs to the control that failed.
int apply_controls(CodecContext *ctx, AomEncoderState *st)
{
    bool ok = control(st, AOME_SET_CPUUSED, st->cpu_used);
    if (st->crf >= 0)
        ok = ok && control(st, AOME_SET_CQ_LEVEL, st->crf);
    if (st->auto_alt_ref >= 0)
        ok = ok && control(st, AOME_SET_ENABLEAUTOALTREF, st->auto_alt_ref);
    if (st->row_mt >= 0)
        ok = ok && control(st, AV1E_SET_ROW_MT, st->row_mt);
    if (st->tile_columns >= 0)
        ok = ok && control(st, AV1E_SET_TILE_COLUMNS, st->tile_columns);
    if (st->tile_rows >= 0)
        ok = ok && control(st, AV1E_SET_TILE_ROWS, st->tile_rows);
    if (!ok) {
        // The detail text can be null; the general error text then takes its place.
        log_message(ctx, LOG_ERROR, "Failed to set the libaom controls: %s\n",
                    aom_codec_error_detail(&st->enc) ? aom_codec_error_detail(&st->enc)
                                                     : aom_codec_error(&st->enc));
        return -EINVAL;
    }
    // The free-form parameters come last, so a key that names a setting made above overrides it.
    // Each turn hands the previous entry back to dict_get to reach the next one, and the first
    // refused pair ends the setup.
    const DictionaryEntry *e = nullptr;
    while ((e = dict_get(st->params, "", e, DICT_IGNORE_SUFFIX))) {
        if (aom_codec_set_option(&st->enc, e->key, e->value) != AOM_CODEC_OK) {
            log_message(ctx, LOG_ERROR, "Error setting option %s to value %s.\n", e->key,
                        e->value);
            return -EINVAL;
        }
    }
    return 0;
}

// The stream header as av1C, the form the containers store and give back.
int write_global_header(CodecContext *ctx, AomEncoderState *st, const AomPictureFormat &pf)
{
    aom_fixed_buf_t *obus = aom_codec_get_global_headers(&st->enc);
    if (!obus)
        return ERR_EXTERNAL;
    const std::vector<uint8_t> record =
        av1_config_record(static_cast<const uint8_t *>(obus->buf), obus->sz, pf.stream);
    // The caller owns both the buffer and the struct around it. libaom allocated them with the C
    // allocator, hence free and not mem_free; the record already has its own copy of the bytes.
    std::free(obus->buf);
    std::free(obus);
    if (record.empty()) {
        log_message(ctx, LOG_ERROR, "libaom gave no sequence header\n");
        return ERR_EXTERNAL;
    }
    // The old extradata is dropped and its size zeroed first, so a failed allocation leaves a null
    // pointer with size 0. The zeroed padding after the record is not counted in extradata_size.
    mem_free(ctx->extradata);
    ctx->extradata_size = 0;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(record.size() + PACKET_PADDING));
    if (!ctx->extradata)
        return -ENOMEM;
    std::memcpy(ctx->extradata, record.data(), record.size());
    ctx->extradata_size = int(record.size());
    return 0;
}

// A failing step returns without undoing the earlier ones; what they created stays in the state,
// where libaom_close releases it.
int libaom_init(CodecContext *ctx)
{
    auto *st = static_cast<AomEncoderState *>(ctx->priv_data);
    const AomPictureFormat *pf = picture_format(ctx->pix_fmt);
    // Sizes are checked before configure casts them to unsigned, where a negative width would turn
    // into a huge one.
    if (!pf || ctx->width <= 0 || ctx->height <= 0 || ctx->time_base.num <= 0 ||
        ctx->time_base.den <= 0) {
        log_message(ctx, LOG_ERROR, "Unsupported picture format or time base for libaom\n");
        return -EINVAL;
    }
    st->queue = new (std::nothrow) CodedQueue;
    if (!st->queue)
        return -ENOMEM;
    aom_codec_enc_cfg_t cfg;
    int ret = configure(ctx, st, *pf, &cfg);
    if (ret < 0)
        return ret;
    // The 10-bit format is passed as 16-bit samples (AOM_IMG_FMT_I42016), which need this flag;
    // 8-bit formats go without it.
    const aom_codec_flags_t flags = pf->stream.bit_depth > 8 ? AOM_CODEC_USE_HIGHBITDEPTH : 0;
    if (aom_codec_enc_init(&st->enc, aom_codec_av1_cx(), &cfg, flags) != AOM_CODEC_OK) {
        log_message(ctx, LOG_ERROR, "Failed to initialize encoder: %s\n",
                    aom_codec_error_detail(&st->enc) ? aom_codec_error_detail(&st->enc)
                                                     : aom_codec_error(&st->enc));
        return -EINVAL;
    }
    // Set before the controls are applied, so that libaom_close also destroys an encoder whose
    // controls were refused.
    st->open = true;
    // Reports the target in effect, in whole kilobits: 1500999 comes back as 1500000. It must stay
    // behind configure, which reads bit_rate to learn whether the caller gave one.
    ctx->bit_rate = int64_t{cfg.rc_target_bitrate} * 1000;
    if ((ret = apply_controls(ctx, st)) < 0)
        return ret;
    // Taken after the controls, so that the header describes the encoder as finally set up.
    if (ctx->flags & CODEC_FLAG_GLOBAL_HEADER)
        return write_global_header(ctx, st, *pf);
    return 0;
}

// Moves what libaom produced into the queue. libaom joins hidden frames to the next shown one,
// so each packet is one temporal unit with one picture to show.
int collect(CodecContext *ctx, AomEncoderState *st)
{
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t *cx = aom_codec_get_cx_data(&st->enc, &iter)) {
        // Other kinds, such as statistics, hold no coded picture.
        if (cx->kind != AOM_CODEC_CX_FRAME_PKT)
            continue;
        const int ret = coded_queue_push(ctx, st->queue, cx->data.frame.buf, cx->data.frame.sz,
                                         cx->data.frame.pts, int64_t(cx->data.frame.duration),
                                         cx->data.frame.flags & AOM_FRAME_IS_KEY);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// With a null frame the image pointer stays null, which tells libaom to flush; pts and duration
// then keep their filler values.
int run_encoder(CodecContext *ctx, AomEncoderState *st, const Frame *frame)
{
    aom_image_t img;
    aom_image_t *in = nullptr;
    aom_codec_pts_t pts = 0;
    unsigned long duration = 1;
    if (frame) {
        if (int ret = video_frame_check(ctx, frame); ret < 0)
            return ret;
        // Not checked for null: libaom_init accepted only formats that have a row, which relies on
        // pix_fmt staying the same afterwards.
        const AomPictureFormat *pf = picture_format(ctx->pix_fmt);
        aom_img_wrap(&img, pf->img_fmt, unsigned(frame->width), unsigned(frame->height), 1,
                     frame->data[0]);
        // aom_img_wrap works out plane addresses as if the picture were one contiguous buffer. The
        // frame's planes may lie apart and have padded lines, so its own addresses and strides
        // replace them; no pixels are copied here.
        for (int i = 0; i < 3; i++) {
            img.planes[i] = frame->data[i];
            img.stride[i] = frame->linesize[i];
        }
        img.bit_depth = unsigned(pf->stream.bit_depth);
        in = &img;
        pts = frame->pts;
        // A frame without a duration counts as one tick of the time base.
        duration = frame->duration > 0 ? static_cast<unsigned long>(frame->duration) : 1;
    }
    const aom_enc_frame_flags_t flags =
        frame && frame->pict_type == PICTURE_TYPE_I ? AOM_EFLAG_FORCE_KF : 0;
    if (aom_codec_encode(&st->enc, in, pts, duration, flags) != AOM_CODEC_OK) {
        log_message(ctx, LOG_ERROR, "Error encoding frame: %s\n", aom_codec_error(&st->enc));
        return ERR_EXTERNAL;
    }
    // With look-ahead a call may yield no packet at first and several later, so the output is
    // drained after every successful call.
    return collect(ctx, st);
}

int libaom_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<AomEncoderState *>(ctx->priv_data);
    return coded_queue_encode(st->queue, &st->flushed, frame, pkt, got_packet,
                              [&](const Frame *f) { return run_encoder(ctx, st, f); });
}

// Also copes with a state that was only partly set up: open guards the encoder, and deleting a
// null queue does nothing. Both fields are cleared, so a second call finds nothing left to
// release.
int libaom_close(CodecContext *ctx)
{
    auto *st = static_cast<AomEncoderState *>(ctx->priv_data);
    if (st->open)
        aom_codec_destroy(&st->enc);
    st->open = false;
    delete st->queue;
    st->queue = nullptr;
    return 0;
}

constexpr Codec libaom_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_VIDEO, CODEC_ID_AV1, "libaom-av1", "libaom AV1",
                              sizeof(AomEncoderState), &AOM_CLASS,
                              {libaom_init, libaom_close, nullptr}, libaom_encode);
    // configure settles a thread count of 0 itself, by taking the logical cores up to MAX_THREADS.
    c.caps_internal |= CODEC_CAP_INTERNAL_AUTO_THREADS;
    c.defaults = LIBRARY_VIDEO_DEFAULTS;
    c.get_supported_config = libaom_supported_config;
    return c;
}

} // namespace

const Codec libaom_av1_encoder = libaom_encoder_record();

} // namespace zm::detail

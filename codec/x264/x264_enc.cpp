/*
 * Encodes H.264 through x264. Opening builds the x264 parameters in layers, each able to override
 * the one before: preset and tune, codec context fields, the user's key=value list, and last the
 * profile. The values x264 settled on are then read back into the context, and the stream headers
 * go to extradata if global headers are asked for. Each encode call lends x264 one frame, or null
 * to drain, and gives at most one packet. One format table links pixel formats to x264's colour
 * space, bit depth and plane count for both opening and encoding.
 */
#include <cstdint>
// x264.h needs the fixed-width integer types first.
#include <x264.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/private_class.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/x264/x264_codecs.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

// The private data of one encoder. The x264 parameters are not kept here; they live only on the
// stack of libx264_init. For crf and qp, -1 means "not set", since 0 is a valid setting.
struct X264State {
    const Class *av_class;
    char *preset;
    char *tune;
    char *profile;
    float crf;
    int qp;
    Dictionary *params; // "x264-params"
    // Null until x264_encoder_open succeeds, which is how libx264_close knows whether there is
    // anything to close.
    x264_t *enc;
};

constexpr int X264_FLAGS = OPTION_ENCODING | OPTION_VIDEO;
// Each entry fills the X264State field at its offset. Only "preset" has a text default; tune and
// profile stay null unless given.
constexpr Option X264_OPTIONS[] = {
    {"preset",
     "Set the encoding preset",
     offsetof(X264State, preset),
     OPT_TYPE_STRING,
     {.str = "medium"},
     0,
     0,
     X264_FLAGS,
     nullptr},
    {"tune",
     "Tune the encoding params",
     offsetof(X264State, tune),
     OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     X264_FLAGS,
     nullptr},
    {"profile",
     "Set profile restrictions",
     offsetof(X264State, profile),
     OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     X264_FLAGS,
     nullptr},
    {"crf",
     "Select the quality for constant quality mode",
     offsetof(X264State, crf),
     OPT_TYPE_FLOAT,
     {.dbl = -1},
     -1,
     51,
     X264_FLAGS,
     nullptr},
    {"qp",
     "Constant quantization parameter rate control method",
     offsetof(X264State, qp),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     69,
     X264_FLAGS,
     nullptr},
    {"x264-params",
     "Override the x264 configuration using a :-separated list of key=value "
     "parameters",
     offsetof(X264State, params),
     OPT_TYPE_DICT,
     {.str = nullptr},
     0,
     0,
     X264_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class X264_CLASS = codec_private_class("libx264", X264_OPTIONS);

constexpr int X264_PIX_FMTS[] = {PIX_FMT_YUV420P,     PIX_FMT_YUVJ420P,    PIX_FMT_YUV422P,
                                 PIX_FMT_YUV444P,     PIX_FMT_NV12,        PIX_FMT_YUV420P10LE,
                                 PIX_FMT_YUV422P10LE, PIX_FMT_YUV444P10LE, PIX_FMT_NONE};
// The count of 8 leaves out the closing PIX_FMT_NONE. The same formats appear in X264_FORMATS, and
// the two have to change together: a format listed only here would be offered and then refused by
// init.
constexpr ConfigLists X264_LISTS = {X264_PIX_FMTS, 8, nullptr, 0, nullptr, 0, nullptr, 0};

int libx264_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                             const void **out, int *count)
{
    return config_lists_answer(X264_LISTS, kind, out, count);
}

// One row of the table that turns a pixel format into what x264 needs.
struct X264Format {
    int pix_fmt;
    int csp; // with X264_CSP_HIGH_DEPTH for 16-bit samples
    int bit_depth;
    // NV12 has 2 planes because its chroma samples are interleaved; the planar formats have 3.
    int planes;
};

// One library serves 8 and 10 bits (built for all depths): the depth goes with each picture.
constexpr X264Format X264_FORMATS[] = {
    {PIX_FMT_YUV420P, X264_CSP_I420, 8, 3},
    {PIX_FMT_YUVJ420P, X264_CSP_I420, 8, 3},
    {PIX_FMT_YUV422P, X264_CSP_I422, 8, 3},
    {PIX_FMT_YUV444P, X264_CSP_I444, 8, 3},
    {PIX_FMT_NV12, X264_CSP_NV12, 8, 2},
    {PIX_FMT_YUV420P10LE, X264_CSP_I420 | X264_CSP_HIGH_DEPTH, 10, 3},
    {PIX_FMT_YUV422P10LE, X264_CSP_I422 | X264_CSP_HIGH_DEPTH, 10, 3},
    {PIX_FMT_YUV444P10LE, X264_CSP_I444 | X264_CSP_HIGH_DEPTH, 10, 3},
};

// Returns null for an unknown format. libx264_init tests for that once, and the later callers use
// the result without a test.
const X264Format *x264_format(int pix_fmt)
{
    for (const X264Format &f : X264_FORMATS)
        if (f.pix_fmt == pix_fmt)
            return &f;
    return nullptr;
}

// Rate control: a bit rate, a constant quantiser, or constant quality (x264's default, 23).
void set_rate_control(CodecContext *ctx, X264State *st, x264_param_t *p)
{
    // The first setting present wins: with a bit rate, qp and crf are ignored, and qp in turn
    // beats crf. With none of them, the preset's method stays. x264 counts in kilobits, so 2500000
    // becomes 2500.
    if (ctx->bit_rate > 0) {
        p->rc.i_rc_method = X264_RC_ABR;
        p->rc.i_bitrate = int(ctx->bit_rate / 1000);
    } else if (st->qp >= 0) {
        p->rc.i_rc_method = X264_RC_CQP;
        p->rc.i_qp_constant = st->qp;
    } else if (st->crf >= 0) {
        p->rc.i_rc_method = X264_RC_CRF;
        p->rc.f_rf_constant = st->crf;
    }
}

// x264's messages go through our log, at the matching level.
void x264_log(void *ctx, int level, const char *fmt, va_list args)
{
    constexpr int LEVELS[] = {LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_DEBUG};
    // x264's levels run from 0 for errors to 3 for debug and index the table directly; any level
    // outside that range is logged as debug.
    log_message_v(ctx, level >= 0 && level <= X264_LOG_DEBUG ? LEVELS[level] : LOG_DEBUG, fmt,
                  args);
}

// Copies the context's settings over the preset. Fields whose value means "not set" are skipped,
// so the preset's choice survives.
int set_generic(CodecContext *ctx, X264State *st, x264_param_t *p)
{
    p->i_width = ctx->width;
    p->i_height = ctx->height;
    const X264Format *f = x264_format(ctx->pix_fmt);
    p->i_csp = f->csp;
    p->i_bitdepth = f->bit_depth;
    p->i_timebase_num = ctx->time_base.num;
    p->i_timebase_den = ctx->time_base.den;
    if (ctx->framerate.num > 0 && ctx->framerate.den > 0) {
        p->i_fps_num = uint32_t(ctx->framerate.num);
        p->i_fps_den = uint32_t(ctx->framerate.den);
    } else {
        // Without a frame rate, one frame per time base tick is assumed: a time base of 1/25 gives
        // 25/1.
        p->i_fps_num = uint32_t(ctx->time_base.den);
        p->i_fps_den = uint32_t(ctx->time_base.num);
    }
    set_rate_control(ctx, st, p);
    if (ctx->g >= 0)
        p->i_keyint_max = ctx->g;
    if (ctx->bf >= 0)
        p->i_bframe = ctx->bf;
    if (ctx->qmin >= 0)
        p->rc.i_qp_min = ctx->qmin;
    if (ctx->qmax >= 0)
        p->rc.i_qp_max = ctx->qmax;
    // Both buffer limits are converted to x264's kilobit units: a maxrate of 4000000 becomes 4000.
    if (ctx->maxrate > 0)
        p->rc.i_vbv_max_bitrate = int(ctx->maxrate / 1000);
    if (ctx->bufsize > 0)
        p->rc.i_vbv_buffer_size = ctx->bufsize / 1000;
    p->i_threads = ctx->threads > 0 ? ctx->threads : X264_THREADS_AUTO;
    // The parameter sets are repeated in the stream only if they are not delivered through
    // extradata.
    p->b_repeat_headers = !(ctx->flags & CODEC_FLAG_GLOBAL_HEADER);
    p->b_annexb = 1;
    // YUVJ420P and YUV420P share one x264 colour space, so this flag is what tells full range from
    // limited.
    p->vui.b_fullrange = ctx->pix_fmt == PIX_FMT_YUVJ420P;
    if (ctx->sample_aspect_ratio.num > 0 && ctx->sample_aspect_ratio.den > 0) {
        p->vui.i_sar_width = ctx->sample_aspect_ratio.num;
        p->vui.i_sar_height = ctx->sample_aspect_ratio.den;
    }
    p->i_log_level = X264_LOG_WARNING;
    p->pf_log = x264_log;
    // x264 hands this pointer back as the first argument of x264_log, so its messages are logged
    // against this codec context.
    p->p_log_private = ctx;
    return 0;
}

// Feeds the user's pairs to x264's own parser. Running after set_generic lets them override the
// context's settings. An unknown key or a bad value stops the opening.
int apply_params(CodecContext *ctx, X264State *st, x264_param_t *p)
{
    const DictionaryEntry *e = nullptr;
    // Passing the previous entry back in moves the search on to the next one.
    while ((e = dict_get(st->params, "", e, DICT_IGNORE_SUFFIX))) {
        const int ret = x264_param_parse(p, e->key, e->value);
        if (ret == X264_PARAM_BAD_NAME || ret == X264_PARAM_BAD_VALUE) {
            log_message(ctx, LOG_ERROR, "Error parsing option '%s = %s'.\n", e->key, e->value);
            return -EINVAL;
        }
    }
    return 0;
}

// Stores the headers as extradata for streams with global headers. x264 owns the NAL units, so
// their bytes are copied.
int write_headers(CodecContext *ctx, X264State *st)
{
    x264_nal_t *nals = nullptr;
    int count = 0;
    // The returned size covers all the units, including the SEI skipped below, so the buffer may
    // be larger than what is written.
    const int size = x264_encoder_headers(st->enc, &nals, &count);
    if (size <= 0)
        return ERR_EXTERNAL;
    mem_free(ctx->extradata);
    // Reset before the allocation, so a failure leaves a null pointer with size 0. The size then
    // serves as write position: units of 30 and 6 bytes land at offsets 0 and 30 and leave it at
    // 36.
    ctx->extradata_size = 0;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(size_t(size) + PACKET_PADDING));
    if (!ctx->extradata)
        return -ENOMEM;
    // The SEI with the encoder's settings stays out of the stream header.
    for (int i = 0; i < count; i++) {
        if (nals[i].i_type == NAL_SEI)
            continue;
        std::memcpy(ctx->extradata + ctx->extradata_size, nals[i].p_payload,
                    size_t(nals[i].i_payload));
        ctx->extradata_size += nals[i].i_payload;
    }
    return 0;
}

int libx264_init(CodecContext *ctx)
{
    auto *st = static_cast<X264State *>(ctx->priv_data);
    if (!x264_format(ctx->pix_fmt) || ctx->width <= 0 || ctx->height <= 0) {
        log_message(ctx, LOG_ERROR, "Unsupported picture format for x264\n");
        return -EINVAL;
    }
    x264_param_t p;
    // This fills the whole structure, so it has to come before every other setting.
    if (x264_param_default_preset(&p, st->preset, st->tune) < 0) {
        log_message(ctx, LOG_ERROR, "Error setting preset/tune %s/%s.\n",
                    st->preset ? st->preset : "", st->tune ? st->tune : "");
        return -EINVAL;
    }
    int ret = set_generic(ctx, st, &p);
    if (ret >= 0)
        ret = apply_params(ctx, st, &p);
    if (ret < 0)
        return ret;
    // Applied last because it restricts what is already set; a later change could break the
    // profile again.
    if (st->profile && x264_param_apply_profile(&p, st->profile) < 0) {
        log_message(ctx, LOG_ERROR, "Error setting profile %s.\n", st->profile);
        return -EINVAL;
    }
    st->enc = x264_encoder_open(&p);
    if (!st->enc) {
        log_message(ctx, LOG_ERROR, "Error opening the x264 encoder\n");
        return -EINVAL;
    }
    // x264 may adjust parameters while opening, so the values reported below are read back from
    // the encoder.
    x264_encoder_parameters(st->enc, &p);
    // Reordering depth: 0 without B-frames, 1 with them, 2 if B-frames may be references
    // themselves. For example, 3 B-frames with a pyramid give 2.
    ctx->has_b_frames = p.i_bframe ? (p.i_bframe_pyramid ? 2 : 1) : 0;
    ctx->bit_rate = int64_t{p.rc.i_bitrate} * 1000;
    if (ctx->flags & CODEC_FLAG_GLOBAL_HEADER)
        return write_headers(ctx, st);
    return 0;
}

// Fills pic with pointers into the frame; no samples are copied.
int take_picture(CodecContext *ctx, const Frame *frame, x264_picture_t *pic)
{
    if (int ret = video_frame_check(ctx, frame); ret < 0)
        return ret;
    // Initialising resets the picture, so it comes before the fields are set.
    x264_picture_init(pic);
    const X264Format *f = x264_format(ctx->pix_fmt);
    pic->img.i_csp = f->csp;
    pic->img.i_plane = f->planes;
    for (int i = 0; i < pic->img.i_plane; i++) {
        pic->img.plane[i] = frame->data[i];
        pic->img.i_stride[i] = frame->linesize[i];
    }
    pic->i_pts = frame->pts;
    // A key frame is forced only if the frame is both an intra picture and flagged as key; an
    // intra type alone leaves the choice to x264.
    pic->i_type = frame->pict_type == PICTURE_TYPE_I && (frame->flags & FRAME_FLAG_KEY)
                      ? X264_TYPE_KEYFRAME
                      : X264_TYPE_AUTO;
    return 0;
}

int libx264_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<X264State *>(ctx->priv_data);
    x264_picture_t in, out;
    int ret;
    if (frame && (ret = take_picture(ctx, frame, &in)) < 0)
        return ret;
    // While draining, this ends the output: with no delayed frames left, the call returns without
    // a packet.
    if (!frame && x264_encoder_delayed_frames(st->enc) <= 0)
        return 0;
    x264_nal_t *nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(st->enc, &nals, &count, frame ? &in : nullptr, &out);
    if (size < 0) {
        log_message(ctx, LOG_ERROR, "x264 encoding failed\n");
        return ERR_EXTERNAL;
    }
    // Normal while x264 fills its look-ahead: the frame was accepted, but no picture is ready and
    // *got_packet stays untouched.
    if (size == 0)
        return 0;
    if ((ret = zm_get_encode_buffer(ctx, pkt, size, 0)) < 0)
        return ret;
    // The NAL units of one picture lie one after the other in x264's buffer.
    std::memcpy(pkt->data, nals[0].p_payload, size_t(size));
    // The times come from the output picture, not from the frame just sent, which may be a later
    // one because of delay and reordering.
    pkt->pts = out.i_pts;
    pkt->dts = out.i_dts;
    if (out.b_keyframe)
        pkt->flags |= PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

int libx264_close(CodecContext *ctx)
{
    auto *st = static_cast<X264State *>(ctx->priv_data);
    if (st->enc)
        x264_encoder_close(st->enc);
    // Cleared so that a second close does nothing.
    st->enc = nullptr;
    return 0;
}

// sizeof(X264State) has to match the type that the callbacks cast priv_data to.
constexpr Codec libx264_encoder_record()
{
    Codec c =
        library_encoder(MEDIA_TYPE_VIDEO, CODEC_ID_H264, "libx264",
                        "libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", sizeof(X264State),
                        &X264_CLASS, {libx264_init, libx264_close, nullptr}, libx264_encode);
    c.caps_internal |= CODEC_CAP_INTERNAL_AUTO_THREADS;
    c.defaults = LIBRARY_VIDEO_DEFAULTS;
    c.get_supported_config = libx264_supported_config;
    return c;
}

} // namespace

const Codec libx264_encoder = libx264_encoder_record();

} // namespace zm::detail

/*
 * Encodes HEVC through x265. The library is reached through a function table chosen by bit depth
 * at opening, and every later call goes through that same table. Opening allocates a parameter
 * block and fills it in layers: preset and tune, context fields, the user's key=value list, then
 * the profile. The block stays in the state because pictures are initialised from it for as long
 * as the encoder runs. Encoding sends one frame, or null to drain, and joins the returned NAL
 * units into one packet. Closing releases the encoder and then the parameters.
 */
#include <x265.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/private_class.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/x265/x265_codecs.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// The private data of one encoder. For crf and qp, -1 means "not set". The handles at the end have
// to start as null, because libx265_close tests them even if init stopped early.
struct X265State {
    const Class *av_class;
    char *preset;
    char *tune;
    char *profile;
    float crf;
    int qp;
    Dictionary *params; // "x265-params"
    // The function table of the chosen library build. The parameter block and the encoder come
    // from it and must be released through it.
    const x265_api *api;
    // Owned: allocated by init, used by every take_picture and encode call, freed by close.
    x265_param *param;
    x265_encoder *enc;
};

constexpr int X265_FLAGS = OPTION_ENCODING | OPTION_VIDEO;
// Each entry fills the X265State field at its offset. Only "preset" has a text default; tune and
// profile stay null unless given.
constexpr Option X265_OPTIONS[] = {
    {"preset",
     "set the x265 preset",
     offsetof(X265State, preset),
     OPT_TYPE_STRING,
     {.str = "medium"},
     0,
     0,
     X265_FLAGS,
     nullptr},
    {"tune",
     "set the x265 tune parameter",
     offsetof(X265State, tune),
     OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     X265_FLAGS,
     nullptr},
    {"profile",
     "set the x265 profile",
     offsetof(X265State, profile),
     OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     X265_FLAGS,
     nullptr},
    {"crf",
     "set the x265 crf",
     offsetof(X265State, crf),
     OPT_TYPE_FLOAT,
     {.dbl = -1},
     -1,
     51,
     X265_FLAGS,
     nullptr},
    {"qp",
     "set the x265 qp",
     offsetof(X265State, qp),
     OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     51,
     X265_FLAGS,
     nullptr},
    {"x265-params",
     "set the x265 configuration using a :-separated list of key=value parameters",
     offsetof(X265State, params),
     OPT_TYPE_DICT,
     {.str = nullptr},
     0,
     0,
     X265_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class X265_CLASS = codec_private_class("libx265", X265_OPTIONS);

constexpr int X265_PIX_FMTS[] = {PIX_FMT_YUV420P,     PIX_FMT_YUVJ420P,    PIX_FMT_YUV422P,
                                 PIX_FMT_YUV444P,     PIX_FMT_YUV420P10LE, PIX_FMT_YUV422P10LE,
                                 PIX_FMT_YUV444P10LE, PIX_FMT_NONE};
// The count of 7 leaves out the closing PIX_FMT_NONE. X265_FORMATS has a row for each of these
// formats, and the two lists have to stay in step.
constexpr ConfigLists X265_LISTS = {X265_PIX_FMTS, 7, nullptr, 0, nullptr, 0, nullptr, 0};

int libx265_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                             const void **out, int *count)
{
    return config_lists_answer(X265_LISTS, kind, out, count);
}

struct X265Format {
    int pix_fmt;
    int csp;
    int bit_depth; // chooses the library build (x265_api_get)
};

// The colour space is the same for 8 and 10 bits; only the depth column tells those rows apart.
constexpr X265Format X265_FORMATS[] = {
    {PIX_FMT_YUV420P, X265_CSP_I420, 8},      {PIX_FMT_YUVJ420P, X265_CSP_I420, 8},
    {PIX_FMT_YUV422P, X265_CSP_I422, 8},      {PIX_FMT_YUV444P, X265_CSP_I444, 8},
    {PIX_FMT_YUV420P10LE, X265_CSP_I420, 10}, {PIX_FMT_YUV422P10LE, X265_CSP_I422, 10},
    {PIX_FMT_YUV444P10LE, X265_CSP_I444, 10},
};

// Returns null for an unknown format. libx265_init tests for that before set_generic and
// take_picture use the result directly.
const X265Format *x265_format(int pix_fmt)
{
    for (const X265Format &f : X265_FORMATS)
        if (f.pix_fmt == pix_fmt)
            return &f;
    return nullptr;
}

// A value for x265's own parser; false when it refuses it.
bool parse(CodecContext *ctx, X265State *st, const char *key, const char *value)
{
    const int ret = st->api->param_parse(st->param, key, value);
    if (ret == 0)
        return true;
    log_message(ctx, LOG_ERROR, "Invalid value %s for param \"%s\".\n", value, key);
    return false;
}

// Writes the number as text for x265's parser. The longest 64-bit value takes 20 characters with
// its sign, so 24 bytes leave room for the terminator.
bool parse_int(CodecContext *ctx, X265State *st, const char *key, int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    return parse(ctx, st, key, text);
}

// Puts the context's settings over the preset. Plain facts about the stream are written to fields
// directly; tuning values go through the parser, which can refuse them. Once ok is false the
// remaining steps are skipped, so only the first refusal is logged.
int set_generic(CodecContext *ctx, X265State *st)
{
    x265_param *p = st->param;
    p->sourceWidth = ctx->width;
    p->sourceHeight = ctx->height;
    p->internalCsp = x265_format(ctx->pix_fmt)->csp;
    if (ctx->framerate.num > 0 && ctx->framerate.den > 0) {
        p->fpsNum = uint32_t(ctx->framerate.num);
        p->fpsDenom = uint32_t(ctx->framerate.den);
    } else {
        // Without a frame rate, one frame per time base tick is assumed: a time base of 1/30 gives
        // 30/1.
        p->fpsNum = uint32_t(ctx->time_base.den);
        p->fpsDenom = uint32_t(ctx->time_base.num);
    }
    // The parameter sets are repeated in the stream only if they are not delivered through
    // extradata.
    p->bRepeatHeaders = !(ctx->flags & CODEC_FLAG_GLOBAL_HEADER);
    p->bAnnexB = 1;
    p->logLevel = X265_LOG_ERROR;
    bool ok = true;
    // The first setting present wins: bit rate, then qp, then crf; with none, the preset's rate
    // control stays. x265 counts in kilobits, so 3000000 is passed as "3000".
    if (ctx->bit_rate > 0)
        ok = parse_int(ctx, st, "bitrate", ctx->bit_rate / 1000);
    else if (st->qp >= 0)
        ok = parse_int(ctx, st, "qp", st->qp);
    else if (st->crf >= 0) {
        char text[24];
        // The shortest form is enough for the parser: 23.5 becomes "23.5" and 28 becomes "28".
        std::snprintf(text, sizeof(text), "%g", double(st->crf));
        ok = parse(ctx, st, "crf", text);
    }
    if (ok && ctx->g >= 0)
        ok = parse_int(ctx, st, "keyint", ctx->g);
    if (ok && ctx->bf >= 0)
        ok = parse_int(ctx, st, "bframes", ctx->bf);
    if (ok && ctx->qmin >= 0)
        ok = parse_int(ctx, st, "qpmin", ctx->qmin);
    if (ok && ctx->qmax >= 0)
        ok = parse_int(ctx, st, "qpmax", ctx->qmax);
    // With no thread count given, x265 sizes its own pools.
    if (ok && ctx->threads > 0)
        ok = parse_int(ctx, st, "pools", ctx->threads);
    if (ok && ctx->sample_aspect_ratio.num > 0 && ctx->sample_aspect_ratio.den > 0) {
        char sar[32];
        // Gives "width:height", such as "4:3". Both numbers are positive here, so at most 21
        // characters are written.
        std::snprintf(sar, sizeof(sar), "%d:%d", ctx->sample_aspect_ratio.num,
                      ctx->sample_aspect_ratio.den);
        ok = parse(ctx, st, "sar", sar);
    }
    return ok ? 0 : -EINVAL;
}

// Runs after set_generic, so the user's pairs override the context's settings; the first refused
// pair stops the opening.
int apply_params(CodecContext *ctx, X265State *st)
{
    const DictionaryEntry *e = nullptr;
    while ((e = dict_get(st->params, "", e, DICT_IGNORE_SUFFIX)))
        if (!parse(ctx, st, e->key, e->value))
            return -EINVAL;
    return 0;
}

// Stores the headers as extradata, in two passes over the units: one to add up the sizes, one to
// copy. Both must skip the same SEI type, or the buffer would not match what is written.
int write_headers(CodecContext *ctx, X265State *st)
{
    x265_nal *nals = nullptr;
    uint32_t count = 0;
    if (st->api->encoder_headers(st->enc, &nals, &count) < 0)
        return ERR_EXTERNAL;
    int64_t size = 0;
    for (uint32_t i = 0; i < count; i++)
        size += nals[i].type == NAL_UNIT_PREFIX_SEI ? 0 : nals[i].sizeBytes;
    mem_free(ctx->extradata);
    // Reset before the allocation, so a failure leaves a null pointer with size 0. In the copy
    // loop it serves as the write position.
    ctx->extradata_size = 0;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(size_t(size) + PACKET_PADDING));
    if (!ctx->extradata)
        return -ENOMEM;
    for (uint32_t i = 0; i < count; i++) {
        if (nals[i].type == NAL_UNIT_PREFIX_SEI) // the encoder's settings stay out
            continue;
        std::memcpy(ctx->extradata + ctx->extradata_size, nals[i].payload, nals[i].sizeBytes);
        ctx->extradata_size += int(nals[i].sizeBytes);
    }
    return 0;
}

int libx265_init(CodecContext *ctx)
{
    auto *st = static_cast<X265State *>(ctx->priv_data);
    const X265Format *f = x265_format(ctx->pix_fmt);
    if (!f || ctx->width <= 0 || ctx->height <= 0) {
        log_message(ctx, LOG_ERROR, "Unsupported picture format for x265\n");
        return -EINVAL;
    }
    // An x265 build codes at one bit depth, so the depth of the pixel format selects the build.
    st->api = x265_api_get(f->bit_depth);
    // For 8-bit input, any default build will do, since take_picture states the depth of the
    // samples with each picture. 10-bit input gets no such second try.
    if (!st->api && f->bit_depth == 8)
        st->api = x265_api_get(0);
    if (!st->api) {
        log_message(ctx, LOG_ERROR, "This libx265 has no %d-bit encoder\n", f->bit_depth);
        return ERR_ENCODER_NOT_FOUND;
    }
    // Stored in the state at once, so libx265_close can free it whichever later step fails.
    if (!(st->param = st->api->param_alloc()))
        return ERR_EXTERNAL;
    // This sets the whole block, so it has to come before every other setting.
    if (st->api->param_default_preset(st->param, st->preset, st->tune) < 0) {
        log_message(ctx, LOG_ERROR, "Error setting preset/tune %s/%s.\n",
                    st->preset ? st->preset : "", st->tune ? st->tune : "");
        return -EINVAL;
    }
    int ret = set_generic(ctx, st);
    if (ret >= 0)
        ret = apply_params(ctx, st);
    if (ret < 0)
        return ret;
    // Applied last because it checks and restricts what the earlier steps have set.
    if (st->profile && st->api->param_apply_profile(st->param, st->profile) < 0) {
        log_message(ctx, LOG_ERROR, "Invalid or incompatible profile set: %s.\n", st->profile);
        return -EINVAL;
    }
    st->enc = st->api->encoder_open(st->param);
    if (!st->enc) {
        log_message(ctx, LOG_ERROR, "Cannot open libx265 encoder.\n");
        return -EINVAL;
    }
    // Reordering depth: 0 without B-frames, 1 with them, 2 if B-frames may be references
    // themselves. For example, 4 B-frames with a pyramid give 2.
    ctx->has_b_frames = st->param->bframes ? (st->param->bBPyramid ? 2 : 1) : 0;
    if (ctx->flags & CODEC_FLAG_GLOBAL_HEADER)
        return write_headers(ctx, st);
    return 0;
}

// Fills pic with pointers into the frame; no samples are copied.
int take_picture(CodecContext *ctx, X265State *st, const Frame *frame, x265_picture *pic)
{
    if (int ret = video_frame_check(ctx, frame); ret < 0)
        return ret;
    // Takes defaults from the parameter block and overwrites the picture, so it comes before the
    // fields are set.
    st->api->picture_init(st->param, pic);
    for (int i = 0; i < 3; i++) {
        pic->planes[i] = frame->data[i];
        pic->stride[i] = frame->linesize[i];
    }
    pic->pts = frame->pts;
    // The depth of the input samples, which may differ from the encoder's own if init fell back to
    // the default build.
    pic->bitDepth = x265_format(ctx->pix_fmt)->bit_depth;
    // An intra picture type is enough to force an IDR picture here; the frame's key flag is not
    // looked at.
    pic->sliceType = frame->pict_type == PICTURE_TYPE_I ? X265_TYPE_IDR : X265_TYPE_AUTO;
    return 0;
}

int libx265_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    auto *st = static_cast<X265State *>(ctx->priv_data);
    x265_picture in, out;
    int ret;
    if (frame && (ret = take_picture(ctx, st, frame, &in)) < 0)
        return ret;
    st->api->picture_init(st->param, &out);
    x265_nal *nals = nullptr;
    uint32_t count = 0;
    // A null input tells x265 that no more frames will come, and each such call drains delayed
    // pictures.
    ret = st->api->encoder_encode(st->enc, &nals, &count, frame ? &in : nullptr, &out);
    if (ret < 0) {
        log_message(ctx, LOG_ERROR, "Cannot encode video frame.\n");
        return ERR_EXTERNAL;
    }
    // Nothing is ready yet, or nothing is left while draining; *got_packet stays untouched.
    if (ret == 0 || count == 0)
        return 0;
    int64_t size = 0;
    // x265 reports sizes per unit, so the total is added up before the packet is allocated. Unlike
    // in write_headers, SEI units are kept.
    for (uint32_t i = 0; i < count; i++)
        size += nals[i].sizeBytes;
    if ((ret = zm_get_encode_buffer(ctx, pkt, size, 0)) < 0)
        return ret;
    uint8_t *dst = pkt->data;
    for (uint32_t i = 0; i < count; i++) {
        std::memcpy(dst, nals[i].payload, nals[i].sizeBytes);
        dst += nals[i].sizeBytes;
    }
    // The times belong to the picture that came out, which with delay and reordering may be an
    // earlier frame than the one just sent.
    pkt->pts = out.pts;
    pkt->dts = out.dts;
    if (out.sliceType == X265_TYPE_IDR || out.sliceType == X265_TYPE_I)
        pkt->flags |= PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

int libx265_close(CodecContext *ctx)
{
    auto *st = static_cast<X265State *>(ctx->priv_data);
    // api needs no test of its own: enc and param can only be set once a table was found.
    if (st->enc)
        st->api->encoder_close(st->enc);
    st->enc = nullptr;
    // Freed after the encoder is closed, and cleared so that a second close does nothing.
    if (st->param)
        st->api->param_free(st->param);
    st->param = nullptr;
    return 0;
}

// sizeof(X265State) has to match the type that the callbacks cast priv_data to.
constexpr Codec libx265_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_VIDEO, CODEC_ID_HEVC, "libx265", "libx265 H.265 / HEVC",
                              sizeof(X265State), &X265_CLASS,
                              {libx265_init, libx265_close, nullptr}, libx265_encode);
    c.caps_internal |= CODEC_CAP_INTERNAL_AUTO_THREADS;
    c.defaults = LIBRARY_VIDEO_DEFAULTS;
    c.get_supported_config = libx265_supported_config;
    return c;
}

} // namespace

const Codec libx265_encoder = libx265_encoder_record();

} // namespace zm::detail

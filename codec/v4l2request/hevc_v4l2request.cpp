/*
 * Connects the decoder's accelerator callbacks to a HevcRequestDecoder. The decoder sits in a
 * reference-counted Shared, held by the accelerator and by each frame's PictureRecord, so it is
 * freed when the last of these lets go. request_alloc_frame puts a record in the frame's buf[0],
 * and the start, slice, end and abort callbacks find it again through the current frame.
 * request_start_frame also installs post_process, which later collects the result and fills the
 * descriptor.
 */
#include "codec/v4l2request/hevc_v4l2request.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/decode/decode.h"
#include "codec/hevc/hevc_decoder.h"
#include "codec/hevc/hevc_frontend.h"
#include "codec/v4l2request/hevc_request_decoder.h"
#include "util/buffer/buffer.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/log.h"
#include "util/pixfmt/pixfmt.h"

namespace {

constexpr int kDefaultExtraFrames = 6;

// The device, shared by the accelerator and every frame that still holds one of its pictures.
struct Shared {
    // Filled in by request_init only after a buffer already owns this struct.
    HevcRequestDecoder *dec;
};

struct Priv {
    // The accelerator's own reference, dropped by request_uninit or by a request_init that fails.
    BufferRef *shared; // data: Shared
};

// buf[0] of a frame: its descriptor first, as every DRM PRIME frame has it.
struct PictureRecord {
    DRMFrameDescriptor desc;
    HevcRequestPicture pic;
    // Keeps the decoder alive for as long as pic may have to be released to it.
    BufferRef *shared;
};

HevcRequestDecoder *decoder_of(const BufferRef *shared)
{
    return reinterpret_cast<const Shared *>(shared->data)->dec;
}

void free_shared(void *, uint8_t *data)
{
    auto *s = reinterpret_cast<Shared *>(data);
    hevc_request_decoder_free(&s->dec);
    delete s;
}

void free_record(void *, uint8_t *data)
{
    auto *r = reinterpret_cast<PictureRecord *>(data);
    // The picture goes back first, while the record's reference still guarantees a decoder. The
    // unref after it may be the last one and free the decoder.
    hevc_request_release(decoder_of(r->shared), &r->pic);
    buffer_unref(&r->shared);
    delete r;
}

PictureRecord *record_of(const Frame *frame)
{
    return reinterpret_cast<PictureRecord *>(frame->buf[0]->data);
}

int request_init(CodecContext *ctx)
{
    auto *priv = static_cast<Priv *>(ctx->internal->hwaccel_priv_data);
    if (ctx->hw_device_ctx &&
        reinterpret_cast<const HWDeviceContext *>(ctx->hw_device_ctx->data)->type != HWDEVICE_TYPE_DRM) {
        log_message(ctx, LOG_ERROR, "Supplied hwcontext not DRM\n");
        return -EINVAL;
    }
    const HevcFrontEnd *fe = hevc_decoder_picture(ctx)->fe;
    const HevcSps *sps = fe ? fe->active_sps : nullptr;
    if (!sps)
        return ERR_INVALIDDATA;
    // The entry of the highest sub-layer decides; when it is not positive, entry 0 is used
    // instead.
    const int reorder = sps->max_dec_pic_buffering[HEVC_MAX_SUB_LAYERS - 1] > 0
                            ? sps->max_dec_pic_buffering[HEVC_MAX_SUB_LAYERS - 1]
                            : sps->max_dec_pic_buffering[0];
    const int threads = std::max(ctx->threads, 1);
    const int extra = ctx->extra_hw_frames > 0 ? ctx->extra_hw_frames : kDefaultExtraFrames;
    // One thread, a reorder depth of 5 and the default extra give 1 + 5 + 6 = 12 slots; 16 + 16 +
    // 6 = 38 is cut to 32.
    const int slots = std::min(threads + reorder + extra, 32);
    log_message(ctx, LOG_DEBUG, "Slots=%d: Reordering=%d, threads=%d, hw+=%d\n", slots, reorder,
                threads, extra);
    auto *shared = new (std::nothrow) Shared{};
    if (!shared) {
        log_message(ctx, LOG_ERROR, "Unable to allocate context\n");
        return -ENOMEM;
    }
    priv->shared = buffer_create(reinterpret_cast<uint8_t *>(shared), sizeof *shared, free_shared,
                                 nullptr, 0);
    if (!priv->shared) {
        // No buffer took ownership, so the struct is deleted directly. From here on it is freed
        // through priv->shared.
        delete shared;
        log_message(ctx, LOG_ERROR, "Unable to allocate context buffer\n");
        return -ENOMEM;
    }
    int ret = hevc_request_decoder_open(ctx, sps, slots, &shared->dec);
    if (ret >= 0) {
        // Has to follow the open: request_frame_params reads the capture format from the opened
        // decoder.
        ret = zm_decode_get_hw_frames_ctx(ctx, HWDEVICE_TYPE_DRM);
        if (ret < 0)
            log_message(ctx, LOG_ERROR, "Failed to create frame ctx\n");
    }
    // Also covers a decoder that opened but got no frames context: dropping the only reference
    // runs free_shared, which closes it.
    if (ret < 0)
        buffer_unref(&priv->shared);
    return ret;
}

int request_uninit(CodecContext *ctx)
{
    // Frames still held elsewhere keep their own references, so the decoder can outlive this call.
    if (auto *priv = static_cast<Priv *>(ctx->internal->hwaccel_priv_data))
        buffer_unref(&priv->shared);
    return 0;
}

int request_frame_params(CodecContext *ctx, void *hw_frames_ref)
{
    auto *frames = reinterpret_cast<HWFramesContext *>(static_cast<BufferRef *>(hw_frames_ref)->data);
    auto *priv = static_cast<Priv *>(ctx->internal->hwaccel_priv_data);
    const HevcSps *sps = hevc_decoder_picture(ctx)->fe->active_sps;
    frames->format = PIX_FMT_DRM_PRIME;
    // The software format follows what the driver's capture queue delivers, while the dimensions
    // below come from the stream's SPS.
    frames->sw_format = hevc_request_decoder_capture(decoder_of(priv->shared))->sw_format;
    frames->width = sps->width;
    frames->height = sps->height;
    return 0;
}

int request_alloc_frame(CodecContext *ctx, Frame *frame)
{
    auto *priv = static_cast<Priv *>(ctx->internal->hwaccel_priv_data);
    auto *r = new (std::nothrow) PictureRecord{};
    if (!r)
        return -ENOMEM;
    r->shared = buffer_ref(priv->shared);
    frame->buf[0] = r->shared ? buffer_create(reinterpret_cast<uint8_t *>(r), sizeof *r,
                                              free_record, nullptr, 0)
                              : nullptr;
    // The allocations are chained so that the single test below catches a failure of any of them.
    // What is left to undo depends on whether buf[0] already owns the record.
    frame->hw_frames_ctx = frame->buf[0] ? buffer_ref(ctx->hw_frames_ctx) : nullptr;
    if (!frame->hw_frames_ctx) {
        log_message(ctx, LOG_ERROR, "Failed to attach decode data to frame\n");
        if (frame->buf[0])
            buffer_unref(&frame->buf[0]); // frees the record
        else {
            // Without a buffer, free_record will not run, so the reference and the record are
            // released by hand.
            buffer_unref(&r->shared);
            delete r;
        }
        return -ENOMEM;
    }
    // Consumers read data[0] as a DRMFrameDescriptor, which works because desc is the record's
    // first member. It stays zeroed until post_process fills it.
    frame->data[0] = frame->buf[0]->data;
    frame->format = PIX_FMT_DRM_PRIME;
    return 0;
}

// When the frame leaves the decoder: wait for its picture and describe its buffer.
int post_process(void *logctx, Frame *frame)
{
    PictureRecord *r = record_of(frame);
    // Negative is an error and ends the output of this frame; positive means a damaged picture,
    // which is still delivered but flagged.
    const int corrupt = hevc_request_wait(decoder_of(r->shared), &r->pic, &r->desc);
    if (corrupt < 0)
        return corrupt;
    if (corrupt)
        frame->flags |= FRAME_FLAG_CORRUPT;
    char ts[32];
    // The timestamp is published as decimal text in the metadata. Failing to store it only costs a
    // warning, since the picture itself is usable.
    std::snprintf(ts, sizeof ts, "%" PRId64, r->pic.timestamp);
    if (dict_set(&frame->metadata, "v4l2_ts", ts, 0) < 0)
        log_message(logctx, LOG_WARNING, "v4l2_ts not set\n");
    return 0;
}

int request_start_frame(CodecContext *ctx, const uint8_t *, uint32_t)
{
    const HevcDecoderPicture *view = hevc_decoder_picture(ctx);
    PictureRecord *r = record_of(view->frame);
    // The id is taken from the front end's DPB entry at refs.slot, not from the frame.
    const int64_t id = view->fe->dpb.pics[view->fe->refs.slot].id;
    if (auto *fdd = static_cast<FrameDecodeData *>(view->frame->private_ref))
        fdd->post_process = post_process;
    return hevc_request_start_frame(decoder_of(r->shared), &r->pic, id);
}

int request_decode_slice(CodecContext *ctx, const uint8_t *buf, uint32_t size)
{
    const HevcDecoderPicture *view = hevc_decoder_picture(ctx);
    PictureRecord *r = record_of(view->frame);
    // The front end goes along with the bytes, because the callback's own arguments carry no
    // parsed headers.
    return hevc_request_decode_slice(decoder_of(r->shared), &r->pic, view->fe, buf, size);
}

int request_end_frame(CodecContext *ctx)
{
    const HevcDecoderPicture *view = hevc_decoder_picture(ctx);
    PictureRecord *r = record_of(view->frame);
    return hevc_request_end_frame(decoder_of(r->shared), &r->pic, view->fe);
}

void request_abort_frame(CodecContext *ctx)
{
    const HevcDecoderPicture *view = hevc_decoder_picture(ctx);
    PictureRecord *r = record_of(view->frame);
    hevc_request_abort_frame(decoder_of(r->shared), &r->pic);
    // The flag is set here because an abort returns no status through which the caller could learn
    // of the damage.
    view->frame->flags |= FRAME_FLAG_CORRUPT;
}

} // namespace

// The initializers are positional, so their order must match the fields of HWAccel. sizeof(Priv)
// has to stay in step with the type the callbacks cast hwaccel_priv_data to.
const HWAccel hevc_v4l2request_hwaccel = {
    "hevc_v4l2request",   PIX_FMT_DRM_PRIME,    0,
    sizeof(Priv),         request_alloc_frame,  request_init,
    request_uninit,       request_frame_params, request_start_frame,
    request_decode_slice, request_end_frame,    request_abort_frame,
    nullptr,
};

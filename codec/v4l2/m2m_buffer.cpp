// What goes into and comes out of the device's buffers: packets and frames in, pictures and
// packets out, with their timestamps restored from the track ring.
#include <cerrno>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/v4l2/m2m_formats.h"
#include "codec/v4l2/m2m_session.h"
#include "util/assert.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::v4l2 {

namespace {

// Moves data between packets or frames and the device's buffers, in both directions and for both
// the single-planar and multiplanar V4L2 APIs. On input, a free buffer is filled, given a track
// number and queued, while the real timestamps stay in the session's ring under that number. On
// output, a captured buffer brings a track number back, the ring turns it into timestamps, and the
// buffer is lent to the frame or packet without copying the pixels or bytes. An empty packet or a
// null frame sends no data but asks the device to drain. Results belonging to flushed submissions
// are handed back to the device and never reach the caller.
constexpr uint32_t kFlagKey = V4L2_BUF_FLAG_KEYFRAME;
constexpr uint32_t kFlagP = V4L2_BUF_FLAG_PFRAME;
constexpr uint32_t kFlagB = V4L2_BUF_FLAG_BFRAME;
constexpr uint32_t kFlagError = V4L2_BUF_FLAG_ERROR;

void *logctx(const M2mQueue *q) { return q->session->avctx; }

// The multiplanar API keeps sizes per plane and the single-planar one keeps a single size in the
// buffer itself, where the plane argument has no effect. The plane length is refilled from
// plane_info together with the used size.
void set_bytesused(M2mQueue *q, M2mBuffer *b, int plane, uint32_t used)
{
    if (queue_is_mplane(q)) {
        b->planes[plane].bytesused = used;
        b->planes[plane].length = uint32_t(b->plane_info[plane].length);
    } else {
        b->buf.bytesused = used;
    }
}

uint32_t bytesused(const M2mQueue *q, const M2mBuffer *b, int plane)
{
    return queue_is_mplane(q) ? b->planes[plane].bytesused : b->buf.bytesused;
}

// Starts a drain with the stop command for the direction in use. The session counts as draining
// only once the device has accepted the request, so a failed stop can be asked for again.
int stop_device(M2mQueue *out, bool decoder)
{
    M2mSession *s = out->session;
    int ret;
    if (decoder) {
        struct v4l2_decoder_cmd cmd {};
        cmd.cmd = V4L2_DEC_CMD_STOP;
        ret = kernel_ioctl(s->fd, VIDIOC_DECODER_CMD, &cmd);
    } else {
        struct v4l2_encoder_cmd cmd {};
        cmd.cmd = V4L2_ENC_CMD_STOP;
        ret = kernel_ioctl(s->fd, VIDIOC_ENCODER_CMD, &cmd);
    }
    // A driver without the stop command answers ENOTTY; switching the input queue off is then the
    // way to end the input.
    if (ret == -ENOTTY)
        ret = zm_v4l2_context_set_status(out, int(VIDIOC_STREAMOFF));
    if (ret < 0) {
        if (decoder)
            log_message(s->avctx, LOG_ERROR, "%s stop_decode failed: err=%d\n", out->name, ret);
        else
            log_message(s->avctx, LOG_ERROR, "%s stop_encode\n", out->name);
        return ret;
    }
    s->draining = true;
    return 0;
}

// ---- pictures into an encoder ----

int drm_frame_to_buf(M2mQueue *out, M2mBuffer *b, const Frame *frame)
{
    // For a DRM frame, data[0] points to a descriptor of dmabuf objects and not to pixels.
    const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(frame->data[0]);
    // Just one file descriptor is handed to the device below, so a picture spread over several
    // objects cannot be passed on.
    if (!desc || desc->nb_objects != 1 || drm_frame_descriptor_check(desc) < 0)
        return -EINVAL;
    if (queue_is_mplane(out) && b->num_planes != 1)
        return ERR_PATCHWELCOME;
    zm_assert_text(out->memory == V4L2_MEMORY_DMABUF, "out->buf.memory == V4L2_MEMORY_DMABUF");
    const DRMObject &obj = desc->objects[0];
    // V4L2 lengths are 32 bits wide, so the size is checked before it is narrowed.
    if (obj.fd < 0 || !obj.size || obj.size > UINT32_MAX)
        return -EINVAL;
    // The new reference is taken before the old one is dropped. If it fails, the buffer keeps what
    // it held; if both name the same storage, that storage is not released in between. The
    // reference keeps the picture alive while the device reads it.
    BufferRef *held = buffer_ref(frame->buf[0]);
    if (!held)
        return -ENOMEM;
    buffer_unref(&b->held);
    b->held = held;
    b->plane_info[0].length = obj.size;
    if (queue_is_mplane(out)) {
        b->planes[0].m.fd = obj.fd;
        b->planes[0].bytesused = uint32_t(obj.size);
        b->planes[0].length = uint32_t(obj.size);
    } else {
        b->buf.m.fd = obj.fd;
        b->buf.bytesused = uint32_t(obj.size);
        b->buf.length = uint32_t(obj.size);
    }
    return 0;
}

// Copies one plane between strides. With equal strides and at most 32 bytes of padding, a single
// copy takes the padding along: stride 1920 with rows of 1900 bytes goes in one piece, rows of
// 1880 bytes go one by one. A negative source stride turns into a huge unsigned value, never
// matches, and is walked row by row with signed offsets.
void copy_rows(uint8_t *dst, size_t dst_stride, const uint8_t *src, int src_stride, size_t row_bytes, int rows)
{
    if (size_t(src_stride) == dst_stride && row_bytes + 32 >= dst_stride) {
        // The last row is copied without its padding, because the source may end right after its
        // pixels.
        memcpy(dst, src, dst_stride * size_t(rows - 1) + row_bytes);
        return;
    }
    for (int y = 0; y < rows; y++)
        memcpy(dst + dst_stride * size_t(y), src + ptrdiff_t(src_stride) * y, row_bytes);
}

int sw_frame_to_buf(M2mQueue *out, M2mBuffer *b, const Frame *frame)
{
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(frame->format);
    if (!desc || (desc->flags & PIXFMT_FLAG_HWACCEL)) {
        log_message(logctx(out), LOG_ERROR, "%s: HWACCEL cannot be copied\n", "v4l2_buffer_swframe_to_buf");
        return -1;
    }
    const int nplanes = av_pix_fmt_count_planes(frame->format);
    // Taking the smaller height keeps the copy from reading rows the frame lacks or writing rows
    // the device format lacks.
    const int height = queue_format_height(out) < frame->height ? queue_format_height(out) : frame->height;
    const int width = frame->width;
    size_t row0 = size_t(av_image_get_linesize(frame->format, width, 0));
    // With one memory plane, all the picture's planes are laid end to end in it.
    if (!queue_is_mplane(out) || b->num_planes == 1) {
        if (queue_is_mplane(out) && nplanes > 1 && b->num_planes != 1) {
            log_message(logctx(out), LOG_ERROR, "%s: Num planes mismatch: %d != %d\n",
                        "v4l2_buffer_swframe_to_buf", b->num_planes, nplanes);
            return -1;
        }
        const uint64_t pitch = queue_bytesperline(out, 0);
        if (pitch < row0)
            return -EIO;
        uint64_t offset = 0;
        for (int i = 0; i < nplanes; i++) {
            const size_t row = size_t(av_image_get_linesize(frame->format, width, i));
            // The device reports a pitch for the first plane only, so the others are scaled by
            // their row size. With a pitch of 2048 and a width of 1920, a YUV420P chroma row of
            // 960 bytes gets a stride of 1024, and an NV12 chroma row of 1920 bytes gets 2048.
            const uint64_t stride = pitch * row / row0;
            // The double negation rounds up, so an odd height keeps its last chroma row: 1081 rows
            // of luma give 541 of chroma, not 540.
            const int rows = i ? -((-height) >> desc->log2_chroma_h) : height;
            const uint64_t need = stride * uint64_t(rows);
            // Checked before each plane is written. A later plane may fail after earlier ones were
            // copied; the error then stops enqueue_frame from queueing the half-filled buffer.
            if (offset + need > b->plane_info[0].length) {
                log_message(logctx(out), LOG_ERROR, "%s: Plane total %u > buffer size %zu\n",
                            "v4l2_buffer_swframe_to_buf", unsigned(offset + need), b->plane_info[0].length);
                return -1;
            }
            copy_rows(static_cast<uint8_t *>(b->plane_info[0].addr) + offset, size_t(stride), frame->data[i],
                      frame->linesize[i], row, rows);
            offset += need;
        }
        // The used size counts the padded strides, since that is the layout the device reads.
        set_bytesused(out, b, 0, uint32_t(offset));
        return 0;
    }
    // With several memory planes, each picture plane needs exactly one of its own.
    if (b->num_planes != nplanes) {
        log_message(logctx(out), LOG_ERROR, "%s: Num planes mismatch: %d != %d\n", "v4l2_buffer_swframe_to_buf",
                    b->num_planes, nplanes);
        return -1;
    }
    for (int i = 0; i < nplanes; i++) {
        const size_t row = size_t(av_image_get_linesize(frame->format, width, i));
        const uint64_t stride = queue_bytesperline(out, i);
        const int rows = i ? -((-height) >> desc->log2_chroma_h) : height;
        // Each plane has its own pitch and length here, so both limits are tested per plane.
        if (stride < row || stride * uint64_t(rows) > b->plane_info[i].length)
            return -EIO;
        copy_rows(static_cast<uint8_t *>(b->plane_info[i].addr), size_t(stride), frame->data[i],
                  frame->linesize[i], row, rows);
        set_bytesused(out, b, i, uint32_t(stride * uint64_t(rows)));
    }
    return 0;
}

int frame_to_buf(M2mQueue *out, M2mBuffer *b, const Frame *frame)
{
    if (frame->flags & FRAME_FLAG_KEY)
        b->buf.flags |= kFlagKey;
    // Interlaced pictures are sent as two interleaved fields in one buffer; the variant tells the
    // device which field comes first.
    if (frame->flags & FRAME_FLAG_INTERLACED)
        b->buf.field = (frame->flags & FRAME_FLAG_TOP_FIELD_FIRST) ? V4L2_FIELD_INTERLACED_TB
                                                                   : V4L2_FIELD_INTERLACED_BT;
    else
        b->buf.field = V4L2_FIELD_NONE;
    // The colour description belongs to the queue's format, not to a single buffer. Only the
    // stored copy is updated here; no ioctl is made.
    const V4l2Colour c = colour_of_frame(frame);
    if (queue_is_mplane(out)) {
        out->format.fmt.pix_mp.colorspace = c.colorspace;
        out->format.fmt.pix_mp.ycbcr_enc = uint8_t(c.ycbcr_enc);
        out->format.fmt.pix_mp.quantization = uint8_t(c.quantization);
        out->format.fmt.pix_mp.xfer_func = uint8_t(c.xfer_func);
    } else {
        out->format.fmt.pix.colorspace = c.colorspace;
        out->format.fmt.pix.ycbcr_enc = c.ycbcr_enc;
        out->format.fmt.pix.quantization = c.quantization;
        out->format.fmt.pix.xfer_func = c.xfer_func;
    }
    return frame->format == PIX_FMT_DRM_PRIME ? drm_frame_to_buf(out, b, frame) : sw_frame_to_buf(out, b, frame);
}

// ---- pictures out of a decoder ----

void describe_drm(M2mQueue *cap, M2mBuffer *b, uint64_t pitch, int height)
{
    // The descriptor lives inside the buffer, so the pointer later stored in the frame stays good
    // for as long as the frame holds that buffer.
    DRMFrameDescriptor &d = b->drm;
    d = {};
    d.nb_objects = b->num_planes < DRM_MAX_PLANES ? b->num_planes : DRM_MAX_PLANES;
    for (int i = 0; i < d.nb_objects; i++)
        d.objects[i] = {b->plane_info[i].dmabuf_fd, b->plane_info[i].length, 0};
    const uint32_t layer = drm_layer_fourcc(cap->pix_fmt);
    // Without a DRM code for the format, the objects are still listed but the layer count stays at
    // the zero set above.
    if (!layer)
        return;
    d.nb_layers = 1;
    DRMLayer &l = d.layers[0];
    l.format = layer;
    // With several objects, plane k sits in object k with its own offset and pitch.
    if (d.nb_objects > 1) {
        l.nb_planes = d.nb_objects;
        for (int k = 0; k < l.nb_planes; k++)
            l.planes[k] = {k, ptrdiff_t(b->plane_info[k].offset), ptrdiff_t(queue_bytesperline(cap, k))};
        return;
    }
    const auto P = ptrdiff_t(pitch);
    // In a single object the chroma follows the luma directly. For YUV420P with pitch 1920 and
    // height 1080, luma takes 2073600 bytes, so the second plane starts there and the third at
    // 2592000, a quarter of the luma size further on, both with pitch 960.
    const ptrdiff_t luma = P * height;
    l.planes[0] = {0, 0, P};
    l.nb_planes = 1;
    if (cap->pix_fmt == PIX_FMT_YUV420P) {
        l.nb_planes = 3;
        l.planes[1] = {0, luma, P / 2};
        l.planes[2] = {0, luma * 5 / 4, P / 2};
    } else if (cap->pix_fmt == PIX_FMT_NV12 || cap->pix_fmt == PIX_FMT_NV21) {
        // The two chroma components are interleaved in one plane, so it keeps the full pitch.
        l.nb_planes = 2;
        l.planes[1] = {0, luma, P};
    }
}

// Bytes a single-plane picture of the capture format needs: the chroma planes lie after the
// luma plane at offsets derived from the pitch, and must stay inside the buffer.
uint64_t single_plane_need(int pix_fmt, uint64_t pitch, int height)
{
    const uint64_t luma = pitch * uint64_t(height);
    // These 4:2:0 formats carry half as much chroma as luma: 1920 by 1080 needs 2073600 + 1036800
    // = 3110400 bytes.
    if (pix_fmt == PIX_FMT_YUV420P || pix_fmt == PIX_FMT_NV12 || pix_fmt == PIX_FMT_NV21)
        return luma + luma / 2;
    return luma;
}

// Fills a frame from a captured buffer, either as a DRM descriptor or as mapped memory. An error
// can leave the frame partly filled, and dequeue_frame then unreferences it.
int buf_to_frame(M2mQueue *cap, M2mBuffer *b, Frame *frame)
{
    M2mSession *s = cap->session;
    const int height = queue_format_height(cap);
    const uint64_t pitch = queue_bytesperline(cap, 0);
    const bool single = b->num_planes == 1;
    // Checked before any plane address is derived. The size test covers the single-plane case,
    // where the chroma addresses are computed from the pitch and height instead of coming from the
    // device.
    if (pitch == 0 || height <= 0 ||
        (single && single_plane_need(cap->pix_fmt, pitch, height) > b->plane_info[0].length - b->plane_info[0].offset)) {
        log_message(s->avctx, LOG_ERROR, "%s: picture layout %ux%d does not fit its buffer\n", cap->name,
                    unsigned(pitch), height);
        return -EIO;
    }
    if (s->output_drm) {
        // Must come first, because the frame takes its own reference to this context further down.
        int ret = zm_v4l2_context_frames_set(cap);
        if (ret < 0)
            return ret;
        describe_drm(cap, b, pitch, height);
        frame->buf[0] = buffer_hold(b, reinterpret_cast<uint8_t *>(&b->drm), sizeof b->drm);
        if (!frame->buf[0])
            return -ENOMEM;
        frame->data[0] = reinterpret_cast<uint8_t *>(&b->drm);
        frame->format = PIX_FMT_DRM_PRIME;
        frame->hw_frames_ctx = buffer_ref(cap->frames_ref);
        if (!frame->hw_frames_ctx)
            return -ENOMEM;
    } else {
        auto *base = static_cast<uint8_t *>(b->plane_info[0].addr) + b->plane_info[0].offset;
        frame->buf[0] = buffer_hold(b, base, b->plane_info[0].length - b->plane_info[0].offset);
        if (!frame->buf[0])
            return -ENOMEM;
        frame->format = cap->pix_fmt;
        // Planes the device reports separately get their own address and pitch.
        for (int k = 0; k < b->num_planes && k < 4; k++) {
            frame->data[k] = static_cast<uint8_t *>(b->plane_info[k].addr) + b->plane_info[k].offset;
            frame->linesize[k] = int(queue_bytesperline(cap, k));
        }
        // These offsets must agree with describe_drm and single_plane_need, which assume the same
        // layout.
        if (single) {
            const size_t luma = size_t(pitch) * size_t(height);
            if (cap->pix_fmt == PIX_FMT_YUV420P) {
                frame->data[1] = base + luma;
                frame->data[2] = base + luma * 5 / 4;
                frame->linesize[1] = frame->linesize[2] = int(pitch / 2);
            } else if (cap->pix_fmt == PIX_FMT_NV12 || cap->pix_fmt == PIX_FMT_NV21) {
                frame->data[1] = base + luma;
                frame->linesize[1] = int(pitch);
            }
        }
    }
    const uint32_t flags = b->buf.flags;
    // The key flag wins over the P and B flags; with none of the three set, the picture type is
    // left untouched.
    if (flags & kFlagKey) {
        frame->flags |= FRAME_FLAG_KEY;
        frame->pict_type = PICTURE_TYPE_I;
    } else if (flags & kFlagP) {
        frame->pict_type = PICTURE_TYPE_P;
    } else if (flags & kFlagB) {
        frame->pict_type = PICTURE_TYPE_B;
    }
    frame->width = queue_format_width(cap);
    frame->height = height;
    frame->sample_aspect_ratio = {cap->sar_num, cap->sar_den};
    const struct v4l2_rect &r = cap->selection;
    // An empty rectangle means no cropping. Otherwise the visible area becomes margins: a
    // 1920x1088 picture with a 1920x1080 rectangle at 0,0 gets a bottom margin of 8 and zero
    // elsewhere. Offsets outside the picture and negative margins count as 0.
    if (r.width && r.height) {
        const int64_t w = frame->width, h = frame->height;
        frame->crop_top = r.top > 0 && r.top < h ? size_t(r.top) : 0;
        const int64_t bottom = h - int64_t(r.height) - int64_t(frame->crop_top);
        frame->crop_bottom = bottom > 0 ? size_t(bottom) : 0;
        frame->crop_left = r.left > 0 && r.left < w ? size_t(r.left) : 0;
        const int64_t right = w - int64_t(r.width) - int64_t(frame->crop_left);
        frame->crop_right = right > 0 ? size_t(right) : 0;
    }
    if (b->buf.field == V4L2_FIELD_INTERLACED_TB)
        frame->flags |= FRAME_FLAG_INTERLACED | FRAME_FLAG_TOP_FIELD_FIRST;
    else if (b->buf.field == V4L2_FIELD_INTERLACED || b->buf.field == V4L2_FIELD_INTERLACED_BT)
        frame->flags |= FRAME_FLAG_INTERLACED;
    // A decode error does not withhold the picture; it is delivered with the error noted on it.
    if (flags & kFlagError) {
        log_message(s->avctx, LOG_ERROR, "%s: driver decode error\n", cap->name);
        frame->decode_errors |= 1;
    }
    if (queue_is_mplane(cap))
        colour_from_format(frame, cap->format.fmt.pix_mp.quantization, cap->format.fmt.pix_mp.ycbcr_enc,
                           cap->format.fmt.pix_mp.colorspace, cap->format.fmt.pix_mp.xfer_func);
    else
        colour_from_format(frame, cap->format.fmt.pix.quantization, cap->format.fmt.pix.ycbcr_enc,
                           cap->format.fmt.pix.colorspace, cap->format.fmt.pix.xfer_func);
    return 0;
}

// A dequeued capture buffer whose ring entry was flushed goes straight back to the device.
void requeue_capture(M2mQueue *cap, M2mBuffer *b)
{
    // A queue that has been switched off takes no buffers, so the buffer is then left alone.
    if (cap->streamon)
        queue_enqueue(cap, b);
}

} // namespace

int zm_v4l2_context_enqueue_packet(M2mQueue *out, const Packet *pkt, const uint8_t *config, int config_size)
{
    M2mSession *s = out->session;
    // An empty packet is the decoder's end-of-input mark, so it needs no buffer and no track
    // number.
    if (!pkt->size)
        return stop_device(out, true);
    M2mBuffer *b;
    // On failure the packet has not been touched, so the caller can offer it again.
    int ret = get_free_buffer(out, &b);
    if (ret < 0)
        return ret;
    // Summed in 64 bits so that two large sizes cannot wrap past the length test.
    const uint64_t total = uint64_t(config_size > 0 ? config_size : 0) + uint64_t(pkt->size);
    const size_t length = b->plane_info[0].length;
    if (total > length) {
        // A cut packet would decode as garbage; refuse it instead.
        log_message(s->avctx, LOG_ERROR, "Buffer overflow in %s: pkt->size=%d > buf->length=%d\n",
                    "zm_v4l2_context_enqueue_packet", int(total), int(length));
        return ERR_INVALIDDATA;
    }
    auto *dst = static_cast<uint8_t *>(b->plane_info[0].addr);
    // The codec configuration goes directly in front of the packet, and the device sees both as
    // one payload.
    if (config_size > 0)
        memcpy(dst, config, size_t(config_size));
    memcpy(dst + (config_size > 0 ? config_size : 0), pkt->data, size_t(pkt->size));
    set_bytesused(out, b, 0, uint32_t(total));
    if (pkt->flags & PKT_FLAG_KEY)
        b->buf.flags |= kFlagKey;
    // Only this number travels through the device. The timestamps wait in the ring slot given by
    // the number modulo the ring size, until next_result looks them up.
    const int64_t track = track_next(s);
    buffer_set_track(b, track);
    track_add(s, track, pkt->pts, pkt->dts, pkt->duration);
    log_message(s->avctx, LOG_TRACE, "In pkt PTS=%ld, DTS=%ld, track=%ld, n=%u\n", long(pkt->pts), long(pkt->dts),
                long(track), unsigned(track % kTrackRingSize));
    return queue_enqueue(out, b);
}

int enqueue_frame(M2mQueue *out, const Frame *frame)
{
    M2mSession *s = out->session;
    if (!frame)
        return stop_device(out, false);
    M2mBuffer *b;
    int ret = get_free_buffer(out, &b);
    if (ret < 0)
        return ret;
    const int64_t track = track_next(s);
    buffer_set_track(b, track);
    // The ring entry is added only after the conversion succeeds, so a frame that was never queued
    // leaves none behind. On failure the imported picture's reference is released too.
    if ((ret = frame_to_buf(out, b, frame)) < 0) {
        buffer_unref(&b->held);
        return ret;
    }
    // A frame has no decoding timestamp to store, which is why dequeue_packet later derives one
    // from the pts.
    track_add(s, track, frame->pts, NOPTS, frame->duration);
    log_message(s->avctx, LOG_TRACE, "In frame PTS=%ld, track=%ld, n=%u\n", long(frame->pts), long(track),
                unsigned(track % kTrackRingSize));
    return queue_enqueue(out, b);
}

namespace {

// One captured buffer together with what the track ring knew about it.
struct CaptureResult {
    M2mBuffer *b;
    int64_t track;
    TrackEntry entry;
    TrackLookup found;
    int64_t slot_track; // what the ring holds at the result's slot
};

// The next capture result whose submission was not flushed; flushed ones go back to the device.
int next_result(M2mQueue *cap, int timeout_ms, const char *kind, CaptureResult *r)
{
    M2mSession *s = cap->session;
    for (;;) {
        // The timeout applies to each poll, so a run of flushed results can make the whole call
        // last longer than timeout_ms.
        const int ret = queue_poll(cap, timeout_ms, &r->b);
        if (ret < 0)
            return ret;
        r->track = buffer_track(r->b);
        // An encoder's stream header may carry the first picture's track: that picture's packet
        // still follows.
        const bool header = !s->decoder && cap->first_buf && s->separate_header;
        r->found = track_find(s, r->track, &r->entry, !header);
        // Used in log messages only. A negative track is mapped to slot 0, because its unsigned
        // form would be a huge number.
        r->slot_track = s->ring[uint64_t(r->track < 0 ? 0 : r->track) % kTrackRingSize].track;
        if (r->found != TRACK_DISCARD)
            return 0;
        log_message(s->avctx, LOG_DEBUG, "Discard %s (flushed): pts=%ld, track[%d]=%ld\n", kind, long(r->entry.pts),
                    int(r->track % kTrackRingSize), long(r->entry.track));
        requeue_capture(cap, r->b);
    }
}

} // namespace

int dequeue_frame(M2mQueue *cap, Frame *frame, int timeout_ms)
{
    M2mSession *s = cap->session;
    CaptureResult r;
    int ret = next_result(cap, timeout_ms, "frame", &r);
    if (ret < 0)
        return ret;
    if ((ret = buf_to_frame(cap, r.b, frame)) < 0) {
        frame_unref(frame);
        // Releasing the frame may already have given the buffer back, so it is requeued here only
        // while it is still marked available.
        if (r.b->status.load() == BUFFER_AVAILABLE)
            requeue_capture(cap, r.b);
        return ret;
    }
    // A picture without a ring entry is still delivered, but its timestamps are cleared so that no
    // stale ones are passed on. Track 0 is logged more quietly than other numbers.
    if (r.found == TRACK_LOST) {
        log_message(s->avctx, r.track ? LOG_WARNING : LOG_DEBUG, "Frame tracking failure: pts=%ld, track[%d]=%ld\n",
                    long(frame->pts), int(r.track % kTrackRingSize), long(r.slot_track));
        frame->pts = NOPTS;
        frame->pkt_dts = NOPTS;
        frame->duration = 0;
    } else {
        // An entry that is no longer pending yields no pts, while its dts and duration are still
        // used.
        frame->pts = r.entry.pending ? r.entry.pts : NOPTS;
        frame->pkt_dts = r.entry.dts;
        frame->duration = r.entry.duration;
        s->last_pts = frame->pts;
    }
    log_message(s->avctx, LOG_TRACE, "Out frame PTS=%ld/%ld, DTS=%ld, track=%ld, n=%d\n", long(frame->pts),
                long(s->last_pts), long(frame->pkt_dts), long(r.track), int(r.track % kTrackRingSize));
    return 0;
}

int dequeue_packet(M2mQueue *cap, Packet *pkt, int timeout_ms)
{
    M2mSession *s = cap->session;
    CaptureResult r;
    const int ret = next_result(cap, timeout_ms, "packet", &r);
    if (ret < 0)
        return ret;
    M2mBuffer *b = r.b;
    const uint32_t used = bytesused(cap, b, 0);
    const size_t offset = b->plane_info[0].offset;
    auto *data = static_cast<uint8_t *>(b->plane_info[0].addr) + offset;
    // The used size counts from the start of the plane, so the data offset is taken off to get the
    // payload size. The packet points into the device buffer and holds it until released.
    pkt->buf = buffer_hold(b, data, used - offset);
    if (!pkt->buf) {
        requeue_capture(cap, b);
        return -ENOMEM;
    }
    pkt->data = data;
    pkt->size = int(used - offset);
    if (b->buf.flags & kFlagKey)
        pkt->flags |= PKT_FLAG_KEY;
    if (b->buf.flags & kFlagError) {
        log_message(s->avctx, LOG_ERROR, "%s driver encode error\n", cap->name);
        pkt->flags |= 2;
    }
    if (r.found == TRACK_LOST) {
        log_message(s->avctx, r.track ? LOG_WARNING : LOG_DEBUG, "Pkt tracking failure: pts=%ld, track[%d]=%ld\n",
                    long(pkt->pts), int(r.track % kTrackRingSize), long(r.slot_track));
        pkt->pts = pkt->dts = NOPTS;
    } else {
        pkt->pts = r.entry.pending ? r.entry.pts : NOPTS;
        // enqueue_frame stored no dts, so the packet takes its pts for both.
        pkt->dts = pkt->pts;
        s->last_pts = pkt->pts;
    }
    log_message(s->avctx, LOG_TRACE, "Out pkt PTS=%ld, track=%ld, n=%d\n", long(pkt->pts), long(r.track),
                int(r.track % kTrackRingSize));
    return 0;
}

// Makes sure the capture queue has a frames context that matches its present format and size. A
// matching one is reused; otherwise the queue drops its own reference and builds another, while
// frames already handed out keep theirs.
int zm_v4l2_context_frames_set(M2mQueue *cap)
{
    M2mSession *s = cap->session;
    // A queue that does not know its size yet falls back to the codec context's size.
    const int w = cap->width ? cap->width : s->avctx->width;
    const int h = cap->height ? cap->height : s->avctx->height;
    if (cap->frames_ref) {
        const auto *fc = reinterpret_cast<const HWFramesContext *>(cap->frames_ref->data);
        if (fc->sw_format == cap->pix_fmt && fc->width == w && fc->height == h)
            return 0;
        buffer_unref(&cap->frames_ref);
    }
    BufferRef *ref = hwframe_ctx_alloc(s->drm_device);
    if (!ref)
        return -ENOMEM;
    auto *fc = reinterpret_cast<HWFramesContext *>(ref->data);
    fc->format = PIX_FMT_DRM_PRIME;
    fc->sw_format = cap->pix_fmt;
    fc->width = w;
    fc->height = h;
    int ret = hwframe_ctx_init(ref);
    if (ret < 0) {
        log_message(s->avctx, LOG_ERROR, "Failed to create hwframes context: %s\n", err_str(ret).text);
        buffer_unref(&ref);
        return ret;
    }
    log_message(s->avctx, LOG_VERBOSE, "%s: HWFramesContext set to %s, %dx%d\n", cap->name,
                pix_fmt_name(cap->pix_fmt), w, h);
    // Stored only after initialisation worked, so a failure leaves the queue without a context and
    // the next call tries again.
    cap->frames_ref = ref;
    return 0;
}

} // namespace zm::v4l2

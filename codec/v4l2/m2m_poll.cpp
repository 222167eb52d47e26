// Waiting on a queue: poll, events (end of stream, source change) and reclaiming input buffers.
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/v4l2/m2m_formats.h"
#include "codec/v4l2/m2m_session.h"
#include "util/error.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::v4l2 {

namespace {

// Once the last buffer has been seen only an event can still arrive, so the wait is short.
constexpr int kLastPollTimeoutMs = 10;
constexpr int kBlockingPollTimeoutMs = 3000;

void *logctx(const M2mQueue *q) { return q->session->avctx; }

// Leaves an all-zero rectangle when the driver has no answer, which do_source_change takes as "no
// crop known". The selection call is made with the single-plane type even on a multi-planar queue,
// as the selection API expects.
void read_crop(M2mSession *s, struct v4l2_rect *crop)
{
    struct v4l2_selection sel {};
    sel.type = V4L2_TYPE_IS_MULTIPLANAR(s->capture.type) ? V4L2_BUF_TYPE_VIDEO_CAPTURE : s->capture.type;
    sel.target = V4L2_SEL_TGT_COMPOSE;
    *crop = {};
    if (kernel_ioctl(s->fd, VIDIOC_G_SELECTION, &sel) >= 0)
        *crop = sel.r;
}

void read_pixel_aspect(M2mSession *s)
{
    struct v4l2_cropcap cap {};
    cap.type = s->capture.type;
    // A zero denominator counts as no answer; the fallback 0/1 keeps sar_den from ever being 0.
    if (kernel_ioctl(s->fd, VIDIOC_CROPCAP, &cap) >= 0 && cap.pixelaspect.denominator) {
        s->capture.sar_num = int(cap.pixelaspect.numerator);
        s->capture.sar_den = int(cap.pixelaspect.denominator);
    } else {
        s->capture.sar_num = 0;
        s->capture.sar_den = 1;
    }
}

// Adopts the capture format the driver now reports and restarts the queue. The order matters:
// streaming stops first, then the buffers are released if they no longer fit, and STREAMON
// allocates new ones because it finds q->buffers null. Without a reinit the existing buffers are
// queued again. Returns 1 on success so that queue_poll goes round once more.
int do_source_change(M2mSession *s)
{
    M2mQueue *cap = &s->capture;
    struct v4l2_format fmt {};
    fmt.type = cap->type;
    int ret = kernel_ioctl(s->fd, VIDIOC_G_FMT, &fmt);
    if (ret < 0) {
        log_message(s->avctx, LOG_ERROR, "%s VIDIOC_G_FMT failed\n", cap->name);
        return ret;
    }
    struct v4l2_rect crop;
    read_crop(s, &crop);
    // Must be read before cap->format is overwritten, or the size comparison below would always
    // find equality.
    const int old_w = queue_format_width(cap), old_h = queue_format_height(cap);
    cap->format = fmt;
    const int w = queue_format_width(cap), h = queue_format_height(cap);
    const bool reinit = !cap->buffers || w != old_w || h != old_h || (s->quirks & kQuirkMeson1);
    if (reinit)
        log_message(s->avctx, LOG_DEBUG, "V4L2 %s changed: alloc=%d (%dx%d) -> (%dx%d)\n", cap->name,
                    cap->buffers ? 1 : 0, old_w, old_h, w, h);
    // Coded heights are often rounded up to a multiple of 16, which turns 1080 lines into 1088.
    // When the driver gives no crop for that size, the eight padding lines are cut here.
    if ((!crop.width || !crop.height) && w == 1920 && h == 1088)
        crop = {0, 0, 1920, 1080};
    cap->selection = crop;
    read_pixel_aspect(s);
    log_message(s->avctx, LOG_VERBOSE, "Source change: Fmt: %s, SAR: %d/%d, wxh %dx%d crop %dx%d @ %d,%d, reinit=%d\n",
                fourcc_text(queue_fourcc(cap)).text, cap->sar_num, cap->sar_den, w, h, int(crop.width),
                int(crop.height), crop.left, crop.top, reinit ? 1 : 0);
    if ((ret = zm_v4l2_context_set_status(cap, int(VIDIOC_STREAMOFF))) < 0)
        log_message(s->avctx, LOG_ERROR, "capture VIDIOC_STREAMOFF failed\n");
    s->draining = false;
    if (reinit) {
        CodecContext *avctx = s->avctx;
        const bool has_crop = crop.width && crop.height;
        const int vis_w = has_crop ? int(crop.width) : w, vis_h = has_crop ? int(crop.height) : h;
        if (vis_w <= 0 || vis_h <= 0)
            log_message(avctx, LOG_WARNING, "update codec height and width failed\n");
        else {
            // The codec context gets the visible size, while the queue keeps the coded size that
            // its buffers have.
            avctx->width = vis_w;
            avctx->height = vis_h;
        }
        queue_release_buffers(cap);
        cap->width = w;
        cap->height = h;
        const int fmt_id = pix_fmt_of_fourcc(queue_fourcc(cap));
        // A code missing from the table leaves the earlier pixel format in force.
        if (fmt_id >= 0)
            cap->pix_fmt = fmt_id;
        avctx->sw_pix_fmt = cap->pix_fmt;
        avctx->pix_fmt = s->output_drm ? int(PIX_FMT_DRM_PRIME) : cap->pix_fmt;
    } else {
        log_message(s->avctx, LOG_DEBUG, "%s: Parameters only - restart decode\n", "do_source_change");
    }
    if ((ret = zm_v4l2_context_set_status(cap, int(VIDIOC_STREAMON))) < 0)
        return ret;
    return 1;
}

// End of stream (ERR_EOF), 1 to poll on, or an error.
int handle_event(M2mQueue *q)
{
    M2mSession *s = q->session;
    struct v4l2_event ev {};
    int ret = kernel_ioctl(s->fd, VIDIOC_DQEVENT, &ev);
    // No event waiting is taken as the end: queue_poll also calls this after a timeout that
    // follows the last buffer, when the driver may never send an EOS event.
    if (ret == -EAGAIN || ret == -ENOENT) {
        log_message(s->avctx, LOG_WARNING, "V4L2 failed to get expected event - assume EOS\n");
        return ERR_EOF;
    }
    if (ret < 0) {
        log_message(s->avctx, LOG_ERROR, "V4L2 VIDIOC_DQEVENT: %s\n", err_str(ret).text);
        return ret;
    }
    log_message(s->avctx, LOG_DEBUG, "Dq event %d\n", int(ev.type));
    if (ev.type == V4L2_EVENT_EOS) {
        log_message(s->avctx, LOG_DEBUG, "V4L2 VIDIOC_EVENT_EOS\n");
        return ERR_EOF;
    }
    if (ev.type == V4L2_EVENT_SOURCE_CHANGE)
        return do_source_change(s);
    // Other events are ignored; queue_poll treats 0 like 1 and polls again.
    return 0;
}

bool queue_has_queued(const M2mQueue *q) { return q->queued.load() > 0; }

} // namespace

int subscribe_event(M2mSession *s, uint32_t type)
{
    struct v4l2_event_subscription sub {};
    sub.type = type;
    return kernel_ioctl(s->fd, VIDIOC_SUBSCRIBE_EVENT, &sub);
}

// Waits until a buffer can be dequeued and handles events on the way. A negative timeout blocks
// for up to 3000 ms per poll, and 0 only checks. -EAGAIN means nothing arrived in time, -ENOSPC
// that the driver holds no buffer to wait for. Any failure from handle_event sets q->done, after
// which calls return ERR_EOF without touching the device.
int queue_poll(M2mQueue *q, int timeout_ms, M2mBuffer **out)
{
    M2mSession *s = q->session;
    *out = nullptr;
    if (q->done) {
        log_message(s->avctx, LOG_DEBUG, "V4L2 %s already done\n", q->name);
        return ERR_EOF;
    }
    for (;;) {
        short events;
        if (q->is_output)
            events = POLLOUT | POLLWRNORM;
        else if (q->last || !q->streamon)
            events = POLLPRI;
        else {
            events = POLLIN | POLLRDNORM;
            // A blocking wait for a picture also wakes when an input buffer is finished, since the
            // decoder may need more input before it can produce one. While draining there is no
            // more input to make room for.
            if (timeout_ms < 0 && s->output.streamon && queue_has_queued(&s->output) && !s->draining)
                events |= POLLOUT | POLLWRNORM;
        }
        const bool readable = events & POLLIN, writable = events & POLLOUT;
        const bool cap_queued = queue_has_queued(&s->capture), out_queued = queue_has_queued(&s->output);
        if ((readable && !writable && !cap_queued) || (writable && !readable && !out_queued) ||
            (readable && writable && !cap_queued && !out_queued)) {
            log_message(s->avctx, LOG_DEBUG, "V4L2 poll %s empty\n", q->name);
            return -ENOSPC;
        }
        const int wait = q->last ? kLastPollTimeoutMs : timeout_ms < 0 ? kBlockingPollTimeoutMs : timeout_ms;
        struct pollfd pfd = {s->fd, events, 0};
        int ret = kernel_poll(&pfd, 1, wait);
        while (ret == -EINTR)
            ret = kernel_poll(&pfd, 1, wait);
        log_message(s->avctx, LOG_TRACE, "V4L2 poll %s ret=%d, timeout=%d, events=%#x, revents=%#x\n", q->name,
                    ret, wait, unsigned(events), unsigned(pfd.revents));
        if (ret < 0) {
            log_message(s->avctx, LOG_ERROR, "V4L2 %s poll error %d (%s)\n", q->name, -ret, err_str(ret).text);
            return ret;
        }
        if (ret == 0) {
            if (timeout_ms < 0)
                log_message(s->avctx, LOG_ERROR, "V4L2 %s poll unexpected timeout: events=%#x\n", q->name,
                            unsigned(events));
            // Only a queue past its last buffer goes on to look for an event; for others a timeout
            // is just -EAGAIN.
            if (!q->last)
                return -EAGAIN;
            log_message(s->avctx, LOG_WARNING, "V4L2 %s poll event timeout\n", q->name);
            ret = handle_event(q);
            if (ret < 0) {
                q->done = true;
                return ret;
            }
            return -EAGAIN;
        }
        if (pfd.revents & POLLERR) {
            log_message(s->avctx, LOG_WARNING, "V4L2 %s POLLERR\n", q->name);
            return ERR_UNKNOWN;
        }
        // Events come before buffers because a source change stops the queue and replaces its
        // format; the loop then polls afresh.
        if (pfd.revents & POLLPRI) {
            ret = handle_event(q);
            if (ret < 0) {
                q->done = true;
                return ret;
            }
            continue;
        }
        if (pfd.revents & (POLLIN | POLLRDNORM)) {
            ret = queue_dequeue(q, out);
            // queue_dequeue has set q->last, so the next round waits for an event only.
            if (ret == -EPIPE)
                continue;
            return ret;
        }
        if (pfd.revents & (POLLOUT | POLLWRNORM)) {
            // The input queue became ready during a capture wait. Its buffer is not dequeued here;
            // -EAGAIN lets the caller send more input first.
            if (!q->is_output)
                return -EAGAIN;
            return queue_dequeue(q, out);
        }
        log_message(s->avctx, LOG_ERROR, "V4L2 poll unexpected events=%#x, revents=%#x\n", unsigned(events),
                    unsigned(pfd.revents));
        return ERR_UNKNOWN;
    }
}

// Takes back finished input buffers. Dequeueing already marks them BUFFER_AVAILABLE, so the
// pointers are dropped. A non-zero timeout first waits for one buffer and returns -EAGAIN if none
// comes; the loop then collects the rest without waiting.
int reclaim(M2mQueue *out, int timeout_ms)
{
    M2mBuffer *b;
    int ret = 0;
    if (timeout_ms) {
        ret = queue_poll(out, timeout_ms, &b);
        if (ret < 0 && ret != -EAGAIN && ret != -ENOSPC)
            return ret;
        if (ret == -EAGAIN)
            return ret;
    }
    for (;;) {
        const int r = queue_poll(out, 0, &b);
        if (r < 0)
            return (r == -EAGAIN || r == -ENOSPC) ? 0 : r;
    }
}

int get_free_buffer(M2mQueue *q, M2mBuffer **out)
{
    *out = nullptr;
    if (q->is_output) {
        const int ret = reclaim(q, 0);
        if (ret < 0)
            return ret;
    }
    std::lock_guard<std::mutex> lock(q->mutex);
    for (int i = 0; i < q->num_buffers; i++) {
        M2mBuffer *b = q->buffers[i];
        // The status is not changed here, so a second call before the buffer is enqueued returns
        // the same one. The flags and timestamp are cleared because the last dequeue left the
        // driver's values in them.
        if (b->status.load() == BUFFER_AVAILABLE) {
            b->buf.flags = 0;
            b->buf.timestamp = {};
            *out = b;
            return 0;
        }
    }
    return -EAGAIN;
}

} // namespace zm::v4l2

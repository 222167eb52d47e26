// Sessions: creation, device selection (probe) and closing.
#include "codec/v4l2/m2m_session.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/v4l2/m2m_formats.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/timestamp.h"

namespace zm::v4l2 {

namespace {

// Either bit of a mask is enough for a match in check_caps, and the match counts only together
// with V4L2_CAP_STREAMING.
constexpr uint32_t kCapMplane = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kCapSplane = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT;

// Leaves q->link null when memory runs out instead of reporting it, so session_create has to test
// both links afterwards. The link starts with one reference, the queue's own.
void init_queue(M2mSession *s, M2mQueue *q, bool output)
{
    q->session = s;
    q->is_output = output;
    q->name = output ? "output" : "capture";
    q->link = new (std::nothrow) QueueLink;
    if (q->link)
        q->link->queue = q;
}

// Finds the plane mode of an open device; -EINVAL when it has neither.
int check_caps(M2mSession *s, int log_level)
{
    struct v4l2_capability cap {};
    int ret = kernel_ioctl(s->fd, VIDIOC_QUERYCAP, &cap);
    if (ret < 0)
        return ret;
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
    // device_caps only the opened node, so the narrower set decides.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    const char *mode = "unknown";
    ret = 0;
    // Multi-plane is tested first, so a node offering both modes is driven as multi-plane.
    if (((caps & kCapMplane) && (caps & V4L2_CAP_STREAMING)) || (caps & V4L2_CAP_VIDEO_M2M_MPLANE)) {
        s->mplane = true;
        mode = "mplane";
    } else if (((caps & kCapSplane) && (caps & V4L2_CAP_STREAMING)) || (caps & V4L2_CAP_VIDEO_M2M)) {
        s->mplane = false;
        mode = "splane";
    } else {
        ret = -EINVAL;
    }
    snprintf(s->driver, sizeof s->driver, "%s", reinterpret_cast<const char *>(cap.driver));
    // Logged before the error return, so a rejected device still shows up, with mode "unknown".
    log_message(s->avctx, log_level, "driver '%s' on card '%s' in %s mode\n", reinterpret_cast<const char *>(cap.driver),
                reinterpret_cast<const char *>(cap.card), mode);
    if (ret < 0)
        return ret;
    // The buffer types depend on the plane mode just found: in multi-plane mode the output queue
    // gets V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE. A failed check leaves both types as they were.
    s->output.type = buffer_type(s->mplane, true);
    s->capture.type = buffer_type(s->mplane, false);
    return 0;
}

// Tries the output format again and compares the size the driver settled on with the one the queue
// asked for.
int check_size(M2mSession *s)
{
    M2mQueue *q = &s->output;
    int ret = queue_try_format(q, true);
    if (ret < 0) {
        log_message(s->avctx, LOG_ERROR, "%s: Tryfmt failed: %s\n", "check_size", err_str(ret).text);
        return ret;
    }
    const int w = queue_format_width(q), h = queue_format_height(q);
    // Only a smaller result is refused, since drivers may round up: asking for 1920x1080 and
    // getting 1920x1088 passes, while getting 1280x720 fails.
    if (w < q->width || h < q->height) {
        log_message(s->avctx, LOG_WARNING, "%s: Size check failed: asked for %dx%d, got: %dx%d\n", "check_size",
                    q->width, q->height, w, h);
        return -EINVAL;
    }
    return 0;
}

// Does nothing without an open descriptor, and resets fd to -1 even when closing fails, so a
// repeated call is harmless. The message needs two %s: the device name, then the error text.
void close_device(M2mSession *s, const char *message)
{
    if (s->fd < 0)
        return;
    const int ret = kernel_close(s->fd);
    if (ret < 0)
        log_message(s->avctx, LOG_ERROR, message, s->devname, err_str(ret).text);
    s->fd = -1;
}

// Opens a candidate and runs every check on it; closes it again.
int try_device(M2mSession *s, const char *path)
{
    snprintf(s->devname, sizeof s->devname, "%s", path);
    log_message(s->avctx, LOG_DEBUG, "probing device %s\n", path);
    int fd = kernel_open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return fd;
    s->fd = fd;
    int ret = check_caps(s, LOG_DEBUG);
    // Each later step runs only while ret is not negative, so the first failure is the one
    // returned.
    if (ret >= 0 && (ret = queue_try_format(&s->output, true)) < 0)
        log_message(s->avctx, LOG_DEBUG, "v4l2 output format not supported\n");
    // The size check applies only when the output queue carries pictures, as opposed to coded
    // data.
    if (ret >= 0 && s->output.raw)
        ret = check_size(s);
    if (ret >= 0 && (ret = queue_try_format(&s->capture, true)) < 0)
        log_message(s->avctx, LOG_DEBUG, "v4l2 capture format not supported\n");
    // A device that passes is closed too; configure opens it again by the name left in devname.
    close_device(s, "failure closing %s (%s)\n");
    return ret;
}

const char *format_name_or_none(int fmt) { return fmt >= 0 ? pix_fmt_name(fmt) : "none"; }

// Sets up the device named in devname and leaves it open on success. On failure the buffers and
// descriptor are released, but the session itself stays with the caller.
int configure(M2mSession *s)
{
    log_message(s->avctx, LOG_VERBOSE, "Using device %s\n", s->devname);
    int fd = kernel_open(s->devname, O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return fd;
    s->fd = fd;
    // Repeated on the new descriptor, this time logged at LOG_VERBOSE so the chosen device is
    // reported.
    int ret = check_caps(s, LOG_VERBOSE);
    if (ret < 0)
        goto fail;
    if ((ret = queue_try_format(&s->output, false)) < 0 || (ret = queue_try_format(&s->capture, false)) < 0)
        goto fail;
    log_message(s->avctx, LOG_DEBUG, "requesting formats: output=%s/%s capture=%s/%s\n",
                fourcc_text(queue_fourcc(&s->output)).text, format_name_or_none(s->output.pix_fmt),
                fourcc_text(queue_fourcc(&s->capture)).text, format_name_or_none(s->capture.pix_fmt));
    if ((ret = queue_set_format(&s->output)) < 0) {
        log_message(s->avctx, LOG_ERROR, "can't set v4l2 output format\n");
        goto fail;
    }
    if ((ret = queue_set_format(&s->capture)) < 0) {
        log_message(s->avctx, LOG_ERROR, "can't to set v4l2 capture format\n");
        goto fail;
    }
    if ((ret = queue_init_buffers(&s->output, s->output.requested_buffers)) < 0) {
        log_message(s->avctx, LOG_ERROR, "no v4l2 output context's buffers\n");
        goto fail;
    }
    // For a decoder the capture queue gets its format here but no buffers; only an encoder has
    // both queues filled at this point.
    if (!s->decoder && (ret = queue_init_buffers(&s->capture, s->capture.requested_buffers)) < 0) {
        log_message(s->avctx, LOG_ERROR, "no v4l2 capture context's buffers\n");
        goto fail;
    }
    return 0;
// Also reached before any buffers were set up, for example when check_caps fails.
fail:
    queue_release_buffers(&s->output);
    queue_release_buffers(&s->capture);
    close_device(s, "error closing %s (%s)\n");
    return ret;
}

void collect_video_node(void *opaque, const char *name)
{
    // A prefix match: "video0" and "video10" are kept, "media0" is not. Each name is copied into a
    // std::string.
    if (!strncmp(name, "video", 5))
        static_cast<std::vector<std::string> *>(opaque)->emplace_back(name);
}

// Runs when the last session reference goes, or from session_create when a link could not be
// allocated, hence the null checks on link.
void session_free(M2mSession *s)
{
    queue_release_buffers(&s->capture);
    queue_release_buffers(&s->output);
    for (M2mQueue *q : {&s->output, &s->capture}) {
        if (q->link) {
            // Clearing the pointer under the mutex keeps a buffer returned later from reaching a
            // queue that is about to be deleted.
            std::lock_guard<std::mutex> lock(q->link->mutex);
            q->link->queue = nullptr;
        }
        // The lock's scope has ended by now, so the mutex is not held when the link holding it is
        // deleted. If other references remain, the link outlives the session.
        if (q->link && q->link->refs.fetch_sub(1) == 1)
            delete q->link;
        buffer_unref(&q->frames_ref);
    }
    frame_free(&s->pending_frame);
    packet_free(&s->held_packet);
    mem_freep(&s->config);
    mem_freep(&s->header);
    log_message(s->avctx, LOG_DEBUG, "V4L2 Context destroyed\n");
    delete s;
}

} // namespace

M2mSession *session_create(CodecContext *avctx, bool decoder)
{
    auto *s = new (std::nothrow) M2mSession;
    if (!s)
        return nullptr;
    s->avctx = avctx;
    s->decoder = decoder;
    // Zero is a valid timestamp, so both fields start as NOPTS to mean "none seen yet".
    s->pts_stats.head = NOPTS;
    s->last_pts = NOPTS;
    init_queue(s, &s->output, true);
    init_queue(s, &s->capture, false);
    if (!s->output.link || !s->capture.link) {
        session_free(s);
        return nullptr;
    }
    return s;
}

// Takes the first /dev/video* node that passes try_device, in the order the directory listing
// gives, and configures it. If configure then fails, its error is returned and no further node is
// tried.
int probe(M2mSession *s)
{
    std::vector<std::string> nodes;
    int ret = kernel_list_dir("/dev", collect_video_node, &nodes);
    if (ret < 0)
        return ret;
    std::string chosen;
    // Returned as is when there are no video nodes; otherwise the last candidate's error replaces
    // it.
    ret = -EINVAL;
    for (const std::string &name : nodes) {
        const std::string path = "/dev/" + name;
        ret = try_device(s, path.c_str());
        if (ret >= 0) {
            chosen = path;
            break;
        }
    }
    if (chosen.empty()) {
        log_message(s->avctx, LOG_ERROR, "Could not find a valid device\n");
        memset(s->devname, 0, sizeof s->devname);
        return ret;
    }
    snprintf(s->devname, sizeof s->devname, "%s", chosen.c_str());
    return configure(s);
}

// Accepts null. The session may outlive this call: other holders of a reference keep it until they
// drop theirs.
int session_close(M2mSession *s)
{
    if (!s)
        return 0;
    log_message(s->avctx, LOG_DEBUG, "V4L2 Codec end\n");
    if (s->decoder)
        packet_free(&s->held_packet);
    // Streaming has to stop while the descriptor is still open. A failure is only logged, and
    // closing goes on.
    if (s->fd >= 0) {
        for (M2mQueue *q : {&s->output, &s->capture})
            if (zm_v4l2_context_set_status(q, int(VIDIOC_STREAMOFF)) < 0)
                log_message(s->avctx, LOG_ERROR, "VIDIOC_STREAMOFF %s\n", q->name);
    }
    // Only the output buffers go here; the capture buffers wait for session_free, as the session
    // may still be referenced.
    if (queue_release_buffers(&s->output) < 0)
        log_message(s->avctx, LOG_WARNING, "V4L2 failed to unmap the %s buffers\n", s->output.name);
    buffer_unref(&s->capture.frames_ref);
    buffer_unref(&s->drm_device);
    if (s->fd >= 0)
        close_device(s, "error closing %s (%s)\n");
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference;
    // with 2, the session stays.
    if (s->refs.fetch_sub(1) == 1)
        session_free(s);
    return 0;
}

} // namespace zm::v4l2

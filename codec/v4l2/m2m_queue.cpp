// Queue formats, buffer set-up and release, streaming, queueing and dequeueing.
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_id.h"
#include "codec/v4l2/m2m_formats.h"
#include "codec/v4l2/m2m_session.h"
#include "util/buffer/buffer.h"
#include "util/error.h"
#include "util/hw/kernel.h"
#include "util/log.h"

namespace zm::v4l2 {

namespace {

constexpr uint32_t kCidMinBuffersForOutput = 0x980928;
// Bounds the enumeration in case a driver never reports the end of its list.
constexpr int kMaxFormatEnum = 1024;

// Rounds up to a multiple of a, which need not be a power of two: align_up(1080, 32) is 1111 / 32
// * 32 = 1088.
int align_up(int v, int a) { return (v + a - 1) / a * a; }

void *logctx(const M2mQueue *q) { return q->session->avctx; }

int device_fd(const M2mQueue *q) { return q->session->fd; }

// Starts from zeros so that nothing from an earlier driver answer is carried into the next
// request. Multi-planar formats are requested with a single plane; the driver may answer with
// more. A sizeimage of 0 leaves the size to the driver.
void fill_format(M2mQueue *q, uint32_t fourcc, int width, int height, uint32_t sizeimage)
{
    memset(&q->format, 0, sizeof q->format);
    q->format.type = q->type;
    if (queue_is_mplane(q)) {
        q->format.fmt.pix_mp.pixelformat = fourcc;
        q->format.fmt.pix_mp.width = uint32_t(width);
        q->format.fmt.pix_mp.height = uint32_t(height);
        q->format.fmt.pix_mp.num_planes = 1;
        q->format.fmt.pix_mp.plane_fmt[0].sizeimage = sizeimage;
    } else {
        q->format.fmt.pix.pixelformat = fourcc;
        q->format.fmt.pix.width = uint32_t(width);
        q->format.fmt.pix.height = uint32_t(height);
        q->format.fmt.pix.sizeimage = sizeimage;
    }
}

void set_sizeimage(M2mQueue *q, uint32_t size)
{
    if (queue_is_mplane(q))
        q->format.fmt.pix_mp.plane_fmt[0].sizeimage = size;
    else
        q->format.fmt.pix.sizeimage = size;
}

// Estimates room for one compressed picture; the 64-bit products avoid overflow at large sizes.
// For 1920x1080 a decoder gets 1555200 + 128 = 1555328 bytes. An encoder rounds the sides up to 32
// first, giving 1920 * 1088 * 3 / 4 = 1566720, and then to whole 4096-byte units, 1568768.
uint32_t coded_buffer_size(const M2mQueue *q)
{
    const int w = q->width, h = q->height;
    if (q->session->decoder)
        return uint32_t(int64_t(w) * h * 3 / 4 + 128);
    return uint32_t(align_up(int(int64_t(align_up(w, 32)) * align_up(h, 32) * 3 / 4), 4096));
}

// Calls `accept` with each code the queue enumerates until it returns true.
template <typename Accept> int enum_formats(M2mQueue *q, Accept accept)
{
    for (int index = 0; index < kMaxFormatEnum; index++) {
        struct v4l2_fmtdesc desc {};
        desc.index = uint32_t(index);
        desc.type = q->type;
        const int ret = kernel_ioctl(device_fd(q), VIDIOC_ENUM_FMT, &desc);
        // -EINVAL is how the driver marks the end of its list, so it becomes -ENOENT, "nothing
        // accepted"; other errors pass through.
        if (ret < 0)
            return ret == -EINVAL ? -ENOENT : ret;
        if (accept(desc.pixelformat))
            return 0;
    }
    return -ENOENT;
}

// TRY_FMT adjusts what it cannot take, the code included: only an unchanged code is a yes.
int try_fourcc(M2mQueue *q, uint32_t fourcc, uint32_t sizeimage)
{
    // The driver's adjusted answer stays in q->format, also when the code is refused. After a
    // success it is the format that queue_set_format submits.
    fill_format(q, fourcc, q->width, q->height, sizeimage);
    const int ret = kernel_ioctl(device_fd(q), VIDIOC_TRY_FMT, &q->format);
    if (ret < 0)
        return ret;
    return queue_fourcc(q) == fourcc ? ret : -EINVAL;
}

// With a pixel format set, tries each of its codes; without one, takes the first enumerated code
// that maps to a known pixel format and passes TRY_FMT. A decoder can narrow that search through
// pixel_format_option. Probing leaves q->pix_fmt unset, though q->format is overwritten either
// way.
int try_raw_format(M2mQueue *q, bool probing)
{
    if (q->pix_fmt >= 0) {
        // A format may have a single- and a multi-plane code: the first the device takes wins.
        int ret = -EINVAL;
        // Each code found is the starting point for the next lookup, which ends the loop with 0.
        // For NV12 this tries "NV12" and then "NM12"; if both fail, the error of the last one is
        // returned.
        for (uint32_t after = 0; (after = fourcc_of_pix_fmt(q->pix_fmt, after));)
            if ((ret = try_fourcc(q, after, 0)) >= 0)
                return ret;
        return ret;
    }
    const int wanted = q->session->decoder ? q->session->pixel_format_option : -1;
    const uint32_t wanted_fourcc = wanted >= 0 ? fourcc_of_pix_fmt(wanted) : 0;
    int found = -1;
    int ret = enum_formats(q, [&](uint32_t fourcc) {
        if (wanted_fourcc && fourcc != wanted_fourcc)
            return false;
        const int fmt = pix_fmt_of_fourcc(fourcc);
        if (fmt < 0)
            return false;
        if (try_fourcc(q, fourcc, 0) < 0)
            return false;
        found = fmt;
        return true;
    });
    if (ret < 0)
        return ret;
    if (!probing)
        q->pix_fmt = found;
    return 0;
}

int try_coded_format(M2mQueue *q)
{
    const uint32_t wanted = fourcc_of_codec(q->codec_id);
    if (!wanted)
        return -EINVAL;
    // The device has to list the code before TRY_FMT is asked about its size.
    int ret = enum_formats(q, [&](uint32_t fourcc) { return fourcc == wanted; });
    if (ret < 0)
        return ret;
    return try_fourcc(q, wanted, coded_buffer_size(q));
}

// Resets each entry after releasing it, so a repeated call does nothing, and copes with planes
// that were only partly set up. Only planes below num_planes are visited.
void unmap_planes(M2mBuffer *b)
{
    for (int i = 0; i < b->num_planes; i++) {
        PlaneMap &p = b->plane_info[i];
        if (p.mapped && p.addr)
            kernel_munmap(p.addr, p.length);
        p.addr = nullptr;
        p.mapped = false;
        if (p.dmabuf_fd >= 0)
            kernel_close(p.dmabuf_fd);
        p.dmabuf_fd = -1;
    }
}

void link_unref(QueueLink *link)
{
    // Acquire-release ordering makes the writes of earlier owners visible to the thread that
    // deletes.
    if (link && link->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete link;
}

// Drops one reference; the last frees the buffer's memory.
void buffer_unref_internal(M2mBuffer *b)
{
    // The queue owns one reference and each buffer_hold adds one, so memory mapped for a frame
    // outlives the queue's release of its buffers.
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    unmap_planes(b);
    buffer_unref(&b->held);
    link_unref(b->link);
    delete b;
}

// The descriptor belongs to the buffer from here on; unmap_planes closes it.
int export_plane(M2mQueue *q, M2mBuffer *b, int plane)
{
    struct v4l2_exportbuffer exp {};
    exp.type = q->type;
    exp.index = uint32_t(b->index);
    exp.plane = uint32_t(plane);
    exp.flags = O_RDWR | O_CLOEXEC;
    const int ret = kernel_ioctl(device_fd(q), VIDIOC_EXPBUF, &exp);
    if (ret < 0) {
        log_message(logctx(q), LOG_ERROR, "Failed to get exported drm handles\n");
        return ret;
    }
    b->plane_info[plane].dmabuf_fd = exp.fd;
    return 0;
}

// Asks the driver for the buffer's layout and, for MMAP memory, maps each plane. A failure may
// leave some planes mapped; the caller then releases the buffer, and the mapped flag and
// descriptor of each plane tell unmap_planes what to undo.
int init_buffer(M2mQueue *q, M2mBuffer *b)
{
    b->buf.type = q->type;
    b->buf.memory = q->memory;
    b->buf.index = uint32_t(b->index);
    if (queue_is_mplane(q)) {
        b->buf.m.planes = b->planes;
        // On the way in this is the capacity of the planes array; the driver replaces it with the
        // number of planes it uses.
        b->buf.length = kMaxPlanes;
    }
    int ret = kernel_ioctl(device_fd(q), VIDIOC_QUERYBUF, &b->buf);
    if (ret < 0)
        return ret;
    if (queue_is_mplane(q)) {
        if (b->buf.length > kMaxPlanes)
            return -EIO;
        b->num_planes = 0;
        for (uint32_t i = 0; i < b->buf.length; i++)
            if (b->planes[i].length)
                b->num_planes++;
    } else {
        b->num_planes = 1;
    }
    for (int i = 0; i < b->num_planes; i++) {
        PlaneMap &p = b->plane_info[i];
        p.length = queue_is_mplane(q) ? b->planes[i].length : b->buf.length;
        // Other memory types have no mapping to create, so only the length is recorded.
        if (q->memory != V4L2_MEMORY_MMAP)
            continue;
        const off_t offset = queue_is_mplane(q) ? off_t(b->planes[i].m.mem_offset) : off_t(b->buf.m.offset);
        ret = kernel_mmap(&p.addr, p.length, PROT_READ | PROT_WRITE, MAP_SHARED, device_fd(q), offset);
        if (ret < 0) {
            p.addr = nullptr;
            return -ENOMEM;
        }
        p.mapped = true;
        // Only capture buffers that go out as DRM frames need a descriptor.
        if (!q->is_output && q->session->output_drm && (ret = export_plane(q, b, i)) < 0)
            return ret;
    }
    return 0;
}

// The driver may grant another number than was asked for and writes it back to req.count. A count
// of 0 frees the driver's buffers.
int request_buffers(M2mQueue *q, uint32_t count, uint32_t *granted)
{
    struct v4l2_requestbuffers req {};
    req.count = count;
    req.type = q->type;
    req.memory = q->memory;
    const int ret = kernel_ioctl(device_fd(q), VIDIOC_REQBUFS, &req);
    if (ret >= 0 && granted)
        *granted = req.count;
    return ret;
}

// Uses the driver's limits where it has the control; a request below 2 means "choose for me". With
// a minimum of 4 and a maximum of 32, a request of 0 gives 6, 2 gives 4 and 40 gives 32. Without
// the control the choice is 4 or the request itself.
int buffer_count(M2mQueue *q, int requested)
{
    struct v4l2_queryctrl ctrl {};
    ctrl.id = kCidMinBuffersForOutput;
    const int ret = kernel_ioctl(device_fd(q), VIDIOC_QUERYCTRL, &ctrl);
    if (ret == -EINVAL)
        return requested < 2 ? 4 : requested;
    if (ret < 0) {
        log_message(logctx(q), LOG_ERROR, "%s VIDIOC_QUERCTRL failed: %s\n", q->name, err_str(ret).text);
        return ret;
    }
    const int n = requested < 2 ? ctrl.minimum + 2 : requested;
    if (n < ctrl.minimum)
        return ctrl.minimum;
    return n < ctrl.maximum ? n : ctrl.maximum;
}

} // namespace

bool queue_is_mplane(const M2mQueue *q) { return V4L2_TYPE_IS_MULTIPLANAR(q->type); }

uint32_t queue_fourcc(const M2mQueue *q)
{
    return queue_is_mplane(q) ? q->format.fmt.pix_mp.pixelformat : q->format.fmt.pix.pixelformat;
}

uint32_t queue_bytesperline(const M2mQueue *q, int plane)
{
    return queue_is_mplane(q) ? q->format.fmt.pix_mp.plane_fmt[plane].bytesperline
                              : q->format.fmt.pix.bytesperline;
}

uint32_t queue_sizeimage(const M2mQueue *q, int plane)
{
    return queue_is_mplane(q) ? q->format.fmt.pix_mp.plane_fmt[plane].sizeimage : q->format.fmt.pix.sizeimage;
}

int queue_format_width(const M2mQueue *q)
{
    return int(queue_is_mplane(q) ? q->format.fmt.pix_mp.width : q->format.fmt.pix.width);
}

int queue_format_height(const M2mQueue *q)
{
    return int(queue_is_mplane(q) ? q->format.fmt.pix_mp.height : q->format.fmt.pix.height);
}

// Leaves the negotiated format in q->format, so it has to run before queue_set_format.
int queue_try_format(M2mQueue *q, bool probing)
{
    return q->raw ? try_raw_format(q, probing) : try_coded_format(q);
}

// The driver writes the size it settled on into q->format. If plane 0 is below min_buffer_size,
// the format is set a second time with that minimum; the second answer is not compared again.
int queue_set_format(M2mQueue *q)
{
    int ret = kernel_ioctl(device_fd(q), VIDIOC_S_FMT, &q->format);
    if (ret < 0 || !q->min_buffer_size || queue_sizeimage(q, 0) >= q->min_buffer_size)
        return ret;
    set_sizeimage(q, q->min_buffer_size);
    return kernel_ioctl(device_fd(q), VIDIOC_S_FMT, &q->format);
}

// Allocates the queue's buffers for the format in force on the device. Each buffer takes a
// reference on q->link, which therefore has to exist. If one buffer fails, all of them are
// released and q->buffers is null again, so a later STREAMON on the capture queue can retry.
int queue_init_buffers(M2mQueue *q, int requested)
{
    switch (q->type) {
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
    case V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE:
    case V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE: break;
    default:
        log_message(logctx(q), LOG_ERROR, "type %i not supported\n", int(q->type));
        return ERR_PATCHWELCOME;
    }
    int ret = kernel_ioctl(device_fd(q), VIDIOC_G_FMT, &q->format);
    if (ret < 0) {
        log_message(logctx(q), LOG_ERROR, "%s VIDIOC_G_FMT failed: %s\n", q->name, err_str(ret).text);
        return ret;
    }
    const int count = buffer_count(q, requested);
    if (count < 0)
        return count;
    uint32_t granted = 0;
    ret = request_buffers(q, uint32_t(count), &granted);
    if (ret < 0) {
        log_message(logctx(q), LOG_ERROR, "%s VIDIOC_REQBUFS failed: %s\n", q->name, err_str(ret).text);
        return ret;
    }
    if (granted > VIDEO_MAX_FRAME)
        granted = VIDEO_MAX_FRAME;
    // The trailing parentheses zero the array, which lets queue_release_buffers skip entries not
    // yet created.
    q->buffers = new (std::nothrow) M2mBuffer *[granted ? granted : 1]();
    if (!q->buffers)
        return -ENOMEM;
    q->num_buffers = int(granted);
    for (int i = 0; i < q->num_buffers; i++) {
        auto *b = new (std::nothrow) M2mBuffer;
        if (!b) {
            ret = -ENOMEM;
        } else {
            b->index = i;
            b->link = q->link;
            q->link->refs.fetch_add(1, std::memory_order_relaxed);
            // Stored before init_buffer runs, so that the failure path below finds and frees a
            // half-initialized buffer.
            q->buffers[i] = b;
            ret = init_buffer(q, b);
        }
        if (ret < 0) {
            log_message(logctx(q), LOG_ERROR, "%s buffer[%d] initialization (%s)\n", q->name, i,
                        err_str(ret).text);
            queue_release_buffers(q);
            return ret;
        }
    }
    log_message(logctx(q), LOG_VERBOSE,
                "%s: %s %02d buffers initialized: %04ux%04u, sizeimage %08u, bytesperline %08u\n",
                q->session->devname, q->name, q->num_buffers, unsigned(queue_format_width(q)),
                unsigned(queue_format_height(q)), queue_sizeimage(q, 0), queue_bytesperline(q, 0));
    return 0;
}

// Detaches and frees the queue's buffers, then has the driver drop its own. Frames may still hold
// some: these lose only the queue's reference here and free themselves when the last frame lets
// go. Calling it without buffers does nothing.
int queue_release_buffers(M2mQueue *q)
{
    if (!q->buffers)
        return 0;
    // Break the link first: frames still holding buffers then free only their own memory.
    QueueLink *old = q->link;
    {
        // Waits for a buffer_return already in progress; later ones find a null queue and leave it
        // alone.
        std::lock_guard<std::mutex> lock(old->mutex);
        old->queue = nullptr;
    }
    // Buffers allocated later need a link that points to this queue, since the old one stays null
    // for the frames still out.
    auto *fresh = new (std::nothrow) QueueLink;
    if (fresh)
        fresh->queue = q;
    q->link = fresh;
    link_unref(old);
    for (int i = 0; i < q->num_buffers; i++)
        if (q->buffers[i])
            buffer_unref_internal(q->buffers[i]);
    delete[] q->buffers;
    q->buffers = nullptr;
    q->num_buffers = 0;
    q->queued.store(0);
    if (!fresh)
        return -ENOMEM;
    // Done after the unmapping above, because a driver can refuse to free buffers that are still
    // in use. A closed device needs no call.
    int ret = q->session->fd >= 0 ? request_buffers(q, 0, nullptr) : 0;
    if (ret < 0) {
        log_message(logctx(q), LOG_ERROR, "release all %s buffers (%s)\n", q->name, err_str(ret).text);
        if (q->session->output_drm)
            log_message(logctx(q), LOG_ERROR,
                        "Make sure the DRM client releases all FB/GEM objects before closing the codec "
                        "(ie):\nfor all buffers: \n  1. drmModeRmFB(..)\n  2. drmIoctl(.., "
                        "DRM_IOCTL_GEM_CLOSE,... )\n");
    }
    return ret;
}

namespace {

// Under the queue mutex.
int qbuf_locked(M2mQueue *q, M2mBuffer *b)
{
    // After QUERYBUF or a dequeue, length may hold a count from the driver, so it is set to the
    // planes in use.
    if (queue_is_mplane(q)) {
        b->buf.m.planes = b->planes;
        b->buf.length = uint32_t(b->num_planes);
    }
    b->buf.type = q->type;
    b->buf.memory = q->memory;
    const int ret = kernel_ioctl(device_fd(q), VIDIOC_QBUF, &b->buf);
    if (ret < 0) {
        log_message(logctx(q), LOG_ERROR, "--- %s VIDIOC_QBUF: index %d FAIL err %d (%s)\n", q->name,
                    b->index, -ret, err_str(ret).text);
        return ret;
    }
    // The count and the status change only after the driver has accepted the buffer; on failure
    // both stay as they were.
    q->queued.fetch_add(1);
    b->status.store(BUFFER_IN_DRIVER);
    q->cond.notify_all();
    return 0;
}

void drop_held(M2mBuffer *b) { buffer_unref(&b->held); }

} // namespace

int queue_enqueue(M2mQueue *q, M2mBuffer *b)
{
    // Not for callers that already hold q->mutex, which is not recursive; they use qbuf_locked.
    std::lock_guard<std::mutex> lock(q->mutex);
    return qbuf_locked(q, b);
}

// Starts or stops streaming, and is the one place here that sets q->streamon. Starting a capture
// queue also allocates its buffers if there are none and hands the available ones to the driver.
// An output queue starts with what was enqueued before.
int zm_v4l2_context_set_status(M2mQueue *q, int cmd)
{
    int ret;
    if (cmd == int(VIDIOC_STREAMOFF)) {
        std::lock_guard<std::mutex> lock(q->mutex);
        uint32_t type = q->type;
        ret = kernel_ioctl(device_fd(q), VIDIOC_STREAMOFF, &type);
        if (ret >= 0) {
            // STREAMOFF takes every buffer away from the driver without a dequeue, so their status
            // is put right here. Buffers held by frames keep theirs and come back through
            // buffer_return.
            for (int i = 0; i < q->num_buffers; i++) {
                M2mBuffer *b = q->buffers[i];
                if (b->status.load() == BUFFER_IN_DRIVER) {
                    b->status.store(BUFFER_AVAILABLE);
                    drop_held(b);
                }
            }
            q->queued.store(0);
            q->streamon = false;
            q->last = false;
            q->cond.notify_all();
            log_message(logctx(q), LOG_DEBUG, "%s set status OFF OK\n", q->name);
            return 0;
        }
    } else if (cmd == int(VIDIOC_STREAMON)) {
        // Runs before q->mutex is taken. Its failure path locks the link's mutex, and
        // buffer_return locks the link before the queue, so the opposite order could deadlock.
        if (!q->is_output && !q->buffers && (ret = queue_init_buffers(q, q->requested_buffers)) < 0) {
            log_message(logctx(q), LOG_ERROR, "can't request capture buffers\n");
            return ret;
        }
        std::lock_guard<std::mutex> lock(q->mutex);
        ret = 0;
        // Held buffers are skipped; buffer_return queues them later because streamon is then true.
        // The loop stops at the first failure, and streaming is then not started.
        if (!q->is_output)
            for (int i = 0; i < q->num_buffers && ret >= 0; i++)
                if (q->buffers[i]->status.load() == BUFFER_AVAILABLE)
                    ret = qbuf_locked(q, q->buffers[i]);
        uint32_t type = q->type;
        if (ret >= 0)
            ret = kernel_ioctl(device_fd(q), VIDIOC_STREAMON, &type);
        if (ret >= 0) {
            q->streamon = true;
            q->first_buf = true;
            q->last = false;
            log_message(logctx(q), LOG_DEBUG, "%s set status ON OK\n", q->name);
            return 0;
        }
    } else {
        log_message(logctx(q), LOG_ERROR, "%s: Unexpected cmd: %d\n", "zm_v4l2_context_set_status", cmd);
        return ERR_BUG;
    }
    log_message(logctx(q), LOG_ERROR, "%s set status ON failed: err=%s\n", q->name, err_str(ret).text);
    return ret;
}

namespace {

// The kernel's answer must describe one of our buffers and stay inside it.
bool dequeued_buffer_valid(const M2mQueue *q, const struct v4l2_buffer &buf, const struct v4l2_plane *planes)
{
    // Comes first because the index is used on q->buffers in the next step.
    if (buf.index >= uint32_t(q->num_buffers))
        return false;
    const M2mBuffer *b = q->buffers[buf.index];
    if (!queue_is_mplane(q))
        return buf.bytesused <= buf.length && buf.bytesused <= b->plane_info[0].length;
    if (buf.length > kMaxPlanes || int(buf.length) < b->num_planes)
        return false;
    for (int i = 0; i < b->num_planes; i++) {
        const struct v4l2_plane &p = planes[i];
        // Both the length in the answer and the length recorded at set-up limit bytesused. The
        // data offset is counted within bytesused, so it cannot exceed it.
        if (p.bytesused > p.length || p.bytesused > b->plane_info[i].length || p.data_offset > p.bytesused)
            return false;
    }
    return true;
}

} // namespace

// Takes one buffer back from the driver and marks it available. -EPIPE means the stream has passed
// its last buffer, and q->last makes later calls say so without asking the device. A capture
// buffer stays BUFFER_AVAILABLE until buffer_hold marks it, so a STREAMON in between would queue
// it again.
int queue_dequeue(M2mQueue *q, M2mBuffer **out)
{
    *out = nullptr;
    if (q->last)
        return -EPIPE;
    // The answer goes into local storage first, so b is not touched until the index and sizes have
    // been checked.
    struct v4l2_plane planes[kMaxPlanes] {};
    struct v4l2_buffer buf {};
    buf.type = q->type;
    buf.memory = q->memory;
    if (queue_is_mplane(q)) {
        buf.m.planes = planes;
        buf.length = kMaxPlanes;
    }
    int ret = kernel_ioctl(device_fd(q), VIDIOC_DQBUF, &buf);
    if (ret < 0) {
        log_message(logctx(q), LOG_DEBUG, "%s VIDIOC_DQBUF, errno (%s)\n", q->name, err_str(ret).text);
        if (ret == -EPIPE)
            q->last = true;
        return ret;
    }
    if (!dequeued_buffer_valid(q, buf, planes)) {
        log_message(logctx(q), LOG_ERROR, "%s VIDIOC_DQBUF returned an invalid buffer (index %u)\n", q->name,
                    buf.index);
        return -EIO;
    }
    M2mBuffer *b = q->buffers[buf.index];
    {
        std::lock_guard<std::mutex> lock(q->mutex);
        q->queued.fetch_sub(1);
        b->status.store(BUFFER_AVAILABLE);
        drop_held(b);
        b->buf = buf;
        if (queue_is_mplane(q)) {
            memcpy(b->planes, planes, sizeof planes);
            // The copied struct still points to the local planes array, which is gone after the
            // return.
            b->buf.m.planes = b->planes;
        }
    }
    for (int i = 0; i < b->num_planes; i++)
        b->plane_info[i].offset = queue_is_mplane(q) ? planes[i].data_offset : 0;
    if (!q->is_output) {
        const uint32_t used = queue_is_mplane(q) ? planes[0].bytesused : buf.bytesused;
        // A buffer without data or an error flag is taken as the end marker: it goes back to the
        // driver and is not delivered. One flagged LAST that carries data is delivered, and the
        // next call returns -EPIPE. A failed picture is delivered even when empty.
        if (used || (buf.flags & V4L2_BUF_FLAG_ERROR)) {
            if (buf.flags & V4L2_BUF_FLAG_LAST)
                q->last = true;
        } else {
            log_message(logctx(q), LOG_DEBUG, "Buffer empty - reQ\n");
            queue_enqueue(q, b);
            q->last = true;
            return -EPIPE;
        }
    }
    *out = b;
    return 0;
}

// Wraps driver memory in a BufferRef whose release calls buffer_return. The callback ignores the
// data pointer because the mapping belongs to b and goes with its last reference.
BufferRef *buffer_hold(M2mBuffer *b, uint8_t *data, size_t size)
{
    // Taken before the BufferRef exists, as its release gives this reference back; if creation
    // fails it is undone here and the status stays unchanged.
    b->refs.fetch_add(1, std::memory_order_relaxed);
    BufferRef *ref = buffer_create(
        data, size, [](void *opaque, uint8_t *) { buffer_return(static_cast<M2mBuffer *>(opaque)); }, b, 0);
    if (!ref) {
        b->refs.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }
    b->status.store(BUFFER_HELD);
    return ref;
}

void buffer_return(M2mBuffer *b)
{
    {
        // The link's mutex keeps the queue alive while the buffer is handed back.
        QueueLink *link = b->link;
        std::lock_guard<std::mutex> link_lock(link->mutex);
        M2mQueue *q = link->queue;
        // Null once queue_release_buffers has cut the link; then only the reference is dropped
        // below.
        if (q) {
            std::lock_guard<std::mutex> lock(q->mutex);
            b->status.store(BUFFER_AVAILABLE);
            drop_held(b);
            b->track = 0;
            if (q->is_output) {
                log_message(logctx(q), LOG_TRACE, "%s: Buffer avail\n", q->name);
            } else if (q->streamon) {
                log_message(logctx(q), LOG_TRACE, "%s: Buffer requeue\n", q->name);
                qbuf_locked(q, b);
            } else {
                log_message(logctx(q), LOG_TRACE, "%s: Buffer freed but streamoff\n", q->name);
            }
        }
    }
    // Outside the block on purpose: this may delete both the buffer and the link, whose mutex must
    // be unlocked by then.
    buffer_unref_internal(b);
}

} // namespace zm::v4l2

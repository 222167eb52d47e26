/*
 * Decodes HEVC pictures on a stateless V4L2 device, using one media request for each batch of
 * slices. For a picture the caller claims a capture buffer with start_frame, collects slices with
 * decode_slice, submits them with end_frame, then waits for the result and releases the buffer.
 * Slice bytes are only copied into source buffers during submission. A poll thread runs the
 * completion callbacks, which take finished buffers back, update their states and wake waiting
 * callers. Those states are shared between the threads under the decoder's mutex.
 */
#include "codec/v4l2request/hevc_request_decoder.h"

#include <drm_fourcc.h>
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/media.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "codec/v4l2request/hevc_request_slice.h"
#include "codec/v4l2request/request_capture.h"
#include "codec/v4l2request/request_dmabufs.h"
#include "codec/v4l2request/request_poll.h"
#include "codec/v4l2request/request_pool.h"
#include "util/error.h"
#include "util/hw/dma_heap.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/pixfmt/pixdesc.h"

namespace {

constexpr int kRequests = 4;
constexpr int kSourceBuffers = 6;
// Bounds the capture buffers and is also the capacity reserved for them, so growing up to this
// number never moves the array.
constexpr int kMaxSlots = 32;
constexpr uint32_t kMaxCaptureFormats = 64; // a driver listing more is not believed

// A buffer goes from Free to Used when a picture claims it, to Queued when the driver gets it, and
// to Done when it comes back or fails. Release makes it Free, or Lost while the driver still holds
// it; dequeue_done later turns Lost into Free. A buffer whose export failed is also Lost and is
// never queued, so it stays that way.
enum class DstState { Free, Used, Queued, Done, Lost };

struct SrcBuffer {
    void *map = nullptr;
    size_t length = 0;
    int fd = -1; // the dma-buf, for dma-buf sources
    // Set by take_src and cleared when the driver hands the buffer back or the batch fails to
    // start.
    bool busy = false;
};

struct DstBuffer {
    // One entry per buffer of the capture format.
    void *map[2] = {};
    size_t length[2] = {};
    int dmabuf_fd[2] = {-1, -1};
    DstState state = DstState::Free;
    // Kept apart from the state because a timeout marks a buffer Done while the driver may still
    // write to it. Release depends on the difference.
    bool in_driver = false;
    // Set from the driver's error flag or by a timeout, and cleared when the buffer is claimed
    // again.
    bool error = false;
};

// What a queued request completes.
struct Submission {
    HevcRequestDecoder *dec;
    int request_fd;
    int src;
    int dst;
    bool last; // the picture's last batch: its capture buffer is done with it
};

} // namespace

// The vectors' positions are the driver's buffer indices, so entries are never removed or
// reordered while the decoder lives.
struct HevcRequestDecoder {
    void *log_ctx;
    HevcRequestDevice dev;
    RequestPool requests;
    RequestPoll *poll = nullptr;
    uint32_t out_type = 0, cap_type = 0;
    uint32_t src_memory = V4L2_MEMORY_MMAP;
    RequestCaptureLayout capture;
    v4l2_format capture_fmt{}; // as the driver answered, for buffers added later
    bool dst_grows = true;     // until the driver refuses another capture buffer
    std::vector<SrcBuffer> src;
    std::vector<DstBuffer> dst;
    std::mutex mutex; // buffers and submissions
    std::condition_variable cond;
    int timeout_ms = HEVC_REQUEST_TIMEOUT_MS;
    // Set only when both queues started, and tells the cleanup whether to stop them.
    bool streaming = false;
};

namespace {

std::chrono::steady_clock::time_point deadline_of(const HevcRequestDecoder *d)
{
    // A steady clock keeps the limit unaffected by changes to the system time.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(d->timeout_ms);
}

uint32_t memory_of(const HevcRequestDecoder *d, uint32_t type)
{
    // Only the source queue can use imported dma-bufs. Capture buffers are always the driver's own
    // memory.
    return type == d->out_type ? d->src_memory : uint32_t(V4L2_MEMORY_MMAP);
}

// Returns how many buffers the driver really made, which may differ from the request. A count of 0
// frees the queue's buffers, which is how the decoder is torn down.
int request_buffers(HevcRequestDecoder *d, uint32_t type, int count)
{
    v4l2_requestbuffers rb{};
    rb.type = type;
    rb.memory = memory_of(d, type);
    rb.count = uint32_t(count);
    const int ret = kernel_ioctl(d->dev.video_fd, VIDIOC_REQBUFS, &rb);
    if (ret < 0)
        return ret;
    if (rb.count > uint32_t(kMaxSlots))
        return -EIO; // more than asked for and more than any answer we accept
    return int(rb.count);
}

// Buffers (planes of a multi-planar queue) each buffer of `type` has.
int planes_of(const HevcRequestDecoder *d, uint32_t type)
{
    // The source queue, and the capture queue before a format is chosen, count as one plane.
    return type == d->cap_type && d->capture.format ? d->capture.format->planes : 1;
}

// Length and mmap offset of plane `plane` of buffer `index` of `type`.
int query_buffer(HevcRequestDecoder *d, uint32_t type, int index, int plane, size_t *length,
                 uint32_t *offset)
{
    v4l2_plane planes[2]{};
    v4l2_buffer b{};
    b.type = type;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = uint32_t(index);
    if (V4L2_TYPE_IS_MULTIPLANAR(type)) {
        b.m.planes = planes;
        b.length = uint32_t(planes_of(d, type));
    }
    const int ret = kernel_ioctl(d->dev.video_fd, VIDIOC_QUERYBUF, &b);
    if (ret < 0)
        return ret;
    *length = V4L2_TYPE_IS_MULTIPLANAR(type) ? planes[plane].length : b.length;
    *offset = V4L2_TYPE_IS_MULTIPLANAR(type) ? planes[plane].m.mem_offset : b.m.offset;
    // A length of zero could not be mapped, so it counts as a failure.
    return *length ? 0 : -EIO;
}

// The length from the query is also the size of the mapping, so the query has to come first. After
// a failure the callers reset the map pointer to null, which keeps the cleanup from unmapping it.
int map_buffer(HevcRequestDecoder *d, uint32_t type, int index, int plane, void **map,
               size_t *length)
{
    uint32_t offset;
    int ret = query_buffer(d, type, index, plane, length, &offset);
    if (ret >= 0)
        ret = kernel_mmap(map, *length, PROT_READ | PROT_WRITE, MAP_SHARED, d->dev.video_fd, off_t(offset));
    return ret;
}

// Sets `format` for w x h on the capture queue; 0 when the driver took it with a layout the
// picture fits.
int try_capture_format(HevcRequestDecoder *d, const HevcSps *sps, const RequestCaptureFormat *format)
{
    v4l2_format f{};
    f.type = d->cap_type;
    const bool mp = V4L2_TYPE_IS_MULTIPLANAR(f.type);
    if (mp) {
        f.fmt.pix_mp.width = uint32_t(sps->width);
        f.fmt.pix_mp.height = uint32_t(sps->height);
        f.fmt.pix_mp.pixelformat = format->v4l2;
        f.fmt.pix_mp.num_planes = uint8_t(format->planes);
    } else {
        f.fmt.pix.width = uint32_t(sps->width);
        f.fmt.pix.height = uint32_t(sps->height);
        f.fmt.pix.pixelformat = format->v4l2;
    }
    // A format of one buffer a plane needs a multi-planar queue.
    if ((format->planes > 1 && !mp) || kernel_ioctl(d->dev.video_fd, VIDIOC_S_FMT, &f) < 0 ||
        (mp ? f.fmt.pix_mp.pixelformat : f.fmt.pix.pixelformat) != format->v4l2 ||
        (mp && f.fmt.pix_mp.num_planes != format->planes))
        return -EINVAL;
    // Collected in a local first, so that a format refused below leaves the decoder's current
    // layout as it was.
    RequestCaptureLayout l;
    l.format = format;
    // The driver's unsigned sizes are capped before the conversion; a value above INT32_MAX would
    // otherwise turn negative.
    l.width = int(std::min<uint32_t>(mp ? f.fmt.pix_mp.width : f.fmt.pix.width, INT32_MAX));
    l.height = int(std::min<uint32_t>(mp ? f.fmt.pix_mp.height : f.fmt.pix.height, INT32_MAX));
    // A single-planar queue gets here only with a one-plane format, so reading the same fields for
    // each p is correct.
    for (int p = 0; p < format->planes; p++) {
        l.bytesperline[p] = mp ? f.fmt.pix_mp.plane_fmt[p].bytesperline : f.fmt.pix.bytesperline;
        l.size[p] = mp ? f.fmt.pix_mp.plane_fmt[p].sizeimage : f.fmt.pix.sizeimage;
    }
    // A kernel answer: the picture must fit what it says.
    if (!request_capture_fits(l, sps->width, sps->height))
        return -EIO;
    d->capture = l;
    d->capture_fmt = f;
    return 0;
}

// The first capture format the driver lists that can be described and carries the stream's
// depth, and that the driver then accepts.
int set_capture_format(HevcRequestDecoder *d, const HevcSps *sps)
{
    // The driver's order decides between usable formats. The listing ends at the first failed
    // query, or at the cap if a driver never ends it.
    for (uint32_t index = 0; index < kMaxCaptureFormats; index++) {
        v4l2_fmtdesc fd{};
        fd.type = d->cap_type;
        fd.index = index;
        if (kernel_ioctl(d->dev.video_fd, VIDIOC_ENUM_FMT, &fd) < 0)
            break;
        const RequestCaptureFormat *format = request_capture_format(fd.pixelformat);
        // Only the luma depth is compared with the format's bit depth. A format the driver then
        // refuses does not end the search.
        if (format && format->bit_depth == sps->bit_depth_luma &&
            try_capture_format(d, sps, format) == 0)
            return 0;
    }
    log_message(d->log_ctx, LOG_ERROR, "Failed to set destination format: %dx%d %dbit\n",
                sps->width, sps->height, sps->bit_depth_luma);
    return -EINVAL;
}

// A fresh dma-buf of `size` bytes for source buffer `i`, mapped; the old one goes.
int alloc_source(HevcRequestDecoder *d, size_t i, size_t size)
{
    // The new buffer is allocated and mapped before the old one is touched, so a failure leaves
    // the slot with its previous memory.
    const int fd = request_dmabufs_alloc(d->log_ctx, &d->dev.dmabufs, size);
    if (fd < 0)
        return fd;
    void *map = nullptr;
    const int ret = dma_buf_map(fd, size, PROT_READ | PROT_WRITE, &map);
    if (ret < 0) {
        log_message(d->log_ctx, LOG_ERROR, "%s: Map failed\n", __func__);
        kernel_close(fd);
        return ret;
    }
    // Nothing below can fail the call, so the old mapping and descriptor can be given up.
    SrcBuffer &b = d->src[i];
    if (b.map)
        dma_buf_unmap(b.map, b.length);
    if (b.fd >= 0)
        kernel_close(b.fd);
    b.map = map;
    b.fd = fd;
    b.length = size;
    return 0;
}

// Source buffers: dma-bufs when there is an allocator and the driver takes them, else the
// driver's own buffers, mapped.
int create_sources(HevcRequestDecoder *d, const HevcSps *sps)
{
    int n = -EINVAL;
    if (d->dev.dmabuf_sources) {
        d->src_memory = V4L2_MEMORY_DMABUF;
        n = request_buffers(d, d->out_type, kSourceBuffers);
        // The driver took no dma-bufs, so the device is switched to mapped sources and the block
        // below makes the request again.
        if (n <= 0) {
            d->src_memory = V4L2_MEMORY_MMAP;
            if (hevc_request_device_use_mmap_sources(d->log_ctx, sps, &d->dev) < 0)
                return -ENOMEM;
        }
    }
    // A separate test, not an else, because the fallback above may just have changed the memory
    // type.
    if (d->src_memory == V4L2_MEMORY_MMAP) {
        n = request_buffers(d, d->out_type, kSourceBuffers);
        if (n < 0) {
            log_message(d->log_ctx, LOG_ERROR, "Failed to get src memory type\n");
            return -ENOMEM;
        }
    }
    if (n <= 0) {
        log_message(d->log_ctx, LOG_ERROR, "Failed to create source pool\n");
        return n < 0 ? n : -ENOMEM;
    }
    // Fewer source buffers than requested still work, as take_src waits for a free one.
    if (n < kSourceBuffers)
        log_message(d->log_ctx, LOG_WARNING, "Only allocated %d of %d src buffers requested\n", n,
                    kSourceBuffers);
    d->src.resize(size_t(n));
    for (int i = 0; i < n; i++) {
        SrcBuffer &b = d->src[size_t(i)];
        const int ret = d->src_memory == V4L2_MEMORY_DMABUF
                            ? alloc_source(d, size_t(i), d->dev.src_size)
                            : map_buffer(d, d->out_type, i, 0, &b.map, &b.length);
        if (ret < 0) {
            // The cleanup unmaps every non-null pointer, so a failed mapping must not leave one.
            // alloc_source stores its pointer only on success and needs no reset.
            if (d->src_memory == V4L2_MEMORY_MMAP)
                b.map = nullptr;
            log_message(d->log_ctx, LOG_ERROR, "Failed to create source pool\n");
            return ret;
        }
    }
    return 0;
}

// Maps plane `p` of capture buffer `i` and exports it as a dma-buf.
int export_capture(HevcRequestDecoder *d, int i, int p)
{
    DstBuffer &b = d->dst[size_t(i)];
    int ret = map_buffer(d, d->cap_type, i, p, &b.map[p], &b.length[p]);
    if (ret < 0) {
        // Cleared so that hevc_request_decoder_free does not unmap a mapping that was never made.
        b.map[p] = nullptr;
        return ret;
    }
    v4l2_exportbuffer exp{};
    exp.type = d->cap_type;
    exp.index = uint32_t(i);
    exp.plane = uint32_t(p);
    // The exported handle allows reading only, and is not inherited across exec.
    exp.flags = O_RDONLY | O_CLOEXEC;
    ret = kernel_ioctl(d->dev.video_fd, VIDIOC_EXPBUF, &exp);
    if (ret < 0)
        return ret;
    // Stored before the size check, so the descriptor is closed by the cleanup even when the
    // buffer turns out too small.
    b.dmabuf_fd[p] = exp.fd;
    return b.length[p] < d->capture.size[p] ? -EIO : 0;
}

// A failure part way returns at once and leaves what was already made in the decoder;
// hevc_request_decoder_open then frees it.
int create_buffers(HevcRequestDecoder *d, const HevcSps *sps, int slots)
{
    if (int ret = create_sources(d, sps); ret < 0)
        return ret;
    d->dst.reserve(kMaxSlots); // buffers added later leave the others in place
    int n = request_buffers(d, d->cap_type, slots);
    if (n <= 0) {
        log_message(d->log_ctx, LOG_ERROR, "Failed to create destination slots\n");
        return n < 0 ? n : -ENOMEM;
    }
    // The driver's count is used, which can be below or above the slots asked for.
    d->dst.resize(size_t(n));
    for (int i = 0; i < n; i++) {
        for (int p = 0; p < planes_of(d, d->cap_type); p++) {
            const int ret = export_capture(d, i, p);
            if (ret < 0) {
                log_message(d->log_ctx, LOG_ERROR, "Failed to create destination slots\n");
                return ret;
            }
        }
    }
    return 0;
}

// One more capture buffer, while the driver allows (under the lock). Its index, or negative.
int grow_capture(HevcRequestDecoder *d)
{
    // The upper limit matters beyond memory use: growing past the reserved capacity would move the
    // array while hevc_request_wait holds a reference into it.
    if (!d->dst_grows || d->dst.size() >= size_t(kMaxSlots))
        return -ENOBUFS;
    v4l2_create_buffers cb{};
    cb.count = 1;
    cb.memory = V4L2_MEMORY_MMAP;
    cb.format = d->capture_fmt;
    // The new index has to equal the array's size, because driver indices are used directly as
    // positions in dst.
    if (kernel_ioctl(d->dev.video_fd, VIDIOC_CREATE_BUFS, &cb) < 0 || cb.count != 1 ||
        cb.index != d->dst.size()) {
        // A refusal, or an answer naming buffers we do not have: no more growing.
        d->dst_grows = false;
        return -ENOBUFS;
    }
    // Added before the export, which works on the entry at this index. The entry stays even if the
    // export fails, since the driver's buffer exists and the positions must keep matching.
    d->dst.emplace_back();
    const int i = int(cb.index);
    for (int p = 0; p < planes_of(d, d->cap_type); p++) {
        if (export_capture(d, i, p) < 0) {
            // Unusable; it stays out of the free list.
            d->dst.back().state = DstState::Lost;
            d->dst_grows = false;
            return -EIO;
        }
    }
    return i;
}

// Both queues are switched even if the first fails, so that stopping reaches the capture queue as
// well. The first error is the one returned.
int stream(HevcRequestDecoder *d, unsigned long request)
{
    uint32_t type = d->out_type;
    int ret = kernel_ioctl(d->dev.video_fd, request, &type);
    type = d->cap_type;
    const int ret2 = kernel_ioctl(d->dev.video_fd, request, &type);
    return ret < 0 ? ret : ret2;
}

// ---- completion (poll thread) ----

// Takes every finished buffer back from the driver (under the lock).
void dequeue_done(HevcRequestDecoder *d)
{
    // Each queue is emptied until the dequeue call fails. The video node therefore has to be
    // non-blocking, or this could sleep with the lock held.
    for (uint32_t type : {d->out_type, d->cap_type}) {
        for (;;) {
            v4l2_plane planes[2]{};
            v4l2_buffer b{};
            b.type = type;
            b.memory = memory_of(d, type);
            if (V4L2_TYPE_IS_MULTIPLANAR(type)) {
                b.m.planes = planes;
                b.length = uint32_t(planes_of(d, type));
            }
            if (kernel_ioctl(d->dev.video_fd, VIDIOC_DQBUF, &b) < 0)
                break;
            if (type == d->out_type) {
                // The index comes from the driver and is checked before it is used.
                if (b.index < d->src.size())
                    d->src[b.index].busy = false;
                continue;
            }
            if (b.index >= d->dst.size())
                continue; // a bad answer; the buffer it names does not exist
            DstBuffer &dst = d->dst[b.index];
            // Cleared whatever the state is, so a picture that already timed out can release its
            // buffer straight to Free.
            dst.in_driver = false;
            // A buffer already marked Done by a timeout keeps its error; a late result does not
            // turn the failure into a success.
            if (dst.state == DstState::Queued) {
                dst.state = DstState::Done;
                dst.error = (b.flags & V4L2_BUF_FLAG_ERROR) != 0;
            } else if (dst.state == DstState::Lost) {
                dst.state = DstState::Free;
            }
        }
    }
}

// Allocated for each wait and freed by capture_ready, which runs once for each arming.
struct CaptureWait {
    HevcRequestDecoder *dec;
    int dst;
};

void capture_ready(void *opaque, short revents);

// Arms a wait for the capture buffer on the video node (under the lock); false when impossible.
bool wait_for_capture(HevcRequestDecoder *d, int dst)
{
    auto *w = new (std::nothrow) CaptureWait{d, dst};
    if (!w)
        return false;
    // A failed poll thread runs the callback at once, and the callback takes the lock.
    d->mutex.unlock();
    // Each arming starts with a full timeout. While the lock is open another thread may change any
    // buffer's state, so callers must not rely on what they read before.
    request_poll_add(d->poll, {d->dev.video_fd, POLLIN, d->timeout_ms, capture_ready, w});
    // The caller's lock object still counts as the owner, so the mutex has to be held again on
    // return.
    d->mutex.lock();
    return true;
}

// Marks a queued capture buffer failed and wakes its waiters (under the lock).
void fail_dst(HevcRequestDecoder *d, int dst)
{
    DstBuffer &b = d->dst[size_t(dst)];
    // Only a queued buffer is changed, so a result that has already arrived is kept. Waiters are
    // woken in either case, since they check their own conditions.
    if (b.state == DstState::Queued) {
        b.state = DstState::Done;
        b.error = true;
    }
    d->cond.notify_all();
}

void capture_ready(void *opaque, short revents)
{
    std::unique_ptr<CaptureWait> w(static_cast<CaptureWait *>(opaque));
    HevcRequestDecoder *d = w->dec;
    std::unique_lock<std::mutex> lock(d->mutex);
    // Finished buffers are collected before the events are judged, so a picture that completes
    // just as its wait runs out still succeeds.
    dequeue_done(d);
    if (d->dst[size_t(w->dst)].state != DstState::Queued) {
        d->cond.notify_all();
        return;
    }
    // No events at all means the wait timed out.
    if (!revents || (revents & (POLLERR | POLLHUP | POLLNVAL))) {
        if (!(revents & POLLNVAL)) // POLLNVAL: the decoder is closing
            log_message(d->log_ctx, LOG_ERROR, "%s: Timeout\n", "mediabufs_poll_cb");
        fail_dst(d, w->dst);
        return;
    }
    // Another buffer was ready: keep waiting for this one.
    if (!wait_for_capture(d, w->dst))
        fail_dst(d, w->dst);
}

// Runs when a request completes, times out or cannot be polled, and frees the submission record.
// POLLPRI is the sign of a completed request.
void request_done(void *opaque, short revents)
{
    std::unique_ptr<Submission> s(static_cast<Submission *>(opaque));
    HevcRequestDecoder *d = s->dec;
    {
        // The lock ends with this block, so it is not held while the request goes back to the
        // pool.
        std::unique_lock<std::mutex> lock(d->mutex);
        dequeue_done(d);
        if (!(revents & POLLPRI)) {
            // Timed out or the poll thread failed: the picture fails, its waiters wake.
            if (!(revents & POLLNVAL)) // POLLNVAL: the decoder is closing
                log_message(d->log_ctx, LOG_ERROR, "%s: Timeout\n", "request_poll_cb");
            fail_dst(d, s->dst);
        } else if (s->last && d->dst[size_t(s->dst)].state == DstState::Queued) {
            // The request can complete just before its capture buffer is handed back.
            if (!wait_for_capture(d, s->dst))
                fail_dst(d, s->dst);
        } else {
            // Either an earlier batch finished, with the picture still in progress, or the capture
            // buffer is already back. The wake-up lets take_src look for a free source buffer.
            d->cond.notify_all();
        }
    }
    // A request the driver still holds stays out of the pool until it lets go.
    request_pool_give(&d->requests, s->request_fd);
}

// ---- submission ----

int take_src(HevcRequestDecoder *d, size_t need)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // Computed once, so repeated wake-ups do not extend the wait.
    const auto deadline = deadline_of(d);
    for (;;) {
        // Asking the driver directly finds finished buffers even before their callback has run.
        dequeue_done(d);
        for (size_t i = 0; i < d->src.size(); i++) {
            if (!d->src[i].busy && d->src[i].length >= need) {
                d->src[i].busy = true;
                return int(i);
            }
        }
        // Separates a shortage that waiting can cure from one it cannot: if some buffer is large
        // enough it is merely busy, and the loop waits for it.
        bool any_fits = false;
        for (const SrcBuffer &b : d->src)
            any_fits |= b.length >= need;
        if (!any_fits) {
            const size_t have = d->src.empty() ? size_t(0) : d->src[0].length;
            if (d->src_memory != V4L2_MEMORY_DMABUF) {
                log_message(d->log_ctx, LOG_ERROR, "%s: Overrun %zu > %zu\n", __func__, need, have);
                return -ENOSPC;
            }
            // A free dma-buf is replaced by a bigger one, with room for the next pictures.
            for (size_t i = 0; i < d->src.size(); i++) {
                // A busy buffer may still be read by the driver, so its memory cannot be replaced.
                // If all are busy, the wait below gives one time to return.
                if (d->src[i].busy)
                    continue;
                // A quarter is added: a need of 1000000 bytes allocates 1250000.
                const size_t want = need + need / 4;
                log_message(d->log_ctx, LOG_WARNING, "%s: Overrun %zu > %zu; trying %zu\n",
                            __func__, need, d->src[i].length, want);
                if (alloc_source(d, i, want) < 0) {
                    log_message(d->log_ctx, LOG_ERROR, "%s: Realloc %zu failed\n", __func__, want);
                    return -ENOMEM;
                }
                d->src[i].busy = true;
                return int(i);
            }
        }
        if (d->cond.wait_until(lock, deadline) == std::cv_status::timeout)
            return -ETIMEDOUT;
    }
}

// The parameter sets and decode parameters go into every request, while slices and entry points
// are limited to this batch. The local payloads only have to live until the ioctl returns, because
// the kernel copies them.
int set_request_controls(HevcRequestDecoder *d, int request_fd, const HevcFrontEnd *fe,
                         HevcRequestPicture *pic, size_t first, size_t count, size_t ep_first,
                         size_t ep_count)
{
    v4l2_ctrl_hevc_sps sps;
    v4l2_ctrl_hevc_pps pps;
    v4l2_ctrl_hevc_scaling_matrix scaling;
    hevc_request_fill_sps(fe->active_sps, &sps);
    hevc_request_fill_pps(fe->active_pps, &pps);
    const bool scaled = hevc_request_fill_scaling(fe->active_sps, fe->active_pps, &scaling) > 0;
    // Room for the six controls that can be added below; a seventh needs a larger array.
    v4l2_ext_control c[6]{};
    uint32_t n = 0;
    auto add = [&](uint32_t id, void *ptr, size_t size) {
        c[n].id = id;
        c[n].ptr = ptr;
        c[n].size = uint32_t(size);
        n++;
    };
    add(V4L2_CID_STATELESS_HEVC_SPS, &sps, sizeof sps);
    add(V4L2_CID_STATELESS_HEVC_PPS, &pps, sizeof pps);
    add(V4L2_CID_STATELESS_HEVC_DECODE_PARAMS, &pic->decode, sizeof pic->decode);
    // A device without a slice limit gets no slice control and receives the whole picture in one
    // batch.
    if (d->dev.max_slices > 0)
        add(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, &pic->slices[first], count * sizeof pic->slices[0]);
    if (scaled && d->dev.has_scaling_matrix)
        add(V4L2_CID_STATELESS_HEVC_SCALING_MATRIX, &scaling, sizeof scaling);
    if (d->dev.has_entry_points && ep_count)
        add(V4L2_CID_STATELESS_HEVC_ENTRY_POINT_OFFSETS, &pic->entry_points[ep_first],
            ep_count * sizeof(uint32_t));
    v4l2_ext_controls ec{};
    // Ties the values to the request, so they apply when it is processed and do not change the
    // device's current settings.
    ec.which = V4L2_CTRL_WHICH_REQUEST_VAL;
    ec.request_fd = request_fd;
    ec.count = n;
    ec.controls = c;
    const int ret = kernel_ioctl(d->dev.video_fd, VIDIOC_S_EXT_CTRLS, &ec);
    if (ret < 0)
        log_message(d->log_ctx, LOG_ERROR, "%s: Failed to set req ctls\n", __func__);
    return ret;
}

// A capture buffer passes -1 as request, since only the source buffer belongs to one.
int queue_buffer(HevcRequestDecoder *d, uint32_t type, int index, size_t bytes, int64_t ts,
                 uint32_t flags, int request_fd)
{
    v4l2_plane planes[2]{};
    v4l2_plane &plane = planes[0];
    v4l2_buffer b{};
    b.type = type;
    b.memory = memory_of(d, type);
    b.index = uint32_t(index);
    b.flags = flags;
    // The timestamp is in nanoseconds: 2000003000 becomes 2 s and 3 us. Digits below a microsecond
    // are lost, so a value must be a multiple of 1000 to match the DPB timestamp that later
    // pictures use to name this buffer.
    b.timestamp.tv_sec = ts / 1000000000;
    b.timestamp.tv_usec = (ts / 1000) % 1000000;
    if (request_fd >= 0)
        b.request_fd = request_fd;
    const bool dmabuf = b.memory == V4L2_MEMORY_DMABUF;
    // Null for capture buffers and mapped sources, whose memory the driver already knows by index.
    // Imported sources must pass their descriptor and length each time.
    const SrcBuffer *src = dmabuf ? &d->src[size_t(index)] : nullptr;
    if (V4L2_TYPE_IS_MULTIPLANAR(type)) {
        plane.bytesused = uint32_t(bytes);
        if (src) {
            plane.m.fd = src->fd;
            plane.length = uint32_t(src->length);
        }
        b.m.planes = planes;
        b.length = uint32_t(planes_of(d, type));
    } else {
        b.bytesused = uint32_t(bytes);
        if (src) {
            b.m.fd = src->fd;
            b.length = uint32_t(src->length);
        }
    }
    return kernel_ioctl(d->dev.video_fd, VIDIOC_QBUF, &b);
}

// CPU access to a dma-buf source; a refused bracket is only logged (the copy still happens).
void sync_source(HevcRequestDecoder *d, const SrcBuffer &b, uint64_t flags)
{
    // Mapped driver buffers have no descriptor here and need no bracket.
    if (b.fd >= 0 && dma_buf_sync(b.fd, flags) < 0)
        log_message(d->log_ctx, LOG_WARNING, "%s: ioctl failed: flags=%#x\n", __func__,
                    unsigned(flags));
}

// One request: the controls, slices [first, first + count) copied into a source buffer, the
// capture buffer with the first batch.
int submit_batch(HevcRequestDecoder *d, HevcRequestPicture *pic, const HevcFrontEnd *fe,
                 size_t first, size_t count, size_t ep_first, size_t ep_count, bool last)
{
    const int request_fd = request_pool_take(&d->requests, d->timeout_ms);
    if (request_fd < 0) {
        log_message(d->log_ctx, LOG_ERROR, "%s: Failed to alloc media request\n", __func__);
        return -ENOMEM;
    }
    // The controls are set before the request is queued, because a queued request can no longer be
    // changed.
    int ret = set_request_controls(d, request_fd, fe, pic, first, count, ep_first, ep_count);
    size_t bytes = 0;
    // Sized with the same annex_b choice as the copy below, so the buffer chosen has room for what
    // hevc_request_slice_write puts in.
    for (size_t i = first; i < first + count; i++)
        bytes += hevc_request_slice_size(pic->data[i].size, d->dev.annex_b);
    int src = -1;
    if (ret >= 0) {
        src = take_src(d, bytes);
        if (src < 0) {
            log_message(d->log_ctx, LOG_ERROR, "%s: Failed to get src buffer\n", __func__);
            ret = src;
        }
    }
    if (ret >= 0) {
        SrcBuffer &sb = d->src[size_t(src)];
        sync_source(d, sb, DMA_BUF_SYNC_START | DMA_BUF_SYNC_WRITE);
        uint8_t *p = static_cast<uint8_t *>(sb.map);
        for (size_t i = first; i < first + count; i++)
            p += hevc_request_slice_write(p, pic->data[i].nal, pic->data[i].size, d->dev.annex_b);
        sync_source(d, sb, DMA_BUF_SYNC_END | DMA_BUF_SYNC_WRITE);
        // Until the last batch the driver is told to keep the capture buffer, so that the
        // following batches with the same timestamp decode into it.
        const uint32_t hold = last ? 0 : V4L2_BUF_FLAG_M2M_HOLD_CAPTURE_BUF;
        ret = queue_buffer(d, d->out_type, src, bytes, pic->timestamp,
                           V4L2_BUF_FLAG_REQUEST_FD | hold, request_fd);
        // The capture buffer is queued once for each picture, and the later batches reuse it.
        if (ret >= 0 && first == 0) {
            // The lock covers both the queueing and the state change. Otherwise the poll thread
            // could dequeue the buffer before it is marked Queued, and its completion would be
            // missed.
            std::lock_guard<std::mutex> lock(d->mutex);
            ret = queue_buffer(d, d->cap_type, pic->dst, 0, 0, 0, -1);
            if (ret >= 0) {
                d->dst[size_t(pic->dst)].state = DstState::Queued;
                d->dst[size_t(pic->dst)].in_driver = true;
            }
        }
        // This starts the work. The source buffer and controls attached so far only wait in the
        // request.
        if (ret >= 0)
            ret = kernel_ioctl(request_fd, MEDIA_REQUEST_IOC_QUEUE, nullptr);
        if (ret < 0)
            log_message(d->log_ctx, LOG_ERROR, "%s: Failed to start request\n", __func__);
    }
    // Gives back what this batch took. The capture buffer is left to hevc_request_end_frame, which
    // fails the whole picture.
    if (ret < 0) {
        if (src >= 0) {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->src[size_t(src)].busy = false;
        }
        request_pool_give(&d->requests, request_fd);
        return ret;
    }
    // Handed to request_done, which frees it.
    auto *s = new (std::nothrow) Submission{d, request_fd, src, pic->dst, last};
    if (!s)
        return -ENOMEM; // the request stays out of the pool; the picture fails below
    return request_poll_add(d->poll, {request_fd, POLLPRI, d->timeout_ms, request_done, s});
}

void fail_picture(HevcRequestDecoder *d, HevcRequestPicture *pic)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Remembered in the picture as well, so that hevc_request_wait reports failure even if the
    // buffer was never queued or an earlier batch went well.
    pic->failed = true;
    if (pic->dst >= 0)
        fail_dst(d, pic->dst);
    else
        d->cond.notify_all();
}

} // namespace

// Each step runs only if the ones before it succeeded, and one cleanup at the end undoes whatever
// was built. The caller's pointer is set only on full success.
int hevc_request_decoder_open(void *log_ctx, const HevcSps *sps, int slots, HevcRequestDecoder **out)
{
    *out = nullptr;
    auto *d = new (std::nothrow) HevcRequestDecoder;
    if (!d) {
        log_message(log_ctx, LOG_ERROR, "Unable to allocate context\n");
        return -ENOMEM;
    }
    d->log_ctx = log_ctx;
    int ret = hevc_request_device_open(log_ctx, sps, &d->dev);
    if (ret < 0) {
        delete d;
        return ret;
    }
    d->out_type = d->dev.dev.type;
    // The capture queue follows the source queue in being single- or multi-planar.
    d->cap_type = V4L2_TYPE_IS_MULTIPLANAR(d->out_type) ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                                                        : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ret = request_poll_create(&d->poll);
    if (ret < 0)
        log_message(log_ctx, LOG_ERROR, "Unable to create pollqueue\n");
    if (ret >= 0) {
        ret = request_pool_init(&d->requests, d->dev.media_fd, kRequests);
        if (ret < 0)
            log_message(log_ctx, LOG_ERROR, "Unable to create media pool\n");
    }
    if (ret >= 0)
        ret = set_capture_format(d, sps);
    if (ret >= 0) {
        // Any request is brought into 1 to 32, so 0 gives one buffer and 100 gives 32.
        slots = std::clamp(slots, 1, kMaxSlots);
        ret = create_buffers(d, sps, slots);
    }
    if (ret >= 0) {
        ret = stream(d, VIDIOC_STREAMON);
        if (ret < 0)
            log_message(log_ctx, LOG_ERROR, "Failed stream on\n");
        d->streaming = ret >= 0;
    }
    if (ret < 0) {
        // The cleanup accepts a partly built decoder: missing buffers are null or -1, and the
        // queues are stopped only if they were started.
        hevc_request_decoder_free(&d);
        return ret;
    }
    log_message(log_ctx, LOG_INFO,
                "Hwaccel %s; devices: %s,%s; buffers: src %s, dst %s; swfmt %s; V4L2fmt %s\n",
                "V4L2 HEVC stateless V4", d->dev.dev.media_path.c_str(), d->dev.dev.video_path.c_str(),
                d->src_memory == V4L2_MEMORY_DMABUF ? "DMABuf" : "MMap", "MMap", pix_fmt_name(d->capture.format->sw_format), d->capture.format->name);
    *out = d;
    return 0;
}

// Accepts a pointer to null and clears the caller's pointer at the end. Descriptors exported by
// hevc_request_wait are closed here, so a user who needs one for longer must hold a duplicate.
void hevc_request_decoder_free(HevcRequestDecoder **pd)
{
    HevcRequestDecoder *d = *pd;
    if (!d)
        return;
    // The poll thread goes first: its callbacks touch the buffers.
    request_poll_free(&d->poll);
    // Stopping the queues takes the buffers back from the driver before their memory is unmapped.
    if (d->streaming)
        stream(d, VIDIOC_STREAMOFF);
    for (SrcBuffer &b : d->src) {
        if (b.map)
            kernel_munmap(b.map, b.length);
        if (b.fd >= 0)
            kernel_close(b.fd);
    }
    for (DstBuffer &b : d->dst) {
        for (int p = 0; p < 2; p++) {
            if (b.map[p])
                kernel_munmap(b.map[p], b.length[p]);
            if (b.dmabuf_fd[p] >= 0)
                kernel_close(b.dmabuf_fd[p]);
        }
    }
    if (d->dev.video_fd >= 0) {
        // The driver's buffers are freed once the mappings and exported descriptors above are
        // gone, while the video node is still open.
        request_buffers(d, d->out_type, 0);
        request_buffers(d, d->cap_type, 0);
    }
    request_pool_close(&d->requests);
    hevc_request_device_close(&d->dev);
    delete d;
    *pd = nullptr;
}

const HevcRequestDevice *hevc_request_decoder_device(const HevcRequestDecoder *d) { return &d->dev; }

const RequestCaptureFormat *hevc_request_decoder_capture(const HevcRequestDecoder *d)
{
    return d->capture.format;
}

// Applies to waits started afterwards; deadlines already computed keep their old value.
void hevc_request_decoder_set_timeout(HevcRequestDecoder *d, int timeout_ms) { d->timeout_ms = timeout_ms; }

int hevc_request_start_frame(HevcRequestDecoder *d, HevcRequestPicture *pic, int64_t timestamp)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // Starting again would lose the buffer the picture already waits on.
    if (pic->dst >= 0 && size_t(pic->dst) < d->dst.size() &&
        d->dst[size_t(pic->dst)].state != DstState::Free &&
        d->dst[size_t(pic->dst)].state != DstState::Lost) {
        log_message(d->log_ctx, LOG_ERROR, "Request buffer already waiting on start\n");
        return -EBUSY;
    }
    *pic = HevcRequestPicture{};
    pic->timestamp = timestamp;
    const auto deadline = deadline_of(d);
    for (;;) {
        // A buffer lost to an earlier timeout can become free here, once the driver returns it.
        dequeue_done(d);
        int found = -1;
        for (size_t i = 0; i < d->dst.size() && found < 0; i++)
            if (d->dst[i].state == DstState::Free)
                found = int(i);
        // The set of buffers grows only when none is free, so an idle buffer is always reused
        // first.
        if (found < 0)
            found = grow_capture(d);
        if (found >= 0) {
            // Marked at once under the lock, so no other picture can claim the same buffer.
            d->dst[size_t(found)].state = DstState::Used;
            d->dst[size_t(found)].error = false;
            pic->dst = found;
            return 0;
        }
        // The wait ends when a release or a completion signals, and the search starts again with
        // the same deadline.
        if (d->cond.wait_until(lock, deadline) == std::cv_status::timeout) {
            log_message(d->log_ctx, LOG_ERROR, "%s: Failed to get dst buffer\n", __func__);
            return -ENOMEM;
        }
    }
}

int hevc_request_decode_slice(HevcRequestDecoder *d, HevcRequestPicture *pic,
                              const HevcFrontEnd *fe, const uint8_t *nal, size_t size)
{
    HevcRequestSliceData data;
    int ret = hevc_request_slice_prepare(d->log_ctx, nal, size, &fe->sh,
                                         d->dev.decode_mode == HEVC_REQUEST_FRAME_BASED,
                                         d->dev.annex_b, &data);
    if (ret < 0)
        return ret;
    // Growing the vectors can throw, and callers expect an error code.
    try {
        // The decode parameters belong to the picture and come from its first slice. The slot map
        // made with them serves all later slices.
        if (pic->slices.empty())
            hevc_request_fill_decode_params(fe, &pic->decode, pic->dpb_index);
        v4l2_ctrl_hevc_slice_params sp;
        hevc_request_fill_slice(fe, pic->dpb_index, data, &sp);
        pic->slices.push_back(sp);
        // Only the pointer and size are kept, so the caller's bytes must stay valid until
        // hevc_request_end_frame returns.
        pic->data.push_back({nal, size});
        pic->entry_points.insert(pic->entry_points.end(), fe->sh.entry_point_offset_minus1.begin(),
                                 fe->sh.entry_point_offset_minus1.end());
        // The offsets of all slices lie in one flat array. This count for each slice lets
        // hevc_request_end_frame cut out the part belonging to a batch.
        pic->slice_entry_points.push_back(int(fe->sh.entry_point_offset_minus1.size()));
    } catch (...) {
        return -ENOMEM;
    }
    return 0;
}

int hevc_request_end_frame(HevcRequestDecoder *d, HevcRequestPicture *pic, const HevcFrontEnd *fe)
{
    if (pic->dst < 0 || pic->slices.empty() || !fe->active_sps || !fe->active_pps) {
        fail_picture(d, pic);
        return ERR_INVALIDDATA;
    }
    const size_t total = pic->slices.size();
    // With a limit of 4, ten slices go out as batches of 4, 4 and 2, and only the third is marked
    // last. Without a limit there is one batch.
    const size_t batch = d->dev.max_slices > 0 ? size_t(d->dev.max_slices) : total;
    size_t ep_first = 0;
    for (size_t first = 0; first < total; first += batch) {
        const size_t count = std::min(batch, total - first);
        size_t ep_count = 0;
        for (size_t i = first; i < first + count; i++)
            ep_count += size_t(pic->slice_entry_points[i]);
        const int ret = submit_batch(d, pic, fe, first, count, ep_first, ep_count, first + count == total);
        // The remaining batches are not sent once one has failed.
        if (ret < 0) {
            fail_picture(d, pic);
            // Lack of memory keeps its own code, and every other failure is reported as an
            // external error.
            return ret == -ENOMEM ? ret : ERR_EXTERNAL;
        }
        ep_first += ep_count;
    }
    return 0;
}

void hevc_request_abort_frame(HevcRequestDecoder *d, HevcRequestPicture *pic)
{
    // Failing comes first, so that a queued buffer's waiters wake before the picture lets go of
    // it.
    fail_picture(d, pic);
    hevc_request_release(d, pic);
}

// Returns 0 for a good picture, 1 for a damaged one and a negative code when the picture has no
// buffer. The descriptor is filled for a damaged picture too, so the caller can still show it.
int hevc_request_wait(HevcRequestDecoder *d, HevcRequestPicture *pic, DRMFrameDescriptor *desc)
{
    if (pic->dst < 0)
        return ERR_INVALIDDATA;
    std::unique_lock<std::mutex> lock(d->mutex);
    // This reference is used across waits that release the lock. It stays valid because dst never
    // outgrows its reserved capacity.
    DstBuffer &b = d->dst[size_t(pic->dst)];
    // The poll deadline ends every queued picture; this bound only guards against a lost callback.
    const auto deadline = deadline_of(d) + std::chrono::milliseconds(d->timeout_ms);
    while (b.state == DstState::Queued) {
        if (d->cond.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The driver may still hold the buffer here. in_driver is left alone, so a later
            // release makes it Lost, not Free.
            b.state = DstState::Done;
            b.error = true;
        }
    }
    request_capture_describe(d->capture, b.dmabuf_fd, b.length, desc);
    // A buffer that was claimed but never queued is still Used, and counts as damaged as well.
    const bool corrupt = pic->failed || b.error || b.state != DstState::Done;
    if (corrupt && !pic->failed)
        log_message(d->log_ctx, LOG_ERROR, "%s: Decode fail\n", __func__);
    return corrupt ? 1 : 0;
}

// Gives direct access to the first plane without waiting or copying. The caller has to wait for
// the picture first and stop reading before releasing it.
int hevc_request_map(HevcRequestDecoder *d, const HevcRequestPicture *pic, const uint8_t **data,
                     int *pitch, int *height)
{
    if (pic->dst < 0 || !d->dst[size_t(pic->dst)].map[0])
        return ERR_INVALIDDATA;
    *data = static_cast<const uint8_t *>(d->dst[size_t(pic->dst)].map[0]);
    *pitch = int(d->capture.bytesperline[0]);
    *height = d->capture.height;
    return 0;
}

void hevc_request_release(HevcRequestDecoder *d, HevcRequestPicture *pic)
{
    // A second release does nothing, because the first one sets the index to -1.
    if (pic->dst < 0)
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    DstBuffer &b = d->dst[size_t(pic->dst)];
    // A buffer the driver still holds (a timed-out picture) comes back when it is dequeued.
    b.state = b.in_driver ? DstState::Lost : DstState::Free;
    pic->dst = -1;
    // Wakes a hevc_request_start_frame that is waiting for a free capture buffer.
    d->cond.notify_all();
}

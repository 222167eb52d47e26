/*
 * Emulates V4L2 memory-to-memory decoders and encoders by replacing the open, close, ioctl, mmap,
 * munmap, poll and directory-listing entries of the platform seam. The hooks find the installed
 * device set through g_impl, and each open of a node gets an OpenNode with its own output and
 * capture queue. Work is done synchronously: queueing a buffer, changing streaming or sending a
 * command calls pump(), which turns waiting input into filled capture buffers until one side runs
 * out. The "codec" is a nine-byte header followed by run-length coded I420, so tests can compare
 * pictures exactly. One mutex guards the shared state; the hooks take it, and the Impl methods
 * expect it to be held.
 */
#include "fakes/fake_m2m.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "util/hw/kernel.h"

namespace zm::fake {

namespace {

// Upper limit on what REQBUFS grants. It must stay at or below 64, the number of index slots per
// queue in cookie().
constexpr int kMaxBuffers = 32;
constexpr int kPageShift = 12;
constexpr uint32_t kCidMinBuffers = 0x980928;
constexpr uint32_t kCidBFrames = 0x9909CA;
constexpr uint32_t kCidGop = 0x9909CB;
constexpr uint32_t kCidForceKey = 0x9909E5;
constexpr uint32_t kCidHeaderMode = 0x9909D8;
constexpr uint32_t kCidH264Profile = 0x990A6B;
constexpr uint8_t kMagic[4] = {'Z', 'M', 'F', 'K'};
// Four magic bytes, two of width, two of height and one key flag, as laid down by
// encode_picture().
constexpr size_t kHeaderSize = 9;

struct FakeBuffer {
    int planes = 1;
    // -1 marks a plane without memory of its own, which is how free_buffers() tells imported
    // buffers from allocated ones.
    int memfd[VIDEO_MAX_PLANES] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint32_t length[VIDEO_MAX_PLANES] = {};
    uint32_t bytesused[VIDEO_MAX_PLANES] = {};
    // Stays 0 in here; a non-zero offset reaches the caller through apply_fault() alone.
    uint32_t data_offset[VIDEO_MAX_PLANES] = {};
    int dmabuf_fd = -1; // imported
    // Set from QBUF until the buffer is dequeued or its queue is stopped, so it also covers
    // finished buffers not yet collected.
    bool queued = false;
    bool done = false;
    uint32_t flags = 0;
    uint32_t field = V4L2_FIELD_NONE;
    timeval timestamp{};
};

// One direction of a node. Buffers are named by their index, which moves from in_driver to
// finished and leaves on DQBUF; both lists must be cleared whenever the buffers are replaced.
struct FakeQueue {
    uint32_t type = 0;
    uint32_t memory = V4L2_MEMORY_MMAP;
    v4l2_format format{};
    std::vector<FakeBuffer> buffers;
    std::deque<int> in_driver; // queued, waiting to be processed (output) or filled (capture)
    std::deque<int> finished;  // ready to dequeue
    bool streaming = false;
};

// Per-open state. The node pointer refers into Impl::nodes, so that vector must not change while
// anything is open.
struct OpenNode {
    const FakeM2mNode *node;
    FakeQueue out, cap;
    std::deque<uint32_t> events;
    // Events are queued for the types subscribed to; without a subscription a size change shows up
    // just as an empty last buffer.
    bool sub_eos = false, sub_src = false;
    // Set by a stop command and cleared once the last buffer has been handed over, by a start
    // command, or by stopping the output queue.
    bool draining = false;
    bool awaiting_restart = false; // after a source change, until capture streams again
    bool header_due = false;       // encoder: the stream header goes first
    bool last_dequeued = false;
    int cap_w = 0, cap_h = 0;      // decoder: the stream's size as last parsed
    // Counts encoded frames for the key frame interval. Restarting the queues does not reset it.
    int frames = 0;
    std::map<uint32_t, int> ctrls;
};

bool is_output(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_OUTPUT || type == V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE; }
bool is_mplane(uint32_t type) { return V4L2_TYPE_IS_MULTIPLANAR(type); }

int fail(int err)
{
    errno = err;
    return -1;
}

uint32_t planes_of(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_NV12M ? 2 : 1; }

bool contains(const std::vector<uint32_t> &list, uint32_t v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Writes (count, value) pairs. A run stops at 255 so that its count fits one byte: 300 bytes of 7
// become 255, 7, 45, 7.
std::vector<uint8_t> rle_encode(const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < in.size();) {
        size_t run = 1;
        while (i + run < in.size() && run < 255 && in[i + run] == in[i])
            run++;
        out.push_back(uint8_t(run));
        out.push_back(in[i]);
        i += run;
    }
    return out;
}

// Expands pairs until `want` bytes exist. Succeeds on an exact match, so input that ends early or
// a run that overshoots counts as damaged; bytes after the full picture are ignored.
bool rle_decode(const uint8_t *p, size_t n, std::vector<uint8_t> &out, size_t want)
{
    out.clear();
    for (size_t i = 0; i + 1 < n && out.size() < want; i += 2)
        out.insert(out.end(), p[i], p[i + 1]);
    return out.size() == want;
}

} // namespace

// State shared by the hooks and the public methods. The mutex is not recursive, so no method in
// here may lock it.
struct FakeM2mDevice::Impl {
    std::vector<FakeM2mNode> nodes;
    mutable std::mutex mutex;
    std::map<int, std::unique_ptr<OpenNode>> open; // fd -> device state
    std::map<void *, size_t> mappings;
    // Descriptors given out by EXPBUF. They belong to the caller, and are remembered so that sync
    // requests on them succeed and closing them is counted.
    std::vector<int> exported;
    FakeM2mStats counters;
    std::vector<std::vector<uint8_t>> inputs;
    DqbufFault fault = DqbufFault::None;
    // Error for the next QBUF on any node; used once and then reset.
    int qbuf_error = 0;
    bool never_answers = false;
    KernelInterface iface{};
    KernelDirInterface dir{};

    // ---- formats ----

    void fill_raw(OpenNode &d, FakeQueue &q, uint32_t fourcc, int w, int h)
    {
        const FakeM2mNode &n = *d.node;
        w = std::min(w, n.max_width);
        h = std::min(h, n.max_height);
        h = (h + n.height_align - 1) / n.height_align * n.height_align;
        const uint32_t pitch = n.pitch_zero ? 0 : (uint32_t(w) + n.pitch_align - 1) / n.pitch_align * n.pitch_align;
        const uint32_t luma = pitch * uint32_t(h);
        // A node with short_picture_buffers reports room for luma alone in the single-plane
        // layouts.
        const uint32_t size = n.short_picture_buffers ? luma : luma + luma / 2;
        q.format.type = q.type;
        if (is_mplane(q.type)) {
            auto &mp = q.format.fmt.pix_mp;
            mp.pixelformat = fourcc;
            mp.width = uint32_t(w);
            mp.height = uint32_t(h);
            mp.num_planes = uint8_t(planes_of(fourcc));
            mp.field = V4L2_FIELD_NONE;
            if (mp.num_planes == 2) {
                // A zero pitch makes every size zero; 4096 keeps the buffers allocatable, so the
                // caller meets the bad pitch and not a failed allocation.
                mp.plane_fmt[0] = {luma ? luma : 4096, pitch, {}};
                mp.plane_fmt[1] = {luma / 2 ? luma / 2 : 4096, pitch, {}};
            } else {
                mp.plane_fmt[0] = {size ? size : 4096, pitch, {}};
            }
        } else {
            auto &p = q.format.fmt.pix;
            p.pixelformat = fourcc;
            p.width = uint32_t(w);
            p.height = uint32_t(h);
            p.bytesperline = pitch;
            p.sizeimage = size ? size : 4096;
            p.field = V4L2_FIELD_NONE;
        }
    }

    void fill_coded(OpenNode &d, FakeQueue &q, uint32_t fourcc, int w, int h, uint32_t sizeimage)
    {
        // A node with a fixed coded size ignores the request; others grant what was asked, but at
        // least 4096 bytes.
        const uint32_t granted = d.node->coded_sizeimage ? d.node->coded_sizeimage : std::max<uint32_t>(sizeimage, 4096);
        q.format.type = q.type;
        if (is_mplane(q.type)) {
            auto &mp = q.format.fmt.pix_mp;
            mp.pixelformat = fourcc;
            mp.width = uint32_t(w);
            mp.height = uint32_t(h);
            mp.num_planes = 1;
            mp.plane_fmt[0] = {granted, 0, {}};
        } else {
            auto &p = q.format.fmt.pix;
            p.pixelformat = fourcc;
            p.width = uint32_t(w);
            p.height = uint32_t(h);
            p.bytesperline = 0;
            p.sizeimage = granted;
        }
    }

    bool coded_queue(const OpenNode &d, uint32_t type) const
    {
        // A decoder takes coded data on its output queue and an encoder yields it on capture, so
        // the two comparisons agree exactly for the coded side.
        return (d.node->role == M2mRole::Decoder) == is_output(type);
    }

    FakeQueue &queue_of(OpenNode &d, uint32_t type) { return is_output(type) ? d.out : d.cap; }

    int do_fmt(OpenNode &d, v4l2_format *f, bool set)
    {
        if (f->type != d.out.type && f->type != d.cap.type)
            return fail(EINVAL);
        if (set && d.node->refuse_s_fmt)
            return fail(EINVAL);
        // TRY_FMT works on a scratch queue and leaves the node's format alone, while S_FMT writes
        // the real queue. Both return the adjusted format through the same path.
        FakeQueue scratch;
        scratch.type = f->type;
        FakeQueue &q = set ? queue_of(d, f->type) : scratch;
        const bool mp = is_mplane(f->type);
        const uint32_t fourcc = mp ? f->fmt.pix_mp.pixelformat : f->fmt.pix.pixelformat;
        int w = int(mp ? f->fmt.pix_mp.width : f->fmt.pix.width);
        int h = int(mp ? f->fmt.pix_mp.height : f->fmt.pix.height);
        if (coded_queue(d, f->type)) {
            if (!contains(d.node->coded_formats, fourcc))
                return fail(EINVAL);
            const uint32_t asked = mp ? f->fmt.pix_mp.plane_fmt[0].sizeimage : f->fmt.pix.sizeimage;
            fill_coded(d, q, fourcc, w, h, asked);
        } else {
            if (!contains(d.node->raw_formats, fourcc) && !d.node->substitutes_formats)
                return fail(EINVAL);
            // A substituting node answers an unknown picture format with its first one, so
            // raw_formats must not be empty there.
            const uint32_t granted = contains(d.node->raw_formats, fourcc) ? fourcc : d.node->raw_formats[0];
            // Once the stream's size is known it overrides the size asked for on a decoder's
            // capture side.
            if (d.node->role == M2mRole::Decoder && d.cap_w) {
                w = d.cap_w;
                h = d.cap_h;
            }
            fill_raw(d, q, granted, w, h);
        }
        *f = q.format;
        return 0;
    }

    // ---- buffers ----

    void free_buffers(FakeQueue &q)
    {
        for (FakeBuffer &b : q.buffers)
            for (int i = 0; i < b.planes; i++)
                if (b.memfd[i] >= 0)
                    ::close(b.memfd[i]);
        q.buffers.clear();
        q.in_driver.clear();
        q.finished.clear();
    }

    int reqbufs(OpenNode &d, v4l2_requestbuffers *r)
    {
        if (r->type != d.out.type && r->type != d.cap.type)
            return fail(EINVAL);
        FakeQueue &q = queue_of(d, r->type);
        // A streaming queue refuses new buffers, but a count of 0, which just frees, is let
        // through.
        if (q.streaming && r->count)
            return fail(EBUSY);
        free_buffers(q);
        q.memory = r->memory;
        const uint32_t count = std::min<uint32_t>(r->count, kMaxBuffers);
        const bool mp = is_mplane(q.type);
        const int planes = mp ? q.format.fmt.pix_mp.num_planes : 1;
        for (uint32_t i = 0; i < count; i++) {
            FakeBuffer b;
            b.planes = planes ? planes : 1;
            for (int p = 0; p < b.planes; p++) {
                // The plane sizes are taken from the format as it stands now, so the format has to
                // be set before buffers are requested.
                b.length[p] = mp ? q.format.fmt.pix_mp.plane_fmt[p].sizeimage : q.format.fmt.pix.sizeimage;
                if (q.memory == V4L2_MEMORY_MMAP) {
                    b.memfd[p] = memfd_create("fake-v4l2", MFD_CLOEXEC);
                    if (b.memfd[p] < 0 || ftruncate(b.memfd[p], off_t(b.length[p])) != 0)
                        return fail(ENOMEM);
                }
            }
            q.buffers.push_back(b);
        }
        r->count = count;
        return 0;
    }

    // Encodes queue, index and plane as a page-aligned mmap offset that fake_mmap() takes apart.
    // Output buffer 2, plane 1 gives (64 + 2) * 8 + 1 = 529 pages; back again, 529 % 8 is plane 1
    // and 529 / 8 = 66 is index 2 on the output side.
    static off_t cookie(bool output, uint32_t index, int plane)
    {
        return off_t(((output ? 1u : 0u) * 64 + index) * VIDEO_MAX_PLANES + uint32_t(plane)) << kPageShift;
    }

    int querybuf(OpenNode &d, v4l2_buffer *b)
    {
        if (b->type != d.out.type && b->type != d.cap.type)
            return fail(EINVAL);
        FakeQueue &q = queue_of(d, b->type);
        if (b->index >= q.buffers.size())
            return fail(EINVAL);
        const FakeBuffer &fb = q.buffers[b->index];
        if (is_mplane(b->type)) {
            // On entry `length` is the size of the caller's plane array, and on return the number
            // of planes filled in.
            if (!b->m.planes || b->length < uint32_t(fb.planes))
                return fail(EINVAL);
            for (int p = 0; p < fb.planes; p++) {
                b->m.planes[p] = {};
                b->m.planes[p].length = fb.length[p];
                b->m.planes[p].m.mem_offset = uint32_t(cookie(is_output(b->type), b->index, p));
            }
            b->length = uint32_t(fb.planes);
        } else {
            b->length = fb.length[0];
            b->m.offset = uint32_t(cookie(is_output(b->type), b->index, 0));
        }
        b->memory = q.memory;
        return 0;
    }

    // Checks and records a buffer, then runs the device at once, so results may be ready to
    // dequeue when this returns. An armed error comes before all checks and leaves the queue
    // untouched.
    int qbuf(OpenNode &d, v4l2_buffer *b)
    {
        if (qbuf_error) {
            const int err = qbuf_error;
            qbuf_error = 0;
            return fail(err);
        }
        if (b->type != d.out.type && b->type != d.cap.type)
            return fail(EINVAL);
        FakeQueue &q = queue_of(d, b->type);
        if (b->index >= q.buffers.size() || b->memory != q.memory)
            return fail(EINVAL);
        FakeBuffer &fb = q.buffers[b->index];
        if (fb.queued)
            return fail(EINVAL);
        const bool mp = is_mplane(b->type);
        for (int p = 0; p < fb.planes; p++) {
            fb.bytesused[p] = mp ? b->m.planes[p].bytesused : b->bytesused;
            // Allocated planes have a known length. An imported buffer brings its length with this
            // very call, so it is not checked here.
            if (fb.bytesused[p] > fb.length[p] && q.memory == V4L2_MEMORY_MMAP)
                return fail(EINVAL);
        }
        if (q.memory == V4L2_MEMORY_DMABUF) {
            fb.dmabuf_fd = mp ? b->m.planes[0].m.fd : b->m.fd;
            fb.length[0] = mp ? b->m.planes[0].length : b->length;
            counters.imported_qbufs++;
        }
        // Flags left from the previous use must go: a stale LAST flag would make dqbuf() report
        // the end of the stream. The key frame flag is the one accepted from the caller.
        fb.flags = b->flags & (V4L2_BUF_FLAG_KEYFRAME);
        fb.timestamp = b->timestamp;
        fb.field = b->field;
        fb.queued = true;
        fb.done = false;
        q.in_driver.push_back(int(b->index));
        // Keeps a copy of what the decoder was fed for decoder_inputs(), since the caller may
        // reuse the buffer memory afterwards.
        if (is_output(b->type) && d.node->role == M2mRole::Decoder && q.memory == V4L2_MEMORY_MMAP &&
            !d.node->opaque_payload)
            inputs.push_back(read_plane(q, fb, 0, fb.bytesused[0]));
        pump(d);
        return 0;
    }

    // Spoils the values returned to the caller, once, after the device's own state has been
    // updated, so the queues stay consistent. Index 99 lies beyond any buffer that can exist
    // (kMaxBuffers is 32), and the size faults go just past the plane's length or its used bytes.
    void apply_fault(v4l2_buffer *b, bool mp)
    {
        switch (fault) {
        case DqbufFault::None: return;
        case DqbufFault::Index: b->index = 99; break;
        case DqbufFault::Planes:
            if (mp)
                b->length = VIDEO_MAX_PLANES + 1;
            else
                b->bytesused = b->length + 1;
            break;
        case DqbufFault::Bytesused:
            if (mp)
                b->m.planes[0].bytesused = b->m.planes[0].length + 16;
            else
                b->bytesused = b->length + 16;
            break;
        case DqbufFault::DataOffset:
            if (mp)
                b->m.planes[0].data_offset = b->m.planes[0].bytesused + 1;
            else
                b->bytesused = b->length + 1;
            break;
        }
        fault = DqbufFault::None;
    }

    int dqbuf(OpenNode &d, v4l2_buffer *b)
    {
        if (b->type != d.out.type && b->type != d.cap.type)
            return fail(EINVAL);
        FakeQueue &q = queue_of(d, b->type);
        if (q.finished.empty()) {
            // After the last buffer has been collected an empty capture queue means the end
            // (EPIPE), not "try again". Restarting capture or a start command returns it to
            // EAGAIN.
            if (!is_output(b->type) && d.last_dequeued)
                return fail(EPIPE);
            return fail(EAGAIN);
        }
        const int index = q.finished.front();
        q.finished.pop_front();
        FakeBuffer &fb = q.buffers[size_t(index)];
        fb.queued = fb.done = false;
        b->index = uint32_t(index);
        b->flags = fb.flags;
        b->field = fb.field;
        b->timestamp = fb.timestamp;
        b->memory = q.memory;
        const bool mp = is_mplane(b->type);
        if (mp) {
            for (int p = 0; p < fb.planes; p++) {
                b->m.planes[p].bytesused = fb.bytesused[p];
                b->m.planes[p].length = fb.length[p];
                b->m.planes[p].data_offset = fb.data_offset[p];
            }
            b->length = uint32_t(fb.planes);
        } else {
            b->bytesused = fb.bytesused[0];
            b->length = fb.length[0];
        }
        if (!is_output(b->type)) {
            if (fb.flags & V4L2_BUF_FLAG_LAST)
                d.last_dequeued = true;
            // Faults hit successful capture dequeues; an armed one stays armed through output
            // dequeues and EAGAIN.
            apply_fault(b, mp);
        }
        return 0;
    }

    // Starts or stops one queue, then pumps, because a start may release input that was waiting.
    // Starting needs buffers to exist. Stopping drops finished buffers as well as waiting ones,
    // and every buffer may be queued again.
    int streamon(OpenNode &d, uint32_t type, bool on)
    {
        if (type != d.out.type && type != d.cap.type)
            return fail(EINVAL);
        FakeQueue &q = queue_of(d, type);
        if (on) {
            if (q.buffers.empty())
                return fail(EINVAL);
            q.streaming = true;
            if (!is_output(type)) {
                // Restarting capture is the answer to a size change: the input held back by
                // decode_one() is tried again in the pump below.
                d.awaiting_restart = false;
                d.last_dequeued = false;
                // The stream header is due again after each capture start, not just the first.
                if (d.node->role == M2mRole::Encoder && d.node->header_mode)
                    d.header_due = true;
            }
        } else {
            q.streaming = false;
            for (FakeBuffer &b : q.buffers)
                b.queued = b.done = false;
            q.in_driver.clear();
            q.finished.clear();
            if (!is_output(type))
                d.last_dequeued = false;
            if (is_output(type))
                d.draining = false;
        }
        pump(d);
        return 0;
    }

    // ---- the codec ----

    std::vector<uint8_t> read_plane(FakeQueue &q, FakeBuffer &b, int plane, uint32_t size)
    {
        std::vector<uint8_t> data(size);
        const int fd = q.memory == V4L2_MEMORY_DMABUF ? b.dmabuf_fd : b.memfd[plane];
        if (size && pread(fd, data.data(), size, 0) != ssize_t(size))
            data.clear();
        return data;
    }

    // Writes into the device's own memfd, so the buffer must come from an MMAP queue; a failed or
    // partial write throws.
    void write_plane(FakeBuffer &b, int plane, const uint8_t *data, size_t size, size_t offset)
    {
        if (size && pwrite(b.memfd[plane], data, size, off_t(offset)) != ssize_t(size))
            throw std::runtime_error("fake m2m: pwrite");
    }

    // Packs the picture of an encoder input buffer into I420.
    std::vector<uint8_t> read_picture(OpenNode &d, FakeBuffer &b)
    {
        const v4l2_format &f = d.out.format;
        const bool mp = is_mplane(f.type);
        const uint32_t fourcc = mp ? f.fmt.pix_mp.pixelformat : f.fmt.pix.pixelformat;
        const int w = int(mp ? f.fmt.pix_mp.width : f.fmt.pix.width), h = int(mp ? f.fmt.pix_mp.height : f.fmt.pix.height);
        const size_t pitch = mp ? f.fmt.pix_mp.plane_fmt[0].bytesperline : f.fmt.pix.bytesperline;
        std::vector<uint8_t> raw = read_plane(d.out, b, 0, uint32_t(std::max<size_t>(b.length[0], pitch * size_t(h) * 3 / 2)));
        std::vector<uint8_t> i420(size_t(w) * size_t(h) * 3 / 2);
        // A buffer that could not be read in full gives an all-zero picture of the right size, not
        // an error.
        if (raw.size() < pitch * size_t(h) * 3 / 2)
            return i420;
        uint8_t *y = i420.data(), *u = y + size_t(w) * size_t(h), *v = u + size_t(w / 2) * size_t(h / 2);
        for (int r = 0; r < h; r++)
            memcpy(y + size_t(r) * size_t(w), raw.data() + pitch * size_t(r), size_t(w));
        const uint8_t *c = raw.data() + pitch * size_t(h);
        for (int r = 0; r < h / 2; r++)
            for (int x = 0; x < w / 2; x++) {
                // Planar chroma has rows of half the pitch, with V starting a quarter of the luma
                // size after U. The other layout interleaves U and V at full pitch.
                if (fourcc == V4L2_PIX_FMT_YUV420) {
                    u[size_t(r) * size_t(w / 2) + size_t(x)] = c[size_t(r) * pitch / 2 + size_t(x)];
                    v[size_t(r) * size_t(w / 2) + size_t(x)] = c[pitch * size_t(h) / 4 + size_t(r) * pitch / 2 + size_t(x)];
                } else {
                    u[size_t(r) * size_t(w / 2) + size_t(x)] = c[size_t(r) * pitch + 2 * size_t(x)];
                    v[size_t(r) * size_t(w / 2) + size_t(x)] = c[size_t(r) * pitch + 2 * size_t(x) + 1];
                }
            }
        return i420;
    }

    // Writes an I420 picture into a decoder capture buffer in the capture format.
    void write_picture(OpenNode &d, FakeBuffer &b, const std::vector<uint8_t> &i420, int w, int h)
    {
        const v4l2_format &f = d.cap.format;
        const bool mp = is_mplane(f.type);
        const uint32_t fourcc = mp ? f.fmt.pix_mp.pixelformat : f.fmt.pix.pixelformat;
        const size_t pitch = mp ? f.fmt.pix_mp.plane_fmt[0].bytesperline : f.fmt.pix.bytesperline;
        const size_t luma = pitch * size_t(h);
        // Rows would overlap at a pitch below the width, as with pitch_zero, so no picture is
        // written. One used byte is reported so that the buffer does not look like an empty end
        // marker.
        if (pitch < size_t(w)) {
            b.bytesused[0] = 1; // a broken driver: data without a usable layout
            return;
        }
        std::vector<uint8_t> out(luma + luma / 2);
        const uint8_t *y = i420.data(), *u = y + size_t(w) * size_t(h), *v = u + size_t(w / 2) * size_t(h / 2);
        for (int r = 0; r < h; r++)
            memcpy(out.data() + pitch * size_t(r), y + size_t(r) * size_t(w), size_t(w));
        uint8_t *c = out.data() + luma;
        for (int r = 0; r < h / 2; r++)
            for (int x = 0; x < w / 2; x++) {
                const uint8_t cu = u[size_t(r) * size_t(w / 2) + size_t(x)], cv = v[size_t(r) * size_t(w / 2) + size_t(x)];
                if (fourcc == V4L2_PIX_FMT_YUV420) {
                    c[size_t(r) * pitch / 2 + size_t(x)] = cu;
                    c[luma / 4 + size_t(r) * pitch / 2 + size_t(x)] = cv;
                } else {
                    c[size_t(r) * pitch + 2 * size_t(x)] = cu;
                    c[size_t(r) * pitch + 2 * size_t(x) + 1] = cv;
                }
            }
        if (b.planes == 2) {
            // Sizes are cut to the plane's length, so a node with short buffers loses chroma and
            // does not write past the end.
            write_plane(b, 0, out.data(), std::min<size_t>(luma, b.length[0]), 0);
            write_plane(b, 1, out.data() + luma, std::min<size_t>(luma / 2, b.length[1]), 0);
            b.bytesused[0] = uint32_t(std::min<size_t>(luma, b.length[0]));
            b.bytesused[1] = uint32_t(std::min<size_t>(luma / 2, b.length[1]));
        } else {
            const size_t n = std::min<size_t>(out.size(), b.length[0]);
            write_plane(b, 0, out.data(), n, 0);
            b.bytesused[0] = uint32_t(n);
        }
    }

    // Makes a buffer ready to dequeue. The caller must already have taken, or go on to take, the
    // index off in_driver, since an index may not remain in both lists.
    static void finish(FakeQueue &q, int index)
    {
        q.buffers[size_t(index)].done = true;
        q.finished.push_back(index);
    }

    // Takes the oldest free capture buffer, or returns -1 when none is queued or capture is
    // stopped. The caller must finish() the index it gets, or the buffer is lost until capture
    // stops.
    int take_capture(OpenNode &d)
    {
        if (!d.cap.streaming || d.cap.in_driver.empty())
            return -1;
        const int index = d.cap.in_driver.front();
        d.cap.in_driver.pop_front();
        return index;
    }

    // Decodes one input buffer: false when it has to wait.
    bool decode_one(OpenNode &d, int index)
    {
        FakeBuffer &in = d.out.buffers[size_t(index)];
        const bool opaque = d.node->opaque_payload;
        // Opaque payloads are read for their header alone, which therefore has to start at the
        // first byte. Otherwise the header is searched for and may follow other data.
        std::vector<uint8_t> data = read_plane(d.out, in, 0, opaque ? std::min<uint32_t>(in.bytesused[0], kHeaderSize) : in.bytesused[0]);
        auto at = std::search(data.begin(), data.end(), std::begin(kMagic), std::end(kMagic));
        // Input without a full header is consumed without using up a capture buffer.
        if (at == data.end() || size_t(data.end() - at) < kHeaderSize)
            return true; // configuration only
        const size_t pos = size_t(at - data.begin());
        // Sizes are little-endian: bytes 0x80, 0x07 give 128 + 7 * 256 = 1920.
        const int w = data[pos + 4] | data[pos + 5] << 8, h = data[pos + 6] | data[pos + 7] << 8;
        const bool key = data[pos + 8];
        // The new size is stored before returning false, and the input stays at the head of its
        // queue. When capture restarts, the same input is decoded again, the sizes now match, and
        // its picture comes out. The first picture takes this path too unless the node was given
        // its size at open.
        if (w != d.cap_w || h != d.cap_h) {
            d.cap_w = w;
            d.cap_h = h;
            if (d.sub_src)
                d.events.push_back(V4L2_EVENT_SOURCE_CHANGE);
            // A streaming capture side learns of the change through an empty last buffer.
            const int ci = take_capture(d);
            if (ci >= 0) {
                FakeBuffer &b = d.cap.buffers[size_t(ci)];
                for (int p = 0; p < b.planes; p++)
                    b.bytesused[p] = 0;
                b.flags = V4L2_BUF_FLAG_LAST;
                finish(d.cap, ci);
            }
            d.awaiting_restart = true;
            counters.source_changes++;
            return false;
        }
        const int ci = take_capture(d);
        if (ci < 0)
            return false;
        FakeBuffer &out = d.cap.buffers[size_t(ci)];
        std::vector<uint8_t> pic;
        out.flags = key ? V4L2_BUF_FLAG_KEYFRAME : V4L2_BUF_FLAG_PFRAME;
        if (opaque) {
            for (int p = 0; p < out.planes; p++)
                out.bytesused[p] = out.length[p];
        } else if (rle_decode(data.data() + pos + kHeaderSize, data.size() - pos - kHeaderSize, pic, size_t(w) * size_t(h) * 3 / 2))
            write_picture(d, out, pic, w, h);
        else {
            // Damaged data still uses a capture buffer and keeps its timestamp, but carries the
            // error flag and no bytes.
            out.flags |= V4L2_BUF_FLAG_ERROR;
            out.bytesused[0] = 0;
        }
        out.timestamp = in.timestamp;
        out.field = V4L2_FIELD_NONE;
        finish(d.cap, ci);
        return true;
    }

    bool encode_one(OpenNode &d, int index)
    {
        // The header takes a capture buffer of its own. header_due is cleared before the picture
        // asks for another one, so if that fails, the retry does not send the header twice.
        if (d.header_due) {
            const int ci = take_capture(d);
            if (ci < 0)
                return false;
            FakeBuffer &hb = d.cap.buffers[size_t(ci)];
            const std::vector<uint8_t> &hdr = d.node->header;
            write_plane(hb, 0, hdr.data(), std::min<size_t>(hdr.size(), hb.length[0]), 0);
            hb.bytesused[0] = uint32_t(std::min<size_t>(hdr.size(), hb.length[0]));
            hb.flags = 0;
            hb.timestamp = d.out.buffers[size_t(index)].timestamp;
            finish(d.cap, ci);
            d.header_due = false;
        }
        const int ci = take_capture(d);
        if (ci < 0)
            return false;
        FakeBuffer &in = d.out.buffers[size_t(index)];
        const v4l2_format &f = d.out.format;
        const bool mp = is_mplane(f.type);
        const int w = int(mp ? f.fmt.pix_mp.width : f.fmt.pix.width), h = int(mp ? f.fmt.pix_mp.height : f.fmt.pix.height);
        const int gop = d.ctrls.count(kCidGop) ? d.ctrls[kCidGop] : 0;
        // A key frame is the first frame, each multiple of the interval (0, 30, 60 for 30) or one
        // that was asked for. The request counts by being present, whatever its value, and is
        // erased so that it serves a single frame.
        bool key = d.frames == 0 || (gop > 0 && d.frames % gop == 0) || d.ctrls.count(kCidForceKey);
        d.ctrls.erase(kCidForceKey);
        d.frames++;
        const std::vector<uint8_t> coded = d.node->opaque_payload
                                               ? FakeM2mDevice::encode_picture(w, h, {}, key)
                                               : FakeM2mDevice::encode_picture(w, h, read_picture(d, in), key);
        FakeBuffer &out = d.cap.buffers[size_t(ci)];
        const size_t n = std::min<size_t>(coded.size(), out.length[0]);
        write_plane(out, 0, coded.data(), n, 0);
        out.bytesused[0] = uint32_t(n);
        out.flags = key ? V4L2_BUF_FLAG_KEYFRAME : V4L2_BUF_FLAG_PFRAME;
        out.timestamp = in.timestamp;
        finish(d.cap, ci);
        return true;
    }

    // Ends a drain with an empty buffer flagged LAST. Without a free capture buffer the drain
    // stays pending, and a later pump() tries again.
    void signal_last(OpenNode &d)
    {
        const int ci = take_capture(d);
        if (ci < 0)
            return;
        FakeBuffer &b = d.cap.buffers[size_t(ci)];
        for (int p = 0; p < b.planes; p++)
            b.bytesused[p] = 0;
        b.flags = V4L2_BUF_FLAG_LAST;
        finish(d.cap, ci);
        if (d.sub_eos)
            d.events.push_back(V4L2_EVENT_EOS);
        d.draining = false;
    }

    // Processes waiting input until either side runs out. An input leaves in_driver after it has
    // been handled in full, so one that has to wait is retried from the head by the next call.
    // While awaiting_restart is set neither input nor a pending drain moves on.
    void pump(OpenNode &d)
    {
        if (never_answers || d.node->never_answers)
            return;
        while (d.out.streaming && !d.out.in_driver.empty() && !d.awaiting_restart) {
            // Holds a lone buffer back so that pairs can be swapped (a stream size change or the
            // end of input still goes through alone).
            if (d.node->reorder_pairs && d.node->role == M2mRole::Decoder && d.out.in_driver.size() < 2 &&
                !d.draining && d.cap_w)
                return;
            // Decodes a pair in reverse to imitate a driver that returns pictures out of order:
            // inputs 4, 5 come out as 5, 4. With fewer than two capture buffers the pair is
            // handled in order below.
            if (d.node->reorder_pairs && d.node->role == M2mRole::Decoder && d.out.in_driver.size() >= 2 &&
                d.cap.in_driver.size() >= 2) {
                const int first = d.out.in_driver[0], second = d.out.in_driver[1];
                // The swap puts the input being decoded at the head, where pop_front() expects it.
                // If it has to wait, the swap is undone so that the retry starts from the original
                // order.
                std::swap(d.out.in_driver[0], d.out.in_driver[1]);
                if (!decode_one(d, second)) {
                    std::swap(d.out.in_driver[0], d.out.in_driver[1]);
                    return;
                }
                d.out.in_driver.pop_front();
                finish(d.out, second);
                if (!decode_one(d, first))
                    return;
                d.out.in_driver.pop_front();
                finish(d.out, first);
                continue;
            }
            const int index = d.out.in_driver.front();
            const bool ok = d.node->role == M2mRole::Decoder ? decode_one(d, index) : encode_one(d, index);
            if (!ok)
                return;
            d.out.in_driver.pop_front();
            finish(d.out, index);
        }
        if (d.draining && d.out.in_driver.empty() && !d.awaiting_restart)
            signal_last(d);
    }

    // ---- controls and events ----

    int queryctrl(OpenNode &d, v4l2_queryctrl *c)
    {
        // A negative min_buffers stands for a driver without this control and falls through to
        // EINVAL.
        if (c->id == kCidMinBuffers && d.node->min_buffers >= 0) {
            c->minimum = d.node->min_buffers;
            c->maximum = kMaxBuffers;
            c->type = V4L2_CTRL_TYPE_INTEGER;
            return 0;
        }
        if (c->id == kCidH264Profile && !d.node->profile_menu.empty()) {
            c->type = V4L2_CTRL_TYPE_MENU;
            // The range spans the menu's smallest to largest entry and may contain gaps;
            // VIDIOC_QUERYMENU tells which values in it exist.
            c->minimum = *std::min_element(d.node->profile_menu.begin(), d.node->profile_menu.end());
            c->maximum = *std::max_element(d.node->profile_menu.begin(), d.node->profile_menu.end());
            return 0;
        }
        return fail(EINVAL);
    }

    // Handles controls in order and stops at the first failure, so those before it have already
    // been applied. Reading works for ids that were set earlier on this open.
    int ext_ctrls(OpenNode &d, v4l2_ext_controls *c, bool set)
    {
        for (uint32_t i = 0; i < c->count; i++) {
            v4l2_ext_control &x = c->controls[i];
            if (x.id == kCidHeaderMode && !d.node->header_mode)
                return fail(EINVAL);
            if (set) {
                // A node with b_frames_kept stores its own count in place of the requested one,
                // which the caller finds out by reading it back.
                d.ctrls[x.id] = x.id == kCidBFrames && d.node->b_frames_kept ? d.node->b_frames_kept : x.value;
            } else {
                auto it = d.ctrls.find(x.id);
                if (it == d.ctrls.end())
                    return fail(EINVAL);
                x.value = it->second;
            }
        }
        return 0;
    }

    // Stop starts a drain, and the pump may complete it before this returns. Start cancels a drain
    // and lets capture dequeues go on after a last buffer, without a streaming restart.
    int command(OpenNode &d, uint32_t cmd, bool decoder)
    {
        if (!d.node->commands)
            return fail(ENOTTY);
        const bool stop = decoder ? cmd == V4L2_DEC_CMD_STOP : cmd == V4L2_ENC_CMD_STOP;
        const bool start = decoder ? cmd == V4L2_DEC_CMD_START : cmd == V4L2_ENC_CMD_START;
        if (stop) {
            counters.stop_commands++;
            d.draining = true;
        } else if (start) {
            d.draining = false;
            d.last_dequeued = false;
        } else {
            return fail(EINVAL);
        }
        pump(d);
        return 0;
    }

    int framesizes(OpenNode &d, v4l2_frmsizeenum *e)
    {
        if (!d.node->framesize_enum)
            return fail(ENOTTY);
        // One stepwise entry describes all sizes, so any index above 0 ends the enumeration.
        if (e->index > 0 || !contains(d.node->raw_formats, e->pixel_format))
            return fail(EINVAL);
        e->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        e->stepwise = {16, uint32_t(d.node->max_width), 2, 16, uint32_t(d.node->max_height), 2};
        return 0;
    }

    // Dispatches one request for an open node, with the mutex held by fake_ioctl().
    int ioctl(OpenNode &d, unsigned long request, void *arg)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto *cap = static_cast<v4l2_capability *>(arg);
            *cap = {};
            snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "%s", d.node->driver.c_str());
            snprintf(reinterpret_cast<char *>(cap->card), sizeof cap->card, "%s", d.node->card.c_str());
            cap->device_caps = (d.node->mplane ? V4L2_CAP_VIDEO_M2M_MPLANE : V4L2_CAP_VIDEO_M2M) | V4L2_CAP_STREAMING;
            cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto *f = static_cast<v4l2_fmtdesc *>(arg);
            if (f->type != d.out.type && f->type != d.cap.type)
                return fail(EINVAL);
            const auto &list = coded_queue(d, f->type) ? d.node->coded_formats : d.node->raw_formats;
            if (f->index >= list.size())
                return fail(EINVAL);
            f->pixelformat = list[f->index];
            return 0;
        }
        case VIDIOC_TRY_FMT: return do_fmt(d, static_cast<v4l2_format *>(arg), false);
        case VIDIOC_S_FMT: return do_fmt(d, static_cast<v4l2_format *>(arg), true);
        case VIDIOC_G_FMT: {
            auto *f = static_cast<v4l2_format *>(arg);
            if (f->type != d.out.type && f->type != d.cap.type)
                return fail(EINVAL);
            FakeQueue &q = queue_of(d, f->type);
            // Recomputes the capture format from the parsed size, which is how a caller learns the
            // new layout after a source change.
            if (!is_output(f->type) && d.node->role == M2mRole::Decoder && d.cap_w) {
                const bool mp = is_mplane(f->type);
                const uint32_t fourcc = mp ? q.format.fmt.pix_mp.pixelformat : q.format.fmt.pix.pixelformat;
                fill_raw(d, q, fourcc ? fourcc : d.node->raw_formats[0], d.cap_w, d.cap_h);
            }
            *f = q.format;
            return 0;
        }
        case VIDIOC_REQBUFS: return reqbufs(d, static_cast<v4l2_requestbuffers *>(arg));
        case VIDIOC_QUERYBUF: return querybuf(d, static_cast<v4l2_buffer *>(arg));
        case VIDIOC_QBUF: return qbuf(d, static_cast<v4l2_buffer *>(arg));
        case VIDIOC_DQBUF: return dqbuf(d, static_cast<v4l2_buffer *>(arg));
        case VIDIOC_EXPBUF: {
            auto *e = static_cast<v4l2_exportbuffer *>(arg);
            FakeQueue &q = queue_of(d, e->type);
            if (e->index >= q.buffers.size() || e->plane >= uint32_t(q.buffers[e->index].planes))
                return fail(EINVAL);
            // A duplicate, so the memory stays valid for its holder even after the device frees
            // its buffers.
            e->fd = fcntl(q.buffers[e->index].memfd[e->plane], F_DUPFD_CLOEXEC, 0);
            exported.push_back(e->fd);
            counters.exported_fds++;
            return 0;
        }
        case VIDIOC_STREAMON: return streamon(d, *static_cast<uint32_t *>(arg), true);
        case VIDIOC_STREAMOFF: return streamon(d, *static_cast<uint32_t *>(arg), false);
        case VIDIOC_SUBSCRIBE_EVENT: {
            if (!d.node->events)
                return fail(EINVAL);
            auto *s = static_cast<v4l2_event_subscription *>(arg);
            if (s->type == V4L2_EVENT_EOS)
                d.sub_eos = true;
            else if (s->type == V4L2_EVENT_SOURCE_CHANGE)
                d.sub_src = true;
            else
                return fail(EINVAL);
            return 0;
        }
        case VIDIOC_DQEVENT: {
            if (d.events.empty())
                return fail(ENOENT);
            auto *ev = static_cast<v4l2_event *>(arg);
            *ev = {};
            ev->type = d.events.front();
            d.events.pop_front();
            if (ev->type == V4L2_EVENT_SOURCE_CHANGE)
                ev->u.src_change.changes = V4L2_EVENT_SRC_CH_RESOLUTION;
            return 0;
        }
        case VIDIOC_DECODER_CMD: return command(d, static_cast<v4l2_decoder_cmd *>(arg)->cmd, true);
        case VIDIOC_ENCODER_CMD: return command(d, static_cast<v4l2_encoder_cmd *>(arg)->cmd, false);
        case VIDIOC_QUERYCTRL: return queryctrl(d, static_cast<v4l2_queryctrl *>(arg));
        case VIDIOC_QUERYMENU: {
            auto *m = static_cast<v4l2_querymenu *>(arg);
            return contains(std::vector<uint32_t>(d.node->profile_menu.begin(), d.node->profile_menu.end()), m->index)
                       ? 0
                       : fail(EINVAL);
        }
        case VIDIOC_S_EXT_CTRLS: return ext_ctrls(d, static_cast<v4l2_ext_controls *>(arg), true);
        case VIDIOC_G_EXT_CTRLS: return ext_ctrls(d, static_cast<v4l2_ext_controls *>(arg), false);
        case VIDIOC_S_PARM: return 0;
        case VIDIOC_G_SELECTION: static_cast<v4l2_selection *>(arg)->r = d.node->compose; return 0;
        case VIDIOC_S_SELECTION: {
            auto *sel = static_cast<v4l2_selection *>(arg);
            // The crop is recorded for the single-plane type name, which the selection interface
            // takes for multi-planar queues as well.
            if (sel->type == V4L2_BUF_TYPE_VIDEO_OUTPUT && sel->target == V4L2_SEL_TGT_CROP)
                counters.output_crop = sel->r;
            return 0;
        }
        case VIDIOC_CROPCAP: static_cast<v4l2_cropcap *>(arg)->pixelaspect = {1, 1}; return 0;
        case VIDIOC_ENUM_FRAMESIZES: return framesizes(d, static_cast<v4l2_frmsizeenum *>(arg));
        default: return fail(ENOTTY);
        }
    }

    // Reports, of the events asked for, those that hold now: pending events as POLLPRI, finished
    // capture buffers as POLLIN and returned output buffers as POLLOUT.
    short revents(OpenNode &d, short events)
    {
        short r = 0;
        if ((events & POLLPRI) && !d.events.empty())
            r |= POLLPRI;
        if ((events & POLLIN) && !d.cap.finished.empty())
            r |= POLLIN | POLLRDNORM;
        if ((events & POLLOUT) && !d.out.finished.empty())
            r |= POLLOUT | POLLWRNORM;
        return r;
    }
};

namespace {
// The hooks are plain functions without a context argument and reach the device through this
// pointer, so it must be set before they are installed.
FakeM2mDevice::Impl *g_impl = nullptr;

FakeM2mDevice::Impl &impl() { return *g_impl; }

OpenNode *node_of(int fd)
{
    auto it = impl().open.find(fd);
    return it == impl().open.end() ? nullptr : it->second.get();
}

int fake_open(const char *path, int flags, mode_t mode)
{
    FakeM2mDevice::Impl &im = impl();
    for (const FakeM2mNode &n : im.nodes) {
        if ("/dev/" + n.name != path)
            continue;
        // The eventfd supplies a real, unique descriptor number; it is a key into `open` and is
        // not read or written.
        const int fd = eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            return -1;
        std::lock_guard<std::mutex> lock(im.mutex);
        auto d = std::make_unique<OpenNode>();
        d->node = &n;
        d->out.type = n.mplane ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE : V4L2_BUF_TYPE_VIDEO_OUTPUT;
        d->cap.type = n.mplane ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
        d->cap_w = n.initial_width;
        d->cap_h = n.initial_height;
        im.open[fd] = std::move(d);
        im.counters.open_fds++;
        return fd;
    }
    return kernel_system_interface.open(path, flags, mode);
}

int fake_close(int fd)
{
    FakeM2mDevice::Impl &im = impl();
    {
        std::lock_guard<std::mutex> lock(im.mutex);
        // The entries go before the real close. Once the number is free, another thread may be
        // given it again, and a late erase would remove that thread's entry.
        auto it = im.open.find(fd);
        if (it != im.open.end()) {
            im.free_buffers(it->second->out);
            im.free_buffers(it->second->cap);
            im.open.erase(it);
            im.counters.open_fds--;
        }
        auto ex = std::find(im.exported.begin(), im.exported.end(), fd);
        if (ex != im.exported.end()) {
            im.exported.erase(ex);
            im.counters.exported_fds--;
        }
    }
    return ::close(fd);
}

// Serves requests on open nodes and answers any request on an exported buffer with success;
// everything else goes to the system.
int fake_ioctl(int fd, unsigned long request, void *arg)
{
    FakeM2mDevice::Impl &im = impl();
    std::lock_guard<std::mutex> lock(im.mutex);
    OpenNode *d = node_of(fd);
    if (!d) {
        if (std::find(im.exported.begin(), im.exported.end(), fd) != im.exported.end())
            return 0; // dma-buf CPU-access sync on an exported buffer
        return kernel_system_interface.ioctl(fd, request, arg);
    }
    return im.ioctl(*d, request, arg);
}

void *fake_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    FakeM2mDevice::Impl &im = impl();
    std::lock_guard<std::mutex> lock(im.mutex);
    OpenNode *d = node_of(fd);
    int target = fd;
    off_t target_offset = offset;
    // A node's own descriptor cannot be mapped, so the offset from cookie() is translated into the
    // memfd of the plane and the mapping starts at its beginning.
    if (d) {
        const uint32_t n = uint32_t(offset >> kPageShift);
        const uint32_t plane = n % VIDEO_MAX_PLANES, index = (n / VIDEO_MAX_PLANES) % 64;
        FakeQueue &q = n / VIDEO_MAX_PLANES >= 64 ? d->out : d->cap;
        if (index >= q.buffers.size() || plane >= uint32_t(q.buffers[index].planes) || length > q.buffers[index].length[plane]) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        target = q.buffers[index].memfd[plane];
        target_offset = 0;
    }
    void *p = ::mmap(addr, length, prot, flags, target, target_offset);
    if (p != MAP_FAILED) {
        // Mappings of other descriptors made through the seam are counted too, so live_mappings
        // covers exported buffers as well.
        im.mappings[p] = length;
        im.counters.live_mappings++;
    }
    return p;
}

int fake_munmap(void *addr, size_t length)
{
    FakeM2mDevice::Impl &im = impl();
    {
        std::lock_guard<std::mutex> lock(im.mutex);
        // Forgotten before the real unmap, because the address may be reused by another thread's
        // mapping straight afterwards.
        if (im.mappings.erase(addr))
            im.counters.live_mappings--;
    }
    return ::munmap(addr, length);
}

// Answers at once, ignoring the timeout, when the set holds at least one fake node; other
// descriptors in it are skipped. Without a fake node the system polls, with the lock already
// released so that a long wait blocks nobody.
int fake_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    FakeM2mDevice::Impl &im = impl();
    {
        std::lock_guard<std::mutex> lock(im.mutex);
        bool any_fake = false;
        int ready = 0;
        for (nfds_t i = 0; i < nfds; i++) {
            OpenNode *d = node_of(fds[i].fd);
            if (!d)
                continue;
            any_fake = true;
            fds[i].revents = im.revents(*d, fds[i].events);
            if (fds[i].revents)
                ready++;
        }
        // The device works synchronously: what is not ready now never becomes ready by waiting.
        if (any_fake)
            return ready;
    }
    return kernel_system_interface.poll(fds, nfds, timeout_ms);
}

int fake_list(const char *dir, void (*visit)(void *, const char *), void *opaque)
{
    if (strcmp(dir, "/dev") != 0)
        return kernel_system_dir_interface.list(dir, visit, opaque);
    // A listing of /dev shows the fake nodes alone, so real devices on the machine cannot
    // influence a test.
    for (const FakeM2mNode &n : impl().nodes)
        visit(opaque, n.name.c_str());
    return 0;
}

} // namespace

// Copies the system interface and overrides the entries to be emulated, so the rest keeps working.
// The nodes and g_impl are in place before the hooks go live. A second instance throws before
// touching the first one's state.
FakeM2mDevice::FakeM2mDevice(std::vector<FakeM2mNode> nodes) : impl_(std::make_unique<Impl>())
{
    if (g_impl)
        throw std::logic_error("one fake m2m device set at a time");
    impl_->nodes = std::move(nodes);
    impl_->iface = kernel_system_interface;
    impl_->iface.open = fake_open;
    impl_->iface.close = fake_close;
    impl_->iface.ioctl = fake_ioctl;
    impl_->iface.mmap = fake_mmap;
    impl_->iface.munmap = fake_munmap;
    impl_->iface.poll = fake_poll;
    impl_->dir.list = fake_list;
    g_impl = impl_.get();
    kernel_set_interface(&impl_->iface);
    kernel_set_dir_interface(&impl_->dir);
}

// The interfaces live inside impl_ and are withdrawn before anything is freed. Nodes the test left
// open are closed here; exported descriptors remain the caller's to close.
FakeM2mDevice::~FakeM2mDevice()
{
    kernel_set_interface(nullptr);
    kernel_set_dir_interface(nullptr);
    for (auto &entry : impl_->open) {
        impl_->free_buffers(entry.second->out);
        impl_->free_buffers(entry.second->cap);
        ::close(entry.first);
    }
    g_impl = nullptr;
}

FakeM2mStats FakeM2mDevice::stats() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

std::vector<std::vector<uint8_t>> FakeM2mDevice::decoder_inputs() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->inputs;
}

// Looks through the open nodes in descriptor order and returns the first stored value. Controls
// vanish when their node is closed, and 0 may mean either unset or set to 0.
int FakeM2mDevice::control(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto &entry : impl_->open) {
        auto it = entry.second->ctrls.find(id);
        if (it != entry.second->ctrls.end())
            return it->second;
    }
    return 0;
}

void FakeM2mDevice::set_dqbuf_fault(DqbufFault fault)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fault = fault;
}

// Turning this off does not run the device; waiting buffers move on at the next queueing,
// streaming change or command.
void FakeM2mDevice::set_never_answers(bool never)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->never_answers = never;
}

void FakeM2mDevice::fail_next_qbuf(int err)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->qbuf_error = err;
}

// Builds the format that decode_one() reads. Sizes go out low byte first in 16 bits (1920 as 0x80,
// 0x07), so neither may exceed 65535. An empty picture gives the nine header bytes alone, as
// opaque nodes use it.
std::vector<uint8_t> FakeM2mDevice::encode_picture(int width, int height, const std::vector<uint8_t> &i420, bool key)
{
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(uint8_t(width));
    out.push_back(uint8_t(width >> 8));
    out.push_back(uint8_t(height));
    out.push_back(uint8_t(height >> 8));
    out.push_back(key ? 1 : 0);
    const std::vector<uint8_t> body = rle_encode(i420);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Draws a repeatable I420 picture: luma in 8x8 blocks, modulo 256, and flat chroma. For seed 1 the
// pixel at x = 20, y = 9 is (2 + 1 + 1) * 16 = 64, with U at 65 and V at 191. Different U and V
// values make swapped chroma planes show up in a comparison.
std::vector<uint8_t> FakeM2mDevice::test_picture(int width, int height, int seed)
{
    std::vector<uint8_t> pic(size_t(width) * size_t(height) * 3 / 2);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pic[size_t(y) * size_t(width) + size_t(x)] = uint8_t((x / 8 + y / 8 + seed) * 16);
    const size_t luma = size_t(width) * size_t(height);
    std::fill(pic.begin() + long(luma), pic.begin() + long(luma + luma / 4), uint8_t(64 + seed));
    std::fill(pic.begin() + long(luma + luma / 4), pic.end(), uint8_t(192 - seed));
    return pic;
}

} // namespace zm::fake

/*
 * Emulates a V4L2 stateless HEVC decoder with the media request API inside the test process, by
 * putting its own open, ioctl, mmap and poll functions into the kernel interface the decoder
 * calls. A caller allocates a request, queues a source buffer and sets controls with that
 * request's descriptor, then queues the request. That last ioctl does the whole decode
 * synchronously in process(), which fills a capture buffer and signals eventfds that poll can see.
 * All state sits in one Impl, which the hook functions reach through g_impl and guard with a
 * single mutex.
 */
#include "tests/fakes/fake_request.h"

#include <linux/dma-buf.h>
#include <linux/media.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/fakes/fake_hevc_rewrite.h"
#include "util/hw/kernel.h"

#ifdef ZM_FAKE_HEVC_DECODES
#include <libde265/de265.h>
#endif

namespace zm::fake {

namespace {

// What a descriptor handed out by the device stands for. ioctl() picks the handler by it, and
// fake_poll() and fake_mmap() treat only certain kinds specially.
enum class Kind { Media, Video, Request, Dmabuf };

// State behind one request descriptor. It collects controls and one source buffer, is frozen once
// queued, and can be filled again only after a reinit resets the whole struct.
struct Request {
    bool queued = false;
    bool complete = false;
    int src = -1; // the source buffer queued in it
    std::map<uint32_t, std::vector<uint8_t>> controls;
};

// One buffer slot of a queue. A capture buffer can receive a picture while queued is set and done
// is not; dequeueing or stopping the stream clears both.
struct Buffer {
    int memfd = -1;
    size_t length = 0;
    int memfd2 = -1; // the chroma plane's of a format of one buffer a plane
    size_t length2 = 0;
    bool queued = false;
    bool done = false;
    uint32_t flags = 0;
    uint32_t bytesused = 0;
    timeval timestamp{};
};

// One direction of the device. done_order lists buffer indices in order of completion, which need
// not be index order, and dequeueing takes from its front.
struct Queue {
    uint32_t memory = V4L2_MEMORY_MMAP;
    std::vector<Buffer> bufs;
    std::vector<int> done_order;
    bool streaming = false;
};

constexpr uint32_t kNC12 = v4l2_fourcc('N', 'C', '1', '2');
constexpr uint32_t kNC30 = v4l2_fourcc('N', 'C', '3', '0');
constexpr uint32_t kNc12 = v4l2_fourcc('N', 'c', '1', '2'); // one buffer a plane
constexpr uint32_t kNc30 = v4l2_fourcc('N', 'c', '3', '0');
constexpr off_t kSecondPlane = 128; // mmap slots of second planes
// Bytes across one column of the sand layouts; sizes and sample addresses are built from whole
// columns.
constexpr uint32_t kColumn = 128;
// Slots 0 to 63 are source buffers, 64 to 127 capture buffers, and 128 more selects a second
// plane. The highest offset is 255 << 24 = 4278190080, which still fits the 32-bit offset fields
// of v4l2_buffer.
constexpr off_t kMapStride = 1 << 24; // mmap offsets: queue * 64 + index, times this

// Accepts the single-planar and multi-planar capture types; whichever type is left is treated as
// the source side.
bool is_capture(uint32_t type)
{
    return type == V4L2_BUF_TYPE_VIDEO_CAPTURE || type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
}

// Nanoseconds identify a picture throughout: as the decoder's PTS, as the input of the flat test
// luma and in the completed list. One second and 500 microseconds give 1000500000.
uint64_t ns_of(const timeval &tv) { return uint64_t(tv.tv_sec) * 1000000000u + uint64_t(tv.tv_usec) * 1000u; }

} // namespace

// Each entry gives the id, the element size, the array limit (0 for no array), then the smallest
// and largest value. Size 4 without an array limit marks a plain integer that is range-checked;
// the entry point offsets also have size 4, but their limit of 256 makes them a payload.
std::vector<FakeRequestControl> FakeRequestConfig::default_controls()
{
    return {
        {V4L2_CID_STATELESS_HEVC_SPS, 40},
        {V4L2_CID_STATELESS_HEVC_PPS, 64},
        {V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, 280, 64},
        {V4L2_CID_STATELESS_HEVC_SCALING_MATRIX, 1000},
        {V4L2_CID_STATELESS_HEVC_DECODE_PARAMS, 328},
        {V4L2_CID_STATELESS_HEVC_DECODE_MODE, 4, 0, V4L2_STATELESS_HEVC_DECODE_MODE_SLICE_BASED,
         V4L2_STATELESS_HEVC_DECODE_MODE_FRAME_BASED},
        {V4L2_CID_STATELESS_HEVC_START_CODE, 4, 0, V4L2_STATELESS_HEVC_START_CODE_NONE,
         V4L2_STATELESS_HEVC_START_CODE_ANNEX_B},
        {V4L2_CID_STATELESS_HEVC_ENTRY_POINT_OFFSETS, 4, 256},
    };
}

// The device's whole state and its ioctl handlers. The handlers expect the mutex to be held
// already, by ioctl() or by the hook functions further down.
struct FakeRequestDevice::Impl {
    FakeRequestConfig config;
    mutable std::mutex mutex;
    // Descriptors the device has issued and not yet seen closed. fake_mmap() and fake_poll() leave
    // others to the real calls, while ioctl() answers them with EBADF.
    std::map<int, Kind> open;
    std::map<int, Request> requests;
    // Values set without a request. current() falls back to them when a request does not carry the
    // control itself.
    std::map<uint32_t, std::vector<uint8_t>> device_controls;
    // The latest accepted bytes of each control, whether set on a request or on the device, kept
    // for control().
    std::map<uint32_t, std::vector<uint8_t>> last;
    FakeRequestStats counters;
    bool stick = false;
    // One-shot: the next picture to finish gets the error flag and clears this.
    bool fail_picture = false;
    bool polls_fail = false;
    Queue out, cap;
    uint32_t width = 0, height = 0, pitch = 0, cap_size = 0;
    uint32_t cap_format = V4L2_PIX_FMT_NV12; // pitch is the column height for the sand layouts
    uint32_t cap_size2 = 0;                  // the chroma buffer's, with one buffer a plane
    uint32_t src_size = 0;
    int video_event = -1; // readable while a capture buffer waits to be dequeued
    int held = -1;        // capture buffer kept for the next request (hold flag)
    std::vector<uint8_t> held_data; // the slices of a held picture so far
    // Copies of the requests that make up the picture in progress. The first one supplies the
    // controls when the picture is decoded as a whole.
    std::vector<Request> held_requests;
    std::vector<uint64_t> completed;
    // Live mappings of device buffers by address, so that fake_munmap() counts down only for
    // those.
    std::map<void *, size_t> mappings;
#ifdef ZM_FAKE_HEVC_DECODES
    // Created at the first decode and kept between pictures, since later pictures may refer to
    // earlier ones.
    de265_decoder_context *de265 = nullptr;
#endif
    std::vector<uint8_t> pushed_sps, pushed_pps; // the rebuilt sets last given to the decoder
    KernelInterface iface{};
    KernelMediaInterface media{};

    // Null means the device does not offer the control, which callers turn into EINVAL.
    const FakeRequestControl *find(uint32_t id) const
    {
        for (const FakeRequestControl &c : config.controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    int new_fd(Kind kind)
    {
        // A real eventfd lets the real poll() work on it. It must be non-blocking: draining one
        // whose counter is zero would otherwise hang with the mutex held.
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            return -1;
        open[fd] = kind;
        counters.open_fds++;
        return fd;
    }

    int media_ioctl(int fd, unsigned long request, void *arg)
    {
        switch (request) {
        case MEDIA_IOC_DEVICE_INFO: {
            if (config.device_info_fails)
                return errno = EIO, -1;
            auto *info = static_cast<media_device_info *>(arg);
            *info = {};
            snprintf(info->driver, sizeof info->driver, "zm-fake-request");
            info->driver_version = 0x060800;
            return 0;
        }
        case MEDIA_IOC_G_TOPOLOGY: {
            auto *topo = static_cast<media_v2_topology *>(arg);
            // Follows the two-call pattern: a null pointer just returns the count, a pointer with
            // enough room gets the entry, and one with too little room gets ENOSPC.
            const uint32_t have = config.no_interfaces ? 0 : 1;
            if (topo->ptr_interfaces && topo->num_interfaces >= have && have) {
                auto *intf = reinterpret_cast<media_v2_interface *>(uintptr_t(topo->ptr_interfaces));
                intf[0] = {};
                intf[0].id = 1;
                intf[0].intf_type = MEDIA_INTF_T_V4L_VIDEO;
                intf[0].devnode.major = config.major;
                intf[0].devnode.minor = config.minor;
            } else if (topo->ptr_interfaces && topo->num_interfaces < have) {
                return errno = ENOSPC, -1;
            }
            topo->num_interfaces = have;
            return 0;
        }
        case MEDIA_IOC_REQUEST_ALLOC: {
            const int rfd = new_fd(Kind::Request);
            if (rfd < 0)
                return -1;
            requests[rfd] = {};
            counters.requests_alloc++;
            *static_cast<int *>(arg) = rfd;
            return 0;
        }
        default: (void)fd; return errno = ENOTTY, -1;
        }
    }

    int request_ioctl(int fd, unsigned long request)
    {
        // The entry exists, because request descriptors enter and leave both maps, open and
        // requests, under the same lock.
        Request &r = requests[fd];
        switch (request) {
        case MEDIA_REQUEST_IOC_QUEUE:
            if (r.queued)
                return errno = EBUSY, -1;
            if (r.controls.empty())
                return errno = ENOENT, -1; // the kernel wants something in a request
            if (r.src < 0)
                return errno = ENOENT, -1;
            // These have to be in the request itself; a value set on the device does not count,
            // unlike in current().
            for (uint32_t id : {V4L2_CID_STATELESS_HEVC_SPS, V4L2_CID_STATELESS_HEVC_PPS,
                                V4L2_CID_STATELESS_HEVC_DECODE_PARAMS})
                if (!r.controls.count(id))
                    return errno = ENOENT, -1; // the driver's request validation
            r.queued = true;
            counters.requests_queued++;
            // Processing ends before the ioctl returns, so a completed request is ready to poll at
            // once. When requests stick, it stays queued and incomplete, and a reinit then fails
            // with EBUSY.
            if (!stick)
                process(fd, r);
            return 0;
        case MEDIA_REQUEST_IOC_REINIT:
            if (r.queued && !r.complete)
                return errno = EBUSY, -1;
            // The reset and the drain belong together. If the eventfd kept its count, the next
            // poll on the reused request would report completion before it was queued.
            r = {};
            uint64_t drain;
            (void)!read(fd, &drain, sizeof drain);
            return 0;
        default: return errno = ENOTTY, -1;
        }
    }

    // The request's own value wins over the device's. Null means the control was set in neither
    // place.
    const std::vector<uint8_t> *current(const Request &r, uint32_t id) const
    {
        auto it = r.controls.find(id);
        if (it != r.controls.end())
            return &it->second;
        auto dev = device_controls.find(id);
        return dev == device_controls.end() ? nullptr : &dev->second;
    }

    // The slices start where the slice parameters say: a start code when one is wanted, a NAL
    // header of a slice type, and bit sizes inside the bytes queued.
    void check_slices(const Request &r, const uint8_t *data, size_t bytes)
    {
        const std::vector<uint8_t> *mode = current(r, V4L2_CID_STATELESS_HEVC_START_CODE);
        const bool annex_b = mode && mode->size() >= 4 && (*mode)[0] == V4L2_STATELESS_HEVC_START_CODE_ANNEX_B;
        const std::vector<uint8_t> *sp = current(r, V4L2_CID_STATELESS_HEVC_SLICE_PARAMS);
        // Length of the 00 00 01 start code that precedes the NAL header in Annex B mode.
        const size_t lead = annex_b ? 3 : 0;
        // The size test comes first and stops the evaluation early, so the bytes read here and in
        // the next check exist.
        bool ok = bytes > lead + 2 && (!annex_b || (data[0] == 0 && data[1] == 0 && data[2] == 1));
        // The NAL type is the six bits above the lowest bit of the first header byte. 0x26 gives
        // 19, a slice, and passes; 0x40 gives 32, a parameter set, and fails.
        ok = ok && ((data[lead] >> 1) & 0x3F) <= 21;
        if (ok && sp && r.controls.count(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS)) {
            // Looks at the first entry only. bit_size is compared with the offset in bits, so it
            // must reach past it: with an offset of 2 in a 10-byte buffer, values from 17 to 80
            // pass.
            const auto *p = reinterpret_cast<const v4l2_ctrl_hevc_slice_params *>(sp->data());
            ok = p->data_byte_offset < bytes && p->bit_size <= bytes * 8 &&
                 p->data_byte_offset * 8 < p->bit_size;
        }
        // Adding the flag and its inverse counts each check in exactly one of the two counters.
        counters.slices_checked += ok;
        counters.bad_slices += !ok;
    }

    bool two_planes() const { return cap_format == kNc12 || cap_format == kNc30; }
    bool packed10() const { return cap_format == kNC30 || cap_format == kNc30; }
    bool sand() const { return cap_format == kNC12 || packed10() || two_planes(); }
    // Columns of a sand picture `w` samples wide (10-bit: three samples in each 32-bit word).
    uint32_t columns(uint32_t w) const
    {
        // At 1920 samples, 8 bits need 1920 bytes or 15 columns, while 10 bits need 640 words,
        // 2560 bytes or 20 columns. Both divisions round up.
        const uint32_t row_bytes = packed10() ? (w + 2) / 3 * 4 : w;
        return (row_bytes + kColumn - 1) / kColumn;
    }

    // Sample k of row y of plane 0 (luma) or 1 (interleaved chroma) in the capture layout.
    void put(std::vector<uint8_t> &pic, int plane, int k, int y, unsigned v) const
    {
        if (!sand()) {
            // Chroma rows follow directly after height luma rows and share their pitch.
            const size_t row = size_t(pitch) * (size_t(y) + (plane ? height : 0));
            if (cap_format == V4L2_PIX_FMT_P010) {
                // P010 keeps the ten bits at the top of a little-endian 16-bit word: 0x3FF is
                // stored as C0 FF.
                pic[row + 2 * size_t(k)] = uint8_t(v << 6);
                pic[row + 2 * size_t(k) + 1] = uint8_t(v >> 2);
            } else {
                pic[row + size_t(k)] = uint8_t(v);
            }
            return;
        }
        // Byte position of the sample in its row. In the packed layouts, sample 100 lies in word
        // 33, so at byte 132, which is byte 4 of the second column.
        const size_t x = packed10() ? size_t(k / 3) * 4 : size_t(k);
        // One buffer: columns of luma rows then chroma rows; else a buffer of columns a plane.
        const size_t column_rows = two_planes() ? (plane ? height / 2 : height) : pitch;
        // The two-buffer layouts are also built in one vector, with chroma starting at cap_size;
        // take_picture() cuts it there when writing the buffers.
        const size_t base = two_planes() && plane ? cap_size : 0;
        const size_t row = two_planes() || !plane ? size_t(y) : size_t(y) + height;
        // Skips the whole columns before this one, then the rows above, then the bytes to the
        // left. With 1632 rows a column, x = 132 and row 2 give 128 * 1632 + 2 * 128 + 4 = 209156.
        const size_t at = base + x / kColumn * kColumn * column_rows + row * kColumn + x % kColumn;
        if (!packed10()) {
            pic[at] = uint8_t(v);
            return;
        }
        // Three samples share a word and are merged with OR, so the picture must start zeroed and
        // each sample may be put only once. Sample 100 is the middle one and is shifted by 10.
        uint32_t word;
        memcpy(&word, &pic[at], 4);
        word |= (v & 0x3FF) << (10 * (k % 3));
        memcpy(&pic[at], &word, 4);
    }

    void write_picture(Buffer &b, uint64_t ts)
    {
        std::vector<uint8_t> pic(size_t(pitch) * height * 3 / 2, 128);
        memset(pic.data(), FakeRequestDevice::luma_of(ts), size_t(pitch) * height);
        (void)!pwrite(b.memfd, pic.data(), std::min(pic.size(), b.length), 0);
    }

    // The slice NAL units of a source buffer: split at start codes, or by the slice parameters.
    std::vector<std::pair<size_t, size_t>> split_slices(const Request &r, const uint8_t *data, size_t bytes)
    {
        std::vector<std::pair<size_t, size_t>> out;
        const std::vector<uint8_t> *mode = current(r, V4L2_CID_STATELESS_HEVC_START_CODE);
        if (mode && mode->size() >= 4 && (*mode)[0] == V4L2_STATELESS_HEVC_START_CODE_ANNEX_B) {
            std::vector<size_t> starts;
            // Records where each NAL unit begins, just after its start code. Bytes before the
            // first start code are dropped, and data without one gives an empty list.
            for (size_t i = 0; i + 3 <= bytes; i++)
                if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
                    starts.push_back(i + 3);
            for (size_t k = 0; k < starts.size(); k++) {
                // A slice ends where the next start code begins. Start codes at 0 and 10 give
                // starts 3 and 13, so the first slice is 7 bytes from offset 3.
                size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes;
                out.push_back({starts[k], end - starts[k]});
            }
            return out;
        }
        // Reads the request's own controls rather than current(), so that process() can remove the
        // slice parameters and have the data taken as one piece here.
        auto sp = r.controls.find(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS);
        if (sp == r.controls.end()) {
            out.push_back({0, bytes});
            return out;
        }
        const auto *p = reinterpret_cast<const v4l2_ctrl_hevc_slice_params *>(sp->second.data());
        const size_t n = sp->second.size() / sizeof *p;
        size_t pos = 0;
        for (size_t i = 0; i < n && pos < bytes; i++) {
            // Rounds bits up to bytes, so 81 bits take 11, and never runs past the data. The last
            // entry takes whatever is left.
            const size_t len = i + 1 == n ? bytes - pos : std::min<size_t>((p[i].bit_size + 7) / 8, bytes - pos);
            out.push_back({pos, len});
            pos += len;
        }
        return out;
    }

#ifdef ZM_FAKE_HEVC_DECODES
    // Writes a decoded picture into capture buffer `c` in the capture format; false for another
    // picture or one of another depth.
    bool take_picture(const de265_image *img, Buffer &c, uint64_t ts)
    {
        const int bits = de265_get_bits_per_pixel(img, 0);
        const bool deep = cap_format == V4L2_PIX_FMT_P010 || packed10();
        // The PTS is the source timestamp pushed with the slices, so it singles out this request's
        // picture among those the decoder outputs.
        if (uint64_t(de265_get_image_PTS(img)) != ts || bits != (deep ? 10 : 8))
            return false;
        // Zero-filled because put() merges packed samples with OR. It covers both buffers of the
        // two-buffer layouts.
        std::vector<uint8_t> pic(size_t(cap_size) + cap_size2, 0);
        // Copies only the area common to the decoded picture and the negotiated format; samples
        // outside it stay zero.
        const int w = std::min<int>(de265_get_image_width(img, 0), int(width));
        const int h = std::min<int>(de265_get_image_height(img, 0), int(height));
        int strides[3];
        const uint8_t *planes[3];
        for (int i = 0; i < 3; i++)
            planes[i] = de265_get_image_plane(img, i, &strides[i]);
        auto sample = [&](int plane, int x, int y) -> unsigned {
            const uint8_t *row = planes[plane] + size_t(y) * size_t(strides[plane]);
            // Deep samples come as two bytes, low byte first; x counts samples, hence the
            // doubling.
            return deep ? unsigned(row[2 * x] | row[2 * x + 1] << 8) : row[x];
        };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                put(pic, 0, x, y, sample(0, x, y));
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++) {
                // The decoder's separate chroma planes are interleaved: column 5 goes to samples
                // 10 and 11 of the chroma row.
                put(pic, 1, 2 * x, y, sample(1, x, y));
                put(pic, 1, 2 * x + 1, y, sample(2, x, y));
            }
        (void)!pwrite(c.memfd, pic.data(), std::min<size_t>(cap_size, c.length), 0);
        if (c.memfd2 >= 0)
            (void)!pwrite(c.memfd2, pic.data() + cap_size, std::min<size_t>(cap_size2, c.length2), 0);
        return true;
    }
#endif

    // Decodes the request's slices; false when the decoder gave no picture.
    bool decode_picture(const Request &r, const uint8_t *data, size_t bytes, Buffer &c, uint64_t ts)
    {
#ifdef ZM_FAKE_HEVC_DECODES
        const std::vector<uint8_t> *sps_c = current(r, V4L2_CID_STATELESS_HEVC_SPS);
        const std::vector<uint8_t> *pps_c = current(r, V4L2_CID_STATELESS_HEVC_PPS);
        const std::vector<uint8_t> *sm = current(r, V4L2_CID_STATELESS_HEVC_SCALING_MATRIX);
        // The bytes are copied into structs below, so their sizes must match exactly; a mismatch
        // ends up as a failed picture.
        if (!sps_c || !pps_c || sps_c->size() != sizeof(v4l2_ctrl_hevc_sps) ||
            pps_c->size() != sizeof(v4l2_ctrl_hevc_pps))
            return false;
        v4l2_ctrl_hevc_sps sps;
        v4l2_ctrl_hevc_pps pps;
        memcpy(&sps, sps_c->data(), sizeof sps);
        memcpy(&pps, pps_c->data(), sizeof pps);
        v4l2_ctrl_hevc_scaling_matrix matrix;
        // A matrix counts only if this request carries it; one left on the device is ignored.
        const bool has_matrix = sm && sm->size() == sizeof matrix && r.controls.count(V4L2_CID_STATELESS_HEVC_SCALING_MATRIX);
        if (has_matrix)
            memcpy(&matrix, sm->data(), sizeof matrix);
        if (!de265)
            de265 = de265_new_decoder();
        if (!de265)
            return false;
        // The source buffers hold slices only, so the parameter sets the decoder needs are rebuilt
        // from the controls.
        const std::vector<uint8_t> new_sps = hevc_rewrite_sps(sps, has_matrix ? &matrix : nullptr);
        const std::vector<uint8_t> new_pps = hevc_rewrite_pps(pps, sps.seq_parameter_set_id);
        // Sent just when something changed. The VPS goes first because the SPS refers to it, as
        // the PPS in turn refers to the SPS.
        if (new_sps != pushed_sps || new_pps != pushed_pps) {
            const std::vector<uint8_t> vps = hevc_rewrite_vps(sps);
            de265_push_NAL(de265, vps.data(), int(vps.size()), 0, nullptr);
            de265_push_NAL(de265, new_sps.data(), int(new_sps.size()), 0, nullptr);
            de265_push_NAL(de265, new_pps.data(), int(new_pps.size()), 0, nullptr);
            pushed_sps = new_sps;
            pushed_pps = new_pps;
        }
        // The timestamp travels with each slice as its PTS, which take_picture() later compares.
        for (const auto &slice : split_slices(r, data, bytes))
            de265_push_NAL(de265, data + slice.first, int(slice.second), de265_PTS(ts), nullptr);
        // Marks the picture as complete, so the decoder need not wait for the next one's first
        // slice to finish it.
        de265_push_end_of_frame(de265);
        bool written = false;
        int more = 1;
        // Bounded: a decoder that makes no progress must not hang the device.
        for (int round = 0; more && round < 100000; round++) {
            const de265_error err = de265_decode(de265, &more);
            // Takes out every picture that is ready, also those with another timestamp, which
            // take_picture() refuses. One match is enough for success.
            while (const de265_image *img = de265_get_next_picture(de265))
                written |= take_picture(img, c, ts);
            // Needing more input is the normal end, as all slices were pushed above; a real error
            // ends the loop too.
            if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA || (!de265_isOK(err) && err != DE265_OK))
                break;
        }
        return written;
#else
        (void)r, (void)data, (void)bytes, (void)c, (void)ts;
        // Without the decoder library a picture cannot be decoded, so process() flags the capture
        // buffer with an error.
        return false;
#endif
    }

    // What the hardware does with a queued request: decode its slices into the next capture
    // buffer (or the one held from the last request of the picture).
    void process(int fd, Request &r)
    {
        Buffer &src = out.bufs[size_t(r.src)];
        // Only the bytes the caller declared as used are read. For imported memory, memfd is the
        // device's own duplicate of the caller's dma-buf.
        std::vector<uint8_t> data(src.bytesused);
        (void)!pread(src.memfd, data.data(), data.size(), 0);
        check_slices(r, data.data(), data.size());
        // A held buffer comes first, so that further slices of a picture land in the same place;
        // otherwise the lowest-numbered free one is taken. With none free, the source and the
        // request still complete but no picture is delivered.
        int dst = held;
        for (size_t i = 0; dst < 0 && i < cap.bufs.size(); i++)
            if (cap.bufs[i].queued && !cap.bufs[i].done)
                dst = int(i);
        src.done = true;
        out.done_order.push_back(r.src);
        if (dst >= 0) {
            Buffer &c = cap.bufs[size_t(dst)];
            // The copied timestamp is what lets the caller match a dequeued picture to its source.
            c.timestamp = src.timestamp;
            bool ok = true;
            if (config.decode) {
                // Slices are gathered until the picture's last request arrives, the one without
                // the hold flag.
                held_data.insert(held_data.end(), data.begin(), data.end());
                held_requests.push_back(r);
            }
            if (src.flags & V4L2_BUF_FLAG_M2M_HOLD_CAPTURE_BUF) {
                // The buffer stays out of done_order and raises no event, so it cannot be dequeued
                // before the picture is finished.
                held = dst;
            } else {
                held = -1;
                if (config.decode) {
                    // A picture held over several requests is decoded from all of them at once.
                    Request whole = held_requests.front();
                    // The first request's slice parameters describe only its own slices, not the
                    // joined data, so split_slices() must not use them.
                    if (held_requests.size() > 1)
                        whole.controls.erase(V4L2_CID_STATELESS_HEVC_SLICE_PARAMS);
                    ok = decode_picture(held_requests.size() > 1 ? whole : r, held_data.data(),
                                        held_data.size(), c, ns_of(src.timestamp));
                    held_data.clear();
                    held_requests.clear();
                } else if (!config.opaque) {
                    write_picture(c, ns_of(src.timestamp));
                }
                c.done = true;
                // A failed picture is still delivered, flagged with an error, and still counts as
                // completed.
                c.flags = fail_picture || !ok ? V4L2_BUF_FLAG_ERROR : 0;
                fail_picture = false;
                cap.done_order.push_back(dst);
                completed.push_back(ns_of(src.timestamp));
                // Makes the video descriptor readable. The counter adds up over several pictures
                // until dequeue_buffer() drains it.
                uint64_t one = 1;
                (void)!write(video_event, &one, sizeof one);
            }
        }
        // Permits a reinit. The write makes the request's eventfd readable, which fake_poll()
        // reports as POLLPRI.
        r.complete = true;
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }

    // Element counts and sizes as the kernel's control framework checks them.
    int check_control(const v4l2_ext_control &c, const FakeRequestControl &def)
    {
        // A plain integer travels in the value field itself, so there is no payload to measure.
        if (def.elem_size == 4 && !def.dims0) {
            if (c.value < def.minimum || c.value > def.maximum)
                return ERANGE;
            return 0;
        }
        // A payload must be a whole number of elements. Arrays may be shorter than their limit:
        // 560 bytes of slice parameters are two entries of 280.
        if (!c.ptr || !c.size || c.size % def.elem_size)
            return EINVAL;
        const uint32_t elems = c.size / def.elem_size;
        if (elems > (def.dims0 ? def.dims0 : 1))
            return EINVAL;
        if (def.id == V4L2_CID_STATELESS_HEVC_DECODE_PARAMS) {
            const auto *p = static_cast<const v4l2_ctrl_hevc_decode_params *>(c.ptr);
            if (p->num_active_dpb_entries > V4L2_HEVC_DPB_ENTRIES_NUM_MAX ||
                p->num_poc_st_curr_before > V4L2_HEVC_DPB_ENTRIES_NUM_MAX ||
                p->num_poc_st_curr_after > V4L2_HEVC_DPB_ENTRIES_NUM_MAX ||
                p->num_poc_lt_curr > V4L2_HEVC_DPB_ENTRIES_NUM_MAX)
                return EINVAL;
        }
        if (def.id == V4L2_CID_STATELESS_HEVC_SLICE_PARAMS) {
            const auto *p = static_cast<const v4l2_ctrl_hevc_slice_params *>(c.ptr);
            // These fields hold a count minus one, so reaching the limit is already too much,
            // whereas the plain counts above may equal it.
            for (uint32_t i = 0; i < elems; i++)
                if (p[i].num_ref_idx_l0_active_minus1 >= V4L2_HEVC_DPB_ENTRIES_NUM_MAX ||
                    p[i].num_ref_idx_l1_active_minus1 >= V4L2_HEVC_DPB_ENTRIES_NUM_MAX ||
                    p[i].slice_type > V4L2_HEVC_SLICE_TYPE_I)
                    return EINVAL;
        }
        return 0;
    }

    int set_controls(v4l2_ext_controls *ec)
    {
        // Values go to the device unless the call names a request, which must be open and not yet
        // queued.
        std::map<uint32_t, std::vector<uint8_t>> *target = &device_controls;
        if (ec->which == V4L2_CTRL_WHICH_REQUEST_VAL) {
            auto it = requests.find(ec->request_fd);
            if (it == requests.end() || open.count(ec->request_fd) == 0)
                return errno = EINVAL, -1;
            if (it->second.queued)
                return errno = EBUSY, -1;
            target = &it->second.controls;
        }
        // The whole set is checked before anything is stored, so a rejected call changes no value.
        // error_idx names the first control that failed.
        for (uint32_t i = 0; i < ec->count; i++) {
            const v4l2_ext_control &c = ec->controls[i];
            const FakeRequestControl *def = find(c.id);
            const int err = def ? check_control(c, *def) : EINVAL;
            if (err) {
                ec->error_idx = i;
                counters.control_rejects++;
                return errno = err, -1;
            }
        }
        for (uint32_t i = 0; i < ec->count; i++) {
            const v4l2_ext_control &c = ec->controls[i];
            std::vector<uint8_t> bytes;
            // Payload controls are copied through their pointer. Plain integers take the four
            // bytes of the value, whose first byte check_slices() and split_slices() later read as
            // the mode.
            if (c.size && c.ptr)
                bytes.assign(static_cast<const uint8_t *>(c.ptr), static_cast<const uint8_t *>(c.ptr) + c.size);
            else
                bytes.assign(reinterpret_cast<const uint8_t *>(&c.value),
                             reinterpret_cast<const uint8_t *>(&c.value) + 4);
            (*target)[c.id] = bytes;
            last[c.id] = bytes;
        }
        counters.control_sets++;
        return 0;
    }

    // The device speaks either the multi-planar or the single-planar API, and types of the other
    // kind are refused.
    bool mplane() const { return config.caps & V4L2_CAP_VIDEO_M2M_MPLANE; }

    // Settles the sizes the buffers will be allocated with and writes the adjusted values back
    // into the caller's struct, as S_FMT does.
    int set_format(v4l2_format *f)
    {
        if (V4L2_TYPE_IS_MULTIPLANAR(f->type) != mplane())
            return errno = EINVAL, -1;
        const bool mp = mplane();
        if (!is_capture(f->type)) {
            // The source size is raised to the configured floor if the caller asks for less, and
            // the result is reported back.
            src_size = std::max(mp ? f->fmt.pix_mp.plane_fmt[0].sizeimage : f->fmt.pix.sizeimage,
                                config.source_size_floor);
            if (mp)
                f->fmt.pix_mp.plane_fmt[0].sizeimage = src_size;
            else
                f->fmt.pix.sizeimage = src_size;
            return 0;
        }
        if (!out.bufs.empty() && !cap.bufs.empty())
            return errno = EBUSY, -1;
        width = mp ? f->fmt.pix_mp.width : f->fmt.pix.width;
        height = mp ? f->fmt.pix_mp.height : f->fmt.pix.height;
        const uint32_t asked = mp ? f->fmt.pix_mp.pixelformat : f->fmt.pix.pixelformat;
        const auto &list = config.capture_formats;
        // An unsupported format is replaced with the first of the list instead of failing, so the
        // caller must read back what it got. The list must not be empty, since at(0) would throw.
        cap_format = std::find(list.begin(), list.end(), asked) != list.end() ? asked : list.at(0);
        // Rounds up to whole rows of 16: 1080 becomes 1088.
        height = (height + 15) / 16 * 16;
        cap_size2 = 0;
        if (two_planes()) {
            // Two buffers a picture can be described only through the multi-planar API.
            if (!mp)
                return errno = EINVAL, -1;
            pitch = height; // the luma buffer's column height
            // For 1920x1088 at 8 bits, 15 columns make 2088960 bytes of luma and 1044480 of
            // chroma.
            cap_size = kColumn * pitch * columns(width);
            cap_size2 = kColumn * (height / 2) * columns(width);
        } else if (sand()) {
            pitch = height * 3 / 2; // column height
            // Here the column also holds the chroma rows: 1088 becomes 1632, and 15 columns make
            // 3133440 bytes, the sum of the two separate buffers.
            cap_size = kColumn * pitch * columns(width);
        } else {
            // Bytes a row, rounded up to 64: a width of 854 gives 896 in NV12 and 1728 in P010.
            pitch = (width * (cap_format == V4L2_PIX_FMT_P010 ? 2 : 1) + 63) / 64 * 64;
            cap_size = pitch * height * 3 / 2;
        }
        if (mp) {
            f->fmt.pix_mp.pixelformat = cap_format;
            f->fmt.pix_mp.width = width;
            f->fmt.pix_mp.height = height;
            f->fmt.pix_mp.num_planes = two_planes() ? 2 : 1;
            f->fmt.pix_mp.plane_fmt[0].bytesperline = pitch;
            f->fmt.pix_mp.plane_fmt[0].sizeimage = cap_size;
            f->fmt.pix_mp.plane_fmt[1].bytesperline = height / 2;
            f->fmt.pix_mp.plane_fmt[1].sizeimage = cap_size2;
        } else {
            f->fmt.pix.pixelformat = cap_format;
            f->fmt.pix.width = width;
            f->fmt.pix.height = height;
            f->fmt.pix.bytesperline = pitch;
            f->fmt.pix.sizeimage = cap_size;
        }
        return 0;
    }

    // Closes the queue's memory and resets it to defaults, which also clears the streaming state
    // and the completed list.
    void free_queue(Queue &q)
    {
        for (Buffer &b : q.bufs) {
            ::close(b.memfd);
            if (b.memfd2 >= 0)
                ::close(b.memfd2);
        }
        q = Queue{};
    }

    int request_buffers(v4l2_requestbuffers *rb)
    {
        // Filled in before any check, so a call with count 0 and no buffers allocated serves as a
        // plain query of the capabilities, whatever memory type it names.
        rb->capabilities = config.buf_caps;
        if (!rb->count && out.bufs.empty() && cap.bufs.empty())
            return 0;
        Queue &q = is_capture(rb->type) ? cap : out;
        if (q.streaming)
            return errno = EBUSY, -1;
        // Sources may be the caller's dma-bufs; pictures stay in the device's buffers.
        const bool dmabuf = rb->memory == V4L2_MEMORY_DMABUF;
        if (rb->memory != V4L2_MEMORY_MMAP &&
            !(dmabuf && !is_capture(rb->type) && (config.buf_caps & V4L2_BUF_CAP_SUPPORTS_DMABUF)))
            return errno = EINVAL, -1;
        // Old buffers go first, so a new count replaces them rather than adding to them, and 0
        // just frees them.
        free_queue(q);
        q.memory = rb->memory;
        for (uint32_t i = 0; i < rb->count; i++)
            if (add_buffer(q, is_capture(rb->type)) < 0)
                return -1;
        return 0;
    }

    int add_buffer(Queue &q, bool capture)
    {
        // Source buffers get at least 4096 bytes, even if no source format was set yet.
        const size_t length = capture ? cap_size : std::max<uint32_t>(src_size, 4096);
        Buffer b;
        b.length = length;
        if (q.memory == V4L2_MEMORY_DMABUF) {
            q.bufs.push_back(b); // memory comes with each queueing
            return 0;
        }
        // A memory file can be mapped, read, written and exported by duplicating its descriptor,
        // with all users seeing the same bytes.
        b.memfd = memfd_create("fake-request", MFD_CLOEXEC);
        if (b.memfd < 0 || ftruncate(b.memfd, off_t(length)) != 0)
            return errno = ENOMEM, -1;
        // cap_size2 is non-zero just for the two-buffer layouts, so it also tells whether a chroma
        // buffer is needed.
        if (capture && cap_size2) {
            b.memfd2 = memfd_create("fake-request", MFD_CLOEXEC);
            b.length2 = cap_size2;
            if (b.memfd2 < 0 || ftruncate(b.memfd2, off_t(cap_size2)) != 0) {
                ::close(b.memfd);
                return errno = ENOMEM, -1;
            }
        }
        q.bufs.push_back(b);
        // Records the largest number of capture buffers reached, not the current one.
        if (capture)
            counters.capture_buffers = std::max(counters.capture_buffers, int(q.bufs.size()));
        return 0;
    }

    // Adds capture buffers, streaming or not, up to the device's limit (the kernel's ENOBUFS).
    int create_buffers(v4l2_create_buffers *cb)
    {
        cb->capabilities = config.buf_caps;
        // New buffers join an existing mmap capture queue, so there must already be one with the
        // same memory type.
        if (!config.create_bufs || !is_capture(cb->format.type) || cb->memory != V4L2_MEMORY_MMAP ||
            V4L2_TYPE_IS_MULTIPLANAR(cb->format.type) != mplane() || cap.bufs.empty() ||
            cap.memory != V4L2_MEMORY_MMAP)
            return errno = EINVAL, -1;
        const uint32_t pixelformat = mplane() ? cb->format.fmt.pix_mp.pixelformat : cb->format.fmt.pix.pixelformat;
        if (pixelformat != cap_format)
            return errno = EINVAL, -1;
        // Index of the first new buffer, set before the limit is tested.
        cb->index = uint32_t(cap.bufs.size());
        // The request is granted in full or not at all: with 6 buffers and a limit of 8, asking
        // for 3 fails and adds none.
        if (cap.bufs.size() + cb->count > config.max_capture_buffers)
            return errno = ENOBUFS, -1;
        for (uint32_t i = 0; i < cb->count; i++)
            if (add_buffer(cap, true) < 0)
                return -1;
        return 0;
    }

    // A queued dma-buf must hold at least the format's buffer size; the device keeps its own
    // reference to the memory.
    int attach_dmabuf(const v4l2_buffer *b, Buffer *buf)
    {
        const int fd = mplane() ? b->m.planes[0].m.fd : b->m.fd;
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || uint64_t(st.st_size) < std::max<uint32_t>(src_size, 4096))
            return errno = EINVAL, -1;
        // The duplicate stays valid when the caller closes its own descriptor. It is made before
        // the old one is closed, so a failure leaves the buffer as it was.
        const int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0)
            return -1;
        if (buf->memfd >= 0)
            ::close(buf->memfd);
        buf->memfd = dup;
        // The real size replaces the nominal one, and queue_buffer() then checks the used bytes
        // against it.
        buf->length = size_t(st.st_size);
        return 0;
    }

    // Finds the slot a caller's struct names, or null if type, memory or index does not fit. In
    // the multi-planar API, length counts the entries of the planes array, and two are needed when
    // chroma has its own buffer. The pointer holds until the queue's vector changes.
    Buffer *buffer_of(const v4l2_buffer *b)
    {
        Queue &q = is_capture(b->type) ? cap : out;
        if (V4L2_TYPE_IS_MULTIPLANAR(b->type) != mplane() || b->memory != q.memory ||
            b->index >= q.bufs.size() ||
            (mplane() && (!b->m.planes || b->length < (q.bufs[b->index].memfd2 >= 0 ? 2u : 1u))))
            return nullptr;
        return &q.bufs[b->index];
    }

    int query_buffer(v4l2_buffer *b)
    {
        Buffer *buf = buffer_of(b);
        if (!buf)
            return errno = EINVAL, -1;
        // fake_mmap() takes this offset apart again. Capture buffer 3 is slot 67, so its offset is
        // 67 << 24 = 1124073472.
        const off_t offset = off_t((is_capture(b->type) ? 64 : 0) + b->index) * kMapStride;
        if (mplane()) {
            b->m.planes[0].length = uint32_t(buf->length);
            b->m.planes[0].m.mem_offset = uint32_t(offset);
            if (buf->memfd2 >= 0) {
                b->m.planes[1].length = uint32_t(buf->length2);
                b->m.planes[1].m.mem_offset = uint32_t(offset + kSecondPlane * kMapStride);
            }
        } else {
            b->length = uint32_t(buf->length);
            b->m.offset = uint32_t(offset);
        }
        return 0;
    }

    // Hands a buffer to the device. A source is only bound to its request here; processing waits
    // until the request itself is queued.
    int queue_buffer(v4l2_buffer *b)
    {
        Buffer *buf = buffer_of(b);
        if (!buf || buf->queued)
            return errno = EINVAL, -1;
        const bool capture = is_capture(b->type);
        const uint32_t used = mplane() ? b->m.planes[0].bytesused : b->bytesused;
        if (!capture) {
            // Source buffers of a stateless decoder go through requests only.
            if (!(b->flags & V4L2_BUF_FLAG_REQUEST_FD))
                return errno = EBADR, -1;
            // A request takes a single source buffer, and only before it is queued.
            auto it = requests.find(b->request_fd);
            if (it == requests.end() || it->second.queued || it->second.src >= 0)
                return errno = EINVAL, -1;
            // Must precede the size check, because importing the memory sets the length that the
            // check uses.
            if (out.memory == V4L2_MEMORY_DMABUF && attach_dmabuf(b, buf) < 0)
                return -1;
            if (!used || used > buf->length)
                return errno = EINVAL, -1;
            // Bound after all checks have passed, so a refused buffer leaves the request free for
            // another try.
            it->second.src = int(b->index);
        } else if (b->flags & V4L2_BUF_FLAG_REQUEST_FD) {
            return errno = EINVAL, -1;
        }
        buf->queued = true;
        buf->done = false;
        buf->flags = b->flags;
        buf->bytesused = used;
        buf->timestamp = b->timestamp;
        return 0;
    }

    int dequeue_buffer(v4l2_buffer *b)
    {
        Buffer *buf = buffer_of(b);
        (void)buf;
        Queue &q = is_capture(b->type) ? cap : out;
        // Does not wait: callers poll the video descriptor first or handle EAGAIN.
        if (q.done_order.empty())
            return errno = EAGAIN, -1;
        const int index = q.done_order.front();
        q.done_order.erase(q.done_order.begin());
        Buffer &done = q.bufs[size_t(index)];
        // Returns the slot to the caller, who may queue it again.
        done.queued = done.done = false;
        b->index = uint32_t(index);
        // Only the error flag is passed on, not the flags the buffer was queued with.
        b->flags = done.flags & V4L2_BUF_FLAG_ERROR;
        b->timestamp = done.timestamp;
        if (mplane()) {
            b->m.planes[0].bytesused = is_capture(b->type) ? cap_size : done.bytesused;
            if (done.memfd2 >= 0)
                b->m.planes[1].bytesused = cap_size2;
        } else
            b->bytesused = is_capture(b->type) ? cap_size : done.bytesused;
        // One read resets the eventfd's counter however many pictures it stands for. Reading with
        // a second picture still waiting would make poll() miss it, so it is left for the last
        // one.
        if (is_capture(b->type) && q.done_order.empty()) {
            uint64_t n;
            (void)!read(video_event, &n, sizeof n);
        }
        return 0;
    }

    int video_ioctl(unsigned long request, void *arg)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
            // This local hides the capture queue of the same name within this case.
            auto *cap = static_cast<v4l2_capability *>(arg);
            *cap = {};
            snprintf(reinterpret_cast<char *>(cap->driver), sizeof cap->driver, "zm-fake-request");
            cap->capabilities = config.caps;
            cap->device_caps = config.caps & ~V4L2_CAP_DEVICE_CAPS;
            cap->version = 0x060800;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto *d = static_cast<v4l2_fmtdesc *>(arg);
            const std::vector<uint32_t> &list =
                V4L2_TYPE_IS_OUTPUT(d->type) ? config.coded_formats : config.capture_formats;
            // An index past the end is how the caller learns that the enumeration is over.
            if (d->index >= list.size())
                return errno = EINVAL, -1;
            d->pixelformat = list[d->index];
            return 0;
        }
        case VIDIOC_S_FMT: return set_format(static_cast<v4l2_format *>(arg));
        case VIDIOC_REQBUFS: return request_buffers(static_cast<v4l2_requestbuffers *>(arg));
        case VIDIOC_QUERYBUF: return query_buffer(static_cast<v4l2_buffer *>(arg));
        case VIDIOC_CREATE_BUFS: return create_buffers(static_cast<v4l2_create_buffers *>(arg));
        case VIDIOC_EXPBUF: {
            auto *e = static_cast<v4l2_exportbuffer *>(arg);
            Queue &q = is_capture(e->type) ? cap : out;
            if (e->index >= q.bufs.size() || e->plane > 1 ||
                (e->plane == 1 && q.bufs[e->index].memfd2 < 0))
                return errno = EINVAL, -1;
            const Buffer &eb = q.bufs[e->index];
            // The duplicate refers to the same memory file, so the export outlives the queue's own
            // descriptor. It is registered so that fake_close() counts it and ioctl() accepts sync
            // calls on it.
            const int fd = fcntl(e->plane ? eb.memfd2 : eb.memfd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                return -1;
            open[fd] = Kind::Dmabuf;
            counters.open_fds++;
            e->fd = fd;
            return 0;
        }
        case VIDIOC_QBUF: return queue_buffer(static_cast<v4l2_buffer *>(arg));
        case VIDIOC_DQBUF: return dequeue_buffer(static_cast<v4l2_buffer *>(arg));
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF: {
            const uint32_t type = *static_cast<uint32_t *>(arg);
            Queue &q = is_capture(type) ? cap : out;
            q.streaming = request == VIDIOC_STREAMON;
            // Stopping takes all buffers back from the device and forgets finished ones not yet
            // dequeued. The buffers themselves stay allocated.
            if (!q.streaming) {
                for (Buffer &b : q.bufs)
                    b.queued = b.done = false;
                q.done_order.clear();
            }
            return 0;
        }
        case VIDIOC_QUERY_EXT_CTRL: {
            auto *q = static_cast<v4l2_query_ext_ctrl *>(arg);
            const FakeRequestControl *def = find(q->id);
            if (!def)
                return errno = EINVAL, -1;
            // Saved because clearing the struct would wipe the id the caller asked about.
            const uint32_t id = q->id;
            *q = {};
            q->id = id;
            q->elem_size = def->elem_size;
            q->elems = def->dims0 ? def->dims0 : 1;
            q->nr_of_dims = def->dims0 ? 1 : 0;
            q->dims[0] = def->dims0;
            q->minimum = def->minimum;
            q->maximum = def->maximum;
            // The same test check_control() uses to tell a plain integer from a payload.
            q->type = def->elem_size == 4 && !def->dims0 ? V4L2_CTRL_TYPE_MENU : 0x0270;
            if (def->dims0)
                q->flags |= V4L2_CTRL_FLAG_DYNAMIC_ARRAY;
            return 0;
        }
        case VIDIOC_S_EXT_CTRLS: return set_controls(static_cast<v4l2_ext_controls *>(arg));
        default: return errno = ENOTTY, -1;
        }
    }

    // The single place where ioctls take the lock. The mutex is not recursive, so nothing called
    // from here may lock it again.
    int ioctl(int fd, unsigned long request, void *arg)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = open.find(fd);
        if (it == open.end())
            return errno = EBADF, -1;
        switch (it->second) {
        case Kind::Media: return media_ioctl(fd, request, arg);
        case Kind::Request: return request_ioctl(fd, request);
        case Kind::Video: return video_ioctl(request, arg);
        case Kind::Dmabuf: // CPU access brackets are all an exported capture buffer takes
            return request == DMA_BUF_IOCTL_SYNC ? 0 : (errno = ENOTTY, -1);
        }
        return errno = ENOTTY, -1;
    }
};

namespace {

// The interface's hooks are plain function pointers without an object, so they find the device
// here. This is why only one may exist at a time.
FakeRequestDevice::Impl *g_impl = nullptr;

// Serves the two configured node paths with new eventfds; other paths are opened for real.
int fake_open(const char *path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> lock(g_impl->mutex);
    if (g_impl->config.media_node == path)
        return g_impl->new_fd(Kind::Media);
    if (g_impl->config.video_node == path) {
        const int fd = g_impl->new_fd(Kind::Video);
        if (fd >= 0)
            g_impl->video_event = fd; // the node the decoder keeps open is the last one opened
        return fd;
    }
    return kernel_system_interface.open(path, flags, mode);
}

int fake_close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_impl->mutex);
        if (fd == g_impl->video_event)
            g_impl->video_event = -1;
        // The entry goes before the real close, since another thread could be given the same
        // number right after it. Descriptors not issued by the device are just closed.
        if (g_impl->open.erase(fd)) {
            g_impl->requests.erase(fd);
            g_impl->counters.open_fds--;
        }
    }
    return ::close(fd);
}

int fake_ioctl(int fd, unsigned long request, void *arg) { return g_impl->ioctl(fd, request, arg); }

void *fake_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(g_impl->mutex);
    auto it = g_impl->open.find(fd);
    if (it == g_impl->open.end() || it->second != Kind::Video)
        return kernel_system_interface.mmap(addr, length, prot, flags, fd, offset);
    // Undoes the numbering of query_buffer(): slot 195 is 128 + 67, the second plane of capture
    // buffer 3.
    const bool second = offset / kMapStride >= kSecondPlane;
    const off_t slot = offset / kMapStride % kSecondPlane;
    Queue &q = slot >= 64 ? g_impl->cap : g_impl->out;
    const size_t index = size_t(slot % 64);
    // The offset must fall exactly on a slot, and the length may not exceed the plane's memory.
    if (offset % kMapStride || index >= q.bufs.size() ||
        (second && q.bufs[index].memfd2 < 0) ||
        length > (second ? q.bufs[index].length2 : q.bufs[index].length))
        return errno = EINVAL, MAP_FAILED;
    void *p = ::mmap(addr, length, prot, flags, second ? q.bufs[index].memfd2 : q.bufs[index].memfd, 0);
    if (p != MAP_FAILED) {
        g_impl->mappings[p] = length;
        g_impl->counters.live_mappings++;
    }
    return p;
}

int fake_munmap(void *addr, size_t length)
{
    {
        std::lock_guard<std::mutex> lock(g_impl->mutex);
        // Removed before the real unmap, because the address may be reused as soon as that
        // returns.
        if (g_impl->mappings.erase(addr))
            g_impl->counters.live_mappings--;
    }
    return ::munmap(addr, length);
}

// Requests signal completion as POLLPRI; their eventfds show it as POLLIN.
int fake_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms)
{
    // Events are changed in a copy, so the caller's array keeps what it asked for.
    std::vector<pollfd> copy(fds, fds + nfds);
    {
        std::lock_guard<std::mutex> lock(g_impl->mutex);
        if (g_impl->polls_fail)
            return errno = EIO, -1;
        for (pollfd &p : copy) {
            auto it = g_impl->open.find(p.fd);
            if (it != g_impl->open.end() && it->second == Kind::Request && (p.events & POLLPRI))
                p.events = short((p.events & ~POLLPRI) | POLLIN);
        }
    }
    // Waits without the lock, so that other threads can queue requests and thereby complete them
    // meanwhile.
    const int ret = ::poll(copy.data(), nfds, timeout_ms);
    std::lock_guard<std::mutex> lock(g_impl->mutex);
    for (nfds_t i = 0; i < nfds; i++) {
        short r = copy[i].revents;
        auto it = g_impl->open.find(fds[i].fd);
        // Turned back only for requests polled with POLLPRI, matching the change made before the
        // wait.
        if (it != g_impl->open.end() && it->second == Kind::Request && (fds[i].events & POLLPRI) &&
            (r & POLLIN))
            r = short((r & ~POLLIN) | POLLPRI);
        fds[i].revents = r;
    }
    return ret;
}

int fake_list_media(void (*visit)(void *, const char *), void *opaque)
{
    visit(opaque, g_impl->config.media_node.c_str());
    return 0;
}

// Resolves just the device numbers that the topology ioctl reports, leading from the media node to
// the video node.
int fake_char_node(unsigned major, unsigned minor, char *path, size_t size)
{
    if (major != g_impl->config.major || minor != g_impl->config.minor)
        return errno = ENOENT, -1;
    snprintf(path, size, "%s", g_impl->config.video_node.c_str());
    return 0;
}

} // namespace

// Builds the device and installs its hooks; a second one throws before anything is replaced.
FakeRequestDevice::FakeRequestDevice(FakeRequestConfig config) : impl_(std::make_unique<Impl>())
{
    if (g_impl)
        throw std::logic_error("one fake request device at a time");
    impl_->config = std::move(config);
    // Starts from the real interface, so calls not replaced below keep working normally.
    impl_->iface = kernel_system_interface;
    impl_->iface.open = fake_open;
    impl_->iface.close = fake_close;
    impl_->iface.ioctl = fake_ioctl;
    impl_->iface.mmap = fake_mmap;
    impl_->iface.munmap = fake_munmap;
    impl_->iface.poll = fake_poll;
    impl_->media = {fake_list_media, fake_char_node};
    // Set before the hooks are installed, as they use it without a null check.
    g_impl = impl_.get();
    kernel_set_interface(&impl_->iface);
    kernel_set_media_interface(&impl_->media);
}

FakeRequestDevice::~FakeRequestDevice()
{
    // The hooks are taken out before the state they work on is torn down.
    kernel_set_interface(nullptr);
    kernel_set_media_interface(nullptr);
    // Closes descriptors the code under test left open. Buffer memory is not in this map and goes
    // with the queues below.
    for (auto &entry : impl_->open)
        ::close(entry.first);
    impl_->free_queue(impl_->out);
    impl_->free_queue(impl_->cap);
#ifdef ZM_FAKE_HEVC_DECODES
    if (impl_->de265)
        de265_free_decoder(impl_->de265);
#endif
    g_impl = nullptr;
}

FakeRequestStats FakeRequestDevice::stats() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    FakeRequestStats s = impl_->counters;
    // The source size is kept outside the counters, so it is filled into the copy here.
    s.source_size = impl_->src_size;
    return s;
}

// Returns the bytes last accepted for a control, or an empty vector if it was never set.
std::vector<uint8_t> FakeRequestDevice::control(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->last.find(id);
    return it == impl_->last.end() ? std::vector<uint8_t>{} : it->second;
}

// Tells tests at run time whether decode_picture() has a real decoder behind it in this build.
bool FakeRequestDevice::can_decode()
{
#ifdef ZM_FAKE_HEVC_DECODES
    return true;
#else
    return false;
#endif
}

// Affects one picture, the next to finish; for a held picture that is its last request.
void FakeRequestDevice::fail_next_picture()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->fail_picture = true;
}

// Stays in force until changed, unlike fail_next_picture().
void FakeRequestDevice::set_polls_fail(bool fail)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->polls_fail = fail;
}

// Source timestamps in nanoseconds in order of completion, failed pictures included.
std::vector<uint64_t> FakeRequestDevice::completed() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->completed;
}

// Applies to requests queued from now on. Switching it off does not process those already stuck.
void FakeRequestDevice::set_requests_stick(bool stick)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stick = stick;
}

} // namespace zm::fake

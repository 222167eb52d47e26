/*
 * Finds the V4L2 memory-to-memory nodes that accept coded data through media requests. A scan goes
 * from each media controller to its video interfaces and then to the coded formats of each node,
 * trying every format on the device, and yields one entry per node, queue type and format that
 * passes. Devices that cannot be opened or queried are skipped, while running out of memory for an
 * entry ends the scan with an error. request_device_find picks from that list unless the
 * environment names both nodes. Results carry paths, not descriptors, so the caller opens the
 * nodes again.
 */
#include "codec/v4l2request/request_devices.h"

#include <fcntl.h>
#include <linux/media.h>
#include <linux/videodev2.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/error.h"
#include "util/hw/kernel.h"
#include "util/log.h"

namespace {

// Trial picture size and a 4 MiB coded buffer; a scan has no stream to take real values from.
constexpr uint32_t kProbeWidth = 720, kProbeHeight = 480, kProbeSize = 0x400000;

// Owns a descriptor for one scope, so the many early returns below need no cleanup. It may hold
// the negative result of a failed open, which is not closed. Copying is disabled because two
// owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            kernel_close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Four-character code with non-printable bytes as '.'.
std::string fourcc_text(uint32_t code)
{
    std::string s(4, '.');
    for (int i = 0; i < 4; i++) {
        // The first character is in the lowest byte, so the shifts 0, 8, 16 and 24 yield the text
        // in reading order.
        const unsigned char c = (code >> (8 * i)) & 0xFF;
        if (c >= 0x20 && c < 0x7F)
            s[size_t(i)] = char(c);
    }
    return s;
}

bool format_takes_requests(void *log_ctx, int fd, uint32_t type, uint32_t pixelformat)
{
    v4l2_format fmt{};
    fmt.type = type;
    // The two descriptions share a union, so only the one belonging to the queue type may be
    // filled in.
    if (V4L2_TYPE_IS_MULTIPLANAR(type)) {
        fmt.fmt.pix_mp.width = kProbeWidth;
        fmt.fmt.pix_mp.height = kProbeHeight;
        fmt.fmt.pix_mp.pixelformat = pixelformat;
        fmt.fmt.pix_mp.num_planes = 1;
        fmt.fmt.pix_mp.plane_fmt[0].sizeimage = kProbeSize;
    } else {
        fmt.fmt.pix.width = kProbeWidth;
        fmt.fmt.pix.height = kProbeHeight;
        fmt.fmt.pix.pixelformat = pixelformat;
        fmt.fmt.pix.sizeimage = kProbeSize;
    }
    if (kernel_ioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        log_message(log_ctx, LOG_DEBUG, "Set failed for type=%d, pf=%.4s\n", int(type),
                    fourcc_text(pixelformat).c_str());
        return false;
    }
    // The count stays 0, so no buffers are allocated; the call is made for the capabilities the
    // kernel returns. It follows the format call so that the answer applies to the queue with this
    // format set.
    v4l2_requestbuffers rb{};
    rb.type = type;
    rb.memory = V4L2_MEMORY_MMAP;
    if (kernel_ioctl(fd, VIDIOC_REQBUFS, &rb) < 0 ||
        !(rb.capabilities & V4L2_BUF_CAP_SUPPORTS_REQUESTS)) {
        log_message(log_ctx, LOG_DEBUG, "%s: Buf caps %#x insufficient\n", __func__,
                    rb.capabilities);
        return false;
    }
    return true;
}

int scan_video(void *log_ctx, const std::string &media_path, const std::string &video_path,
               std::vector<RequestDevice> *out)
{
    Fd fd(kernel_open(video_path.c_str(), O_RDWR | O_NONBLOCK));
    if (fd.get() < 0)
        return 0;
    v4l2_capability cap{};
    if (kernel_ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0)
        return 0;
    // device_caps describes this node and is valid only when the flag is set; capabilities covers
    // the whole physical device, so it is merely the fallback.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    log_message(log_ctx, LOG_TRACE, "%s: path=%s capabilities=%#x\n", __func__, video_path.c_str(),
                caps);
    if (!(caps & V4L2_CAP_STREAMING)) {
        log_message(log_ctx, LOG_DEBUG, "%s: missing required streaming capability\n", __func__);
        return 0;
    }
    if (!(caps & (V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE))) {
        log_message(log_ctx, LOG_DEBUG, "%s: missing required mem2mem capability\n", __func__);
        return 0;
    }
    // The two arrays are parallel: the queue type at index t is tried only if the node has the
    // capability at the same index. A node offering both is listed once for each type. Coded data
    // enters a decoder through its OUTPUT queue.
    const uint32_t types[] = {V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE};
    const uint32_t need[] = {V4L2_CAP_VIDEO_M2M, V4L2_CAP_VIDEO_M2M_MPLANE};
    for (int t = 0; t < 2; t++) {
        if (!(caps & need[t]))
            continue;
        for (uint32_t i = 0;; i++) {
            v4l2_fmtdesc desc{};
            desc.type = types[t];
            desc.index = i;
            // The kernel refuses the first index past the last format, which is what ends this
            // loop.
            if (kernel_ioctl(fd.get(), VIDIOC_ENUM_FMT, &desc) < 0)
                break;
            if (!format_takes_requests(log_ctx, fd.get(), types[t], desc.pixelformat))
                continue;
            log_message(log_ctx, LOG_DEBUG, "Adding: %s,%s pix=%#x, type=%d\n", media_path.c_str(),
                        video_path.c_str(), desc.pixelformat, int(types[t]));
            try {
                // Growing the list or copying the paths may throw; the exception becomes an error
                // code, as the callers check return values only.
                out->push_back({types[t], desc.pixelformat, media_path, video_path});
            } catch (...) {
                return -ENOMEM;
            }
        }
    }
    return 0;
}

int scan_media(void *log_ctx, const char *path, std::vector<RequestDevice> *out)
{
    Fd fd(kernel_open(path, O_RDWR | O_NONBLOCK));
    if (fd.get() < 0)
        return 0;
    media_device_info info{};
    int ret = kernel_ioctl(fd.get(), MEDIA_IOC_DEVICE_INFO, &info);
    if (ret < 0) {
        log_message(log_ctx, LOG_DEBUG, "%s: get media device info failed, %s (%d)\n", __func__,
                    strerror(-ret), -ret);
        return 0;
    }
    media_v2_topology topo{};
    // With no array pointers set, this first call only reports counts. The second one passes an
    // array of that size to be filled.
    ret = kernel_ioctl(fd.get(), MEDIA_IOC_G_TOPOLOGY, &topo);
    std::vector<media_v2_interface> intfs;
    if (ret >= 0 && topo.num_interfaces) {
        if (topo.num_interfaces > 1024)
            ret = -EIO; // no real controller has that many; a bad answer
        else {
            intfs.resize(topo.num_interfaces);
            media_v2_topology again{};
            again.num_interfaces = topo.num_interfaces;
            again.ptr_interfaces = uintptr_t(intfs.data());
            ret = kernel_ioctl(fd.get(), MEDIA_IOC_G_TOPOLOGY, &again);
            // Fewer interfaces may come back than were counted before; trimming removes the zeroed
            // entries at the end.
            if (ret >= 0 && again.num_interfaces < intfs.size())
                intfs.resize(again.num_interfaces);
        }
    }
    // One test for three cases: either topology call failing, or a count above 1024.
    if (ret < 0) {
        log_message(log_ctx, LOG_DEBUG, "%s: get media topology failed, %s (%d)\n", __func__,
                    strerror(-ret), -ret);
        return 0;
    }
    if (intfs.empty()) {
        log_message(log_ctx, LOG_DEBUG, "%s: media device has no interfaces\n", __func__);
        return 0;
    }
    for (const media_v2_interface &intf : intfs) {
        if (intf.intf_type != MEDIA_INTF_T_V4L_VIDEO)
            continue;
        char node[256];
        // An interface whose device numbers lead to no node is passed over, and the others are
        // still examined.
        if (kernel_char_device_node(intf.devnode.major, intf.devnode.minor, node, sizeof node) < 0)
            continue;
        ret = scan_video(log_ctx, path, node, out);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Carries the scan through the callback's opaque pointer. The callback returns nothing, so ret is
// how an error gets out.
struct ScanState {
    void *log_ctx;
    std::vector<RequestDevice> *out;
    int ret;
};

} // namespace

int request_devices_scan(void *log_ctx, std::vector<RequestDevice> *out)
{
    ScanState state{log_ctx, out, 0};
    kernel_list_media(
        [](void *opaque, const char *devnode) {
            auto *s = static_cast<ScanState *>(opaque);
            // After an error the listing still runs to its end, but the remaining controllers are
            // left alone and the first error is kept. Entries found before it stay in the list.
            if (s->ret >= 0)
                s->ret = scan_media(s->log_ctx, devnode, s->out);
        },
        &state);
    return state.ret;
}

int request_device_find(void *log_ctx, uint32_t pixelformat, RequestDevice *out)
{
    const char *media = getenv(REQUEST_MEDIA_PATH_ENV);
    const char *video = getenv(REQUEST_VIDEO_PATH_ENV);
    // Both variables are needed; one alone is ignored and the normal scan runs.
    if (media && video) {
        log_message(log_ctx, LOG_DEBUG, "Media/video device env overrides found: %s,%s\n", media,
                    video);
        Fd fd(kernel_open(video, O_RDWR | O_NONBLOCK));
        v4l2_capability cap{};
        if (fd.get() < 0 || kernel_ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0) {
            log_message(log_ctx, LOG_ERROR, "Failed to find a device for %s\n",
                        fourcc_text(pixelformat).c_str());
            return -ENODEV;
        }
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        // The override skips the format trial, so the queue type is derived from the capabilities,
        // multi-planar winning when the node has both.
        const uint32_t type = (caps & V4L2_CAP_VIDEO_M2M_MPLANE) ? V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE
                                                                 : V4L2_BUF_TYPE_VIDEO_OUTPUT;
        *out = {type, pixelformat, media, video};
        return 0;
    }
    std::vector<RequestDevice> list;
    list.reserve(4);
    const int ret = request_devices_scan(log_ctx, &list);
    if (ret < 0)
        return ret;
    // Reported apart from the failure at the end, so the log tells a system without any request
    // decoder from one that lacks this format.
    if (list.empty()) {
        log_message(log_ctx, LOG_ERROR, "Failed to find any V4L2 devices\n");
        return -ENODEV;
    }
    // The first match wins, so scan order decides: for a node with both queue types, the
    // single-planar entry comes before the multi-planar one.
    for (const RequestDevice &d : list) {
        if (d.pixelformat == pixelformat) {
            *out = d;
            return 0;
        }
    }
    log_message(log_ctx, LOG_ERROR, "Failed to find a device for %s\n",
                fourcc_text(pixelformat).c_str());
    return -ENODEV;
}

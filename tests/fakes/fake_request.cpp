#include "tests/fakes/fake_request.h"

#include <linux/media.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "util/hw/kernel.h"

namespace zm::fake {

namespace {

enum class Kind { Media, Video, Request };

struct Request {
    bool queued = false;
    bool complete = false;
    std::map<uint32_t, std::vector<uint8_t>> controls;
};

} // namespace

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

struct FakeRequestDevice::Impl {
    FakeRequestConfig config;
    mutable std::mutex mutex;
    std::map<int, Kind> open;
    std::map<int, Request> requests;
    std::map<uint32_t, std::vector<uint8_t>> device_controls;
    std::map<uint32_t, std::vector<uint8_t>> last;
    FakeRequestStats counters;
    bool stick = false;
    KernelInterface iface{};
    KernelMediaInterface media{};

    const FakeRequestControl *find(uint32_t id) const
    {
        for (const FakeRequestControl &c : config.controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    int new_fd(Kind kind)
    {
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
        Request &r = requests[fd];
        switch (request) {
        case MEDIA_REQUEST_IOC_QUEUE:
            if (r.queued)
                return errno = EBUSY, -1;
            if (r.controls.empty())
                return errno = ENOENT, -1; // the kernel wants something in a request
            r.queued = true;
            counters.requests_queued++;
            if (!stick) {
                r.complete = true;
                uint64_t one = 1;
                (void)!write(fd, &one, sizeof one);
            }
            return 0;
        case MEDIA_REQUEST_IOC_REINIT:
            if (r.queued && !r.complete)
                return errno = EBUSY, -1;
            r = {};
            uint64_t drain;
            (void)!read(fd, &drain, sizeof drain);
            return 0;
        default: return errno = ENOTTY, -1;
        }
    }

    // Element counts and sizes as the kernel's control framework checks them.
    int check_control(const v4l2_ext_control &c, const FakeRequestControl &def)
    {
        if (def.elem_size == 4 && !def.dims0) {
            if (c.value < def.minimum || c.value > def.maximum)
                return ERANGE;
            return 0;
        }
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
        std::map<uint32_t, std::vector<uint8_t>> *target = &device_controls;
        if (ec->which == V4L2_CTRL_WHICH_REQUEST_VAL) {
            auto it = requests.find(ec->request_fd);
            if (it == requests.end() || open.count(ec->request_fd) == 0)
                return errno = EINVAL, -1;
            if (it->second.queued)
                return errno = EBUSY, -1;
            target = &it->second.controls;
        }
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

    int video_ioctl(unsigned long request, void *arg)
    {
        switch (request) {
        case VIDIOC_QUERYCAP: {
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
            if (!V4L2_TYPE_IS_OUTPUT(d->type) || d->index >= config.coded_formats.size())
                return errno = EINVAL, -1;
            d->pixelformat = config.coded_formats[d->index];
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto *f = static_cast<v4l2_format *>(arg);
            const bool mplane = config.caps & V4L2_CAP_VIDEO_M2M_MPLANE;
            if (V4L2_TYPE_IS_MULTIPLANAR(f->type) != mplane)
                return errno = EINVAL, -1;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto *rb = static_cast<v4l2_requestbuffers *>(arg);
            rb->capabilities = config.buf_caps;
            return 0;
        }
        case VIDIOC_QUERY_EXT_CTRL: {
            auto *q = static_cast<v4l2_query_ext_ctrl *>(arg);
            const FakeRequestControl *def = find(q->id);
            if (!def)
                return errno = EINVAL, -1;
            const uint32_t id = q->id;
            *q = {};
            q->id = id;
            q->elem_size = def->elem_size;
            q->elems = def->dims0 ? def->dims0 : 1;
            q->nr_of_dims = def->dims0 ? 1 : 0;
            q->dims[0] = def->dims0;
            q->minimum = def->minimum;
            q->maximum = def->maximum;
            q->type = def->elem_size == 4 && !def->dims0 ? V4L2_CTRL_TYPE_MENU : 0x0270;
            if (def->dims0)
                q->flags |= V4L2_CTRL_FLAG_DYNAMIC_ARRAY;
            return 0;
        }
        case VIDIOC_S_EXT_CTRLS: return set_controls(static_cast<v4l2_ext_controls *>(arg));
        default: return errno = ENOTTY, -1;
        }
    }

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
        }
        return errno = ENOTTY, -1;
    }
};

namespace {

FakeRequestDevice::Impl *g_impl = nullptr;

int fake_open(const char *path, int flags, mode_t mode)
{
    std::lock_guard<std::mutex> lock(g_impl->mutex);
    if (g_impl->config.media_node == path)
        return g_impl->new_fd(Kind::Media);
    if (g_impl->config.video_node == path)
        return g_impl->new_fd(Kind::Video);
    return kernel_system_interface.open(path, flags, mode);
}

int fake_close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_impl->mutex);
        if (g_impl->open.erase(fd)) {
            g_impl->requests.erase(fd);
            g_impl->counters.open_fds--;
        }
    }
    return ::close(fd);
}

int fake_ioctl(int fd, unsigned long request, void *arg) { return g_impl->ioctl(fd, request, arg); }

int fake_list_media(void (*visit)(void *, const char *), void *opaque)
{
    visit(opaque, g_impl->config.media_node.c_str());
    return 0;
}

int fake_char_node(unsigned major, unsigned minor, char *path, size_t size)
{
    if (major != g_impl->config.major || minor != g_impl->config.minor)
        return errno = ENOENT, -1;
    snprintf(path, size, "%s", g_impl->config.video_node.c_str());
    return 0;
}

} // namespace

FakeRequestDevice::FakeRequestDevice(FakeRequestConfig config) : impl_(std::make_unique<Impl>())
{
    if (g_impl)
        throw std::logic_error("one fake request device at a time");
    impl_->config = std::move(config);
    impl_->iface = kernel_system_interface;
    impl_->iface.open = fake_open;
    impl_->iface.close = fake_close;
    impl_->iface.ioctl = fake_ioctl;
    impl_->media = {fake_list_media, fake_char_node};
    g_impl = impl_.get();
    kernel_set_interface(&impl_->iface);
    kernel_set_media_interface(&impl_->media);
}

FakeRequestDevice::~FakeRequestDevice()
{
    kernel_set_interface(nullptr);
    kernel_set_media_interface(nullptr);
    for (auto &entry : impl_->open)
        ::close(entry.first);
    g_impl = nullptr;
}

FakeRequestStats FakeRequestDevice::stats() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

std::vector<uint8_t> FakeRequestDevice::control(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->last.find(id);
    return it == impl_->last.end() ? std::vector<uint8_t>{} : it->second;
}

void FakeRequestDevice::set_requests_stick(bool stick)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stick = stick;
}

} // namespace zm::fake

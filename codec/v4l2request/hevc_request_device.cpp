/*
 * Opens a stateless HEVC decoder for one stream and settles how its source side will be driven,
 * leaving every result in `HevcRequestDevice`. Opening runs in a fixed order: find a device, open
 * its two nodes, choose between dma-buf and driver-allocated sources, agree on a source size,
 * check the control layouts, then pick the decode and start code modes. Each step relies on fields
 * filled by earlier ones and is skipped once one has failed, after which the nodes are closed. A
 * caller that must give up dma-bufs later renegotiates only the source format on the device
 * already open.
 */
#include "codec/v4l2request/hevc_request_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

#include "codec/v4l2request/hevc_request_controls.h"
#include "util/error.h"
#include "util/hw/kernel.h"
#include "util/log.h"

namespace {

// A floor for driver-allocated sources only; dma-buf sources may start below it. A 640x480 8-bit
// stream is estimated at 246784 bytes and is raised to this.
constexpr size_t kMinSourceSize = 262144;
// A source size the driver asks for beyond this is not believed.
constexpr uint32_t kMaxSourceSize = 256u << 20;

// One control the driver is asked about. `size` is compared with the driver's element size, so an
// array control is checked by one element, however many it can hold.
struct ProbedControl {
    uint32_t id;
    bool required;
    uint32_t size;
};

// The current layout, in the order the driver is asked. Older kernels named these controls in
// the MPEG class with other layouts; they are not driven.
constexpr ProbedControl kV4Controls[] = {
    {V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, false, 280},
    {V4L2_CID_STATELESS_HEVC_DECODE_MODE, true, 4},
    {V4L2_CID_STATELESS_HEVC_SPS, true, 40},
    {V4L2_CID_STATELESS_HEVC_PPS, true, 64},
    {V4L2_CID_STATELESS_HEVC_SCALING_MATRIX, false, 1000},
    {V4L2_CID_STATELESS_HEVC_DECODE_PARAMS, true, 328},
};
constexpr const char *kVersionName = "V4L2 HEVC stateless V4";

// Negative when the driver lacks the control, which callers use as a presence test. Clearing `q`
// first lets one struct serve several queries without stale dimensions or flags.
int query(int fd, uint32_t id, v4l2_query_ext_ctrl *q)
{
    *q = {};
    q->id = id;
    return kernel_ioctl(fd, VIDIOC_QUERY_EXT_CTRL, q);
}

// Sets the device's current value, outside any request. `ptr` and `value` share a union in
// `v4l2_ext_control`, so just one is written: a compound payload when `ptr` is given, else the
// plain integer.
int set_control(int fd, uint32_t id, void *ptr, uint32_t size, int32_t value)
{
    v4l2_ext_control c{};
    c.id = id;
    if (ptr) {
        c.ptr = ptr;
        c.size = size;
    } else {
        c.value = value;
    }
    v4l2_ext_controls ec{};
    ec.which = V4L2_CTRL_WHICH_CUR_VAL;
    ec.count = 1;
    ec.controls = &c;
    return kernel_ioctl(fd, VIDIOC_S_EXT_CTRLS, &ec);
}

// Proposes `d->src_size` to the driver and raises it to the answer if that is larger, so the field
// must hold an estimate before the call. Needs the video node open and `d->dev` filled.
int set_source_format(void *log_ctx, HevcRequestDevice *d, const HevcSps *sps)
{
    v4l2_format fmt{};
    fmt.type = d->dev.type;
    if (V4L2_TYPE_IS_MULTIPLANAR(fmt.type)) {
        fmt.fmt.pix_mp.width = uint32_t(sps->width);
        fmt.fmt.pix_mp.height = uint32_t(sps->height);
        fmt.fmt.pix_mp.pixelformat = d->dev.pixelformat;
        fmt.fmt.pix_mp.num_planes = 1;
        fmt.fmt.pix_mp.plane_fmt[0].sizeimage = uint32_t(d->src_size);
    } else {
        fmt.fmt.pix.width = uint32_t(sps->width);
        fmt.fmt.pix.height = uint32_t(sps->height);
        fmt.fmt.pix.pixelformat = d->dev.pixelformat;
        fmt.fmt.pix.sizeimage = uint32_t(d->src_size);
    }
    if (kernel_ioctl(d->video_fd, VIDIOC_S_FMT, &fmt) < 0) {
        char fourcc[5];
        // A fourcc keeps its first character in the lowest byte; unprintable bytes become dots so
        // the log line stays readable.
        for (int i = 0; i < 4; i++) {
            const char c = char((d->dev.pixelformat >> (8 * i)) & 0xff);
            fourcc[i] = c >= 0x20 && c < 0x7f ? c : '.';
        }
        fourcc[4] = 0;
        log_message(log_ctx, LOG_ERROR, "Failed to set source format: %s %dx%d\n", fourcc,
                    sps->width, sps->height);
        return -ENOMEM;
    }
    // Our dma-bufs must be at least as big as the size the driver settled on.
    const uint32_t answer = V4L2_TYPE_IS_MULTIPLANAR(fmt.type) ? fmt.fmt.pix_mp.plane_fmt[0].sizeimage
                                                               : fmt.fmt.pix.sizeimage;
    // Checked before `src_size` changes, so a refused answer leaves the estimate as it was.
    // Exactly 256 MiB still passes.
    if (answer > kMaxSourceSize)
        return -EIO;
    d->src_size = std::max(d->src_size, size_t(answer));
    return 0;
}

int probe(void *log_ctx, HevcRequestDevice *d, const HevcSps *sps)
{
    for (const ProbedControl &c : kV4Controls) {
        v4l2_query_ext_ctrl q;
        if (query(d->video_fd, c.id, &q) < 0) {
            if (c.required) {
                log_message(log_ctx, LOG_DEBUG, "Probed V%d control %#x missing\n", 4, c.id);
                return ERR_INVALIDDATA;
            }
            log_message(log_ctx, LOG_TRACE, "Optional control %#x missing\n", c.id);
            continue;
        }
        // Control payloads are passed as raw structs, so a different element size means the driver
        // expects another layout. This also rejects an optional control that is present with the
        // wrong size.
        if (q.elem_size != c.size) {
            log_message(log_ctx, LOG_DEBUG, "Probed V%d control %d size mismatch %zu != %zu\n", 4,
                        int(c.id), size_t(q.elem_size), size_t(c.size));
            return ERR_INVALIDDATA;
        }
    }
    // The stream's SPS goes in ahead of any request because a stateless driver may need it to
    // decide which capture formats it offers.
    v4l2_ctrl_hevc_sps payload;
    hevc_request_fill_sps(sps, &payload);
    if (set_control(d->video_fd, V4L2_CID_STATELESS_HEVC_SPS, &payload, sizeof payload, 0) < 0) {
        log_message(log_ctx, LOG_ERROR, "Failed to set initial SPS\n");
        return ERR_INVALIDDATA;
    }
    return 0;
}

// The preferred value of a menu control when its range allows it, else the other one.
int pick_value(int fd, uint32_t id, int preferred, int other, int *value)
{
    v4l2_query_ext_ctrl q;
    if (query(fd, id, &q) < 0)
        return -EINVAL;
    // Order gives the preference: with a range of 1 to 1, a preferred 0 is passed over and an
    // other of 1 is taken. `*value` stays unwritten if neither fits.
    for (int v : {preferred, other}) {
        if (q.minimum <= v && v <= q.maximum) {
            *value = v;
            return 0;
        }
    }
    return -EINVAL;
}

int choose_modes(void *log_ctx, HevcRequestDevice *d)
{
    v4l2_query_ext_ctrl q;
    // Without the control, `max_slices` keeps its earlier value. With it, one slice goes in a
    // request unless the control is a one-dimensional dynamic array, where `dims[0]` is the
    // capacity: 16 gives 16, and 0 counts as 1.
    if (query(d->video_fd, V4L2_CID_STATELESS_HEVC_SLICE_PARAMS, &q) >= 0) {
        d->max_slices = 1;
        if ((q.flags & V4L2_CTRL_FLAG_DYNAMIC_ARRAY) && q.nr_of_dims == 1)
            d->max_slices = q.dims[0] ? int(q.dims[0]) : 1;
    }
    log_message(log_ctx, LOG_DEBUG, "%s: Max slices %d\n", __func__, d->max_slices);
    d->has_entry_points = query(d->video_fd, V4L2_CID_STATELESS_HEVC_ENTRY_POINT_OFFSETS, &q) >= 0 &&
                          q.nr_of_dims == 1;
    d->has_scaling_matrix = query(d->video_fd, V4L2_CID_STATELESS_HEVC_SCALING_MATRIX, &q) >= 0;
    log_message(log_ctx, LOG_DEBUG, "%s: Entry point offsets %d, has scaling_matrix %d\n", __func__,
                d->has_entry_points, d->has_scaling_matrix);

    int mode, start_code;
    if (pick_value(d->video_fd, V4L2_CID_STATELESS_HEVC_DECODE_MODE,
                   V4L2_STATELESS_HEVC_DECODE_MODE_SLICE_BASED,
                   V4L2_STATELESS_HEVC_DECODE_MODE_FRAME_BASED, &mode) < 0) {
        log_message(log_ctx, LOG_ERROR, "%s: unsupported decode mode\n", __func__);
        return -EINVAL;
    }
    if (pick_value(d->video_fd, V4L2_CID_STATELESS_HEVC_START_CODE,
                   V4L2_STATELESS_HEVC_START_CODE_ANNEX_B, V4L2_STATELESS_HEVC_START_CODE_NONE,
                   &start_code) < 0) {
        log_message(log_ctx, LOG_ERROR, "%s: unsupported start code\n", __func__);
        return -EINVAL;
    }
    d->decode_mode = mode;
    d->annex_b = start_code == V4L2_STATELESS_HEVC_START_CODE_ANNEX_B;
    // The driver must be told both choices, since they decide how slice data has to be laid out
    // and batched in the source buffers.
    if (set_control(d->video_fd, V4L2_CID_STATELESS_HEVC_DECODE_MODE, nullptr, 0, d->decode_mode) < 0 ||
        set_control(d->video_fd, V4L2_CID_STATELESS_HEVC_START_CODE, nullptr, 0, start_code) < 0) {
        log_message(log_ctx, LOG_ERROR, "Failed set controls\n");
        return -EINVAL;
    }
    return 0;
}

// Leaves whatever it opened in `d` on failure; the caller closes it. Both nodes are non-blocking,
// so waiting has to be done by polling.
int open_nodes(void *log_ctx, HevcRequestDevice *d)
{
    log_message(log_ctx, LOG_DEBUG, "Trying V4L2 devices: %s,%s\n", d->dev.media_path.c_str(),
                d->dev.video_path.c_str());
    d->media_fd = kernel_open(d->dev.media_path.c_str(), O_RDWR | O_NONBLOCK);
    if (d->media_fd < 0)
        return d->media_fd;
    d->video_fd = kernel_open(d->dev.video_path.c_str(), O_RDWR | O_NONBLOCK);
    if (d->video_fd < 0)
        return d->video_fd;
    v4l2_capability cap{};
    const int ret = kernel_ioctl(d->video_fd, VIDIOC_QUERYCAP, &cap);
    d->driver_version = cap.version;
    return ret < 0 ? ret : 0;
}

} // namespace

// Estimates the bytes of one coded picture. The base is half a raw 8-bit 4:2:0 frame for small
// pictures and a quarter for large ones, held at 737280 in between so that it never drops as the
// area grows. 1920x1080 gives 777600 + 16384 = 793984.
size_t hevc_request_source_size(int width, int height, int bit_depth)
{
    const uint64_t wxh = uint64_t(width) * uint64_t(height);
    uint64_t base, size;
    if (wxh < 983040) {
        base = wxh * 3 / 4;
        size = base + 16384;
    } else if (wxh < 1966080) {
        base = 737280;
        size = 753664;
    } else {
        base = wxh * 3 / 8;
        size = base + 16384;
    }
    // Extra depth scales the base but not the fixed 16384: 10-bit adds a quarter, so 1920x1080
    // becomes 793984 + 194400 = 988384.
    if (bit_depth > 8)
        size += base * uint64_t(bit_depth - 8) / 8;
    return size_t(size);
}

int hevc_request_device_open(void *log_ctx, const HevcSps *sps, HevcRequestDevice *d)
{
    *d = HevcRequestDevice{};
    // Unsupported streams are turned away before any device is looked for, so there is nothing to
    // close on these returns.
    if (sps->chroma_format_idc != 1) {
        log_message(log_ctx, LOG_WARNING, "chroma_format_idc(%d) != 1: Not implemented\n",
                    sps->chroma_format_idc);
        return ERR_PATCHWELCOME;
    }
    if (sps->bit_depth_luma != sps->bit_depth_chroma ||
        (sps->bit_depth_luma != 8 && sps->bit_depth_luma != 10)) {
        log_message(log_ctx, LOG_WARNING, "Bit depth Y:%d C:%d: Not implemented\n",
                    sps->bit_depth_luma, sps->bit_depth_chroma);
        return ERR_PATCHWELCOME;
    }
    int ret = request_device_find(log_ctx, V4L2_PIX_FMT_HEVC_SLICE, &d->dev);
    if (ret < 0)
        return ret;
    ret = open_nodes(log_ctx, d);
    if (ret >= 0) {
        // Failing to get dma-bufs is not an error; it only selects driver-allocated sources. The
        // driver version read by `open_nodes` is needed here.
        d->dmabuf_sources = request_dmabufs_open(log_ctx, d->driver_version, &d->dmabufs) == 0;
        const size_t size = hevc_request_source_size(sps->width, sps->height, sps->bit_depth_luma);
        // Dma-buf sources start at a quarter of the estimate, 198496 bytes for 8-bit 1920x1080,
        // while fixed-size buffers need all of it at once.
        d->src_size = d->dmabuf_sources ? size / 4 : std::max(size, kMinSourceSize);
        ret = set_source_format(log_ctx, d, sps);
    }
    if (ret >= 0) {
        ret = probe(log_ctx, d, sps);
        if (ret < 0)
            log_message(log_ctx, LOG_ERROR, "No %s version probed successfully\n", "HEVC");
    }
    if (ret >= 0) {
        log_message(log_ctx, LOG_DEBUG, "%s probed successfully: driver v %#x\n", kVersionName,
                    d->driver_version);
        ret = choose_modes(log_ctx, d);
    }
    if (ret < 0)
        hevc_request_device_close(d);
    return ret;
}

// For a device already open. The size is computed afresh, since the one agreed for dma-bufs may be
// far too small. On failure the nodes stay open for the caller to close.
int hevc_request_device_use_mmap_sources(void *log_ctx, const HevcSps *sps, HevcRequestDevice *d)
{
    d->dmabuf_sources = false;
    // The driver's buffers never grow: the whole estimate.
    d->src_size = std::max(hevc_request_source_size(sps->width, sps->height, sps->bit_depth_luma),
                           kMinSourceSize);
    return set_source_format(log_ctx, d, sps);
}

void hevc_request_device_close(HevcRequestDevice *d)
{
    if (d->video_fd >= 0)
        kernel_close(d->video_fd);
    if (d->media_fd >= 0)
        kernel_close(d->media_fd);
    // Resetting both descriptors makes a second close harmless and keeps a reused number from
    // being closed by mistake.
    d->video_fd = d->media_fd = -1;
}

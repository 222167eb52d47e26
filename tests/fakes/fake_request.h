// An emulated stateless HEVC decoder behind the platform seam, as the kernel presents one: a
// media controller listed by udev whose topology names a V4L video interface, the video node
// with its output formats and buffer capabilities, the stateless HEVC controls with the kernel's
// size and range checks (on the device or inside a media request), and media requests with
// their own descriptors (allocation, queueing, re-initialisation with EBUSY while queued).
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zm::fake {

struct FakeRequestControl {
    uint32_t id;
    uint32_t elem_size;
    uint32_t dims0 = 0;    // first dimension of a dynamic array; 0 for a plain control
    int64_t minimum = 0, maximum = 0;
};

struct FakeRequestConfig {
    std::string media_node = "/dev/media0";
    std::string video_node = "/dev/video0";
    unsigned major = 81, minor = 3;
    uint32_t caps = V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    std::vector<uint32_t> coded_formats = {V4L2_PIX_FMT_HEVC_SLICE};
    // Listed in this order; decoded pictures are written in the one set: NV12, P010, or the
    // 128-byte column layouts NC12 and NC30 (column height given as bytesperline, luma rows
    // then chroma rows in each column) and, on multi-planar queues, Nc12 and Nc30 (a buffer of
    // columns a plane).
    std::vector<uint32_t> capture_formats = {V4L2_PIX_FMT_NV12};
    uint32_t buf_caps = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_DMABUF |
                        V4L2_BUF_CAP_SUPPORTS_REQUESTS;
    // VIDIOC_CREATE_BUFS adds capture buffers up to this many in all.
    bool create_bufs = true;
    // The source format's buffer size is raised to at least this (drivers settle on their own).
    uint32_t source_size_floor = 0;
    uint32_t max_capture_buffers = 32;
    bool device_info_fails = false;
    bool no_interfaces = false;
    // Decode the slices (libde265 fed with parameter sets rebuilt from the controls) instead of
    // filling pictures; only where the tests were built with libde265 (can_decode()).
    bool decode = false;
    // Benchmarks: pictures are left unwritten (the device's work is the copy of the slices).
    bool opaque = false;
    // The current stateless HEVC layout; tests change sizes, ranges or drop entries.
    std::vector<FakeRequestControl> controls = default_controls();

    static std::vector<FakeRequestControl> default_controls();
};

struct FakeRequestStats {
    int open_fds = 0;       // device nodes and requests not yet closed
    int requests_alloc = 0;
    int requests_queued = 0;
    int control_sets = 0;   // accepted VIDIOC_S_EXT_CTRLS calls
    int control_rejects = 0;
    int live_mappings = 0;
    int slices_checked = 0; // slices whose start (start code, bit size) matched the controls
    int bad_slices = 0;
    int capture_buffers = 0; // the most the capture queue held
    uint32_t source_size = 0; // the source format's buffer size, as last set
};

class FakeRequestDevice {
  public:
    explicit FakeRequestDevice(FakeRequestConfig config = {});
    ~FakeRequestDevice();
    FakeRequestDevice(const FakeRequestDevice &) = delete;
    FakeRequestDevice &operator=(const FakeRequestDevice &) = delete;

    FakeRequestStats stats() const;
    // The last payload accepted for control `id` (on the device or in a request).
    std::vector<uint8_t> control(uint32_t id) const;
    // Queued requests complete at once unless this is set; a stuck request stays queued.
    void set_requests_stick(bool stick);
    // The next completed picture is flagged V4L2_BUF_FLAG_ERROR.
    void fail_next_picture();
    // Every poll fails with EIO from now on.
    void set_polls_fail(bool fail);
    // Timestamps (ns) of the pictures written, in completion order.
    std::vector<uint64_t> completed() const;
    static bool can_decode();
    // What a filled picture of the fake holds: luma bytes are the timestamp's microsecond count, chroma 128.
    static uint8_t luma_of(uint64_t timestamp_ns) { return uint8_t(timestamp_ns / 1000); }

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace zm::fake

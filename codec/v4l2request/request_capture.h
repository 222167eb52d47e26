// The capture formats a stateless decoder's pictures can come in and how each is described as a
// DRM PRIME frame: linear NV12, P010 and NV16, and the 128-byte column ("sand") layouts NC12 and
// NC30, whose column height the driver gives as the bytes-per-line value, in one buffer (luma
// rows then chroma rows in each column) or, as Nc12 and Nc30, one buffer per plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/hw/drm_frame.h"

struct RequestCaptureFormat {
    uint32_t v4l2;      // capture four-character code
    int bit_depth;      // of the streams it carries
    int sw_format;      // the frames' software format
    uint32_t drm;       // DRM layer format
    bool sand;          // 128-byte columns
    int chroma_rows_2x; // chroma rows per two luma rows
    int planes;         // buffers (multi-planar queues only for 2)
    const char *name;
};

// The entry of `v4l2`, or null for a format this decoder cannot describe.
const RequestCaptureFormat *request_capture_format(uint32_t v4l2);

// What the driver answered for the capture queue.
struct RequestCaptureLayout {
    const RequestCaptureFormat *format = nullptr;
    int width = 0, height = 0;     // the buffer's picture size
    uint32_t bytesperline[2] = {}; // per buffer; linear: row pitch; sand: column height in rows
    size_t size[2] = {};           // bytes of each buffer
};

// Whether a picture of width x height fits buffers of that layout (a kernel answer).
bool request_capture_fits(const RequestCaptureLayout &l, int width, int height);
// The descriptor of one capture buffer whose planes' memory is exported as `fd` of `length`
// bytes (one entry per buffer of the format).
void request_capture_describe(const RequestCaptureLayout &l, const int fd[2],
                              const size_t length[2], DRMFrameDescriptor *desc);

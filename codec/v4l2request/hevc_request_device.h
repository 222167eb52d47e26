// A stateless HEVC decoder device opened for one stream: the media and video nodes, the source
// format, the control layout probed from the driver, and the decode and start-code modes chosen
// from what its controls allow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/hevc/hevc_ps.h"
#include "codec/v4l2request/request_devices.h"
#include "codec/v4l2request/request_dmabufs.h"

enum HevcRequestDecodeMode { HEVC_REQUEST_SLICE_BASED = 0, HEVC_REQUEST_FRAME_BASED = 1 };

struct HevcRequestDevice {
    RequestDevice dev;
    int media_fd = -1;
    int video_fd = -1;
    uint32_t driver_version = 0;
    // Sources are our dma-bufs (replaced by bigger ones on demand, so they start at a quarter of
    // the picture's estimate) or, without an allocator, the driver's fixed mmap buffers.
    RequestDmabufs dmabufs;
    bool dmabuf_sources = false;
    size_t src_size = 0; // at least what the driver asks for
    int max_slices = -1; // slice parameters per request; -1: one request carries no array
    bool has_entry_points = false;
    bool has_scaling_matrix = false;
    int decode_mode = HEVC_REQUEST_SLICE_BASED;
    bool annex_b = false;
};

// Bytes a source buffer needs for one coded picture of w x h at `bit_depth`.
size_t hevc_request_source_size(int width, int height, int bit_depth);

// Finds and opens the device, sets the source format, probes the controls, sets the SPS once and
// chooses the modes. 0, or a negative error with its message logged (the device is closed).
int hevc_request_device_open(void *log_ctx, const HevcSps *sps, HevcRequestDevice *d);
// The driver refused dma-buf sources: sizes the format again for its own buffers.
int hevc_request_device_use_mmap_sources(void *log_ctx, const HevcSps *sps, HevcRequestDevice *d);
void hevc_request_device_close(HevcRequestDevice *d);

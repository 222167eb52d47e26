// Surfaces for uploads, described as DRM PRIME frames so software pictures can be written into
// memory a display plane scans out: dma-buf heap memory when the system has a heap, else dumb
// buffers of the DRM device, else (no device node) udmabuf.
#pragma once

#include <cstdint>

struct BufferPool;

// The DRM format a software format is laid out in when uploaded, or 0 when it has none.
uint32_t drm_upload_format(int sw_format);

// A pool of DRMFrameDescriptor blocks, each over one dma-buf holding a `width` x `height`
// picture in `sw_format`; `fd` is the DRM device for dumb buffers, or -1. Returns 0 or a
// negative error code: -ENOSYS for a format without upload layout, -ENOENT when there is
// nothing to allocate from.
int drm_upload_pool_create(void *log_ctx, int fd, int sw_format, int width, int height,
                           BufferPool **pool);

// Surfaces for uploads: dumb buffers of a DRM device, exported as dma-bufs and described as DRM
// PRIME frames, so software pictures can be written into memory a display plane scans out.
#pragma once

#include <cstdint>

struct BufferPool;

// The DRM format a software format is laid out in when uploaded, or 0 when it has none.
uint32_t drm_upload_format(int sw_format);

// A pool of DRMFrameDescriptor blocks, each over one dumb buffer of `width` x `height` pictures
// in `sw_format` on the device `fd`. Returns 0 or a negative error code (-ENOSYS for a format
// without upload layout).
int drm_dumb_pool_create(void *log_ctx, int fd, int sw_format, int width, int height,
                         BufferPool **pool);

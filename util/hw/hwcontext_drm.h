// The "drm" hardware device type: a DRM device node (or none) whose frames are DRM PRIME
// descriptors (util/drm_frame.h) in the pixel format "drm_prime".
#pragma once

#include <cstdint>

struct BufferRef;

struct DRMDeviceContext {
    int fd; // the opened DRM node, -1 when the device has none
};

// 1 when `device_ref` is a DRM device whose "v4l2fmts" list holds `fourcc`, or that has no list;
// 0 when the reference is missing, not a DRM device, or its list lacks the code.
int drm_device_accepts_v4l2_format(const BufferRef *device_ref, uint32_t fourcc);

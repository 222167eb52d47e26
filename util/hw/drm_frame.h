// DRM PRIME frames: the contents of buf[0] of a "drm_prime" frame, dma-buf objects plus the
// layers and planes that say where the picture lies in them.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int DRM_MAX_PLANES = 4;

struct DRMObject {
    int fd;                   // dma-buf file descriptor
    size_t size;              // bytes
    uint64_t format_modifier; // DRM format modifier of the memory layout
};

struct DRMPlane {
    int object_index;
    ptrdiff_t offset; // bytes from the object's start
    ptrdiff_t pitch;  // bytes from one row to the next
};

struct DRMLayer {
    uint32_t format; // DRM fourcc
    int nb_planes;
    DRMPlane planes[DRM_MAX_PLANES];
};

struct DRMFrameDescriptor {
    int nb_objects;
    DRMObject objects[DRM_MAX_PLANES];
    int nb_layers;
    DRMLayer layers[DRM_MAX_PLANES];
};

// 0 when the counts, object indexes, offsets and pitches are usable (1..4 objects, at least one
// layer, at most 4 planes in all, each plane inside its object with a positive pitch), else
// -EINVAL.
int drm_frame_descriptor_check(const DRMFrameDescriptor *desc);

// Putting DRM PRIME frames on a display: choosing the connector and CRTC of the active display
// pipe, then for each frame a plane that takes its format, a framebuffer over its dma-buf
// objects and the plane update at the next vertical blank. Everything reaches the device
// through the platform seam.
#pragma once

#include <cstdint>

#include "util/hw/kernel.h"

struct Frame;

struct DrmDisplayPipe {
    uint32_t connector_id;
    uint32_t crtc_id;
    int crtc_index; // among the device's CRTCs, for plane masks and vblank waits
    uint32_t x, y, width, height;
};

// Picks the first connector whose current encoder drives a CRTC, listing every connector.
// Returns 0 or a negative error code after logging why.
int drm_find_display_pipe(void *log_ctx, int fd, DrmDisplayPipe *pipe);

inline constexpr int DRM_SCANOUT_SLOTS = 3;
inline constexpr int DRM_FB_CACHE_SIZE = 32; // a decoder's pool of surfaces fits

// A frame being (or just having been) scanned out, and the framebuffer showing it. The frame
// keeps its memory from being written again while it may still be on the screen.
struct DrmScanoutSlot {
    uint32_t fb_id; // 0 when empty
    Frame *frame;
};

// What a framebuffer shows: the buffer objects (by file identity) and the layout over them.
struct DrmBufferKey {
    int nb_objects;
    KernelFileId objects[4];
    DrmFramebufferRequest layout; // handles left 0: they are not kept
};

// Framebuffers kept per imported buffer: surfaces of a pool come back again and again, and
// each reuses its framebuffer, so a shown frame costs a vblank wait and a plane update. GEM
// handles are closed as soon as a framebuffer exists (it holds the memory itself, and imports
// of one buffer share a handle). An entry goes when the cache needs room or it has not been
// shown for a while (its buffer was most likely released), never while a slot shows it.
struct DrmCachedFramebuffer {
    uint32_t fb_id; // 0 when empty
    int64_t last_shown;
    DrmBufferKey key;
};

struct DrmScanout {
    int fd;
    DrmDisplayPipe pipe;
    uint32_t plane_id;
    uint32_t format; // the DRM format last put on the plane, 0 before the first
    DrmScanoutSlot ring[DRM_SCANOUT_SLOTS];
    int next; // the slot the next frame goes to
    DrmCachedFramebuffer cache[DRM_FB_CACHE_SIZE];
    int64_t shown; // frames put on the plane
};

// Shows `frame` (a checked "drm_prime" frame; ownership passes in) at the next vertical blank.
// Returns 1 when shown, 0 when dropped after logging why.
int drm_scanout_show(void *log_ctx, DrmScanout *scanout, Frame *frame);
// Removes every framebuffer and releases every frame.
void drm_scanout_release(void *log_ctx, DrmScanout *scanout);

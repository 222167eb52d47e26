// Putting DRM PRIME frames on a display: choosing the connector and CRTC of the active display
// pipe, then for each frame a plane that takes its format, a framebuffer over its dma-buf
// objects and the plane update at the next vertical blank. Everything reaches the device
// through the platform seam.
#pragma once

#include <cstdint>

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

// A framebuffer being (or just having been) scanned out and the frame whose memory it shows.
// GEM handles are closed as soon as the framebuffer exists: it keeps the memory itself, and
// imports of a recycled buffer share one handle, so a handle kept per slot could be closed
// under another slot.
struct DrmScanoutSlot {
    uint32_t fb_id; // 0 when empty
    Frame *frame;
};

struct DrmScanout {
    int fd;
    DrmDisplayPipe pipe;
    uint32_t plane_id;
    uint32_t format; // the DRM format last put on the plane, 0 before the first
    DrmScanoutSlot ring[DRM_SCANOUT_SLOTS];
    int next; // the slot the next frame goes to
};

// Shows `frame` (a checked "drm_prime" frame; ownership passes in) at the next vertical blank.
// Returns 1 when shown, 0 when dropped after logging why.
int drm_scanout_show(void *log_ctx, DrmScanout *scanout, Frame *frame);
// Removes every framebuffer and releases every frame.
void drm_scanout_release(void *log_ctx, DrmScanout *scanout);

// The system side of the seam's DRM/KMS modesetting calls: thin adaptors over libdrm that
// report failure like a system call (-1 and errno).
#pragma once

#include "util/hw/kernel.h"

namespace zm::detail {

// The caller owns the returned descriptor and closes it.
int system_drm_open(const char *module);
int system_drm_set_client_cap(int fd, uint64_t capability, uint64_t value);
int system_drm_get_resources(int fd, DrmResources *out);
// Connector ids come from system_drm_get_resources. The encoder_id found here leads to
// system_drm_get_encoder, and its crtc_id to system_drm_get_crtc; an id of 0 means nothing is
// attached.
int system_drm_get_connector(int fd, uint32_t connector_id, DrmConnectorInfo *out);
int system_drm_get_encoder(int fd, uint32_t encoder_id, DrmEncoderInfo *out);
int system_drm_get_crtc(int fd, uint32_t crtc_id, DrmCrtcInfo *out);
int system_drm_get_plane_resources(int fd, DrmPlaneList *out);
int system_drm_get_plane(int fd, uint32_t plane_id, DrmPlaneInfo *out);
int system_drm_get_properties(int fd, uint32_t object_id, uint32_t object_type,
                              DrmPropertyList *out);
int system_drm_set_property(int fd, uint32_t object_id, uint32_t object_type,
                            uint32_t property_id, uint64_t value);
// Takes the CRTC's position in the resource list, not its object id.
int system_drm_wait_vblank(int fd, int crtc_index);
// Importing the same buffer again on one descriptor yields the same handle, and a single
// system_drm_close_handle ends it for every user of that handle.
int system_drm_prime_fd_to_handle(int fd, int prime_fd, uint32_t *handle);
int system_drm_prime_handle_to_fd(int fd, uint32_t handle, int flags, int *prime_fd);
int system_drm_close_handle(int fd, uint32_t handle);
int system_drm_add_fb2(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id);
int system_drm_rm_fb(int fd, uint32_t fb_id);
int system_drm_set_plane(int fd, const DrmPlaneRequest *req);
int system_drm_create_dumb(int fd, DrmDumbBuffer *buffer);

} // namespace zm::detail

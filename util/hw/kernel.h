// The platform seam: the only place that opens device nodes, issues ioctls, maps device memory,
// polls, makes eventfds and calls libdrm. The system implementation is the default; tests
// install emulated devices with kernel_set_interface.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct DrmVersionInfo {
    int major;
    int minor;
    int patchlevel;
    char name[64];
};

// ---- DRM/KMS records: what the modesetting calls report, in plain fixed-size records. Lists
// longer than a record holds are cut to its capacity (CRTC masks have 32 bits anyway). ----
inline constexpr int KERNEL_DRM_MAX_IDS = 32;
inline constexpr int KERNEL_DRM_MAX_PLANES = 64;
inline constexpr int KERNEL_DRM_MAX_FORMATS = 128;
inline constexpr int KERNEL_DRM_MAX_PROPERTIES = 64;
inline constexpr int KERNEL_DRM_PROPERTY_NAME = 32;

struct DrmResources {
    int count_crtcs;
    uint32_t crtcs[KERNEL_DRM_MAX_IDS];
    int count_connectors;
    uint32_t connectors[KERNEL_DRM_MAX_IDS];
};

struct DrmConnectorInfo {
    uint32_t connector_id;
    uint32_t encoder_id; // the current encoder, 0 for none
    uint32_t connector_type;
    int connection; // 1 connected, 2 disconnected, 3 unknown
    int count_modes;
};

struct DrmEncoderInfo {
    uint32_t encoder_id;
    uint32_t crtc_id; // the current CRTC, 0 for none
};

struct DrmCrtcInfo {
    uint32_t crtc_id;
    uint32_t x, y, width, height;
    int mode_valid;
};

struct DrmPlaneList {
    int count;
    uint32_t planes[KERNEL_DRM_MAX_PLANES];
};

struct DrmPlaneInfo {
    uint32_t plane_id;
    uint32_t possible_crtcs; // bit i: usable on the CRTC of index i
    int count_formats;
    uint32_t formats[KERNEL_DRM_MAX_FORMATS];
};

struct DrmPropertyInfo {
    uint32_t property_id;
    char name[KERNEL_DRM_PROPERTY_NAME];
    uint32_t flags; // DRM_MODE_PROP_*
    uint64_t value; // the object's current value
    uint64_t min, max; // of a range property
};

struct DrmPropertyList {
    int count;
    DrmPropertyInfo properties[KERNEL_DRM_MAX_PROPERTIES];
};

struct DrmFramebufferRequest {
    uint32_t width, height;
    uint32_t format; // DRM fourcc
    uint32_t handles[4];
    uint32_t pitches[4];
    uint32_t offsets[4];
    uint64_t modifiers[4];
    uint32_t flags; // DRM_MODE_FB_MODIFIERS when the modifiers count
};

struct DrmPlaneRequest {
    uint32_t plane_id, crtc_id, fb_id, flags;
    int32_t crtc_x, crtc_y;
    uint32_t crtc_w, crtc_h;
    uint32_t src_x, src_y, src_w, src_h; // 16.16 fixed point
};

struct DrmDumbBuffer {
    uint32_t width, height, bpp;
    uint32_t handle, pitch;
    uint64_t size;
};

// Each operation behaves like the system call it stands for: -1 with errno set on failure.
struct KernelInterface {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, size_t length);
    int (*poll)(struct pollfd *fds, nfds_t nfds, int timeout_ms);
    int (*eventfd)(unsigned initval, int flags);
    // libdrm's version query; fills `out` and returns 0.
    int (*drm_get_version)(int fd, DrmVersionInfo *out);

    // ---- DRM/KMS modesetting (libdrm) ----
    // Opens the first DRM card node whose driver is `module`; returns the descriptor.
    int (*drm_open)(const char *module);
    int (*drm_set_client_cap)(int fd, uint64_t capability, uint64_t value);
    int (*drm_get_resources)(int fd, DrmResources *out);
    int (*drm_get_connector)(int fd, uint32_t connector_id, DrmConnectorInfo *out);
    int (*drm_get_encoder)(int fd, uint32_t encoder_id, DrmEncoderInfo *out);
    int (*drm_get_crtc)(int fd, uint32_t crtc_id, DrmCrtcInfo *out);
    int (*drm_get_plane_resources)(int fd, DrmPlaneList *out);
    int (*drm_get_plane)(int fd, uint32_t plane_id, DrmPlaneInfo *out);
    int (*drm_get_properties)(int fd, uint32_t object_id, uint32_t object_type,
                              DrmPropertyList *out);
    int (*drm_set_property)(int fd, uint32_t object_id, uint32_t object_type, uint32_t property_id,
                            uint64_t value);
    // Waits for the next vertical blank of the CRTC with that index (a relative wait of 1).
    int (*drm_wait_vblank)(int fd, int crtc_index);
    int (*drm_prime_fd_to_handle)(int fd, int prime_fd, uint32_t *handle);
    int (*drm_prime_handle_to_fd)(int fd, uint32_t handle, int flags, int *prime_fd);
    int (*drm_close_handle)(int fd, uint32_t handle);
    int (*drm_add_fb2)(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id);
    int (*drm_rm_fb)(int fd, uint32_t fb_id);
    int (*drm_set_plane)(int fd, const DrmPlaneRequest *req);
    // A dumb (CPU-writable, scan-out capable) buffer: width, height and bpp in, the rest out.
    int (*drm_create_dumb)(int fd, DrmDumbBuffer *buffer);
};

// The real system.
extern const KernelInterface kernel_system_interface;

const KernelInterface &kernel_interface();
// Installs `iface` (null restores the system); returns the one it replaces. Not thread-safe:
// tests switch before any device is opened.
const KernelInterface *kernel_set_interface(const KernelInterface *iface);

// Wrappers in this system's convention: 0 or a positive value, or a negated errno value.
// Interrupted calls are retried.
int kernel_open(const char *path, int flags);
int kernel_close(int fd);
int kernel_ioctl(int fd, unsigned long request, void *arg);
// Maps `length` bytes; returns 0 and the address in *addr, or a negated errno value.
int kernel_mmap(void **addr, size_t length, int prot, int flags, int fd, off_t offset);
int kernel_munmap(void *addr, size_t length);
int kernel_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);
int kernel_eventfd(unsigned initval, int flags);
int kernel_drm_get_version(int fd, DrmVersionInfo *out);

// ---- DRM/KMS modesetting wrappers ----
int kernel_drm_open(const char *module);
int kernel_drm_set_client_cap(int fd, uint64_t capability, uint64_t value);
int kernel_drm_get_resources(int fd, DrmResources *out);
int kernel_drm_get_connector(int fd, uint32_t connector_id, DrmConnectorInfo *out);
int kernel_drm_get_encoder(int fd, uint32_t encoder_id, DrmEncoderInfo *out);
int kernel_drm_get_crtc(int fd, uint32_t crtc_id, DrmCrtcInfo *out);
int kernel_drm_get_plane_resources(int fd, DrmPlaneList *out);
int kernel_drm_get_plane(int fd, uint32_t plane_id, DrmPlaneInfo *out);
int kernel_drm_get_properties(int fd, uint32_t object_id, uint32_t object_type,
                              DrmPropertyList *out);
int kernel_drm_set_property(int fd, uint32_t object_id, uint32_t object_type,
                            uint32_t property_id, uint64_t value);
int kernel_drm_wait_vblank(int fd, int crtc_index);
int kernel_drm_prime_fd_to_handle(int fd, int prime_fd, uint32_t *handle);
int kernel_drm_prime_handle_to_fd(int fd, uint32_t handle, int flags, int *prime_fd);
int kernel_drm_close_handle(int fd, uint32_t handle);
int kernel_drm_add_fb2(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id);
int kernel_drm_rm_fb(int fd, uint32_t fb_id);
int kernel_drm_set_plane(int fd, const DrmPlaneRequest *req);
int kernel_drm_create_dumb(int fd, DrmDumbBuffer *buffer);
// The file behind a descriptor (a dma-buf is one file however often it is shared), so that
// buffers can be recognised when they come back. Emulated devices use real files, so this is
// the system's answer in tests too. 0 or a negated errno value.
struct KernelFileId {
    uint64_t dev, ino;
};
int kernel_file_identity(int fd, KernelFileId *out);
// ---- Device-node listing ----
// Probing scans a device folder (for V4L2 nodes, "/dev") by name. Kept apart from
// KernelInterface so that emulated devices can present their own nodes.
struct KernelDirInterface {
    // Calls `visit` with each entry name of `dir` (without "." and ".."); 0 or -1 with errno.
    int (*list)(const char *dir, void (*visit)(void *opaque, const char *name), void *opaque);
};

extern const KernelDirInterface kernel_system_dir_interface;
// Installs `iface` (null restores the system); returns the one it replaces.
const KernelDirInterface *kernel_set_dir_interface(const KernelDirInterface *iface);
// 0 or a negated errno value.
int kernel_list_dir(const char *dir, void (*visit)(void *opaque, const char *name), void *opaque);
// ---- Media devices (udev) ----
// The request decoders find their media controllers and the video nodes behind them through
// udev. Kept apart from KernelInterface so that emulated devices can present their own.
struct KernelMediaInterface {
    // Calls `visit` with the device node of each device of subsystem "media"; 0 or -1 with errno.
    int (*list_media)(void (*visit)(void *opaque, const char *devnode), void *opaque);
    // Writes the device node of character device major:minor into `path` (`size` bytes with the
    // terminator); 0 or -1 with errno (ENOENT when there is none, ENAMETOOLONG).
    int (*char_device_node)(unsigned major, unsigned minor, char *path, size_t size);
};

extern const KernelMediaInterface kernel_system_media_interface;
// Installs `iface` (null restores the system); returns the one it replaces.
const KernelMediaInterface *kernel_set_media_interface(const KernelMediaInterface *iface);
// 0 or a negated errno value.
int kernel_list_media(void (*visit)(void *opaque, const char *devnode), void *opaque);
int kernel_char_device_node(unsigned major, unsigned minor, char *path, size_t size);

/*
 * Wraps libdrm's modesetting calls in two layers. The zm::detail functions call libdrm, copy any
 * heap-allocated answer into the caller's struct, free it, and report failure as -1 with errno.
 * The kernel_drm_* functions at the end go through kernel_interface(), repeat a call that a signal
 * interrupted and return a negative errno. A failure thus changes form twice: -EINVAL from libdrm
 * becomes -1 with errno EINVAL, then -EINVAL again. errno carries the cause from one layer to the
 * next, so nothing may overwrite it after a failure.
 */
#include <fcntl.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/hw/kernel.h"
#include "util/hw/kernel_drm_system.h"

namespace zm::detail {

namespace {

// Card nodes are searched in this range, as libdrm does; opening by module name never creates
// device nodes.
constexpr int kMaxCardMinor = 64;

// libdrm answers -errno from some calls and -1 with errno from others.
int from_libdrm(int ret)
{
    if (ret >= 0)
        return ret;
    // A result of -1 is read as "see errno". For example, -22 gives errno 22 and -1, while -1 with
    // errno 0 gives EIO, so a failure does not leave here without a cause.
    if (ret != -1)
        errno = -ret;
    else if (!errno)
        errno = EIO;
    return -1;
}

int fail(int err)
{
    errno = err;
    return -1;
}

// Returns the number written, which callers store as the count, so a count cannot exceed its
// array. Ids past the cap are dropped without an error: 70 ids with a cap of 64 give 64, and a
// negative count gives 0.
template <class T> int copy_ids(uint32_t *dst, const T *src, int count, int cap)
{
    const int n = std::clamp(count, 0, cap);
    for (int i = 0; i < n; i++)
        dst[i] = src[i];
    return n;
}

bool driver_is(int fd, const char *module)
{
    drmVersionPtr version = drmGetVersion(fd);
    if (!version)
        return false;
    // The lengths must match first, because strncmp stops after name_len characters: driver "abc"
    // would otherwise match module "abcd".
    const bool same = version->name && strlen(module) == size_t(version->name_len) &&
                      !strncmp(version->name, module, size_t(version->name_len));
    // version->name belongs to version, so the comparison has to be finished before this.
    drmFreeVersion(version);
    return same;
}

} // namespace

// The lowest matching minor wins. A node that cannot be opened is skipped whatever the reason, so
// a lack of permission also ends as ENODEV.
int system_drm_open(const char *module)
{
    if (!module || !*module)
        return fail(EINVAL);
    for (int minor = 0; minor < kMaxCardMinor; minor++) {
        char path[64];
        snprintf(path, sizeof path, "%s/card%d", DRM_DIR_NAME, minor);
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (driver_is(fd, module))
            return fd;
        ::close(fd);
    }
    return fail(ENODEV);
}

// A capability applies to this open file only. Universal planes, for instance, have to be enabled
// before the plane list includes primary and cursor planes.
int system_drm_set_client_cap(int fd, uint64_t capability, uint64_t value)
{
    return from_libdrm(drmSetClientCap(fd, capability, value));
}

int system_drm_get_resources(int fd, DrmResources *out)
{
    // Failure shows only as a null pointer, so errno is cleared first to tell a fresh cause from a
    // stale one. The other getters do the same, with EINVAL when libdrm gave no cause.
    errno = 0;
    drmModeResPtr res = drmModeGetResources(fd);
    if (!res)
        return fail(errno ? errno : EINVAL);
    // The order is kept, because a CRTC's position in this list is the index that vblank waits and
    // possible_crtcs masks refer to.
    out->count_crtcs = copy_ids(out->crtcs, res->crtcs, res->count_crtcs, KERNEL_DRM_MAX_IDS);
    out->count_connectors =
        copy_ids(out->connectors, res->connectors, res->count_connectors, KERNEL_DRM_MAX_IDS);
    drmModeFreeResources(res);
    return 0;
}

// The kernel may probe the connector during this call, which can be slow. Only the number of modes
// is kept, not the modes themselves.
int system_drm_get_connector(int fd, uint32_t connector_id, DrmConnectorInfo *out)
{
    errno = 0;
    drmModeConnectorPtr conn = drmModeGetConnector(fd, connector_id);
    if (!conn)
        return fail(errno ? errno : EINVAL);
    *out = {conn->connector_id, conn->encoder_id, conn->connector_type, int(conn->connection),
            conn->count_modes};
    drmModeFreeConnector(conn);
    return 0;
}

int system_drm_get_encoder(int fd, uint32_t encoder_id, DrmEncoderInfo *out)
{
    errno = 0;
    drmModeEncoderPtr enc = drmModeGetEncoder(fd, encoder_id);
    if (!enc)
        return fail(errno ? errno : EINVAL);
    *out = {enc->encoder_id, enc->crtc_id};
    drmModeFreeEncoder(enc);
    return 0;
}

// A CRTC without a mode is still a success: mode_valid is then 0, and width and height describe
// nothing.
int system_drm_get_crtc(int fd, uint32_t crtc_id, DrmCrtcInfo *out)
{
    errno = 0;
    drmModeCrtcPtr crtc = drmModeGetCrtc(fd, crtc_id);
    if (!crtc)
        return fail(errno ? errno : EINVAL);
    *out = {crtc->crtc_id, crtc->x, crtc->y, crtc->width, crtc->height, crtc->mode_valid};
    drmModeFreeCrtc(crtc);
    return 0;
}

int system_drm_get_plane_resources(int fd, DrmPlaneList *out)
{
    errno = 0;
    drmModePlaneResPtr res = drmModeGetPlaneResources(fd);
    if (!res)
        return fail(errno ? errno : EINVAL);
    out->count = copy_ids(out->planes, res->planes, int(res->count_planes), KERNEL_DRM_MAX_PLANES);
    drmModeFreePlaneResources(res);
    return 0;
}

int system_drm_get_plane(int fd, uint32_t plane_id, DrmPlaneInfo *out)
{
    errno = 0;
    drmModePlanePtr plane = drmModeGetPlane(fd, plane_id);
    if (!plane)
        return fail(errno ? errno : EINVAL);
    out->plane_id = plane->plane_id;
    // Bit n stands for the CRTC at position n in the resource list, not for an object id: a mask
    // of 5 allows positions 0 and 2.
    out->possible_crtcs = plane->possible_crtcs;
    out->count_formats = copy_ids(out->formats, plane->formats, int(plane->count_formats),
                                  KERNEL_DRM_MAX_FORMATS);
    drmModeFreePlane(plane);
    return 0;
}

int system_drm_get_properties(int fd, uint32_t object_id, uint32_t object_type,
                              DrmPropertyList *out)
{
    errno = 0;
    // This list holds only ids and current values, so names, flags and limits take one more libdrm
    // call per property.
    drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(fd, object_id, object_type);
    if (!props)
        return fail(errno ? errno : EINVAL);
    out->count = 0;
    for (uint32_t i = 0; i < props->count_props && out->count < KERNEL_DRM_MAX_PROPERTIES; i++) {
        drmModePropertyPtr prop = drmModeGetProperty(fd, props->props[i]);
        // An unreadable property is left out and the later ones move up: if the second of three
        // fails, the third lands at index 1. Identify entries by id or name, not by position.
        if (!prop)
            continue;
        DrmPropertyInfo &info = out->properties[out->count++];
        // Clears what the caller's struct held before, so min and max are 0 when the property has
        // fewer than two values.
        info = {};
        info.property_id = prop->prop_id;
        snprintf(info.name, sizeof info.name, "%s", prop->name);
        info.flags = prop->flags;
        info.value = props->prop_values[i];
        // For a range property these are its bounds. For an enum they are just the first two
        // listed values, so check flags before using them as limits.
        if (prop->count_values >= 2) {
            info.min = prop->values[0];
            info.max = prop->values[1];
        }
        drmModeFreeProperty(prop);
    }
    drmModeFreeObjectProperties(props);
    return 0;
}

int system_drm_set_property(int fd, uint32_t object_id, uint32_t object_type,
                            uint32_t property_id, uint64_t value)
{
    return from_libdrm(drmModeObjectSetProperty(fd, object_id, object_type, property_id, value));
}

int system_drm_wait_vblank(int fd, int crtc_index)
{
    drmVBlank vbl = {};
    // A relative request with sequence 1 blocks until the next vblank. The index is shifted into
    // the high-CRTC field and masked so that it cannot disturb the other type bits; index 2 adds
    // 4.
    vbl.request.type = drmVBlankSeqType(
        DRM_VBLANK_RELATIVE |
        ((unsigned(crtc_index) << DRM_VBLANK_HIGH_CRTC_SHIFT) & DRM_VBLANK_HIGH_CRTC_MASK));
    vbl.request.sequence = 1;
    return from_libdrm(drmWaitVBlank(fd, &vbl));
}

int system_drm_prime_fd_to_handle(int fd, int prime_fd, uint32_t *handle)
{
    return from_libdrm(drmPrimeFDToHandle(fd, prime_fd, handle));
}

int system_drm_prime_handle_to_fd(int fd, uint32_t handle, int flags, int *prime_fd)
{
    return from_libdrm(drmPrimeHandleToFD(fd, handle, flags, prime_fd));
}

int system_drm_close_handle(int fd, uint32_t handle)
{
    return from_libdrm(drmCloseBufferHandle(fd, handle));
}

// The flags go through unchanged, so the caller has to set DRM_MODE_FB_MODIFIERS for the modifiers
// to count.
int system_drm_add_fb2(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id)
{
    return from_libdrm(drmModeAddFB2WithModifiers(fd, req->width, req->height, req->format,
                                                  req->handles, req->pitches, req->offsets,
                                                  req->modifiers, fb_id, req->flags));
}

// Removing a framebuffer that is still being shown makes the kernel switch off the planes or CRTC
// using it.
int system_drm_rm_fb(int fd, uint32_t fb_id) { return from_libdrm(drmModeRmFB(fd, fb_id)); }

// Source coordinates are 16.16 fixed point while CRTC coordinates are whole pixels: a source width
// of 1920 is passed as 1920 << 16 = 125829120.
int system_drm_set_plane(int fd, const DrmPlaneRequest *req)
{
    return from_libdrm(drmModeSetPlane(fd, req->plane_id, req->crtc_id, req->fb_id, req->flags,
                                       req->crtc_x, req->crtc_y, req->crtc_w, req->crtc_h,
                                       req->src_x, req->src_y, req->src_w, req->src_h));
}

// The struct is both request and answer. Step through rows by the returned pitch, which may be
// padded: 1366 pixels at 32 bpp need 5464 bytes, but alignment to 64 makes 5504.
int system_drm_create_dumb(int fd, DrmDumbBuffer *buffer)
{
    return from_libdrm(drmModeCreateDumbBuffer(fd, buffer->width, buffer->height, buffer->bpp, 0,
                                               &buffer->handle, &buffer->pitch, &buffer->size));
}

} // namespace zm::detail

// ---- wrappers ----

namespace {

// The -EIO fallback keeps a failure with errno 0 from being returned as 0, which means success.
int drm_result(int ret) { return ret < 0 ? (errno ? -errno : -EIO) : ret; }

// Interrupted requests are repeated, like every other call through the seam.
template <class Call> int drm_call(Call call)
{
    int ret;
    do {
        // Cleared on each round, since a stale EINTR would make a call that fails without setting
        // errno repeat forever.
        errno = 0;
        ret = call();
    } while (ret < 0 && errno == EINTR);
    return drm_result(ret);
}

} // namespace

int kernel_drm_open(const char *module)
{
    // The lambdas here may capture by reference because drm_call runs them before it returns.
    // Descriptor 0 is valid, so callers test for a negative result.
    return drm_call([&] { return kernel_interface().drm_open(module); });
}
int kernel_drm_set_client_cap(int fd, uint64_t capability, uint64_t value)
{
    return drm_call([&] { return kernel_interface().drm_set_client_cap(fd, capability, value); });
}
int kernel_drm_get_resources(int fd, DrmResources *out)
{
    return drm_call([&] { return kernel_interface().drm_get_resources(fd, out); });
}
int kernel_drm_get_connector(int fd, uint32_t connector_id, DrmConnectorInfo *out)
{
    return drm_call([&] { return kernel_interface().drm_get_connector(fd, connector_id, out); });
}
int kernel_drm_get_encoder(int fd, uint32_t encoder_id, DrmEncoderInfo *out)
{
    return drm_call([&] { return kernel_interface().drm_get_encoder(fd, encoder_id, out); });
}
int kernel_drm_get_crtc(int fd, uint32_t crtc_id, DrmCrtcInfo *out)
{
    return drm_call([&] { return kernel_interface().drm_get_crtc(fd, crtc_id, out); });
}
int kernel_drm_get_plane_resources(int fd, DrmPlaneList *out)
{
    return drm_call([&] { return kernel_interface().drm_get_plane_resources(fd, out); });
}
int kernel_drm_get_plane(int fd, uint32_t plane_id, DrmPlaneInfo *out)
{
    return drm_call([&] { return kernel_interface().drm_get_plane(fd, plane_id, out); });
}
int kernel_drm_get_properties(int fd, uint32_t object_id, uint32_t object_type,
                              DrmPropertyList *out)
{
    return drm_call(
        [&] { return kernel_interface().drm_get_properties(fd, object_id, object_type, out); });
}
int kernel_drm_set_property(int fd, uint32_t object_id, uint32_t object_type,
                            uint32_t property_id, uint64_t value)
{
    return drm_call([&] {
        return kernel_interface().drm_set_property(fd, object_id, object_type, property_id, value);
    });
}
int kernel_drm_wait_vblank(int fd, int crtc_index)
{
    // With the system side installed, each repeat builds a new relative request and so waits for
    // the next vblank counted from the retry.
    return drm_call([&] { return kernel_interface().drm_wait_vblank(fd, crtc_index); });
}
int kernel_drm_prime_fd_to_handle(int fd, int prime_fd, uint32_t *handle)
{
    return drm_call([&] { return kernel_interface().drm_prime_fd_to_handle(fd, prime_fd, handle); });
}
int kernel_drm_prime_handle_to_fd(int fd, uint32_t handle, int flags, int *prime_fd)
{
    return drm_call(
        [&] { return kernel_interface().drm_prime_handle_to_fd(fd, handle, flags, prime_fd); });
}
int kernel_drm_close_handle(int fd, uint32_t handle)
{
    return drm_call([&] { return kernel_interface().drm_close_handle(fd, handle); });
}
int kernel_drm_add_fb2(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id)
{
    return drm_call([&] { return kernel_interface().drm_add_fb2(fd, req, fb_id); });
}
int kernel_drm_rm_fb(int fd, uint32_t fb_id)
{
    return drm_call([&] { return kernel_interface().drm_rm_fb(fd, fb_id); });
}
int kernel_drm_set_plane(int fd, const DrmPlaneRequest *req)
{
    return drm_call([&] { return kernel_interface().drm_set_plane(fd, req); });
}
int kernel_drm_create_dumb(int fd, DrmDumbBuffer *buffer)
{
    return drm_call([&] { return kernel_interface().drm_create_dumb(fd, buffer); });
}

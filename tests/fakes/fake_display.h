// An emulated DRM/KMS display behind the platform seam: connectors, encoders, CRTCs, planes
// with formats, modifiers and a "zpos" property, PRIME import with per-file GEM handles that
// are shared per buffer (as the kernel does), framebuffers, dumb buffers backed by memfds, and
// vertical blanks that can be slowed down. Every call is recorded so tests can check what
// reached the display. Calls the fake does not own reach the interface it replaced.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/hw/kernel.h"

namespace zm::fake {

struct FakeCrtc {
    uint32_t id;
    uint32_t x = 0, y = 0, width = 1920, height = 1080;
};

struct FakeEncoder {
    uint32_t id;
    uint32_t crtc_id; // 0: not driving a CRTC
};

struct FakeConnector {
    uint32_t id;
    uint32_t encoder_id; // 0: no current encoder
    uint32_t type = 11;  // HDMI-A
    int modes = 1;
};

struct FakePlane {
    uint32_t id;
    uint32_t possible_crtcs;
    std::vector<uint32_t> formats;
    std::vector<uint64_t> modifiers = {0}; // linear
    uint32_t zpos_property = 0;            // 0: the plane has no "zpos"
    uint64_t zpos_min = 0, zpos_max = 0;
};

struct FakeDisplayConfig {
    std::string driver = "vc4";
    std::string node = "/dev/dri/fake-card0"; // opening this path gives a device descriptor
    std::vector<FakeCrtc> crtcs;
    std::vector<FakeEncoder> encoders;
    std::vector<FakeConnector> connectors;
    std::vector<FakePlane> planes;
    bool no_resources = false; // the resource query fails
    // Primary and cursor planes are listed only to clients that ask for all planes.
    std::vector<uint32_t> primary_planes;
    std::chrono::microseconds vblank{0};
};

// One connector on CRTC 41 (1920x1080 at 0,0); a primary plane for XR24/AR24 and an overlay
// plane for NV12/YU12 (linear and a tiled modifier) with "zpos" 0..2.
FakeDisplayConfig standard_display();

struct ShownPlane {
    DrmPlaneRequest request;
    uint32_t format;
};

struct FakeFramebuffer {
    DrmFramebufferRequest request;
    std::vector<std::pair<dev_t, ino_t>> buffers;
};

enum class FakeOp { PrimeImport, AddFb, SetPlane, WaitVblank, CreateDumb };

class FakeDisplay {
  public:
    explicit FakeDisplay(FakeDisplayConfig config = standard_display());
    ~FakeDisplay();
    FakeDisplay(const FakeDisplay &) = delete;
    FakeDisplay &operator=(const FakeDisplay &) = delete;

    // Makes every later call of `op` fail with `err` (0 clears it).
    void fail(FakeOp op, int err);

    std::vector<ShownPlane> shown() const;
    std::vector<std::pair<uint32_t, uint64_t>> property_sets() const; // (property, value)
    std::vector<DrmFramebufferRequest> framebuffers_added() const;
    int vblank_waits() const;
    int framebuffers_live() const;
    int handles_open() const;
    int bad_handle_closes() const;  // closes of handles that were not open
    int devices_open() const;
    int devices_opened() const;
    // Every call that reached the fake through the seam.
    int calls() const { return calls_.load(); }

  private:
    struct File {
        std::map<uint32_t, std::pair<dev_t, ino_t>> handles;
        std::map<uint32_t, FakeFramebuffer> framebuffers;
        bool universal_planes = false;
    };

    static FakeDisplay *self();
    bool is_device(int fd) const;
    File *file(int fd);
    int check_fail(FakeOp op);
    const FakePlane *plane(uint32_t id) const;
    int crtc_index(uint32_t id) const;
    bool any_plane_takes(uint32_t format, uint64_t modifier, bool with_modifier) const;
    uint32_t import(File &f, std::pair<dev_t, ino_t> key);

    static int open(const char *path, int flags, mode_t mode);
    static int close(int fd);
    static int ioctl(int fd, unsigned long request, void *arg);
    static int drm_get_version(int fd, DrmVersionInfo *out);
    static int drm_open(const char *module);
    static int drm_set_client_cap(int fd, uint64_t capability, uint64_t value);
    static int drm_get_resources(int fd, DrmResources *out);
    static int drm_get_connector(int fd, uint32_t id, DrmConnectorInfo *out);
    static int drm_get_encoder(int fd, uint32_t id, DrmEncoderInfo *out);
    static int drm_get_crtc(int fd, uint32_t id, DrmCrtcInfo *out);
    static int drm_get_plane_resources(int fd, DrmPlaneList *out);
    static int drm_get_plane(int fd, uint32_t id, DrmPlaneInfo *out);
    static int drm_get_properties(int fd, uint32_t object_id, uint32_t object_type,
                                  DrmPropertyList *out);
    static int drm_set_property(int fd, uint32_t object_id, uint32_t object_type,
                                uint32_t property_id, uint64_t value);
    static int drm_wait_vblank(int fd, int crtc_index);
    static int drm_prime_fd_to_handle(int fd, int prime_fd, uint32_t *handle);
    static int drm_prime_handle_to_fd(int fd, uint32_t handle, int flags, int *prime_fd);
    static int drm_close_handle(int fd, uint32_t handle);
    static int drm_add_fb2(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id);
    static int drm_rm_fb(int fd, uint32_t fb_id);
    static int drm_set_plane(int fd, const DrmPlaneRequest *req);
    static int drm_create_dumb(int fd, DrmDumbBuffer *buffer);

    FakeDisplayConfig config_;
    const KernelInterface *previous_;
    KernelInterface interface_;
    mutable std::mutex mutex_;
    std::map<int, File> files_;
    std::map<std::pair<dev_t, ino_t>, int> dumb_buffers_; // key -> memfd
    std::map<FakeOp, int> failures_;
    std::vector<ShownPlane> shown_;
    std::vector<std::pair<uint32_t, uint64_t>> property_sets_;
    std::vector<DrmFramebufferRequest> added_;
    uint32_t next_fb_ = 100;
    int vblanks_ = 0;
    int bad_closes_ = 0;
    int opened_ = 0;
    std::atomic<int> calls_{0};
};

} // namespace zm::fake

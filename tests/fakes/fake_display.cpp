/*
 * Emulates a DRM display device by replacing entries of the kernel interface table with static
 * functions. These find the one live object through a global, and work on per-descriptor state
 * under its mutex: opening the configured node makes an entry in `files_`, PRIME import or dumb
 * buffer creation adds handles to it, framebuffers are built from those handles, and a plane
 * request has to name such a framebuffer. Buffers are identified by a device and inode pair rather
 * than by descriptor number. Tests read the results through accessors that return copies made
 * under the lock.
 */
#include "fakes/fake_display.h"

#include <drm_fourcc.h>
#include <drm.h>
#include <drm_mode.h>
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "fakes/fake_files.h"

namespace zm::fake {

namespace {

// The table holds plain function pointers with no context argument, so the hooks find their object
// here.
FakeDisplay *g_active = nullptr;

} // namespace

// The ids link up: connector 21 names encoder 31, which names CRTC 41. A `possible_crtcs` of 1
// sets bit 0, the first CRTC in the list, so both planes can be shown on 41. The primary plane
// keeps the default modifier list, which is linear only.
FakeDisplayConfig standard_display()
{
    FakeDisplayConfig c;
    c.crtcs = {{41}};
    c.encoders = {{31, 41}};
    c.connectors = {{21, 31}};
    FakePlane primary{51, 1, {DRM_FORMAT_XRGB8888, DRM_FORMAT_ARGB8888}};
    FakePlane overlay{52, 1, {DRM_FORMAT_NV12, DRM_FORMAT_YUV420}};
    overlay.modifiers = {DRM_FORMAT_MOD_LINEAR, DRM_FORMAT_MOD_BROADCOM_SAND128};
    overlay.zpos_property = 61;
    overlay.zpos_min = 0;
    overlay.zpos_max = 2;
    c.planes = {primary, overlay};
    c.primary_planes = {51};
    return c;
}

FakeDisplay::FakeDisplay(FakeDisplayConfig config) : config_(std::move(config))
{
    if (g_active)
        throw std::logic_error("one fake display at a time");
    previous_ = &kernel_interface();
    // Copying the whole table first means that entries not replaced below still lead to the
    // previous interface.
    interface_ = *previous_;
    interface_.open = &FakeDisplay::open;
    interface_.close = &FakeDisplay::close;
    interface_.ioctl = &FakeDisplay::ioctl;
    interface_.drm_get_version = &FakeDisplay::drm_get_version;
    interface_.drm_open = &FakeDisplay::drm_open;
    interface_.drm_set_client_cap = &FakeDisplay::drm_set_client_cap;
    interface_.drm_get_resources = &FakeDisplay::drm_get_resources;
    interface_.drm_get_connector = &FakeDisplay::drm_get_connector;
    interface_.drm_get_encoder = &FakeDisplay::drm_get_encoder;
    interface_.drm_get_crtc = &FakeDisplay::drm_get_crtc;
    interface_.drm_get_plane_resources = &FakeDisplay::drm_get_plane_resources;
    interface_.drm_get_plane = &FakeDisplay::drm_get_plane;
    interface_.drm_get_properties = &FakeDisplay::drm_get_properties;
    interface_.drm_set_property = &FakeDisplay::drm_set_property;
    interface_.drm_wait_vblank = &FakeDisplay::drm_wait_vblank;
    interface_.drm_prime_fd_to_handle = &FakeDisplay::drm_prime_fd_to_handle;
    interface_.drm_prime_handle_to_fd = &FakeDisplay::drm_prime_handle_to_fd;
    interface_.drm_close_handle = &FakeDisplay::drm_close_handle;
    interface_.drm_add_fb2 = &FakeDisplay::drm_add_fb2;
    interface_.drm_rm_fb = &FakeDisplay::drm_rm_fb;
    interface_.drm_set_plane = &FakeDisplay::drm_set_plane;
    interface_.drm_create_dumb = &FakeDisplay::drm_create_dumb;
    // The object has to be reachable before the table goes in, because a hook called from then on
    // dereferences `g_active`.
    g_active = this;
    kernel_set_interface(&interface_);
}

FakeDisplay::~FakeDisplay()
{
    // The old table returns before `g_active` is cleared, so that new calls no longer reach hooks
    // without an object behind them. Each fake puts back the table it found, so stacked fakes must
    // be destroyed in reverse order.
    kernel_set_interface(previous_);
    g_active = nullptr;
    // `::close` bypasses the member of the same name, which would need `g_active` and would erase
    // from the map being walked.
    for (auto &[fd, file] : files_)
        ::close(fd);
    for (auto &[key, fd] : dumb_buffers_)
        ::close(fd);
}

// Each hook enters through here, which makes this the call counter. It runs before the lock is
// taken, hence the atomic. A `drm_open` with the right driver name goes on to `open` and so counts
// twice.
FakeDisplay *FakeDisplay::self()
{
    g_active->calls_++;
    return g_active;
}

// The error stays in force for later calls. Storing 0 clears it because `check_fail` also returns
// 0 for an operation with no entry.
void FakeDisplay::fail(FakeOp op, int err)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[op] = err;
}

std::vector<ShownPlane> FakeDisplay::shown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

std::vector<std::pair<uint32_t, uint64_t>> FakeDisplay::property_sets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return property_sets_;
}

std::vector<DrmFramebufferRequest> FakeDisplay::framebuffers_added() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
}

int FakeDisplay::vblank_waits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return vblanks_;
}

// Closing a device drops its entry with the framebuffers in it, so one that was never removed
// shows up here only while its device is open.
int FakeDisplay::framebuffers_live() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &[fd, f] : files_)
        n += f.framebuffers.size();
    return int(n);
}

int FakeDisplay::handles_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &[fd, f] : files_)
        n += f.handles.size();
    return int(n);
}

int FakeDisplay::bad_handle_closes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_closes_;
}

int FakeDisplay::devices_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(files_.size());
}

int FakeDisplay::devices_opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

// This lookup and the helpers below it take no lock: their callers already hold `mutex_`, which is
// not recursive.
bool FakeDisplay::is_device(int fd) const { return files_.count(fd) != 0; }

FakeDisplay::File *FakeDisplay::file(int fd)
{
    auto it = files_.find(fd);
    return it == files_.end() ? nullptr : &it->second;
}

int FakeDisplay::check_fail(FakeOp op)
{
    auto it = failures_.find(op);
    return it == failures_.end() ? 0 : it->second;
}

const FakePlane *FakeDisplay::plane(uint32_t id) const
{
    for (const FakePlane &p : config_.planes)
        if (p.id == id)
            return &p;
    return nullptr;
}

int FakeDisplay::crtc_index(uint32_t id) const
{
    for (size_t i = 0; i < config_.crtcs.size(); i++)
        if (config_.crtcs[i].id == id)
            return int(i);
    return -1;
}

// Format and modifier must match on the same plane. With the standard display, XRGB8888 with the
// SAND128 modifier is refused although each occurs on some plane. Without the modifier flag the
// format alone decides.
bool FakeDisplay::any_plane_takes(uint32_t format, uint64_t modifier, bool with_modifier) const
{
    for (const FakePlane &p : config_.planes) {
        const bool has_format =
            std::find(p.formats.begin(), p.formats.end(), format) != p.formats.end();
        const bool has_modifier = !with_modifier || std::find(p.modifiers.begin(), p.modifiers.end(),
                                                              modifier) != p.modifiers.end();
        if (has_format && has_modifier)
            return true;
    }
    return false;
}

// One handle per buffer and file: importing a buffer again gives the handle it already has.
uint32_t FakeDisplay::import(File &f, std::pair<dev_t, ino_t> key)
{
    for (const auto &[handle, k] : f.handles)
        if (k == key)
            return handle;
    // With handles 1 and 3 in use the loop stops at 2. Starting at 1 keeps 0 free, which
    // `drm_add_fb2` reads as no buffer.
    uint32_t handle = 1; // the lowest free number, as the kernel's allocator hands out
    while (f.handles.count(handle))
        handle++;
    f.handles[handle] = key;
    return handle;
}

// ---- the seam ----

int FakeDisplay::open(const char *path, int flags, mode_t mode)
{
    FakeDisplay *d = self();
    if (path && d->config_.node == path) {
        const int fd = memfd_create("fake-drm-card", MFD_CLOEXEC);
        if (fd < 0)
            return -1;
        std::lock_guard<std::mutex> lock(d->mutex_);
        // Indexing the map creates an empty entry, and having an entry is what makes a descriptor
        // a device to the other hooks.
        d->files_[fd];
        d->opened_++;
        return fd;
    }
    return d->previous_->open(path, flags, mode);
}

int FakeDisplay::close(int fd)
{
    FakeDisplay *d = self();
    {
        // The entry goes before the descriptor is closed: once the number is free, another thread
        // may open a device under it, and a later erase would remove that new entry. For a
        // descriptor that is not a device the erase does nothing.
        std::lock_guard<std::mutex> lock(d->mutex_);
        d->files_.erase(fd); // like the kernel: the file's handles and framebuffers go with it
    }
    return d->previous_->close(fd);
}

int FakeDisplay::ioctl(int fd, unsigned long request, void *arg)
{
    FakeDisplay *d = self();
    // Dumb buffers are memfds, which the kernel would not accept for a dma-buf sync, so the
    // request is answered here. Anything else is forwarded after the lock is released.
    if (request == DMA_BUF_IOCTL_SYNC) {
        std::lock_guard<std::mutex> lock(d->mutex_);
        if (d->dumb_buffers_.count(key_of(fd)))
            return 0;
    }
    return d->previous_->ioctl(fd, request, arg);
}

int FakeDisplay::drm_get_version(int fd, DrmVersionInfo *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    if (!d->is_device(fd))
        return d->previous_->drm_get_version(fd, out);
    *out = {};
    out->major = 1;
    snprintf(out->name, sizeof out->name, "%s", d->config_.driver.c_str());
    return 0;
}

int FakeDisplay::drm_open(const char *module)
{
    FakeDisplay *d = self();
    if (!module || d->config_.driver != module)
        return fail_with(ENODEV);
    // No lock is held here because `open` takes the same mutex itself.
    return open(d->config_.node.c_str(), O_RDWR, 0);
}

int FakeDisplay::drm_set_client_cap(int fd, uint64_t capability, uint64_t value)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (!f || capability != DRM_CLIENT_CAP_UNIVERSAL_PLANES || value > 1)
        return fail_with(EINVAL);
    // The flag belongs to the descriptor, so two opens of the device can list different planes.
    f->universal_planes = value;
    return 0;
}

int FakeDisplay::drm_get_resources(int fd, DrmResources *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    if (!d->is_device(fd))
        return fail_with(EBADF);
    if (d->config_.no_resources)
        return fail_with(EOPNOTSUPP);
    *out = {};
    for (const FakeCrtc &c : d->config_.crtcs)
        out->crtcs[out->count_crtcs++] = c.id;
    for (const FakeConnector &c : d->config_.connectors)
        out->connectors[out->count_connectors++] = c.id;
    return 0;
}

int FakeDisplay::drm_get_connector(int fd, uint32_t id, DrmConnectorInfo *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    for (const FakeConnector &c : d->config_.connectors)
        if (d->is_device(fd) && c.id == id) {
            *out = {c.id, c.encoder_id, c.type, 1 /* connected */, c.modes};
            return 0;
        }
    return fail_with(ENOENT);
}

int FakeDisplay::drm_get_encoder(int fd, uint32_t id, DrmEncoderInfo *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    for (const FakeEncoder &e : d->config_.encoders)
        if (d->is_device(fd) && e.id == id) {
            *out = {e.id, e.crtc_id};
            return 0;
        }
    return fail_with(ENOENT);
}

int FakeDisplay::drm_get_crtc(int fd, uint32_t id, DrmCrtcInfo *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    for (const FakeCrtc &c : d->config_.crtcs)
        if (d->is_device(fd) && c.id == id) {
            *out = {c.id, c.x, c.y, c.width, c.height, 1};
            return 0;
        }
    return fail_with(ENOENT);
}

int FakeDisplay::drm_get_plane_resources(int fd, DrmPlaneList *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (!f)
        return fail_with(EBADF);
    *out = {};
    const auto &primary = d->config_.primary_planes;
    // With the standard display a client sees only plane 52 until it sets the capability, then 51
    // and 52. `drm_get_plane` does not apply this filter and answers for either id.
    for (const FakePlane &p : d->config_.planes)
        if (f->universal_planes || std::find(primary.begin(), primary.end(), p.id) == primary.end())
            out->planes[out->count++] = p.id;
    return 0;
}

int FakeDisplay::drm_get_plane(int fd, uint32_t id, DrmPlaneInfo *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    const FakePlane *p = d->plane(id);
    if (!d->is_device(fd) || !p)
        return fail_with(ENOENT);
    *out = {};
    out->plane_id = p->id;
    out->possible_crtcs = p->possible_crtcs;
    for (uint32_t f : p->formats)
        out->formats[out->count_formats++] = f;
    return 0;
}

int FakeDisplay::drm_get_properties(int fd, uint32_t object_id, uint32_t object_type,
                                    DrmPropertyList *out)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    const FakePlane *p = d->plane(object_id);
    if (!d->is_device(fd) || object_type != DRM_MODE_OBJECT_PLANE || !p)
        return fail_with(ENOENT);
    *out = {};
    DrmPropertyInfo &type = out->properties[out->count++];
    type = {1, "type", DRM_MODE_PROP_ENUM | DRM_MODE_PROP_IMMUTABLE, 0, 0, 0};
    // These values come from the configuration alone: one accepted by `drm_set_property` is
    // recorded but does not show up in a later query.
    if (p->zpos_property) {
        DrmPropertyInfo &zpos = out->properties[out->count++];
        zpos = {p->zpos_property, "zpos", DRM_MODE_PROP_RANGE, p->zpos_min, p->zpos_min,
                p->zpos_max};
    }
    return 0;
}

int FakeDisplay::drm_set_property(int fd, uint32_t object_id, uint32_t object_type,
                                  uint32_t property_id, uint64_t value)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    // Only the plane's "zpos" can be set, and only within its range: property 61 of the standard
    // overlay takes 0, 1 or 2, while 3 gives EINVAL and is not recorded.
    const FakePlane *p = d->plane(object_id);
    if (!d->is_device(fd) || object_type != DRM_MODE_OBJECT_PLANE || !p ||
        p->zpos_property != property_id || value < p->zpos_min || value > p->zpos_max)
        return fail_with(EINVAL);
    d->property_sets_.emplace_back(property_id, value);
    return 0;
}

int FakeDisplay::drm_wait_vblank(int fd, int crtc_index)
{
    FakeDisplay *d = self();
    // The duration is copied under the lock and slept outside it, so a slow blank holds up its
    // caller while other threads go on using the display.
    std::chrono::microseconds wait;
    {
        std::lock_guard<std::mutex> lock(d->mutex_);
        if (int err = d->check_fail(FakeOp::WaitVblank))
            return fail_with(err);
        if (!d->is_device(fd) || crtc_index < 0 || size_t(crtc_index) >= d->config_.crtcs.size())
            return fail_with(EINVAL);
        d->vblanks_++;
        wait = d->config_.vblank;
    }
    if (wait.count())
        std::this_thread::sleep_for(wait);
    return 0;
}

int FakeDisplay::drm_prime_fd_to_handle(int fd, int prime_fd, uint32_t *handle)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    // An injected failure wins over the argument checks, so it is returned even for a bad
    // descriptor. The other hooks that call `check_fail` keep the same order.
    if (int err = d->check_fail(FakeOp::PrimeImport))
        return fail_with(err);
    const auto key = key_of(prime_fd);
    if (!f || key == std::pair<dev_t, ino_t>{0, 0})
        return fail_with(EBADF);
    *handle = d->import(*f, key);
    return 0;
}

int FakeDisplay::drm_prime_handle_to_fd(int fd, uint32_t handle, int, int *prime_fd)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (!f || !f->handles.count(handle))
        return fail_with(ENOENT);
    // Only buffers made by `drm_create_dumb` have a memfd here to duplicate; a handle imported
    // from other memory gives EINVAL.
    auto it = d->dumb_buffers_.find(f->handles[handle]);
    if (it == d->dumb_buffers_.end())
        return fail_with(EINVAL);
    *prime_fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    return *prime_fd < 0 ? -1 : 0;
}

int FakeDisplay::drm_close_handle(int fd, uint32_t handle)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    // `erase` returns how many entries it removed, so a second close of the same handle is counted
    // as bad. Handles carry no reference count: after several imports of one buffer, a single
    // close ends the handle for all of them.
    if (!f || !f->handles.erase(handle)) {
        d->bad_closes_++;
        return fail_with(EINVAL);
    }
    return 0;
}

int FakeDisplay::drm_add_fb2(int fd, const DrmFramebufferRequest *req, uint32_t *fb_id)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (int err = d->check_fail(FakeOp::AddFb))
        return fail_with(err);
    const bool with_modifier = req->flags & DRM_MODE_FB_MODIFIERS;
    if (!f || !req->width || !req->height || !req->handles[0] ||
        !d->any_plane_takes(req->format, req->modifiers[0], with_modifier))
        return fail_with(EINVAL);
    FakeFramebuffer fb{*req, {}};
    // Handles fill the array from the front and 0 ends the list: {1, 1, 0, 0} checks two entries
    // and stores that buffer's key twice. A refusal here leaves nothing behind, since the id is
    // taken only after the loop.
    for (int i = 0; i < 4 && req->handles[i]; i++) {
        auto it = f->handles.find(req->handles[i]);
        if (it == f->handles.end() || !req->pitches[i])
            return fail_with(EINVAL);
        fb.buffers.push_back(it->second); // the framebuffer keeps the memory, not the handle
    }
    *fb_id = d->next_fb_++;
    f->framebuffers[*fb_id] = fb;
    d->added_.push_back(*req);
    return 0;
}

int FakeDisplay::drm_rm_fb(int fd, uint32_t fb_id)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (!f || !f->framebuffers.erase(fb_id))
        return fail_with(ENOENT);
    return 0;
}

int FakeDisplay::drm_set_plane(int fd, const DrmPlaneRequest *req)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (int err = d->check_fail(FakeOp::SetPlane))
        return fail_with(err);
    const FakePlane *p = d->plane(req->plane_id);
    const int crtc = d->crtc_index(req->crtc_id);
    // The mask has one bit per position in the CRTC list, not per id. CRTC 41 is at position 0, so
    // a mask of 1 admits it. The test for a negative index must come before the shift, which would
    // be undefined for it.
    if (!f || !p || crtc < 0 || !(p->possible_crtcs & (1u << crtc)))
        return fail_with(EINVAL);
    auto fb = f->framebuffers.find(req->fb_id);
    if (fb == f->framebuffers.end())
        return fail_with(ENOENT);
    const DrmFramebufferRequest &r = fb->second.request;
    const bool with_modifier = r.flags & DRM_MODE_FB_MODIFIERS;
    // Without the flag the request's modifier does not count, so the buffer is taken as linear and
    // the plane must list that.
    const uint64_t modifier = with_modifier ? r.modifiers[0] : DRM_FORMAT_MOD_LINEAR;
    // A framebuffer that `drm_add_fb2` accepted can still be refused here: that check is met by a
    // match on any plane, this one only by the plane requested.
    if (std::find(p->formats.begin(), p->formats.end(), r.format) == p->formats.end() ||
        std::find(p->modifiers.begin(), p->modifiers.end(), modifier) == p->modifiers.end())
        return fail_with(EINVAL);
    d->shown_.push_back({*req, r.format});
    return 0;
}

int FakeDisplay::drm_create_dumb(int fd, DrmDumbBuffer *buffer)
{
    FakeDisplay *d = self();
    std::lock_guard<std::mutex> lock(d->mutex_);
    File *f = d->file(fd);
    if (int err = d->check_fail(FakeOp::CreateDumb))
        return fail_with(err);
    if (!f || !buffer->width || !buffer->height || !buffer->bpp || buffer->width > 16384 ||
        buffer->height > 16384)
        return fail_with(EINVAL);
    // Bits per pixel round up to whole bytes, and the row rounds up to a multiple of 64. A width
    // of 100 at 32 bits is 400 bytes; 463 masked gives 448, and a height of 50 makes the size
    // 22400.
    const uint32_t pitch = (buffer->width * ((buffer->bpp + 7) / 8) + 63) & ~63u;
    const uint64_t size = uint64_t(pitch) * buffer->height;
    const int mem = memfd_create("fake-dumb", MFD_CLOEXEC);
    if (mem < 0 || ftruncate(mem, off_t(size)) != 0) {
        if (mem >= 0)
            ::close(mem);
        return fail_with(ENOMEM);
    }
    const auto key = key_of(mem);
    // The fake keeps this descriptor until its destructor, so the memory outlives the handle and
    // the device, and exports can duplicate it.
    d->dumb_buffers_[key] = mem;
    buffer->handle = d->import(*f, key);
    buffer->pitch = pitch;
    buffer->size = size;
    return 0;
}

} // namespace zm::fake

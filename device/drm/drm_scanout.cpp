/*
 * Finds the display pipe that is already active and then shows frames on it through one hardware
 * plane. drm_find_display_pipe runs once and fills the DrmDisplayPipe that every later plane
 * choice, vblank wait and plane update reads. For each frame, drm_scanout_show picks a plane if
 * the format changed, waits for the vertical blank, empties the oldest ring slot, gets a
 * framebuffer from the cache and updates the plane. The ring keeps recent frames alive while the
 * cache keeps framebuffers for reuse, and an entry is evicted only when no slot shows it. There is
 * no locking here, so one thread at a time may use a DrmScanout.
 */
#include "device/drm/drm_scanout.h"

#include <drm_fourcc.h>
#include <drm_mode.h>

#include <cstring>

#include "util/error.h"
#include "util/frame.h"
#include "util/hw/drm_frame.h"
#include "util/hw/kernel.h"
#include "util/log.h"

namespace {

constexpr int kFixedPointShift = 16; // source rectangles are 16.16

struct Crtc {
    uint32_t id = 0;
    uint32_t width = 0, height = 0;
};

// The CRTC an encoder currently drives, with its size; id 0 when there is none.
Crtc crtc_of_encoder(int fd, uint32_t encoder_id)
{
    Crtc crtc;
    DrmEncoderInfo enc;
    // Each zero id ends the search early: a connector without an encoder, or an encoder without a
    // CRTC, drives no picture.
    if (!encoder_id || kernel_drm_get_encoder(fd, encoder_id, &enc) < 0 || !enc.crtc_id)
        return crtc;
    crtc.id = enc.crtc_id;
    DrmCrtcInfo info;
    // A failed read leaves the size at 0 but keeps the id, so the connector can still be chosen;
    // the size serves only the log line, and record_crtc_area reads the real one later.
    if (kernel_drm_get_crtc(fd, enc.crtc_id, &info) >= 0) {
        crtc.width = info.width;
        crtc.height = info.height;
    }
    return crtc;
}

// Relies on pipe->connector_id being 0 on entry, since that is how it knows nothing has been
// chosen yet. The loop goes on after the choice so that the log lists the remaining connectors
// too.
int choose_connector(void *log_ctx, int fd, const DrmResources &res, DrmDisplayPipe *pipe)
{
    log_message(log_ctx, LOG_INFO, "No connector ID specified.  Choosing default from list:\n");
    for (int i = 0; i < res.count_connectors; i++) {
        DrmConnectorInfo conn;
        if (kernel_drm_get_connector(fd, res.connectors[i], &conn) < 0)
            continue;
        const Crtc crtc = crtc_of_encoder(fd, conn.encoder_id);
        const bool chosen = !pipe->connector_id && crtc.id;
        if (chosen) {
            pipe->connector_id = conn.connector_id;
            pipe->crtc_id = crtc.id;
        }
        log_message(log_ctx, LOG_INFO, "Connector %d (crtc %d): type %d, %dx%d%s\n",
                    int(conn.connector_id), int(crtc.id), int(conn.connector_type),
                    int(crtc.width), int(crtc.height), chosen ? " (chosen)" : "");
    }
    if (!pipe->connector_id) {
        log_message(log_ctx, LOG_ERROR, "No suitable enabled connector found.\n");
        return -ENODEV;
    }
    return 0;
}

// Turns the CRTC id into its position in the resource list, which is what plane masks use. With
// CRTCs 41 and 52 and crtc_id 52, the index is 1 and plane_takes tests bit value 2.
int find_crtc_index(void *log_ctx, const DrmResources &res, DrmDisplayPipe *pipe)
{
    for (int i = 0; i < res.count_crtcs; i++)
        if (res.crtcs[i] == pipe->crtc_id) {
            pipe->crtc_index = i;
            return 0;
        }
    log_message(log_ctx, LOG_ERROR, "drm: CRTC %u not found\n", pipe->crtc_id);
    return -ENODEV;
}

// Only requires that the connector offers at least one mode. No mode is set here: the one already
// running on the CRTC stays, and record_crtc_area takes its size.
int check_modes(void *log_ctx, int fd, const DrmDisplayPipe *pipe)
{
    DrmConnectorInfo conn;
    int ret = kernel_drm_get_connector(fd, pipe->connector_id, &conn);
    if (ret < 0) {
        log_message(log_ctx, LOG_ERROR, "drmModeGetConnector failed: %s\n", zm::err_str(ret).text);
        return ret;
    }
    if (conn.count_modes < 1) {
        log_message(log_ctx, LOG_ERROR, "connector supports no mode\n");
        return -ENODEV;
    }
    return 0;
}

// Stores the rectangle that put_on_plane later uses as the destination of every frame, so a size
// change on the CRTC after this call is not noticed.
int record_crtc_area(void *log_ctx, int fd, DrmDisplayPipe *pipe)
{
    DrmCrtcInfo crtc;
    int ret = kernel_drm_get_crtc(fd, pipe->crtc_id, &crtc);
    if (ret < 0) {
        log_message(log_ctx, LOG_ERROR, "drmModeGetCrtc failed: %s\n", zm::err_str(ret).text);
        return ret;
    }
    pipe->x = crtc.x;
    pipe->y = crtc.y;
    pipe->width = crtc.width;
    pipe->height = crtc.height;
    return 0;
}

// ---- per frame ----

bool plane_takes(const DrmPlaneInfo &plane, int crtc_index, uint32_t format)
{
    // The mask has one bit per CRTC position: index 2 tests value 4, so a plane with mask 3 serves
    // only the first two CRTCs and is refused.
    if (!(plane.possible_crtcs & (1u << crtc_index)))
        return false;
    for (int i = 0; i < plane.count_formats; i++)
        if (plane.formats[i] == format)
            return true;
    return false;
}

// Raises the plane above the others so the picture is not hidden under another plane.
void raise_plane(void *log_ctx, int fd, uint32_t plane_id)
{
    DrmPropertyList props;
    // Raising is best effort: if the properties can't be read, or none is called zpos, the plane
    // is used at its present height and find_plane still succeeds.
    if (kernel_drm_get_properties(fd, plane_id, DRM_MODE_OBJECT_PLANE, &props) < 0)
        return;
    for (int i = 0; i < props.count; i++) {
        const DrmPropertyInfo &p = props.properties[i];
        if (strcmp(p.name, "zpos"))
            continue;
        if (kernel_drm_set_property(fd, plane_id, DRM_MODE_OBJECT_PLANE, p.property_id, p.max) < 0)
            log_message(log_ctx, LOG_WARNING, "Failed to set ZPOS on DRM plane\n");
        else
            log_message(log_ctx, LOG_DEBUG, "ZPOS set to %d\n", int(p.max));
        return;
    }
}

// Takes the first plane in device order that can serve the CRTC and lists the format. plane_id
// changes only on success; planes that can't be queried are passed over.
int find_plane(void *log_ctx, DrmScanout *s, uint32_t format)
{
    DrmPlaneList planes;
    int ret = kernel_drm_get_plane_resources(s->fd, &planes);
    if (ret < 0) {
        log_message(log_ctx, LOG_ERROR, "drmModeGetPlaneResources failed: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    for (int i = 0; i < planes.count; i++) {
        DrmPlaneInfo plane;
        if (kernel_drm_get_plane(s->fd, planes.planes[i], &plane) < 0 ||
            !plane_takes(plane, s->pipe.crtc_index, format))
            continue;
        s->plane_id = plane.plane_id;
        raise_plane(log_ctx, s->fd, plane.plane_id);
        return 0;
    }
    log_message(log_ctx, LOG_ERROR, "No plane for format: %#x\n", format);
    return -EINVAL;
}

// Entries not shown for this many frames belong to buffers most likely gone.
constexpr int64_t kStaleAfter = 4 * DRM_FB_CACHE_SIZE;

// Clears the entry even when the removal fails, so the cache never offers that id again. Callers
// that evict during playback must first make sure the framebuffer is off the ring, because
// removing one that a plane still shows turns the plane off.
void remove_framebuffer(void *log_ctx, int fd, DrmCachedFramebuffer *entry)
{
    if (entry->fb_id) {
        int ret = kernel_drm_rm_fb(fd, entry->fb_id);
        if (ret < 0)
            log_message(log_ctx, LOG_WARNING, "drmModeRmFB failed: %s\n", zm::err_str(ret).text);
    }
    *entry = {};
}

bool on_screen(const DrmScanout *s, uint32_t fb_id)
{
    for (const DrmScanoutSlot &slot : s->ring)
        if (slot.fb_id == fb_id)
            return true;
    return false;
}

// Ages entries by frames shown, not by time. With a cache of 32 the limit is 128: an entry last
// shown at count 10 goes once the count reaches 139, unless a slot still holds it.
void forget_stale(void *log_ctx, DrmScanout *s)
{
    for (DrmCachedFramebuffer &e : s->cache)
        if (e.fb_id && s->shown - e.last_shown > kStaleAfter && !on_screen(s, e.fb_id))
            remove_framebuffer(log_ctx, s->fd, &e);
}

// Two frames match when they cover the same objects in the same order with the same layout.
// Handles are left out of the comparison, and whole arrays can be compared because frame_layout
// zeroes the elements that no plane fills.
bool same_key(const DrmBufferKey &a, const DrmBufferKey &b)
{
    if (a.nb_objects != b.nb_objects)
        return false;
    for (int i = 0; i < a.nb_objects; i++)
        if (a.objects[i].dev != b.objects[i].dev || a.objects[i].ino != b.objects[i].ino)
            return false;
    const DrmFramebufferRequest &x = a.layout, &y = b.layout;
    return x.width == y.width && x.height == y.height && x.format == y.format &&
           x.flags == y.flags && !memcmp(x.pitches, y.pitches, sizeof x.pitches) &&
           !memcmp(x.offsets, y.offsets, sizeof x.offsets) &&
           !memcmp(x.modifiers, y.modifiers, sizeof x.modifiers);
}

// The entry for a new framebuffer: an empty one, else the least recently shown that no slot
// shows (the cache is larger than the ring, so there is one).
DrmCachedFramebuffer *free_entry(void *log_ctx, DrmScanout *s)
{
    DrmCachedFramebuffer *oldest = nullptr;
    for (DrmCachedFramebuffer &e : s->cache) {
        if (!e.fb_id)
            return &e;
        if (!on_screen(s, e.fb_id) && (!oldest || e.last_shown < oldest->last_shown))
            oldest = &e;
    }
    // Reached only when all 32 entries are in use. drm_scanout_show has just emptied one of the
    // three slots, so at most two entries are on screen and oldest is set.
    remove_framebuffer(log_ctx, s->fd, oldest);
    return oldest;
}

// Handles 5, 5, 7 lead to two closes, of 5 and 7. A second close of 5 would fail, since the first
// already gave the handle up. Zero means no handle and is skipped.
void close_handles(int fd, const uint32_t handles[DRM_MAX_PLANES], int count)
{
    for (int i = 0; i < count; i++) {
        bool seen = false; // objects of one buffer share a handle: close it once
        for (int j = 0; j < i; j++)
            seen = seen || handles[j] == handles[i];
        if (handles[i] && !seen)
            kernel_drm_close_handle(fd, handles[i]);
    }
}

int import_objects(void *log_ctx, int fd, const DRMFrameDescriptor *desc,
                   uint32_t handles[DRM_MAX_PLANES])
{
    for (int i = 0; i < desc->nb_objects; i++) {
        int ret = kernel_drm_prime_fd_to_handle(fd, desc->objects[i].fd, &handles[i]);
        if (ret < 0) {
            log_message(log_ctx, LOG_WARNING, "drmPrimeFDToHandle[%d](%d) failed: %s\n", i,
                        desc->objects[i].fd, zm::err_str(ret).text);
            // Only the handles before index i were obtained, so the count passed is i; the caller
            // has nothing to close after a failure.
            close_handles(fd, handles, i);
            return ret;
        }
    }
    return 0;
}

bool real_modifier(uint64_t modifier)
{
    return modifier != DRM_FORMAT_MOD_LINEAR && modifier != DRM_FORMAT_MOD_INVALID;
}

void fill_framebuffer(const DRMFrameDescriptor *desc, const uint32_t handles[DRM_MAX_PLANES],
                      DrmFramebufferRequest *req)
{
    // n runs on across layers, so two layers of one plane each fill elements 0 and 1 of the
    // request. Each plane takes its handle and modifier from the object it points to, and several
    // planes may share one object.
    int n = 0;
    for (int l = 0; l < desc->nb_layers; l++)
        for (int p = 0; p < desc->layers[l].nb_planes; p++, n++) {
            const DRMPlane &plane = desc->layers[l].planes[p];
            const DRMObject &object = desc->objects[plane.object_index];
            req->handles[n] = handles[plane.object_index];
            req->pitches[n] = uint32_t(plane.pitch);
            req->offsets[n] = uint32_t(plane.offset);
            req->modifiers[n] = object.format_modifier;
        }
    // A single object with a modifier other than linear or invalid is enough to set the flag for
    // the whole framebuffer.
    for (int i = 0; i < desc->nb_objects; i++)
        if (real_modifier(desc->objects[i].format_modifier))
            req->flags = DRM_MODE_FB_MODIFIERS;
}

// Used both for the cache key and for the real request, so the two can't drift apart. The visible
// size is the frame size less the crop: 1088 rows with crop_bottom 8 give 1080. The crop must be
// smaller than the frame, or the unsigned subtraction wraps.
void frame_layout(const Frame *frame, const DRMFrameDescriptor *desc,
                  const uint32_t handles[DRM_MAX_PLANES], DrmFramebufferRequest *req)
{
    *req = {};
    req->width = uint32_t(size_t(frame->width) - frame->crop_left - frame->crop_right);
    req->height = uint32_t(size_t(frame->height) - frame->crop_top - frame->crop_bottom);
    req->format = desc->layers[0].format;
    fill_framebuffer(desc, handles, req);
}

int buffer_key(const Frame *frame, DrmBufferKey *key)
{
    const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(frame->data[0]);
    *key = {};
    key->nb_objects = desc->nb_objects;
    for (int i = 0; i < desc->nb_objects; i++) {
        // Descriptor numbers may differ between two exports of one buffer, and a closed number may
        // be reused for another, so the key holds the identity of the file behind the descriptor.
        int ret = kernel_file_identity(desc->objects[i].fd, &key->objects[i]);
        if (ret < 0)
            return ret;
    }
    const uint32_t no_handles[DRM_MAX_PLANES] = {};
    frame_layout(frame, desc, no_handles, &key->layout);
    return 0;
}

int add_framebuffer(void *log_ctx, int fd, const Frame *frame, uint32_t *fb_id)
{
    const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(frame->data[0]);
    uint32_t handles[DRM_MAX_PLANES] = {};
    int ret = import_objects(log_ctx, fd, desc, handles);
    if (ret < 0)
        return ret;
    DrmFramebufferRequest req;
    frame_layout(frame, desc, handles, &req);
    ret = kernel_drm_add_fb2(fd, &req, fb_id);
    // Closed on success and failure alike, and only after the request, which needs them open.
    // Leaving them open would pile up handles on the device for each new buffer.
    close_handles(fd, handles, desc->nb_objects);
    if (ret < 0)
        log_message(log_ctx, LOG_WARNING, "drmModeAddFB2WithModifiers failed: %s\n",
                    zm::err_str(ret).text);
    return ret;
}

// The framebuffer over the frame's buffer: the cached one, or a new one put in the cache.
uint32_t framebuffer_for(void *log_ctx, DrmScanout *s, const Frame *frame)
{
    DrmBufferKey key;
    int ret = buffer_key(frame, &key);
    if (ret < 0) {
        log_message(log_ctx, LOG_WARNING, "Cannot identify the frame's buffer: %s\n",
                    zm::err_str(ret).text);
        return 0;
    }
    // A hit refreshes last_shown, which protects the entry from both forget_stale and free_entry,
    // and avoids importing the buffer again.
    for (DrmCachedFramebuffer &e : s->cache)
        if (e.fb_id && same_key(e.key, key)) {
            e.last_shown = s->shown;
            return e.fb_id;
        }
    // The entry is freed before the new framebuffer is made; if making it fails, the entry simply
    // stays empty and 0 tells the caller to drop the frame.
    DrmCachedFramebuffer *entry = free_entry(log_ctx, s);
    uint32_t fb_id = 0;
    if (add_framebuffer(log_ctx, s->fd, frame, &fb_id) < 0)
        return 0;
    *entry = {fb_id, s->shown, key};
    return fb_id;
}

void put_on_plane(void *log_ctx, const DrmScanout *s, const Frame *frame, uint32_t fb_id)
{
    const uint32_t src_w = uint32_t(size_t(frame->width) - frame->crop_left - frame->crop_right);
    const uint32_t src_h = uint32_t(size_t(frame->height) - frame->crop_top - frame->crop_bottom);
    DrmPlaneRequest req = {};
    req.plane_id = s->plane_id;
    req.crtc_id = s->pipe.crtc_id;
    req.fb_id = fb_id;
    req.crtc_x = int32_t(s->pipe.x);
    req.crtc_y = int32_t(s->pipe.y);
    req.crtc_w = s->pipe.width;
    req.crtc_h = s->pipe.height;
    // The plane wants source sizes in 16.16, so a width of 1920 becomes 125829120. The destination
    // is in whole pixels, and the hardware scales when the two sizes differ.
    req.src_w = src_w << kFixedPointShift;
    req.src_h = src_h << kFixedPointShift;
    int ret = kernel_drm_set_plane(s->fd, &req);
    if (ret < 0)
        log_message(log_ctx, LOG_WARNING, "drmModeSetPlane failed: %s\n", zm::err_str(ret).text);
}

} // namespace

int drm_find_display_pipe(void *log_ctx, int fd, DrmDisplayPipe *pipe)
{
    *pipe = {};
    DrmResources res;
    int ret = kernel_drm_get_resources(fd, &res);
    if (ret < 0) {
        log_message(log_ctx, LOG_ERROR, "drmModeGetResources failed: %s\n", zm::err_str(ret).text);
        return ret;
    }
    if (res.count_crtcs <= 0) {
        log_message(log_ctx, LOG_ERROR, "drm: no crts\n");
        return -ENODEV;
    }
    // The order matters: the connector choice supplies crtc_id for the index search and
    // connector_id for the mode check. The first failure ends the chain and its code is returned.
    if ((ret = choose_connector(log_ctx, fd, res, pipe)) < 0 ||
        (ret = find_crtc_index(log_ctx, res, pipe)) < 0 || (ret = check_modes(log_ctx, fd, pipe)) < 0)
        return ret;
    return record_crtc_area(log_ctx, fd, pipe);
}

int drm_scanout_show(void *log_ctx, DrmScanout *s, Frame *frame)
{
    const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(frame->data[0]);
    const uint32_t format = desc->layers[0].format;
    // The plane search runs only when the format changes. A frame whose format finds no plane is
    // freed and dropped, while the frames already in the ring stay as they are.
    if (format != s->format) {
        s->format = 0; // searched again next time unless a plane is found
        if (find_plane(log_ctx, s, format) < 0) {
            frame_free(&frame);
            return 0;
        }
        s->format = format;
    }
    kernel_drm_wait_vblank(s->fd, s->pipe.crtc_index);

    // The slot at next holds the oldest frame: with A, B and C in slots 0, 1 and 2, D arrives at
    // slot 0 and A is released. Its fb_id is cleared before forget_stale and framebuffer_for run,
    // so that A's framebuffer may be evicted.
    DrmScanoutSlot *slot = &s->ring[s->next];
    slot->fb_id = 0;
    frame_free(&slot->frame);
    forget_stale(log_ctx, s);
    const uint32_t fb_id = framebuffer_for(log_ctx, s, frame);
    // next is not advanced on this path, so the following frame uses the same, now empty, slot.
    if (!fb_id) {
        frame_free(&frame);
        return 0;
    }
    *slot = {fb_id, frame};
    put_on_plane(log_ctx, s, frame, fb_id);
    s->shown++;
    // A frame stays referenced until two newer ones have been shown.
    s->next = (s->next + 1) % DRM_SCANOUT_SLOTS;
    return 1;
}

// Needs the device still open, and no thread still showing frames, because each removal goes
// through s->fd.
void drm_scanout_release(void *log_ctx, DrmScanout *s)
{
    for (DrmScanoutSlot &slot : s->ring) {
        slot.fb_id = 0;
        frame_free(&slot.frame);
    }
    for (DrmCachedFramebuffer &e : s->cache)
        remove_framebuffer(log_ctx, s->fd, &e);
}

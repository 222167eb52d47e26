/*
 * Supplies a buffer pool whose blocks are DRM frame descriptors, not pixels. When the pool needs a
 * block, alloc_surface has create_surface make a dumb buffer, export it as a dma-buf and describe
 * its planes; free_surface later closes that dma-buf and frees the descriptor. The DumbPool passed
 * as the opaque pointer carries the settings and is released by free_pool.
 */
#include "util/hw/drm_dumb_pool.h"

#include <drm.h>
#include <fcntl.h>
#include <drm_fourcc.h>

#include <cerrno>
#include <cstring>

#include "util/buffer/buffer_pool.h"
#include "util/error.h"
#include "util/hw/drm_frame.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// How a software format sits in one dumb buffer. Planar formats are 8-bit rows stacked:
// luma, then the chroma planes at half the pitch (or one interleaved plane at full pitch).
struct UploadLayout {
    int sw_format;
    uint32_t drm_format;
    uint32_t bpp;      // bits per pixel of the first plane
    int chroma_planes; // 0, 1 (interleaved) or 2
};

// DRM names list the components from the high bits of a little-endian word, so bytes stored as B,
// G, R, A are ARGB8888.
constexpr UploadLayout kLayouts[] = {
    {PIX_FMT_BGR0, DRM_FORMAT_XRGB8888, 32, 0},
    {PIX_FMT_BGRA, DRM_FORMAT_ARGB8888, 32, 0},
    {PIX_FMT_RGB565LE, DRM_FORMAT_RGB565, 16, 0},
    {PIX_FMT_BGRA64LE, DRM_FORMAT_ARGB16161616, 64, 0},
    {PIX_FMT_NV12, DRM_FORMAT_NV12, 8, 1},
    {PIX_FMT_YUV420P, DRM_FORMAT_YUV420, 8, 2},
};

const UploadLayout *layout_of(int sw_format)
{
    for (const UploadLayout &l : kLayouts)
        if (l.sw_format == sw_format)
            return &l;
    return nullptr;
}

// The device descriptor is borrowed: free_pool does not close it, so it must stay open while the
// pool can still create surfaces.
struct DumbPool {
    void *log_ctx;
    int fd;
    const UploadLayout *layout;
    uint32_t width, height;
};

// Closing one descriptor suffices because create_surface puts all planes into a single object.
void free_surface(void *, uint8_t *data)
{
    auto *desc = reinterpret_cast<DRMFrameDescriptor *>(data);
    kernel_close(desc->objects[0].fd);
    mem_free(data);
}

void describe(const UploadLayout &l, const DrmDumbBuffer &dumb, uint32_t height,
              DRMFrameDescriptor *d)
{
    d->nb_layers = 1;
    DRMLayer &layer = d->layers[0];
    layer.format = l.drm_format;
    layer.nb_planes = 1 + l.chroma_planes;
    layer.planes[0] = {0, 0, ptrdiff_t(dumb.pitch)};
    // For YUV420P at pitch 640 and height 480, luma takes 307200 bytes and each chroma plane 320 *
    // 240 = 76800, so the chroma planes start at 307200 and 384000.
    const ptrdiff_t luma = ptrdiff_t(dumb.pitch) * height;
    if (l.chroma_planes == 1)
        layer.planes[1] = {0, luma, ptrdiff_t(dumb.pitch)};
    if (l.chroma_planes == 2) {
        const ptrdiff_t chroma = ptrdiff_t(dumb.pitch / 2) * ((height + 1) / 2);
        layer.planes[1] = {0, luma, ptrdiff_t(dumb.pitch / 2)};
        layer.planes[2] = {0, luma + chroma, ptrdiff_t(dumb.pitch / 2)};
    }
}

// One dumb buffer as a dma-buf. The GEM handle is closed once exported: the dma-buf keeps the
// memory, and the surface is freed by closing it.
int create_surface(const DumbPool &p, DRMFrameDescriptor *d)
{
    const uint32_t width = (p.width + 1) & ~1u; // chroma rows at half the pitch stay whole
    const uint32_t height = (p.height + 1) & ~1u;
    // Chroma needs half as many full-pitch rows again: a 1919x1079 NV12 picture becomes 1920x1080
    // and asks for 1620 rows.
    DrmDumbBuffer dumb = {width, p.layout->chroma_planes ? height * 3 / 2 : height,
                          p.layout->bpp, 0, 0, 0};
    int ret = kernel_drm_create_dumb(p.fd, &dumb);
    if (ret < 0) {
        log_message(p.log_ctx, LOG_ERROR, "Failed to create a dumb buffer of %ux%u: %s\n", width,
                    height, zm::err_str(ret).text);
        return ret;
    }
    int prime_fd = -1;
    ret = kernel_drm_prime_handle_to_fd(p.fd, dumb.handle, DRM_CLOEXEC | DRM_RDWR, &prime_fd);
    // Closed before the export result is looked at, so a failed export does not leak the handle.
    kernel_drm_close_handle(p.fd, dumb.handle);
    if (ret < 0) {
        log_message(p.log_ctx, LOG_ERROR, "Failed to export a dumb buffer: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    d->nb_objects = 1;
    d->objects[0] = {prime_fd, size_t(dumb.size), DRM_FORMAT_MOD_LINEAR};
    describe(*p.layout, dumb, height, d);
    // On failure the descriptor must be closed here, because alloc_surface then frees just the
    // struct.
    if (drm_frame_descriptor_check(d) < 0) { // a driver answer too small for what it was asked
        kernel_close(prime_fd);
        return -EINVAL;
    }
    return 0;
}

BufferRef *alloc_surface(void *opaque, size_t size)
{
    auto *d = static_cast<DRMFrameDescriptor *>(mem_allocz(size));
    if (!d)
        return nullptr;
    if (create_surface(*static_cast<const DumbPool *>(opaque), d) < 0) {
        mem_free(d);
        return nullptr;
    }
    BufferRef *ref = buffer_create(reinterpret_cast<uint8_t *>(d), size, free_surface, nullptr, 0);
    // From here on the struct holds an open dma-buf, so cleaning up takes free_surface instead of
    // a plain mem_free.
    if (!ref)
        free_surface(nullptr, reinterpret_cast<uint8_t *>(d));
    return ref;
}

void free_pool(void *opaque) { mem_free(opaque); }

} // namespace

uint32_t drm_upload_format(int sw_format)
{
    const UploadLayout *l = layout_of(sw_format);
    return l ? l->drm_format : 0;
}

int drm_dumb_pool_create(void *log_ctx, int fd, int sw_format, int width, int height,
                         BufferPool **pool)
{
    // The format is checked first, so an unsupported one yields -ENOSYS even when other arguments
    // are invalid.
    const UploadLayout *layout = layout_of(sw_format);
    if (!layout)
        return -ENOSYS;
    if (fd < 0 || width <= 0 || height <= 0)
        return -EINVAL;
    auto *p = static_cast<DumbPool *>(mem_allocz(sizeof(DumbPool)));
    if (!p)
        return -ENOMEM;
    *p = {log_ctx, fd, layout, uint32_t(width), uint32_t(height)};
    *pool = buffer_pool_init2(sizeof(DRMFrameDescriptor), p, alloc_surface, free_pool);
    // Without a pool nothing will call free_pool, so the settings are freed here.
    if (!*pool) {
        mem_free(p);
        return -ENOMEM;
    }
    return 0;
}

#include "util/hw/drm_upload_pool.h"

#include <drm.h>
#include <fcntl.h>
#include <drm_fourcc.h>

#include <cerrno>
#include <cstring>

#include "util/buffer/buffer_pool.h"
#include "util/error.h"
#include "util/hw/dma_heap.h"
#include "util/hw/drm_frame.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// How a software format sits in one buffer. Planar formats are 8-bit rows stacked: luma, then
// the chroma planes at half the pitch (or one interleaved plane at full pitch).
struct UploadLayout {
    int sw_format;
    uint32_t drm_format;
    uint32_t bpp;      // bits per pixel of the first plane
    int chroma_planes; // 0, 1 (interleaved) or 2
};

constexpr UploadLayout kLayouts[] = {
    {PIX_FMT_BGR0, DRM_FORMAT_XRGB8888, 32, 0},
    {PIX_FMT_BGRA, DRM_FORMAT_ARGB8888, 32, 0},
    {PIX_FMT_RGB565LE, DRM_FORMAT_RGB565, 16, 0},
    {PIX_FMT_BGRA64LE, DRM_FORMAT_ARGB16161616, 64, 0},
    {PIX_FMT_NV12, DRM_FORMAT_NV12, 8, 1},
    {PIX_FMT_YUV420P, DRM_FORMAT_YUV420, 8, 2},
};

// Contiguous memory first: display engines without an IOMMU scan out nothing else.
constexpr const char *kHeaps[] = {"linux,cma", "system", nullptr};
constexpr const char *kNoNodeSources[] = {"linux,cma", "system", DMA_HEAP_UDMABUF, nullptr};
// Heap pictures get rows on 64-byte boundaries, which every scan-out engine accepts.
constexpr uint32_t kPitchAlign = 64;
constexpr size_t kProbeSize = 4096;

const UploadLayout *layout_of(int sw_format)
{
    for (const UploadLayout &l : kLayouts)
        if (l.sw_format == sw_format)
            return &l;
    return nullptr;
}

struct UploadPool {
    void *log_ctx;
    int fd;           // DRM device for dumb buffers
    const char *heap; // or the heap (or udmabuf) every surface comes from
    const UploadLayout *layout;
    uint32_t width, height; // rounded up to even, so chroma rows at half the pitch stay whole
};

void free_surface(void *, uint8_t *data)
{
    auto *desc = reinterpret_cast<DRMFrameDescriptor *>(data);
    kernel_close(desc->objects[0].fd);
    mem_free(data);
}

uint32_t rows_of(const UploadPool &p) { return p.layout->chroma_planes ? p.height * 3 / 2 : p.height; }

void describe(const UploadLayout &l, uint32_t pitch, uint32_t height, DRMFrameDescriptor *d)
{
    d->nb_layers = 1;
    DRMLayer &layer = d->layers[0];
    layer.format = l.drm_format;
    layer.nb_planes = 1 + l.chroma_planes;
    layer.planes[0] = {0, 0, ptrdiff_t(pitch)};
    const ptrdiff_t luma = ptrdiff_t(pitch) * height;
    if (l.chroma_planes == 1)
        layer.planes[1] = {0, luma, ptrdiff_t(pitch)};
    if (l.chroma_planes == 2) {
        const ptrdiff_t chroma = ptrdiff_t(pitch / 2) * ((height + 1) / 2);
        layer.planes[1] = {0, luma, ptrdiff_t(pitch / 2)};
        layer.planes[2] = {0, luma + chroma, ptrdiff_t(pitch / 2)};
    }
}

// One dumb buffer as a dma-buf. The GEM handle is closed once exported: the dma-buf keeps the
// memory, and the surface is freed by closing it.
int create_dumb_surface(const UploadPool &p, DRMFrameDescriptor *d, uint32_t *pitch)
{
    DrmDumbBuffer dumb = {p.width, rows_of(p), p.layout->bpp, 0, 0, 0};
    int ret = kernel_drm_create_dumb(p.fd, &dumb);
    if (ret < 0) {
        log_message(p.log_ctx, LOG_ERROR, "Failed to create a dumb buffer of %ux%u: %s\n",
                    p.width, p.height, zm::err_str(ret).text);
        return ret;
    }
    int prime_fd = -1;
    ret = kernel_drm_prime_handle_to_fd(p.fd, dumb.handle, DRM_CLOEXEC | DRM_RDWR, &prime_fd);
    kernel_drm_close_handle(p.fd, dumb.handle);
    if (ret < 0) {
        log_message(p.log_ctx, LOG_ERROR, "Failed to export a dumb buffer: %s\n",
                    zm::err_str(ret).text);
        return ret;
    }
    d->nb_objects = 1;
    d->objects[0] = {prime_fd, size_t(dumb.size), DRM_FORMAT_MOD_LINEAR};
    *pitch = dumb.pitch;
    return 0;
}

int create_heap_surface(const UploadPool &p, DRMFrameDescriptor *d, uint32_t *pitch)
{
    const uint64_t row = (uint64_t(p.width) * p.layout->bpp / 8 + kPitchAlign - 1) / kPitchAlign *
                         kPitchAlign;
    const uint64_t size = row * rows_of(p);
    if (row > UINT32_MAX || size > SIZE_MAX)
        return -EINVAL;
    const int fd = dma_heap_alloc(p.heap, size_t(size));
    if (fd < 0) {
        log_message(p.log_ctx, LOG_ERROR, "Failed to allocate %llu bytes from dma-buf heap %s: %s\n",
                    (unsigned long long)size, p.heap, zm::err_str(fd).text);
        return fd;
    }
    d->nb_objects = 1;
    d->objects[0] = {fd, size_t(size), DRM_FORMAT_MOD_LINEAR};
    *pitch = uint32_t(row);
    return 0;
}

int create_surface(const UploadPool &p, DRMFrameDescriptor *d)
{
    uint32_t pitch = 0;
    const int ret = p.heap ? create_heap_surface(p, d, &pitch) : create_dumb_surface(p, d, &pitch);
    if (ret < 0)
        return ret;
    describe(*p.layout, pitch, p.height, d);
    if (drm_frame_descriptor_check(d) < 0) { // a driver answer too small for what it was asked
        kernel_close(d->objects[0].fd);
        return -EINVAL;
    }
    return 0;
}

BufferRef *alloc_surface(void *opaque, size_t size)
{
    auto *d = static_cast<DRMFrameDescriptor *>(mem_allocz(size));
    if (!d)
        return nullptr;
    if (create_surface(*static_cast<const UploadPool *>(opaque), d) < 0) {
        mem_free(d);
        return nullptr;
    }
    BufferRef *ref = buffer_create(reinterpret_cast<uint8_t *>(d), size, free_surface, nullptr, 0);
    if (!ref)
        free_surface(nullptr, reinterpret_cast<uint8_t *>(d));
    return ref;
}

void free_pool(void *opaque) { mem_free(opaque); }

// The heap every surface will come from, found by allocating a page from each in turn; null
// when none answers and the device's dumb buffers (if any) are the source.
const char *choose_heap(void *log_ctx, bool have_node)
{
    const char *chosen = nullptr;
    const int fd = dma_heap_alloc_first(have_node ? kHeaps : kNoNodeSources, kProbeSize, &chosen);
    if (fd < 0)
        return nullptr;
    kernel_close(fd);
    log_message(log_ctx, LOG_VERBOSE, "Upload surfaces from dma-buf heap %s.\n", chosen);
    return chosen;
}

} // namespace

uint32_t drm_upload_format(int sw_format)
{
    const UploadLayout *l = layout_of(sw_format);
    return l ? l->drm_format : 0;
}

int drm_upload_pool_create(void *log_ctx, int fd, int sw_format, int width, int height,
                           BufferPool **pool)
{
    const UploadLayout *layout = layout_of(sw_format);
    if (!layout)
        return -ENOSYS;
    if (width <= 0 || height <= 0 || width > INT32_MAX - 1 || height > INT32_MAX - 1)
        return -EINVAL;
    const char *heap = choose_heap(log_ctx, fd >= 0);
    if (!heap && fd < 0)
        return -ENOENT;
    auto *p = static_cast<UploadPool *>(mem_allocz(sizeof(UploadPool)));
    if (!p)
        return -ENOMEM;
    *p = {log_ctx, fd, heap, layout, (uint32_t(width) + 1) & ~1u, (uint32_t(height) + 1) & ~1u};
    *pool = buffer_pool_init2(sizeof(DRMFrameDescriptor), p, alloc_surface, free_pool);
    if (!*pool) {
        mem_free(p);
        return -ENOMEM;
    }
    return 0;
}

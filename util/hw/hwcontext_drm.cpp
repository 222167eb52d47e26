/*
 * Implements the DRM device type on file descriptors: a device is an open node or none at all, and
 * a surface is a DRMFrameDescriptor naming dma-buf objects and the planes inside them. Surfaces
 * come from the caller's pool or from an upload pool. CPU access goes through drm_map_from, which
 * checks the descriptor, maps the objects and builds a software view of them. Both transfer
 * directions map a frame this way, copy, and let the release of the view end the access. The table
 * near the end hands these operations to the general hardware context code.
 */
#include "util/hw/hwcontext_drm.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/ioctl.h> // the sync request macro; arm64 headers do not pull it in
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "util/dict.h"
#include "util/hw/dma_heap.h"
#include "util/hw/drm_upload_pool.h"
#include "util/hw/drm_frame.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext_internal.h"
#include "util/pixfmt/image.h"
#include "util/hw/kernel.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/sand_frame.h"

using zm::detail::device_internal;
using zm::detail::device_of;
using zm::detail::frames_of;

namespace {

constexpr size_t kFourccLength = 4;
// Bytes across one column of a tiled surface, which set_planes also reports as the linesize.
constexpr unsigned kSandColumnWidth = 128;
// The column height is read from bits 8 to 39 of the format modifier.
constexpr int kModifierColumnHeightShift = 8;
constexpr uint64_t kModifierColumnHeightMask = 0xFFFFFFFF;

// `opts` is the device's own copy. `owns_fd` is set just for a node opened by open_node; a
// descriptor that a caller put into the public state is not closed by drm_device_uninit.
struct DRMDevicePriv {
    Dictionary *opts;
    uint32_t *v4l2fmts; // zero-terminated, or null for "any"
    bool owns_fd;
};

DRMDevicePriv *priv_of(HWDeviceContext *ctx)
{
    return static_cast<DRMDevicePriv *>(device_internal(ctx)->priv);
}

// The first character goes into the lowest byte: "NV12" is 4E 56 31 32 and gives 0x3231564E. The
// casts to uint8_t keep a character above 127 from spreading its sign into the other bytes. Four
// characters are read, so the caller checks the length first.
uint32_t fourcc_of(const char *text)
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// "NV12/NC12": four-character codes separated by "/"; other items are logged and skipped.
int parse_v4l2_formats(HWDeviceContext *ctx, const char *text, uint32_t **out)
{
    // The separators give an upper bound: "NV12/NC12" has one, so at most 2 codes, and 3 slots are
    // allocated. mem_calloc leaves the unused ones zero, which terminates the list.
    const size_t most = std::count(text, text + strlen(text), '/') + 1;
    auto *list = static_cast<uint32_t *>(mem_calloc(most + 1, sizeof(uint32_t)));
    if (!list)
        return -ENOMEM;
    size_t n = 0;
    for (const char *item = text;;) {
        const char *end = strchr(item, '/');
        const size_t len = end ? size_t(end - item) : strlen(item);
        if (len == kFourccLength)
            list[n++] = fourcc_of(item);
        else
            log_message(ctx, LOG_WARNING, "Bad V4L2 fourcc: '%.*s'\n", int(len), item);
        if (!end)
            break;
        item = end + 1;
    }
    // When no item is usable the list becomes null, and that stands for "any format", not for "no
    // format".
    if (!n)
        mem_freep(&list);
    *out = list;
    return 0;
}

int open_node(HWDeviceContext *ctx, const char *path)
{
    const int fd = kernel_open(path, O_RDWR);
    if (fd < 0)
        return fd;
    // The version query doubles as the test for a DRM node: a file that opens but does not answer
    // it is closed and refused.
    DrmVersionInfo version;
    if (kernel_drm_get_version(fd, &version) < 0) {
        log_message(ctx, LOG_ERROR,
                    "Failed to get version information from %s: probably not a DRM device?\n",
                    path);
        kernel_close(fd);
        return -EINVAL;
    }
    log_message(ctx, LOG_VERBOSE, "Opened DRM device %s: driver %s version %d.%d.%d.\n", path,
                version.name, version.major, version.minor, version.patchlevel);
    // Stored after the checks have passed, so that drm_device_uninit does not close the descriptor
    // a second time after a failure above.
    static_cast<DRMDeviceContext *>(ctx->hwctx)->fd = fd;
    priv_of(ctx)->owns_fd = true;
    return 0;
}

int drm_device_create(HWDeviceContext *ctx, const char *device, Dictionary *opts, int)
{
    auto *hw = static_cast<DRMDeviceContext *>(ctx->hwctx);
    DRMDevicePriv *priv = priv_of(ctx);
    // The state starts zeroed, and 0 would be a valid descriptor, so "no node" is set before
    // anything can fail.
    hw->fd = -1;
    if (opts) {
        int ret = dict_copy(&priv->opts, opts, 0);
        if (ret < 0)
            return ret;
        const DictionaryEntry *e = dict_get(priv->opts, "v4l2fmts", nullptr, 0);
        if (e && (ret = parse_v4l2_formats(ctx, e->value, &priv->v4l2fmts)) < 0)
            return ret;
    }
    // An empty path, like none, is a device without a node.
    if (!device || !*device)
        return 0;
    return open_node(ctx, device);
}

void drm_device_uninit(HWDeviceContext *ctx)
{
    DRMDevicePriv *priv = priv_of(ctx);
    auto *hw = static_cast<DRMDeviceContext *>(ctx->hwctx);
    // Also reached after a failed drm_device_create, when `owns_fd` is still false.
    if (priv->owns_fd && hw->fd >= 0)
        kernel_close(hw->fd);
    priv->owns_fd = false;
    dict_free(&priv->opts);
    mem_freep(&priv->v4l2fmts);
}

// Without a pool of the caller's, surfaces of formats that have an upload layout come from a
// dma-buf heap or the device's dumb buffers; otherwise there are none unless the caller brings
// a pool.
int drm_frames_init(HWFramesContext *ctx)
{
    // Having no pool is an accepted outcome: the context can still describe, map and download
    // surfaces made elsewhere, while hwframe_get_buffer answers -EINVAL.
    if (ctx->pool || !drm_upload_format(ctx->sw_format))
        return 0;
    const int fd = static_cast<DRMDeviceContext *>(ctx->device_ctx->hwctx)->fd;
    const int ret = drm_upload_pool_create(ctx, fd, ctx->sw_format, ctx->width, ctx->height,
                                           &zm::detail::frames_internal(ctx)->pool_internal);
    // Having nothing to allocate from is not an error for the same reason; other failures end the
    // initialisation.
    if (ret == -ENOENT) {
        log_message(ctx, LOG_VERBOSE, "No DRM device node nor dma-buf heap: no surfaces for uploads.\n");
        return 0;
    }
    return ret;
}

int drm_get_buffer(HWFramesContext *ctx, Frame *frame)
{
    frame->buf[0] = buffer_pool_get(ctx->pool);
    if (!frame->buf[0])
        return -ENOMEM;
    // A caller's pool may hold blocks of another size, and one smaller than a descriptor would be
    // read past its end when mapped.
    if (frame->buf[0]->size < sizeof(DRMFrameDescriptor)) {
        buffer_unref(&frame->buf[0]);
        return -EINVAL;
    }
    // data[0] points at the descriptor and not at pixels; drm_map_from reads it from there.
    frame->data[0] = frame->buf[0]->data;
    frame->format = PIX_FMT_DRM_PRIME;
    frame->width = ctx->width;
    frame->height = ctx->height;
    return 0;
}

int drm_transfer_get_formats(HWFramesContext *ctx, int, int **formats)
{
    // The surface's own format is the default, followed by the terminator. The formats picked out
    // below are offered in converted form, preferred one first: PIX_FMT_SAND128 gives
    // {PIX_FMT_YUV420P, PIX_FMT_NV12, -1}.
    int list[3] = {ctx->sw_format, -1, -1};
    switch (ctx->sw_format) {
    case PIX_FMT_SAND128:
    case PIX_FMT_TLX4_8: list[0] = PIX_FMT_YUV420P, list[1] = PIX_FMT_NV12; break;
    case PIX_FMT_TLX4_10: list[0] = PIX_FMT_YUV420P10LE, list[1] = PIX_FMT_NV12; break;
    default: break;
    }
    *formats = static_cast<int *>(mem_memdup(list, sizeof list));
    return *formats ? 0 : -ENOMEM;
}

// ---- mapping ----

struct DRMMapping {
    // Entries below this count are mapped and have to be released. map_objects raises it after
    // each success, so a mapping that stopped half-way can be undone.
    int nb_regions;
    uint64_t sync_flags; // DMA_BUF_SYNC_READ and/or _WRITE
    // Borrowed from the descriptor and not closed here; they stay valid because the mapping record
    // holds the source frame.
    int fd[DRM_MAX_PLANES];
    void *address[DRM_MAX_PLANES];
    size_t length[DRM_MAX_PLANES];
};

// A failure is logged and not returned, so mapping and unmapping go on regardless.
void sync_object(HWFramesContext *ctx, int fd, uint64_t flags)
{
    const int ret = dma_buf_sync(fd, flags);
    if (ret < 0)
        log_message(ctx, LOG_WARNING, "Failed to synchronise CPU access to DRM object fd %d: %s.\n",
                    fd, zm::err_str(ret).text);
}

// Ends CPU access with the same read and write flags it was begun with, before the memory is
// unmapped. It serves finished and half-finished mappings alike and frees `map`, which must not be
// used afterwards.
void release_regions(HWFramesContext *ctx, DRMMapping *map)
{
    for (int i = 0; i < map->nb_regions; i++) {
        sync_object(ctx, map->fd[i], DMA_BUF_SYNC_END | map->sync_flags);
        dma_buf_unmap(map->address[i], map->length[i]);
    }
    mem_free(map);
}

void drm_unmap_frame(HWFramesContext *ctx, HWMapDescriptor *hwmap)
{
    release_regions(ctx, static_cast<DRMMapping *>(hwmap->priv));
}

// The DRM planes in order across layers (validated: at most 4).
int collect_planes(const DRMFrameDescriptor *desc, const DRMPlane *planes[DRM_MAX_PLANES])
{
    // One layer with two planes and two layers with one plane each give the same list, so the code
    // after this does not depend on the grouping.
    int n = 0;
    for (int l = 0; l < desc->nb_layers; l++)
        for (int p = 0; p < desc->layers[l].nb_planes; p++)
            planes[n++] = &desc->layers[l].planes[p];
    return n;
}

// Column height of a tiled plane: the modifier's parameter, else the plane's pitch.
uint64_t column_height(const DRMFrameDescriptor *desc, const DRMPlane &plane)
{
    const uint64_t from_modifier =
        (desc->objects[0].format_modifier >> kModifierColumnHeightShift) &
        kModifierColumnHeightMask;
    return from_modifier ? from_modifier : static_cast<uint64_t>(plane.pitch);
}

// Every column of the tiled plane lies inside its object.
bool tiled_plane_fits(const DRMFrameDescriptor *desc, const DRMPlane &plane, int fmt, int width,
                      int height, int index)
{
    const uint64_t col_height = column_height(desc, plane);
    // The second plane has half the rows, rounded up: a height of 1080 gives 540, and 1081 gives
    // 541.
    const uint64_t rows = index == 0 ? uint64_t(height) : (uint64_t(height) + 1) / 2;
    // A column shorter than the rows in use would run into the next one. The upper limit lets
    // set_planes store the height in an int.
    if (col_height > INT_MAX || col_height < rows)
        return false;
    const uint64_t columns =
        (sand_row_bytes(fmt, static_cast<unsigned>(width), index) + kSandColumnWidth - 1) /
        kSandColumnWidth;
    // Columns follow each other at col_height rows, and the last one needs just the rows in use. A
    // row of 1920 bytes makes 15 columns; with a column height of 1632 and 1080 rows the end is
    // offset + 14 * 128 * 1632 + 1080 * 128 = offset + 3062784. The 128-bit sum keeps large values
    // from wrapping round to a small result.
    const unsigned __int128 end = static_cast<unsigned __int128>(plane.offset) +
                                  (columns - 1) * (unsigned __int128)kSandColumnWidth * col_height +
                                  rows * kSandColumnWidth;
    return end <= desc->objects[plane.object_index].size;
}

// Every row of every plane the format has lies inside its object.
bool linear_planes_fit(const DRMFrameDescriptor *desc, const DRMPlane *const planes[], int count,
                       int fmt, int width, int height)
{
    const PixelFormatDescriptor *pd = pix_fmt_desc_get(fmt);
    if (!pd || (pd->flags & (PIXFMT_FLAG_HWACCEL | PIXFMT_FLAG_PAL | PIXFMT_FLAG_BITSTREAM)))
        return false;
    const int needed = av_pix_fmt_count_planes(fmt);
    if (needed <= 0 || needed > count)
        return false;
    int linesizes[4] = {};
    for (int i = 0; i < needed; i++) {
        if (planes[i]->pitch > INT_MAX)
            return false;
        linesizes[i] = static_cast<int>(planes[i]->pitch);
        const int row = av_image_get_linesize(fmt, width, i);
        // The pitch has to cover a full row of the picture, or rows would overlap.
        if (row < 0 || row > linesizes[i])
            return false;
    }
    size_t sizes[4];
    if (image_fill_plane_sizes(sizes, fmt, height, linesizes) < 0)
        return false;
    // A plane must fit between its offset and the end of its object. NV12 at 1920x1080 with a
    // pitch of 1920 has planes of 2073600 and 1036800 bytes, so with the second at offset 2073600
    // an object of 3110400 bytes is just enough.
    for (int i = 0; i < needed; i++) {
        const size_t object_size = desc->objects[planes[i]->object_index].size;
        if (sizes[i] > object_size - static_cast<size_t>(planes[i]->offset))
            return false;
    }
    return true;
}

bool layout_fits(const DRMFrameDescriptor *desc, int fmt, int width, int height)
{
    const DRMPlane *planes[DRM_MAX_PLANES];
    const int count = collect_planes(desc, planes);
    if (width <= 0 || height <= 0)
        return false;
    // Tiled surfaces are stored column by column, so pitch times height does not describe their
    // extent and they get a test of their own.
    if (!pix_fmt_is_sand(fmt))
        return linear_planes_fit(desc, planes, count, fmt, width, height);
    return count >= 2 && tiled_plane_fits(desc, *planes[0], fmt, width, height, 0) &&
           tiled_plane_fits(desc, *planes[1], fmt, width, height, 1);
}

int map_objects(HWFramesContext *ctx, const DRMFrameDescriptor *desc, int flags, DRMMapping *map)
{
    // The protection follows the requested direction, so writing through a read-only mapping
    // faults. HWFRAME_MAP_OVERWRITE changes nothing here.
    const int prot =
        (flags & HWFRAME_MAP_READ ? PROT_READ : 0) | (flags & HWFRAME_MAP_WRITE ? PROT_WRITE : 0);
    map->sync_flags = (flags & HWFRAME_MAP_READ ? DMA_BUF_SYNC_READ : 0) |
                      (flags & HWFRAME_MAP_WRITE ? DMA_BUF_SYNC_WRITE : 0);
    for (int i = 0; i < desc->nb_objects; i++) {
        const DRMObject &object = desc->objects[i];
        void *addr = nullptr;
        int ret = dma_buf_map(object.fd, object.size, prot, &addr);
        if (ret < 0) {
            log_message(ctx, LOG_ERROR, "Failed to map DRM object %d to memory: %d.\n", i, -ret);
            return ret;
        }
        map->fd[i] = object.fd;
        map->address[i] = addr;
        map->length[i] = object.size;
        map->nb_regions = i + 1;
        // CPU access is announced after mapping and before the first read or write, so that the
        // CPU sees what devices have written.
        sync_object(ctx, object.fd, DMA_BUF_SYNC_START | map->sync_flags);
    }
    return 0;
}

void set_planes(Frame *dst, const DRMFrameDescriptor *desc, const DRMMapping *map)
{
    const DRMPlane *planes[DRM_MAX_PLANES];
    const int count = collect_planes(desc, planes);
    for (int i = 0; i < count; i++) {
        // Planes may share an object, in which case they have the same base address and differ in
        // their offsets.
        dst->data[i] =
            static_cast<uint8_t *>(map->address[planes[i]->object_index]) + planes[i]->offset;
        dst->linesize[i] = static_cast<int>(std::min<ptrdiff_t>(planes[i]->pitch, INT_MAX));
    }
    if (pix_fmt_is_sand(dst->format)) {
        // Tiled frames use linesize in their own way: entries 0 and 1 hold the column width in
        // bytes, 3 and 4 the column heights of the two planes.
        dst->linesize[0] = dst->linesize[1] = kSandColumnWidth;
        dst->linesize[3] = static_cast<int>(column_height(desc, *planes[0]));
        dst->linesize[4] = static_cast<int>(column_height(desc, *planes[1]));
    }
}

int drm_map_from(HWFramesContext *ctx, Frame *dst, const Frame *src, int flags)
{
    // A mapping needs a direction, so HWFRAME_MAP_OVERWRITE alone is refused.
    if (!(flags & (HWFRAME_MAP_READ | HWFRAME_MAP_WRITE)))
        return -EINVAL;
    const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(src->data[0]);
    if (dst->format == -1)
        dst->format = ctx->sw_format;
    // Mapping does not convert: the view has to be in the surface's own software format.
    if (dst->format != ctx->sw_format)
        return -EINVAL;
    // The order matters: layout_fits collects the planes into an array of DRM_MAX_PLANES entries
    // and looks up objects by index, and it relies on the descriptor check having passed.
    if (drm_frame_descriptor_check(desc) < 0 ||
        !layout_fits(desc, ctx->sw_format, src->width, src->height)) {
        log_message(ctx, LOG_ERROR, "Invalid DRM frame descriptor.\n");
        return -EINVAL;
    }
    auto *map = static_cast<DRMMapping *>(mem_allocz(sizeof(DRMMapping)));
    if (!map)
        return -ENOMEM;
    int ret = map_objects(ctx, desc, flags, map);
    if (ret >= 0)
        ret = hwmap_create(src->hw_frames_ctx, dst, src, drm_unmap_frame, map);
    // A failed hwmap_create has not stored the unmap callback, so the regions are released here
    // and just once. After success they belong to dst->buf[0], and an error further down must not
    // free `map`.
    if (ret < 0) {
        release_regions(ctx, map);
        return ret;
    }
    set_planes(dst, desc, map);
    dst->width = src->width;
    dst->height = src->height;
    return frame_copy_props(dst, src);
}

// ---- transfers ----

struct FrameHolder {
    // Null when the allocation failed, which both transfers test before using it.
    Frame *frame = frame_alloc();
    // Freeing the frame drops its buffer and with it the mapping, so CPU access ends on whichever
    // path a transfer returns.
    ~FrameHolder() { frame_free(&frame); }
};

int copy_tiled(HWFramesContext *ctx, Frame *dst, Frame *map)
{
    // The conversion reads the whole picture; the source's crop travels in its properties.
    map->crop_top = map->crop_bottom = map->crop_left = map->crop_right = 0;
    int ret = sand_to_planar_frame(dst, map);
    // The conversion uses -1 as its own sign for an unsuitable target format, so it is translated
    // into an error code.
    if (ret == -1) {
        log_message(ctx, LOG_ERROR, "%s: Incompatible output pixfmt for sand\n",
                    "drm_transfer_data_from");
        return -EINVAL;
    }
    return ret;
}

int drm_transfer_data_from(HWFramesContext *ctx, Frame *dst, const Frame *src)
{
    // Surface-to-surface copies would need the device's own copy engine.
    if (dst->hw_frames_ctx)
        return -ENOSYS;
    if (dst->width > ctx->width || dst->height > ctx->height)
        return -EINVAL;
    FrameHolder map;
    if (!map.frame)
        return -ENOMEM;
    int ret = drm_map_from(ctx, map.frame, src, HWFRAME_MAP_READ);
    if (ret < 0)
        return ret;
    // Only what both frames hold is copied.
    map.frame->width = dst->width = std::min(dst->width, map.frame->width);
    // A 1920x1088 target and a 1920x1080 surface are both set to 1080 rows, and `dst` keeps that
    // size afterwards.
    map.frame->height = dst->height = std::min(dst->height, map.frame->height);
    if (pix_fmt_is_sand(map.frame->format)) {
        ret = copy_tiled(ctx, dst, map.frame);
    } else if ((ret = frame_copy(dst, map.frame)) < 0) {
        log_message(ctx, LOG_ERROR, "%s: Copy fail\n", "drm_transfer_data_from");
    }
    // The properties come from `src` and not from the view, whose crop copy_tiled has cleared.
    return ret < 0 ? ret : frame_copy_props(dst, src);
}

int drm_transfer_data_to(HWFramesContext *ctx, Frame *dst, const Frame *src)
{
    if (src->hw_frames_ctx)
        return -ENOSYS;
    if (src->width > ctx->width || src->height > ctx->height) {
        log_message(ctx, LOG_ERROR, "%s: H/w mismatch: %d/%d, %d/%d\n", "drm_transfer_data_to",
                    src->width, ctx->width, src->height, ctx->height);
        return -EINVAL;
    }
    // Writing column-tiled surfaces would need a tiling copy nobody has asked for yet.
    if (pix_fmt_is_sand(ctx->sw_format))
        return -ENOSYS;
    FrameHolder map;
    if (!map.frame)
        return -ENOMEM;
    // drm_map_from accepts just the surface's software format, so uploading a picture in another
    // format fails with -EINVAL.
    map.frame->format = src->format;
    int ret = drm_map_from(ctx, map.frame, dst, HWFRAME_MAP_WRITE | HWFRAME_MAP_OVERWRITE);
    if (ret < 0)
        return ret;
    // The context's size was tested above, but the target frame may be smaller than its context,
    // so its own size counts too.
    if (src->width > map.frame->width || src->height > map.frame->height)
        return -EINVAL;
    // The view is narrowed to the picture, so a smaller picture fills the top left corner and the
    // rest of the surface is not written.
    map.frame->width = src->width;
    map.frame->height = src->height;
    return frame_copy(map.frame, src);
}

constexpr int kDrmFormats[] = {PIX_FMT_DRM_PRIME, -1};

} // namespace

// Filled by position, so the order has to match HWContextType. The two zeros are the sizes of the
// frames state, which this type does not have. A null entry makes the general code skip the step
// or answer -ENOSYS.
const HWContextType hwcontext_type_drm = {
    HWDEVICE_TYPE_DRM,
    "drm",
    kDrmFormats,
    sizeof(DRMDeviceContext),
    sizeof(DRMDevicePriv),
    0,
    0,
    drm_device_create,
    nullptr, // derive
    nullptr, // init
    drm_device_uninit,
    nullptr, // get constraints
    drm_frames_init,
    nullptr, // frames uninit
    drm_get_buffer,
    drm_transfer_get_formats,
    drm_transfer_data_to,
    drm_transfer_data_from,
    nullptr, // map to
    drm_map_from,
    nullptr, // derive to
    nullptr, // derive from
};

int drm_device_accepts_v4l2_format(const BufferRef *device_ref, uint32_t fourcc)
{
    if (!device_ref)
        return 0;
    HWDeviceContext *ctx = device_of(device_ref);
    // The private state is a DRMDevicePriv for this type alone, so the type is tested before
    // priv_of is used.
    if (ctx->type != HWDEVICE_TYPE_DRM)
        return 0;
    const uint32_t *list = priv_of(ctx)->v4l2fmts;
    // No list means no restriction, so any format is accepted.
    if (!list)
        return 1;
    for (; *list; list++)
        if (*list == fourcc)
            return 1;
    return 0;
}

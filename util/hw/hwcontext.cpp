/*
 * Runs devices and surface pools through a per-type table of operations, HWContextType, and does
 * the reference counting, fallbacks and error clean-up that do not depend on the type. A device is
 * allocated, set up by its type and initialised; a frames context is allocated on it, filled in by
 * the caller and initialised before surfaces are taken from it. An operation answers -ENOSYS for
 * "not my case", which lets transfers, mappings and derivations go on to the other side's
 * operation or to an older device. References keep things alive: a hardware frame holds its frames
 * context, that holds its device, and derived contexts hold what they came from.
 */
#include "util/hw/hwcontext.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "util/assert.h"
#include "util/class.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/hw/hwcontext_internal.h"
#include "util/pixfmt/image.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"

using zm::detail::device_internal;
using zm::detail::device_of;
using zm::detail::frames_internal;
using zm::detail::frames_of;
using zm::detail::HWDeviceInternal;
using zm::detail::HWFramesInternal;

namespace {

// Indexed by HWDeviceType, so the order has to follow the enum: "drm" sits at index 8, which is
// HWDEVICE_TYPE_DRM. Slot 0 is null because HWDEVICE_TYPE_NONE has no name, and the name search
// starts at 1 to keep that null away from strcmp.
constexpr const char *kTypeNames[] = {
    nullptr, "vdpau",  "cuda",       "vaapi",  "dxva2",   "qsv", "videotoolbox", "d3d11va",
    "drm",   "opencl", "mediacodec", "vulkan", "d3d12va", "amf", "ohcodec",
};
constexpr int kTypeCount = static_cast<int>(std::size(kTypeNames));

// The types that can be created; having a name in the table above is not enough. The order does
// not matter, since hwdevice_iterate_types compares the type numbers.
constexpr const HWContextType *kImplementedTypes[] = {&hwcontext_type_drm};

const HWContextType *find_implemented(int type)
{
    for (const HWContextType *t : kImplementedTypes)
        if (t->type == type)
            return t;
    return nullptr;
}

// Fills the record by position: name, library version and category are given, the remaining fields
// stay null or zero.
constexpr Class named_class(const char *name)
{
    return {name,    nullptr, nullptr,           LIBUTIL_VERSION_INT,
            0,       0,       CLASS_CATEGORY_NA, nullptr,
            nullptr, nullptr, nullptr,           0};
}

const Class kDeviceClass = named_class("HWDeviceContext");
const Class kFramesClass = named_class("HWFramesContext");

// The mapping flags a derived frames context keeps for getting its surfaces.
constexpr int kSourceMapFlagsMask = 0xF;
// Row alignment of the software frames a download allocates.
constexpr int kDownloadAlign = 32;

// Never returns null, so the result can go straight into a %s even when the format has no name.
const char *format_name(int fmt)
{
    const char *name = pix_fmt_name(fmt);
    return name ? name : "none";
}

// ---- device contexts ----

void device_release(void *, uint8_t *data)
{
    // The buffer's data is the whole internal record with the public context embedded in it, as
    // hand_out passed it to buffer_create.
    auto *internal = reinterpret_cast<HWDeviceInternal *>(data);
    HWDeviceContext *ctx = &internal->pub;
    if (ctx->free)
        ctx->free(ctx);
    // This also runs for a device whose creation failed half-way, because finish_device drops the
    // reference then, so device_uninit must cope with partly filled state. hwctx and priv are
    // freed after it, as it may still read them.
    if (internal->hw_type->device_uninit)
        internal->hw_type->device_uninit(ctx);
    buffer_unref(&internal->source_device);
    mem_free(internal->priv);
    mem_free(ctx->hwctx);
    mem_free(internal);
}

// Gives a new device or frames record its type's public and private state and a reference
// whose release is `release`; on failure everything is freed.
template <class Internal>
BufferRef *hand_out(Internal *internal, size_t hwctx_size, size_t priv_size, BufferFreeFn release)
{
    // A size of 0 means the type has no such state, and the pointer stays null.
    const bool ok = (!hwctx_size || (internal->pub.hwctx = mem_allocz(hwctx_size))) &&
                    (!priv_size || (internal->priv = mem_allocz(priv_size)));
    BufferRef *ref = ok ? buffer_create(reinterpret_cast<uint8_t *>(internal), sizeof *internal,
                                        release, nullptr, BUFFER_READONLY)
                        : nullptr;
    // Without a reference the release callback can never run, so the pieces are freed by hand.
    // Once a reference exists they belong to it, and callers undo everything with buffer_unref.
    if (!ref) {
        mem_free(internal->priv);
        mem_free(internal->pub.hwctx);
        mem_free(internal);
    }
    return ref;
}

// ---- frames contexts ----

void frames_release(void *, uint8_t *data)
{
    auto *internal = reinterpret_cast<HWFramesInternal *>(data);
    HWFramesContext *ctx = &internal->pub;
    if (ctx->free)
        ctx->free(ctx);
    // A context whose frames_init failed or never ran is not marked initialised, so the type is
    // not asked to undo work it has not completed.
    if (internal->initialised && internal->hw_type->frames_uninit)
        internal->hw_type->frames_uninit(ctx);
    // hwframe_ctx_init may have made ctx->pool an alias of pool_internal; the comparison keeps
    // that one pool from being given up twice.
    if (ctx->pool != internal->pool_internal)
        buffer_pool_uninit(&ctx->pool);
    buffer_pool_uninit(&internal->pool_internal);
    buffer_unref(&internal->source_frames);
    // Dropped after the type's clean-up and the pools, because ctx->device_ctx is a plain pointer
    // that this reference keeps valid.
    buffer_unref(&ctx->device_ref);
    mem_free(internal->priv);
    mem_free(ctx->hwctx);
    mem_free(internal);
}

// The list ends in -1, so a format that was left at -1 is never found; a null list matches
// nothing.
bool format_listed(const int *list, int fmt)
{
    for (; list && *list != -1; list++)
        if (*list == fmt)
            return true;
    return false;
}

// Fills the pool ahead: the surfaces go back into it when released.
int preallocate(BufferRef *ref, int count)
{
    auto **frames =
        static_cast<Frame **>(mem_calloc(static_cast<size_t>(count), sizeof(Frame *)));
    if (!frames)
        return -ENOMEM;
    // The frames are all held at once: releasing one before taking the next would let the pool
    // hand out the same surface again. A count of 4 thus creates four surfaces, which return to
    // the pool together.
    int ret = 0;
    for (int i = 0; i < count && ret >= 0; i++) {
        frames[i] = frame_alloc();
        ret = frames[i] ? hwframe_get_buffer(ref, frames[i], 0) : -ENOMEM;
    }
    // Covers the whole array after a failure too; entries the loop did not reach are still null
    // from mem_calloc.
    for (int i = 0; i < count; i++)
        frame_free(&frames[i]);
    mem_free(frames);
    return ret < 0 ? ret : 0;
}

// A derived context does not use a pool: a surface is taken from the source context and mapped
// into `frame`. When the source is itself derived, hwframe_get_buffer comes back here, so a chain
// is resolved by recursion.
int get_derived_buffer(BufferRef *frames_ref, Frame *frame)
{
    HWFramesContext *ctx = frames_of(frames_ref);
    HWFramesInternal *internal = frames_internal(ctx);
    // hwframe_map chooses the operation by the target's format and frames context, so both are set
    // before it is called.
    frame->format = ctx->format;
    frame->hw_frames_ctx = buffer_ref(frames_ref);
    if (!frame->hw_frames_ctx)
        return -ENOMEM;
    Frame *surface = frame_alloc();
    int ret = surface ? hwframe_get_buffer(internal->source_frames, surface, 0) : -ENOMEM;
    if (ret >= 0) {
        ret = hwframe_map(frame, surface, internal->source_allocation_map_flags);
        if (ret < 0)
            log_message(ctx, LOG_ERROR, "Failed to map frame into derived frame context: %d.\n",
                        ret);
    }
    // The local frame goes on success too, since a mapping made with hwmap_create holds its own
    // reference to the source.
    frame_free(&surface);
    if (ret < 0)
        frame_unref(frame);
    return ret;
}

// ---- transfers ----

int transfer_allocated(Frame *dst, const Frame *src)
{
    if (src->hw_frames_ctx && dst->hw_frames_ctx) {
        HWFramesContext *src_ctx = frames_of(src->hw_frames_ctx);
        HWFramesContext *dst_ctx = frames_of(dst->hw_frames_ctx);
        if (frames_internal(src_ctx)->source_frames) {
            log_message(src_ctx, LOG_ERROR,
                        "A device with a derived frame context cannot be used as the source of "
                        "a HW -> HW transfer.");
            return -EINVAL;
        }
        if (frames_internal(dst_ctx)->source_frames) {
            log_message(src_ctx, LOG_ERROR,
                        "A device with a derived frame context cannot be used as the destination "
                        "of a HW -> HW transfer.");
            return -EINVAL;
        }
        // The source's type is asked first, and the destination's when the former has no operation
        // or answers -ENOSYS. Any other error is final, so a copy that failed midway is not
        // started again by the other type.
        int ret = -ENOSYS;
        if (const auto op = frames_internal(src_ctx)->hw_type->transfer_data_from)
            ret = op(src_ctx, dst, src);
        if (ret == -ENOSYS)
            if (const auto op = frames_internal(dst_ctx)->hw_type->transfer_data_to)
                ret = op(dst_ctx, dst, src);
        return ret;
    }
    if (src->hw_frames_ctx) {
        HWFramesContext *ctx = frames_of(src->hw_frames_ctx);
        const auto op = frames_internal(ctx)->hw_type->transfer_data_from;
        return op ? op(ctx, dst, src) : -ENOSYS;
    }
    if (dst->hw_frames_ctx) {
        HWFramesContext *ctx = frames_of(dst->hw_frames_ctx);
        const auto op = frames_internal(ctx)->hw_type->transfer_data_to;
        return op ? op(ctx, dst, src) : -ENOSYS;
    }
    // Neither frame is in hardware, and copying between two software frames is not done here.
    return -ENOSYS;
}

// Takes the head of the type's list, which makes the order of that list a preference: for a DRM
// context in PIX_FMT_SAND128 it is PIX_FMT_YUV420P. A list with nothing but the -1 terminator
// gives -ENOSYS.
int first_download_format(BufferRef *frames_ref, int *fmt)
{
    int *formats = nullptr;
    int ret =
        hwframe_transfer_get_formats(frames_ref, HWFRAME_TRANSFER_DIRECTION_FROM, &formats, 0);
    if (ret < 0)
        return ret;
    *fmt = formats[0];
    mem_free(formats);
    return *fmt < 0 ? -ENOSYS : 0;
}

// `dst` has no buffers: download into a new software frame of the context's size.
int transfer_into_new(Frame *dst, const Frame *src)
{
    // Size and formats come from the source's frames context, so a software source cannot be
    // handled.
    if (!src->hw_frames_ctx)
        return -EINVAL;
    HWFramesContext *ctx = frames_of(src->hw_frames_ctx);
    Frame *tmp = frame_alloc();
    if (!tmp)
        return -ENOMEM;
    int ret = 0;
    tmp->format = dst->format;
    if (tmp->format < 0)
        ret = first_download_format(src->hw_frames_ctx, &tmp->format);
    // Allocates the context's size and not the picture's, so that a type copying whole surfaces
    // has room. With a 1920x1088 context and a 1920x1080 picture, 1088 rows are allocated and the
    // height is cut to 1080 after the copy.
    if (ret >= 0) {
        tmp->width = ctx->width;
        tmp->height = ctx->height;
        ret = frame_get_buffer(tmp, kDownloadAlign);
    }
    if (ret >= 0)
        ret = transfer_allocated(tmp, src);
    if (ret >= 0) {
        // The picture's own size, but never more than was allocated.
        tmp->width = std::min(tmp->width, src->width);
        tmp->height = std::min(tmp->height, src->height);
        // `dst` is first changed here, when all that can fail is over; after an error it is still
        // as the caller passed it.
        frame_unref(dst);
        frame_move_ref(dst, tmp);
    }
    frame_free(&tmp);
    return ret;
}

// ---- mapping ----

// Marks the buffers that hold a mapping record.
const char kMapTag = 0;

// Runs when the last reference to a mapping's buffer goes. The unmap callback comes first because
// it may need what the record keeps alive: the DRM one, for instance, uses file descriptors that
// belong to the source frame.
void hwmap_release(void *, uint8_t *data)
{
    auto *map = reinterpret_cast<HWMapDescriptor *>(data);
    if (map->unmap)
        map->unmap(frames_of(map->hw_frames_ctx), map);
    frame_free(&map->source);
    buffer_unref(&map->hw_frames_ctx);
    mem_free(map);
}

// The address of kMapTag identifies a mapping record; its value is not used. Testing it before the
// cast keeps other kinds of buffer from being read as a descriptor.
const HWMapDescriptor *mapping_of(const Frame *frame)
{
    const BufferRef *buf = frame->buf[0];
    if (!buf || buffer_get_opaque(buf) != &kMapTag)
        return nullptr;
    return reinterpret_cast<const HWMapDescriptor *>(buf->data);
}

// True when mapping `src` into `dst` means undoing the mapping that made `src`.
bool is_unmap(const Frame *dst, const Frame *src)
{
    if (!src->hw_frames_ctx || !dst->hw_frames_ctx)
        return false;
    HWFramesContext *src_ctx = frames_of(src->hw_frames_ctx);
    HWFramesContext *dst_ctx = frames_of(dst->hw_frames_ctx);
    // Same context, going from the software format back to the hardware one: `src` is a software
    // view of one of the context's own surfaces.
    if (src_ctx == dst_ctx && src->format == dst_ctx->sw_format && dst->format == dst_ctx->format)
        return true;
    // Otherwise `src` has to belong to a context that was derived directly from that of `dst`.
    const BufferRef *origin = frames_internal(src_ctx)->source_frames;
    return origin && frames_of(origin) == dst_ctx;
}

// Undoing a mapping means handing back the source frame kept in the record, so `dst` refers to the
// original surface again. The mapping itself ends later, when the last reference to its buffer is
// released and hwmap_release runs.
int unmap(Frame *dst, const Frame *src)
{
    const HWMapDescriptor *map = mapping_of(src);
    if (!map) {
        log_message(frames_of(src->hw_frames_ctx), LOG_ERROR,
                    "Invalid mapping found when attempting unmap.\n");
        return -EINVAL;
    }
    return frame_replace(dst, map->source);
}

// Tries map_from of the source's type, then map_to of the target's. The format tests matter
// because a software view can carry a frames context too; an operation is called just for a frame
// in its context's hardware format.
int map_with_types(Frame *dst, const Frame *src, int flags)
{
    if (src->hw_frames_ctx) {
        HWFramesContext *ctx = frames_of(src->hw_frames_ctx);
        const auto op = frames_internal(ctx)->hw_type->map_from;
        if (src->format == ctx->format && op) {
            int ret = op(ctx, dst, src, flags);
            // Success and real errors, such as -EINVAL for unusable flags, end the search here.
            if (ret != -ENOSYS)
                return ret;
        }
    }
    if (dst->hw_frames_ctx) {
        HWFramesContext *ctx = frames_of(dst->hw_frames_ctx);
        const auto op = frames_internal(ctx)->hw_type->map_to;
        if (dst->format == ctx->format && op)
            return op(ctx, dst, src, flags);
    }
    return -ENOSYS;
}

} // namespace

// Also knows types without an implementation, so a result other than HWDEVICE_TYPE_NONE does not
// promise that a device can be made: "vaapi" gives 3, which hwdevice_ctx_create answers with
// -ENOSYS.
int hwdevice_find_type_by_name(const char *name)
{
    if (!name)
        return HWDEVICE_TYPE_NONE;
    for (int type = 1; type < kTypeCount; type++)
        if (!strcmp(kTypeNames[type], name))
            return type;
    return HWDEVICE_TYPE_NONE;
}

const char *hwdevice_get_type_name(int type)
{
    return type > 0 && type < kTypeCount ? kTypeNames[type] : nullptr;
}

// Finds the smallest implemented number above `prev`. A caller starts with HWDEVICE_TYPE_NONE and
// passes each result back until it gets that value again: with DRM as the single entry, 0 gives 8
// and 8 gives 0.
int hwdevice_iterate_types(int prev)
{
    int next = INT_MAX;
    for (const HWContextType *t : kImplementedTypes)
        if (t->type > prev && t->type < next)
            next = t->type;
    return next == INT_MAX ? HWDEVICE_TYPE_NONE : next;
}

// The public state comes back zeroed, for the caller to fill before hwdevice_ctx_init. Null stands
// for an unimplemented type as well as for lack of memory; new_device tells the two apart.
BufferRef *hwdevice_ctx_alloc(int type)
{
    const HWContextType *hw_type = find_implemented(type);
    if (!hw_type)
        return nullptr;
    auto *internal = static_cast<HWDeviceInternal *>(mem_allocz(sizeof(HWDeviceInternal)));
    if (!internal)
        return nullptr;
    internal->hw_type = hw_type;
    internal->pub.av_class = &kDeviceClass;
    internal->pub.type = type;
    return hand_out(internal, hw_type->device_hwctx_size, hw_type->device_priv_size,
                    device_release);
}

int hwdevice_ctx_init(BufferRef *ref)
{
    if (!ref)
        return -EINVAL;
    HWDeviceContext *ctx = device_of(ref);
    const HWContextType *hw_type = device_internal(ctx)->hw_type;
    return hw_type->device_init ? hw_type->device_init(ctx) : 0;
}

namespace {

// A new device of an implemented type.
int new_device(int type, BufferRef **ref)
{
    // Tested ahead, so that a null from the allocation can mean lack of memory alone.
    if (!find_implemented(type))
        return -ENOSYS;
    *ref = hwdevice_ctx_alloc(type);
    return *ref ? 0 : -ENOMEM;
}

// Initialises a device its type has set up (`ret` is how that went) and hands it out, or
// releases it.
int finish_device(BufferRef *ref, int ret, BufferRef **out)
{
    // An error from the set-up skips initialisation and goes on to the release below. This
    // function takes over `ref` in both outcomes, and on failure `out` keeps the null its callers
    // stored.
    if (ret >= 0)
        ret = hwdevice_ctx_init(ref);
    if (ret < 0) {
        buffer_unref(&ref);
        return ret;
    }
    *out = ref;
    return 0;
}

} // namespace

int hwdevice_ctx_create(BufferRef **pref, int type, const char *device, Dictionary *opts, int flags)
{
    *pref = nullptr;
    BufferRef *ref = nullptr;
    int ret = new_device(type, &ref);
    if (ret < 0)
        return ret;
    const HWContextType *hw_type = device_internal(device_of(ref))->hw_type;
    // A type without device_create cannot be opened this way; its device is still released by
    // finish_device.
    ret = hw_type->device_create ? hw_type->device_create(device_of(ref), device, opts, flags)
                                 : -ENOSYS;
    return finish_device(ref, ret, pref);
}

int hwdevice_ctx_create_derived_opts(BufferRef **dst, int type, BufferRef *src, Dictionary *opts,
                                     int flags)
{
    *dst = nullptr;
    if (!src)
        return -EINVAL;
    // Searches `src` and its ancestors for a device that already has the type and returns a new
    // reference to it. If B was derived from A, asking B for A's type gives A itself, and `opts`
    // and `flags` play no part.
    for (BufferRef *cur = src; cur; cur = device_internal(device_of(cur))->source_device) {
        if (device_of(cur)->type == type) {
            *dst = buffer_ref(cur);
            return *dst ? 0 : -ENOMEM;
        }
    }
    BufferRef *ref = nullptr;
    int ret = new_device(type, &ref);
    if (ret < 0)
        return ret;
    const HWContextType *hw_type = device_internal(device_of(ref))->hw_type;
    ret = -ENOSYS;
    if (hw_type->device_derive) {
        // Offers the ancestors one by one, nearest first, as long as the type answers -ENOSYS;
        // success or another error ends the walk.
        for (BufferRef *cur = src; cur && ret == -ENOSYS;
             cur = device_internal(device_of(cur))->source_device)
            ret = hw_type->device_derive(device_of(ref), device_of(cur), opts, flags);
    }
    if (ret >= 0) {
        HWDeviceInternal *internal = device_internal(device_of(ref));
        // The link goes to `src` even when an older ancestor was the one accepted, so the full
        // chain stays alive and can be searched later.
        internal->source_device = buffer_ref(src);
        if (!internal->source_device)
            ret = -ENOMEM;
    }
    return finish_device(ref, ret, dst);
}

int hwdevice_ctx_create_derived(BufferRef **dst, int type, BufferRef *src, int flags)
{
    return hwdevice_ctx_create_derived_opts(dst, type, src, nullptr, flags);
}

BufferRef *hwframe_ctx_alloc(BufferRef *device_ref)
{
    if (!device_ref)
        return nullptr;
    HWDeviceContext *device = device_of(device_ref);
    const HWContextType *hw_type = device_internal(device)->hw_type;
    auto *internal = static_cast<HWFramesInternal *>(mem_allocz(sizeof(HWFramesInternal)));
    if (!internal)
        return nullptr;
    internal->hw_type = hw_type;
    HWFramesContext *ctx = &internal->pub;
    ctx->av_class = &kFramesClass;
    // -1 marks a format as not set; a hardware format left so is refused by hwframe_ctx_init.
    ctx->format = -1;
    ctx->sw_format = -1;
    ctx->device_ctx = device;
    BufferRef *ref =
        hand_out(internal, hw_type->frames_hwctx_size, hw_type->frames_priv_size, frames_release);
    // The record now belongs to `ref`, so a failure to reference the device is undone by dropping
    // it, and frames_release frees the rest.
    if (ref && !(ctx->device_ref = buffer_ref(device_ref)))
        buffer_unref(&ref);
    return ref;
}

int hwframe_ctx_init(BufferRef *ref)
{
    if (!ref)
        return -EINVAL;
    HWFramesContext *ctx = frames_of(ref);
    HWFramesInternal *internal = frames_internal(ctx);
    // hwframe_ctx_create_derived has already completed a derived context, so there is nothing left
    // to do.
    if (internal->source_frames)
        return 0;
    const HWContextType *hw_type = internal->hw_type;
    if (!format_listed(hw_type->pix_fmts, ctx->format)) {
        log_message(ctx, LOG_ERROR,
                    "The hardware pixel format '%s' is not supported by the device type '%s'\n",
                    format_name(ctx->format), hw_type->name);
        return -ENOSYS;
    }
    // Done before frames_init, so that a type does not allocate surfaces for a size that is
    // refused here.
    int ret = av_image_check_size(static_cast<unsigned>(ctx->width),
                                  static_cast<unsigned>(ctx->height), 0, ctx);
    if (ret < 0)
        return ret;
    if (hw_type->frames_init && (ret = hw_type->frames_init(ctx)) < 0)
        return ret;
    // Set before the pre-allocation: frames_init has succeeded, so frames_uninit has to run on
    // release even if filling the pool fails.
    internal->initialised = true;
    // A pool set by the caller wins. If the type made none either, ctx->pool stays null and
    // hwframe_get_buffer answers -EINVAL.
    if (!ctx->pool)
        ctx->pool = internal->pool_internal;
    if (ctx->initial_pool_size > 0)
        return preallocate(ref, ctx->initial_pool_size);
    return 0;
}

int hwframe_get_buffer(BufferRef *frames_ref, Frame *frame, int)
{
    // A frame that has a buffer is refused, because overwriting buf[0] would lose that reference.
    if (!frames_ref || !frame || frame->buf[0])
        return -EINVAL;
    HWFramesContext *ctx = frames_of(frames_ref);
    HWFramesInternal *internal = frames_internal(ctx);
    if (internal->source_frames)
        return get_derived_buffer(frames_ref, frame);
    if (!internal->hw_type->frames_get_buffer)
        return -ENOSYS;
    if (!ctx->pool)
        return -EINVAL;
    // Keeps the context, and through it the pool and the device, alive while the surface is in
    // use. frame_unref drops it again if the type fails.
    frame->hw_frames_ctx = buffer_ref(frames_ref);
    if (!frame->hw_frames_ctx)
        return -ENOMEM;
    int ret = internal->hw_type->frames_get_buffer(ctx, frame);
    if (ret < 0) {
        frame_unref(frame);
        return ret;
    }
    frame->extended_data = frame->data;
    return 0;
}

int hwframe_transfer_get_formats(BufferRef *frames_ref, int dir, int **formats, int)
{
    if (!frames_ref || !formats)
        return -EINVAL;
    HWFramesContext *ctx = frames_of(frames_ref);
    const auto op = frames_internal(ctx)->hw_type->transfer_get_formats;
    return op ? op(ctx, dir, formats) : -ENOSYS;
}

int hwframe_transfer_data(Frame *dst, const Frame *src, int)
{
    // A target with buffers is written in place. A positive result from a type is turned into 0
    // below.
    int ret = dst->buf[0] ? transfer_allocated(dst, src) : transfer_into_new(dst, src);
    return ret < 0 ? ret : 0;
}

// Meant for a type's map operation: dst->buf[0] becomes a record that holds references to `src`
// and the frames context and calls `unmap_fn` when released. On success `priv` passes to the
// record; on failure it stays with the caller.
int hwmap_create(BufferRef *hwframe_ref, Frame *dst, const Frame *src,
                 void (*unmap_fn)(HWFramesContext *, HWMapDescriptor *), void *priv)
{
    if (dst->buf[0])
        return -EINVAL;
    auto *map = static_cast<HWMapDescriptor *>(mem_allocz(sizeof(HWMapDescriptor)));
    if (!map)
        return -ENOMEM;
    int ret = -ENOMEM;
    map->source = frame_alloc();
    if (map->source)
        ret = frame_ref(map->source, src);
    if (ret >= 0 && !(map->hw_frames_ctx = buffer_ref(hwframe_ref)))
        ret = -ENOMEM;
    if (ret >= 0) {
        dst->buf[0] = buffer_create(reinterpret_cast<uint8_t *>(map), sizeof *map, hwmap_release,
                                    const_cast<char *>(&kMapTag), 0);
        if (!dst->buf[0])
            ret = -ENOMEM;
    }
    // Creating the buffer is the last step that can fail, so no reference to the record exists
    // here and it is taken apart by hand.
    if (ret < 0) {
        frame_free(&map->source);
        buffer_unref(&map->hw_frames_ctx);
        mem_free(map);
        return ret;
    }
    // Set only now, so that a failure above leaves the unmap to the caller.
    map->unmap = unmap_fn;
    map->priv = priv;
    return 0;
}

int hwframe_map(Frame *dst, const Frame *src, int flags)
{
    if (!dst || !src)
        return -EINVAL;
    if (is_unmap(dst, src))
        return unmap(dst, src);

    BufferRef *const orig_dst_frames = dst->hw_frames_ctx;
    const int orig_dst_format = dst->format;
    int ret = map_with_types(dst, src, flags);
    if (ret >= 0)
        return 0;
    // A type may add a frames context to a target that had none, but must not replace one the
    // caller set, since the code below gives that same reference back.
    if (!(orig_dst_frames == nullptr || orig_dst_frames == dst->hw_frames_ctx))
        zm::detail::assertion_failed(
            "orig_dst_frames == ((void *)0) || orig_dst_frames == dst->hw_frames_ctx", __FILE__,
            __LINE__);
    // Keep the caller's frames reference through the reset.
    BufferRef *keep = orig_dst_frames ? dst->hw_frames_ctx : nullptr;
    // frame_unref would drop the reference, so the pointer is taken out of the frame first. A
    // context that the type added itself is not kept and goes with the reset.
    if (keep)
        dst->hw_frames_ctx = nullptr;
    frame_unref(dst);
    dst->format = orig_dst_format;
    dst->hw_frames_ctx = keep;
    return ret;
}

int hwframe_ctx_create_derived(BufferRef **derived, int format, BufferRef *device_ref,
                               BufferRef *source_frames_ref, int flags)
{
    *derived = nullptr;
    if (!device_ref || !source_frames_ref)
        return -EINVAL;
    HWFramesContext *src = frames_of(source_frames_ref);
    HWDeviceContext *device = device_of(device_ref);
    // Deriving back to the device the source came from returns the original context and not a
    // mapping of a mapping; `format` and `flags` are not looked at then.
    if (BufferRef *origin = frames_internal(src)->source_frames) {
        if (frames_of(origin)->device_ctx == device) {
            *derived = buffer_ref(origin);
            return *derived ? 0 : -ENOMEM;
        }
    }
    BufferRef *ref = hwframe_ctx_alloc(device_ref);
    if (!ref)
        return -ENOMEM;
    HWFramesContext *dst = frames_of(ref);
    HWFramesInternal *internal = frames_internal(dst);
    dst->format = format;
    dst->sw_format = src->sw_format;
    dst->width = src->width;
    dst->height = src->height;
    int ret = -ENOMEM;
    // A non-null source_frames is what marks a context as derived: it sends hwframe_get_buffer to
    // get_derived_buffer and makes transfers between two hardware frames refuse the context.
    if ((internal->source_frames = buffer_ref(source_frames_ref))) {
        internal->source_allocation_map_flags = flags & kSourceMapFlagsMask;
        ret = -ENOSYS;
        // The source's type is asked first, then the target's, with -ENOSYS as the sign to go on.
        // If neither has an operation, -ENOSYS remains and the new context is released.
        if (const auto op = frames_internal(src)->hw_type->frames_derive_from)
            ret = op(dst, src, flags);
        if (ret == -ENOSYS)
            if (const auto op = internal->hw_type->frames_derive_to)
                ret = op(dst, src, flags);
    }
    if (ret < 0) {
        buffer_unref(&ref);
        return ret;
    }
    internal->initialised = true;
    *derived = ref;
    return 0;
}

HWFramesConstraints *hwframe_constraints(BufferRef *device_ref, const void *hwconfig)
{
    if (!device_ref)
        return nullptr;
    HWDeviceContext *device = device_of(device_ref);
    auto *c = static_cast<HWFramesConstraints *>(mem_allocz(sizeof(HWFramesConstraints)));
    if (!c)
        return nullptr;
    // The limits start wide open, and a type without the operation leaves them so.
    c->max_width = INT_MAX;
    c->max_height = INT_MAX;
    const auto op = device_internal(device)->hw_type->frames_get_constraints;
    // The free function ends in mem_freep, which clears `c`, so a refusal is returned as null.
    if (op && op(device, hwconfig, c) < 0)
        hwframe_constraints_free(&c);
    return c;
}

void hwframe_constraints_free(HWFramesConstraints **constraints)
{
    if (!constraints || !*constraints)
        return;
    mem_free((*constraints)->valid_hw_formats);
    mem_free((*constraints)->valid_sw_formats);
    mem_freep(constraints);
}

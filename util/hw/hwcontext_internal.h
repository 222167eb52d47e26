// What a device type implements, and the hidden parts of the device and frames contexts. Only
// the hardware context code looks in here.
#pragma once

#include <cstddef>

#include "util/hw/hwcontext.h"

// One implemented device type. An absent operation means "not supported".
struct HWContextType {
    int type;
    const char *name;
    const int *pix_fmts; // hardware formats its frames may have, ending in -1
    size_t device_hwctx_size;
    size_t device_priv_size;
    size_t frames_hwctx_size;
    size_t frames_priv_size;

    int (*device_create)(HWDeviceContext *ctx, const char *device, Dictionary *opts, int flags);
    int (*device_derive)(HWDeviceContext *dst, HWDeviceContext *src, Dictionary *opts,
                         int flags);
    int (*device_init)(HWDeviceContext *ctx);
    // Runs at release for every device of the type, also one that never initialised.
    void (*device_uninit)(HWDeviceContext *ctx);

    int (*frames_get_constraints)(HWDeviceContext *ctx, const void *hwconfig,
                                  HWFramesConstraints *constraints);
    int (*frames_init)(HWFramesContext *ctx);
    void (*frames_uninit)(HWFramesContext *ctx);
    int (*frames_get_buffer)(HWFramesContext *ctx, Frame *frame);

    int (*transfer_get_formats)(HWFramesContext *ctx, int dir, int **formats);
    int (*transfer_data_to)(HWFramesContext *ctx, Frame *dst, const Frame *src);
    int (*transfer_data_from)(HWFramesContext *ctx, Frame *dst, const Frame *src);

    int (*map_to)(HWFramesContext *ctx, Frame *dst, const Frame *src, int flags);
    int (*map_from)(HWFramesContext *ctx, Frame *dst, const Frame *src, int flags);

    int (*frames_derive_to)(HWFramesContext *dst, HWFramesContext *src, int flags);
    int (*frames_derive_from)(HWFramesContext *dst, HWFramesContext *src, int flags);
};

extern const HWContextType hwcontext_type_drm;

namespace zm::detail {

struct HWDeviceInternal {
    HWDeviceContext pub; // first, so the public pointer is the record's
    const HWContextType *hw_type;
    void *priv;
    BufferRef *source_device; // the device this one was derived from
};

struct HWFramesInternal {
    HWFramesContext pub;
    const HWContextType *hw_type;
    void *priv;
    BufferPool *pool_internal; // the type's own pool, used when the caller sets none
    BufferRef *source_frames;  // the frames context this one maps surfaces from
    int source_allocation_map_flags;
    bool initialised;
};

inline HWDeviceInternal *device_internal(HWDeviceContext *ctx)
{
    return reinterpret_cast<HWDeviceInternal *>(ctx);
}
inline HWFramesInternal *frames_internal(HWFramesContext *ctx)
{
    return reinterpret_cast<HWFramesInternal *>(ctx);
}
inline HWFramesContext *frames_of(const BufferRef *ref)
{
    return reinterpret_cast<HWFramesContext *>(ref->data);
}
inline HWDeviceContext *device_of(const BufferRef *ref)
{
    return reinterpret_cast<HWDeviceContext *>(ref->data);
}

} // namespace zm::detail

// The record behind buf[0] of a mapped frame: it keeps the source frame and its frames context
// alive until the mapping is released, and then runs the type's unmap.
struct HWMapDescriptor {
    Frame *source;
    BufferRef *hw_frames_ctx;
    void (*unmap)(HWFramesContext *ctx, HWMapDescriptor *map);
    void *priv;
};

// Puts a mapping record of `src` into dst->buf[0] (which must be empty). On failure nothing is
// kept and the caller still owns `priv`.
int hwmap_create(BufferRef *hwframe_ref, Frame *dst, const Frame *src,
                 void (*unmap)(HWFramesContext *ctx, HWMapDescriptor *map), void *priv);

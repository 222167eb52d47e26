// What a device type implements, and the hidden parts of the device and frames contexts. Only
// the hardware context code looks in here.
#pragma once

#include <cstddef>

#include "util/hwcontext.h"

// One implemented device type. An absent operation means "not supported".
struct HWContextType {
    int type;
    const char *name;
    const int *pix_fmts; // hardware formats its frames may have, ending in -1
    size_t device_hwctx_size;
    size_t device_priv_size;
    size_t frames_hwctx_size;
    size_t frames_priv_size;

    int (*device_create)(AVHWDeviceContext *ctx, const char *device, Dictionary *opts, int flags);
    int (*device_derive)(AVHWDeviceContext *dst, AVHWDeviceContext *src, Dictionary *opts,
                         int flags);
    int (*device_init)(AVHWDeviceContext *ctx);
    // Runs at release for every device of the type, also one that never initialised.
    void (*device_uninit)(AVHWDeviceContext *ctx);

    int (*frames_get_constraints)(AVHWDeviceContext *ctx, const void *hwconfig,
                                  HWFramesConstraints *constraints);
    int (*frames_init)(AVHWFramesContext *ctx);
    void (*frames_uninit)(AVHWFramesContext *ctx);
    int (*frames_get_buffer)(AVHWFramesContext *ctx, DORadav *frame);

    int (*transfer_get_formats)(AVHWFramesContext *ctx, int dir, int **formats);
    int (*transfer_data_to)(AVHWFramesContext *ctx, DORadav *dst, const DORadav *src);
    int (*transfer_data_from)(AVHWFramesContext *ctx, DORadav *dst, const DORadav *src);

    int (*map_to)(AVHWFramesContext *ctx, DORadav *dst, const DORadav *src, int flags);
    int (*map_from)(AVHWFramesContext *ctx, DORadav *dst, const DORadav *src, int flags);

    int (*frames_derive_to)(AVHWFramesContext *dst, AVHWFramesContext *src, int flags);
    int (*frames_derive_from)(AVHWFramesContext *dst, AVHWFramesContext *src, int flags);
};

extern const HWContextType hwcontext_type_drm;

namespace zm::detail {

struct HWDeviceInternal {
    AVHWDeviceContext pub; // first, so the public pointer is the record's
    const HWContextType *hw_type;
    void *priv;
    BufferRef *source_device; // the device this one was derived from
};

struct HWFramesInternal {
    AVHWFramesContext pub;
    const HWContextType *hw_type;
    void *priv;
    BufferPool *pool_internal; // the type's own pool, used when the caller sets none
    BufferRef *source_frames;  // the frames context this one maps surfaces from
    int source_allocation_map_flags;
    bool initialised;
};

inline HWDeviceInternal *device_internal(AVHWDeviceContext *ctx)
{
    return reinterpret_cast<HWDeviceInternal *>(ctx);
}
inline HWFramesInternal *frames_internal(AVHWFramesContext *ctx)
{
    return reinterpret_cast<HWFramesInternal *>(ctx);
}
inline AVHWFramesContext *frames_of(const BufferRef *ref)
{
    return reinterpret_cast<AVHWFramesContext *>(ref->data);
}
inline AVHWDeviceContext *device_of(const BufferRef *ref)
{
    return reinterpret_cast<AVHWDeviceContext *>(ref->data);
}

} // namespace zm::detail

// The record behind buf[0] of a mapped frame: it keeps the source frame and its frames context
// alive until the mapping is released, and then runs the type's unmap.
struct HWMapDescriptor {
    DORadav *source;
    BufferRef *hw_frames_ctx;
    void (*unmap)(AVHWFramesContext *ctx, HWMapDescriptor *map);
    void *priv;
};

// Puts a mapping record of `src` into dst->buf[0] (which must be empty). On failure nothing is
// kept and the caller still owns `priv`.
int hwmap_create(BufferRef *hwframe_ref, DORadav *dst, const DORadav *src,
                 void (*unmap)(AVHWFramesContext *ctx, HWMapDescriptor *map), void *priv);

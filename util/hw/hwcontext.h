// Hardware devices and pools of hardware surfaces. A device context is an opened device of one
// type; a frames context describes surfaces of one format and size on a device. Both are held
// through a BufferRef whose last release frees them. A hardware frame is a Frame in a
// hardware pixel format whose buf[0] keeps the surface alive and whose hw_frames_ctx names
// its frames context.
#pragma once

#include <cstddef>

#include "util/buffer/buffer.h"
#include "util/buffer/buffer_pool.h"

struct Class;
struct Frame;
struct Dictionary;

enum HWDeviceType : int {
    HWDEVICE_TYPE_NONE = 0,
    HWDEVICE_TYPE_VDPAU = 1,
    HWDEVICE_TYPE_CUDA = 2,
    HWDEVICE_TYPE_VAAPI = 3,
    HWDEVICE_TYPE_DXVA2 = 4,
    HWDEVICE_TYPE_QSV = 5,
    HWDEVICE_TYPE_VIDEOTOOLBOX = 6,
    HWDEVICE_TYPE_D3D11VA = 7,
    HWDEVICE_TYPE_DRM = 8,
    HWDEVICE_TYPE_OPENCL = 9,
    HWDEVICE_TYPE_MEDIACODEC = 10,
    HWDEVICE_TYPE_VULKAN = 11,
    HWDEVICE_TYPE_D3D12VA = 12,
    HWDEVICE_TYPE_AMF = 13,
    HWDEVICE_TYPE_OHCODEC = 14,
};

struct HWDeviceContext {
    const Class *av_class;
    int type;
    void *hwctx; // the type's public state (DRMDeviceContext for "drm")
    // Called when the last reference goes, before the type releases its own state.
    void (*free)(HWDeviceContext *ctx);
    void *user_opaque;
};

struct HWFramesContext {
    const Class *av_class;
    BufferRef *device_ref;
    HWDeviceContext *device_ctx;
    void *hwctx; // the type's public frames state, if it has any
    void (*free)(HWFramesContext *ctx);
    void *user_opaque;
    // Surfaces handed out by hwframe_get_buffer. A pool set here is owned by the context and
    // given up when the context is freed; when none is set the type's own pool is used.
    BufferPool *pool;
    int initial_pool_size; // surfaces to allocate ahead at initialisation
    int format;            // hardware pixel format
    int sw_format;         // the software format of the surface contents
    int width, height;
};

struct HWFramesConstraints {
    int *valid_hw_formats; // ending in -1, or null when unknown
    int *valid_sw_formats;
    int min_width, min_height;
    int max_width, max_height;
};

enum HWFrameTransferDirection : int {
    HWFRAME_TRANSFER_DIRECTION_FROM = 0,
    HWFRAME_TRANSFER_DIRECTION_TO = 1,
};

inline constexpr int HWFRAME_MAP_READ = 1;
inline constexpr int HWFRAME_MAP_WRITE = 2;
// The previous contents need not be kept.
inline constexpr int HWFRAME_MAP_OVERWRITE = 4;

// 1..14 for a known name, else HWDEVICE_TYPE_NONE.
int hwdevice_find_type_by_name(const char *name);
// The name of a known type, or null.
const char *hwdevice_get_type_name(int type);
// The next type after `prev` that has an implementation, or HWDEVICE_TYPE_NONE.
int hwdevice_iterate_types(int prev);

// A device of `type` to be filled in and initialised; null for types without implementation.
BufferRef *hwdevice_ctx_alloc(int type);
int hwdevice_ctx_init(BufferRef *ref);
// Opens `device` (type-specific text, may be null) with `opts`; -ENOSYS for a type without
// implementation.
int hwdevice_ctx_create(BufferRef **ref, int type, const char *device, Dictionary *opts, int flags);
// A device of `type` derived from `src`, or the one in src's derivation chain of that type.
int hwdevice_ctx_create_derived(BufferRef **dst, int type, BufferRef *src, int flags);
int hwdevice_ctx_create_derived_opts(BufferRef **dst, int type, BufferRef *src, Dictionary *opts,
                                     int flags);

// A frames context on the device (it holds its own reference to the device), or null.
BufferRef *hwframe_ctx_alloc(BufferRef *device_ref);
int hwframe_ctx_init(BufferRef *ref);
// One surface into `frame`, which must be in the default state.
int hwframe_get_buffer(BufferRef *frames_ref, Frame *frame, int flags);

// The software formats data can be transferred in, ending in -1; the caller frees the list with
// mem_free.
int hwframe_transfer_get_formats(BufferRef *frames_ref, int dir, int **formats, int flags);
// Copies between a hardware and a software frame (or two hardware frames). A `dst` without
// buffers gets them, in its format or, when that is -1, in the first download format.
int hwframe_transfer_data(Frame *dst, const Frame *src, int flags);
// Makes `dst` show the memory of `src` (HWFRAME_MAP_* flags), or undoes an earlier mapping.
int hwframe_map(Frame *dst, const Frame *src, int flags);
// A frames context on `device_ref` whose surfaces are mappings of those of `source_frames_ref`.
int hwframe_ctx_create_derived(BufferRef **derived, int format, BufferRef *device_ref,
                               BufferRef *source_frames_ref, int flags);

// Null when it cannot be allocated or the type refuses; free with hwframe_constraints_free.
HWFramesConstraints *hwframe_constraints(BufferRef *device_ref, const void *hwconfig);
void hwframe_constraints_free(HWFramesConstraints **constraints);

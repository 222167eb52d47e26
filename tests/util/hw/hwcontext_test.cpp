/*
 * Exercises the hardware device and frames contexts through their buffer references, with DRM as
 * the one device type that gets created. A device reference comes first, a frames context is
 * allocated from it, and its fields are set before init checks them. Frames are then drawn from
 * the pool attached to that context and point back to it. The DrmFrames helper keeps this order
 * and its release, while tests that create a bare device unref it themselves. Two file-level
 * counters collect what the callbacks report, so a test resets its counter before triggering them.
 */
#include "util/hw/hwcontext.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "util/class.h"
#include "util/hw/drm_frame.h"
#include "util/frame.h"
#include "util/hw/hwcontext_drm.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::test::LogCapture;

// The context lives in the buffer's data, so the returned pointer is borrowed and lasts only while
// some reference to the buffer remains.
HWDeviceContext *device(BufferRef *ref)
{
    return reinterpret_cast<HWDeviceContext *>(ref->data);
}
HWFramesContext *frames(BufferRef *ref)
{
    return reinterpret_cast<HWFramesContext *>(ref->data);
}

TEST(HWDeviceTypes, NamesLookupsAndIteration)
{
    const char *names[] = {"vdpau",        "cuda",    "vaapi", "dxva2",  "qsv",
                           "videotoolbox", "d3d11va", "drm",   "opencl", "mediacodec",
                           "vulkan",       "d3d12va", "amf",   "ohcodec"};
    // Type numbers start at 1 and follow the table's order, so type 8 is names[7], "drm".
    // Reordering the enum breaks both directions of the lookup.
    for (int type = 1; type <= 14; type++) {
        EXPECT_STREQ(hwdevice_get_type_name(type), names[type - 1]);
        EXPECT_EQ(hwdevice_find_type_by_name(names[type - 1]), type);
    }
    EXPECT_EQ(hwdevice_find_type_by_name("drm"), HWDEVICE_TYPE_DRM);
    // Matching is case sensitive, and every failed lookup gives HWDEVICE_TYPE_NONE, including a
    // null name and the word "none" itself.
    EXPECT_EQ(hwdevice_find_type_by_name("DRM"), HWDEVICE_TYPE_NONE);
    EXPECT_EQ(hwdevice_find_type_by_name("none"), HWDEVICE_TYPE_NONE);
    EXPECT_EQ(hwdevice_find_type_by_name(nullptr), HWDEVICE_TYPE_NONE);
    EXPECT_EQ(hwdevice_get_type_name(0), nullptr);
    EXPECT_EQ(hwdevice_get_type_name(15), nullptr);
    EXPECT_EQ(hwdevice_get_type_name(-1), nullptr);

    // Iteration starts and ends with HWDEVICE_TYPE_NONE. It visits only types that can be created,
    // so DRM is both first and last although fourteen names are known.
    EXPECT_EQ(hwdevice_iterate_types(HWDEVICE_TYPE_NONE), HWDEVICE_TYPE_DRM);
    EXPECT_EQ(hwdevice_iterate_types(HWDEVICE_TYPE_DRM), HWDEVICE_TYPE_NONE);
}

TEST(HWDevice, TypesWithoutImplementationAreNotImplemented)
{
    EXPECT_EQ(hwdevice_ctx_alloc(HWDEVICE_TYPE_VAAPI), nullptr);
    for (int type : {int(HWDEVICE_TYPE_VAAPI), int(HWDEVICE_TYPE_CUDA), 0, 99}) {
        // A non-null junk pointer goes in, so finding null afterwards proves that a failed create
        // overwrites the output. The values 0 and 99 take the same path as known types with no
        // implementation.
        BufferRef *ref = reinterpret_cast<BufferRef *>(1);
        EXPECT_EQ(hwdevice_ctx_create(&ref, type, nullptr, nullptr, 0), -ENOSYS) << type;
        EXPECT_EQ(ref, nullptr);
    }
}

int g_device_frees;

TEST(HWDevice, DrmWithoutPathHasNoNodeAndRunsTheFreeCallbackOnce)
{
    BufferRef *ref = nullptr;
    ASSERT_EQ(hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0), 0);
    HWDeviceContext *ctx = device(ref);
    EXPECT_EQ(ctx->type, HWDEVICE_TYPE_DRM);
    EXPECT_STREQ(context_class(ctx)->name, "HWDeviceContext");
    // With no path given nothing is opened, and -1 marks the missing descriptor.
    EXPECT_EQ(static_cast<DRMDeviceContext *>(ctx->hwctx)->fd, -1);

    g_device_frees = 0;
    ctx->free = [](HWDeviceContext *) { g_device_frees++; };
    // Both references share one context, so dropping the first must leave the count at 0; the
    // callback runs when the last one goes.
    BufferRef *second = buffer_ref(ref);
    buffer_unref(&ref);
    EXPECT_EQ(g_device_frees, 0);
    buffer_unref(&second);
    EXPECT_EQ(g_device_frees, 1);
}

TEST(HWDevice, DerivingFindsTheWantedTypeInTheChain)
{
    BufferRef *src = nullptr;
    ASSERT_EQ(hwdevice_ctx_create(&src, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0), 0);
    BufferRef *same = nullptr;
    ASSERT_EQ(hwdevice_ctx_create_derived(&same, HWDEVICE_TYPE_DRM, src, 0), 0);
    // Asking for the type the source already has yields another reference to the same context, not
    // a new device. Each reference still needs its own unref.
    EXPECT_EQ(same->data, src->data);

    BufferRef *other = reinterpret_cast<BufferRef *>(1);
    EXPECT_EQ(hwdevice_ctx_create_derived(&other, HWDEVICE_TYPE_VAAPI, src, 0), -ENOSYS);
    EXPECT_EQ(other, nullptr);
    buffer_unref(&same);
    buffer_unref(&src);
}

// A DRM device with a frames context of the given formats and size, not yet initialised.
struct DrmFrames {
    BufferRef *device_ref = nullptr;
    BufferRef *frames_ref = nullptr;
    // Init is left to the test, which can first attach a pool or set initial_pool_size. EXPECT is
    // used because gtest's fatal assertions cannot be used in a constructor.
    DrmFrames(int format, int sw_format, int w, int h)
    {
        EXPECT_EQ(hwdevice_ctx_create(&device_ref, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0), 0);
        frames_ref = hwframe_ctx_alloc(device_ref);
        HWFramesContext *ctx = frames(frames_ref);
        ctx->format = format;
        ctx->sw_format = sw_format;
        ctx->width = w;
        ctx->height = h;
    }
    // The frames context points at the device context through device_ctx, so it is released first.
    ~DrmFrames()
    {
        buffer_unref(&frames_ref);
        buffer_unref(&device_ref);
    }
    HWFramesContext *ctx() { return frames(frames_ref); }
};

TEST(HWFrames, InitRefusesFormatsTheTypeDoesNotHave)
{
    // The capture has to exist before init runs, or the message counted below would be missed.
    LogCapture log;
    DrmFrames f(PIX_FMT_NV12, PIX_FMT_NV12, 64, 64);
    EXPECT_STREQ(context_class(f.ctx())->name, "HWFramesContext");
    EXPECT_EQ(f.ctx()->device_ctx, device(f.device_ref));
    EXPECT_EQ(hwframe_ctx_init(f.frames_ref), -ENOSYS);
    EXPECT_EQ(LogCapture::count("The hardware pixel format 'nv12' is not supported by the device "
                                "type 'drm'\n"),
              1);
}

TEST(HWFrames, InitChecksTheSize)
{
    // The format pair is the one accepted for g below, so the zero width alone accounts for the
    // -EINVAL.
    DrmFrames f(PIX_FMT_DRM_PRIME, PIX_FMT_NV12, 0, 64);
    EXPECT_EQ(hwframe_ctx_init(f.frames_ref), -EINVAL);
    DrmFrames g(PIX_FMT_DRM_PRIME, PIX_FMT_NV12, 64, 64);
    EXPECT_EQ(hwframe_ctx_init(g.frames_ref), 0);
}

TEST(HWFrames, GetBufferNeedsAPoolAndFillsADescriptorFrame)
{
    DrmFrames f(PIX_FMT_DRM_PRIME, PIX_FMT_NV12, 320, 240);
    ASSERT_EQ(hwframe_ctx_init(f.frames_ref), 0);
    Frame *frame = frame_alloc();
    // Init succeeds without a pool, but drawing a frame does not. The failed call leaves
    // hw_frames_ctx null, and the same frame is used again once a pool is set.
    EXPECT_EQ(hwframe_get_buffer(f.frames_ref, frame, 0), -EINVAL);
    EXPECT_EQ(frame->hw_frames_ctx, nullptr);

    f.ctx()->pool = buffer_pool_init(sizeof(DRMFrameDescriptor), nullptr);
    ASSERT_EQ(hwframe_get_buffer(f.frames_ref, frame, 0), 0);
    EXPECT_EQ(frame->format, PIX_FMT_DRM_PRIME);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    // The pool entry itself is the descriptor, so data[0] is the start of the buffer held in
    // buf[0].
    EXPECT_EQ(frame->data[0], frame->buf[0]->data);
    EXPECT_EQ(frame->extended_data, frame->data);
    ASSERT_NE(frame->hw_frames_ctx, nullptr);
    EXPECT_EQ(frame->hw_frames_ctx->data, f.frames_ref->data);
    frame_free(&frame);
}

TEST(HWFrames, PoolEntriesTooSmallForADescriptorAreRefused)
{
    DrmFrames f(PIX_FMT_DRM_PRIME, PIX_FMT_NV12, 64, 64);
    f.ctx()->pool = buffer_pool_init(8, nullptr);
    // A non-zero initial size makes init draw entries at once, so the undersized pool is caught
    // there and not at the first frame.
    f.ctx()->initial_pool_size = 2;
    EXPECT_EQ(hwframe_ctx_init(f.frames_ref), -EINVAL);
}

int g_allocations;

TEST(HWFrames, InitialPoolSizeFillsThePoolAhead)
{
    DrmFrames f(PIX_FMT_DRM_PRIME, PIX_FMT_NV12, 64, 64);
    g_allocations = 0;
    f.ctx()->pool = buffer_pool_init(sizeof(DRMFrameDescriptor), [](size_t size) {
        g_allocations++;
        return buffer_allocz(size);
    });
    f.ctx()->initial_pool_size = 3;
    ASSERT_EQ(hwframe_ctx_init(f.frames_ref), 0);
    EXPECT_EQ(g_allocations, 3);
    Frame *frame = frame_alloc();
    ASSERT_EQ(hwframe_get_buffer(f.frames_ref, frame, 0), 0);
    // Init already allocated three entries, so this frame takes one of them and the count stays at
    // 3.
    EXPECT_EQ(g_allocations, 3);
    frame_free(&frame);
}

TEST(HWFrames, DownloadFormatsPerSoftwareFormat)
{
    struct Case {
        int sw_format;
        std::vector<int> formats;
    };
    // Order matters in the comparison, and -1 is part of each expected list. NV12 and YUV420P
    // offer only themselves, while the other three offer two choices.
    const Case cases[] = {
        {PIX_FMT_SAND128, {PIX_FMT_YUV420P, PIX_FMT_NV12, -1}},
        {PIX_FMT_TLX4_8, {PIX_FMT_YUV420P, PIX_FMT_NV12, -1}},
        {PIX_FMT_TLX4_10, {PIX_FMT_YUV420P10LE, PIX_FMT_NV12, -1}},
        {PIX_FMT_NV12, {PIX_FMT_NV12, -1}},
        {PIX_FMT_YUV420P, {PIX_FMT_YUV420P, -1}},
    };
    for (const Case &c : cases) {
        DrmFrames f(PIX_FMT_DRM_PRIME, c.sw_format, 64, 64);
        for (int dir : {HWFRAME_TRANSFER_DIRECTION_FROM, HWFRAME_TRANSFER_DIRECTION_TO}) {
            int *list = nullptr;
            ASSERT_EQ(hwframe_transfer_get_formats(f.frames_ref, dir, &list, 0), 0);
            std::vector<int> got;
            // No length is returned, so the walk stops at -1, storing it first so that it is
            // compared too. The caller owns the list and frees it.
            for (int i = 0;; i++) {
                got.push_back(list[i]);
                if (list[i] == -1)
                    break;
            }
            EXPECT_EQ(got, c.formats) << c.sw_format;
            mem_free(list);
        }
    }
}

TEST(HWFrames, TransfersNeedAHardwareSide)
{
    Frame *a = frame_alloc();
    Frame *b = frame_alloc();
    a->format = b->format = PIX_FMT_GRAY;
    a->width = b->width = 16;
    a->height = b->height = 16;
    ASSERT_EQ(frame_get_buffer(a, 32), 0);
    ASSERT_EQ(frame_get_buffer(b, 32), 0);
    // Both frames have software buffers and no frames context, so nothing can carry out the
    // transfer. The empty destination below fails earlier, with -EINVAL.
    EXPECT_EQ(hwframe_transfer_data(a, b, 0), -ENOSYS);
    Frame *empty = frame_alloc();
    EXPECT_EQ(hwframe_transfer_data(empty, b, 0), -EINVAL);
    EXPECT_EQ(hwframe_map(empty, b, HWFRAME_MAP_READ), -ENOSYS);
    frame_free(&a);
    frame_free(&b);
    frame_free(&empty);
}

TEST(HWFrames, ConstraintsDefaultToAnySize)
{
    BufferRef *ref = nullptr;
    ASSERT_EQ(hwdevice_ctx_create(&ref, HWDEVICE_TYPE_DRM, nullptr, nullptr, 0), 0);
    HWFramesConstraints *c = hwframe_constraints(ref, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->min_width, 0);
    EXPECT_EQ(c->min_height, 0);
    // Zero and INT_MAX together mean no limit on either dimension.
    EXPECT_EQ(c->max_width, INT_MAX);
    EXPECT_EQ(c->max_height, INT_MAX);
    hwframe_constraints_free(&c);
    EXPECT_EQ(c, nullptr);
    buffer_unref(&ref);
}

TEST(HWFrames, DerivingWithoutAnyDeriveOperationIsNotImplemented)
{
    DrmFrames f(PIX_FMT_DRM_PRIME, PIX_FMT_NV12, 64, 64);
    ASSERT_EQ(hwframe_ctx_init(f.frames_ref), 0);
    BufferRef *derived = reinterpret_cast<BufferRef *>(1);
    // Unlike deriving a device, naming the same device gives no shortcut here: the result is
    // -ENOSYS and the output is cleared.
    EXPECT_EQ(hwframe_ctx_create_derived(&derived, PIX_FMT_DRM_PRIME, f.device_ref, f.frames_ref,
                                         HWFRAME_MAP_READ),
              -ENOSYS);
    EXPECT_EQ(derived, nullptr);
}

} // namespace

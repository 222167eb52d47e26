/*
 * Checks the surfaces a DRM frames context supplies when the caller sets no pool of its own. Each
 * test installs fake display and heap devices, opens a device and frames context through Refs, and
 * then asks hwframe_get_buffer for surfaces. The fakes are declared before Refs, so they are
 * destroyed after it and are still in place when the surfaces are released. Pictures are uploaded
 * and read back, and the counters of the fakes show where memory came from and whether it was
 * returned.
 */
#include "util/hw/drm_upload_pool.h"

#include <gtest/gtest.h>

#include <drm_fourcc.h>

#include <string>
#include <vector>

#include "fakes/fake_display.h"
#include "fakes/fake_dma_heap.h"
#include "support/codec_objects.h"
#include "support/log_capture.h"
#include "util/buffer/buffer.h"
#include "util/frame.h"
#include "util/hw/drm_frame.h"
#include "util/hw/hwcontext.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"

namespace {

using zm::fake::FakeDisplay;
using zm::fake::FakeDmaHeaps;
using zm::fake::FakeHeapConfig;
using zm::fake::FakeOp;
using zm::test::FramePtr;
using zm::test::LogCapture;

// Owns the device and frames references of a test, and releases frames first because that context
// was created from the device.
struct Refs {
    BufferRef *device = nullptr;
    BufferRef *frames = nullptr;
    ~Refs()
    {
        buffer_unref(&frames);
        buffer_unref(&device);
    }
    // The format and size must be filled in between allocating the context and initialising it.
    // ctx->pool is left unset, so surfaces have to come from the upload pool. If device creation
    // fails, frames stays null and the destructor still applies.
    int open(const char *node, int sw_format, int w, int h)
    {
        int ret = hwdevice_ctx_create(&device, HWDEVICE_TYPE_DRM, node, nullptr, 0);
        if (ret < 0)
            return ret;
        frames = hwframe_ctx_alloc(device);
        auto *ctx = reinterpret_cast<HWFramesContext *>(frames->data);
        ctx->format = PIX_FMT_DRM_PRIME;
        ctx->sw_format = sw_format;
        ctx->width = w;
        ctx->height = h;
        return hwframe_ctx_init(frames);
    }
};

// Fills the rows, padding included, with values that change by column, row and plane, so a shifted
// row or swapped plane shows up in the comparison.
FramePtr pattern(int format, int w, int h)
{
    FramePtr f(frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
    const PixelFormatDescriptor *d = pix_fmt_desc_get(format);
    for (int p = 0; p < 4 && f->data[p]; p++) {
        // Negating around the shift rounds up: 19 rows of 4:2:0 give -((-19) >> 1) = 10 chroma
        // rows, where 19 >> 1 would lose the last. Planes 0 and 3 have full height.
        const int rows = p == 0 || p == 3 ? h : -((-h) >> d->log2_chroma_h);
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < f->linesize[p]; x++)
                f->data[p][y * f->linesize[p] + x] = uint8_t(x * 7 + y * 13 + p * 61);
    }
    return f;
}

// Every upload layout, from dumb buffers (no heap) and from a heap, with or without a node.
TEST(DrmUploadPool, SoftwarePicturesUploadAndReadBack)
{
    struct Case {
        int sw_format;
        uint32_t drm_format;
        int planes;
        int w, h;
    };
    // The odd sizes, 33x17 and 35x19, make the rounding of chroma and the row padding matter.
    const Case cases[] = {
        {PIX_FMT_BGR0, DRM_FORMAT_XRGB8888, 1, 64, 48},
        {PIX_FMT_BGRA, DRM_FORMAT_ARGB8888, 1, 33, 17},
        {PIX_FMT_RGB565LE, DRM_FORMAT_RGB565, 1, 40, 30},
        {PIX_FMT_BGRA64LE, DRM_FORMAT_ARGB16161616, 1, 16, 8},
        {PIX_FMT_NV12, DRM_FORMAT_NV12, 2, 64, 48},
        {PIX_FMT_YUV420P, DRM_FORMAT_YUV420, 3, 35, 19},
    };
    struct Source {
        std::vector<std::string> heaps;
        const char *node;
    };
    // Without heaps the memory is a dumb buffer of the node. With a heap the node is not needed,
    // which the last source shows.
    const Source sources[] = {
        {{}, "/dev/dri/fake-card0"}, {{"system"}, "/dev/dri/fake-card0"}, {{"system"}, nullptr}};
    for (const Source &source : sources)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(pix_fmt_name(c.sw_format)) + (source.heaps.empty() ? " dumb" : " heap") +
                     (source.node ? "" : " without node"));
        FakeDisplay display;
        FakeDmaHeaps heaps(FakeHeapConfig{source.heaps});
        Refs refs;
        ASSERT_EQ(refs.open(source.node, c.sw_format, c.w, c.h), 0);
        FramePtr hw(frame_alloc());
        ASSERT_EQ(hwframe_get_buffer(refs.frames, hw.get(), 0), 0);
        const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(hw->data[0]);
        ASSERT_EQ(drm_frame_descriptor_check(desc), 0);
        EXPECT_EQ(desc->layers[0].format, c.drm_format);
        EXPECT_EQ(desc->layers[0].nb_planes, c.planes);
        EXPECT_EQ(desc->objects[0].format_modifier, DRM_FORMAT_MOD_LINEAR);
        EXPECT_EQ(display.handles_open(), 0); // the dma-buf holds the memory, not a handle

        FramePtr in = pattern(c.sw_format, c.w, c.h);
        ASSERT_EQ(hwframe_transfer_data(hw.get(), in.get(), 0), 0);
        // Only the format is set, so the transfer allocates the picture itself.
        FramePtr back(frame_alloc());
        back->format = c.sw_format;
        ASSERT_EQ(hwframe_transfer_data(back.get(), hw.get(), 0), 0);
        const PixelFormatDescriptor *d = pix_fmt_desc_get(c.sw_format);
        for (int p = 0; p < c.planes; p++) {
            const int rows = p == 0 ? c.h : -((-c.h) >> d->log2_chroma_h);
            // Compares just the bytes that hold pixels, since the two frames may have different
            // padding. A 35-wide YUV420P row has 35 luma bytes and 18 in each chroma plane.
            const int bytes = av_image_get_linesize(c.sw_format, c.w, p);
            for (int y = 0; y < rows; y++)
                ASSERT_EQ(memcmp(back->data[p] + y * back->linesize[p],
                                 in->data[p] + y * in->linesize[p], size_t(bytes)),
                          0)
                    << "plane " << p << " row " << y;
        }
        // The probe page, then the one surface; nothing when there is no heap.
        EXPECT_EQ(heaps.allocations().size(), source.heaps.empty() ? 0u : 2u);
    }
}

TEST(DrmUploadPool, SurfacesAreRecycledAndReleased)
{
    FakeDisplay display;
    FakeDmaHeaps no_heaps(FakeHeapConfig{{}});
    {
        // The inner scope releases the contexts before the open devices are counted.
        Refs refs;
        ASSERT_EQ(refs.open("/dev/dri/fake-card0", PIX_FMT_BGR0, 64, 48), 0);
        int first_fd = -1;
        for (int i = 0; i < 3; i++) {
            // The frame is freed at the end of each round, which hands its surface back, so the
            // next request can reuse it.
            FramePtr hw(frame_alloc());
            ASSERT_EQ(hwframe_get_buffer(refs.frames, hw.get(), 0), 0);
            const int fd = reinterpret_cast<const DRMFrameDescriptor *>(hw->data[0])->objects[0].fd;
            if (i == 0)
                first_fd = fd;
            // A new allocation would also leave the first one unused, so an equal descriptor shows
            // recycling within the pool.
            EXPECT_EQ(fd, first_fd); // the same dumb buffer comes back
        }
    }
    EXPECT_EQ(display.devices_open(), 0);
}

TEST(DrmUploadPool, ContiguousHeapIsPreferredAndHeapSurfacesAreFreed)
{
    FakeDisplay display;
    // "system" is listed first, so picking "linux,cma" is the pool's preference and not the order
    // of the list.
    FakeDmaHeaps heaps(FakeHeapConfig{{"system", "linux,cma"}});
    {
        Refs refs;
        ASSERT_EQ(refs.open("/dev/dri/fake-card0", PIX_FMT_NV12, 1280, 720), 0);
        FramePtr hw(frame_alloc());
        ASSERT_EQ(hwframe_get_buffer(refs.frames, hw.get(), 0), 0);
        const auto *desc = reinterpret_cast<const DRMFrameDescriptor *>(hw->data[0]);
        EXPECT_EQ(desc->layers[0].planes[0].pitch % 64, 0);
        // NV12 takes one and a half bytes per pixel: 1280 * 720 * 3 / 2 = 1382400. Padding may
        // raise that.
        EXPECT_GE(desc->objects[0].size, size_t(1280 * 720 * 3 / 2));
        const auto allocs = heaps.allocations();
        ASSERT_EQ(allocs.size(), 2u);
        EXPECT_EQ(allocs[1].first, "linux,cma");
        // Two allocations were made but one is open, so the first buffer was closed and only the
        // surface remains.
        EXPECT_EQ(heaps.buffers_open(), 1);
    }
    EXPECT_EQ(heaps.buffers_open(), 0);
}

TEST(DrmUploadPool, RefusalsAreClear)
{
    LogCapture log;
    FakeDisplay display;
    FakeDmaHeaps no_heaps(FakeHeapConfig{{}});
    {
        Refs refs; // no device node: nothing to allocate from, unless the caller brings a pool
        EXPECT_EQ(refs.open(nullptr, PIX_FMT_BGR0, 64, 48), 0);
        FramePtr hw(frame_alloc());
        // Opening succeeds without a source of memory; the error comes only when a surface is
        // requested.
        EXPECT_EQ(hwframe_get_buffer(refs.frames, hw.get(), 0), -EINVAL);
    }
    {
        Refs refs; // the device refuses: no surface, and the error comes back
        ASSERT_EQ(refs.open("/dev/dri/fake-card0", PIX_FMT_NV12, 64, 48), 0);
        display.fail(FakeOp::CreateDumb, ENOMEM);
        FramePtr hw(frame_alloc());
        EXPECT_LT(hwframe_get_buffer(refs.frames, hw.get(), 0), 0);
        EXPECT_TRUE(LogCapture::contains("Failed to create a dumb buffer of 64x48: "));
        // Clears the injected failure so the next block does not run into it.
        display.fail(FakeOp::CreateDumb, 0);
    }
    {
        Refs refs; // a format without upload layout keeps surfaces to the caller's pool
        ASSERT_EQ(refs.open("/dev/dri/fake-card0", PIX_FMT_GRAY, 64, 48), 0);
        FramePtr hw(frame_alloc());
        EXPECT_EQ(hwframe_get_buffer(refs.frames, hw.get(), 0), -EINVAL);
    }
    // Zero marks a software format with no upload layout.
    EXPECT_EQ(drm_upload_format(PIX_FMT_GRAY), 0u);
    EXPECT_EQ(drm_upload_format(PIX_FMT_NV12), uint32_t(DRM_FORMAT_NV12));
}

} // namespace

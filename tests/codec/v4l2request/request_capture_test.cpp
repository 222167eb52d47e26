// Capture layouts as drivers answer them: only answers the picture fits are taken, and each is
// described so that the DRM frame checks accept it.
#include <gtest/gtest.h>

#include <drm_fourcc.h>
#include <linux/videodev2.h>

#include "codec/v4l2request/request_capture.h"
#include "util/hw/drm_frame.h"
#include "util/pixfmt/pixfmt.h"

namespace {

// In these column formats bytesperline does not hold a row length but the number of rows in a
// column 128 bytes wide. For a picture 48 rows high that is 48 of luma and 24 of chroma, 72 in
// all.
const uint32_t kNC12 = v4l2_fourcc('N', 'C', '1', '2');
const uint32_t kNC30 = v4l2_fourcc('N', 'C', '3', '0');

TEST(RequestCapture, OnlyLayoutsThePictureFitsAreTaken)
{
    struct Case {
        uint32_t fourcc;
        int width, height;
        uint32_t bytesperline;
        size_t size;
        bool fits;
    };
    // Linear sizes are stride times all rows: 48 + 24 for 4:2:0 and 48 + 48 for 4:2:2. Column
    // sizes are columns times 128 times rows. At one byte a sample, 200 samples need two columns;
    // NC30 packs three samples into four bytes, so a column holds 96 and the same width needs
    // three.
    const Case cases[] = {
        {V4L2_PIX_FMT_NV12, 64, 48, 64, 64 * 72, true},
        {V4L2_PIX_FMT_NV12, 64, 48, 63, 64 * 72, false},  // rows shorter than the picture
        {V4L2_PIX_FMT_NV12, 64, 48, 64, 64 * 72 - 1, false},
        {V4L2_PIX_FMT_P010, 64, 48, 64, 64 * 72, false},  // two bytes a sample
        {V4L2_PIX_FMT_P010, 64, 48, 128, 128 * 72, true},
        {V4L2_PIX_FMT_NV16, 64, 48, 64, 64 * 72, false},  // chroma as tall as luma
        {V4L2_PIX_FMT_NV16, 64, 48, 64, 64 * 96, true},
        {kNC12, 200, 48, 72, 2 * 128 * 72, true},          // two columns of luma then chroma
        {kNC12, 200, 48, 71, 2 * 128 * 72, false},         // column shorter than both planes
        {kNC12, 200, 48, 72, 128 * 72, false},             // one column for two
        {kNC30, 200, 48, 72, 3 * 128 * 72, true},          // 96 samples a column
        {kNC30, 200, 48, 72, 2 * 128 * 72, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fourcc << " " << c.bytesperline << " " << c.size);
        RequestCaptureLayout l;
        l.format = request_capture_format(c.fourcc);
        ASSERT_NE(l.format, nullptr);
        l.width = c.width;
        l.height = c.height;
        l.bytesperline[0] = c.bytesperline;
        l.size[0] = c.size;
        EXPECT_EQ(request_capture_fits(l, c.width, c.height), c.fits);
        // One sample more must be refused in every row. For the column formats 201 samples would
        // still fit the same number of columns, so there the refusal has to come from the layout's
        // own width of 200.
        EXPECT_FALSE(request_capture_fits(l, c.width + 1, c.height));
        if (!c.fits)
            continue;
        DRMFrameDescriptor desc;
        // One buffer holds both planes, so the second slot is -1 with length 0.
        const int fds[2] = {3, -1};
        const size_t lengths[2] = {c.size, 0};
        request_capture_describe(l, fds, lengths, &desc);
        EXPECT_EQ(drm_frame_descriptor_check(&desc), 0);
        // A column layout has to carry its column height inside the modifier, or an importer could
        // not find the chroma below the luma in each column.
        EXPECT_EQ(desc.objects[0].format_modifier,
                  l.format->sand ? DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT(c.bytesperline)
                                 : DRM_FORMAT_MOD_LINEAR);
    }
    // An unsupported code gives a null format, so callers must check it before they put it into a
    // layout.
    EXPECT_EQ(request_capture_format(V4L2_PIX_FMT_YUV420), nullptr);
}

// Streams the device takes are 4:2:0, so no picture reaches a 4:2:2 buffer; its description
// still has to hold a chroma plane as tall as the luma plane.
TEST(RequestCapture, LinearFormatsPlaceChromaAfterTheLumaRows)
{
    struct Case {
        uint32_t fourcc;
        uint32_t drm;
        int sw_format;
        uint32_t bytesperline;
        size_t chroma_rows;
    };
    const Case cases[] = {
        {V4L2_PIX_FMT_NV12, DRM_FORMAT_NV12, PIX_FMT_NV12, 64, 24},
        {V4L2_PIX_FMT_P010, DRM_FORMAT_P010, PIX_FMT_P010LE, 128, 24},
        {V4L2_PIX_FMT_NV16, DRM_FORMAT_NV16, PIX_FMT_NV16, 64, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fourcc);
        RequestCaptureLayout l;
        l.format = request_capture_format(c.fourcc);
        ASSERT_NE(l.format, nullptr);
        EXPECT_EQ(l.format->sw_format, c.sw_format);
        l.width = 64;
        l.height = 48;
        l.bytesperline[0] = c.bytesperline;
        // Exactly the bytes needed, 64 * 72 = 4608 for NV12, so that taking away a single byte
        // must turn the answer around.
        l.size[0] = c.bytesperline * (48 + c.chroma_rows);
        ASSERT_TRUE(request_capture_fits(l, 64, 48));
        l.size[0]--;
        EXPECT_FALSE(request_capture_fits(l, 64, 48));
        // Restored before the lengths below are taken from it.
        l.size[0]++;
        const int fds[2] = {7, -1};
        const size_t lengths[2] = {l.size[0], 0};
        DRMFrameDescriptor desc;
        request_capture_describe(l, fds, lengths, &desc);
        ASSERT_EQ(drm_frame_descriptor_check(&desc), 0);
        EXPECT_EQ(desc.nb_objects, 1);
        EXPECT_EQ(desc.objects[0].fd, 7);
        EXPECT_EQ(desc.objects[0].size, l.size[0]);
        EXPECT_EQ(desc.layers[0].format, c.drm);
        ASSERT_EQ(desc.layers[0].nb_planes, 2);
        EXPECT_EQ(desc.layers[0].planes[0].offset, 0);
        // Chroma begins right after the 48 luma rows: 3072 bytes in for a stride of 64, and 6144
        // for 128.
        EXPECT_EQ(desc.layers[0].planes[1].offset, ptrdiff_t(c.bytesperline) * 48);
        // Interleaved chroma has half as many positions across but two samples at each, so its
        // rows are as long as the luma rows.
        EXPECT_EQ(desc.layers[0].planes[1].pitch, ptrdiff_t(c.bytesperline));
    }
}

TEST(RequestCapture, TwoBufferColumnLayoutsCarryEachPlanesColumnHeight)
{
    // With a buffer for each plane, every plane has its own column height and size: 48 rows for
    // luma, 24 for chroma, both over two columns.
    RequestCaptureLayout l;
    l.format = request_capture_format(v4l2_fourcc('N', 'c', '1', '2'));
    ASSERT_NE(l.format, nullptr);
    l.width = 200;
    l.height = 48;
    l.bytesperline[0] = 48;
    l.bytesperline[1] = 24;
    l.size[0] = 2 * 128 * 48;
    l.size[1] = 2 * 128 * 24;
    EXPECT_TRUE(request_capture_fits(l, 200, 48));
    // Each refusal spoils one chroma value and puts it back before the next, so only one thing is
    // wrong at a time.
    l.bytesperline[1] = 23; // chroma rows cut
    EXPECT_FALSE(request_capture_fits(l, 200, 48));
    l.bytesperline[1] = 24;
    l.size[1] = 128 * 24; // one column for two
    EXPECT_FALSE(request_capture_fits(l, 200, 48));
    l.size[1] = 2 * 128 * 24;
    const int fds[2] = {3, 4};
    const size_t lengths[2] = {l.size[0], l.size[1]};
    DRMFrameDescriptor desc;
    request_capture_describe(l, fds, lengths, &desc);
    EXPECT_EQ(drm_frame_descriptor_check(&desc), 0);
    ASSERT_EQ(desc.nb_objects, 2);
    EXPECT_EQ(desc.objects[1].fd, 4);
    // A single height in the modifier could not serve both planes, so the modifier goes without
    // one and each plane's pitch carries its height instead.
    EXPECT_EQ(desc.objects[0].format_modifier, DRM_FORMAT_MOD_BROADCOM_SAND128);
    EXPECT_EQ(desc.layers[0].planes[1].object_index, 1);
    EXPECT_EQ(desc.layers[0].planes[0].pitch, 48);
    EXPECT_EQ(desc.layers[0].planes[1].pitch, 24);
    EXPECT_EQ(request_capture_format(kNC30)->drm, DRM_FORMAT_P030);
}

} // namespace

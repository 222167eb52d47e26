/*
 * Maps V4L2 capture formats to DRM PRIME descriptions. A layout is built on an entry from
 * request_capture_format, checked with request_capture_fits and then turned into a descriptor by
 * request_capture_describe. The last step uses the format pointer and sizes unchecked, so the
 * check has to come first.
 */
#include "codec/v4l2request/request_capture.h"

#include <drm_fourcc.h>
#include <linux/videodev2.h>

#include "util/pixfmt/pixfmt.h"
#include "util/pixfmt/sand_frame.h"

namespace {

constexpr uint64_t kColumn = 128;

// The Nc entries differ from their NC counterparts only in the number of buffers, so both kinds
// share software and DRM formats.
const RequestCaptureFormat kFormats[] = {
    {V4L2_PIX_FMT_NV12, 8, PIX_FMT_NV12, DRM_FORMAT_NV12, false, 1, 1, "NV12"},
    {V4L2_PIX_FMT_P010, 10, PIX_FMT_P010LE, DRM_FORMAT_P010, false, 1, 1, "P010"},
    {V4L2_PIX_FMT_NV16, 8, PIX_FMT_NV16, DRM_FORMAT_NV16, false, 2, 1, "NV16"},
    {v4l2_fourcc('N', 'C', '1', '2'), 8, PIX_FMT_TLX4_8, DRM_FORMAT_NV12, true, 1, 1, "NC12"},
    {v4l2_fourcc('N', 'C', '3', '0'), 10, PIX_FMT_TLX4_10, DRM_FORMAT_P030, true, 1, 1, "NC30"},
    {v4l2_fourcc('N', 'c', '1', '2'), 8, PIX_FMT_TLX4_8, DRM_FORMAT_NV12, true, 1, 2, "Nc12"},
    {v4l2_fourcc('N', 'c', '3', '0'), 10, PIX_FMT_TLX4_10, DRM_FORMAT_P030, true, 1, 2, "Nc30"},
};

uint64_t chroma_rows(const RequestCaptureFormat *f, int height)
{
    // Rounds up for odd heights: 1080 rows give 540 in 4:2:0 and 1081 give 541, while NV16 with
    // its factor of 2 gives 1080 for 1080.
    return (uint64_t(height) * uint64_t(f->chroma_rows_2x) + 1) / 2;
}

uint64_t columns(const RequestCaptureLayout &l, int width)
{
    // A partly used column counts as a whole one: a row of 1920 bytes takes 15 columns, one of
    // 1921 takes 16.
    return (sand_row_bytes(l.format->sw_format, unsigned(width), 0) + kColumn - 1) / kColumn;
}

uint64_t bytes_per_sample(const RequestCaptureFormat *f) { return f->bit_depth > 8 ? 2 : 1; }

} // namespace

const RequestCaptureFormat *request_capture_format(uint32_t v4l2)
{
    for (const RequestCaptureFormat &f : kFormats)
        if (f.v4l2 == v4l2)
            return &f;
    return nullptr;
}

bool request_capture_fits(const RequestCaptureLayout &l, int width, int height)
{
    // The null test must stay first, as everything after it reads through the format.
    if (!l.format || l.width < width || l.height < height || width <= 0 || height <= 0)
        return false;
    const uint64_t luma = uint64_t(l.height), chroma = chroma_rows(l.format, l.height);
    if (l.format->planes == 2) // sand, one buffer a plane
        return l.bytesperline[0] >= luma && l.bytesperline[1] >= chroma &&
               kColumn * l.bytesperline[0] * columns(l, l.width) <= l.size[0] &&
               kColumn * l.bytesperline[1] * columns(l, l.width) <= l.size[1];
    // For NC12 at 1920x1080 a column needs 1080 + 540 = 1620 rows, and the buffer 128 * 1620 * 15
    // = 3110400 bytes.
    if (l.format->sand)
        return l.bytesperline[0] >= luma + chroma &&
               kColumn * l.bytesperline[0] * columns(l, l.width) <= l.size[0];
    // For P010 at 1920x1080 the pitch must reach 3840 bytes, and the buffer 3840 * 1620 = 6220800.
    return l.bytesperline[0] >= bytes_per_sample(l.format) * uint64_t(l.width) &&
           uint64_t(l.bytesperline[0]) * (luma + chroma) <= l.size[0];
}

void request_capture_describe(const RequestCaptureLayout &l, const int fd[2],
                              const size_t length[2], DRMFrameDescriptor *desc)
{
    *desc = DRMFrameDescriptor{};
    desc->nb_objects = 1;
    desc->nb_layers = 1;
    DRMLayer &layer = desc->layers[0];
    layer.format = l.format->drm;
    layer.nb_planes = 2;
    if (l.format->planes == 2) {
        // Each plane's column height is its pitch; the modifier carries none.
        desc->nb_objects = 2;
        for (int i = 0; i < 2; i++) {
            desc->objects[i] = {fd[i], length[i], DRM_FORMAT_MOD_BROADCOM_SAND128};
            layer.planes[i] = {i, 0, ptrdiff_t(l.bytesperline[i])};
        }
        return;
    }
    const uint32_t bpl = l.bytesperline[0];
    if (l.format->sand) {
        // Every column holds its luma rows, then its chroma rows.
        const ptrdiff_t pitch = ptrdiff_t(kColumn * columns(l, l.width));
        // The column height travels in the modifier here, because the plane pitch already holds
        // the width of all columns together.
        desc->objects[0] = {fd[0], length[0], DRM_FORMAT_MOD_BROADCOM_SAND128_COL_HEIGHT(bpl)};
        layer.planes[0] = {0, 0, pitch};
        // Chroma starts below the luma rows of the first column: 128 * 1080 = 138240 bytes for a
        // height of 1080.
        layer.planes[1] = {0, ptrdiff_t(kColumn) * l.height, pitch};
        return;
    }
    desc->objects[0] = {fd[0], length[0], DRM_FORMAT_MOD_LINEAR};
    layer.planes[0] = {0, 0, ptrdiff_t(bpl)};
    // The offset counts the buffer's rows, not the visible ones: a 1080-row picture in a 1088-row
    // buffer with pitch 1920 has chroma at 2088960.
    layer.planes[1] = {0, ptrdiff_t(bpl) * l.height, ptrdiff_t(bpl)};
}

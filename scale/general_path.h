// The general path: any software format taken apart into planes through the descriptor row
// readers, and written back through the row writers. zimg works on the planes in between.
#pragma once

#include <cstdint>

#include "scale/format_map.h"
#include "scale/zimg_stage.h"

namespace zm::detail {

// A planar picture owned by the library: planes 0..colours-1 and, with alpha, plane 3.
// Grey pictures keep one colour plane.
struct WorkImage {
    SampleKind kind = SampleKind::Word;
    int depth = 8;
    int width = 0, height = 0; // padded to the subsampling
    int log2_w = 0, log2_h = 0;
    int colours = 3;
    bool alpha = false;
    uint8_t *base = nullptr;
    ImagePlanes planes{};

    WorkImage() = default;
    WorkImage(const WorkImage &) = delete;
    WorkImage &operator=(const WorkImage &) = delete;
    ~WorkImage();
    int allocate();
    // Bytes of one row of every plane, chroma rows counted by their share (0 when unused).
    int64_t row_bytes() const;
};

// Rows [y0, y1) of the `w` x `h` picture in `data` (format `t`) into `work`; the band ending
// at `h` also fills the padding rows. Grey sources get neutral chroma when `work` has three
// colour planes.
void unpack_rows(const FormatTraits &t, const uint8_t *const data[4], const int linesize[4],
                 int w, int h, int y0, int y1, WorkImage &work);

// Rows [y0, y1) of `work` into the `w`-pixel-wide picture `data` of format `t`. Consumes the
// rows of `work` (depth changes happen in place). Without `alpha_written` the alpha of an
// alpha format is written opaque.
void pack_rows(const FormatTraits &t, WorkImage &work, bool alpha_written,
               uint8_t *const data[4], const int linesize[4], int w, int y0, int y1);

// Sets rows [y0, y1) of a `w`-wide plane to the opaque alpha value of `kind`/`depth`.
void fill_opaque(SampleKind kind, int depth, uint8_t *plane, ptrdiff_t stride, int w, int y0,
                 int y1);

} // namespace zm::detail

/*
 * Converts the cropped part of a column-tiled frame into an ordinary planar or semi-planar one.
 * The format pair selects a row of a constant table, which names a luma and a chroma copier and
 * the figures needed to check buffers for them. All checks run before the first pixel is written,
 * because the copiers return no status. Frame properties are copied last. A separate helper
 * computes row sizes for sand formats and takes no part in the conversion.
 */
#include "util/pixfmt/sand_frame.h"

#include <cerrno>
#include <climits>
#include <cstdint>

#include "util/frame.h"
#include "util/pixfmt/pixfmt.h"
#include "util/pixfmt/sand.h"

namespace {

constexpr int kUnsupported = -1;

// Where one conversion reads and writes: the rectangle in luma samples, chroma pairs and rows.
struct Rect {
    unsigned x, y, width, height;
};

struct Planes {
    Frame *dst;
    const Frame *src;
    Rect luma;
    Rect chroma;
};

unsigned col_width(const Planes &p, int plane)
{
    return static_cast<unsigned>(p.src->linesize[plane]);
}
unsigned col_height(const Planes &p, int plane)
{
    // In sand frames these two slots carry rows, not bytes: 3 for luma, 4 for chroma.
    return static_cast<unsigned>(p.src->linesize[plane == 0 ? 3 : 4]);
}

using PlaneCopier = void (*)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                             unsigned col_width, unsigned col_height, unsigned x, unsigned y,
                             unsigned width, unsigned height);
using SplitCopier = void (*)(uint8_t *dst_u, ptrdiff_t stride_u, uint8_t *dst_v, ptrdiff_t stride_v,
                             const uint8_t *src, unsigned col_width, unsigned col_height,
                             unsigned x, unsigned y, unsigned width, unsigned height);

// The copier is a template argument, so every instantiation has the one signature the table
// stores.
template <PlaneCopier copy> void luma(const Planes &p)
{
    copy(p.dst->data[0], p.dst->linesize[0], p.src->data[0], col_width(p, 0), col_height(p, 0),
         p.luma.x, p.luma.y, p.luma.width, p.luma.height);
}
// Chroma kept interleaved: the copier sees U and V as consecutive samples.
template <PlaneCopier copy> void chroma_pairs(const Planes &p)
{
    // Positions and widths double because one pair is two samples: pair 5 starts at sample 10.
    copy(p.dst->data[1], p.dst->linesize[1], p.src->data[1], col_width(p, 1), col_height(p, 1),
         2 * p.chroma.x, p.chroma.y, 2 * p.chroma.width, p.chroma.height);
}
template <SplitCopier copy> void chroma_split(const Planes &p)
{
    copy(p.dst->data[1], p.dst->linesize[1], p.dst->data[2], p.dst->linesize[2], p.src->data[1],
         col_width(p, 1), col_height(p, 1), p.chroma.x, p.chroma.y, p.chroma.width,
         p.chroma.height);
}

// The byte counts and the split flag must match what the two copiers write, since the destination
// check relies on them alone.
struct Conversion {
    int src_format;
    int dst_format;
    void (*luma)(const Planes &);
    void (*chroma)(const Planes &);
    unsigned luma_bytes;   // destination bytes per luma sample
    unsigned chroma_bytes; // destination bytes per chroma pair in each chroma plane
    bool split_chroma;     // U and V go to separate planes
    unsigned source_align; // the column width must be a multiple of this
};

constexpr Conversion kConversions[] = {
    {PIX_FMT_SAND128, PIX_FMT_YUV420P, luma<sand_copy_8>, chroma_split<sand_copy_chroma_8>, 1, 1,
     true, 1},
    {PIX_FMT_TLX4_8, PIX_FMT_YUV420P, luma<sand_copy_8>, chroma_split<sand_copy_chroma_8>, 1, 1,
     true, 1},
    {PIX_FMT_SAND128, PIX_FMT_NV12, luma<sand_copy_8>, chroma_pairs<sand_copy_8>, 1, 2, false, 1},
    {PIX_FMT_TLX4_8, PIX_FMT_NV12, luma<sand_copy_8>, chroma_pairs<sand_copy_8>, 1, 2, false, 1},
    {PIX_FMT_SAND64_10, PIX_FMT_YUV420P10LE, luma<sand_copy_16>, chroma_split<sand_copy_chroma_16>,
     2, 2, true, 2},
    {PIX_FMT_TLX4_10, PIX_FMT_NV12, luma<sand_unpack10_to_8>, chroma_pairs<sand_unpack10_to_8>, 1,
     2, false, 4},
    {PIX_FMT_TLX4_10, PIX_FMT_YUV420P10LE, luma<sand_unpack10_to_16>,
     chroma_split<sand_unpack10_chroma_to_16>, 2, 2, true, 4},
};

const Conversion *find_conversion(int src_format, int dst_format)
{
    for (const Conversion &c : kConversions)
        if (c.src_format == src_format && c.dst_format == dst_format)
            return &c;
    return nullptr;
}

// The kept span of an extent of `size` after cropping `before` and `after`; 0 when none is left.
unsigned cropped(int size, size_t before, size_t after)
{
    // Comparing against the remainder avoids a sum of crops that could wrap. With size 1920 and
    // before 8, an after of 1912 leaves nothing and gives 0.
    if (size <= 0 || before >= static_cast<size_t>(size) ||
        after >= static_cast<size_t>(size) - before)
        return 0;
    return static_cast<unsigned>(static_cast<size_t>(size) - before - after);
}

bool rows_fit(const uint8_t *data, int linesize, uint64_t row_bytes)
{
    // The sign test comes first, as a negative stride cast to unsigned would pass as a huge one.
    return data && linesize > 0 && static_cast<uint64_t>(linesize) >= row_bytes;
}

// Expects a positive height, which the caller has established by a non-empty crop. Column heights
// are held against the full height, not the cropped one.
bool source_usable(const Frame *src, const Conversion &c)
{
    const uint64_t chroma_rows = (static_cast<uint64_t>(src->height) + 1) / 2;
    for (int plane = 0; plane < 2; plane++) {
        // The alignment keeps a 16-bit container (2) or a packed 32-bit word (4) from straddling
        // two columns.
        const int width = src->linesize[plane];
        if (!src->data[plane] || width <= 0 || width % c.source_align)
            return false;
    }
    return src->linesize[3] >= src->height && src->linesize[4] > 0 &&
           static_cast<uint64_t>(src->linesize[4]) >= chroma_rows;
}

bool destination_usable(const Frame *dst, const Conversion &c, const Planes &p)
{
    if (dst->width <= 0 || dst->height <= 0 || static_cast<unsigned>(dst->width) < p.luma.width ||
        static_cast<unsigned>(dst->height) < p.luma.height)
        return false;
    // Widened before multiplying. A luma width of 1921 gives 961 pairs: 1922 bytes in an NV12 row,
    // 961 in each YUV420P chroma row.
    const uint64_t chroma_row = uint64_t(p.chroma.width) * c.chroma_bytes;
    return rows_fit(dst->data[0], dst->linesize[0], uint64_t(p.luma.width) * c.luma_bytes) &&
           rows_fit(dst->data[1], dst->linesize[1], chroma_row) &&
           (!c.split_chroma || rows_fit(dst->data[2], dst->linesize[2], chroma_row));
}

} // namespace

size_t sand_row_bytes(int fmt, unsigned width, int plane)
{
    if (plane != 0 && plane != 1)
        return 0;
    // A chroma row holds one U and one V sample for every two luma columns, rounded up.
    const size_t samples = plane == 0 ? width : 2 * ((size_t(width) + 1) / 2);
    switch (fmt) {
    case PIX_FMT_SAND128:
    case PIX_FMT_TLX4_8: return samples;
    case PIX_FMT_SAND64_10:
    case PIX_FMT_SAND64_16: return 2 * samples;
    // Three samples share a 4-byte word and a partial word counts whole: 4 luma samples take 2
    // words, 8 bytes.
    case PIX_FMT_TLX4_10: return (samples + 2) / 3 * 4;
    default: return 0;
    }
}

int sand_to_planar_frame(Frame *dst, const Frame *src)
{
    const Conversion *c = find_conversion(src->format, dst->format);
    if (!c)
        return kUnsupported;
    const unsigned width = cropped(src->width, src->crop_left, src->crop_right);
    const unsigned height = cropped(src->height, src->crop_top, src->crop_bottom);
    if (!width || !height)
        return -EINVAL;
    // The casts lose nothing: a non-zero span means each offset is below an int dimension.
    const unsigned x = static_cast<unsigned>(src->crop_left);
    const unsigned y = static_cast<unsigned>(src->crop_top);
    // Odd sizes keep their last chroma sample: it still covers a luma column.
    const Planes p = {
        dst, src, {x, y, width, height}, {x / 2, y / 2, (width + 1) / 2, (height + 1) / 2}};
    if (!source_usable(src, *c) || !destination_usable(dst, *c, p))
        return -EINVAL;

    c->luma(p);
    c->chroma(p);

    // A failure here returns with the pixels already written.
    int ret = frame_copy_props(dst, src);
    if (ret < 0)
        return ret;
    // Cleared after the property copy, because the written rows already start at the crop origin
    // and a remaining crop would apply twice.
    dst->crop_top = dst->crop_bottom = dst->crop_left = dst->crop_right = 0;
    return 0;
}

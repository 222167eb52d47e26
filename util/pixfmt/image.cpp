// Picture layout from a format and a size: every size is computed in 64 bits and must fit the
// int line sizes and the 2147483647-byte total that the rest of the system indexes with.
#include "util/pixfmt/image.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "util/assert.h"
#include "util/class.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/pixfmt/pixdesc.h"

namespace {

constexpr int64_t MAX_BYTES = INT_MAX;
// Room the size check leaves for row padding and edge emulation.
constexpr int64_t MAX_STRIDE = 2147482622;
// MAX_STRIDE plus this pad is 2147483646, so a padded stride that passes the limit still fits an
// int.
constexpr int64_t STRIDE_PAD = 1024;
constexpr int64_t HEIGHT_PAD = 128;

// Carries the caller's log offset and context into log_message. image_check_size2 builds one on
// its stack, so it is gone when that call returns.
struct ImgUtils {
    const Class *cls;
    int log_offset;
    void *log_ctx;
};

const Class imgutils_class = {
    "IMGUTILS",
    default_instance_name,
    nullptr,
    LIBUTIL_VERSION_INT,
    offsetof(ImgUtils, log_offset),
    offsetof(ImgUtils, log_ctx),
    CLASS_CATEGORY_NA,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
};

// Takes a component index, not a plane number; the two differ when several components share a
// plane.
bool is_chroma(int c)
{
    return c == 1 || c == 2;
}

// The descriptor of a format whose planes the generic layout describes, for a picture
// dimension (width or height) that must not be negative.
int layout_format(int fmt, int dimension, const PixelFormatDescriptor **out)
{
    // Hardware formats are refused because the layout below doesn't describe their planes. *out is
    // written only on success, so callers must check the result before using the descriptor.
    const PixelFormatDescriptor *desc = pix_fmt_desc_get(fmt);
    if (!desc || (desc->flags & PIXFMT_FLAG_HWACCEL))
        return -EINVAL;
    if (pix_fmt_is_sand(fmt))
        return -ENOSYS; // column-tiled: planes are not rows of the picture
    if (dimension < 0)
        return -EINVAL;
    *out = desc;
    return 0;
}

// Components that share a plane are covered by the largest step among them, and the width is
// subsampled as soon as one of them is chroma. With steps 2, 4 and 4 in one plane, a chroma shift
// of 1 and width 5, that is 4 * 3 = 12 bytes. A plane without components keeps step 0 and yields
// 0, which image_fill_linesizes relies on for unused planes.
int plane_linesize(const PixelFormatDescriptor *desc, int width, int plane)
{
    int max_step = 0;
    bool holds_chroma = false;
    for (int c = 0; c < desc->nb_components; c++) {
        if (desc->comp[c].plane != plane)
            continue;
        max_step = std::max(max_step, desc->comp[c].step);
        holds_chroma |= is_chroma(c);
    }
    const int shift = holds_chroma ? desc->log2_chroma_w : 0;
    // Rounds up so that an odd last column keeps its chroma sample: width 5 with shift 1 gives 3.
    // The 64-bit sum can't overflow for widths near INT_MAX.
    const int64_t plane_width = (static_cast<int64_t>(width) + (1 << shift) - 1) >> shift;
    const int64_t size = max_step * plane_width;
    if (size > MAX_BYTES)
        return -EINVAL;
    // Steps of bitstream formats count bits, so the total is rounded up to whole bytes: 10 bits
    // take 2 bytes.
    if (desc->flags & PIXFMT_FLAG_BITSTREAM)
        return static_cast<int>((size + 7) >> 3);
    return static_cast<int>(size);
}

// Decides by plane number, so plane 3 keeps the full height. Rounds up like the width: 5 rows with
// shift 1 give 3.
int64_t plane_rows(const PixelFormatDescriptor *desc, int height, int plane)
{
    const int shift = (plane == 1 || plane == 2) ? desc->log2_chroma_h : 0;
    return (static_cast<int64_t>(height) + (1 << shift) - 1) >> shift;
}

bool plane_used(const PixelFormatDescriptor *desc, int plane)
{
    for (int c = 0; c < desc->nb_components; c++) {
        if (desc->comp[c].plane == plane)
            return true;
    }
    return false;
}

int highest_plane(const PixelFormatDescriptor *desc)
{
    int highest = 0;
    for (int c = 0; c < desc->nb_components; c++)
        highest = std::max(highest, desc->comp[c].plane);
    return highest;
}

bool valid_alignment(int align)
{
    return align > 0 && (align & (align - 1)) == 0;
}

// The mask works only for a power of two, which valid_alignment must have confirmed: 13 aligned to
// 8 is 20 with its low three bits cleared, 16.
int64_t align_up(int64_t v, int align)
{
    return (v + align - 1) & ~static_cast<int64_t>(align - 1);
}

// Line sizes for `width`, each rounded up to `align`.
int aligned_linesizes(int linesizes[4], int fmt, int width, int align)
{
    int ret = image_fill_linesizes(linesizes, fmt, width);
    if (ret < 0)
        return ret;
    for (int i = 0; i < 4; i++) {
        const int64_t aligned = align_up(linesizes[i], align);
        // Rounding up can push a line size that fitted past the int range, so it is checked again
        // before narrowing.
        if (aligned > MAX_BYTES)
            return -EINVAL;
        linesizes[i] = static_cast<int>(aligned);
    }
    return 0;
}

// Shared by the int and ptrdiff_t overloads. Line sizes may be negative, in which case the
// pointers walk backwards through memory; only their magnitude is compared with the row. Null
// planes and empty rows are skipped without an error.
template <typename Stride>
void copy_plane(uint8_t *dst, Stride dst_linesize, const uint8_t *src, Stride src_linesize,
                Stride bytewidth, int height)
{
    if (!dst || !src || bytewidth <= 0 || height <= 0)
        return;
    // A line size smaller than the row is a programming error, not bad input.
    using std::abs;
    zm_assert(abs(dst_linesize) >= bytewidth);
    zm_assert(abs(src_linesize) >= bytewidth);
    for (int y = 0; y < height; y++) {
        memcpy(dst, src, static_cast<size_t>(bytewidth));
        dst += dst_linesize;
        src += src_linesize;
    }
}

template <typename Stride>
void copy_image(uint8_t *const dst_data[4], const Stride dst_linesizes[4],
                const uint8_t *const src_data[4], const Stride src_linesizes[4], int fmt, int width,
                int height)
{
    const PixelFormatDescriptor *desc = nullptr;
    if (layout_format(fmt, height, &desc) < 0)
        return;
    // The second plane is a colour table rather than rows of the picture, so it is copied whole,
    // and only when both sides have one. The index plane takes one byte per pixel, hence width as
    // the byte count.
    if (desc->flags & PIXFMT_FLAG_PAL) {
        copy_plane<Stride>(dst_data[0], dst_linesizes[0], src_data[0], src_linesizes[0], width,
                           height);
        if (dst_data[1] && src_data[1])
            memcpy(dst_data[1], src_data[1], PALETTE_SIZE);
        return;
    }
    // Each row copies only its used bytes, so source and destination may have different padding. A
    // negative width shows up here as a negative bytewidth, while layout_format above has already
    // refused a negative height.
    for (int i = 0; i <= highest_plane(desc); i++) {
        const int bytewidth = av_image_get_linesize(fmt, width, i);
        if (bytewidth < 0) {
            log_message(nullptr, LOG_ERROR, "av_image_get_linesize failed\n");
            return;
        }
        copy_plane<Stride>(dst_data[i], dst_linesizes[i], src_data[i], src_linesizes[i], bytewidth,
                           static_cast<int>(plane_rows(desc, height, i)));
    }
}

} // namespace

int av_image_get_linesize(int fmt, int width, int plane)
{
    const PixelFormatDescriptor *desc = nullptr;
    const int ret = layout_format(fmt, width, &desc);
    if (ret < 0)
        return ret;
    // Planes 0 to 3 are valid even if the format doesn't use them; an unused one gives 0 rather
    // than an error.
    if (plane < 0 || plane > 3)
        return -EINVAL;
    return plane_linesize(desc, width, plane);
}

int image_fill_linesizes(int linesizes[4], int fmt, int width)
{
    memset(linesizes, 0, 4 * sizeof(linesizes[0]));
    const PixelFormatDescriptor *desc = nullptr;
    const int ret = layout_format(fmt, width, &desc);
    if (ret < 0)
        return ret;
    for (int i = 0; i < 4; i++) {
        const int linesize = plane_linesize(desc, width, i);
        if (linesize < 0)
            return linesize;
        linesizes[i] = linesize;
    }
    return 0;
}

int image_fill_plane_sizes(size_t sizes[4], int fmt, int height, const int linesizes[4])
{
    memset(sizes, 0, 4 * sizeof(sizes[0]));
    const PixelFormatDescriptor *desc = nullptr;
    const int ret = layout_format(fmt, height, &desc);
    if (ret < 0)
        return ret;
    for (int i = 0; i < 4; i++) {
        // A negative line size would become a huge number in the size_t casts below.
        if (linesizes[i] < 0)
            return -EINVAL;
    }
    sizes[0] = static_cast<size_t>(linesizes[0]) * static_cast<size_t>(height);
    // The palette's size is fixed, so its line size and the picture height play no part.
    if (desc->flags & PIXFMT_FLAG_PAL) {
        sizes[1] = PALETTE_SIZE;
        return 0;
    }
    // Stops at the first unused plane; the sizes after it stay 0 from the memset.
    for (int i = 1; i < 4 && plane_used(desc, i); i++)
        sizes[i] =
            static_cast<size_t>(linesizes[i]) * static_cast<size_t>(plane_rows(desc, height, i));
    return 0;
}

// Lays the planes end to end from base and returns the total. A null base makes it a dry run that
// only measures, as image_alloc and image_get_buffer_size need. With line sizes 8, 4, 4, height 4
// and a chroma shift of 1, the sizes are 32, 8 and 8, the offsets 0, 32 and 40, and the total 48.
int image_fill_pointers(uint8_t *data[4], int fmt, int height, uint8_t *base,
                        const int linesizes[4])
{
    memset(data, 0, 4 * sizeof(data[0]));
    size_t sizes[4];
    const int ret = image_fill_plane_sizes(sizes, fmt, height, linesizes);
    if (ret < 0)
        return ret;
    int64_t total = 0;
    for (int i = 0; i < 4; i++) {
        // Comparing with the space left, rather than adding first, keeps total within MAX_BYTES,
        // so the subtraction never goes negative and the final cast to int is exact.
        if (sizes[i] > static_cast<size_t>(MAX_BYTES - total))
            return -EINVAL;
        // Planes of size 0 keep a null pointer, which copy_plane takes as nothing to copy.
        if (base && sizes[i])
            data[i] = base + total;
        total += static_cast<int64_t>(sizes[i]);
    }
    return static_cast<int>(total);
}

int image_check_size2(unsigned w, unsigned h, int64_t max_pixels, int fmt, int log_offset,
                      void *log_ctx)
{
    ImgUtils ctx = {&imgutils_class, log_offset, log_ctx};
    int64_t stride = w <= INT_MAX ? av_image_get_linesize(fmt, static_cast<int>(w), 0) : -1;
    // Without a usable format, 8 bytes per pixel are assumed. For 1920x1080 the stride is then
    // 15360, and the padded area (15360 + 1024) * (1080 + 128) = 19791872 passes.
    if (stride <= 0)
        stride = 8 * static_cast<int64_t>(w);
    // Unsigned: the product of a stride and a height near 2^32 passes the signed range.
    const uint64_t area = static_cast<uint64_t>(stride + STRIDE_PAD) * (uint64_t{h} + HEIGHT_PAD);
    // Passing this test also means that w and h fit an int: a width above INT_MAX gets the 8-byte
    // stride and exceeds MAX_STRIDE, and even a stride of 1 limits h to about 2.09 million.
    if (w == 0 || h == 0 || stride > MAX_STRIDE || area >= static_cast<uint64_t>(MAX_BYTES)) {
        log_message(&ctx, LOG_ERROR, "Picture size %ux%u is invalid\n", w, h);
        return -EINVAL;
    }
    // The sign is tested first because a negative limit cast to unsigned would let everything
    // through. INT64_MAX leaves only the checks above in force.
    if (max_pixels < 0 || static_cast<uint64_t>(w) * h > static_cast<uint64_t>(max_pixels)) {
        log_message(&ctx, LOG_ERROR,
                    "Picture size %ux%u exceeds specified max pixel count %ld, see the "
                    "documentation if you wish to increase it\n",
                    w, h, static_cast<long>(max_pixels));
        return -EINVAL;
    }
    return 0;
}

// Has no format to go by, so image_check_size2 falls back to its 8 bytes per pixel. A size refused
// here may still pass with a more compact format.
int av_image_check_size(unsigned w, unsigned h, int log_offset, void *log_ctx)
{
    return image_check_size2(w, h, INT64_MAX, PIX_FMT_NONE, log_offset, log_ctx);
}

int image_check_sar(unsigned w, unsigned h, Rational sar)
{
    if (sar.den <= 0 || sar.num < 0)
        return -EINVAL;
    // A zero numerator or a 1:1 ratio scales nothing and is accepted. From here on both terms are
    // positive, so neither division below can be by zero.
    if (!sar.num || sar.num == sar.den)
        return 0;
    // The side the ratio shrinks must keep at least one sample.
    const int64_t scaled = sar.num < sar.den ? static_cast<int64_t>(w) * sar.num / sar.den
                                             : static_cast<int64_t>(h) * sar.den / sar.num;
    // Integer division drops to 0 when the picture would vanish: width 100 with a ratio of 1:200
    // gives 100 / 200 = 0 and is refused.
    return scaled > 0 ? 0 : -EINVAL;
}

// Measures first, allocates one block for all planes, then lays out the pointers in it. data[0] is
// the start of that block, so freeing it releases every plane. On any failure, data and linesizes
// are left all null and zero.
int image_alloc(uint8_t *data[4], int linesizes[4], int w, int h, int fmt, int align)
{
    memset(data, 0, 4 * sizeof(data[0]));
    memset(linesizes, 0, 4 * sizeof(linesizes[0]));
    const PixelFormatDescriptor *desc = nullptr;
    // The smaller of the two is negative if either is, so one call rejects both before the casts
    // to unsigned below.
    int ret = layout_format(fmt, std::min(w, h), &desc);
    if (ret < 0)
        return ret;
    if (!valid_alignment(align))
        return -EINVAL;
    ret = image_check_size2(static_cast<unsigned>(w), static_cast<unsigned>(h), INT64_MAX, fmt, 0,
                            nullptr);
    if (ret < 0)
        return ret;
    const bool paletted = desc->flags & PIXFMT_FLAG_PAL;
    // The palette starts ls[0] * h bytes into the block, a multiple of align, and its entries are
    // 32-bit values.
    if (paletted && align < 4) {
        log_message(nullptr, LOG_ERROR,
                    "Formats with a palette require a minimum alignment of 4\n");
        return -EINVAL;
    }
    int ls[4];
    // From an alignment of 8 up, the width is first rounded to 8 pixels, so lines can come out
    // longer than in image_fill_arrays. At 3 bytes per pixel and align 8, width 13 gives 16 * 3 =
    // 48 here but 40 there.
    ret = aligned_linesizes(ls, fmt, align >= 8 ? static_cast<int>(align_up(w, 8)) : w, align);
    if (ret < 0)
        return ret;
    const int total = image_fill_pointers(data, fmt, h, nullptr, ls);
    if (total < 0)
        return total;
    // The block gets align spare bytes after the planes, and these must fit the limit too. The
    // return value leaves them out.
    if (static_cast<int64_t>(total) + align > MAX_BYTES)
        return -EINVAL;
    auto *block = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(total) + align));
    if (!block)
        return -ENOMEM;
    // Repeats the dry run's computation with the same inputs, so it can't fail now.
    image_fill_pointers(data, fmt, h, block, ls);
    if (paletted) {
        // No systematic palette for a true palette: start from all-transparent black.
        uint8_t *plane0_end = data[0] + static_cast<size_t>(ls[0]) * h;
        memset(plane0_end, 0, static_cast<size_t>(data[1] + PALETTE_SIZE - plane0_end));
    }
    memcpy(linesizes, ls, sizeof ls);
    return total;
}

void image_copy_plane(uint8_t *dst, int dst_linesize, const uint8_t *src, int src_linesize,
                      int bytewidth, int height)
{
    copy_plane<int>(dst, dst_linesize, src, src_linesize, bytewidth, height);
}

void image_copy_plane(uint8_t *dst, ptrdiff_t dst_linesize, const uint8_t *src,
                      ptrdiff_t src_linesize, ptrdiff_t bytewidth, int height)
{
    copy_plane<ptrdiff_t>(dst, dst_linesize, src, src_linesize, bytewidth, height);
}

void image_copy(uint8_t *const dst_data[4], const int dst_linesizes[4],
                const uint8_t *const src_data[4], const int src_linesizes[4], int fmt, int width,
                int height)
{
    copy_image<int>(dst_data, dst_linesizes, src_data, src_linesizes, fmt, width, height);
}

void image_copy(uint8_t *const dst_data[4], const ptrdiff_t dst_linesizes[4],
                const uint8_t *const src_data[4], const ptrdiff_t src_linesizes[4], int fmt,
                int width, int height)
{
    copy_image<ptrdiff_t>(dst_data, dst_linesizes, src_data, src_linesizes, fmt, width, height);
}

int image_fill_arrays(uint8_t *data[4], int linesizes[4], const uint8_t *src, int fmt, int width,
                      int height, int align)
{
    memset(data, 0, 4 * sizeof(data[0]));
    memset(linesizes, 0, 4 * sizeof(linesizes[0]));
    // Negative sizes must be caught before the casts to unsigned, and align before align_up uses
    // it as a mask.
    if (!valid_alignment(align) || width < 0 || height < 0)
        return -EINVAL;
    int ret = image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                INT64_MAX, fmt, 0, nullptr);
    if (ret < 0)
        return ret;
    int ls[4];
    ret = aligned_linesizes(ls, fmt, width, align);
    if (ret < 0)
        return ret;
    // The const is dropped only to store plane pointers; nothing is written through src here. With
    // a null src the pointers stay null and only the size is computed.
    ret = image_fill_pointers(data, fmt, height, const_cast<uint8_t *>(src), ls);
    if (ret >= 0)
        memcpy(linesizes, ls, sizeof ls);
    return ret;
}

// Uses the same layout code as image_fill_arrays, so both agree on the size. For a 5x5 picture
// with three 8-bit planes and chroma halved both ways, align 1 gives 25 + 9 + 9 = 43 bytes, and
// align 4 gives 40 + 12 + 12 = 64.
int image_get_buffer_size(int fmt, int width, int height, int align)
{
    uint8_t *data[4];
    int linesizes[4];
    return image_fill_arrays(data, linesizes, nullptr, fmt, width, height, align);
}

int image_copy_to_buffer(uint8_t *dst, int dst_size, const uint8_t *const src_data[4],
                         const int src_linesizes[4], int fmt, int width, int height, int align)
{
    const int size = image_get_buffer_size(fmt, width, height, align);
    if (size < 0)
        return size;
    // The size is compared before anything is written, so a buffer that is too small stays
    // untouched.
    if (!dst || size > dst_size)
        return -EINVAL;
    uint8_t *dst_data[4];
    int dst_linesizes[4];
    const int ret = image_fill_arrays(dst_data, dst_linesizes, dst, fmt, width, height, align);
    if (ret < 0)
        return ret;
    // The source may have wider lines than the packed layout, since each plane is copied row by
    // row. Alignment padding in dst is not written.
    image_copy(dst_data, dst_linesizes, src_data, src_linesizes, fmt, width, height);
    return size;
}

namespace {
// Each channel must be within 0 to 255, as a larger value would run into the byte above it.
uint32_t opaque_rgb(int r, int g, int b)
{
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}
} // namespace

int set_systematic_palette(uint32_t pal[256], int fmt)
{
    for (int i = 0; i < 256; i++) {
        int r, g, b;
        switch (fmt) {
        case PIX_FMT_GRAY: r = g = b = i; break;
        // Three-bit channels scale by 36 and reach 252 at most, while the two-bit channel scales
        // by 85 and reaches 255. Index 199 (binary 11000111) gives r 252, g 0, b 255, stored as
        // 0xFFFC00FF.
        case PIX_FMT_BGR8:
            r = (i & 7) * 36;
            g = ((i >> 3) & 7) * 36;
            b = (i >> 6) * 85;
            break;
        // The same scales with the fields in reverse order, red on top: index 199 gives r 216, g
        // 36, b 255.
        case PIX_FMT_RGB8:
            r = (i >> 5) * 36;
            g = ((i >> 2) & 7) * 36;
            b = (i & 3) * 85;
            break;
        // Only the low 4 bits are pixel bits; higher indexes repeat the first 16 entries rather
        // than spilling (i >> 3) * 255 into the neighbouring bytes.
        case PIX_FMT_BGR4_BYTE:
            r = (i & 1) * 255;
            // Two bits of green scale by 85, so index 6 gives g 255 with r and b 0, stored as
            // 0xFF00FF00.
            g = ((i >> 1) & 3) * 85;
            b = ((i >> 3) & 1) * 255;
            break;
        case PIX_FMT_RGB4_BYTE:
            r = ((i >> 3) & 1) * 255;
            g = ((i >> 1) & 3) * 85;
            b = (i & 1) * 255;
            break;
        // Reached in the first round for a format without a fixed palette, so pal is still
        // unchanged on failure.
        default: return -EINVAL;
        }
        pal[i] = opaque_rgb(r, g, b);
    }
    return 0;
}

// Reading and writing one component of a row for any non-hardware format, straight from the
// component descriptors: the generic (slow, exact) path that format-specific code is checked
// against.
#include <cstddef>
#include <cstdint>

#include "util/pixfmt/pixdesc.h"

namespace {

// Bytes of the word a field of shift + depth bits is read from.
int word_bytes(int bits)
{
    // The shift counts too, so the window is just large enough for the field: red of rgb565be (3 +
    // 5 bits) takes one byte, green (5 + 6 bits) takes two. The offsets in the format table rely
    // on this choice.
    return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

uint32_t load(const uint8_t *p, int bytes, bool be)
{
    uint32_t v = 0;
    // Assembling the value byte by byte works at any alignment and on any host. Bytes 12 34 (hex)
    // give 0x1234 with `be` and 0x3412 without.
    for (int i = 0; i < bytes; i++)
        v |= static_cast<uint32_t>(p[be ? bytes - 1 - i : i]) << (8 * i);
    return v;
}

void store(uint8_t *p, int bytes, bool be, uint32_t v)
{
    for (int i = 0; i < bytes; i++)
        p[be ? bytes - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t depth_mask(int depth)
{
    // Shifting a 32-bit value by 32 is undefined, so full-depth samples need their own case. Depth
    // 10 gives 0x3FF.
    return depth >= 32 ? 0xFFFFFFFFu : (static_cast<uint32_t>(1) << depth) - 1;
}

bool usable(const PixelFormatDescriptor *desc, int c, int w, int element_size)
{
    // Failing any test makes the row functions return without touching memory. Position is not
    // tested: the caller must keep x, y and w inside the picture.
    return desc && !(desc->flags & PIXFMT_FLAG_HWACCEL) && c >= 0 && c < desc->nb_components &&
           w > 0 && (element_size == 2 || element_size == 4);
}

void put_element(void *dst, int i, int element_size, uint32_t v)
{
    if (element_size == 4)
        static_cast<uint32_t *>(dst)[i] = v;
    else
        static_cast<uint16_t *>(dst)[i] = static_cast<uint16_t>(v);
}

uint32_t get_element(const void *src, int i, int element_size)
{
    if (element_size == 4)
        return static_cast<const uint32_t *>(src)[i];
    return static_cast<const uint16_t *>(src)[i];
}

// Walks the samples of one bit-packed component: byte pointer and shift of each sample, the
// first pixel in the most significant bits.
struct BitCursor {
    ptrdiff_t byte;
    int shift;
    BitCursor(int x, const ComponentDescriptor &comp)
    {
        const int64_t skip = static_cast<int64_t>(x) * comp.step + comp.offset;
        byte = static_cast<ptrdiff_t>(skip >> 3);
        // A field must lie within one byte or the shift turns negative. For green of rgb4 (step 4,
        // offset 1, depth 2) at x = 1, 5 bits are skipped: byte 0, shift 8 - 2 - 5 = 1. The
        // descriptor's own shift plays no part here.
        shift = 8 - comp.depth - static_cast<int>(skip & 7);
    }
    void advance(int step)
    {
        shift -= step;
        // With step 4, shift 5 goes to 1, then to -3, which becomes 5 in the next byte.
        while (shift < 0) {
            shift += 8;
            byte++;
        }
    }
};

const uint8_t *row_start(const uint8_t *const data[4], const int linesize[4], int plane, int y)
{
    // Widening before the multiplication avoids int overflow on large pictures, and a negative
    // line size walks upwards.
    return data[plane] + static_cast<ptrdiff_t>(y) * linesize[plane];
}

} // namespace

void read_image_line2(void *dst, const uint8_t *const data[4], const int linesize[4],
                      const PixelFormatDescriptor *desc, int x, int y, int c, int w,
                      int read_pal_component, int dst_element_size)
{
    if (!usable(desc, c, w, dst_element_size))
        return;
    const ComponentDescriptor &comp = desc->comp[c];
    const uint8_t *row = row_start(data, linesize, comp.plane, y);
    const uint32_t mask = depth_mask(comp.depth);
    // Without a palette in data[1], or with a component outside 1..4, the raw index is delivered.
    const bool use_pal = (desc->flags & PIXFMT_FLAG_PAL) && read_pal_component >= 1 &&
                         read_pal_component <= 4 && data[1];
    auto deliver = [&](int i, uint32_t v) {
        // Entries are four bytes each: index 3 with component 2 reads byte 4 * 3 + 2 - 1 = 13.
        if (use_pal)
            v = data[1][4 * (v & 0xFF) + read_pal_component - 1];
        put_element(dst, i, dst_element_size, v);
    };

    if (desc->flags & PIXFMT_FLAG_BITSTREAM) {
        BitCursor cur(x, comp);
        for (int i = 0; i < w; i++, cur.advance(comp.step))
            deliver(i, (row[cur.byte] >> cur.shift) & mask);
        return;
    }
    const int bytes = word_bytes(comp.shift + comp.depth);
    const bool be = desc->flags & PIXFMT_FLAG_BE;
    const uint8_t *p = row + static_cast<ptrdiff_t>(x) * comp.step + comp.offset;
    for (int i = 0; i < w; i++, p += comp.step)
        deliver(i, (load(p, bytes, be) >> comp.shift) & mask);
}

void read_image_line(uint16_t *dst, const uint8_t *const data[4], const int linesize[4],
                     const PixelFormatDescriptor *desc, int x, int y, int c, int w,
                     int read_pal_component)
{
    read_image_line2(dst, data, linesize, desc, x, y, c, w, read_pal_component, 2);
}

void write_image_line2(const void *src, uint8_t *const data[4], const int linesize[4],
                       const PixelFormatDescriptor *desc, int x, int y, int c, int w,
                       int src_element_size)
{
    if (!usable(desc, c, w, src_element_size))
        return;
    const ComponentDescriptor &comp = desc->comp[c];
    uint8_t *row = data[comp.plane] + static_cast<ptrdiff_t>(y) * linesize[comp.plane];
    // The mask is 64 bits wide so that shifting it into place cannot push bits out.
    const uint64_t mask = depth_mask(comp.depth);

    if (desc->flags & PIXFMT_FLAG_BITSTREAM) {
        BitCursor cur(x, comp);
        for (int i = 0; i < w; i++, cur.advance(comp.step)) {
            const uint64_t v = get_element(src, i, src_element_size) & mask;
            uint8_t &byte = row[cur.byte];
            // Pixels sharing this byte keep their bits, so components and pixels may be written in
            // any order.
            byte = static_cast<uint8_t>((byte & ~(mask << cur.shift)) | (v << cur.shift));
        }
        return;
    }
    const int bytes = word_bytes(comp.shift + comp.depth);
    const bool be = desc->flags & PIXFMT_FLAG_BE;
    uint8_t *p = row + static_cast<ptrdiff_t>(x) * comp.step + comp.offset;
    for (int i = 0; i < w; i++, p += comp.step) {
        const uint64_t v = get_element(src, i, src_element_size) & mask;
        // The word is read first because fields can share it: writing green 0 into an rgb565le
        // word of 0xFFFF clears 0x7E0 and leaves 0xF81F. Padding bits also keep what the buffer
        // held.
        const uint64_t word = load(p, bytes, be);
        store(p, bytes, be,
              static_cast<uint32_t>((word & ~(mask << comp.shift)) | (v << comp.shift)));
    }
}

void write_image_line(const uint16_t *src, uint8_t *const data[4], const int linesize[4],
                      const PixelFormatDescriptor *desc, int x, int y, int c, int w)
{
    write_image_line2(src, data, linesize, desc, x, y, c, w, 2);
}

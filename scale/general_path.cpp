// Taking pictures apart into planes and putting them back together, for every format the pixel
// descriptors describe. Slow but exact: this is what the faster paths are checked against.
#include "scale/general_path.h"

#include <cstdlib>
#include <cstring>

#include "scale/row_kernels.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixdesc.h"

namespace zm::detail {
namespace {

// Moves pictures between their stored pixel formats and a planar work image, one band of rows at a
// time. unpack_rows asks component_sources which component feeds which work plane, then
// unpack_component reads each one, directly where samples are whole bytes or words and through the
// descriptor row reader otherwise, brings it to the work depth and pads the edges. pack_rows goes
// the other way, with a shortcut that interleaves packed pixels in one pass. The fields of a
// WorkImage must be set before allocate, because they decide its plane sizes and offsets. Nothing
// is kept between calls outside the work image.
constexpr int kRowAlign = 64;
// Palette bytes of each colour in a 32-bit entry, as the palette reader counts them (1 = blue).
constexpr int kPaletteRed = 3, kPaletteGreen = 2, kPaletteBlue = 1, kPaletteAlpha = 4;

// Divides by 2^log2 and rounds up, because a right shift of a negative number rounds towards minus
// infinity. A width of 5 with log2 1 gives -5 >> 1 = -3, so 3 chroma samples; a plain shift would
// give 2 and lose the last column.
int chroma_size(int size, int log2)
{
    return -((-size) >> log2);
}

// Only planes 1 and 2 are subsampled; plane 0 and the alpha in plane 3 keep the full size.
int plane_log2_w(const WorkImage &w, int p)
{
    return p == 1 || p == 2 ? w.log2_w : 0;
}

int plane_log2_h(const WorkImage &w, int p)
{
    return p == 1 || p == 2 ? w.log2_h : 0;
}

// A grey image with alpha uses planes 0 and 3 and leaves 1 and 2 empty, so loops over the planes
// must ask here instead of stopping at the first unused one.
bool plane_used(const WorkImage &w, int p)
{
    return p < w.colours || (p == 3 && w.alpha);
}

// y counts rows of the plane itself, so chroma rows for planes 1 and 2. The stride is in bytes,
// which is why the cast comes after the addition.
uint16_t *word_row(const WorkImage &w, int p, int y)
{
    return reinterpret_cast<uint16_t *>(w.planes.data[p] + y * w.planes.stride[p]);
}

uint8_t *byte_row(const WorkImage &w, int p, int y)
{
    return w.planes.data[p] + y * w.planes.stride[p];
}

// Rescales n integer samples from `from` to `to` significant bits, rounding to nearest.
void rescale(uint16_t *v, int n, int from, int to)
{
    if (from == to)
        return;
    // Scaling by the ratio of the two maxima keeps full scale at full scale, which a shift would
    // not. From 8 to 10 bits, 255 becomes 1023 and 128 becomes (128 * 1023 + 127) / 255 = 514.
    // With samples no larger than in_max the sum fits 32 bits even at 16 bits.
    const uint32_t in_max = (1u << from) - 1, out_max = (1u << to) - 1;
    for (int i = 0; i < n; i++)
        v[i] = static_cast<uint16_t>((v[i] * out_max + in_max / 2) / in_max);
}

// Flips the lowest bit only, so it inverts a sample just while that sample is one bit deep.
// Unpacking therefore calls it before rescale and packing after it.
void invert_bits(uint16_t *v, int n)
{
    for (int i = 0; i < n; i++)
        v[i] ^= 1;
}

// Repeats the sample at `from - 1` up to `to` in one row.
void pad_row(uint8_t *row, int bytes, int from, int to)
{
    // Needs from to be at least 1, since the sample before it is the one repeated. Nothing happens
    // when the row already reaches `to`.
    for (int x = from; x < to; x++)
        memcpy(row + x * bytes, row + (from - 1) * bytes, bytes);
}

// The neutral chroma value of a work image: mid-scale for integers, zero for floats.
void fill_neutral(const WorkImage &w, int p, int y)
{
    const int width = w.width >> plane_log2_w(w, p);
    if (w.kind == SampleKind::Byte) {
        memset(byte_row(w, p, y), 0x80, static_cast<size_t>(width));
    } else if (w.kind == SampleKind::Word) {
        // A 10-bit image gets 1 << 9 = 512 here.
        uint16_t *row = word_row(w, p, y);
        for (int x = 0; x < width; x++)
            row[x] = static_cast<uint16_t>(1u << (w.depth - 1));
    } else {
        // All-zero bytes are 0.0 in both half and single precision, so one memset serves both.
        memset(byte_row(w, p, y), 0, static_cast<size_t>(width) * sample_bytes(w.kind));
    }
}

struct ComponentSource {
    int comp;        // descriptor component read
    int palette;     // palette byte, 0 for direct samples
    int plane;       // work plane written
};

// Which component fills which work plane.
int component_sources(const FormatTraits &t, bool want_alpha, ComponentSource out[4])
{
    // The order of the entries is the order of the format's components, and interleave_rows relies
    // on offsets and rows being listed in that same order.
    int n = 0;
    if (t.paletted) {
        // A paletted pixel has one stored component, the index, so it is read once per colour with
        // a different palette byte each time.
        out[n++] = {0, kPaletteRed, 0};
        out[n++] = {0, kPaletteGreen, 1};
        out[n++] = {0, kPaletteBlue, 2};
        if (want_alpha)
            out[n++] = {0, kPaletteAlpha, 3};
        return n;
    }
    const int colours = t.model == ColorModel::Gray ? 1 : 3;
    for (int c = 0; c < colours; c++)
        out[n++] = {c, 0, c};
    // Alpha comes right after the colours in the descriptor, so it is component 1 for grey and 3
    // otherwise, yet it lands in work plane 3 either way.
    if (t.alpha && want_alpha)
        out[n++] = {colours, 0, 3};
    return n;
}

// Samples handled per step through the stack buffers. It bounds their size whatever the picture
// width: 512 bytes for 16-bit samples, 1024 for 32-bit ones.
constexpr int kChunk = 256;

// The common layouts (whole bytes or 16-bit words, any step, a shift) read and written
// directly: the same results as the descriptor row readers, without their per-byte loads.
int word_size(const PixelFormatDescriptor *desc, int c)
{
    // Zero means the direct readers cannot handle the component: bit-packed formats have no byte
    // step, and palette indices need a lookup.
    if (desc->flags & (PIXFMT_FLAG_BITSTREAM | PIXFMT_FLAG_PAL))
        return 0;
    // The shift counts too, because the word must hold the sample where it sits. Depth 10 with
    // shift 6 needs 16 bits, so two bytes; depth 5 with shift 3 fits in one.
    const int bits = desc->comp[c].shift + desc->comp[c].depth;
    return bits <= 8 ? 1 : bits <= 16 ? 2 : 0;
}

// Built from single bytes, so the address needs no alignment. With W equal to 1 the byte order has
// no effect.
template <int W, bool BE> uint32_t load_word(const uint8_t *p)
{
    if constexpr (W == 1)
        return p[0];
    else if constexpr (BE)
        return uint32_t(p[0]) << 8 | p[1];
    else
        return uint32_t(p[1]) << 8 | p[0];
}

template <int W, bool BE> void store_word(uint8_t *p, uint32_t v)
{
    if constexpr (W == 1)
        p[0] = uint8_t(v);
    else if constexpr (!BE) {
        const uint16_t word = uint16_t(v);
        // memcpy allows the store at an odd address, which a component offset or line size may
        // produce.
        memcpy(p, &word, 2);
    } else if constexpr (BE) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
}

template <int W, bool BE>
void read_words_as(uint16_t *out, const uint8_t *p, int step, int shift, uint32_t mask, int n)
{
    // Planes of samples and pairs of them (nv12, p010) take the vectorised loops.
    if (!BE && (step == W || step == 2 * W)) {
        // step / W is 1 for a plane of its own and 2 for interleaved pairs, where the kernel skips
        // every other sample.
        if constexpr (W == 2)
            return read_le16_samples(out, p, step / W, shift, mask, n);
        else
            return read_u8_samples(out, p, step / W, shift, mask, n);
    }
    for (int i = 0; i < n; i++, p += step)
        out[i] = uint16_t((load_word<W, BE>(p) >> shift) & mask);
}

template <int W, bool BE>
void write_words_as(const uint16_t *in, uint8_t *p, int step, int shift, uint32_t mask, int n)
{
    // The bits of the word that belong to something else. For a 10-bit sample with shift 6, mask
    // << shift is 0xFFC0 and keep is 0x003F.
    const uint32_t keep = ~(mask << shift) & ((1u << (8 * W)) - 1);
    // When the component fills the whole word there is nothing to preserve, so the destination is
    // not read first.
    if (!keep) {
        for (int i = 0; i < n; i++, p += step)
            store_word<W, BE>(p, (in[i] & mask) << shift);
        return;
    }
    // Read, merge and write back, so components packed into the same word survive each other
    // whatever order they are written in. Padding bits survive as well, which is why pack_rows
    // clears them beforehand.
    for (int i = 0; i < n; i++, p += step)
        store_word<W, BE>(p, (load_word<W, BE>(p) & keep) | ((in[i] & mask) << shift));
}

bool read_words(uint16_t *out, const uint8_t *const data[4], const int linesize[4],
                const PixelFormatDescriptor *desc, int x, int y, int c, int n)
{
    // A false result leaves the output untouched, so the caller can fall back to the descriptor
    // row reader for the same samples.
    const int w = word_size(desc, c);
    if (!w)
        return false;
    const ComponentDescriptor &comp = desc->comp[c];
    // x and y are in samples and rows of the component's own plane. The ptrdiff_t casts keep the
    // products from overflowing int on large pictures and let a negative line size work.
    const uint8_t *p = data[comp.plane] + ptrdiff_t(y) * linesize[comp.plane] +
                       ptrdiff_t(x) * comp.step + comp.offset;
    const uint32_t mask = (1u << comp.depth) - 1;
    const bool be = desc->flags & PIXFMT_FLAG_BE;
    if (w == 1)
        read_words_as<1, false>(out, p, comp.step, comp.shift, mask, n);
    else if (be)
        read_words_as<2, true>(out, p, comp.step, comp.shift, mask, n);
    else
        read_words_as<2, false>(out, p, comp.step, comp.shift, mask, n);
    return true;
}

// Packed pictures whose components are whole words at the work depth (rgb24, bgra, rgb48,
// rgba64le, ...): every pixel written at once from the work rows.
template <typename S, int N>
void interleave_row(uint8_t *dst, int step, const int offsets[4], const uint8_t *const rows[4],
                    int count)
{
    // Takes any offsets and any step of the destination pixel. memcpy is used because 16-bit
    // samples may sit at unaligned addresses.
    const S *src[N];
    int off[N];
    for (int c = 0; c < N; c++) {
        src[c] = reinterpret_cast<const S *>(rows[c]);
        off[c] = offsets[c];
    }
    for (int x = 0; x < count; x++, dst += step)
        for (int c = 0; c < N; c++)
            memcpy(dst + off[c], &src[c][x], sizeof(S));
}

// Maps each sample slot of a pixel to the row that fills it; false when the layout has gaps,
// shared slots or unaligned samples.
template <typename S, int N>
bool slots_of(uintptr_t dst, int step, const int offsets[4], const uint8_t *const rows[4],
              const S *slot[N])
{
    // With exactly N slots per pixel and N components in different slots, no slot can stay empty.
    // A four-byte pixel holding three components fails here. The typed kernels also need dst
    // aligned for S.
    if (step != int(N * sizeof(S)) || dst % alignof(S))
        return false;
    for (int c = 0; c < N; c++)
        slot[c] = nullptr;
    for (int c = 0; c < N; c++) {
        // Turns a byte offset into a slot number. For offsets 2, 1, 0 of 8-bit red, green and
        // blue, slot 0 gets the blue row, 1 the green and 2 the red. A slot already taken means
        // two components overlap, which is refused.
        const int k = offsets[c] / int(sizeof(S));
        if (offsets[c] % int(sizeof(S)) || k >= N || slot[k])
            return false;
        slot[k] = reinterpret_cast<const S *>(rows[c]);
    }
    return true;
}

template <typename S, int N>
bool interleave_by_slots(uint8_t *dst, int step, const int offsets[4],
                         const uint8_t *const rows[4], int count)
{
    const S *slot[N];
    // Refusal comes before anything is written, so the caller may still use the plain loop for
    // this row.
    if (!slots_of<S, N>(reinterpret_cast<uintptr_t>(dst), step, offsets, rows, slot))
        return false;
    if constexpr (sizeof(S) == 2)
        interleave_u16(reinterpret_cast<uint16_t *>(dst), slot, N, count);
    else
        interleave_u8(dst, slot, N, count);
    return true;
}

template <typename S>
void interleave_row(uint8_t *dst, int step, const int offsets[4], const uint8_t *const rows[4],
                    int n, int count)
{
    // The slot kernels are tried for three and four components; when they refuse, or for one or
    // two components, the loop with a fixed count below does the row.
    if ((n == 3 && interleave_by_slots<S, 3>(dst, step, offsets, rows, count)) ||
        (n == 4 && interleave_by_slots<S, 4>(dst, step, offsets, rows, count)))
        return;
    switch (n) {
    case 1: interleave_row<S, 1>(dst, step, offsets, rows, count); break;
    case 2: interleave_row<S, 2>(dst, step, offsets, rows, count); break;
    case 3: interleave_row<S, 3>(dst, step, offsets, rows, count); break;
    default: interleave_row<S, 4>(dst, step, offsets, rows, count); break;
    }
}

bool write_words(const uint16_t *in, uint8_t *const data[4], const int linesize[4],
                 const PixelFormatDescriptor *desc, int x, int y, int c, int n)
{
    // Mirrors read_words: false means nothing was written and the descriptor row writer has to do
    // it.
    const int w = word_size(desc, c);
    if (!w)
        return false;
    const ComponentDescriptor &comp = desc->comp[c];
    uint8_t *p = data[comp.plane] + ptrdiff_t(y) * linesize[comp.plane] +
                 ptrdiff_t(x) * comp.step + comp.offset;
    const uint32_t mask = (1u << comp.depth) - 1;
    const bool be = desc->flags & PIXFMT_FLAG_BE;
    if (w == 1)
        write_words_as<1, false>(in, p, comp.step, comp.shift, mask, n);
    else if (be)
        write_words_as<2, true>(in, p, comp.step, comp.shift, mask, n);
    else
        write_words_as<2, false>(in, p, comp.step, comp.shift, mask, n);
    return true;
}

// Integer samples between the 16-bit row buffers and work rows of bytes or words.
void store_samples(const WorkImage &w, uint8_t *row, int x, const uint16_t *v, int n)
{
    // Narrowing to a byte loses nothing as long as the samples were first rescaled to the work
    // depth. x counts samples, not bytes, in both branches.
    if (w.kind == SampleKind::Byte)
        for (int i = 0; i < n; i++)
            row[x + i] = static_cast<uint8_t>(v[i]);
    else
        memcpy(reinterpret_cast<uint16_t *>(row) + x, v, static_cast<size_t>(n) * 2);
}

void load_samples(const WorkImage &w, const uint8_t *row, int x, uint16_t *v, int n)
{
    if (w.kind == SampleKind::Byte)
        for (int i = 0; i < n; i++)
            v[i] = row[x + i];
    else
        memcpy(v, reinterpret_cast<const uint16_t *>(row) + x, static_cast<size_t>(n) * 2);
}

// Integer components deeper than 16 bits keep their top 16 bits in the work planes.
void read_deep_row(uint16_t *out, const uint8_t *const data[4], const int linesize[4],
                   const PixelFormatDescriptor *desc, int y, int c, int w)
{
    uint32_t tmp[kChunk];
    // A 32-bit component drops 16 bits, so 0x12345678 is kept as 0x1234. The depth must be above
    // 16.
    const int drop = desc->comp[c].depth - 16;
    for (int x = 0; x < w; x += kChunk) {
        const int n = w - x < kChunk ? w - x : kChunk;
        read_image_line2(tmp, data, linesize, desc, x, y, c, n, 0, 4);
        for (int i = 0; i < n; i++)
            out[x + i] = static_cast<uint16_t>(tmp[i] >> drop);
    }
}

void write_deep_row(const uint16_t *in, uint8_t *const data[4], const int linesize[4],
                    const PixelFormatDescriptor *desc, int y, int c, int w)
{
    uint32_t tmp[kChunk];
    const int depth = desc->comp[c].depth;
    for (int x = 0; x < w; x += kChunk) {
        const int n = w - x < kChunk ? w - x : kChunk;
        for (int i = 0; i < n; i++) {
            // Repeat the 16 bits into the low bits so that full scale stays full scale.
            const uint64_t v = in[x + i];
            // At depth 24 the value 0x1234 becomes 0x123412 and 0xFFFF becomes 0xFFFFFF; shifting
            // alone would end at 0xFFFF00. The shifts are valid for depths from 17 to 32.
            tmp[i] = static_cast<uint32_t>((v << (depth - 16)) | (v >> (32 - depth)));
        }
        write_image_line2(tmp, data, linesize, desc, x, y, c, n, 4);
    }
}

void unpack_component(const FormatTraits &t, const ComponentSource &cs, const uint8_t *const data[4],
                      const int linesize[4], int w, int h, int y0, int y1, WorkImage &work)
{
    const int lw = plane_log2_w(work, cs.plane), lh = plane_log2_h(work, cs.plane);
    // The samples the picture really has. The padded sizes below can be larger, and the difference
    // is filled by repetition.
    const int cw = chroma_size(w, lw), ch = chroma_size(h, lh);
    const int padded_w = work.width >> lw, padded_h = work.height >> lh;
    const int bytes = sample_bytes(work.kind);
    const int element = work.kind == SampleKind::Float ? 4 : 2;
    // Palette entries are 8 bits per colour whatever the depth of the index, so rescale must start
    // from 8.
    const int depth = t.paletted ? 8 : t.desc->comp[cs.comp].depth;
    // The end rounds up so that an odd last row still gets its chroma. Bands should start on a
    // multiple of 1 << lh: if one ended and the next began at row 5 with lh 1, both would write
    // chroma row 2.
    for (int y = y0 >> lh; y < chroma_size(y1, lh); y++) {
        uint8_t *row = byte_row(work, cs.plane, y);
        // Float and half rows come from the reader already in their final form, with no rescaling
        // or inversion; element is the size of one output sample in bytes.
        if (work.kind == SampleKind::Float || work.kind == SampleKind::Half)
            read_image_line2(row, data, linesize, t.desc, 0, y, cs.comp, cw, cs.palette, element);
        else if (depth > 16)
            read_deep_row(word_row(work, cs.plane, y), data, linesize, t.desc, y, cs.comp, cw);
        else if (work.kind == SampleKind::Word && depth == work.depth && !t.inverted &&
                 !cs.palette && read_words(word_row(work, cs.plane, y), data, linesize, t.desc, 0,
                                           y, cs.comp, cw))
            ; // straight into the work row
        else
            for (int x = 0; x < cw; x += kChunk) {
                uint16_t tmp[kChunk];
                const int n = cw - x < kChunk ? cw - x : kChunk;
                if (cs.palette || !read_words(tmp, data, linesize, t.desc, x, y, cs.comp, n))
                    read_image_line2(tmp, data, linesize, t.desc, x, y, cs.comp, n, cs.palette, 2);
                // Must come before rescale, while the samples are still one bit deep.
                if (t.inverted)
                    invert_bits(tmp, n);
                rescale(tmp, n, depth, work.depth);
                store_samples(work, row, x, tmp, n);
            }
        pad_row(row, bytes, cw, padded_w);
    }
    // Runs after the rows were padded to the right, so the copied row is complete in its full
    // padded width. Only the last band does this, because row ch - 1 is decoded in that band.
    if (y1 == h)
        for (int y = ch; y < padded_h; y++)
            memcpy(byte_row(work, cs.plane, y), byte_row(work, cs.plane, ch - 1),
                   static_cast<size_t>(padded_w) * bytes);
}

// Padding bits (rgb0, x2rgb10) are written as zero rather than left as they were.
void clear_rows(const FormatTraits &t, uint8_t *const data[4], const int linesize[4], int w,
                int y0, int y1)
{
    // Goes by the planes of the stored format, not by components, and clears just the bytes the
    // picture width uses, leaving the rest of each line alone.
    for (int p = 0; p < av_pix_fmt_count_planes(t.fmt); p++) {
        const int bytes = av_image_get_linesize(t.fmt, w, p);
        const int lh = p == 1 || p == 2 ? t.desc->log2_chroma_h : 0;
        for (int y = y0 >> lh; y < chroma_size(y1, lh); y++)
            memset(data[p] + static_cast<ptrdiff_t>(y) * linesize[p], 0,
                   static_cast<size_t>(bytes));
    }
}

} // namespace

WorkImage::~WorkImage()
{
    // Pairs with aligned_alloc in allocate. Copying is deleted, so one object owns the block, and
    // freeing a null base is harmless.
    free(base);
}

int WorkImage::allocate()
{
    size_t offsets[4] = {}, total = 0;
    for (int p = 0; p < 4; p++) {
        if (!plane_used(*this, p))
            continue;
        // Rounds each row up to a multiple of 64 bytes: 100 bytes become 128, while 1920 stay
        // 1920. Since offsets add up whole rows, every plane starts on that boundary too.
        const size_t row = (static_cast<size_t>(width >> plane_log2_w(*this, p)) *
                                sample_bytes(kind) + kRowAlign - 1) /
                           kRowAlign * kRowAlign;
        planes.stride[p] = static_cast<ptrdiff_t>(row);
        offsets[p] = total;
        total += row * static_cast<size_t>(height >> plane_log2_h(*this, p));
    }
    // The size is a multiple of the alignment, as aligned_alloc traditionally requires, and the
    // extra 64 bytes keep it above zero. base is overwritten, so call this once per object.
    base = static_cast<uint8_t *>(aligned_alloc(kRowAlign, total + kRowAlign));
    if (!base)
        return -12;
    for (int p = 0; p < 4; p++)
        planes.data[p] = plane_used(*this, p) ? base + offsets[p] : nullptr;
    return 0;
}

int64_t WorkImage::row_bytes() const
{
    if (!base)
        return 0;
    int64_t bytes = 0;
    for (int p = 0; p < 4; p++)
        if (plane_used(*this, p))
            bytes += int64_t(planes.stride[p]) >> plane_log2_h(*this, p);
    // Chroma strides are divided by their vertical subsampling. For 8-bit 4:2:0 at width 1920 that
    // is 1920 + 960 / 2 + 960 / 2 = 2880 bytes per picture row.
    return bytes;
}

void unpack_rows(const FormatTraits &t, const uint8_t *const data[4], const int linesize[4],
                 int w, int h, int y0, int y1, WorkImage &work)
{
    ComponentSource sources[4];
    // Alpha is read only if the work image has a plane for it; otherwise the alpha of the source
    // is dropped.
    const int n = component_sources(t, work.alpha, sources);
    for (int i = 0; i < n; i++)
        unpack_component(t, sources[i], data, linesize, w, h, y0, y1, work);
    if (t.model == ColorModel::Gray && work.colours == 3) {
        // No component writes planes 1 and 2 of a grey source, so their padding rows are not
        // repeated from above and have to be filled here in the last band.
        const int last = y1 == h ? work.height : y1;
        for (int p = 1; p < 3; p++)
            for (int y = y0; y < last; y++)
                fill_neutral(work, p, y);
    }
}

// True when `t` is one packed plane of whole native words at the depth of `work`.
bool interleaves_directly(const FormatTraits &t, const WorkImage &work, int n,
                          const ComponentSource *sources)
{
    const PixelFormatDescriptor *d = t.desc;
    const int bytes = sample_bytes(work.kind);
    if (t.inverted || (d->flags & (PIXFMT_FLAG_BE | PIXFMT_FLAG_BITSTREAM | PIXFMT_FLAG_PAL)) ||
        work.kind == SampleKind::Float || work.kind == SampleKind::Half)
        return false;
    for (int i = 0; i < n; i++) {
        const ComponentDescriptor &c = d->comp[sources[i].comp];
        // Every component must lie in plane 0 with the same step and fill its word exactly, and no
        // work plane may be narrower than the picture. Otherwise one pass over x could not address
        // all rows alike.
        if (c.plane != 0 || c.step != d->comp[0].step || c.shift || c.depth != 8 * bytes ||
            work.depth != c.depth || plane_log2_w(work, sources[i].plane))
            return false;
    }
    return true;
}

void interleave_rows(const FormatTraits &t, WorkImage &work, bool alpha_written, int n,
                     const ComponentSource *sources, uint8_t *const data[4],
                     const int linesize[4], int w, int y0, int y1)
{
    int offsets[4];
    for (int i = 0; i < n; i++)
        offsets[i] = t.desc->comp[sources[i].comp].offset;
    for (int y = y0; y < y1; y++) {
        const uint8_t *rows[4];
        for (int i = 0; i < n; i++) {
            // The opaque value goes into the work plane first, so alpha is interleaved like any
            // other component. The work image therefore needs plane 3 for every alpha format, even
            // when nothing was written to it.
            if (sources[i].plane == 3 && !alpha_written)
                fill_opaque(work.kind, work.depth, byte_row(work, 3, y), 0, w, 0, 1);
            rows[i] = byte_row(work, sources[i].plane, y);
        }
        uint8_t *dst = data[0] + ptrdiff_t(y) * linesize[0];
        if (work.kind == SampleKind::Byte)
            interleave_row<uint8_t>(dst, t.desc->comp[0].step, offsets, rows, n, w);
        else
            interleave_row<uint16_t>(dst, t.desc->comp[0].step, offsets, rows, n, w);
    }
}

void pack_rows(const FormatTraits &t, WorkImage &work, bool alpha_written,
               uint8_t *const data[4], const int linesize[4], int w, int y0, int y1)
{
    {
        ComponentSource sources[4];
        // Asks for alpha regardless of alpha_written, since a format with alpha needs some value
        // stored there.
        const int n = component_sources(t, true, sources);
        if (interleaves_directly(t, work, n, sources) &&
            bits_per_pixel(t.desc) == padded_bits_per_pixel(t.desc)) {
            interleave_rows(t, work, alpha_written, n, sources, data, linesize, w, y0, y1);
            return;
        }
    }
    // Has to precede the component writes: those keep the bits outside their own component, so
    // clearing later would erase samples and not clearing would leave old padding.
    if (bits_per_pixel(t.desc) != padded_bits_per_pixel(t.desc))
        clear_rows(t, data, linesize, w, y0, y1);
    const int element = work.kind == SampleKind::Float ? 4 : 2;
    ComponentSource sources[4];
    const int n = component_sources(t, true, sources);
    for (int i = 0; i < n; i++) {
        const ComponentSource &cs = sources[i];
        const int lw = plane_log2_w(work, cs.plane), lh = plane_log2_h(work, cs.plane);
        const int cw = chroma_size(w, lw);
        const int depth = t.desc->comp[cs.comp].depth;
        for (int y = y0 >> lh; y < chroma_size(y1, lh); y++) {
            if (cs.plane == 3 && !alpha_written)
                fill_opaque(work.kind, work.depth, byte_row(work, 3, y), 0, cw, 0, 1);
            uint8_t *row = byte_row(work, cs.plane, y);
            if (work.kind == SampleKind::Float || work.kind == SampleKind::Half) {
                write_image_line2(row, data, linesize, t.desc, 0, y, cs.comp, cw, element);
                continue;
            }
            // The stored component is wider than the 16-bit buffer below, so it takes its own
            // 32-bit route.
            if (depth > 16) {
                write_deep_row(word_row(work, cs.plane, y), data, linesize, t.desc, y, cs.comp, cw);
                continue;
            }
            for (int x = 0; x < cw; x += kChunk) {
                uint16_t tmp[kChunk];
                const int n = cw - x < kChunk ? cw - x : kChunk;
                load_samples(work, row, x, tmp, n);
                // The reverse of unpacking: first down or up to the stored depth, then the
                // inversion, which needs one-bit samples. Both work on tmp, not on the work row.
                rescale(tmp, n, work.depth, depth);
                if (t.inverted)
                    invert_bits(tmp, n);
                if (!write_words(tmp, data, linesize, t.desc, x, y, cs.comp, n))
                    write_image_line2(tmp, data, linesize, t.desc, x, y, cs.comp, n, 2);
            }
        }
    }
}

void fill_opaque(SampleKind kind, int depth, uint8_t *plane, ptrdiff_t stride, int w, int y0,
                 int y1)
{
    for (int y = y0; y < y1; y++) {
        uint8_t *row = plane + y * stride;
        switch (kind) {
        case SampleKind::Byte: memset(row, 0xFF, static_cast<size_t>(w)); break;
        // Full scale at the given depth, for example 1023 for 10 bits, not 65535.
        case SampleKind::Word:
            for (int x = 0; x < w; x++)
                reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>((1u << depth) - 1);
            break;
        case SampleKind::Half:
            for (int x = 0; x < w; x++)
                reinterpret_cast<uint16_t *>(row)[x] = 0x3C00; // 1.0
            break;
        case SampleKind::Float:
            for (int x = 0; x < w; x++)
                reinterpret_cast<float *>(row)[x] = 1.0f;
            break;
        }
    }
}

} // namespace zm::detail

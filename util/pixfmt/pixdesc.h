// Pixel format descriptors: for each format number, how a picture's bytes are organised, the
// names it is known by, and the queries built on that (plane counts, bit counts, conversion loss).
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/pixfmt/pixfmt.h"

// Where one component's samples live.
struct ComponentDescriptor {
    int plane;  // which plane holds it
    int step;   // distance between horizontally adjacent samples, bytes (bits for bit-streams)
    int offset; // bytes (bits for bit-streams) before the first sample
    int shift;  // right shift applied after reading the containing word
    int depth;  // significant bits
};

inline constexpr uint64_t PIXFMT_FLAG_BE = 1;
inline constexpr uint64_t PIXFMT_FLAG_PAL = 2;
inline constexpr uint64_t PIXFMT_FLAG_BITSTREAM = 4;
inline constexpr uint64_t PIXFMT_FLAG_HWACCEL = 8;
inline constexpr uint64_t PIXFMT_FLAG_PLANAR = 16;
inline constexpr uint64_t PIXFMT_FLAG_RGB = 32;
inline constexpr uint64_t PIXFMT_FLAG_ALPHA = 128;
inline constexpr uint64_t PIXFMT_FLAG_BAYER = 256;
inline constexpr uint64_t PIXFMT_FLAG_FLOAT = 512;
inline constexpr uint64_t PIXFMT_FLAG_XYZ = 1024;

struct PixelFormatDescriptor {
    const char *name;
    uint8_t nb_components; // 0 for hardware surfaces
    uint8_t log2_chroma_w; // applies to components 1 and 2
    uint8_t log2_chroma_h;
    uint64_t flags;
    // Luma, grey or red first, then the other colour components, then alpha.
    ComponentDescriptor comp[4];
    const char *alias; // comma-separated alternative names, or null
};

// Bytes of the palette plane of PIXFMT_FLAG_PAL formats: 256 entries of 32 bits.
inline constexpr int PALETTE_SIZE = 1024;

// The descriptor of `fmt`, or null for any value outside 0..PIX_FMT_NB-1.
const PixelFormatDescriptor *pix_fmt_desc_get(int fmt);
// Iterates over all descriptors in number order: null gives the first, the last gives null.
const PixelFormatDescriptor *pix_fmt_desc_next(const PixelFormatDescriptor *prev);
// The number of a descriptor from the table, or PIX_FMT_NONE.
int pix_fmt_desc_get_id(const PixelFormatDescriptor *desc);

// The name of `fmt`, or null.
const char *pix_fmt_name(int fmt);
// The number of the format called `name` (or one of its aliases; "rgb32"/"bgr32" as the native
// 32-bit word orders; a name without endianness suffix finds its "le" form), or PIX_FMT_NONE.
int pix_fmt_from_name(const char *name);
// The twin of `fmt` whose name differs only in the final "be"/"le", or PIX_FMT_NONE.
int pix_fmt_swap_endianness(int fmt);

// Number of distinct planes the components use (0 for hardware formats), or -EINVAL.
int av_pix_fmt_count_planes(int fmt);
// The chroma subsampling shifts of `fmt`; -ENOSYS for an unknown format.
int chroma_sub_sample(int fmt, int *h_shift, int *v_shift);

// Significant bits per pixel averaged over the chroma subsampling.
int bits_per_pixel(const PixelFormatDescriptor *desc);
// Bits per pixel including padding between samples.
int padded_bits_per_pixel(const PixelFormatDescriptor *desc);

// True for the column-tiled formats. Their descriptor describes the samples as if NV12-like, but
// the bytes are laid out in columns, so generic plane code must not touch them.
bool pix_fmt_is_sand(int fmt);
bool pix_fmt_is_hwaccel(int fmt);

// Listing of all formats: the header line, then one line per format.
inline constexpr const char *PIX_FMT_LISTING_HEADER = "name nb_components nb_bits";
// Writes the listing line of `desc` ("%-11s %7d %10d") into `buf`; returns its length.
int pix_fmt_listing_line(const PixelFormatDescriptor *desc, char *buf, size_t size);

// What a conversion from one format to another loses.
inline constexpr int LOSS_RESOLUTION = 0x0001;
inline constexpr int LOSS_DEPTH = 0x0002;
inline constexpr int LOSS_COLORSPACE = 0x0004;
inline constexpr int LOSS_ALPHA = 0x0008;
inline constexpr int LOSS_COLORQUANT = 0x0010;
inline constexpr int LOSS_CHROMA = 0x0020;
inline constexpr int LOSS_EXCESS_RESOLUTION = 0x0040;
inline constexpr int LOSS_EXCESS_DEPTH = 0x0080;
inline constexpr int LOSS_ALL = 0x00FF;

// Loss bits of converting `src` to `dst` (alpha counted only when `has_alpha`); 0 for the same
// format; -EINVAL when the pair cannot be scored (unknown, different hardware formats).
int pix_fmt_loss(int dst, int src, int has_alpha);
// The better conversion target for `src` of `dst1` and `dst2`. Loss bits already in *loss are
// not considered; the chosen format's loss is stored in *loss when `loss` is given. PIX_FMT_NONE
// when neither candidate is a known format.
int pix_fmt_best_of_2(int dst1, int dst2, int src, int has_alpha, int *loss);

// Row readers and writers for one component of any non-hardware format. Readers store `w`
// values from (x, y) of component `c` into 16-bit (element size 2) or 32-bit (4) elements;
// with `read_pal_component` 1..4 and a paletted format they store byte (read_pal_component - 1)
// of each index's 32-bit palette entry instead (1 = blue ... 4 = alpha).
void read_image_line2(void *dst, const uint8_t *const data[4], const int linesize[4],
                      const PixelFormatDescriptor *desc, int x, int y, int c, int w,
                      int read_pal_component, int dst_element_size);
void read_image_line(uint16_t *dst, const uint8_t *const data[4], const int linesize[4],
                     const PixelFormatDescriptor *desc, int x, int y, int c, int w,
                     int read_pal_component);
// Writers store the low `depth` bits of each value, leaving other components' bits alone.
void write_image_line2(const void *src, uint8_t *const data[4], const int linesize[4],
                       const PixelFormatDescriptor *desc, int x, int y, int c, int w,
                       int src_element_size);
void write_image_line(const uint16_t *src, uint8_t *const data[4], const int linesize[4],
                      const PixelFormatDescriptor *desc, int x, int y, int c, int w);

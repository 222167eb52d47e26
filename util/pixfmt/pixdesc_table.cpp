// The descriptor of every pixel format, indexed by number. Families with a regular layout are
// built by small constructors; bit-field formats are spelled out component by component.
#include "util/pixfmt/pixdesc_table.h"

#include <string_view>

namespace {

using C = ComponentDescriptor;
using D = PixelFormatDescriptor;

// Little-endian is simply the absence of PIXFMT_FLAG_BE, so LE adds no bit; it only makes the byte
// order visible in the entries below. The other names are short forms of the public flags and are
// combined with |.
constexpr uint64_t LE = 0;
constexpr uint64_t BE = PIXFMT_FLAG_BE;
constexpr uint64_t PAL = PIXFMT_FLAG_PAL;
constexpr uint64_t BITSTREAM = PIXFMT_FLAG_BITSTREAM;
constexpr uint64_t HWACCEL = PIXFMT_FLAG_HWACCEL;
constexpr uint64_t PLANAR = PIXFMT_FLAG_PLANAR;
constexpr uint64_t RGB = PIXFMT_FLAG_RGB;
constexpr uint64_t ALPHA = PIXFMT_FLAG_ALPHA;
constexpr uint64_t BAYER = PIXFMT_FLAG_BAYER;
constexpr uint64_t FLOAT = PIXFMT_FLAG_FLOAT;
constexpr uint64_t XYZ = PIXFMT_FLAG_XYZ;

// Bytes of the container word that holds a sample of `depth` bits.
constexpr int container_bytes(int depth)
{
    // No three-byte container exists: 8 bits take one byte, 9 to 16 take two, and anything above
    // takes four.
    return depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
}

constexpr D make(const char *name, int nb, int log2_w, int log2_h, uint64_t flags, C c0 = {},
                 C c1 = {}, C c2 = {}, C c3 = {}, const char *alias = nullptr)
{
    // The values follow the member order of PixelFormatDescriptor, so a change to that struct must
    // be mirrored here. The casts are needed because braces reject narrowing from int to uint8_t.
    // Components left out stay all zero and are excluded by `nb`.
    return D{name,
             static_cast<uint8_t>(nb),
             static_cast<uint8_t>(log2_w),
             static_cast<uint8_t>(log2_h),
             flags,
             {c0, c1, c2, c3},
             alias};
}

// Y, U, V (and A) each in its own plane; `shift` > 0 for samples kept in the high bits.
constexpr D yuv_planar(const char *name, int log2_w, int log2_h, int depth, uint64_t flags,
                       int shift = 0)
{
    // Depth alone picks the container even when a shift is given. This holds for the shifted
    // entries below, where depth plus shift is 16 and the depth by itself already needs two bytes.
    const int b = container_bytes(depth);
    // The ALPHA flag drives the layout as well: it adds the fourth component and plane, so flag
    // and component count cannot disagree.
    const bool alpha = flags & ALPHA;
    return make(name, alpha ? 4 : 3, log2_w, log2_h, flags | PLANAR, {0, b, 0, shift, depth},
                {1, b, 0, shift, depth}, {2, b, 0, shift, depth},
                alpha ? C{3, b, 0, shift, depth} : C{});
}

// Planes in G, B, R (, A) order; the components stay R, G, B, A.
constexpr D rgb_planar(const char *name, int depth, uint64_t flags, int shift = 0)
{
    const int b = container_bytes(depth);
    const bool alpha = flags & ALPHA;
    // Component 0 is red but sits in plane 2, green is in plane 0 and blue in plane 1. Code that
    // indexes data[] must go through comp[].plane and not assume that plane and component numbers
    // match.
    return make(name, alpha ? 4 : 3, 0, 0, flags | PLANAR | RGB, {2, b, 0, shift, depth},
                {0, b, 0, shift, depth}, {1, b, 0, shift, depth},
                alpha ? C{3, b, 0, shift, depth} : C{});
}

constexpr D gray(const char *name, int depth, uint64_t flags, const char *alias = nullptr)
{
    // The step equals the container size because nothing else shares the plane. PLANAR is not set
    // for these one-plane formats.
    return make(name, 1, 0, 0, flags, {0, container_bytes(depth), 0, 0, depth}, {}, {}, {}, alias);
}

// Grey and alpha interleaved.
constexpr D gray_alpha(const char *name, int depth, uint64_t flags, const char *alias = nullptr)
{
    // For 16-bit samples b is 2: grey starts at byte 0, alpha at byte 2, and both advance by 4.
    // Alpha is component 1 here, not component 3.
    const int b = container_bytes(depth);
    return make(name, 2, 0, 0, flags | ALPHA, {0, 2 * b, 0, 0, depth}, {0, 2 * b, b, 0, depth}, {},
                {}, alias);
}

// Luma plane plus one plane of interleaved chroma pairs, U first unless `vu`.
constexpr D semi_planar(const char *name, int log2_w, int log2_h, int depth, int shift,
                        uint64_t flags, bool vu = false)
{
    // Shift and depth together fill the container: p010 has 10 + 6 = 16 bits, so b is 2, a chroma
    // pair takes 4 bytes, and U and V start at bytes 0 and 2. With `vu` those two offsets swap
    // while component 1 remains U.
    const int b = container_bytes(depth + shift);
    return make(name, 3, log2_w, log2_h, flags | PLANAR, {0, b, 0, shift, depth},
                {1, 2 * b, vu ? b : 0, shift, depth}, {1, 2 * b, vu ? 0 : b, shift, depth});
}

constexpr int position_of(std::string_view order, char c)
{
    // The first match counts, which packed_422 needs for its repeated Y: "YUYV" gives 0 and "UYVY"
    // gives 1. An absent letter gives -1.
    const size_t at = order.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// One sample of each component per pixel, in the byte order of `order` ("RGBA", "VUYX", ...;
// "X" and "0" are padding); `bytes` per sample.
constexpr D packed(const char *name, std::string_view order, int bytes, int depth, int shift,
                   uint64_t flags)
{
    // An R in the order marks the RGB family; otherwise the letters are looked up as Y, U, V. The
    // family sets both the component order and the RGB flag below.
    const bool rgb = position_of(order, 'R') >= 0;
    const char letters[4] = {rgb ? 'R' : 'Y', rgb ? 'G' : 'U', rgb ? 'B' : 'V', 'A'};
    // Padding letters count towards the step although they never become components: "RGB0" with
    // one byte per sample has step 4 and three components.
    const int step = static_cast<int>(order.size()) * bytes;
    C comps[4] = {};
    int nb = 0;
    // Looping over the letters, not over `order`, keeps components in R, G, B, A or Y, U, V, A
    // sequence whatever the memory order. For "BGRA" red gets offset 2, green 1, blue 0 and alpha
    // 3.
    for (char letter : letters) {
        const int at = position_of(order, letter);
        if (at >= 0)
            comps[nb++] = C{0, step, at * bytes, shift, depth};
    }
    // ALPHA follows from the letter A, so entries must not rely on passing it in `flags`.
    const uint64_t model = (rgb ? RGB : 0) | (position_of(order, 'A') >= 0 ? ALPHA : 0);
    return make(name, nb, 0, 0, flags | model, comps[0], comps[1], comps[2], comps[3]);
}

// 4:2:2 with two luma samples and one chroma pair per four-sample group in `order` ("YUYV").
constexpr D packed_422(const char *name, std::string_view order, int depth, int shift,
                       uint64_t flags)
{
    // In a group of four samples luma occurs twice and each chroma once, hence steps of 2 * b and
    // 4 * b. "YUYV" with one-byte samples puts Y at 0, U at 1 and V at 3; with two-byte samples
    // these offsets double to 0, 2 and 6.
    const int b = container_bytes(depth + shift);
    return make(name, 3, 1, 0, flags, {0, 2 * b, position_of(order, 'Y') * b, shift, depth},
                {0, 4 * b, position_of(order, 'U') * b, shift, depth},
                {0, 4 * b, position_of(order, 'V') * b, shift, depth});
}

// The colour filter pattern is in the name; the descriptor gives the share of each colour.
constexpr D bayer(const char *name, int depth, uint64_t flags)
{
    // One pixel holds a single colour sample, so the depths are shares and not sample widths: 2 +
    // 4 + 2 = 8 bits for one-byte samples and 4 + 8 + 4 = 16 for two-byte ones. This makes
    // bits_per_pixel come out right, with green counted twice as often as red or blue.
    const int b = container_bytes(depth);
    return make(name, 3, 0, 0, flags | RGB | BAYER, {0, b, 0, 0, 2 * b}, {0, b, 0, 0, 4 * b},
                {0, b, 0, 0, 2 * b});
}

constexpr D hardware(const char *name)
{
    // Without components, plane and bit counts come out as 0, and the HWACCEL flag makes the row
    // readers and writers refuse the format.
    return make(name, 0, 0, 0, HWACCEL);
}

// Sand layouts: samples as in NV12, bytes in columns; no planar flag so that nothing treats
// them as ordinary planes.
constexpr D sand(const char *name, int depth)
{
    // Both chroma components share plane 1 with a step of two samples, V one sample after U. Only
    // the column order of the bytes is left undescribed, so callers have to ask pix_fmt_is_sand
    // before using these steps as plane offsets.
    const int b = container_bytes(depth);
    return make(name, 3, 1, 1, 0, {0, b, 0, 0, depth}, {1, 2 * b, 0, 0, depth},
                {1, 2 * b, b, 0, depth});
}

// R, G, B bit fields of a 16-bit word; each C gives the field as read from its byte window.
constexpr D rgb16(const char *name, uint64_t flags, C r, C g, C b)
{
    // The step is 2 bytes in each entry built this way. Offset and shift depend on the byte order,
    // because a field that fits in one byte is addressed by that byte alone.
    return make(name, 3, 0, 0, flags | RGB, r, g, b);
}

constexpr std::array<D, PIX_FMT_NB> build_table()
{
    // Value initialisation leaves unassigned slots with a null name and no components, and the
    // name lookup and the iteration skip those. Each assignment names its slot, so the order of
    // the lines is free, but a new format number needs its line here to become visible.
    std::array<D, PIX_FMT_NB> t{};
    t[PIX_FMT_YUV420P] = yuv_planar("yuv420p", 1, 1, 8, 0);
    t[PIX_FMT_YUYV422] = packed_422("yuyv422", "YUYV", 8, 0, 0);
    t[PIX_FMT_RGB24] = packed("rgb24", "RGB", 1, 8, 0, 0);
    t[PIX_FMT_BGR24] = packed("bgr24", "BGR", 1, 8, 0, 0);
    // The two numbers after the name are shifts, not factors: 1, 0 halves the chroma width and
    // keeps its height.
    t[PIX_FMT_YUV422P] = yuv_planar("yuv422p", 1, 0, 8, 0);
    t[PIX_FMT_YUV444P] = yuv_planar("yuv444p", 0, 0, 8, 0);
    // Shifts of 2 and 2 give one chroma sample per 16 pixels: (8 * 16 + 8 + 8) >> 4 = 9 bits per
    // pixel.
    t[PIX_FMT_YUV410P] = yuv_planar("yuv410p", 2, 2, 8, 0);
    t[PIX_FMT_YUV411P] = yuv_planar("yuv411p", 2, 0, 8, 0);
    // Either alias finds this entry too, because the lookup splits the list at commas. Blanks are
    // not trimmed, so the list must have none.
    t[PIX_FMT_GRAY] = gray("gray", 8, 0, "gray8,y8");
    // One bit per pixel, the first pixel in the most significant bit.
    t[PIX_FMT_MONOW] = make("monow", 1, 0, 0, BITSTREAM, {0, 1, 0, 7, 1});
    // The two one-bit formats share one descriptor apart from the name, so the generic reader
    // returns the raw bit for both. Code that cares which value is white has to look at the format
    // number.
    t[PIX_FMT_MONOB] = make("monob", 1, 0, 0, BITSTREAM, {0, 1, 0, 7, 1});
    // The single component is the index byte. ALPHA refers to the palette entries, so this flag
    // does not imply an alpha component.
    t[PIX_FMT_PAL8] = make("pal8", 1, 0, 0, PAL | ALPHA, {0, 1, 0, 0, 8});
    // Layout and flags equal those of yuv420p. The "yuvj" prefix is what the loss model
    // recognises, so these names cannot be changed freely.
    t[PIX_FMT_YUVJ420P] = yuv_planar("yuvj420p", 1, 1, 8, 0);
    t[PIX_FMT_YUVJ422P] = yuv_planar("yuvj422p", 1, 0, 8, 0);
    t[PIX_FMT_YUVJ444P] = yuv_planar("yuvj444p", 0, 0, 8, 0);
    t[PIX_FMT_UYVY422] = packed_422("uyvy422", "UYVY", 8, 0, 0);
    // U Y Y V Y Y: the luma samples are not evenly spaced, so steps describe the averages.
    t[PIX_FMT_UYYVYY411] =
        make("uyyvyy411", 3, 2, 0, 0, {0, 4, 1, 0, 8}, {0, 6, 0, 0, 8}, {0, 6, 3, 0, 8});
    // 8-bit words: (msb) 2B 3G 3R (lsb), and the other byte-sized RGB fields.
    t[PIX_FMT_BGR8] = make("bgr8", 3, 0, 0, RGB, {0, 1, 0, 0, 3}, {0, 1, 0, 3, 3}, {0, 1, 0, 6, 2});
    // With BITSTREAM, step and offset count bits from the most significant end: each pixel is four
    // bits, blue first, two bits of green, then red. Two pixels share a byte.
    t[PIX_FMT_BGR4] =
        make("bgr4", 3, 0, 0, RGB | BITSTREAM, {0, 4, 3, 0, 1}, {0, 4, 1, 0, 2}, {0, 4, 0, 0, 1});
    // The same fields as bgr4 but one pixel per byte, so step counts bytes and the position moves
    // into the shift: red at bit 0, green at bits 1 and 2, blue at bit 3.
    t[PIX_FMT_BGR4_BYTE] =
        make("bgr4_byte", 3, 0, 0, RGB, {0, 1, 0, 0, 1}, {0, 1, 0, 1, 2}, {0, 1, 0, 3, 1});
    // Red takes bits 5 to 7, green 2 to 4 and blue 0 to 1. All share byte 0, so writing one
    // component must preserve the others.
    t[PIX_FMT_RGB8] = make("rgb8", 3, 0, 0, RGB, {0, 1, 0, 5, 3}, {0, 1, 0, 2, 3}, {0, 1, 0, 0, 2});
    t[PIX_FMT_RGB4] =
        make("rgb4", 3, 0, 0, RGB | BITSTREAM, {0, 4, 0, 0, 1}, {0, 4, 1, 0, 2}, {0, 4, 3, 0, 1});
    t[PIX_FMT_RGB4_BYTE] =
        make("rgb4_byte", 3, 0, 0, RGB, {0, 1, 0, 3, 1}, {0, 1, 0, 1, 2}, {0, 1, 0, 0, 1});
    t[PIX_FMT_NV12] = semi_planar("nv12", 1, 1, 8, 0, 0);
    // Only the final `true` differs from nv12: U is read at offset 1 and V at offset 0 of each
    // pair.
    t[PIX_FMT_NV21] = semi_planar("nv21", 1, 1, 8, 0, 0, true);
    t[PIX_FMT_ARGB] = packed("argb", "ARGB", 1, 8, 0, 0);
    t[PIX_FMT_RGBA] = packed("rgba", "RGBA", 1, 8, 0, 0);
    t[PIX_FMT_ABGR] = packed("abgr", "ABGR", 1, 8, 0, 0);
    t[PIX_FMT_BGRA] = packed("bgra", "BGRA", 1, 8, 0, 0);
    // The alias carries the byte-order suffix as well, so that "y16" can be completed with "le" in
    // the same way as "gray16".
    t[PIX_FMT_GRAY16BE] = gray("gray16be", 16, BE, "y16be");
    t[PIX_FMT_GRAY16LE] = gray("gray16le", 16, LE, "y16le");
    // Shifts of 0 and 1 halve the chroma height only, so the chroma planes are as wide as the luma
    // plane.
    t[PIX_FMT_YUV440P] = yuv_planar("yuv440p", 0, 1, 8, 0);
    t[PIX_FMT_YUVJ440P] = yuv_planar("yuvj440p", 0, 1, 8, 0);
    t[PIX_FMT_YUVA420P] = yuv_planar("yuva420p", 1, 1, 8, ALPHA);
    t[PIX_FMT_RGB48BE] = packed("rgb48be", "RGB", 2, 16, 0, BE);
    t[PIX_FMT_RGB48LE] = packed("rgb48le", "RGB", 2, 16, 0, LE);
    // 16-bit words: (msb) 5R 6G 5B (lsb); a field within one byte is read from that byte.
    t[PIX_FMT_RGB565BE] = rgb16("rgb565be", BE, {0, 2, 0, 3, 5}, {0, 2, 0, 5, 6}, {0, 2, 1, 0, 5});
    // Storing the low byte first moves red to byte 1 and blue to byte 0. Green spans both bytes,
    // so it keeps offset 0 and shift 5 and relies on the reader to assemble the word in the right
    // order.
    t[PIX_FMT_RGB565LE] = rgb16("rgb565le", LE, {0, 2, 1, 3, 5}, {0, 2, 0, 5, 6}, {0, 2, 0, 0, 5});
    // (msb) 1X 5R 5G 5B (lsb)
    t[PIX_FMT_RGB555BE] = rgb16("rgb555be", BE, {0, 2, 0, 2, 5}, {0, 2, 0, 5, 5}, {0, 2, 1, 0, 5});
    // With the top bit unused, red lies in bits 10 to 14, which are bits 2 to 6 of the high byte,
    // hence shift 2 where rgb565 has 3.
    t[PIX_FMT_RGB555LE] = rgb16("rgb555le", LE, {0, 2, 1, 2, 5}, {0, 2, 0, 5, 5}, {0, 2, 0, 0, 5});
    // (msb) 5B 6G 5R (lsb)
    t[PIX_FMT_BGR565BE] = rgb16("bgr565be", BE, {0, 2, 1, 0, 5}, {0, 2, 0, 5, 6}, {0, 2, 0, 3, 5});
    t[PIX_FMT_BGR565LE] = rgb16("bgr565le", LE, {0, 2, 0, 0, 5}, {0, 2, 0, 5, 6}, {0, 2, 1, 3, 5});
    // (msb) 1X 5B 5G 5R (lsb)
    t[PIX_FMT_BGR555BE] = rgb16("bgr555be", BE, {0, 2, 1, 0, 5}, {0, 2, 0, 5, 5}, {0, 2, 0, 2, 5});
    t[PIX_FMT_BGR555LE] = rgb16("bgr555le", LE, {0, 2, 0, 0, 5}, {0, 2, 0, 5, 5}, {0, 2, 1, 2, 5});
    // Hardware entries still need a name: without one, name lookup and iteration would pass over
    // them.
    t[PIX_FMT_VAAPI] = hardware("vaapi");
    t[PIX_FMT_YUV420P16LE] = yuv_planar("yuv420p16le", 1, 1, 16, LE);
    t[PIX_FMT_YUV420P16BE] = yuv_planar("yuv420p16be", 1, 1, 16, BE);
    t[PIX_FMT_YUV422P16LE] = yuv_planar("yuv422p16le", 1, 0, 16, LE);
    t[PIX_FMT_YUV422P16BE] = yuv_planar("yuv422p16be", 1, 0, 16, BE);
    t[PIX_FMT_YUV444P16LE] = yuv_planar("yuv444p16le", 0, 0, 16, LE);
    t[PIX_FMT_YUV444P16BE] = yuv_planar("yuv444p16be", 0, 0, 16, BE);
    t[PIX_FMT_DXVA2_VLD] = hardware("dxva2_vld");
    // (msb) 4X 4R 4G 4B (lsb)
    t[PIX_FMT_RGB444LE] = rgb16("rgb444le", LE, {0, 2, 1, 0, 4}, {0, 2, 0, 4, 4}, {0, 2, 0, 0, 4});
    // No field of a 4-4-4 word crosses a byte, so each is read from a single byte. Here red is the
    // low half of byte 0, and byte 1 holds green above blue. In the little-endian entry the two
    // byte offsets swap and the shifts stay.
    t[PIX_FMT_RGB444BE] = rgb16("rgb444be", BE, {0, 2, 0, 0, 4}, {0, 2, 1, 4, 4}, {0, 2, 1, 0, 4});
    // (msb) 4X 4B 4G 4R (lsb)
    t[PIX_FMT_BGR444LE] = rgb16("bgr444le", LE, {0, 2, 0, 0, 4}, {0, 2, 0, 4, 4}, {0, 2, 1, 0, 4});
    t[PIX_FMT_BGR444BE] = rgb16("bgr444be", BE, {0, 2, 1, 0, 4}, {0, 2, 1, 4, 4}, {0, 2, 0, 0, 4});
    t[PIX_FMT_YA8] = gray_alpha("ya8", 8, 0, "gray8a");
    t[PIX_FMT_BGR48BE] = packed("bgr48be", "BGR", 2, 16, 0, BE);
    t[PIX_FMT_BGR48LE] = packed("bgr48le", "BGR", 2, 16, 0, LE);
    // Nine bits sit in the low end of a two-byte word. The significant bits average (9 * 4 + 9 +
    // 9) >> 2 = 13 per pixel, while the padded count is 24.
    t[PIX_FMT_YUV420P9BE] = yuv_planar("yuv420p9be", 1, 1, 9, BE);
    t[PIX_FMT_YUV420P9LE] = yuv_planar("yuv420p9le", 1, 1, 9, LE);
    t[PIX_FMT_YUV420P10BE] = yuv_planar("yuv420p10be", 1, 1, 10, BE);
    t[PIX_FMT_YUV420P10LE] = yuv_planar("yuv420p10le", 1, 1, 10, LE);
    t[PIX_FMT_YUV422P10BE] = yuv_planar("yuv422p10be", 1, 0, 10, BE);
    t[PIX_FMT_YUV422P10LE] = yuv_planar("yuv422p10le", 1, 0, 10, LE);
    t[PIX_FMT_YUV444P9BE] = yuv_planar("yuv444p9be", 0, 0, 9, BE);
    t[PIX_FMT_YUV444P9LE] = yuv_planar("yuv444p9le", 0, 0, 9, LE);
    t[PIX_FMT_YUV444P10BE] = yuv_planar("yuv444p10be", 0, 0, 10, BE);
    t[PIX_FMT_YUV444P10LE] = yuv_planar("yuv444p10le", 0, 0, 10, LE);
    t[PIX_FMT_YUV422P9BE] = yuv_planar("yuv422p9be", 1, 0, 9, BE);
    t[PIX_FMT_YUV422P9LE] = yuv_planar("yuv422p9le", 1, 0, 9, LE);
    // The name lists the planes in memory order, G, B, R, while component 0 is still red.
    t[PIX_FMT_GBRP] = rgb_planar("gbrp", 8, 0);
    t[PIX_FMT_GBRP9BE] = rgb_planar("gbrp9be", 9, BE);
    t[PIX_FMT_GBRP9LE] = rgb_planar("gbrp9le", 9, LE);
    t[PIX_FMT_GBRP10BE] = rgb_planar("gbrp10be", 10, BE);
    t[PIX_FMT_GBRP10LE] = rgb_planar("gbrp10le", 10, LE);
    t[PIX_FMT_GBRP16BE] = rgb_planar("gbrp16be", 16, BE);
    t[PIX_FMT_GBRP16LE] = rgb_planar("gbrp16le", 16, LE);
    t[PIX_FMT_YUVA422P] = yuv_planar("yuva422p", 1, 0, 8, ALPHA);
    t[PIX_FMT_YUVA444P] = yuv_planar("yuva444p", 0, 0, 8, ALPHA);
    t[PIX_FMT_YUVA420P9BE] = yuv_planar("yuva420p9be", 1, 1, 9, ALPHA | BE);
    t[PIX_FMT_YUVA420P9LE] = yuv_planar("yuva420p9le", 1, 1, 9, ALPHA | LE);
    t[PIX_FMT_YUVA422P9BE] = yuv_planar("yuva422p9be", 1, 0, 9, ALPHA | BE);
    t[PIX_FMT_YUVA422P9LE] = yuv_planar("yuva422p9le", 1, 0, 9, ALPHA | LE);
    t[PIX_FMT_YUVA444P9BE] = yuv_planar("yuva444p9be", 0, 0, 9, ALPHA | BE);
    t[PIX_FMT_YUVA444P9LE] = yuv_planar("yuva444p9le", 0, 0, 9, ALPHA | LE);
    t[PIX_FMT_YUVA420P10BE] = yuv_planar("yuva420p10be", 1, 1, 10, ALPHA | BE);
    t[PIX_FMT_YUVA420P10LE] = yuv_planar("yuva420p10le", 1, 1, 10, ALPHA | LE);
    t[PIX_FMT_YUVA422P10BE] = yuv_planar("yuva422p10be", 1, 0, 10, ALPHA | BE);
    t[PIX_FMT_YUVA422P10LE] = yuv_planar("yuva422p10le", 1, 0, 10, ALPHA | LE);
    t[PIX_FMT_YUVA444P10BE] = yuv_planar("yuva444p10be", 0, 0, 10, ALPHA | BE);
    t[PIX_FMT_YUVA444P10LE] = yuv_planar("yuva444p10le", 0, 0, 10, ALPHA | LE);
    t[PIX_FMT_YUVA420P16BE] = yuv_planar("yuva420p16be", 1, 1, 16, ALPHA | BE);
    t[PIX_FMT_YUVA420P16LE] = yuv_planar("yuva420p16le", 1, 1, 16, ALPHA | LE);
    t[PIX_FMT_YUVA422P16BE] = yuv_planar("yuva422p16be", 1, 0, 16, ALPHA | BE);
    t[PIX_FMT_YUVA422P16LE] = yuv_planar("yuva422p16le", 1, 0, 16, ALPHA | LE);
    t[PIX_FMT_YUVA444P16BE] = yuv_planar("yuva444p16be", 0, 0, 16, ALPHA | BE);
    t[PIX_FMT_YUVA444P16LE] = yuv_planar("yuva444p16le", 0, 0, 16, ALPHA | LE);
    t[PIX_FMT_VDPAU] = hardware("vdpau");
    // X, Y, Z in the high 12 bits of 16-bit words.
    t[PIX_FMT_XYZ12LE] =
        make("xyz12le", 3, 0, 0, XYZ | LE, {0, 6, 0, 4, 12}, {0, 6, 2, 4, 12}, {0, 6, 4, 4, 12});
    // The three words make a step of 6, and a shift of 4 drops the unused low bits. BE changes
    // only how each word is assembled, so offsets are the same as in the little-endian entry.
    t[PIX_FMT_XYZ12BE] =
        make("xyz12be", 3, 0, 0, XYZ | BE, {0, 6, 0, 4, 12}, {0, 6, 2, 4, 12}, {0, 6, 4, 4, 12});
    t[PIX_FMT_NV16] = semi_planar("nv16", 1, 0, 8, 0, 0);
    // Samples sit in the low 10 bits (shift 0). p210 has the same subsampling and depth but keeps
    // them in the high bits, so the two are not interchangeable.
    t[PIX_FMT_NV20LE] = semi_planar("nv20le", 1, 0, 10, 0, LE);
    t[PIX_FMT_NV20BE] = semi_planar("nv20be", 1, 0, 10, 0, BE);
    // Four two-byte samples give step 8, with offsets 0, 2, 4 and 6 in the order of the letters.
    t[PIX_FMT_RGBA64BE] = packed("rgba64be", "RGBA", 2, 16, 0, BE);
    t[PIX_FMT_RGBA64LE] = packed("rgba64le", "RGBA", 2, 16, 0, LE);
    t[PIX_FMT_BGRA64BE] = packed("bgra64be", "BGRA", 2, 16, 0, BE);
    t[PIX_FMT_BGRA64LE] = packed("bgra64le", "BGRA", 2, 16, 0, LE);
    // V comes before U: V is at offset 1 and U at offset 3, while the components remain Y, U, V.
    t[PIX_FMT_YVYU422] = packed_422("yvyu422", "YVYU", 8, 0, 0);
    t[PIX_FMT_YA16BE] = gray_alpha("ya16be", 16, BE);
    t[PIX_FMT_YA16LE] = gray_alpha("ya16le", 16, LE);
    t[PIX_FMT_GBRAP] = rgb_planar("gbrap", 8, ALPHA);
    t[PIX_FMT_GBRAP16BE] = rgb_planar("gbrap16be", 16, ALPHA | BE);
    t[PIX_FMT_GBRAP16LE] = rgb_planar("gbrap16le", 16, ALPHA | LE);
    t[PIX_FMT_QSV] = hardware("qsv");
    t[PIX_FMT_MMAL] = hardware("mmal");
    t[PIX_FMT_D3D11VA_VLD] = hardware("d3d11va_vld");
    t[PIX_FMT_CUDA] = hardware("cuda");
    // The leading padding byte shifts red to offset 1. There is no ALPHA flag and bits_per_pixel
    // gives 24, while the padded count is 32.
    t[PIX_FMT_0RGB] = packed("0rgb", "0RGB", 1, 8, 0, 0);
    t[PIX_FMT_RGB0] = packed("rgb0", "RGB0", 1, 8, 0, 0);
    t[PIX_FMT_0BGR] = packed("0bgr", "0BGR", 1, 8, 0, 0);
    t[PIX_FMT_BGR0] = packed("bgr0", "BGR0", 1, 8, 0, 0);
    t[PIX_FMT_YUV420P12BE] = yuv_planar("yuv420p12be", 1, 1, 12, BE);
    t[PIX_FMT_YUV420P12LE] = yuv_planar("yuv420p12le", 1, 1, 12, LE);
    t[PIX_FMT_YUV420P14BE] = yuv_planar("yuv420p14be", 1, 1, 14, BE);
    t[PIX_FMT_YUV420P14LE] = yuv_planar("yuv420p14le", 1, 1, 14, LE);
    t[PIX_FMT_YUV422P12BE] = yuv_planar("yuv422p12be", 1, 0, 12, BE);
    t[PIX_FMT_YUV422P12LE] = yuv_planar("yuv422p12le", 1, 0, 12, LE);
    t[PIX_FMT_YUV422P14BE] = yuv_planar("yuv422p14be", 1, 0, 14, BE);
    t[PIX_FMT_YUV422P14LE] = yuv_planar("yuv422p14le", 1, 0, 14, LE);
    t[PIX_FMT_YUV444P12BE] = yuv_planar("yuv444p12be", 0, 0, 12, BE);
    t[PIX_FMT_YUV444P12LE] = yuv_planar("yuv444p12le", 0, 0, 12, LE);
    t[PIX_FMT_YUV444P14BE] = yuv_planar("yuv444p14be", 0, 0, 14, BE);
    t[PIX_FMT_YUV444P14LE] = yuv_planar("yuv444p14le", 0, 0, 14, LE);
    t[PIX_FMT_GBRP12BE] = rgb_planar("gbrp12be", 12, BE);
    t[PIX_FMT_GBRP12LE] = rgb_planar("gbrp12le", 12, LE);
    t[PIX_FMT_GBRP14BE] = rgb_planar("gbrp14be", 14, BE);
    t[PIX_FMT_GBRP14LE] = rgb_planar("gbrp14le", 14, LE);
    t[PIX_FMT_YUVJ411P] = yuv_planar("yuvj411p", 2, 0, 8, 0);
    // The four 8-bit patterns differ by name only, so code that needs the position of a colour
    // must decide by format number.
    t[PIX_FMT_BAYER_BGGR8] = bayer("bayer_bggr8", 8, 0);
    t[PIX_FMT_BAYER_RGGB8] = bayer("bayer_rggb8", 8, 0);
    t[PIX_FMT_BAYER_GBRG8] = bayer("bayer_gbrg8", 8, 0);
    t[PIX_FMT_BAYER_GRBG8] = bayer("bayer_grbg8", 8, 0);
    t[PIX_FMT_BAYER_BGGR16LE] = bayer("bayer_bggr16le", 16, LE);
    t[PIX_FMT_BAYER_BGGR16BE] = bayer("bayer_bggr16be", 16, BE);
    t[PIX_FMT_BAYER_RGGB16LE] = bayer("bayer_rggb16le", 16, LE);
    t[PIX_FMT_BAYER_RGGB16BE] = bayer("bayer_rggb16be", 16, BE);
    t[PIX_FMT_BAYER_GBRG16LE] = bayer("bayer_gbrg16le", 16, LE);
    t[PIX_FMT_BAYER_GBRG16BE] = bayer("bayer_gbrg16be", 16, BE);
    t[PIX_FMT_BAYER_GRBG16LE] = bayer("bayer_grbg16le", 16, LE);
    t[PIX_FMT_BAYER_GRBG16BE] = bayer("bayer_grbg16be", 16, BE);
    t[PIX_FMT_YUV440P10LE] = yuv_planar("yuv440p10le", 0, 1, 10, LE);
    t[PIX_FMT_YUV440P10BE] = yuv_planar("yuv440p10be", 0, 1, 10, BE);
    t[PIX_FMT_YUV440P12LE] = yuv_planar("yuv440p12le", 0, 1, 12, LE);
    t[PIX_FMT_YUV440P12BE] = yuv_planar("yuv440p12be", 0, 1, 12, BE);
    t[PIX_FMT_AYUV64LE] = packed("ayuv64le", "AYUV", 2, 16, 0, LE);
    t[PIX_FMT_AYUV64BE] = packed("ayuv64be", "AYUV", 2, 16, 0, BE);
    t[PIX_FMT_VIDEOTOOLBOX_VLD] = hardware("videotoolbox_vld");
    // Depth 10 and shift 6 place samples at the top of the word: a stored 0xFFC0 reads as 0x3FF.
    t[PIX_FMT_P010LE] = semi_planar("p010le", 1, 1, 10, 6, LE);
    t[PIX_FMT_P010BE] = semi_planar("p010be", 1, 1, 10, 6, BE);
    t[PIX_FMT_GBRAP12BE] = rgb_planar("gbrap12be", 12, ALPHA | BE);
    t[PIX_FMT_GBRAP12LE] = rgb_planar("gbrap12le", 12, ALPHA | LE);
    t[PIX_FMT_GBRAP10BE] = rgb_planar("gbrap10be", 10, ALPHA | BE);
    t[PIX_FMT_GBRAP10LE] = rgb_planar("gbrap10le", 10, ALPHA | LE);
    t[PIX_FMT_MEDIACODEC] = hardware("mediacodec");
    t[PIX_FMT_GRAY12BE] = gray("gray12be", 12, BE, "y12be");
    t[PIX_FMT_GRAY12LE] = gray("gray12le", 12, LE, "y12le");
    t[PIX_FMT_GRAY10BE] = gray("gray10be", 10, BE, "y10be");
    t[PIX_FMT_GRAY10LE] = gray("gray10le", 10, LE, "y10le");
    // All 16 bits are significant, so the shift is 0. Otherwise the layout equals that of p010,
    // with the same steps and offsets.
    t[PIX_FMT_P016LE] = semi_planar("p016le", 1, 1, 16, 0, LE);
    t[PIX_FMT_P016BE] = semi_planar("p016be", 1, 1, 16, 0, BE);
    t[PIX_FMT_D3D11] = hardware("d3d11");
    t[PIX_FMT_GRAY9BE] = gray("gray9be", 9, BE, "y9be");
    t[PIX_FMT_GRAY9LE] = gray("gray9le", 9, LE, "y9le");
    // FLOAT changes the meaning and not the layout. The row functions pass the 32 bits through
    // unconverted, so element size 4 is needed to keep them whole.
    t[PIX_FMT_GBRPF32BE] = rgb_planar("gbrpf32be", 32, FLOAT | BE);
    t[PIX_FMT_GBRPF32LE] = rgb_planar("gbrpf32le", 32, FLOAT | LE);
    t[PIX_FMT_GBRAPF32BE] = rgb_planar("gbrapf32be", 32, FLOAT | ALPHA | BE);
    t[PIX_FMT_GBRAPF32LE] = rgb_planar("gbrapf32le", 32, FLOAT | ALPHA | LE);
    t[PIX_FMT_DRM_PRIME] = hardware("drm_prime");
    t[PIX_FMT_OPENCL] = hardware("opencl");
    t[PIX_FMT_GRAY14BE] = gray("gray14be", 14, BE, "y14be");
    t[PIX_FMT_GRAY14LE] = gray("gray14le", 14, LE, "y14le");
    t[PIX_FMT_GRAYF32BE] = gray("grayf32be", 32, FLOAT | BE, "yf32be");
    t[PIX_FMT_GRAYF32LE] = gray("grayf32le", 32, FLOAT | LE, "yf32le");
    t[PIX_FMT_YUVA422P12BE] = yuv_planar("yuva422p12be", 1, 0, 12, ALPHA | BE);
    t[PIX_FMT_YUVA422P12LE] = yuv_planar("yuva422p12le", 1, 0, 12, ALPHA | LE);
    t[PIX_FMT_YUVA444P12BE] = yuv_planar("yuva444p12be", 0, 0, 12, ALPHA | BE);
    t[PIX_FMT_YUVA444P12LE] = yuv_planar("yuva444p12le", 0, 0, 12, ALPHA | LE);
    t[PIX_FMT_NV24] = semi_planar("nv24", 0, 0, 8, 0, 0);
    t[PIX_FMT_NV42] = semi_planar("nv42", 0, 0, 8, 0, 0, true);
    t[PIX_FMT_VULKAN] = hardware("vulkan");
    // Two-byte samples double the yuyv422 offsets: Y at 0 with step 4, U at 2 and V at 6 with step
    // 8. The shift of 6 skips the unused low bits.
    t[PIX_FMT_Y210BE] = packed_422("y210be", "YUYV", 10, 6, BE);
    t[PIX_FMT_Y210LE] = packed_422("y210le", "YUYV", 10, 6, LE);
    // 32-bit words: (msb) 2X 10R 10G 10B (lsb), each field read from a 16-bit window.
    t[PIX_FMT_X2RGB10LE] =
        make("x2rgb10le", 3, 0, 0, RGB | LE, {0, 4, 2, 4, 10}, {0, 4, 1, 2, 10}, {0, 4, 0, 0, 10});
    // Compared with the little-endian entry the window offsets mirror from 2, 1, 0 to 0, 1, 2,
    // while the shifts stay the same. Green has bits 10 to 19; its window covers bits 8 to 23, so
    // its shift is 2 in both.
    t[PIX_FMT_X2RGB10BE] =
        make("x2rgb10be", 3, 0, 0, RGB | BE, {0, 4, 0, 4, 10}, {0, 4, 1, 2, 10}, {0, 4, 2, 0, 10});
    // (msb) 2X 10B 10G 10R (lsb)
    t[PIX_FMT_X2BGR10LE] =
        make("x2bgr10le", 3, 0, 0, RGB | LE, {0, 4, 0, 0, 10}, {0, 4, 1, 2, 10}, {0, 4, 2, 4, 10});
    // Red is in the lowest ten bits, which big-endian order stores in bytes 2 and 3, so it has
    // offset 2 and shift 0. Blue uses bytes 0 and 1 with shift 4.
    t[PIX_FMT_X2BGR10BE] =
        make("x2bgr10be", 3, 0, 0, RGB | BE, {0, 4, 2, 0, 10}, {0, 4, 1, 2, 10}, {0, 4, 0, 4, 10});
    t[PIX_FMT_P210BE] = semi_planar("p210be", 1, 0, 10, 6, BE);
    t[PIX_FMT_P210LE] = semi_planar("p210le", 1, 0, 10, 6, LE);
    // Without subsampling, each luma sample has its own chroma pair, so a row of plane 1 takes
    // twice the bytes of a luma row.
    t[PIX_FMT_P410BE] = semi_planar("p410be", 0, 0, 10, 6, BE);
    t[PIX_FMT_P410LE] = semi_planar("p410le", 0, 0, 10, 6, LE);
    t[PIX_FMT_P216BE] = semi_planar("p216be", 1, 0, 16, 0, BE);
    t[PIX_FMT_P216LE] = semi_planar("p216le", 1, 0, 16, 0, LE);
    t[PIX_FMT_P416BE] = semi_planar("p416be", 0, 0, 16, 0, BE);
    t[PIX_FMT_P416LE] = semi_planar("p416le", 0, 0, 16, 0, LE);
    t[PIX_FMT_VUYA] = packed("vuya", "VUYA", 1, 8, 0, 0);
    t[PIX_FMT_RGBAF16BE] = packed("rgbaf16be", "RGBA", 2, 16, 0, FLOAT | BE);
    t[PIX_FMT_RGBAF16LE] = packed("rgbaf16le", "RGBA", 2, 16, 0, FLOAT | LE);
    // Offsets match vuya, with Y at 2, U at 1 and V at 0, but the last byte is padding: three
    // components and no ALPHA flag, so a conversion from vuya counts as losing alpha.
    t[PIX_FMT_VUYX] = packed("vuyx", "VUYX", 1, 8, 0, 0);
    // In this family shift plus depth is 16 throughout: 10 + 6, 12 + 4, 16 + 0. That sum is what
    // selects the two-byte container.
    t[PIX_FMT_P012LE] = semi_planar("p012le", 1, 1, 12, 4, LE);
    t[PIX_FMT_P012BE] = semi_planar("p012be", 1, 1, 12, 4, BE);
    t[PIX_FMT_Y212BE] = packed_422("y212be", "YUYV", 12, 4, BE);
    t[PIX_FMT_Y212LE] = packed_422("y212le", "YUYV", 12, 4, LE);
    // 32-bit words: (msb) 2X 10V 10Y 10U (lsb).
    t[PIX_FMT_XV30BE] =
        make("xv30be", 3, 0, 0, BE, {0, 4, 1, 2, 10}, {0, 4, 2, 0, 10}, {0, 4, 0, 4, 10});
    // Component 0 is Y although U occupies the lowest bits: Y has bits 10 to 19, read from byte 1
    // with shift 2. Changing an entry to memory order would make luma code read chroma.
    t[PIX_FMT_XV30LE] =
        make("xv30le", 3, 0, 0, LE, {0, 4, 1, 2, 10}, {0, 4, 0, 0, 10}, {0, 4, 2, 4, 10});
    // The fourth word is padding, so the step is 8 with three components: U at 0, Y at 2 and V at
    // 4, each in the high 12 bits of its word.
    t[PIX_FMT_XV36BE] = packed("xv36be", "UYVX", 2, 12, 4, BE);
    t[PIX_FMT_XV36LE] = packed("xv36le", "UYVX", 2, 12, 4, LE);
    t[PIX_FMT_RGBF32BE] = packed("rgbf32be", "RGB", 4, 32, 0, FLOAT | BE);
    t[PIX_FMT_RGBF32LE] = packed("rgbf32le", "RGB", 4, 32, 0, FLOAT | LE);
    t[PIX_FMT_RGBAF32BE] = packed("rgbaf32be", "RGBA", 4, 32, 0, FLOAT | BE);
    t[PIX_FMT_RGBAF32LE] = packed("rgbaf32le", "RGBA", 4, 32, 0, FLOAT | LE);
    t[PIX_FMT_P212BE] = semi_planar("p212be", 1, 0, 12, 4, BE);
    t[PIX_FMT_P212LE] = semi_planar("p212le", 1, 0, 12, 4, LE);
    t[PIX_FMT_P412BE] = semi_planar("p412be", 0, 0, 12, 4, BE);
    t[PIX_FMT_P412LE] = semi_planar("p412le", 0, 0, 12, 4, LE);
    t[PIX_FMT_GBRAP14BE] = rgb_planar("gbrap14be", 14, ALPHA | BE);
    t[PIX_FMT_GBRAP14LE] = rgb_planar("gbrap14le", 14, ALPHA | LE);
    t[PIX_FMT_D3D12] = hardware("d3d12");
    t[PIX_FMT_AYUV] = packed("ayuv", "AYUV", 1, 8, 0, 0);
    t[PIX_FMT_UYVA] = packed("uyva", "UYVA", 1, 8, 0, 0);
    // Three bytes per pixel with no subsampling: V at 0, Y at 1, U at 2, step 3.
    t[PIX_FMT_VYU444] = packed("vyu444", "VYU", 1, 8, 0, 0);
    // 32-bit words: (msb) 10V 10Y 10U 2X (lsb).
    t[PIX_FMT_V30XBE] =
        make("v30xbe", 3, 0, 0, BE, {0, 4, 1, 4, 10}, {0, 4, 2, 2, 10}, {0, 4, 0, 6, 10});
    // The padding is at the low end, so each field lies two bits higher than in xv30le and the
    // shifts grow from 2, 0, 4 to 4, 2, 6. V now needs 6 + 10 = 16 bits, which still fits the
    // two-byte window.
    t[PIX_FMT_V30XLE] =
        make("v30xle", 3, 0, 0, LE, {0, 4, 1, 4, 10}, {0, 4, 0, 2, 10}, {0, 4, 2, 6, 10});
    t[PIX_FMT_RGBF16BE] = packed("rgbf16be", "RGB", 2, 16, 0, FLOAT | BE);
    t[PIX_FMT_RGBF16LE] = packed("rgbf16le", "RGB", 2, 16, 0, FLOAT | LE);
    // The same layout as rgbaf32be without FLOAT: the samples are integers, and only that flag and
    // the name separate the two.
    t[PIX_FMT_RGBA128BE] = packed("rgba128be", "RGBA", 4, 32, 0, BE);
    t[PIX_FMT_RGBA128LE] = packed("rgba128le", "RGBA", 4, 32, 0, LE);
    t[PIX_FMT_RGB96BE] = packed("rgb96be", "RGB", 4, 32, 0, BE);
    t[PIX_FMT_RGB96LE] = packed("rgb96le", "RGB", 4, 32, 0, LE);
    t[PIX_FMT_Y216BE] = packed_422("y216be", "YUYV", 16, 0, BE);
    t[PIX_FMT_Y216LE] = packed_422("y216le", "YUYV", 16, 0, LE);
    t[PIX_FMT_XV48BE] = packed("xv48be", "UYVX", 2, 16, 0, BE);
    t[PIX_FMT_XV48LE] = packed("xv48le", "UYVX", 2, 16, 0, LE);
    t[PIX_FMT_GBRPF16BE] = rgb_planar("gbrpf16be", 16, FLOAT | BE);
    t[PIX_FMT_GBRPF16LE] = rgb_planar("gbrpf16le", 16, FLOAT | LE);
    t[PIX_FMT_GBRAPF16BE] = rgb_planar("gbrapf16be", 16, FLOAT | ALPHA | BE);
    t[PIX_FMT_GBRAPF16LE] = rgb_planar("gbrapf16le", 16, FLOAT | ALPHA | LE);
    t[PIX_FMT_GRAYF16BE] = gray("grayf16be", 16, FLOAT | BE);
    t[PIX_FMT_GRAYF16LE] = gray("grayf16le", 16, FLOAT | LE);
    t[PIX_FMT_AMF] = hardware("amf");
    t[PIX_FMT_GRAY32BE] = gray("gray32be", 32, BE, "y32be");
    t[PIX_FMT_GRAY32LE] = gray("gray32le", 32, LE, "y32le");
    t[PIX_FMT_YAF32BE] = gray_alpha("yaf32be", 32, FLOAT | BE);
    t[PIX_FMT_YAF32LE] = gray_alpha("yaf32le", 32, FLOAT | LE);
    t[PIX_FMT_YAF16BE] = gray_alpha("yaf16be", 16, FLOAT | BE);
    t[PIX_FMT_YAF16LE] = gray_alpha("yaf16le", 16, FLOAT | LE);
    // Four planes of four-byte integers. Writers mask with the full 32 bits, so nothing of the old
    // sample survives.
    t[PIX_FMT_GBRAP32BE] = rgb_planar("gbrap32be", 32, ALPHA | BE);
    t[PIX_FMT_GBRAP32LE] = rgb_planar("gbrap32le", 32, ALPHA | LE);
    // Samples in the most significant bits of their 16-bit words.
    t[PIX_FMT_YUV444P10MSBBE] = yuv_planar("yuv444p10msbbe", 0, 0, 10, BE, 6);
    // Without the shift of 6 this would equal yuv444p10le, where the samples are in the low bits.
    t[PIX_FMT_YUV444P10MSBLE] = yuv_planar("yuv444p10msble", 0, 0, 10, LE, 6);
    t[PIX_FMT_YUV444P12MSBBE] = yuv_planar("yuv444p12msbbe", 0, 0, 12, BE, 4);
    t[PIX_FMT_YUV444P12MSBLE] = yuv_planar("yuv444p12msble", 0, 0, 12, LE, 4);
    t[PIX_FMT_GBRP10MSBBE] = rgb_planar("gbrp10msbbe", 10, BE, 6);
    t[PIX_FMT_GBRP10MSBLE] = rgb_planar("gbrp10msble", 10, LE, 6);
    t[PIX_FMT_GBRP12MSBBE] = rgb_planar("gbrp12msbbe", 12, BE, 4);
    t[PIX_FMT_GBRP12MSBLE] = rgb_planar("gbrp12msble", 12, LE, 4);
    t[PIX_FMT_OHCODEC] = hardware("ohcodec");
    // The three sand entries and the two after them must match the range tested by
    // pix_fmt_is_sand, which looks at numbers and not at descriptors.
    t[PIX_FMT_SAND128] = sand("sand128", 8);
    t[PIX_FMT_SAND64_10] = sand("sand64_10", 10);
    t[PIX_FMT_SAND64_16] = sand("sand64_16", 16);
    // These two carry the HWACCEL flag and have no components, yet they also end the sand range,
    // so a caller testing both conditions has to choose which one comes first.
    t[PIX_FMT_TLX4_8] = hardware("tlx4_8");
    t[PIX_FMT_TLX4_10] = hardware("tlx4_10");
    return t;
}

} // namespace

namespace zm::detail {
// constinit makes the compiler build the whole table, so it is ready before any dynamic
// initialiser runs and can be read from other static objects. Descriptors handed out point into
// this array, and pix_fmt_desc_get_id recovers the number from that address; a copied descriptor
// would not be recognised.
constinit const std::array<PixelFormatDescriptor, PIX_FMT_NB> pix_fmt_table = build_table();
} // namespace zm::detail

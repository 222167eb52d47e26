/*
 * Checks the pixel format table and the functions that rest on it. The first group of tests pins
 * format numbers, names and descriptor fields and holds every entry to common structural rules.
 * The next ones cover lookups, bit counts and the loss model that picks a conversion target. The
 * last group uses the descriptors to write and read rows, which shows that the described fields
 * fit real memory. Most loops run from 0 to PIX_FMT_NB, so a new format is tested as soon as it is
 * in the table, but it must also be appended to ALL_NAMES.
 */
#include "util/pixfmt/pixdesc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every format name in number order: the numbers are an external interface.
const char *const ALL_NAMES =
    "yuv420p yuyv422 rgb24 bgr24 yuv422p yuv444p yuv410p yuv411p gray monow monob pal8 "
    "yuvj420p yuvj422p yuvj444p uyvy422 uyyvyy411 bgr8 bgr4 bgr4_byte rgb8 rgb4 rgb4_byte nv12 "
    "nv21 argb rgba abgr bgra gray16be gray16le yuv440p yuvj440p yuva420p rgb48be rgb48le "
    "rgb565be rgb565le rgb555be rgb555le bgr565be bgr565le bgr555be bgr555le vaapi yuv420p16le "
    "yuv420p16be yuv422p16le yuv422p16be yuv444p16le yuv444p16be dxva2_vld rgb444le rgb444be "
    "bgr444le bgr444be ya8 bgr48be bgr48le yuv420p9be yuv420p9le yuv420p10be yuv420p10le "
    "yuv422p10be yuv422p10le yuv444p9be yuv444p9le yuv444p10be yuv444p10le yuv422p9be yuv422p9le "
    "gbrp gbrp9be gbrp9le gbrp10be gbrp10le gbrp16be gbrp16le yuva422p yuva444p yuva420p9be "
    "yuva420p9le yuva422p9be yuva422p9le yuva444p9be yuva444p9le yuva420p10be yuva420p10le "
    "yuva422p10be yuva422p10le yuva444p10be yuva444p10le yuva420p16be yuva420p16le yuva422p16be "
    "yuva422p16le yuva444p16be yuva444p16le vdpau xyz12le xyz12be nv16 nv20le nv20be rgba64be "
    "rgba64le bgra64be bgra64le yvyu422 ya16be ya16le gbrap gbrap16be gbrap16le qsv mmal "
    "d3d11va_vld cuda 0rgb rgb0 0bgr bgr0 yuv420p12be yuv420p12le yuv420p14be yuv420p14le "
    "yuv422p12be yuv422p12le yuv422p14be yuv422p14le yuv444p12be yuv444p12le yuv444p14be "
    "yuv444p14le gbrp12be gbrp12le gbrp14be gbrp14le yuvj411p bayer_bggr8 bayer_rggb8 "
    "bayer_gbrg8 bayer_grbg8 bayer_bggr16le bayer_bggr16be bayer_rggb16le bayer_rggb16be "
    "bayer_gbrg16le bayer_gbrg16be bayer_grbg16le bayer_grbg16be yuv440p10le yuv440p10be "
    "yuv440p12le yuv440p12be ayuv64le ayuv64be videotoolbox_vld p010le p010be gbrap12be "
    "gbrap12le gbrap10be gbrap10le mediacodec gray12be gray12le gray10be gray10le p016le p016be "
    "d3d11 gray9be gray9le gbrpf32be gbrpf32le gbrapf32be gbrapf32le drm_prime opencl gray14be "
    "gray14le grayf32be grayf32le yuva422p12be yuva422p12le yuva444p12be yuva444p12le nv24 nv42 "
    "vulkan y210be y210le x2rgb10le x2rgb10be x2bgr10le x2bgr10be p210be p210le p410be p410le "
    "p216be p216le p416be p416le vuya rgbaf16be rgbaf16le vuyx p012le p012be y212be y212le "
    "xv30be xv30le xv36be xv36le rgbf32be rgbf32le rgbaf32be rgbaf32le p212be p212le p412be "
    "p412le gbrap14be gbrap14le d3d12 ayuv uyva vyu444 v30xbe v30xle rgbf16be rgbf16le "
    "rgba128be rgba128le rgb96be rgb96le y216be y216le xv48be xv48le gbrpf16be gbrpf16le "
    "gbrapf16be gbrapf16le grayf16be grayf16le amf gray32be gray32le yaf32be yaf32le yaf16be "
    "yaf16le gbrap32be gbrap32le yuv444p10msbbe yuv444p10msble yuv444p12msbbe yuv444p12msble "
    "gbrp10msbbe gbrp10msble gbrp12msbbe gbrp12msble ohcodec sand128 sand64_10 sand64_16 tlx4_8 "
    "tlx4_10";

// Splits the list at white space, so the position of a name is its format number. Each string
// piece in ALL_NAMES that continues needs its trailing space: without it two names join into one
// and every later number shifts by one.
std::vector<std::string> all_names()
{
    std::istringstream in(ALL_NAMES);
    std::vector<std::string> names;
    for (std::string n; in >> n;)
        names.push_back(n);
    return names;
}

// A reference cannot stand for a missing entry, so callers pass only numbers that belong to the
// table. Tests of unknown numbers call pix_fmt_desc_get() themselves and look for null.
const PixelFormatDescriptor &desc_of(int fmt)
{
    const PixelFormatDescriptor *d = pix_fmt_desc_get(fmt);
    EXPECT_NE(d, nullptr) << fmt;
    return *d;
}

TEST(PixelFormatTable, NumbersAndNamesMatchTheInterface)
{
    const std::vector<std::string> names = all_names();
    // The size is asserted first because the loop indexes names by format number; a short list
    // would be read past its end.
    ASSERT_EQ(names.size(), static_cast<size_t>(PIX_FMT_NB));
    for (int i = 0; i < PIX_FMT_NB; i++) {
        ASSERT_NE(pix_fmt_name(i), nullptr) << i;
        EXPECT_EQ(names[i], pix_fmt_name(i)) << i;
        EXPECT_EQ(pix_fmt_from_name(pix_fmt_name(i)), i) << names[i];
    }
    // Two numbers are also pinned through their enumerators, since the loop compares only table
    // names with positions and does not mention any enumerator by name.
    EXPECT_EQ(PIX_FMT_SAND64_16, 269);
    EXPECT_EQ(PIX_FMT_P010LE, 158);
}

TEST(PixelFormatTable, NamesAndAliasesAreUnique)
{
    // Names and aliases share one set, so an alias that repeats another format's name is found
    // whichever of the two comes first.
    std::set<std::string> seen;
    for (int i = 0; i < PIX_FMT_NB; i++) {
        const PixelFormatDescriptor &d = desc_of(i);
        EXPECT_TRUE(seen.insert(d.name).second) << d.name;
        if (!d.alias)
            continue;
        std::istringstream aliases(d.alias);
        // alias is one string with commas between the entries, as in "gray8,y8", and each part
        // must lead back to this format by itself.
        for (std::string a; std::getline(aliases, a, ',');) {
            EXPECT_TRUE(seen.insert(a).second) << a;
            EXPECT_EQ(pix_fmt_from_name(a.c_str()), i) << a;
        }
    }
}

TEST(PixelFormatTable, IterationVisitsEveryFormatInOrder)
{
    // Counting the visited entries catches both a skipped format and an iteration that ends early.
    int expected = 0;
    for (const PixelFormatDescriptor *d = pix_fmt_desc_next(nullptr); d; d = pix_fmt_desc_next(d))
        EXPECT_EQ(pix_fmt_desc_get_id(d), expected++);
    EXPECT_EQ(expected, PIX_FMT_NB);
    // This descriptor has the right type but does not live in the table, so it has neither a
    // number nor a successor.
    const PixelFormatDescriptor outside{};
    EXPECT_EQ(pix_fmt_desc_get_id(&outside), PIX_FMT_NONE);
    EXPECT_EQ(pix_fmt_desc_get_id(nullptr), PIX_FMT_NONE);
    EXPECT_EQ(pix_fmt_desc_next(&outside), nullptr);
}

bool ends_with(const std::string &s, const char *suffix)
{
    const size_t n = strlen(suffix);
    // The length test comes first because the subtraction is unsigned and would wrap for a string
    // shorter than the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The structural rules every entry keeps: counts match the flags, planes and fields are in range.
TEST(PixelFormatTable, ComponentsAreConsistentWithFlags)
{
    for (int i = 0; i < PIX_FMT_NB; i++) {
        const PixelFormatDescriptor &d = desc_of(i);
        const std::string name = d.name;
        SCOPED_TRACE(name);
        const bool hw = d.flags & PIXFMT_FLAG_HWACCEL;
        // Having no components and being a hardware format must go together, because code that
        // loops over components then does nothing for such formats.
        EXPECT_EQ(hw, d.nb_components == 0);
        EXPECT_EQ(d.flags & 64, 0u);
        // 0x7BF has bits 0 to 5 and 7 to 10 set. Bit 6, value 64, is left out and must stay clear
        // in every entry, as the line above also checks.
        EXPECT_EQ(d.flags & ~uint64_t{0x7BF}, 0u);
        // A hardware format may carry no other flag and no planes. The rest of the loop examines
        // components, so it is skipped.
        if (hw) {
            EXPECT_EQ(d.flags, PIXFMT_FLAG_HWACCEL);
            EXPECT_EQ(av_pix_fmt_count_planes(i), 0);
            continue;
        }
        EXPECT_LE(d.nb_components, 4);
        EXPECT_LE(d.log2_chroma_w, 2);
        // The vertical shift may reach 2 only when the horizontal one is 2 as well, as in yuv410p;
        // otherwise it is at most 1.
        EXPECT_LE(d.log2_chroma_h, 1 + (d.log2_chroma_w == 2));
        // Alpha is the last component and only alpha formats have an even count of 2 or 4.
        const bool alpha = d.flags & PIXFMT_FLAG_ALPHA;
        // The palette format is left out because it carries the alpha flag, for the alpha in its
        // palette entries, while having a single component.
        if (!(d.flags & PIXFMT_FLAG_PAL)) {
            EXPECT_EQ(alpha, d.nb_components == 2 || d.nb_components == 4);
        }
        // Flag and name are compared in both directions: a big-endian entry without the flag
        // fails, and so does a flag on an entry whose name does not end in "be".
        EXPECT_EQ(!!(d.flags & PIXFMT_FLAG_BE), ends_with(name, "be"));
        EXPECT_EQ(!!(d.flags & PIXFMT_FLAG_BAYER), name.starts_with("bayer_"));
        EXPECT_EQ(!!(d.flags & PIXFMT_FLAG_XYZ), name.starts_with("xyz"));
        const bool bitstream = d.flags & PIXFMT_FLAG_BITSTREAM;
        int max_plane = 0;
        for (int c = 0; c < d.nb_components; c++) {
            const ComponentDescriptor &comp = d.comp[c];
            EXPECT_GE(comp.plane, 0);
            EXPECT_LT(comp.plane, 4);
            EXPECT_GT(comp.depth, 0);
            EXPECT_GT(comp.step, 0);
            EXPECT_GE(comp.offset, 0);
            // In bitstream formats the fields are read from single bytes, so shift and depth must
            // stay within 8 bits. Other formats may use words of up to 32 bits.
            EXPECT_LE(comp.shift + comp.depth, bitstream ? 8 : 32);
            if (!bitstream) {
                EXPECT_LT(comp.offset, comp.step);
            }
            if (d.flags & PIXFMT_FLAG_FLOAT) {
                EXPECT_TRUE(comp.depth == 16 || comp.depth == 32);
            }
            // Kept for the plane check below: the highest plane number plus one must equal the
            // reported count.
            max_plane = std::max(max_plane, comp.plane);
        }
        for (int c = d.nb_components; c < 4; c++)
            EXPECT_EQ(d.comp[c].depth, 0);
        // Planes are used without gaps, and only planar formats use more than one.
        const int planes = av_pix_fmt_count_planes(i);
        EXPECT_EQ(planes, max_plane + 1);
        // The sand formats are the exception here, with two planes but no planar flag.
        EXPECT_EQ(planes > 1, (d.flags & PIXFMT_FLAG_PLANAR) || pix_fmt_is_sand(i));
        // Subsampling shifts only apply to the two chroma components.
        if (d.log2_chroma_w || d.log2_chroma_h) {
            EXPECT_GE(d.nb_components, 3);
        }
    }
}

TEST(PixelFormatTable, EndiannessTwinsDescribeTheSameLayout)
{
    for (int i = 0; i < PIX_FMT_NB; i++) {
        // Formats without a byte-order twin give a negative number and are skipped. Each pair is
        // met twice, once from either side, which also proves that swapping twice leads back to
        // the start.
        const int twin = pix_fmt_swap_endianness(i);
        if (twin < 0)
            continue;
        const PixelFormatDescriptor &a = desc_of(i);
        const PixelFormatDescriptor &b = desc_of(twin);
        SCOPED_TRACE(a.name);
        EXPECT_EQ(pix_fmt_swap_endianness(twin), i);
        // Exclusive or leaves the flags in which the two differ, and that must be the big-endian
        // flag alone.
        EXPECT_EQ(a.flags ^ b.flags, PIXFMT_FLAG_BE);
        EXPECT_EQ(a.nb_components, b.nb_components);
        EXPECT_EQ(a.log2_chroma_w, b.log2_chroma_w);
        EXPECT_EQ(a.log2_chroma_h, b.log2_chroma_h);
        EXPECT_EQ(bits_per_pixel(&a), bits_per_pixel(&b));
        EXPECT_EQ(padded_bits_per_pixel(&a), padded_bits_per_pixel(&b));
        // Offset and shift are not compared, because byte order can move a field of a packed word.
        // The red field of rgb565 sits in the second byte when little-endian and in the first when
        // big-endian.
        for (int c = 0; c < a.nb_components; c++) {
            EXPECT_EQ(a.comp[c].plane, b.comp[c].plane);
            EXPECT_EQ(a.comp[c].step, b.comp[c].step);
            EXPECT_EQ(a.comp[c].depth, b.comp[c].depth);
        }
    }
}

// One expected table entry in plain numbers, so that a changed flag constant cannot alter both
// sides of the comparison. Each component lists plane, step, offset, shift and depth, in that
// order.
struct Row {
    int fmt;
    int nb, log2_w, log2_h;
    uint64_t flags;
    ComponentDescriptor comp[4];
};

TEST(PixelFormatTable, DocumentedRows)
{
    // Row 37, rgb565le, shows how to read the fields: red is {0, 2, 1, 3, 5}, so in plane 0 a
    // pixel takes 2 bytes, red starts in byte 1, is shifted up by 3 and has 5 bits. In bitstream
    // rows such as 18, bgr4, the step counts bits, so 4 is one pixel.
    const Row rows[] = {
        {0, 3, 1, 1, 16, {{0, 1, 0, 0, 8}, {1, 1, 0, 0, 8}, {2, 1, 0, 0, 8}}},
        {1, 3, 1, 0, 0, {{0, 2, 0, 0, 8}, {0, 4, 1, 0, 8}, {0, 4, 3, 0, 8}}},
        {2, 3, 0, 0, 32, {{0, 3, 0, 0, 8}, {0, 3, 1, 0, 8}, {0, 3, 2, 0, 8}}},
        {8, 1, 0, 0, 0, {{0, 1, 0, 0, 8}}},
        {10, 1, 0, 0, 4, {{0, 1, 0, 7, 1}}},
        {11, 1, 0, 0, 130, {{0, 1, 0, 0, 8}}},
        {18, 3, 0, 0, 36, {{0, 4, 3, 0, 1}, {0, 4, 1, 0, 2}, {0, 4, 0, 0, 1}}},
        {23, 3, 1, 1, 16, {{0, 1, 0, 0, 8}, {1, 2, 0, 0, 8}, {1, 2, 1, 0, 8}}},
        {26, 4, 0, 0, 160, {{0, 4, 0, 0, 8}, {0, 4, 1, 0, 8}, {0, 4, 2, 0, 8}, {0, 4, 3, 0, 8}}},
        {29, 1, 0, 0, 1, {{0, 2, 0, 0, 16}}},
        {37, 3, 0, 0, 32, {{0, 2, 1, 3, 5}, {0, 2, 0, 5, 6}, {0, 2, 0, 0, 5}}},
        {62, 3, 1, 1, 16, {{0, 2, 0, 0, 10}, {1, 2, 0, 0, 10}, {2, 2, 0, 0, 10}}},
        {71, 3, 0, 0, 48, {{2, 1, 0, 0, 8}, {0, 1, 0, 0, 8}, {1, 1, 0, 0, 8}}},
        {99, 3, 0, 0, 1024, {{0, 6, 0, 4, 12}, {0, 6, 2, 4, 12}, {0, 6, 4, 4, 12}}},
        {139, 3, 0, 0, 288, {{0, 1, 0, 0, 2}, {0, 1, 0, 0, 4}, {0, 1, 0, 0, 2}}},
        {158, 3, 1, 1, 16, {{0, 2, 0, 6, 10}, {1, 4, 0, 6, 10}, {1, 4, 2, 6, 10}}},
        {178, 0, 0, 0, 8, {}},
        {218, 3, 0, 0, 544, {{0, 12, 0, 0, 32}, {0, 12, 4, 0, 32}, {0, 12, 8, 0, 32}}},
        {267, 3, 1, 1, 0, {{0, 1, 0, 0, 8}, {1, 2, 0, 0, 8}, {1, 2, 1, 0, 8}}},
        {268, 3, 1, 1, 0, {{0, 2, 0, 0, 10}, {1, 4, 0, 0, 10}, {1, 4, 2, 0, 10}}},
        {270, 0, 0, 0, 8, {}},
    };
    for (const Row &r : rows) {
        const PixelFormatDescriptor &d = desc_of(r.fmt);
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.nb_components, r.nb);
        EXPECT_EQ(d.log2_chroma_w, r.log2_w);
        EXPECT_EQ(d.log2_chroma_h, r.log2_h);
        EXPECT_EQ(d.flags, r.flags);
        // All four components are compared. Those a row leaves out are zero-initialised, so the
        // unused table entries must be zero too.
        for (int c = 0; c < 4; c++) {
            SCOPED_TRACE(c);
            EXPECT_EQ(d.comp[c].plane, r.comp[c].plane);
            EXPECT_EQ(d.comp[c].step, r.comp[c].step);
            EXPECT_EQ(d.comp[c].offset, r.comp[c].offset);
            EXPECT_EQ(d.comp[c].shift, r.comp[c].shift);
            EXPECT_EQ(d.comp[c].depth, r.comp[c].depth);
        }
    }
}

TEST(PixelFormatTable, HardwareFormatsAreExactlyTheListedOnes)
{
    const std::set<std::string> hw = {"vaapi",      "dxva2_vld",   "vdpau",     "qsv",
                                      "mmal",       "d3d11va_vld", "cuda",      "videotoolbox_vld",
                                      "mediacodec", "d3d11",       "drm_prime", "opencl",
                                      "vulkan",     "d3d12",       "amf",       "ohcodec",
                                      "tlx4_8",     "tlx4_10"};
    // Collecting the names and comparing whole sets reports a hardware format that is missing as
    // well as one too many.
    std::set<std::string> found;
    for (int i = 0; i < PIX_FMT_NB; i++) {
        if (pix_fmt_is_hwaccel(i))
            found.insert(pix_fmt_name(i));
    }
    EXPECT_EQ(found, hw);
    EXPECT_FALSE(pix_fmt_is_hwaccel(-1));
    EXPECT_FALSE(pix_fmt_is_hwaccel(PIX_FMT_NB));
}

TEST(PixelFormatTable, SandPredicateCoversTheColumnTiledFormats)
{
    // The loop starts one below the first format and ends one past the last, so numbers outside
    // the table are covered as well. The range includes tlx4_8 and tlx4_10, which are hardware
    // formats besides.
    for (int i = -1; i <= PIX_FMT_NB; i++)
        EXPECT_EQ(pix_fmt_is_sand(i), i >= 267 && i <= 271) << i;
}

TEST(PixelFormatLookup, NamesAliasesAndSuffixes)
{
    // The first lines look up aliases: rgb32 is bgra and bgr32 is rgba. Names without a byte order
    // resolve to the little-endian entry, so yuv420p10 gives 62, the number of yuv420p10le.
    EXPECT_EQ(pix_fmt_from_name("rgb32"), 28);
    EXPECT_EQ(pix_fmt_from_name("bgr32"), 26);
    EXPECT_EQ(pix_fmt_from_name("gray16"), 30);
    EXPECT_EQ(pix_fmt_from_name("y8"), 8);
    EXPECT_EQ(pix_fmt_from_name("gray8"), 8);
    EXPECT_EQ(pix_fmt_from_name("y16be"), 29);
    EXPECT_EQ(pix_fmt_from_name("gray8a"), 56);
    EXPECT_EQ(pix_fmt_from_name("yf32le"), 183);
    EXPECT_EQ(pix_fmt_from_name("y32be"), 250);
    EXPECT_EQ(pix_fmt_from_name("yuv420p10"), 62);
    EXPECT_EQ(pix_fmt_from_name("p010"), 158);
    EXPECT_EQ(pix_fmt_from_name("y16"), 30);
    EXPECT_EQ(pix_fmt_from_name("yf32"), 183);
    // Matching is exact: case and a trailing space matter, a mere prefix such as "gray1" is not
    // enough, a bare "le" names nothing, and the alias list "gray8,y8" is not itself a name.
    for (const char *bad : {"", "nosuch", "gray1", "le", "YUV420P", "yuv420p ", "gray8,y8", "y"})
        EXPECT_EQ(pix_fmt_from_name(bad), PIX_FMT_NONE) << bad;
    EXPECT_EQ(pix_fmt_from_name(nullptr), PIX_FMT_NONE);
    for (int bad : {-1, -100, int{PIX_FMT_NB}, 1000}) {
        EXPECT_EQ(pix_fmt_desc_get(bad), nullptr);
        EXPECT_EQ(pix_fmt_name(bad), nullptr);
        EXPECT_EQ(pix_fmt_swap_endianness(bad), PIX_FMT_NONE);
        EXPECT_EQ(av_pix_fmt_count_planes(bad), -EINVAL);
        int w = 9, h = 9;
        EXPECT_EQ(chroma_sub_sample(bad, &w, &h), -ENOSYS);
    }
}

TEST(PixelFormatLookup, SwapEndianness)
{
    EXPECT_EQ(pix_fmt_swap_endianness(30), 29);
    EXPECT_EQ(pix_fmt_swap_endianness(29), 30);
    EXPECT_EQ(pix_fmt_swap_endianness(0), PIX_FMT_NONE);
    EXPECT_EQ(pix_fmt_swap_endianness(PIX_FMT_YUV444P12MSBLE), PIX_FMT_YUV444P12MSBBE);
    // Names ending in "le"/"be" that have no twin.
    EXPECT_EQ(pix_fmt_swap_endianness(PIX_FMT_MEDIACODEC), PIX_FMT_NONE);
    // Each pair adds two to the count, so an odd total would mean that some format names a twin
    // that does not point back.
    int pairs = 0;
    for (int i = 0; i < PIX_FMT_NB; i++)
        pairs += pix_fmt_swap_endianness(i) >= 0;
    EXPECT_EQ(pairs % 2, 0);
}

TEST(PixelFormatQueries, PlanesAndSubsampling)
{
    EXPECT_EQ(av_pix_fmt_count_planes(PIX_FMT_YUYV422), 1);
    EXPECT_EQ(av_pix_fmt_count_planes(PIX_FMT_NV12), 2);
    EXPECT_EQ(av_pix_fmt_count_planes(PIX_FMT_YUV420P), 3);
    EXPECT_EQ(av_pix_fmt_count_planes(PIX_FMT_YUVA420P), 4);
    // The palette is not counted as a plane, although it has its own pointer in data[1].
    EXPECT_EQ(av_pix_fmt_count_planes(PIX_FMT_PAL8), 1);
    EXPECT_EQ(av_pix_fmt_count_planes(PIX_FMT_DRM_PRIME), 0);
    // The starting -1 is not a possible shift, so an output that was not written is noticed.
    int w = -1, h = -1;
    EXPECT_EQ(chroma_sub_sample(PIX_FMT_YUV410P, &w, &h), 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(chroma_sub_sample(PIX_FMT_YUV440P, &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 1);
}

TEST(PixelFormatQueries, BitsPerPixel)
{
    struct Case {
        int fmt, bits, padded;
    };
    // Chroma counts by its share per pixel. For yuv420p that is 8 + (8 + 8) / 4 = 12, and for
    // yuv410p 8 + 16 / 16 = 9. The padded figure takes the stored size instead of the used bits:
    // p010le has 10 + 20 / 4 = 15 used bits but 16 + 32 / 4 = 24 stored. rgb0 uses 24 bits and
    // stores 32, because its fourth byte holds no component.
    const Case cases[] = {
        {PIX_FMT_YUV420P, 12, 12},   {PIX_FMT_YUV422P, 16, 16},
        {PIX_FMT_YUV444P, 24, 24},   {PIX_FMT_YUV410P, 9, 9},
        {PIX_FMT_YUYV422, 16, 16},   {PIX_FMT_UYYVYY411, 12, 12},
        {PIX_FMT_RGB24, 24, 24},     {PIX_FMT_RGB0, 24, 32},
        {PIX_FMT_RGBA, 32, 32},      {PIX_FMT_RGB565LE, 16, 16},
        {PIX_FMT_RGB555BE, 15, 16},  {PIX_FMT_MONOB, 1, 1},
        {PIX_FMT_BGR4, 4, 4},        {PIX_FMT_BGR8, 8, 8},
        {PIX_FMT_PAL8, 8, 8},        {PIX_FMT_NV12, 12, 12},
        {PIX_FMT_P010LE, 15, 24},    {PIX_FMT_YUV420P10LE, 15, 24},
        {PIX_FMT_GRAY16BE, 16, 16},  {PIX_FMT_YA8, 16, 16},
        {PIX_FMT_BAYER_BGGR8, 8, 8}, {PIX_FMT_BAYER_RGGB16LE, 16, 16},
        {PIX_FMT_X2RGB10LE, 30, 32}, {PIX_FMT_XYZ12LE, 36, 48},
        {PIX_FMT_RGBF32LE, 96, 96},  {PIX_FMT_Y210LE, 20, 32},
        {PIX_FMT_XV30LE, 30, 32},    {PIX_FMT_SAND128, 12, 12},
        {PIX_FMT_SAND64_10, 15, 24}, {PIX_FMT_CUDA, 0, 0},
    };
    for (const Case &c : cases) {
        const PixelFormatDescriptor *d = pix_fmt_desc_get(c.fmt);
        EXPECT_EQ(bits_per_pixel(d), c.bits) << d->name;
        EXPECT_EQ(padded_bits_per_pixel(d), c.padded) << d->name;
    }
    EXPECT_EQ(bits_per_pixel(nullptr), 0);
}

TEST(PixelFormatQueries, ListingLine)
{
    char line[64];
    // The return value is the text length without the closing zero, here 30, and the last column
    // is the 12 bits per pixel used.
    EXPECT_EQ(pix_fmt_listing_line(pix_fmt_desc_get(PIX_FMT_YUV420P), line, sizeof line), 30);
    EXPECT_STREQ(line, "yuv420p           3         12");
    EXPECT_EQ(pix_fmt_listing_line(nullptr, line, sizeof line), -EINVAL);
    EXPECT_STREQ(PIX_FMT_LISTING_HEADER, "name nb_components nb_bits");
}

// ---- the loss model ----

TEST(PixelFormatLoss, SameFormatLosesNothing)
{
    // A format matches itself even if it is a hardware format, for which a comparison with another
    // format is refused below.
    for (int i = 0; i < PIX_FMT_NB; i++)
        EXPECT_EQ(pix_fmt_loss(i, i, 1), 0) << pix_fmt_name(i);
    EXPECT_LT(pix_fmt_loss(-1, -1, 0), 0);
    EXPECT_EQ(pix_fmt_loss(PIX_FMT_YUV420P, -1, 0), -EINVAL);
    EXPECT_EQ(pix_fmt_loss(PIX_FMT_NB, PIX_FMT_YUV420P, 0), -EINVAL);
    EXPECT_EQ(pix_fmt_loss(PIX_FMT_CUDA, PIX_FMT_VAAPI, 0), -EINVAL);
    EXPECT_EQ(pix_fmt_loss(PIX_FMT_YUV420P, PIX_FMT_DRM_PRIME, 0), -EINVAL);
}

TEST(PixelFormatLoss, LossBits)
{
    struct Case {
        int dst, src, has_alpha, loss;
    };
    // Loss has a direction: going from yuv444p to yuv420p loses resolution, and the way back
    // reports excess resolution. Alpha is reported only if has_alpha says that the source's alpha
    // matters. Gray to pal8 loses nothing because 256 grey levels fit into 256 entries, while
    // rgb24 must be reduced to them.
    const Case cases[] = {
        {PIX_FMT_YUV420P, PIX_FMT_YUV444P, 0, LOSS_RESOLUTION},
        {PIX_FMT_YUV444P, PIX_FMT_YUV420P, 0, LOSS_EXCESS_RESOLUTION},
        {PIX_FMT_YUV420P, PIX_FMT_YUV420P10LE, 0, LOSS_DEPTH},
        {PIX_FMT_YUV420P10LE, PIX_FMT_YUV420P, 0, LOSS_EXCESS_DEPTH},
        {PIX_FMT_GRAY, PIX_FMT_YUV444P, 0, LOSS_COLORSPACE | LOSS_CHROMA},
        {PIX_FMT_RGB24, PIX_FMT_GRAY, 0, 0},
        {PIX_FMT_RGB24, PIX_FMT_RGBA, 1, LOSS_ALPHA},
        {PIX_FMT_RGB24, PIX_FMT_RGBA, 0, 0},
        {PIX_FMT_YUV420P, PIX_FMT_YUVJ420P, 0, LOSS_COLORSPACE},
        {PIX_FMT_YUVJ420P, PIX_FMT_YUV420P, 0, 0},
        {PIX_FMT_PAL8, PIX_FMT_RGB24, 0, LOSS_DEPTH | LOSS_COLORQUANT},
        {PIX_FMT_PAL8, PIX_FMT_GRAY, 0, 0},
        {PIX_FMT_PAL8, PIX_FMT_YA8, 1, LOSS_DEPTH | LOSS_COLORQUANT},
        {PIX_FMT_RGB24, PIX_FMT_XYZ12LE, 0, LOSS_DEPTH | LOSS_COLORSPACE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pix_fmt_loss(c.dst, c.src, c.has_alpha), c.loss)
            << pix_fmt_name(c.src) << " -> " << pix_fmt_name(c.dst);
}

TEST(PixelFormatLoss, BestOf2)
{
    // loss is both input and output: on entry it holds the loss bits the caller accepts, on return
    // those of the chosen format. It must be set again before each call that passes it, or the
    // last result would count as accepted.
    int loss = 0;
    // 4:2:0 and 4:2:2 score the same from 4:4:4; the smaller one wins.
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_YUV422P, PIX_FMT_YUV420P, PIX_FMT_YUV444P, 0, &loss),
              PIX_FMT_YUV420P);
    EXPECT_EQ(loss, LOSS_RESOLUTION);
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_YUV420P, PIX_FMT_YUV422P, PIX_FMT_YUV444P, 0, nullptr),
              PIX_FMT_YUV420P);
    loss = 0;
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_GRAY, PIX_FMT_RGB24, PIX_FMT_YUV420P, 0, &loss),
              PIX_FMT_RGB24);
    EXPECT_EQ(loss, LOSS_COLORSPACE | LOSS_EXCESS_RESOLUTION);
    // Alpha counts only when asked for.
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_RGB24, PIX_FMT_RGBA, PIX_FMT_RGBA, 0, nullptr),
              PIX_FMT_RGBA);
    // BGRA takes the place of RGBA as candidate here. A candidate equal to the source loses
    // nothing and would win whatever the alpha argument says.
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_RGB24, PIX_FMT_BGRA, PIX_FMT_RGBA, 1, nullptr),
              PIX_FMT_BGRA);
    // With alpha ignored both candidates lose nothing, and the one with fewer bits per pixel wins,
    // 24 against 32.
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_RGB24, PIX_FMT_BGRA, PIX_FMT_RGBA, 0, nullptr),
              PIX_FMT_RGB24);
    // Loss bits the caller already accepts are not held against a candidate.
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_YUV420P, PIX_FMT_YUV444P10LE, PIX_FMT_YUV444P, 0, nullptr),
              PIX_FMT_YUV444P10LE);
    // Once lost resolution is accepted, yuv420p has nothing held against it, while yuv444p10le
    // still has excess depth. This turns the result of the call above around.
    loss = LOSS_RESOLUTION;
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_YUV420P, PIX_FMT_YUV444P10LE, PIX_FMT_YUV444P, 0, &loss),
              PIX_FMT_YUV420P);
    // Accepted bits are left out of the result as well, so yuv420p reports no loss although its
    // resolution is lower.
    EXPECT_EQ(loss, 0);
    // Unknown candidates lose; two unknown candidates give none.
    EXPECT_EQ(pix_fmt_best_of_2(-1, PIX_FMT_GRAY, PIX_FMT_YUV420P, 0, nullptr), PIX_FMT_GRAY);
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_GRAY, 999, PIX_FMT_YUV420P, 0, nullptr), PIX_FMT_GRAY);
    EXPECT_EQ(pix_fmt_best_of_2(-1, 999, PIX_FMT_YUV420P, 0, nullptr), PIX_FMT_NONE);
    // Ties fall to the first candidate.
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_NV12, PIX_FMT_YUV420P, PIX_FMT_YUV420P10LE, 0, nullptr),
              PIX_FMT_NV12);
    EXPECT_EQ(pix_fmt_best_of_2(PIX_FMT_YUV420P, PIX_FMT_NV12, PIX_FMT_YUV420P10LE, 0, nullptr),
              PIX_FMT_YUV420P);
}

// ---- row readers and writers ----

// Formats whose components are not separate samples: Bayer components are the shares of one
// mosaic sample; uyyvyy411's luma is not evenly spaced, so its steps are averages.
bool has_separate_samples(const PixelFormatDescriptor &d, int fmt)
{
    return !(d.flags & (PIXFMT_FLAG_HWACCEL | PIXFMT_FLAG_BAYER)) && fmt != PIX_FMT_UYYVYY411;
}

// Bit positions, within a period of the plane, that each component's samples occupy.
TEST(PixelFormatRows, ComponentsOfAPlaneNeverShareBits)
{
    for (int i = 0; i < PIX_FMT_NB; i++) {
        const PixelFormatDescriptor &d = desc_of(i);
        if (!has_separate_samples(d, i))
            continue;
        SCOPED_TRACE(d.name);
        for (int plane = 0; plane < 4; plane++) {
            // The common period is the least common multiple of the steps in this plane. In
            // yuyv422 luma steps by 2 and chroma by 4, so the layout repeats every 4 bytes. For
            // bitstream formats the unit is bits.
            int period = 1;
            for (int c = 0; c < d.nb_components; c++)
                if (d.comp[c].plane == plane)
                    period = std::lcm(period, d.comp[c].step);
            const int samples_per_row = 8 * 8 * period; // room for 8 periods in bytes or bits
            std::vector<uint8_t> buf(samples_per_row * 4 + 64, 0);
            // One entry per bit of the buffer, holding the component that claimed it; 0xFF means
            // the bit is still free.
            std::vector<uint8_t> owner_bits(buf.size() * 8, 0xFF);
            for (int c = 0; c < d.nb_components; c++) {
                if (d.comp[c].plane != plane)
                    continue;
                // Write all ones for this component only and see which bits turned on.
                std::vector<uint8_t> data(buf.size(), 0);
                // All four pointers lead to the same buffer. Only one plane is examined at a time,
                // so whichever pointer the writer picks, the result lands in data.
                uint8_t *planes[4] = {data.data(), data.data(), data.data(), data.data()};
                const int ls[4] = {0, 0, 0, 0};
                // Every component gets as many samples as fill 8 periods, so all of them cover the
                // same stretch. In yuyv422 that is 16 luma samples and 8 of each chroma.
                const int n = 8 * period / d.comp[c].step;
                // The values have all 32 bits set, whatever the depth, so a writer that does not
                // cut them to the field would spill into neighbouring bits.
                std::vector<uint32_t> ones(n, 0xFFFFFFFFu);
                write_image_line2(ones.data(), planes, ls, &d, 0, 0, c, n, 4);
                int set = 0;
                for (size_t bit = 0; bit < data.size() * 8; bit++) {
                    if (!((data[bit / 8] >> (bit % 8)) & 1))
                        continue;
                    set++;
                    EXPECT_EQ(owner_bits[bit], 0xFF) << "component " << c << " bit " << bit;
                    owner_bits[bit] = static_cast<uint8_t>(c);
                }
                // The owner check finds overlap between components. This count finds samples of
                // one component that overlap each other or lose bits: 16 luma samples of 8 bits
                // must set exactly 128.
                EXPECT_EQ(set, n * d.comp[c].depth) << "component " << c;
            }
        }
    }
}

TEST(PixelFormatRows, WrittenRowsReadBack)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    constexpr int W = 37;
    for (int i = 0; i < PIX_FMT_NB; i++) {
        const PixelFormatDescriptor &d = desc_of(i);
        if (!has_separate_samples(d, i))
            continue;
        SCOPED_TRACE(d.name);
        constexpr int ROWS = 3;
        // The widest samples, in rgba128, take 16 bytes per pixel, so 37 pixels fit with 16 bytes
        // to spare.
        constexpr int LS = 16 * W + 16;
        std::vector<uint8_t> mem[4];
        uint8_t *data[4];
        const int ls[4] = {LS, LS, LS, LS};
        for (int p = 0; p < 4; p++) {
            mem[p].assign(static_cast<size_t>(LS) * ROWS, 0);
            data[p] = mem[p].data();
        }
        std::vector<std::vector<uint32_t>> want(d.nb_components);
        for (int c = 0; c < d.nb_components; c++) {
            // Shifting a 32-bit one by 32 is undefined in C++, so the full-depth float and integer
            // formats get their mask directly.
            const uint64_t mask = d.comp[c].depth >= 32 ? 0xFFFFFFFFu : (1u << d.comp[c].depth) - 1;
            want[c].resize(W);
            for (uint32_t &v : want[c])
                v = static_cast<uint32_t>(rng() & mask);
            // Every component goes to the middle one of three rows before anything is read back.
            // Components packed into one word therefore have to keep each other's bits, and the
            // rows above and below act as guards.
            write_image_line2(want[c].data(), data, ls, &d, 0, 1, c, W, 4);
        }
        // Later components did not disturb earlier ones, and a window read matches.
        for (int c = 0; c < d.nb_components; c++) {
            std::vector<uint32_t> got(W);
            read_image_line2(got.data(), data, ls, &d, 0, 1, c, W, 0, 4);
            EXPECT_EQ(got, want[c]) << "component " << c;
            std::vector<uint32_t> part(5);
            // The second read starts at pixel 3, which in bit-packed formats lies inside a byte,
            // and must give the same values as the full read from there on.
            read_image_line2(part.data(), data, ls, &d, 3, 1, c, 5, 0, 4);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), want[c].begin() + 3)) << c;
        }
        // Rows other than the written one stay clear.
        for (int p = 0; p < 4; p++) {
            for (int x = 0; x < LS; x++) {
                EXPECT_EQ(mem[p][x], 0);
                EXPECT_EQ(mem[p][2 * LS + x], 0);
            }
        }
    }
}

TEST(PixelFormatRows, KnownBytes)
{
    // rgb565le: red 0x1F, green 0, blue 0 is 0xF800 little-endian.
    uint8_t px[4] = {};
    uint8_t *data[4] = {px, nullptr, nullptr, nullptr};
    const int ls[4] = {4, 0, 0, 0};
    const uint16_t red[1] = {0x1F};
    // Red is component 0 and has the top 5 of 16 bits: 0x1F << 11 is 0xF800, stored low byte
    // first.
    write_image_line(red, data, ls, pix_fmt_desc_get(PIX_FMT_RGB565LE), 0, 0, 0, 1);
    EXPECT_EQ(px[0], 0x00);
    EXPECT_EQ(px[1], 0xF8);
    // gray16be stores the high byte first.
    const uint16_t grey[1] = {0x1234};
    // The sample is written at x = 1, so it lands in bytes 2 and 3 and leaves the rgb565 pixel
    // alone.
    write_image_line(grey, data, ls, pix_fmt_desc_get(PIX_FMT_GRAY16BE), 1, 0, 0, 1);
    EXPECT_EQ(px[2], 0x12);
    EXPECT_EQ(px[3], 0x34);
    // monob: the first pixel is the most significant bit.
    uint8_t bits[1] = {0x80};
    uint8_t *mono[4] = {bits, nullptr, nullptr, nullptr};
    uint16_t out[8];
    read_image_line(out, mono, ls, pix_fmt_desc_get(PIX_FMT_MONOB), 0, 0, 0, 8, 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    // p010le keeps its 10 bits at the top of each word.
    uint8_t word[2] = {0xC0, 0xFF};
    uint8_t *p010[4] = {word, nullptr, nullptr, nullptr};
    // The bytes C0 FF form the word 0xFFC0, and shifting it down by 6 leaves 0x3FF.
    read_image_line(out, p010, ls, pix_fmt_desc_get(PIX_FMT_P010LE), 0, 0, 0, 1, 0);
    EXPECT_EQ(out[0], 0x3FF);
}

// Bit fields land where the format's word layout puts them.
TEST(PixelFormatRows, BitFieldsOfPackedWords)
{
    struct Case {
        int fmt, comp;
        uint32_t value;
        uint8_t bytes[4];
    };
    // The expected bytes follow from the word. In x2rgb10le red occupies bits 20 to 29, so 0x3FF
    // becomes 0x3FF00000, stored as 00 00 F0 3F; the big-endian twin stores the same word the
    // other way round. In v30xbe component 1 occupies bits 2 to 11, giving 0x00000FFC and the
    // bytes 00 00 0F FC.
    const Case cases[] = {
        {PIX_FMT_X2RGB10LE, 0, 0x3FF, {0x00, 0x00, 0xF0, 0x3F}},
        {PIX_FMT_X2RGB10BE, 0, 0x3FF, {0x3F, 0xF0, 0x00, 0x00}},
        {PIX_FMT_X2BGR10LE, 2, 0x3FF, {0x00, 0x00, 0xF0, 0x3F}},
        {PIX_FMT_XV30LE, 0, 0x3FF, {0x00, 0xFC, 0x0F, 0x00}},
        {PIX_FMT_XV30BE, 2, 0x3FF, {0x3F, 0xF0, 0x00, 0x00}},
        {PIX_FMT_V30XLE, 2, 0x3FF, {0x00, 0x00, 0xC0, 0xFF}},
        {PIX_FMT_V30XBE, 1, 0x3FF, {0x00, 0x00, 0x0F, 0xFC}},
        {PIX_FMT_RGB555LE, 0, 0x1F, {0x00, 0x7C}},
        {PIX_FMT_BGR565BE, 2, 0x1F, {0xF8, 0x00}},
        {PIX_FMT_RGB444BE, 1, 0xF, {0x00, 0xF0}},
        {PIX_FMT_BGR8, 2, 3, {0xC0}},
        {PIX_FMT_RGB8, 0, 7, {0xE0}},
    };
    for (const Case &c : cases) {
        const PixelFormatDescriptor *d = pix_fmt_desc_get(c.fmt);
        uint8_t px[4] = {};
        uint8_t *data[4] = {px, nullptr, nullptr, nullptr};
        const int ls[4] = {4, 0, 0, 0};
        write_image_line2(&c.value, data, ls, d, 0, 0, c.comp, 1, 4);
        // All four bytes are compared even for one- and two-byte formats. The bytes a case does
        // not list are zero, so writing past the pixel fails too.
        EXPECT_EQ(0, memcmp(px, c.bytes, 4)) << d->name;
    }
}

TEST(PixelFormatRows, PaletteLookup)
{
    uint8_t index[2] = {1, 0};
    uint32_t pal[256] = {};
    pal[1] = 0x80112233; // alpha 0x80, red 0x11, green 0x22, blue 0x33
    uint8_t *data[4] = {index, reinterpret_cast<uint8_t *>(pal), nullptr, nullptr};
    const int ls[4] = {2, 0, 0, 0};
    const PixelFormatDescriptor *pal8 = pix_fmt_desc_get(PIX_FMT_PAL8);
    uint16_t out[2];
    read_image_line(out, data, ls, pal8, 0, 0, 0, 2, 0);
    EXPECT_EQ(out[0], 1);
    // With a last argument of 0 the reader returns the index itself. A value k from 1 to 4 returns
    // byte k - 1 of the palette entry instead, and 0x80112233 lies in memory as 33 22 11 80, so
    // the order is blue, green, red, alpha. The first array slot is only there so that k can be
    // the index.
    const uint16_t expected[5] = {0, 0x33, 0x22, 0x11, 0x80};
    for (int k = 1; k <= 4; k++) {
        read_image_line(out, data, ls, pal8, 0, 0, 0, 1, k);
        EXPECT_EQ(out[0], expected[k]) << k;
    }
}

TEST(PixelFormatRows, UnusableArgumentsTouchNothing)
{
    uint16_t out[4] = {7, 7, 7, 7};
    uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t *data[4] = {px, px, px, px};
    const int ls[4] = {8, 8, 8, 8};
    // Each call has one unusable argument: no descriptor, a hardware format, a component gray does
    // not have, a width of 0, and an element size of 3. The sevens in out must survive all of
    // them.
    read_image_line(out, data, ls, nullptr, 0, 0, 0, 4, 0);
    read_image_line(out, data, ls, pix_fmt_desc_get(PIX_FMT_CUDA), 0, 0, 0, 4, 0);
    read_image_line(out, data, ls, pix_fmt_desc_get(PIX_FMT_GRAY), 0, 0, 1, 4, 0);
    read_image_line(out, data, ls, pix_fmt_desc_get(PIX_FMT_GRAY), 0, 0, 0, 0, 0);
    read_image_line2(out, data, ls, pix_fmt_desc_get(PIX_FMT_GRAY), 0, 0, 0, 1, 0, 3);
    EXPECT_EQ(out[0], 7);
    // The writer refuses a negative component too; out still holds sevens here, so a write would
    // have changed the 1 in px[0].
    write_image_line(out, data, ls, pix_fmt_desc_get(PIX_FMT_GRAY), 0, 0, -1, 4);
    EXPECT_EQ(px[0], 1);
}

} // namespace

// Which pixel formats the scaling library reads and writes, and how each one is presented to the
// conversion paths.
#pragma once

struct PixelFormatDescriptor;

namespace zm::detail {

enum class ColorModel { Yuv, Rgb, Gray };

// How the components of a format are stored once taken apart into planes.
enum class SampleKind { Word, Half, Float, Byte };

struct FormatTraits {
    int fmt;
    const PixelFormatDescriptor *desc;
    ColorModel model;
    bool alpha;
    bool paletted;
    bool inverted;   // monow: 0 is white
    int depth;       // the deepest colour component
    int log2_w, log2_h;
    SampleKind kind; // how the general path stores the planes
    // zimg reads and writes the frame's planes in place: one plane per component, native
    // endianness, no shift or padding.
    bool zimg_native;
    bool full_range; // the range the format implies when the frame does not say
};

// Fills *traits for reading (is_output false) or writing `fmt`. On refusal returns a negative
// error code and sets *why to a message fragment naming the reason.
int format_traits(int fmt, bool is_output, FormatTraits *traits, const char **why);

// The planar format the sand format `fmt` is de-tiled into, or -1 when not sand or unsupported.
int sand_planar_format(int fmt);

} // namespace zm::detail

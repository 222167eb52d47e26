// Plane geometry of the pixel formats whose planes are arrays of whole-byte pixels, which the
// geometric filters (flip, crop, pad, transpose, stack, overlay) move as bytes.
#pragma once
#include <cstdint>

#include "filter/filter.h"
#include "util/pixfmt/pixdesc.h"

struct FilterFormats;

// Plain formats: no bit-streams, palettes, hardware or column tiling, and no plane mixing
// full-resolution and subsampled components (packed 4:2:2).
bool pix_fmt_is_plain(int fmt);
// Every plain format, optionally only those with equal horizontal and vertical subsampling.
FilterFormats *plain_pixel_formats(bool square_chroma);
struct PlaneGeometry {
    int planes;
    int width[4], height[4];
    int pixel_bytes[4];
    int hsub[4], vsub[4]; // log2 subsampling of each plane
};
// The geometry of a `w`x`h` picture; false for a format that is not plain.
bool plane_geometry(int fmt, int w, int h, PlaneGeometry *g);
// Fills a rectangle of `frame` with an RGBA colour (converted to the format's components; YUV
// through BT.601 limited range, or full range for yuvj and full-range frames).
void fill_rect_rgba(Frame *frame, int x, int y, int w, int h, const uint8_t rgba[4]);
// The component values of an RGBA colour in `fmt` (scaled to the component depths).
void rgba_to_components(int fmt, int range, const uint8_t rgba[4], int values[4]);

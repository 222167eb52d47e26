// One zimg filter graph converting a band of the destination picture, with its scratch memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scale/format_map.h"

struct zimg_filter_graph;

namespace zm::detail {

// Colour planes in component order (Y U V or R G B), the alpha plane always at index 3.
struct ImagePlanes {
    uint8_t *data[4];
    ptrdiff_t stride[4];
};

// One side of a conversion as zimg sees it.
struct ZimgSide {
    ColorModel model; // Gray only when both sides are grey
    SampleKind kind;
    int depth;
    int width, height; // multiples of the subsampling
    int log2_w, log2_h;
    bool alpha;
    int matrix; // a ColorSpace value; ignored for RGB and grey
    bool full_range;
    int chroma_location; // a ChromaLocation value
};

// The source window a destination band reads: in source pixels, like zimg's active region.
struct SourceWindow {
    double left, top, width, height;
};

struct ZimgKernel {
    int filter;    // zimg_resample_filter_e
    int filter_uv;
    double param_a, param_b;
    int dither; // zimg_dither_type_e
};

class ZimgStage {
public:
    ZimgStage() = default;
    ZimgStage(const ZimgStage &) = delete;
    ZimgStage &operator=(const ZimgStage &) = delete;
    ~ZimgStage();

    // Builds the graph from `src` (window `win`) to `dst`. Returns 0 or a negative error code;
    // *why gets zimg's message on failure.
    int build(const ZimgSide &src, const SourceWindow &win, const ZimgSide &dst,
              const ZimgKernel &kernel, char *why, size_t why_size);
    // Converts: `src` holds the planes of the source as described (whole image or band),
    // `dst` the destination band's planes.
    int run(const ImagePlanes &src, const ImagePlanes &dst);

private:
    zimg_filter_graph *graph_ = nullptr;
    void *tmp_ = nullptr;
    int colours_src_ = 0, colours_dst_ = 0;
    bool alpha_src_ = false, alpha_dst_ = false;
};

// Bytes of one sample of `kind`.
int sample_bytes(SampleKind kind);

} // namespace zm::detail

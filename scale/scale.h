// Pixel-format conversion and resizing of video frames: the scaling library.
//
// A ScaleContext converts pictures of one format and size into another. The filter library uses
// it like this:
//
//     ScaleContext *sc = scale_alloc_context();          // options at their defaults
//     opt_set_dict(sc, &options);                         // "sws_flags", "threads", ...
//     dst->format = want_fmt; dst->width = w; dst->height = h;
//     scale_frame(sc, dst, src);                          // configures itself from the frames
//     ...
//     scale_free_context(&sc);
//
// The context configures itself from the first pair of frames and again whenever the source or
// destination format, size or colour properties change; while they stay the same it is reused.
// Conversion runs by the fastest path that covers the pair: a plain copy, libyuv's 8-bit kernels,
// zimg (any depth, colour matrices, the quality kernels), or the general path, which reads and
// writes any software format through the pixel descriptors and lets zimg do the arithmetic.
// Column-tiled (sand) sources are de-tiled first. Hardware formats are refused.
#pragma once

#include <cstdint>

#include "util/class.h"

struct Frame;
struct ScaleState;

// "sws_flags" values. The kernel is the lowest set kernel bit; the rest modify it.
inline constexpr int SCALE_FAST_BILINEAR = 0x1;
inline constexpr int SCALE_BILINEAR = 0x2;
inline constexpr int SCALE_BICUBIC = 0x4;
inline constexpr int SCALE_X = 0x8;
inline constexpr int SCALE_POINT = 0x10;
inline constexpr int SCALE_AREA = 0x20;
inline constexpr int SCALE_BICUBLIN = 0x40;
inline constexpr int SCALE_GAUSS = 0x80;
inline constexpr int SCALE_SINC = 0x100;
inline constexpr int SCALE_LANCZOS = 0x200;
inline constexpr int SCALE_SPLINE = 0x400;
inline constexpr int SCALE_PRINT_INFO = 0x1000;
inline constexpr int SCALE_FULL_CHR_H_INT = 0x2000;
inline constexpr int SCALE_FULL_CHR_H_INP = 0x4000;
inline constexpr int SCALE_ACCURATE_RND = 0x40000;
inline constexpr int SCALE_BITEXACT = 0x80000;
inline constexpr int SCALE_ERROR_DIFFUSION = 0x800000;
inline constexpr int SCALE_KERNEL_MASK = 0x7FF;

// "in_color_matrix"/"out_color_matrix": "auto" takes the frame's colour space.
inline constexpr int SCALE_MATRIX_AUTO = -1;

// "param0"/"param1" at this value leave the kernel's own parameter.
inline constexpr double SCALE_PARAM_DEFAULT = 123456;

// "in_range"/"out_range" use the frame colour range values; -1 ("auto") takes the frame's.
inline constexpr int SCALE_RANGE_AUTO = -1;

// Option fields are read when the context configures itself.
struct ScaleContext {
    const Class *av_class;
    int flags;              // "sws_flags"
    double param[2];        // "param0", "param1": kernel parameters (bicubic b/c, lanczos taps)
    int threads;            // "threads": slice threads, 0 = one per core (at most 16)
    int in_color_matrix;    // a ColorSpace value or SCALE_MATRIX_AUTO
    int out_color_matrix;
    int in_range;           // a ColorRange value or SCALE_RANGE_AUTO
    int out_range;
    int src_w, src_h;       // "srcw", "srch", "dstw", "dsth", "src_format", "dst_format":
    int dst_w, dst_h;       // for callers that configure by options (scale_init)
    int src_format, dst_format;
    ScaleState *state;      // the configured conversion; null until configured
};

extern const Class scale_context_class;

// A context with every option at its default, or null when memory runs out.
ScaleContext *scale_alloc_context();
// Frees the context and its threads and sets *ctx to null.
void scale_free_context(ScaleContext **ctx);

// Configures from the "srcw"... "dst_format" options (colour properties from the options, or
// their defaults). 0 or a negative error code with a message naming what was refused.
int scale_init(ScaleContext *ctx);

// Configures for converting frames like `src` into frames like `dst` (format, size, colour
// space, range, chroma location; `dst` needs no buffers). A no-op when already configured so.
int scale_config_frames(ScaleContext *ctx, const Frame *dst, const Frame *src);

// Converts the whole picture of `src` into `dst`. `dst` carries the wanted format and size;
// without buffers it gets them from the context's pool (laid out as frame_get_buffer would), so
// that a steady run allocates nothing; a frame still held keeps its buffers. Properties are copied from `src`, with
// the destination's colour space and range. Returns 0 or a negative error code.
int scale_frame(ScaleContext *ctx, Frame *dst, const Frame *src);

// Slice interface: after scale_frame_start, the source picture arrives as horizontal slices in
// order (`src` holds the whole picture's planes; rows slice_y..slice_y+slice_h-1 are valid).
// Each call returns the number of destination rows completed so far (all of them after the last
// slice), or a negative error code. Slices must start on a multiple of the source's vertical
// chroma subsampling.
int scale_frame_start(ScaleContext *ctx, Frame *dst, const Frame *src);
int scale_send_slice(ScaleContext *ctx, int slice_y, int slice_h);
void scale_frame_end(ScaleContext *ctx);

// 1 when `fmt` can be read (is_output 0) or written (1), else 0.
int scale_is_supported(int fmt, int is_output);

// Name of the path the configured conversion takes ("copy", "libyuv", "zimg", "general"), or
// null when not configured.
const char *scale_path_name(const ScaleContext *ctx);

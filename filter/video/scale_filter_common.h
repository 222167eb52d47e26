// What "scale" and "zscale" share over the scaling library: opening its context from the
// filter's options, the format lists, the per-frame conversion.
#pragma once
#include "filter/filter.h"
#include "filter/video/scale_size.h"

struct ScaleContext;

// Option texts for the library's context; null (or SCALE_PARAM_DEFAULT) leaves its value.
struct ScaleLibrarySettings {
    const char *flags; // "sws_flags"
    const char *in_color_matrix, *out_color_matrix;
    const char *in_range, *out_range;
    double param0, param1;
};

// Sets up the library context *sc (allocated when null; the caller frees it) from `set` with
// the filter's thread count. Refused values are logged on `ctx` by option name.
int scale_filter_open_library(FilterContext *ctx, const ScaleLibrarySettings &set, ScaleContext **sc);

// A "size" text (null: none) replaces the "w" and "h" options of the filter's `priv`.
int scale_filter_apply_size(FilterContext *ctx, void *priv, const char *size);

// Input: every format the library reads, any colour space and range. Output: every format it
// writes, the forced output matrix and range or any.
int scale_filter_query(const ScaleContext *sc, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out);

// Sets the output link's size and aspect ratio from `req`; *passthrough tells whether frames can
// pass unchanged (same size, format and colour properties, nothing forced). `flags` is logged.
int scale_filter_config_output(FilterLink *out, const ScaleContext *sc, const ScaleSizeRequest &req,
                               const char *flags, bool *passthrough);

// Sends `frame` (taken) on, converted into a new frame of the output link's format and size
// unless it can pass unchanged.
int scale_filter_frame(ScaleContext *sc, bool passthrough, FilterLink *out, Frame *frame);

// What "scale" and "zscale" share over the scaling library: opening its context from the
// filter's options, the format lists, the per-frame conversion.
#pragma once
#include "filter/filter.h"

struct ScaleContext;

// Option texts for the library's context; null leaves the library's default.
struct ScaleLibrarySettings {
    const char *flags; // "sws_flags"
    const char *in_color_matrix, *out_color_matrix;
    const char *in_range, *out_range;
    double param0, param1;
};

// A library context set up from `set` with the filter's thread count. Refused values are
// logged on `ctx` by option name.
int scale_filter_open_library(FilterContext *ctx, const ScaleLibrarySettings &set, ScaleContext **sc);

// Input: every format the library reads, any colour space and range. Output: every format it
// writes, the forced output matrix and range or any.
int scale_filter_query(const ScaleContext *sc, FilterFormatsConfig **cfg_in, FilterFormatsConfig **cfg_out);

// True when frames can pass unchanged (same size, format and colour properties, nothing forced).
bool scale_filter_is_identity(const ScaleContext *sc, const FilterLink *in, const FilterLink *out);

void scale_filter_log_config(FilterContext *ctx, const FilterLink *in, const FilterLink *out, const char *flags);

// Converts `frame` (taken) into a new frame of the output link's format and size and sends it.
int scale_filter_convert(ScaleContext *sc, FilterLink *out, Frame *frame);

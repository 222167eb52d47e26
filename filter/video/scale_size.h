// The output size of the resizing filters ("scale", "zscale"): "w"/"h" expressions over the
// input's geometry, negative values that keep the aspect ratio, and the original-aspect rules.
#pragma once
#include "filter/filter.h"

enum ScaleAspectRule : int {
    SCALE_ASPECT_DISABLE = 0,
    SCALE_ASPECT_DECREASE = 1,
    SCALE_ASPECT_INCREASE = 2,
};

struct ScaleSizeRequest {
    const char *w_expr;
    const char *h_expr;
    int aspect_rule;    // a ScaleAspectRule
    int divisible_by;   // with an aspect rule: both sides rounded to a multiple of it
};

// Evaluates the output size for input link `in` and output format `out_format` into *w, *h.
// 0 or a negative error code, with a message on `ctx` naming what failed.
int scale_eval_size(FilterContext *ctx, const FilterLink *in, int out_format,
                    const ScaleSizeRequest &req, int *w, int *h);

// The output sample aspect ratio that keeps the input's display aspect ratio.
Rational scale_output_sar(const FilterLink *in, int out_w, int out_h);

// Channel remixing by matrix: the standard downmix and upmix coefficients between native
// layouts, and applying a matrix to planar samples.
#pragma once

#include "util/audio/channel_layout.h"

namespace zm::detail {

struct MixLevels {
    double center, surround, lfe;
    int encoding;   // MatrixEncoding
    double volume;  // applied to every coefficient
    double maxval;  // largest row sum of magnitudes allowed; 0 = no limit
};

// Fills matrix[out][in] (row stride `stride`) for converting `in` to `out`. Layouts of
// unspecified order are taken as the default layout of their count. -EINVAL for layouts that
// cannot be mixed (custom orders with different channels).
int build_mix_matrix(const ChannelLayout *in, const ChannelLayout *out, const MixLevels &levels,
                     double *matrix, int stride);

// True when the matrix is the identity (same channel count, ones on the diagonal only).
bool matrix_is_identity(const double *matrix, int stride, int in_ch, int out_ch);

// out[o][i] = sum_c m[o][c] * in[c][i] for n samples.
template <typename T>
void apply_matrix(T *const *out, int out_ch, const T *const *in, int in_ch, const double *matrix,
                  int stride, int n);

} // namespace zm::detail

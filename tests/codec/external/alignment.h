// Lining up two decodes of the same sound whose priming differs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zm::test {

// The shift d in [-range, range] (in samples of `channels` channels) for which got[i + d]
// matches ref[i] best (least squared difference over the overlap, within ref's first 2048
// samples: enough to tell, and quick).
inline int best_offset(const std::vector<float> &ref, const std::vector<float> &got, int channels,
                       int range)
{
    int best = 0;
    double best_err = -1;
    for (int d = -range; d <= range; d++) {
        double err = 0;
        size_t n = 0;
        const size_t span = std::min(ref.size(), size_t(2048) * channels);
        for (size_t i = 0; i < span; i++) {
            const long j = long(i) + long(d) * channels;
            if (j < 0 || size_t(j) >= got.size())
                continue;
            const double e = double(ref[i]) - got[size_t(j)];
            err += e * e;
            n++;
        }
        if (n < span / 2)
            continue;
        err /= double(n);
        if (best_err < 0 || err < best_err)
            best_err = err, best = d;
    }
    return best;
}

} // namespace zm::test

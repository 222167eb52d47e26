// The energy of one frequency in one channel of interleaved samples (Goertzel): tests that give
// each channel a tone of its own find out where each channel went.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace zm::test {

inline double tone_power(const std::vector<float> &samples, int channels, int ch, double freq,
                         int rate)
{
    const double k = 2 * std::cos(2 * M_PI * freq / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = size_t(ch); i < samples.size(); i += size_t(channels)) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

} // namespace zm::test

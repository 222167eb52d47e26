#include "util/display_matrix.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kFixed16 = 65536.0;
constexpr int32_t kFixed30One = 1 << 30;

int32_t fixed16(double v)
{
    return int32_t(std::lround(v * kFixed16));
}

} // namespace

bool display_matrix_make(int32_t m[9], double degrees, bool hflip, bool vflip)
{
    if (!std::isfinite(degrees))
        return false;
    double r = degrees * M_PI / 180.0;
    double c = std::cos(r), s = std::sin(r);
    int32_t out[9] = {fixed16(c), fixed16(-s), 0, fixed16(s), fixed16(c), 0, 0, 0, kFixed30One};
    // Mirroring negates the column of the mirrored axis.
    if (hflip)
        out[0] = -out[0], out[3] = -out[3], out[6] = -out[6];
    if (vflip)
        out[1] = -out[1], out[4] = -out[4], out[7] = -out[7];
    memcpy(m, out, sizeof out);
    return true;
}

double display_matrix_rotation(const int32_t m[9], bool *hflip)
{
    const double a = m[0], b = m[1], c = m[3], d = m[4];
    *hflip = a * d - b * c < 0;
    // A mirror negated the first column; undo it before reading the angle.
    const double sign = *hflip ? -1.0 : 1.0;
    const double degrees = std::atan2(sign * c, sign * a) * 180.0 / M_PI;
    return degrees == 0 ? 0.0 : degrees; // no "-0"
}

void display_matrix_to_bytes(const int32_t m[9], uint8_t out[DISPLAY_MATRIX_SIZE])
{
    for (int i = 0; i < 9; i++)
        for (int k = 0; k < 4; k++)
            out[4 * i + k] = uint8_t(uint32_t(m[i]) >> (8 * k));
}

void display_matrix_from_bytes(const uint8_t in[DISPLAY_MATRIX_SIZE], int32_t m[9])
{
    for (int i = 0; i < 9; i++)
        m[i] = int32_t(uint32_t(in[4 * i]) | uint32_t(in[4 * i + 1]) << 8 |
                       uint32_t(in[4 * i + 2]) << 16 | uint32_t(in[4 * i + 3]) << 24);
}

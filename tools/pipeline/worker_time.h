// Clock and timestamp arithmetic the workers share: the monotonic wall clock of the run, and
// sums and conversions that saturate instead of overflowing on hostile timestamps.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

#include "util/rational.h"
#include "util/timestamp.h"

// Monotonic microseconds.
inline int64_t wallclock_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

inline int64_t add_saturated(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Truncates toward zero; NaN gives 0, values beyond the range give its ends.
inline int64_t saturate_to_int64(double v)
{
    constexpr double kLimit = 9.2233720368547758e18; // 2^63
    if (std::isnan(v))
        return 0;
    if (v >= kLimit)
        return INT64_MAX;
    if (v <= -kLimit)
        return INT64_MIN;
    return int64_t(v);
}

inline int64_t sub_saturated(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

inline bool same_valid_tb(Rational a, Rational b)
{
    return a.num == b.num && a.den == b.den && a.num > 0 && a.den > 0;
}

// rescale_q without the arithmetic when both time bases are the same, as they mostly are in
// stream copy; a valid time base maps a value onto itself.
inline int64_t rescale_q_same(int64_t ts, Rational from, Rational to)
{
    return same_valid_tb(from, to) ? ts : rescale_q(ts, from, to);
}

// compare_ts, comparing directly when both time bases are the same.
inline int compare_ts_same(int64_t a, Rational tb_a, int64_t b, Rational tb_b)
{
    if (same_valid_tb(tb_a, tb_b))
        return a < b ? -1 : (a > b ? 1 : 0);
    return compare_ts(a, tb_a, b, tb_b);
}

// End of a packet (dts + duration) in microseconds: the time flow control and the report count
// by. NOPTS without a dts or when the sum overflows.
inline int64_t packet_end_us(int64_t dts, int64_t duration, Rational tb)
{
    int64_t end;
    if (dts == NOPTS || __builtin_add_overflow(dts, duration, &end))
        return NOPTS;
    return rescale_q_rnd(end, tb, TIME_BASE_Q, ROUND_NEAR_INF);
}

// A packet's time in microseconds: its dts, else its pts; NOPTS without either. The muxer's
// stand-in for the demuxer's estimate when a packet carries none.
inline int64_t packet_time_us(int64_t dts, int64_t pts, Rational tb)
{
    const int64_t ts = dts != NOPTS ? dts : pts;
    return ts == NOPTS ? NOPTS : rescale_q(ts, tb, TIME_BASE_Q);
}

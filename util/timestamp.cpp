/*
 * Rescales, compares and advances timestamps, and writes them as text. The rescaling functions
 * lead to rescale_rnd, which sets the sign aside and leaves the division to rescale_positive;
 * INT64_MIN coming back means failure, and the functions built on top test for it where they go on
 * calculating. rescale_delta and add_stable avoid drift by counting in the unit of the frames or
 * steps and converting from that count each time. The only state kept between calls is the
 * caller's *last.
 */
#include "util/timestamp.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

bool valid_mode(int rnd)
{
    switch (rnd) {
    case ROUND_ZERO:
    case ROUND_INF:
    case ROUND_DOWN:
    case ROUND_UP:
    case ROUND_NEAR_INF: return true;
    default: return false;
    }
}

// For a negated operand the directed modes swap; the symmetric ones stay.
int mirrored(int rnd)
{
    if (rnd == ROUND_DOWN)
        return ROUND_UP;
    if (rnd == ROUND_UP)
        return ROUND_DOWN;
    return rnd;
}

// a * b / c for a, b >= 0 and c > 0, exact through 128 bits.
int64_t rescale_positive(uint64_t a, uint64_t b, uint64_t c, int rnd)
{
    // The addend turns truncating division into the wanted rounding. For 7 / 3, nearest adds 1 and
    // gives 8 / 3 = 2, up adds 2 and gives 9 / 3 = 3, and toward zero adds nothing and gives 2.
    u128 addend = 0;
    if (rnd == ROUND_NEAR_INF)
        addend = c / 2;
    else if (rnd == ROUND_INF || rnd == ROUND_UP)
        addend = c - 1;
    u128 quotient = (static_cast<u128>(a) * b + addend) / c;
    if (quotient > static_cast<u128>(INT64_MAX))
        return INT64_MIN;
    return static_cast<int64_t>(quotient);
}

int64_t saturated(i128 v)
{
    // INT64_MIN is the no-timestamp value, so a saturated low end stops one above it.
    return static_cast<int64_t>(std::clamp<i128>(v, INT64_MIN + 1, INT64_MAX));
}

// Timestamps whose doubling cannot overflow.
bool doubles_safely(int64_t ts)
{
    return ts > INT64_MIN / 2 && ts < INT64_MAX / 2;
}

int64_t add_rescaled(int64_t ts, int64_t inc, Rational inc_tb, Rational ts_tb)
{
    int64_t delta = rescale_q(inc, inc_tb, ts_tb);
    // A failed rescale does not tell the direction, so the sign of inc decides: forward steps
    // saturate, others leave ts alone.
    if (delta == INT64_MIN)
        return inc > 0 ? INT64_MAX : ts;
    return saturated(static_cast<i128>(ts) + delta);
}

} // namespace

int64_t rescale_rnd(int64_t a, int64_t b, int64_t c, int rnd)
{
    int mode = rnd & ~ROUND_PASS_MINMAX;
    // Checked before the pass-through below, so bad factors give INT64_MIN even when `a` is
    // INT64_MAX.
    if (c <= 0 || b < 0 || !valid_mode(mode))
        return INT64_MIN;
    if ((rnd & ROUND_PASS_MINMAX) && (a == INT64_MIN || a == INT64_MAX))
        return a;
    if (a < 0) {
        // The clamp to -INT64_MAX is needed because INT64_MIN has no positive counterpart. With
        // the mode mirrored, -7 / 3 rounded down becomes 7 / 3 rounded up, 3, and then -3.
        int64_t r =
            rescale_positive(static_cast<uint64_t>(-std::max(a, -INT64_MAX)), b, c, mirrored(mode));
        return r == INT64_MIN ? INT64_MIN : -r;
    }
    return rescale_positive(a, b, c, mode);
}

int64_t rescale(int64_t a, int64_t b, int64_t c)
{
    return rescale_rnd(a, b, c, ROUND_NEAR_INF);
}

int64_t rescale_q_rnd(int64_t a, Rational bq, Rational cq, int rnd)
{
    // Multiplying crosswise leaves one division and so one rounding; each product of two 32-bit
    // values fits 64 bits. 1500 in 1/1000 to 1/90000 is 1500 * 90000 / 1000 = 135000.
    int64_t b = static_cast<int64_t>(bq.num) * cq.den;
    int64_t c = static_cast<int64_t>(cq.num) * bq.den;
    return rescale_rnd(a, b, c, rnd);
}

int64_t rescale_q(int64_t a, Rational bq, Rational cq)
{
    return rescale_q_rnd(a, bq, cq, ROUND_NEAR_INF);
}

int compare_ts(int64_t ts_a, Rational tb_a, int64_t ts_b, Rational tb_b)
{
    // ts_a*na/da against ts_b*nb/db, both sides multiplied by da*db: at most 2^125.
    i128 lhs = static_cast<i128>(ts_a) * tb_a.num * tb_b.den;
    i128 rhs = static_cast<i128>(ts_b) * tb_b.num * tb_a.den;
    int order = lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
    // When exactly one denominator is negative, multiplying by both has reversed the inequality.
    bool flipped = (tb_a.den < 0) != (tb_b.den < 0);
    return flipped ? -order : order;
}

int64_t compare_mod(uint64_t a, uint64_t b, uint64_t mod)
{
    // The mask equals a modulo only for a power of two. With mod 256, 2 against 250 gives 8; 250
    // against 2 gives 248, above half, and becomes -8.
    uint64_t c = (a - b) & (mod - 1);
    if (c > mod / 2)
        c -= mod;
    return static_cast<int64_t>(c);
}

// On entry *last is where the previous frame ended in fs_tb, which predicts where this one starts.
// The prediction is used while it agrees with in_ts to within the rounding of in_tb; otherwise
// simple() starts again from in_ts.
int64_t rescale_delta(Rational in_tb, int64_t in_ts, Rational fs_tb, int duration, int64_t *last,
                      Rational out_tb)
{
    if (in_ts == NOPTS || duration < 0 || !last)
        return NOPTS;
    auto simple = [&] {
        int64_t start = rescale_q(in_ts, in_tb, fs_tb);
        *last = start == INT64_MIN ? NOPTS : saturated(static_cast<i128>(start) + duration);
        return rescale_q(in_ts, in_tb, out_tb);
    };
    // True when in_tb is no larger than out_tb, compared by cross-multiplying.
    bool in_not_coarser = static_cast<int64_t>(in_tb.num) * out_tb.den <=
                          static_cast<int64_t>(out_tb.num) * in_tb.den;
    if (*last == NOPTS || duration == 0 || in_not_coarser || !doubles_safely(in_ts))
        return simple();

    // The fs_tb positions that round to in_ts.
    int64_t lo2 = rescale_q_rnd(2 * in_ts - 1, in_tb, fs_tb, ROUND_DOWN);
    int64_t hi2 = rescale_q_rnd(2 * in_ts + 1, in_tb, fs_tb, ROUND_UP);
    if (lo2 == INT64_MIN || hi2 == INT64_MIN || hi2 == INT64_MAX)
        return simple();
    // Halving undoes the doubling that expressed half a tick in integers. For in_ts 21 in 1/1000
    // and fs_tb 1/48000, 41 and 43 half ticks give 1968 and 2064, so the window is 984 to 1032.
    i128 lo = lo2 >> 1, hi = (static_cast<i128>(hi2) + 1) >> 1;
    // One window width of slack is allowed on either side, here 936 to 1080. After one frame of
    // 1024 samples *last is 1024, so the result comes from 1024 and not from 21 * 48 = 1008.
    if (*last < 2 * lo - hi || *last > 2 * hi - lo)
        return simple();
    int64_t current = static_cast<int64_t>(std::clamp<i128>(*last, lo, hi));
    *last = saturated(static_cast<i128>(current) + duration);
    return rescale_q(current, fs_tb, out_tb);
}

int64_t add_stable(Rational ts_tb, int64_t ts, Rational inc_tb, int64_t inc)
{
    if (ts == NOPTS)
        return ts;
    // Folds inc into the time base, so that the rest of the function adds exactly one step.
    if (inc != 1) {
        Rational step{};
        // A step no 32-bit rational holds is added once, plainly: drift needs many steps.
        if (!zm::detail::rational_scale(&step, inc_tb, inc))
            return add_rescaled(ts, inc, inc_tb, ts_tb);
        inc_tb = step;
    }
    int64_t m = static_cast<int64_t>(inc_tb.num) * ts_tb.den;
    int64_t d = static_cast<int64_t>(inc_tb.den) * ts_tb.num;
    if (d <= 0)
        return ts;
    // m / d is the step measured in ts_tb units. 1/25 in 1/90000 is 90000 / 25 = 3600, a whole
    // number, so plain addition is exact.
    if (m % d == 0) {
        i128 sum = static_cast<i128>(ts) + m / d;
        if (sum <= INT64_MAX && sum > INT64_MIN)
            return static_cast<int64_t>(sum);
    }
    if (m < d)
        return ts;
    // Finds the nearest whole step, moves to the next one and keeps the offset of ts from the
    // step. With 1/30 steps in 1/1000, 33 is step 1 and step 2 is 67, then step 3 is 100, where
    // adding a rounded 33 each time would fall behind.
    int64_t old = rescale_q(ts, ts_tb, inc_tb);
    int64_t old_ts = rescale_q(old, inc_tb, ts_tb);
    if (old == INT64_MAX || old == NOPTS || old_ts == NOPTS)
        return ts;
    int64_t next = rescale_q(old + 1, inc_tb, ts_tb);
    if (next == INT64_MIN)
        return INT64_MAX;
    return saturated(static_cast<i128>(next) + (static_cast<i128>(ts) - old_ts));
}

char *ts_make_string(char *buf, int64_t ts)
{
    if (ts == NOPTS)
        snprintf(buf, TS_MAX_STRING_SIZE, "NOPTS");
    else
        snprintf(buf, TS_MAX_STRING_SIZE, "%" PRId64, ts);
    return buf;
}

char *ts_make_time_string(char *buf, int64_t ts, Rational tb)
{
    if (ts == NOPTS) {
        snprintf(buf, TS_MAX_STRING_SIZE, "NOPTS");
        return buf;
    }
    double v = static_cast<double>(tb.num) / tb.den * static_cast<double>(ts);
    if (std::isnan(v)) {
        // The sign of a NaN depends on the machine; the text does not.
        snprintf(buf, TS_MAX_STRING_SIZE, "nan");
        return buf;
    }
    int precision = 6;
    // Keeps six significant digits below 1: 0.00123 has a floored logarithm of -3, so 8 decimals
    // are printed before trimming.
    if (std::isfinite(v) && v != 0 && std::fabs(v) < 1)
        precision = static_cast<int>(5 - std::floor(std::log10(std::fabs(v))));
    snprintf(buf, TS_MAX_STRING_SIZE, "%.*f", precision, v);
    // "inf" stays whole; zeros are trimmed only after a decimal point.
    if (!std::isfinite(v))
        return buf;
    size_t len = strlen(buf);
    if (strchr(buf, '.')) {
        while (len > 1 && buf[len - 1] == '0')
            len--;
    }
    // Drops the point left bare by the zero trimming: "2.000000" became "2." and ends as "2".
    while (len > 1 && !(buf[len - 1] >= '0' && buf[len - 1] <= '9') && buf[len - 1] != 'f')
        len--;
    buf[len] = '\0';
    return buf;
}

TsText ts_to_string(int64_t ts)
{
    TsText t;
    ts_make_string(t.text, ts);
    return t;
}

TsText ts_to_time_string(int64_t ts, Rational tb)
{
    TsText t;
    ts_make_time_string(t.text, ts, tb);
    return t;
}

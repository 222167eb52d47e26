/*
 * Does exact arithmetic on int fractions by widening to 128 bits and fitting the result back into
 * int. Arithmetic results pass through reduce_signed, which strips the signs, and
 * reduce_magnitudes, which divides out the gcd and approximates only when a part still exceeds the
 * limit. A zero denominator is a value here, not an error: n/0 acts as an infinity and 0/0 as
 * undefined. Comparisons cross-multiply instead of dividing, so they lose nothing to rounding. No
 * state is shared between calls.
 */
#include "util/rational.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

uint64_t magnitude(int64_t v)
{
    // Negating in unsigned arithmetic gives 2^63 for INT64_MIN, where a signed negation would
    // overflow.
    return v < 0 ? 0 - static_cast<uint64_t>(v) : v;
}

// Binary gcd: shifts and subtractions replace division. For 12 and 18 the shared shift is 1, the
// odd parts 3 and 9 shrink to 3, and 3 << 1 gives 6.
uint64_t gcd_u64(uint64_t u, uint64_t v)
{
    // Zeros must leave early, because countr_zero(0) is 64 and shifting by the full width is
    // undefined.
    if (u == 0)
        return v;
    if (v == 0)
        return u;
    int shift = std::countr_zero(u | v);
    u >>= std::countr_zero(u);
    do {
        v >>= std::countr_zero(v);
        if (u > v)
            std::swap(u, v);
        // Both are odd here, so the difference is even and the next pass strips at least one bit.
        v -= u;
    } while (v != 0);
    return u << shift;
}

u128 gcd_u128(u128 u, u128 v)
{
    while (v != 0) {
        u128 t = u % v;
        u = v;
        v = t;
    }
    return u;
}

struct Fraction {
    u128 num;
    u128 den;
};

// |n/d - a| < |n/d - b|, exactly. The magnitudes of n and d stay below 2^64 and those of a and b
// below 2^32, so every product fits 128 bits. A den of 0 is infinitely far.
bool closer(Fraction v, Fraction a, Fraction b)
{
    if (b.den == 0)
        return a.den != 0;
    if (a.den == 0)
        return false;
    auto dist = [&](Fraction c) {
        u128 x = v.num * c.den, y = v.den * c.num;
        return x > y ? x - y : y - x;
    };
    return dist(a) * b.den < dist(b) * a.den;
}

// Continued-fraction reduction of magnitudes below 2^64 to magnitudes <= max (<= INT32_MAX).
bool reduce_magnitudes(Fraction &out, u128 num, u128 den, uint64_t max)
{
    u128 g = gcd_u128(num, den);
    // The gcd is 0 only for 0/0, which then passes through unchanged; n/0 becomes 1/0.
    if (g != 0) {
        num /= g;
        den /= g;
    }
    if (num <= max && den <= max) {
        out = {num, den};
        return true;
    }
    const Fraction value{num, den};
    // Seeds 0/1 and 1/0 let the recurrence below produce the first convergent without a special
    // case.
    Fraction a0{0, 1}, a1{1, 0};
    while (den != 0) {
        u128 x = num / den;
        u128 rest = num - den * x;
        // x can reach 2^64; the convergent is only formed when it stays within max.
        bool too_big = (a1.num != 0 && x > (max - a0.num) / a1.num) ||
                       (a1.den != 0 && x > (max - a0.den) / a1.den);
        // The full step would overshoot max, so take the largest partial step that fits and keep
        // it only if it beats the last convergent. For 355/113 with max 100, a1 is 22/7, k is 4
        // and the candidate 91/29 is farther away, so 22/7 stays.
        if (too_big) {
            // Starts unbounded, since a zero part of a1 puts no limit on k.
            u128 k = ~u128(0);
            if (a1.num != 0)
                k = (max - a0.num) / a1.num;
            if (a1.den != 0)
                k = std::min(k, (max - a0.den) / a1.den);
            Fraction semi{k * a1.num + a0.num, k * a1.den + a0.den};
            if (closer(value, semi, a1))
                a1 = semi;
            out = a1;
            return false;
        }
        Fraction a2{x * a1.num + a0.num, x * a1.den + a0.den};
        a0 = a1;
        a1 = a2;
        num = den;
        den = rest;
    }
    out = a1;
    return true;
}

int reduce_signed(int *dst_num, int *dst_den, i128 num, i128 den, int64_t max)
{
    // The upper bound makes the casts to int below lossless.
    uint64_t limit = static_cast<uint64_t>(std::clamp<int64_t>(max, 1, INT32_MAX));
    bool negative = (num < 0) != (den < 0);
    u128 n = num < 0 ? -static_cast<u128>(num) : static_cast<u128>(num);
    u128 d = den < 0 ? -static_cast<u128>(den) : static_cast<u128>(den);
    // Sums of two 63-bit products can reach 2^64; halving keeps the value within a rounding.
    while ((n >> 64) != 0 || (d >> 64) != 0) {
        n >>= 1;
        d >>= 1;
    }
    Fraction r{};
    bool exact = reduce_magnitudes(r, n, d, limit);
    int rn = static_cast<int>(r.num);
    *dst_num = negative ? -rn : rn;
    *dst_den = static_cast<int>(r.den);
    return exact ? 1 : 0;
}

Rational reduced(i128 num, i128 den)
{
    Rational q{};
    reduce_signed(&q.num, &q.den, num, den, INT32_MAX);
    return q;
}

// The value with a positive denominator, widened; den 0 stays 0.
struct Wide {
    int64_t num;
    int64_t den;
};
// Widening comes before the negation so that INT32_MIN can be negated.
Wide normalised(Rational q)
{
    if (q.den < 0)
        return {-static_cast<int64_t>(q.num), -static_cast<int64_t>(q.den)};
    return {q.num, q.den};
}

int64_t saturate_to_int64(double v)
{
    if (std::isnan(v))
        return 0;
    // The literal rounds to 2^63, the first double that no longer fits, so >= is needed to keep
    // the cast defined.
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

} // namespace

int rational_cmp(Rational a, Rational b)
{
    i128 diff = static_cast<i128>(a.num) * b.den - static_cast<i128>(b.num) * a.den;
    if (diff != 0) {
        // Cross-multiplying by a negative denominator flips the order, so the sign is flipped back
        // when exactly one is negative.
        bool negative = (diff < 0) != ((a.den < 0) != (b.den < 0));
        return negative ? -1 : 1;
    }
    if (a.den != 0 && b.den != 0)
        return 0;
    // Only two infinities get here; the shifts yield -1 or 0, so they compare by sign. What
    // remains involves 0/0 and returns INT32_MIN as unordered.
    if (a.num != 0 && b.num != 0)
        return (a.num >> 31) - (b.num >> 31);
    return INT32_MIN;
}

double rational_to_double(Rational q)
{
    return q.num / static_cast<double>(q.den);
}

int64_t gcd64(int64_t a, int64_t b)
{
    // A zero argument returns the other one as it is, sign included.
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return static_cast<int64_t>(gcd_u64(magnitude(a), magnitude(b)));
}

int rational_reduce(int *dst_num, int *dst_den, int64_t num, int64_t den, int64_t max)
{
    return reduce_signed(dst_num, dst_den, num, den, max);
}

Rational rational_mul(Rational b, Rational c)
{
    return reduced(static_cast<i128>(b.num) * c.num, static_cast<i128>(b.den) * c.den);
}

int zm::detail::rational_scale(Rational *out, Rational q, int64_t k)
{
    return reduce_signed(&out->num, &out->den, static_cast<i128>(q.num) * k, q.den, INT32_MAX);
}

Rational rational_div(Rational b, Rational c)
{
    return rational_mul(b, rational_invert(c));
}

Rational rational_add(Rational b, Rational c)
{
    return reduced(static_cast<i128>(b.num) * c.den + static_cast<i128>(c.num) * b.den,
                   static_cast<i128>(b.den) * c.den);
}

Rational rational_sub(Rational b, Rational c)
{
    return reduced(static_cast<i128>(b.num) * c.den - static_cast<i128>(c.num) * b.den,
                   static_cast<i128>(b.den) * c.den);
}

Rational rational_from_double(double d, int max)
{
    constexpr double kLargestFinite = 2147483650.0;
    if (std::isnan(d))
        return {0, 0};
    if (std::fabs(d) > kLargestFinite)
        return {d < 0 ? -1 : 1, 0};
    int exponent = 0;
    std::frexp(d, &exponent);
    // Picks the power of two that puts num just below 2^63, keeping the double's precision. For
    // 4.0 exponent is 3, den is 2^60 and num 2^62.
    int64_t den = int64_t{1} << (62 - std::max(exponent - 1, 0));
    int64_t num = saturate_to_int64(std::floor(d * static_cast<double>(den) + 0.5));
    Rational q{};
    rational_reduce(&q.num, &q.den, num, den, max);
    return q;
}

// Returns 1 if q1 is nearer to q, -1 if q2 is, and 0 for a tie or when q has a zero denominator.
int rational_nearer(Rational q, Rational q1, Rational q2)
{
    Wide v = normalised(q), a = normalised(q1), b = normalised(q2);
    if (v.den == 0 || rational_cmp(q1, q2) == 0)
        return 0;
    // Distances compared exactly: |a - v| = |a.num*v.den - v.num*a.den| / (a.den*v.den).
    auto dist = [&](Wide w) {
        i128 x = static_cast<i128>(w.num) * v.den - static_cast<i128>(v.num) * w.den;
        return x < 0 ? -static_cast<u128>(x) : static_cast<u128>(x);
    };
    if (a.den == 0 || b.den == 0)
        return a.den == b.den ? 0 : (a.den == 0 ? -1 : 1);
    // The common factor v.den is dropped; the positive denominators from normalised keep the
    // inequality's direction.
    u128 lhs = dist(a) * static_cast<u128>(b.den), rhs = dist(b) * static_cast<u128>(a.den);
    return lhs < rhs ? 1 : (lhs > rhs ? -1 : 0);
}

// The list must end with an entry whose den is 0. Ties keep the earlier index, and an empty list
// gives 0.
int rational_nearest_index(Rational q, const Rational *list)
{
    int nearest = 0;
    for (int i = 0; list[i].den != 0; i++) {
        if (rational_nearer(q, list[i], list[nearest]) > 0)
            nearest = i;
    }
    return nearest;
}

Rational rational_gcd(Rational a, Rational b, int max_den, Rational def)
{
    int64_t g = gcd64(a.den, b.den);
    if (g == 0)
        return def;
    // The result is gcd of numerators over lcm of denominators: 1/4 and 1/6 give 1/12. A zero
    // denominator makes lcm 0 and so selects def.
    int64_t lcm = (a.den / g) * static_cast<int64_t>(b.den);
    if (lcm <= 0 || lcm >= max_den)
        return def;
    return {static_cast<int>(gcd64(a.num, b.num)), static_cast<int>(lcm)};
}

uint32_t rational_to_float_bits(Rational q)
{
    constexpr uint32_t kQuietNan = 0xFFC00000u, kInfinity = 0x7F800000u;
    constexpr int kMantissaBits = 23;
    if (q.num == 0)
        return q.den == 0 ? kQuietNan : 0;
    if (q.den == 0)
        return kInfinity;
    uint32_t sign = (q.num < 0) != (q.den < 0) ? 0x80000000u : 0;
    u128 n = magnitude(q.num), d = magnitude(q.den);
    // Scale n/d by 2^shift into [2^23, 2^24); magnitudes below 2^32 keep the float normal.
    int shift = 0;
    while (n >= (d << (kMantissaBits + 1))) {
        d <<= 1;
        shift--;
    }
    while (n < (d << kMantissaBits)) {
        n <<= 1;
        shift++;
    }
    u128 mantissa = n / d, rest = n % d;
    // Rounds to nearest, ties to even. For 1/3 shift is 25, the mantissa 11184810 leaves 2 of 3,
    // and it rounds up to 11184811.
    if (2 * rest > d || (2 * rest == d && (mantissa & 1)))
        mantissa++;
    // Rounding up can carry to 2^24; halving restores the range and the lower shift raises the
    // exponent.
    if (mantissa >> (kMantissaBits + 1)) {
        mantissa >>= 1;
        shift--;
    }
    uint32_t exponent = static_cast<uint32_t>(127 + kMantissaBits - shift);
    // The mask drops the leading 1, which the float format implies.
    return sign | (exponent << kMantissaBits) |
           (static_cast<uint32_t>(mantissa) & ((1u << kMantissaBits) - 1));
}

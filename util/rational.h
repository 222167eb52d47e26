// Rationals: 32-bit numerator/denominator pairs for time bases, frame rates and aspect ratios.
// A denominator of 0 is an undefined or infinite value. Every function here is pure.
#pragma once

#include <cstdint>

struct Rational {
    int num;
    int den;
};

constexpr Rational make_q(int num, int den)
{
    return Rational{num, den};
}

// -1, 0 or 1 as a < b, a == b, a > b; INT32_MIN when either value is 0/0.
int rational_cmp(Rational a, Rational b);
double rational_to_double(Rational q);
constexpr Rational rational_invert(Rational q)
{
    return Rational{q.den, q.num};
}

// Greatest common divisor (binary method on magnitudes). gcd64(0, b) is b and gcd64(a, 0) is
// a, unchanged, so a negative operand can come back negative.
int64_t gcd64(int64_t a, int64_t b);

// num/den in lowest terms with both magnitudes <= max, approximated by the nearest
// continued-fraction (semi)convergent when needed. Returns 1 when exact, 0 when approximated.
int rational_reduce(int *dst_num, int *dst_den, int64_t num, int64_t den, int64_t max);

// Exact where the result fits 32 bits, else the nearest representable value.
Rational rational_mul(Rational b, Rational c);
Rational rational_div(Rational b, Rational c);
Rational rational_add(Rational b, Rational c);
Rational rational_sub(Rational b, Rational c);

// Best approximation of d with magnitudes <= max; NaN gives 0/0, huge values +-1/0.
Rational rational_from_double(double d, int max);

// 1 when q1 is nearer to q than q2, -1 when q2 is nearer, 0 when equally near.
int rational_nearer(Rational q, Rational q1, Rational q2);
// Index of the entry nearest to q in a list ended by an entry with den 0 (earlier wins ties).
int rational_nearest_index(Rational q, const Rational *list);

// {gcd of numerators, lcm of denominators}, or def when the lcm reaches max_den or a
// division would be undefined.
Rational rational_gcd(Rational a, Rational b, int max_den, Rational def);

// IEEE-754 single-precision bits of the float nearest to q.
uint32_t rational_to_float_bits(Rational q);

namespace zm::detail {
// q * k reduced to 32 bits into *out, the product formed exactly. 1 when exact, else 0.
int rational_scale(Rational *out, Rational q, int64_t k);
} // namespace zm::detail

/*
 * Checks reduction, arithmetic, comparison and float conversion of 32-bit fractions, whose special
 * values are written with a zero denominator: 1/0 and -1/0 for the infinities, 0/0 for undefined.
 * Reduction is tested twice, against a table of fixed results and against a brute-force search
 * that serves as an independent oracle. The arithmetic tests then rely on the same clamping rule,
 * where a result too large for the bound saturates with its sign kept. Each test stands alone and
 * shares no state with the others.
 */
#include "util/rational.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// With one operand zero the other comes back unchanged, sign included, so gcd64(0, -7) is -7 and
// not 7. With two non-zero operands the result is positive.
TEST(Gcd64, BinaryMethodKeepsZeroOperandRule)
{
    EXPECT_EQ(gcd64(12, 18), 6);
    EXPECT_EQ(gcd64(-12, 18), 6);
    EXPECT_EQ(gcd64(0, -7), -7);
    EXPECT_EQ(gcd64(-7, 0), -7);
    // The magnitude of INT64_MIN is 2^63, which does not fit an int64_t, so the sign has to be
    // dropped in unsigned arithmetic.
    EXPECT_EQ(gcd64(INT64_MIN, 6), 2);
    EXPECT_EQ(gcd64(INT64_MAX, INT64_MAX), INT64_MAX);
    // Both operands are even many times over: 2^40 and 3 * 2^20 share exactly 2^20.
    EXPECT_EQ(gcd64(1LL << 40, 3LL << 20), 1LL << 20);
}

// One call of rational_reduce and its outcome. `exact` is the expected return value: 1 when the
// output equals num/den, 0 when `max` forced an approximation.
struct ReduceCase {
    int64_t num, den, max;
    int exact, out_num, out_den;
};

TEST(RationalReduce, ExactAndApproximated)
{
    // The sign ends up on the numerator whichever operand carried it, and a zero denominator
    // reduces to 1/0, -1/0 or 0/0, which count as exact. 30000/1001 does not fit a bound of 1000,
    // so 989/33 = 29.9697 stands in for 29.9700.
    const ReduceCase cases[] = {
        {60, 40, 100, 1, 3, 2},
        {30000, 1001, 1000, 0, 989, 33},
        {-60, 40, 100, 1, -3, 2},
        {60, -40, 100, 1, -3, 2},
        {-60, -40, 100, 1, 3, 2},
        {5, 0, 100, 1, 1, 0},
        {-5, 0, 100, 1, -1, 0},
        {0, 5, 100, 1, 0, 1},
        {0, 0, 100, 1, 0, 0},
        // Integer part alone above max: clamped to max/1.
        {1000000, 3, 1000, 0, 1000, 1},
        // pi approximations: 355/113 is the best with denominators <= 1000.
        {3141592653589793LL, 1000000000000000LL, 1000, 0, 355, 113},
        {INT64_MAX, INT64_MAX - 1, INT32_MAX, 0, 1, 1},
        {INT64_MIN, 1, INT32_MAX, 0, -INT32_MAX, 1},
    };
    for (const auto &c : cases) {
        // No row expects a 7, so an output that was never written shows up as a mismatch.
        int n = 7, d = 7;
        EXPECT_EQ(rational_reduce(&n, &d, c.num, c.den, c.max), c.exact) << c.num << "/" << c.den;
        EXPECT_EQ(n, c.out_num) << c.num << "/" << c.den;
        EXPECT_EQ(d, c.out_den) << c.num << "/" << c.den;
    }
}

// The nearest fraction with both magnitudes <= max, by trying every denominator.
__int128 distance_numerator(int64_t num, int64_t den, int64_t n, int64_t d)
{
    // Cross-multiplying avoids division: 1/2 against 1/3 gives |1*3 - 1*2| = 1, meaning 1/6 once
    // divided by den * d. The 128-bit type holds the product of any two int64_t values.
    __int128 x = static_cast<__int128>(num) * d - static_cast<__int128>(n) * den;
    return x < 0 ? -x : x;
}

TEST(RationalReduce, MatchesBruteForceBestApproximation)
{
    // A fixed seed gives the same 2000 fractions on each run, so a failure can be reproduced. The
    // shift drops the low bits, which have short periods in a generator of this kind.
    uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int i = 0; i < 2000; i++) {
        int64_t num = static_cast<int64_t>(next() % 100000);
        int64_t den = static_cast<int64_t>(next() % 100000) + 1;
        int64_t max = static_cast<int64_t>(next() % 60) + 1;
        int n = 0, d = 0;
        rational_reduce(&n, &d, num, den, max);
        // The comparison below multiplies both sides by d, which is valid only while d is
        // positive.
        ASSERT_GT(d, 0);
        ASSERT_LE(n, max);
        ASSERT_LE(d, max);
        // |num/den - n/d| compared as |num*d - n*den| / (den*d) against every candidate.
        __int128 got = distance_numerator(num, den, n, d);
        for (int64_t cd = 1; cd <= max; cd++) {
            // For a given denominator the closest numerators are the quotient rounded down and the
            // one after it. Division rounds down here because num is never negative.
            for (int64_t cn : {num * cd / den, num * cd / den + 1}) {
                if (cn > max)
                    continue;
                __int128 other = distance_numerator(num, den, cn, cd);
                // The common factor den cancels, so got/d <= other/cd becomes got * cd <= other *
                // d. Equal distances pass, since two fractions may be equally near.
                ASSERT_LE(got * cd, other * d) << num << "/" << den << " max " << max << " gave "
                                               << n << "/" << d << ", nearer " << cn << "/" << cd;
            }
        }
    }
}

TEST(RationalArithmetic, ExactAndOverflowingProducts)
{
    Rational r = rational_mul({2, 3}, {9, 4});
    EXPECT_EQ(r.num, 3);
    EXPECT_EQ(r.den, 2);
    r = rational_div({1, 2}, {1, 4});
    EXPECT_EQ(r.num, 2);
    EXPECT_EQ(r.den, 1);
    r = rational_add({1, 6}, {1, 3});
    EXPECT_EQ(r.num, 1);
    EXPECT_EQ(r.den, 2);
    r = rational_sub({1, 6}, {1, 3});
    EXPECT_EQ(r.num, -1);
    EXPECT_EQ(r.den, 6);
    // Sums of two INT32_MIN products do not fit 64 bits; still the right sign and magnitude.
    r = rational_add({INT32_MIN, 1}, {INT32_MIN, 1});
    EXPECT_EQ(r.num, -INT32_MAX);
    EXPECT_EQ(r.den, 1);
    // The true product is close to 2^62 and saturates at INT32_MAX/1. Together with the sum above
    // this shows a symmetric range: the lower limit is -INT32_MAX, not INT32_MIN.
    r = rational_mul({INT32_MAX, 1}, {INT32_MAX, 1});
    EXPECT_EQ(r.num, INT32_MAX);
    EXPECT_EQ(r.den, 1);
}

TEST(RationalCmp, OrdersIncludingInfinities)
{
    EXPECT_EQ(rational_cmp({1, 3}, {1, 2}), -1);
    EXPECT_EQ(rational_cmp({2, 4}, {1, 2}), 0);
    // A negative denominator must count as a negative value; comparing the cross products without
    // regard to its sign would reverse the order.
    EXPECT_EQ(rational_cmp({1, -2}, {0, 1}), -1);
    EXPECT_EQ(rational_cmp({1, 0}, {INT32_MAX, 1}), 1);
    EXPECT_EQ(rational_cmp({-1, 0}, {1, 0}), -1);
    // 0/0 has no order, and INT32_MIN reports that apart from the ordinary results -1, 0 and 1.
    EXPECT_EQ(rational_cmp({0, 0}, {1, 2}), INT32_MIN);
}

TEST(RationalFromDouble, ApproximationsAndSpecialValues)
{
    Rational r = rational_from_double(0.1, 1000);
    EXPECT_EQ(r.num, 1);
    EXPECT_EQ(r.den, 10);
    r = rational_from_double(std::nan(""), 1000);
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(r.den, 0);
    // A finite value far out of range turns into an infinity, whereas 2147483649.0 below, just
    // past INT32_MAX, is clamped to INT32_MAX/1.
    r = rational_from_double(-1e300, 1000);
    EXPECT_EQ(r.num, -1);
    EXPECT_EQ(r.den, 0);
    r = rational_from_double(std::numeric_limits<double>::infinity(), 1000);
    EXPECT_EQ(r.num, 1);
    EXPECT_EQ(r.den, 0);
    r = rational_from_double(29.97002997002997, 1001000);
    EXPECT_EQ(r.num, 30000);
    EXPECT_EQ(r.den, 1001);
    r = rational_from_double(2147483649.0, INT32_MAX);
    EXPECT_EQ(r.num, INT32_MAX);
    EXPECT_EQ(r.den, 1);
    r = rational_from_double(-0.75, 100);
    EXPECT_EQ(r.num, -3);
    EXPECT_EQ(r.den, 4);
    r = rational_from_double(0.0, 100);
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(r.den, 1);
}

TEST(RationalNearest, NearerAndIndex)
{
    // 1 means the second argument is nearer to the first, -1 that the third is, and 0 a tie. Here
    // the distances are 1/6 and 1/2.
    EXPECT_EQ(rational_nearer({1, 2}, {1, 3}, {1, 1}), 1);
    EXPECT_EQ(rational_nearer({1, 2}, {1, 1}, {1, 3}), -1);
    EXPECT_EQ(rational_nearer({1, 2}, {1, 4}, {3, 4}), 0);
    EXPECT_EQ(rational_nearer({1, 2}, {2, 4}, {1, 2}), 0);
    // The 0/0 entry ends the list, as no length is passed. 2997/100 is 29.97, closest to
    // 30000/1001.
    const Rational rates[] = {{24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {0, 0}};
    EXPECT_EQ(rational_nearest_index({2997, 100}, rates), 2);
    EXPECT_EQ(rational_nearest_index({50, 2}, rates), 1);
    // 24.5 is as near to 24 as to 25: the earlier entry wins.
    EXPECT_EQ(rational_nearest_index({49, 2}, rates), 0);
    // With nothing before the terminator the index is still 0, so a caller cannot tell an empty
    // list from a match on the first entry.
    const Rational empty[] = {{0, 0}};
    EXPECT_EQ(rational_nearest_index({1, 1}, empty), 0);
}

TEST(RationalGcd, LcmOfDenominatorsWithGuards)
{
    Rational def{1, 1000000};
    Rational r = rational_gcd({1, 25}, {1, 30}, 1000000, def);
    EXPECT_EQ(r.num, 1);
    EXPECT_EQ(r.den, 150);
    // gcd(2, 4) = 2 over lcm(25, 50) = 50. The result is left as 2/50 and not reduced to 1/25.
    r = rational_gcd({2, 25}, {4, 50}, 1000000, def);
    EXPECT_EQ(r.num, 2);
    EXPECT_EQ(r.den, 50);
    // The common denominator would be about 10^12, over the limit of 1000000, so the default is
    // returned.
    r = rational_gcd({1, 1000003}, {1, 999983}, 1000000, def);
    EXPECT_EQ(r.den, def.den);
    // Zero denominators would divide by zero: the default comes back.
    r = rational_gcd({1, 0}, {1, 0}, 1000000, def);
    EXPECT_EQ(r.den, def.den);
}

TEST(RationalToFloatBits, NearestFloatAndSpecials)
{
    // 16777217 is 2^24 + 1, the first integer a float cannot hold. It lies halfway between two
    // floats and goes to the even one, 16777216, while 16777219 goes up to 16777220.
    const Rational values[] = {{1, 3},         {2, 3},         {-1, 10},
                               {INT32_MAX, 1}, {1, INT32_MAX}, {16777217, 1},
                               {16777219, 1},  {-7, -2},       {INT32_MIN, 3}};
    for (Rational q : values) {
        // Exact value in long double (64-bit mantissa), then rounded once to float.
        long double exact = static_cast<long double>(q.num) / q.den;
        float expected = static_cast<float>(exact);
        EXPECT_EQ(rational_to_float_bits(q), std::bit_cast<uint32_t>(expected))
            << q.num << "/" << q.den;
    }
    EXPECT_EQ(rational_to_float_bits({0, 5}), 0u);
    // Bit patterns are compared because a NaN never equals itself. 0/0 gives a quiet NaN with the
    // sign bit set, and 3/0 gives positive infinity.
    EXPECT_EQ(rational_to_float_bits({0, 0}), 0xFFC00000u);
    EXPECT_EQ(rational_to_float_bits({3, 0}), 0x7F800000u);
}

} // namespace

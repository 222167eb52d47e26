/*
 * Checks integer timestamp arithmetic: rescaling by a ratio under several rounding modes, exact
 * comparison of times in different time bases, wrapped differences, stepping without drift, and
 * conversion to text. Inputs and expected results are mostly literal, picked near rounding halves
 * and the ends of the 64-bit range. In the rescaling tests INT64_MIN is expected for overflow and
 * for invalid arguments, and also where it is itself passed through. The RescaleDelta tests and
 * the loop in AddStable carry a running value from call to call, so the order of their statements
 * matters.
 */
#include "util/timestamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// One row of the table: a * b / c, rounded as `rnd` says, must equal `expected`.
struct RescaleCase {
    int64_t a, b, c;
    // A rounding mode, optionally or-ed with ROUND_PASS_MINMAX, which lets INT64_MIN and INT64_MAX
    // in `a` through unscaled.
    int rnd;
    int64_t expected;
};

TEST(RescaleRnd, RoundingTable)
{
    // The rows for -3 * 1 / 2 = -1.5 tell the modes apart: ROUND_ZERO and ROUND_UP give -1, while
    // ROUND_INF, ROUND_DOWN and ROUND_NEAR_INF give -2. The last of these shows that a half is
    // rounded away from zero.
    const RescaleCase cases[] = {
        {1, 2, 3, ROUND_ZERO, 0},
        {1, 2, 3, ROUND_INF, 1},
        {1, 2, 3, ROUND_DOWN, 0},
        {1, 2, 3, ROUND_UP, 1},
        {1, 2, 3, ROUND_NEAR_INF, 1},
        {-3, 1, 2, ROUND_ZERO, -1},
        {-3, 1, 2, ROUND_INF, -2},
        {-3, 1, 2, ROUND_DOWN, -2},
        {-3, 1, 2, ROUND_UP, -1},
        {-3, 1, 2, ROUND_NEAR_INF, -2},
        {3, 1, 2, ROUND_NEAR_INF, 2},
        {1, 1, 3, ROUND_NEAR_INF, 0},
        {6, 4, 3, ROUND_ZERO, 8},
        // Near overflow: the product needs 128 bits, the quotient fits.
        {INT64_MAX, INT64_MAX, INT64_MAX, ROUND_ZERO, INT64_MAX},
        {INT64_MAX, 1000000, 1000001, ROUND_DOWN, 9223362813491962315LL},
        {INT64_MAX, 1000000, 1000001, ROUND_UP, 9223362813491962316LL},
        {INT64_MAX / 3, 3, 1, ROUND_ZERO, INT64_MAX - 1},
        {(1LL << 62) + 1, 2, 4, ROUND_UP, (1LL << 61) + 1},
        {(1LL << 62) + 1, 2, 4, ROUND_DOWN, 1LL << 61},
        {(1LL << 62) + 1, 2, 4, ROUND_NEAR_INF, (1LL << 61) + 1},
        {INT64_MAX, 3, 5000000000LL, ROUND_NEAR_INF, 5534023222LL},
        // Results that do not fit.
        {INT64_MAX, 2, 1, ROUND_ZERO, INT64_MIN},
        {INT64_MAX, INT64_MAX, 1, ROUND_NEAR_INF, INT64_MIN},
        {INT64_MIN, 2, 1, ROUND_ZERO, INT64_MIN},
        // INT64_MIN without the flag is rescaled as -INT64_MAX.
        {INT64_MIN, 1, 1, ROUND_ZERO, -INT64_MAX},
        // Invalid arguments.
        {1, 1, 0, ROUND_ZERO, INT64_MIN},
        {1, 1, -1, ROUND_ZERO, INT64_MIN},
        {1, -1, 1, ROUND_ZERO, INT64_MIN},
        {1, 1, 1, 4, INT64_MIN},
        {1, 1, 1, 6, INT64_MIN},
        {1, 1, 1, 4 | ROUND_PASS_MINMAX, INT64_MIN},
        // Pass-through of the extremes.
        {INT64_MAX, 1, 2, ROUND_NEAR_INF | ROUND_PASS_MINMAX, INT64_MAX},
        {INT64_MIN, 1, 2, ROUND_NEAR_INF | ROUND_PASS_MINMAX, INT64_MIN},
        {INT64_MAX, 1, 1, ROUND_NEAR_INF | ROUND_PASS_MINMAX, INT64_MAX},
        {INT64_MAX, 1, 2, ROUND_NEAR_INF, INT64_MAX / 2 + 1},
        {10, 1, 2, ROUND_UP | ROUND_PASS_MINMAX, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rescale_rnd(c.a, c.b, c.c, c.rnd), c.expected)
            << c.a << "*" << c.b << "/" << c.c << " mode " << c.rnd;
}

TEST(RescaleQ, TimeBases)
{
    // One third of a second is 0.667 ticks of 1/2 s, so the default rounding gives 1, as ROUND_UP
    // does, and ROUND_DOWN gives 0.
    EXPECT_EQ(rescale_q(1, {1, 3}, {1, 2}), 1);
    EXPECT_EQ(rescale_q_rnd(1, {1, 3}, {1, 2}, ROUND_DOWN), 0);
    EXPECT_EQ(rescale_q_rnd(1, {1, 3}, {1, 2}, ROUND_UP), 1);
    EXPECT_EQ(rescale_q(90000, {1, 90000}, TIME_BASE_Q), 1000000);
    // 1001 * 90000 / 30000 is exactly 3003, so no rounding is involved.
    EXPECT_EQ(rescale_q(1001, {1, 30000}, {1, 90000}), 3003);
    EXPECT_EQ(rescale(3, 1, 2), 2);
    // The result would be INT64_MAX * INT32_MAX ticks, far beyond 64 bits; the next check has a
    // zero denominator. Both must give INT64_MIN.
    EXPECT_EQ(rescale_q(INT64_MAX, {1, 1}, {1, INT32_MAX}), INT64_MIN);
    EXPECT_EQ(rescale_q(5, {1, 0}, {1, 1}), INT64_MIN);
}

TEST(CompareTs, ExactAcrossExtremeTimeBases)
{
    // One tick of 1/25 s is 40000 microseconds, so a single microsecond either way must flip the
    // sign.
    EXPECT_EQ(compare_ts(1, {1, 25}, 40000, TIME_BASE_Q), 0);
    EXPECT_EQ(compare_ts(1, {1, 25}, 40001, TIME_BASE_Q), -1);
    EXPECT_EQ(compare_ts(1, {1, 25}, 39999, TIME_BASE_Q), 1);
    // Values one tick apart where rounding would call them equal.
    EXPECT_EQ(compare_ts(INT64_MAX, {1, INT32_MAX}, INT64_MAX - 1, {1, INT32_MAX}), 1);
    // With equal tick counts the smaller denominator means longer ticks, so the first time is
    // later by less than one part in a billion.
    EXPECT_EQ(compare_ts(INT64_MAX, {1, INT32_MAX - 1}, INT64_MAX, {1, INT32_MAX}), 1);
    EXPECT_EQ(compare_ts(INT64_MAX, {INT32_MAX, 1}, INT64_MAX, {INT32_MAX - 1, 1}), 1);
    EXPECT_EQ(compare_ts(INT64_MIN + 1, {INT32_MAX, 1}, INT64_MAX, {1, INT32_MAX}), -1);
    EXPECT_EQ(compare_ts(-5, {1, 1}, -5000000, TIME_BASE_Q), 0);
    // The two ratios are 1 + 1/(n-1) and 1 + 1/(n-2) with n = INT32_MAX. They differ by about
    // 2^-62, far less than a double can resolve near 1, so the comparison has to be done in
    // integers.
    EXPECT_EQ(compare_ts(INT64_MAX, {INT32_MAX, INT32_MAX - 1}, INT64_MAX,
                         {INT32_MAX - 1, INT32_MAX - 2}),
              -1);
}

TEST(CompareMod, WrapsIntoHalfOpenRange)
{
    // The difference is wrapped into (-128, 128] for modulus 256: 1 - 255 = -254 becomes 2, and 0
    // - 129 = -129 becomes 127. Exactly half the modulus comes out as +128 in both directions.
    EXPECT_EQ(compare_mod(1, 255, 256), 2);
    EXPECT_EQ(compare_mod(255, 1, 256), -2);
    EXPECT_EQ(compare_mod(128, 0, 256), 128);
    EXPECT_EQ(compare_mod(0, 128, 256), 128);
    EXPECT_EQ(compare_mod(0, 129, 256), 127);
    EXPECT_EQ(compare_mod(5, 3, 1ULL << 33), 2);
}

TEST(RescaleDelta, NoAccumulatedRounding)
{
    // 1024-sample frames at 44100 Hz, timestamps in milliseconds, output in samples.
    const Rational in_tb{1, 1000}, fs_tb{1, 44100}, out_tb{1, 44100};
    // NOPTS means that there is no running position yet, so the first call has to start from its
    // input timestamp.
    int64_t last = NOPTS;
    for (int i = 0; i < 100; i++) {
        // Milliseconds are too coarse to recover the sample position: frame 1 starts at 23.22 ms,
        // stored as 23, which is only 1014.3 samples. The expected 1024 has to come from the
        // position kept in `last`.
        int64_t in_ts = rescale_q(int64_t{i} * 1024, fs_tb, in_tb);
        EXPECT_EQ(rescale_delta(in_tb, in_ts, fs_tb, 1024, &last, out_tb), int64_t{i} * 1024);
    }
    // A jump beyond the tolerance restarts from the input timestamp.
    EXPECT_EQ(rescale_delta(in_tb, 100000, fs_tb, 1024, &last, out_tb), 4410000);
    // `last` holds the end of the frame just handled, which is where the next one is expected to
    // start.
    EXPECT_EQ(last, 4410000 + 1024);
}

TEST(RescaleDelta, BadArgumentsNeverAbort)
{
    // A missing timestamp or a negative duration gives NOPTS, even on a first call with no running
    // position.
    int64_t last = NOPTS;
    EXPECT_EQ(rescale_delta({1, 1000}, NOPTS, {1, 48000}, 1024, &last, {1, 48000}), NOPTS);
    EXPECT_EQ(rescale_delta({1, 1000}, 0, {1, 48000}, -1, &last, {1, 48000}), NOPTS);
    last = 0;
    // INT64_MAX seconds do not fit in ticks of 1/48000 s, so the overflow result of the rescaling
    // comes through.
    EXPECT_EQ(rescale_delta({1, 1}, INT64_MAX, {1, 48000}, 1024, &last, {1, 48000}), INT64_MIN);
    last = 5;
    // Only the effect on `last` is checked: with unusable time bases the old position must be
    // dropped, not carried into the next call.
    rescale_delta({1, 0}, 7, {1, 0}, 1024, &last, {1, 48000});
    EXPECT_EQ(last, NOPTS);
}

TEST(AddStable, NoDriftAndGuards)
{
    // 1/3 s steps in a 1/1000 time base: 333, 667, 1000, ... never drifting.
    int64_t ts = 0;
    // Each step has to land where a direct rescale of i thirds of a second does. Adding 333.33 to
    // the rounded 333 would give 666 at i = 2, but the expected value is 667.
    for (int i = 1; i <= 300; i++) {
        ts = add_stable({1, 1000}, ts, {1, 3}, 1);
        EXPECT_EQ(ts, rescale_q(i, {1, 3}, {1, 1000}));
    }
    EXPECT_EQ(add_stable({1, 90000}, 0, {1, 25}, 2), 7200);
    // A step of one microsecond is finer than the 1 ms time base, so the timestamp stays put.
    EXPECT_EQ(add_stable({1, 1000}, 10, {1, 1000000}, 1), 10);
    EXPECT_EQ(add_stable({1, 1000}, NOPTS, {1, 25}, 1), NOPTS);
    // A zero numerator makes the time base unusable, and the timestamp comes back unchanged.
    EXPECT_EQ(add_stable({0, 1000}, 10, {1, 25}, 1), 10);
    // A sum past the 64-bit range stops at INT64_MAX instead of wrapping.
    EXPECT_EQ(add_stable({1, 1}, INT64_MAX - 1, {1, 1}, 5), INT64_MAX);
    EXPECT_EQ(add_stable({1, 1000}, 0, {1, 1}, 5000000000LL), 5000000000000LL);
}

TEST(TsStrings, IntegerAndSeconds)
{
    EXPECT_STREQ(ts_to_string(NOPTS).text, "NOPTS");
    EXPECT_STREQ(ts_to_string(-42).text, "-42");
    EXPECT_STREQ(ts_to_string(INT64_MAX).text, "9223372036854775807");
    // The fractions here show six significant digits without trailing zeros or an exponent: 1500
    // ms is "1.5" and 1/INT32_MAX is "0.000000000465661". Zero denominators follow floating-point
    // division, giving inf, -inf or nan.
    struct {
        int64_t ts;
        Rational tb;
        const char *text;
    } cases[] = {
        {1500, {1, 1000}, "1.5"},
        {0, {1, 1000}, "0"},
        {NOPTS, {1, 1000}, "NOPTS"},
        {1, {1, 1000000}, "0.000001"},
        {2000, {1, 1000}, "2"},
        {-1500, {1, 1000}, "-1.5"},
        {1, {1, 3}, "0.333333"},
        {100, {1, 1}, "100"},
        {1, {1, 0}, "inf"},
        {-1, {1, 0}, "-inf"},
        {0, {1, 0}, "nan"},
        {INT64_MAX, {INT32_MAX, 1}, "19807040619342712361531211776"},
        {1, {1, INT32_MAX}, "0.000000000465661"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ts_to_time_string(c.ts, c.tb).text, c.text) << c.ts;
    char buf[TS_MAX_STRING_SIZE];
    EXPECT_STREQ(ts_make_time_string(buf, 1, {1, 1000000000}), "0.000000001");
    // This value prints as a minus sign and 29 digits, which must fit the buffer with its
    // terminator.
    EXPECT_LT(strlen(ts_make_time_string(buf, INT64_MIN + 1, {INT32_MAX, 1})), sizeof buf);
}

} // namespace

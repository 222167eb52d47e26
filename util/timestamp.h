// Timestamps: signed 64-bit counts in some time base, converted between bases exactly through
// 128-bit intermediates with a chosen rounding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/rational.h"

// "No timestamp": never a number, every operation treats it as absent.
inline constexpr int64_t NOPTS = INT64_MIN;
// The internal time base, microseconds.
inline constexpr int64_t TIME_BASE = 1000000;
inline constexpr Rational TIME_BASE_Q = {1, static_cast<int>(TIME_BASE)};

// Rounding modes; ROUND_PASS_MINMAX may be or'ed onto any of them.
inline constexpr int ROUND_ZERO = 0;     // toward zero
inline constexpr int ROUND_INF = 1;      // away from zero
inline constexpr int ROUND_DOWN = 2;     // toward minus infinity
inline constexpr int ROUND_UP = 3;       // toward plus infinity
inline constexpr int ROUND_NEAR_INF = 5; // nearest, halves away from zero
// INT64_MIN and INT64_MAX pass through unchanged instead of being rescaled.
inline constexpr int ROUND_PASS_MINMAX = 8192;

// a * b / c rounded as asked. INT64_MIN when c <= 0, b < 0, the mode is invalid or the result
// does not fit 64 bits.
int64_t rescale_rnd(int64_t a, int64_t b, int64_t c, int rnd);
int64_t rescale(int64_t a, int64_t b, int64_t c);
int64_t rescale_q_rnd(int64_t a, Rational bq, Rational cq, int rnd);
int64_t rescale_q(int64_t a, Rational bq, Rational cq);

// -1, 0 or 1 as ts_a (in tb_a) is before, at or after ts_b (in tb_b); exact.
int compare_ts(int64_t ts_a, Rational tb_a, int64_t ts_b, Rational tb_b);
// (a - b) modulo mod (a power of two), mapped into (-mod/2, mod/2].
int64_t compare_mod(uint64_t a, uint64_t b, uint64_t mod);

// Rescales the timestamps of consecutive audio frames (duration samples in fs_tb each) so that
// rounding does not accumulate. *last holds the state between calls and starts as NOPTS.
int64_t rescale_delta(Rational in_tb, int64_t in_ts, Rational fs_tb, int duration, int64_t *last,
                      Rational out_tb);
// ts (in ts_tb) plus inc units of inc_tb, without drift over repeated additions.
int64_t add_stable(Rational ts_tb, int64_t ts, Rational inc_tb, int64_t inc);

// Size of the buffers the timestamp texts are written into, terminator included.
inline constexpr size_t TS_MAX_STRING_SIZE = 32;
struct TsText {
    char text[TS_MAX_STRING_SIZE];
};
// The decimal value, or "NOPTS".
char *ts_make_string(char *buf, int64_t ts);
// Seconds as a short decimal fraction ("1.5", "0.000001", "inf"), or "NOPTS".
char *ts_make_time_string(char *buf, int64_t ts, Rational tb);
// The same texts in a buffer that lives as long as the expression, for log arguments:
// log_message(ctx, LOG_DEBUG, "pts:%s\n", ts_to_time_string(pts, tb).text)
TsText ts_to_string(int64_t ts);
TsText ts_to_time_string(int64_t ts, Rational tb);

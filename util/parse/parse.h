// Parsers for user text: ratios, frame sizes and rates, colours, dates and durations, and the
// name=value query lists of URLs. All return 0 or a negative error code (EINVAL, ERANGE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "util/rational.h"

// "num:den" reduced to magnitudes <= max, else an arithmetic expression approximated with
// magnitudes <= max. Errors are logged on log_ctx with log_offset added to their level.
int parse_ratio(Rational *q, const char *str, int max, int log_offset, void *log_ctx);
// An abbreviation ("hd720") or "WxH"; both sides must lie in 1..INT_MAX.
int parse_video_size(int *width, int *height, const char *str);
// An abbreviation ("ntsc"), a ratio or a number; numerator and denominator must be > 0.
int parse_video_rate(Rational *rate, const char *str);

// A colour name, "random", or [#|0x]RRGGBB[AA], each optionally followed by "@alpha" (a value
// in [0, 1] or 0xAA). slen is the text's length, or -1 when it is terminated. Writes R, G, B, A.
int parse_color(uint8_t *rgba, const char *str, int slen, void *log_ctx);
// The colour table entry at index (0..139): its name, and its R, G, B into rgb when rgb is not
// null. Null past the end.
const char *color_name_at(int index, uint8_t *rgb);

// A duration ("[-][[HH:]MM:]SS[.m...][s|ms|us]") when duration is non-zero, else a date and
// time ("now", "[YYYY-MM-DD][T| ]HH:MM:SS[.m...][Z|+HH:MM|-HH:MM]"). *out in microseconds.
int parse_time(int64_t *out, const char *str, int duration);

// A small locale-free strptime: %H %J %M %S %Y %m %d %b %B %h %T %%, whitespace in fmt matching
// any run of whitespace. Returns the position after the match, or null.
const char *small_strptime(const char *p, const char *fmt, struct tm *dt);
// Seconds since 1970-01-01 UTC of a broken-down UTC time, proleptic Gregorian calendar.
int64_t timegm_utc(const struct tm *tm);

// Looks for tag in a "[?]name=value&name=value" query; copies its value, '+' as space, into arg
// (truncated to arg_size). Returns 1 when found, else 0.
int find_info_tag(char *arg, int arg_size, const char *tag, const char *info);

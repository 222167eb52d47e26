// The number reader of expressions and numeric options: a decimal or hexadecimal number with
// an optional decibel, SI or binary suffix.
#pragma once

// Reads a number as strtod does ("0x" starts an unsigned hexadecimal integer), then an optional
// "dB" (decibels to a ratio) or SI prefix ("k" 1e3, "Ki" 1024, "m" 1e-3, ... from "y" to "Y"),
// then an optional "B" (times 8). *end (when given) points past what was read, or at `text`
// when nothing was.
double strtod_si(const char *text, char **end);

namespace zm::detail {
// The bare number, without any suffix: what strtod_si reads before its suffixes.
double strtod_plain(const char *text, char **end);
// True when text starts a number directly followed by "dB".
bool starts_decibel_number(const char *text);
} // namespace zm::detail

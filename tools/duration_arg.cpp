/*
 * Turns a duration argument into signed microseconds. After an optional minus sign, the clock form
 * is tried first and a plain decimal count is the fallback; both leave a whole number and a
 * cursor. A fraction and then a unit suffix are read from that cursor, and the parts are combined
 * under overflow checks. The output is written only on success.
 */
#include "tools/duration_arg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kMicros = 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits digits with a value up to `limit`.
bool read_field(const char **p, int max_digits, int64_t limit, int64_t *out)
{
    int64_t v = 0;
    int n = 0;
    while (n < max_digits && is_digit((*p)[n]))
        v = v * 10 + ((*p)[n++] - '0');
    if (!n || v > limit)
        return false;
    *p += n;
    *out = v;
    return true;
}

// "H:MM:SS" or "MM:SS" into seconds; false when the text has neither form.
bool read_clock(const char **p, int64_t *seconds)
{
    const char *q = *p;
    int64_t h, m, s;
    if (read_field(&q, 4, 9999, &h) && *q == ':' && (++q, read_field(&q, 2, 59, &m)) &&
        *q == ':' && (++q, read_field(&q, 2, 59, &s))) {
        *seconds = h * 3600 + m * 60 + s;
        *p = q;
        return true;
    }
    // Starts over, since the first attempt may have moved q: "5:30" reads as 5 and 30 there before
    // the second colon is found missing.
    q = *p;
    if (read_field(&q, 2, 59, &m) && *q == ':' && (++q, read_field(&q, 2, 59, &s))) {
        *seconds = m * 60 + s;
        *p = q;
        return true;
    }
    return false;
}

} // namespace

int parse_duration_arg(int64_t *us, const char *text)
{
    const char *p = text;
    bool negative = *p == '-';
    p += negative;
    int64_t whole;
    if (!read_clock(&p, &whole)) {
        // strtoll itself would accept leading blanks or another sign, so "--5" has to be stopped
        // here.
        if (!is_digit(*p))
            return -EINVAL;
        char *end;
        errno = 0;
        whole = strtoll(p, &end, 10);
        if (errno == ERANGE)
            return -ERANGE;
        p = end;
    }
    int64_t frac = 0;
    if (*p == '.' && is_digit(p[1])) {
        p++;
        // From the seventh digit on scale is 0, so further digits are consumed without effect.
        for (int64_t scale = kMicros / 10; is_digit(*p); p++, scale /= 10)
            frac += (*p - '0') * scale;
    }
    int64_t unit = kMicros;
    if (!strcmp(p, "ms")) {
        unit = 1000;
        // frac was read as millionths of a second: "1.5ms" gives 500000, then 500, for a total of
        // 1500.
        frac /= 1000;
    } else if (!strcmp(p, "us")) {
        unit = 1;
        frac = 0;
    } else if (*p && strcmp(p, "s")) {
        return -EINVAL;
    }
    if (whole > INT64_MAX / unit)
        return -ERANGE;
    int64_t total = whole * unit;
    if (total > INT64_MAX - frac)
        return -ERANGE;
    total += frac;
    *us = negative ? -total : total;
    return 0;
}

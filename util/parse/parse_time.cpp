// Dates, times and durations from user text, and the small strptime they are read with.
#include <strings.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "util/parse/parse.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerMilli = 1000;
constexpr int kFractionDigits = 6;
constexpr int64_t kSecondsPerDay = 86400;

// The position is the tm_mon value, 0 for January. The first three letters of each name are
// distinct, which scan_month relies on.
constexpr const char *kMonthNames[12] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// 1 to max_digits digits with a value in [lo, hi] into *out; null on failure.
const char *scan_field(const char *p, int max_digits, int lo, int hi, int *out)
{
    int value = 0, n = 0;
    // Stopping at max_digits lets fields stand side by side: "%Y%m%d" splits "20240131" into 2024,
    // 01 and 31. Callers ask for at most four digits, so value cannot overflow.
    for (; n < max_digits && is_digit(static_cast<unsigned char>(*p)); n++, p++)
        value = value * 10 + (*p - '0');
    if (n == 0 || value < lo || value > hi)
        return nullptr;
    *out = value;
    return p;
}

// A month name: its first three letters, optionally the rest of it.
const char *scan_month(const char *p, int *month)
{
    for (int i = 0; i < 12; i++) {
        const char *name = kMonthNames[i];
        if (strncasecmp(p, name, 3) != 0)
            continue;
        p += 3;
        size_t rest = strlen(name + 3);
        // The rest of the name is taken whole or not at all: "sept" matches "sep" and leaves the
        // "t" unread.
        if (strncasecmp(p, name + 3, rest) == 0)
            p += rest;
        *month = i;
        return p;
    }
    return nullptr;
}

// Fields go straight into dt, so a match that fails part way leaves earlier fields changed.
const char *scan_conversion(const char *p, char conversion, struct tm *dt)
{
    int v = 0;
    switch (conversion) {
    case 'H': p = scan_field(p, 2, 0, 23, &dt->tm_hour); break;
    // Hours of a duration, which may exceed a day, unlike %H.
    case 'J': p = scan_field(p, 4, 0, 9999, &dt->tm_hour); break;
    case 'M': p = scan_field(p, 2, 0, 59, &dt->tm_min); break;
    case 'S': p = scan_field(p, 2, 0, 59, &dt->tm_sec); break;
    case 'Y':
        // On failure v stays 0 and tm_year still becomes -1900, so dt must not be used after a
        // null result unless it is reset or overwritten.
        p = scan_field(p, 4, 0, 9999, &v);
        dt->tm_year = v - 1900;
        break;
    case 'm':
        p = scan_field(p, 2, 1, 12, &v);
        dt->tm_mon = v - 1;
        break;
    case 'd': p = scan_field(p, 2, 1, 31, &dt->tm_mday); break;
    case 'b':
    case 'B':
    case 'h': p = scan_month(p, &dt->tm_mon); break;
    case 'T': p = small_strptime(p, "%H:%M:%S", dt); break;
    case '%': p = *p == '%' ? p + 1 : nullptr; break;
    default: p = nullptr; break;
    }
    return p;
}

int64_t floor_div(int64_t a, int64_t b)
{
    // C++ division rounds toward zero; one is subtracted when there is a remainder and the signs
    // differ, so -1 / 400 gives -1 and not 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t year_of_era = year - era * 400;
    // The 153 formula gives the days before a month counted from March: 0 for March, 31 for April,
    // 61 for May.
    int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and day_of_era is 135080,
    // so 584388 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

// A "." and at least one digit: up to six digits of microseconds, further ones skipped.
const char *scan_fraction(const char *p, int64_t *micros)
{
    *micros = 0;
    // A "." without a digit is left unread, and the callers then refuse it as trailing text.
    if (*p != '.' || !is_digit(static_cast<unsigned char>(p[1])))
        return p;
    p++;
    int n = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); p++) {
        if (n < kFractionDigits) {
            *micros = *micros * 10 + (*p - '0');
            n++;
        }
    }
    // Pads short fractions: ".5" becomes 500000.
    for (; n < kFractionDigits; n++)
        *micros *= 10;
    return p;
}

// Plain decimal digits into a non-negative 64-bit value.
int scan_seconds(const char **pp, int64_t *out)
{
    const char *p = *pp;
    if (!is_digit(static_cast<unsigned char>(*p)))
        return -EINVAL;
    int64_t value = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); p++) {
        int digit = *p - '0';
        // Tested before multiplying, since signed overflow is undefined. On an error neither *pp
        // nor *out changes.
        if (value > (INT64_MAX - digit) / 10)
            return -ERANGE;
        value = value * 10 + digit;
    }
    *pp = p;
    *out = value;
    return 0;
}

int combine(int64_t *out, int64_t whole, int64_t unit, int64_t fraction)
{
    if (whole > INT64_MAX / unit || whole < -(INT64_MAX / unit))
        return -ERANGE;
    int64_t scaled = whole * unit;
    // The fraction always counts forward in time, also from a negative whole: -1 second and 250000
    // microseconds give -750000.
    if (fraction > 0 && scaled > INT64_MAX - fraction)
        return -ERANGE;
    *out = scaled + fraction;
    return 0;
}

int parse_duration(int64_t *out, const char *p)
{
    bool negative = *p == '-';
    if (negative)
        p++;
    struct tm dt {};
    int64_t whole = 0;
    const char *q = small_strptime(p, "%J:%M:%S", &dt);
    if (!q) {
        // The failed attempt may have stored hours, so "MM:SS" starts from a cleared dt. Minutes
        // stop at 59 in both forms: "90:30" fails both, is read as 90 plain seconds and is refused
        // for the ":30" left over.
        dt = {};
        q = small_strptime(p, "%M:%S", &dt);
        dt.tm_hour = 0;
    }
    if (q) {
        // "1:02:03" gives 3600 + 120 + 3 = 3723.
        whole = int64_t{dt.tm_hour} * 3600 + dt.tm_min * 60 + dt.tm_sec;
        p = q;
    } else {
        int ret = scan_seconds(&p, &whole);
        if (ret < 0)
            return ret;
    }
    int64_t micros = 0;
    p = scan_fraction(p, &micros);
    int64_t value = 0;
    int ret = 0;
    if (strncmp(p, "ms", 2) == 0) {
        p += 2;
        // The fraction was scaled as millionths, so it is divided down to thousandths: "1.5ms" is
        // 1 * 1000 + 500 = 1500 microseconds.
        ret = combine(&value, whole, kMicrosPerMilli, micros / kMicrosPerMilli);
    } else if (strncmp(p, "us", 2) == 0) {
        p += 2;
        // The number is already in microseconds; a fraction of one is dropped.
        value = whole;
    } else {
        if (*p == 's')
            p++;
        ret = combine(&value, whole, kMicrosPerSecond, micros);
    }
    if (ret < 0)
        return ret;
    // value is never negative here, so negating it below cannot overflow.
    if (*p != '\0')
        return -EINVAL;
    *out = negative ? -value : value;
    return 0;
}

int64_t wall_clock_micros()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t{tv.tv_sec} * kMicrosPerSecond + tv.tv_usec;
}

// Today's date into dt: in the local time zone, or at utc_offset seconds east of UTC.
void set_today(struct tm *dt, bool local, int64_t utc_offset)
{
    time_t now = time(nullptr);
    struct tm today {};
    if (local) {
        localtime_r(&now, &today);
    } else {
        // Moving the clock by the offset and reading it as UTC gives the date in that zone: at
        // 23:30 UTC, one hour east is already the next day.
        time_t shifted = static_cast<time_t>(now + utc_offset);
        gmtime_r(&shifted, &today);
    }
    dt->tm_year = today.tm_year;
    dt->tm_mon = today.tm_mon;
    dt->tm_mday = today.tm_mday;
}

const char *scan_date(const char *p, struct tm *dt)
{
    // The spaces in the format also match nothing, so "2024-01-31" fits. The second format
    // rewrites all three fields, which clears up after a failed first try.
    const char *q = small_strptime(p, "%Y - %m - %d", dt);
    if (!q)
        q = small_strptime(p, "%Y%m%d", dt);
    return q;
}

const char *scan_clock(const char *p, struct tm *dt)
{
    const char *q = small_strptime(p, "%H:%M:%S", dt);
    if (!q)
        q = small_strptime(p, "%H%M%S", dt);
    return q;
}

// "+HH:MM", "+HHMM" or "+HH" (or with "-") into seconds east of UTC.
const char *scan_offset(const char *p, int64_t *seconds)
{
    // The caller has already seen '+' or '-' at p. "+05:30" gives (5 * 60 + 30) * 60 = 19800.
    int sign = *p == '-' ? -1 : 1;
    p++;
    struct tm o {};
    const char *q = small_strptime(p, "%H:%M", &o);
    if (!q)
        q = small_strptime(p, "%H%M", &o);
    if (!q) {
        o = {};
        q = small_strptime(p, "%H", &o);
    }
    if (q)
        *seconds = sign * (int64_t{o.tm_hour} * 60 + o.tm_min) * 60;
    return q;
}

int parse_date(int64_t *out, const char *p)
{
    if (strcasecmp(p, "now") == 0) {
        *out = wall_clock_micros();
        return 0;
    }
    struct tm dt {};
    const char *q = scan_date(p, &dt);
    bool have_date = q != nullptr;
    if (have_date)
        p = q;
    else
        dt = {};
    // Accepted without a date too, as in "T12:00:00". A date alone is refused, because a clock
    // time with seconds must follow.
    if (*p == 'T' || *p == 't') {
        p++;
    } else {
        while (is_space(static_cast<unsigned char>(*p)))
            p++;
    }
    p = scan_clock(p, &dt);
    if (!p)
        return -EINVAL;
    int64_t micros = 0;
    p = scan_fraction(p, &micros);

    enum class Zone { Local, Utc, Offset } zone = Zone::Local;
    int64_t offset = 0;
    if (*p == 'Z' || *p == 'z') {
        zone = Zone::Utc;
        p++;
    } else if (*p == '+' || *p == '-') {
        zone = Zone::Offset;
        p = scan_offset(p, &offset);
        if (!p)
            return -EINVAL;
    }
    if (*p != '\0')
        return -EINVAL;

    // Has to wait until the zone is known, since today's date depends on it.
    if (!have_date)
        set_today(&dt, zone == Zone::Local, offset);
    int64_t seconds = 0;
    if (zone == Zone::Local) {
        // A negative value makes mktime work out whether daylight saving time applies.
        dt.tm_isdst = -1;
        seconds = mktime(&dt);
    } else {
        // Zones east of UTC are ahead of it, so 12:00:00+02:00 becomes 10:00:00 UTC.
        seconds = timegm_utc(&dt) - offset;
    }
    return combine(out, seconds, kMicrosPerSecond, micros);
}

} // namespace

const char *small_strptime(const char *p, const char *fmt, struct tm *dt)
{
    if (!p || !fmt || !dt)
        return nullptr;
    for (; *fmt; fmt++) {
        unsigned char c = static_cast<unsigned char>(*fmt);
        if (c == '%') {
            fmt++;
            p = scan_conversion(p, *fmt, dt);
            // A format ending in a lone '%' stops here, before the loop could step past its
            // terminator.
            if (!p || *fmt == '\0')
                return nullptr;
        } else if (is_space(c)) {
            while (is_space(static_cast<unsigned char>(*p)))
                p++;
        } else {
            if (*p != *fmt)
                return nullptr;
            p++;
        }
    }
    // Text left after the format is not an error; the caller checks what follows.
    return p;
}

int64_t timegm_utc(const struct tm *tm)
{
    int64_t month = tm->tm_mon;
    // Months outside 0..11 carry into the year: tm_mon 12 is January of the next year, -1 December
    // of the one before. Days simply count on, so April 31 is May 1.
    int64_t year = int64_t{tm->tm_year} + 1900 + floor_div(month, 12);
    month -= floor_div(month, 12) * 12;
    int64_t days = days_from_civil(year, month + 1, tm->tm_mday);
    return days * kSecondsPerDay + int64_t{tm->tm_hour} * 3600 + int64_t{tm->tm_min} * 60 +
           tm->tm_sec;
}

int parse_time(int64_t *out, const char *str, int duration)
{
    if (!out || !str)
        return -EINVAL;
    return duration ? parse_duration(out, str) : parse_date(out, str);
}

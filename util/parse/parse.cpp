// Ratios, frame sizes and frame rates from user text.
#include "util/parse/parse.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/parse/expr.h"

namespace {

// Names are matched byte for byte by parse_video_size, so "HD720" is not found here.
struct SizeAbbreviation {
    const char *name;
    int width;
    int height;
};

// Searched before any "WxH" parsing, which names starting with a digit rely on: read as a size,
// "4cif" would give 4, skip the 'c' and fail on "if".
constexpr SizeAbbreviation kSizeAbbreviations[] = {
    {"ntsc", 720, 480},      {"pal", 720, 576},       {"qntsc", 352, 240},
    {"qpal", 352, 288},      {"sntsc", 640, 480},     {"spal", 768, 576},
    {"film", 352, 240},      {"ntsc-film", 352, 240}, {"sqcif", 128, 96},
    {"qcif", 176, 144},      {"cif", 352, 288},       {"4cif", 704, 576},
    {"16cif", 1408, 1152},   {"qqvga", 160, 120},     {"qvga", 320, 240},
    {"vga", 640, 480},       {"svga", 800, 600},      {"xga", 1024, 768},
    {"uxga", 1600, 1200},    {"qxga", 2048, 1536},    {"sxga", 1280, 1024},
    {"qsxga", 2560, 2048},   {"hsxga", 5120, 4096},   {"wvga", 852, 480},
    {"wxga", 1366, 768},     {"wsxga", 1600, 1024},   {"wuxga", 1920, 1200},
    {"woxga", 2560, 1600},   {"wqhd", 2560, 1440},    {"wqsxga", 3200, 2048},
    {"wquxga", 3840, 2400},  {"whsxga", 6400, 4096},  {"whuxga", 7680, 4800},
    {"cga", 320, 200},       {"ega", 640, 350},       {"hd480", 852, 480},
    {"hd720", 1280, 720},    {"hd1080", 1920, 1080},  {"quadhd", 2560, 1440},
    {"2k", 2048, 1080},      {"2kdci", 2048, 1080},   {"2kflat", 1998, 1080},
    {"2kscope", 2048, 858},  {"4k", 4096, 2160},      {"4kdci", 4096, 2160},
    {"4kflat", 3996, 2160},  {"4kscope", 4096, 1716}, {"nhd", 640, 360},
    {"hqvga", 240, 160},     {"wqvga", 400, 240},     {"fwqvga", 432, 240},
    {"hvga", 480, 320},      {"qhd", 960, 540},       {"uhd2160", 3840, 2160},
    {"uhd4320", 7680, 4320},
};

struct RateAbbreviation {
    const char *name;
    Rational rate;
};

// The size table uses these names too; here "ntsc" means 30000/1001 frames per second, there
// 720x480.
constexpr RateAbbreviation kRateAbbreviations[] = {
    {"ntsc", {30000, 1001}},  {"pal", {25, 1}},
    {"qntsc", {30000, 1001}}, {"qpal", {25, 1}},
    {"sntsc", {30000, 1001}}, {"spal", {25, 1}},
    {"film", {24, 1}},        {"ntsc-film", {24000, 1001}},
};

// Frame-rate ratios are first tried with denominators that keep NTSC-style rates exact.
constexpr int kRateMax = 1001000;
// Added to the log level of the first attempt: its messages are never shown.
constexpr int kSilentLogOffset = 64;

bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// A decimal integer as "%d" reads it (leading space, optional sign), into an int. Null when
// there is no digit or the value does not fit an int.
const char *scan_int(const char *p, int *out)
{
    while (is_space(static_cast<unsigned char>(*p)))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!is_digit(static_cast<unsigned char>(*p)))
        return nullptr;
    int64_t value = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + (*p - '0');
        // One past INT_MAX is let through so that "-2147483648" survives until its sign is
        // applied; without the minus, the range check below rejects it. Stopping here also keeps
        // the 64-bit value from overflowing on long digit strings.
        if (value > int64_t{INT_MAX} + 1)
            return nullptr;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return nullptr;
    *out = static_cast<int>(value);
    return p;
}

bool only_space(const char *p)
{
    while (is_space(static_cast<unsigned char>(*p)))
        p++;
    return *p == '\0';
}

// "num:den" with nothing but space after it.
bool scan_pair(const char *str, int *num, int *den)
{
    // scan_int skips leading space, so "16: 9" is a pair, but "16 :9" is not, because the ':' must
    // follow the first number directly. num may be written even when the pair fails.
    const char *p = scan_int(str, num);
    if (!p || *p != ':')
        return false;
    p = scan_int(p + 1, den);
    return p && only_space(p);
}

// A query value with '+' as space, truncated to the buffer.
void copy_query_value(char *arg, int arg_size, const char *value, size_t len)
{
    if (!arg || arg_size <= 0)
        return;
    // One byte is kept for the terminator: with arg_size 4, "a+bcd" becomes "a b".
    size_t n = std::min(len, static_cast<size_t>(arg_size) - 1);
    for (size_t i = 0; i < n; i++)
        arg[i] = value[i] == '+' ? ' ' : value[i];
    arg[n] = '\0';
}

} // namespace

int parse_ratio(Rational *q, const char *str, int max, int log_offset, void *log_ctx)
{
    if (!q || !str || max < 1)
        return -EINVAL;
    int num = 0, den = 0;
    // The pair is read into locals, so a failed scan leaves q alone. A zero denominator is not
    // refused here; parse_video_rate makes that check itself.
    if (scan_pair(str, &num, &den)) {
        rational_reduce(&q->num, &q->den, num, den, max);
        return 0;
    }
    double value = 0;
    // Text that is not a pair, such as "30000/1001" or "29.97", is evaluated as an expression. On
    // an error q keeps its old value.
    int ret = expr_parse_and_eval(&value, str, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, log_offset, log_ctx);
    if (ret < 0)
        return ret;
    *q = rational_from_double(value, max);
    return 0;
}

int parse_video_size(int *width, int *height, const char *str)
{
    if (!width || !height || !str)
        return -EINVAL;
    for (const auto &abbr : kSizeAbbreviations) {
        if (strcmp(abbr.name, str) == 0) {
            *width = abbr.width;
            *height = abbr.height;
            return 0;
        }
    }
    int w = 0, h = 0;
    const char *p = scan_int(str, &w);
    // One character of any kind separates the sides, so "640x480" and "640:480" both pass. The end
    // of the text must be ruled out first, or p + 1 would step past the terminator.
    if (!p || *p == '\0')
        return -EINVAL;
    p = scan_int(p + 1, &h);
    // Nothing may follow the height, not even space. scan_int accepts signs, so "640x-480" reads
    // as -480 and is refused here. The outputs are written only after this check.
    if (!p || *p != '\0' || w <= 0 || h <= 0)
        return -EINVAL;
    *width = w;
    *height = h;
    return 0;
}

int parse_video_rate(Rational *rate, const char *str)
{
    if (!rate || !str)
        return -EINVAL;
    for (const auto &abbr : kRateAbbreviations) {
        if (strcmp(abbr.name, str) == 0) {
            *rate = abbr.rate;
            return 0;
        }
    }
    int ret = parse_ratio(rate, str, kRateMax, kSilentLogOffset, nullptr);
    if (ret < 0)
        return ret;
    // A very small or very large rate can lose one of its terms to zero under kRateMax.
    // "1:5000000" needs a denominator above 1001000, so it is tried again with the full int range
    // and with normal logging.
    if (rate->num == 0 || rate->den == 0) {
        ret = parse_ratio(rate, str, INT_MAX, 0, nullptr);
        if (ret < 0)
            return ret;
    }
    // Catches negative rates such as "-25" and those still zero after the second attempt. rate has
    // already been written by now, so its value means nothing after an error.
    if (rate->num <= 0 || rate->den <= 0)
        return -EINVAL;
    return 0;
}

int find_info_tag(char *arg, int arg_size, const char *tag, const char *info)
{
    constexpr size_t kMaxTagName = 127;
    if (!tag || !info)
        return 0;
    const char *p = info;
    if (*p == '?')
        p++;
    for (;;) {
        const char *name = p;
        while (*p && *p != '&' && *p != '=')
            p++;
        // Names count only up to kMaxTagName characters, so a longer tag never matches.
        size_t name_len = std::min(static_cast<size_t>(p - name), kMaxTagName);
        // A name without '=' has an empty value: in "a&b=1", looking for "a" returns 1 and an
        // empty string.
        const char *value = *p == '=' ? p + 1 : p;
        p = value;
        // Only '&' ends a value, so an '=' inside it is kept.
        while (*p && *p != '&')
            p++;
        // Comparing the lengths first keeps "tag" from matching "tags". The first match wins when
        // a name is repeated.
        if (strlen(tag) == name_len && strncmp(name, tag, name_len) == 0) {
            copy_query_value(arg, arg_size, value, static_cast<size_t>(p - value));
            return 1;
        }
        if (*p != '&')
            return 0;
        p++;
    }
}

/*
 * Reads a number with an optional unit suffix, such as "1.5k", "2Mi" or "-6dB", into a double.
 * strtod_si first takes the number through strtod_plain, then either "dB" or one prefix letter
 * from a table, and last a 'B' that multiplies by 8. The end pointer lands after the last part
 * used, so callers can detect leftover text.
 */
#include "util/parse/strtod_si.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kLog2Of10 = 3.321928094887362;
constexpr double kBytesToBits = 8;

struct SiPrefix {
    char letter;
    int power; // of ten; the binary form is 2^(10 * power / 3)
    double decimal;
};

constexpr SiPrefix kPrefixes[] = {
    {'y', -24, 1e-24}, {'z', -21, 1e-21}, {'a', -18, 1e-18}, {'f', -15, 1e-15}, {'p', -12, 1e-12},
    {'n', -9, 1e-9},   {'u', -6, 1e-6},   {'m', -3, 1e-3},   {'c', -2, 1e-2},   {'d', -1, 1e-1},
    {'h', 2, 1e2},     {'k', 3, 1e3},     {'K', 3, 1e3},     {'M', 6, 1e6},     {'G', 9, 1e9},
    {'T', 12, 1e12},   {'P', 15, 1e15},   {'E', 18, 1e18},   {'Z', 21, 1e21},   {'Y', 24, 1e24},
};

const SiPrefix *find_prefix(unsigned char c)
{
    // These are the lowest and highest letters in the table; a new prefix outside them needs wider
    // bounds.
    if (c < 'E' || c > 'z')
        return nullptr;
    for (const SiPrefix &prefix : kPrefixes) {
        if (static_cast<unsigned char>(prefix.letter) == c)
            return &prefix;
    }
    return nullptr;
}

double decibels_to_ratio(double db)
{
    // Computes 10^(db / 20), so 20 dB gives a ratio of 10.
    return std::exp2(db / 20 * kLog2Of10);
}

} // namespace

namespace zm::detail {

double strtod_plain(const char *text, char **end)
{
    // Hexadecimal is read as an integer, without fraction or exponent.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<double>(std::strtoull(text, end, 16));
    return std::strtod(text, end);
}

bool starts_decibel_number(const char *text)
{
    char *next = nullptr;
    strtod_plain(text, &next);
    return next != text && next[0] == 'd' && next[1] == 'B';
}

} // namespace zm::detail

double strtod_si(const char *text, char **end)
{
    if (!text) {
        if (end)
            *end = nullptr;
        return 0;
    }
    char *next = nullptr;
    double value = zm::detail::strtod_plain(text, &next);
    if (next == text) {
        if (end)
            *end = next;
        return value;
    }
    // Must come before the prefix lookup, where 'd' means a tenth and "10dB" would become 10 * 0.1
    // * 8.
    if (next[0] == 'd' && next[1] == 'B') {
        value = decibels_to_ratio(value);
        next += 2;
    } else if (const SiPrefix *prefix = find_prefix(static_cast<unsigned char>(*next))) {
        next++;
        if (*next == 'i') {
            // For 'K' the power is 3, so "1Ki" is 2^10 = 1024.
            value *= std::exp2(10.0 * prefix->power / 3);
            next++;
        } else {
            value *= prefix->decimal;
        }
    }
    if (*next == 'B') {
        value *= kBytesToBits;
        next++;
    }
    if (end)
        *end = next;
    return value;
}

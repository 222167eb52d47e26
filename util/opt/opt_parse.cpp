// Turning text into option values: the per-type parsers, the number syntax with named constants
// and expressions, the range-checked number store, and the array syntax.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/parse/expr.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt_internal.h"
#include "util/parse/parse.h"
#include "util/pixfmt/pixdesc.h"
#include "util/pixfmt/pixfmt.h"
#include "util/rational.h"
#include "util/audio/sample_format.h"
#include "util/parse/token.h"

using namespace zm::detail;

namespace {

constexpr int MAX_CONST_NAMES = 58;
constexpr size_t MAX_FLAGS_TOKEN = 255;
// INT64_MAX has no exact double and rounds up to this power, so upper limits are tested with "<"
// against 2^63 or 2^64 instead of against the integer maximum.
constexpr double TWO_POW_63 = 9223372036854775808.0;
constexpr double TWO_POW_64 = 18446744073709551616.0;
constexpr int RATIONAL_FIRST_LIMIT = 1 << 24;

void log_parse_error(void *obj, const Option *o, const char *text, const char *what)
{
    if (what)
        log_message(obj, LOG_ERROR, "Unable to parse \"%s\" option value \"%s\" as %s\n", o->name,
                    text ? text : "", what);
    else
        log_message(obj, LOG_ERROR, "Unable to parse \"%s\" option value \"%s\"\n", o->name,
                    text ? text : "");
}

int range_error(void *obj, const Option *o, double value)
{
    log_message(obj, LOG_ERROR, "Value %f for parameter '%s' out of range [%g - %g]\n", value,
                o->name, o->min, o->max);
    return -ERANGE;
}

// round(num / den) * intnum into *out; false when it does not fit 64 bits.
bool rounded_product(double num, int den, int64_t intnum, int64_t *out)
{
    // std::round takes halves away from zero, so 2.5 gives 3. The range test is written as a
    // negation so that NaN fails it too, and it must come before the cast, which is undefined
    // outside the 64-bit range.
    double q = std::round(num / den);
    if (!(q >= -TWO_POW_63 && q < TWO_POW_63))
        return false;
    return !__builtin_mul_overflow(int64_t(q), intnum, out);
}

int store_int32(void *obj, const Option *o, void *dst, double num, int den, int64_t intnum,
                bool is_unsigned)
{
    // The product is held in 64 bits and checked before narrowing, so -1 for an unsigned option is
    // refused instead of wrapping to 4294967295.
    int64_t v;
    int64_t lo = is_unsigned ? 0 : INT32_MIN, hi = is_unsigned ? UINT32_MAX : INT32_MAX;
    if (!rounded_product(num, den, intnum, &v) || v < lo || v > hi)
        return range_error(obj, o, opt_quotient(num, den, intnum));
    if (is_unsigned)
        *static_cast<uint32_t *>(dst) = uint32_t(v);
    else
        *static_cast<int32_t *>(dst) = int32_t(v);
    return 0;
}

int store_int64(void *obj, const Option *o, void *dst, double num, int den, int64_t intnum)
{
    int64_t v;
    // As a double, INT64_MAX becomes 2^63, which rounded_product refuses. This case lets a limit
    // given as a double, as the name "max" gives it, still store the largest value.
    if (intnum == 1 && num / den == TWO_POW_63)
        v = INT64_MAX;
    else if (!rounded_product(num, den, intnum, &v))
        return range_error(obj, o, opt_quotient(num, den, intnum));
    *static_cast<int64_t *>(dst) = v;
    return 0;
}

// Covers three ranges: exactly 2^64, which is what UINT64_MAX becomes as a double, the upper half
// from 2^63, and the rest through int64_t, where negative results are refused.
int store_uint64(void *obj, const Option *o, void *dst, double num, int den, int64_t intnum)
{
    double q = num / den;
    uint64_t v;
    if (intnum == 1 && q == TWO_POW_64) {
        v = UINT64_MAX;
    } else if (q >= TWO_POW_63 && q < TWO_POW_64 && intnum == 1) {
        // Rounded in two parts so that the conversion never overflows.
        v = uint64_t(std::llround(q - TWO_POW_63)) + (uint64_t(1) << 63);
    } else {
        int64_t s;
        if (!rounded_product(num, den, intnum, &s) || s < 0)
            return range_error(obj, o, opt_quotient(num, den, intnum));
        v = uint64_t(s);
    }
    *static_cast<uint64_t *>(dst) = v;
    return 0;
}

int store_rational(void *dst, double num, int den, int64_t intnum)
{
    int64_t whole;
    // A whole numerator keeps den as it is, without reducing: 30000/1001 is stored exactly and 2/4
    // stays 2/4. The magnitude test must stand before the cast to int64_t. Other values, such as
    // 0.5, are approximated.
    if (num == std::trunc(num) && std::fabs(num) < TWO_POW_63 &&
        !__builtin_mul_overflow(int64_t(num), intnum, &whole) && whole >= INT_MIN &&
        whole <= INT_MAX) {
        *static_cast<Rational *>(dst) = Rational{int(whole), den};
        return 0;
    }
    *static_cast<Rational *>(dst) = opt_approximate_q(opt_quotient(num, den, intnum));
    return 0;
}

// opt_write_number sends flags here before its range check, so the option's min and max do not
// apply. -1 is accepted and becomes 0xFFFFFFFF, which is how "all" sets every bit.
int store_flags(void *obj, const Option *o, void *dst, double num, int den, int64_t intnum)
{
    double v = opt_quotient(num, den, intnum);
    // A small deviation from a whole number is tolerated: 3.001 is taken as 3, while 3.5 is
    // refused. NaN fails the negated range test.
    if (!(v >= -1 && v <= UINT32_MAX) || std::fabs(v - std::round(v)) > 1.0 / 256) {
        log_message(obj, LOG_ERROR,
                    "Value %f for parameter '%s' is not a valid set of 32bit integer flags\n", v,
                    o->name);
        return -ERANGE;
    }
    *static_cast<uint32_t *>(dst) = uint32_t(int64_t(std::round(v)));
    return 0;
}

// ---- Number syntax ----

bool parse_int32(const char *s, const char **end, int *out)
{
    char *e;
    errno = 0;
    long long v = strtoll(s, &e, 10);
    // INT_MIN is refused along with values out of range, because parse_fraction may negate the
    // result.
    if (e == s || errno || v <= INT_MIN || v > INT_MAX)
        return false;
    *out = int(v);
    *end = e;
    return true;
}

// "num:den" or "num/den" and nothing more.
bool parse_fraction(const char *s, int *num, int *den)
{
    // On false, num and den may already be written, so the caller must ignore them. A text like
    // "3/2+1" fails at its tail and is left to the expression evaluator. A zero den passes here
    // and is refused by opt_write_number.
    const char *p;
    if (!parse_int32(s, &p, num) || (*p != ':' && *p != '/'))
        return false;
    if (!parse_int32(p + 1, &p, den) || *p)
        return false;
    if (*den < 0) {
        *num = -*num;
        *den = -*den;
    }
    return true;
}

int evaluate_expression(void *obj, const Option *o, const char *token, double *out)
{
    // names and values are parallel arrays for the evaluator, and a null entry ends names. The
    // constants come from the options of obj that share o's unit; an option without a unit gets
    // the fixed names alone.
    const char *names[MAX_CONST_NAMES + 6];
    double values[MAX_CONST_NAMES + 6];
    int n = 0;
    for (const Option *c = nullptr; o->unit && (c = opt_next(obj, c));) {
        if (c->type != OPT_TYPE_CONST || !c->unit || strcmp(c->unit, o->unit))
            continue;
        // Tested before the write, which keeps room for the five fixed names and the closing null.
        // The separate error code tells parse_number that a message was already logged.
        if (n == MAX_CONST_NAMES) {
            log_message(obj, LOG_ERROR, "const_values array too small for %s\n", o->unit);
            return ERR_PATCHWELCOME;
        }
        names[n] = c->name;
        values[n++] = double(c->default_value.i64);
    }
    // These words work with or without a unit. "all" is -1, which store_flags turns into all 32
    // bits.
    const struct {
        const char *name;
        double value;
    } fixed[] = {{"default", opt_default_number(o)},
                 {"max", o->max},
                 {"min", o->min},
                 {"none", 0},
                 {"all", -1}};
    for (const auto &f : fixed) {
        names[n] = f.name;
        values[n++] = f.value;
    }
    names[n] = nullptr;
    return expr_parse_and_eval(out, token, names, values, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0, obj);
}

// A named constant of the option's unit, else an expression.
int evaluate_token(void *obj, const Option *o, const char *token, double *out)
{
    // The whole token is tried as a constant name first. The deprecation warning belongs to this
    // path: a deprecated constant used inside a longer expression is evaluated without it.
    if (o->unit) {
        int search = (o->flags & OPTION_CHILD_CONSTS) ? SEARCH_CHILDREN : 0;
        if (const Option *c = opt_find(obj, token, o->unit, 0, search)) {
            if (c->flags & OPTION_DEPRECATED)
                log_message(obj, LOG_WARNING, "The \"%s\" option is deprecated: %s\n", c->name,
                            c->help ? c->help : "");
            *out = double(c->default_value.i64);
            return 0;
        }
    }
    return evaluate_expression(obj, o, token, out);
}

bool is_integer_type(int type)
{
    return type == OPT_TYPE_INT || type == OPT_TYPE_INT64 || type == OPT_TYPE_UINT64 ||
           type == OPT_TYPE_UINT;
}

// A plain integer literal for an integer option is taken exactly: doubles lose 64-bit values.
bool try_integer_literal(void *obj, const Option *o, const char *text, void *dst, int *ret)
{
    // False means the text is not a plain literal and parse_number goes on to evaluate it; true
    // means it was dealt with and *ret holds the result, which may be an error. A constant named
    // like the text wins over the literal.
    if (!is_integer_type(opt_base_type(o)) || !*text || is_syntax_space(*text) ||
        (o->unit && opt_find(obj, text, o->unit, 0, 0)))
        return false;
    // Decimal, or hexadecimal with "0x" (a leading 0 is not octal, as in expressions).
    const char *digits = text + (*text == '-' || *text == '+');
    // Setting bit 0x20 folds 'X' to 'x'. "0x1F" is read as 31 and "010" as 10.
    int base = digits[0] == '0' && (digits[1] | 0x20) == 'x' ? 16 : 10;
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, base);
    // The whole text must be used up, so "2*3" falls through to the expressions. The value is
    // handed over as intnum, where it stays exact.
    if (!*end && !errno) {
        *ret = opt_write_number(obj, o, dst, 1, 1, v);
        return true;
    }
    // A text above INT64_MAX, such as "18446744073709551615", gets here after strtoll overflowed.
    // A minus sign is kept out because strtoull would wrap it into a large positive number.
    if (opt_base_type(o) != OPT_TYPE_UINT64 || *text == '-')
        return false;
    errno = 0;
    unsigned long long u = strtoull(text, &end, base);
    if (*end || errno)
        return false;
    // Above INT64_MAX: only the range check needs the value as a number.
    if (double(u) > o->max || double(u) < o->min) {
        *ret = range_error(obj, o, double(u));
    } else {
        *static_cast<uint64_t *>(dst) = u;
        *ret = 0;
    }
    return true;
}

// Tries the exact forms first, a fraction and an integer literal, and falls back to constants and
// expressions, which work in double. Null text is refused.
int parse_number(void *obj, const Option *o, const char *text, void *dst)
{
    if (!text)
        return -EINVAL;
    int type = opt_base_type(o);
    int num, den;
    if ((type == OPT_TYPE_RATIONAL || type == OPT_TYPE_VIDEO_RATE) &&
        parse_fraction(text, &num, &den))
        return opt_write_number(obj, o, dst, num, den, 1);
    int ret;
    if (try_integer_literal(obj, o, text, dst, &ret))
        return ret;

    bool is_flags = type == OPT_TYPE_FLAGS;
    const char *p = text;
    // Options other than flags take the whole text as one token and leave after one pass. Flags
    // are split at '+' and '-' and applied one by one: with a = 1 and b = 4, "a+b" writes 1 and
    // then 1 | 4 = 5, while "-a" on a stored 5 leaves 4.
    for (;;) {
        char sign = 0;
        if (is_flags && (*p == '+' || *p == '-'))
            sign = *p++;
        size_t len = is_flags ? strcspn(p, "+-") : strlen(p);
        char token[MAX_FLAGS_TOKEN + 1];
        if (is_flags) {
            if (len > MAX_FLAGS_TOKEN) {
                log_parse_error(obj, o, text, nullptr);
                return -EINVAL;
            }
            memcpy(token, p, len);
            token[len] = '\0';
        }
        double d;
        ret = evaluate_token(obj, o, is_flags ? token : p, &d);
        if (ret < 0) {
            if (ret != ERR_PATCHWELCOME)
                log_parse_error(obj, o, text, nullptr);
            return ret;
        }
        if (sign) {
            // A signed token changes the value now in dst, including what earlier tokens wrote,
            // while an unsigned one replaces it. "+all" gives current | -1 = -1, stored as all
            // bits, and "-all" gives current & 0 = 0.
            int64_t current = *static_cast<const uint32_t *>(dst);
            int64_t bits = opt_double_to_int64(d);
            d = double(sign == '+' ? current | bits : current & ~bits);
        }
        ret = opt_write_number(obj, o, dst, d, 1, 1);
        if (ret < 0)
            return ret;
        p += len;
        if (!*p)
            return 0;
    }
}

// ---- The other types ----

int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

int parse_binary(const char *text, void *dst)
{
    // Null and empty text both give a null pointer with length 0. Otherwise two digits make one
    // byte, so an odd length is refused.
    size_t len = text ? strlen(text) : 0;
    if (len & 1)
        return -EINVAL;
    if (len / 2 > size_t(INT_MAX))
        return -EINVAL;
    uint8_t *bin = nullptr;
    if (len) {
        bin = static_cast<uint8_t *>(mem_alloc(len / 2));
        if (!bin)
            return -ENOMEM;
        for (size_t i = 0; i < len; i += 2) {
            int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
            if (hi < 0 || lo < 0) {
                mem_free(bin);
                return -EINVAL;
            }
            bin[i / 2] = uint8_t(hi << 4 | lo);
        }
    }
    // Nothing can fail from here on, so the old bytes can go. The length is written right after
    // the pointer, where opt_format_value reads it.
    opt_free_value(OPT_TYPE_BINARY, dst);
    *static_cast<uint8_t **>(dst) = bin;
    *reinterpret_cast<int *>(static_cast<char *>(dst) + sizeof(void *)) = int(len / 2);
    return 0;
}

int parse_string(const char *text, void *dst)
{
    char *copy = nullptr;
    // Null text stores a null string, which is different from "". The copy is made before the old
    // string is freed, so text may point to the value being replaced.
    if (text && !(copy = mem_strdup(text)))
        return -ENOMEM;
    mem_freep(dst);
    *static_cast<char **>(dst) = copy;
    return 0;
}

int parse_dict(const char *text, void *dst)
{
    Dictionary *parsed = nullptr;
    if (text) {
        int ret = dict_parse_string(&parsed, text, "=", ":", 0);
        if (ret < 0) {
            // Parsing may have added some pairs before it failed; the field still holds its old
            // dictionary.
            dict_free(&parsed);
            return ret;
        }
    }
    auto **field = static_cast<Dictionary **>(dst);
    dict_free(field);
    *field = parsed;
    return 0;
}

int parse_image_size(void *obj, const Option *o, const char *text, void *dst)
{
    int *size = static_cast<int *>(dst);
    if (!text || !strcmp(text, "none")) {
        size[0] = size[1] = 0;
        return 0;
    }
    int w, h;
    int ret = parse_video_size(&w, &h, text);
    if (ret < 0) {
        log_parse_error(obj, o, text, "image size");
        return ret;
    }
    size[0] = w;
    size[1] = h;
    return 0;
}

// Lets pixel and sample formats share one parser and one range check. Valid numbers run from 0 to
// count - 1, with -1 standing for none.
struct FormatKind {
    const char *what; // for messages: "pixel" / "sample"
    int count;
    int (*from_name)(const char *name);
    const char *(*name)(int fmt);
};

int sample_format_from_name(const char *name)
{
    return sample_fmt_from_name(name);
}

const FormatKind PIXEL_FORMATS = {"pixel", PIX_FMT_NB, pix_fmt_from_name, pix_fmt_name};
const FormatKind SAMPLE_FORMATS = {"sample", SAMPLE_FMT_NB, sample_format_from_name,
                                   sample_fmt_name};

// A type other than the pixel format gets the sample table, so callers must pass one of the two
// format types.
const FormatKind &format_kind(const Option *o)
{
    return opt_base_type(o) == OPT_TYPE_PIXEL_FMT ? PIXEL_FORMATS : SAMPLE_FORMATS;
}

int parse_format(void *obj, const Option *o, const char *text, void *dst)
{
    const FormatKind &kind = format_kind(o);
    int fmt = -1;
    // Null and "none" keep -1. Other texts are tried as a name and then as a number in C notation,
    // which must use up the whole text and lie below count. The option's own limits follow in
    // opt_store_format.
    if (text && strcmp(text, "none")) {
        fmt = kind.from_name(text);
        if (fmt < 0) {
            char *end;
            errno = 0;
            long long n = strtoll(text, &end, 0);
            if (end == text || *end || errno || n < 0 || n >= kind.count) {
                char what[32];
                snprintf(what, sizeof what, "%s format", kind.what);
                log_parse_error(obj, o, text, what);
                return -EINVAL;
            }
            fmt = int(n);
        }
    }
    return opt_store_format(obj, o, fmt, dst);
}

int parse_video_rate_value(void *obj, const Option *o, const char *text, void *dst)
{
    if (!text)
        return -EINVAL;
    Rational rate;
    int ret = parse_video_rate(&rate, text);
    if (ret < 0) {
        log_parse_error(obj, o, text, "video rate");
        return ret;
    }
    return opt_write_number(obj, o, dst, rate.num, rate.den, 1);
}

int parse_duration(void *obj, const Option *o, const char *text, void *dst)
{
    int64_t us = 0;
    if (text) {
        int ret = parse_time(&us, text, 1);
        if (ret < 0) {
            log_parse_error(obj, o, text, "duration");
            return ret;
        }
    }
    // The value and the limits are in microseconds while the message shows seconds, so 1500000 is
    // reported as 1.5.
    if (double(us) < o->min || double(us) > o->max) {
        log_message(obj, LOG_ERROR, "Value %f for parameter '%s' out of range [%g - %g]\n",
                    double(us) / 1000000.0, o->name, o->min / 1000000.0, o->max / 1000000.0);
        return -ERANGE;
    }
    *static_cast<int64_t *>(dst) = us;
    return 0;
}

int parse_color_value(void *obj, const Option *o, const char *text, void *dst)
{
    // Null text leaves the stored colour unchanged and counts as success.
    if (!text)
        return 0;
    int ret = parse_color(static_cast<uint8_t *>(dst), text, -1, obj);
    if (ret < 0) {
        log_parse_error(obj, o, text, "color");
        return ret;
    }
    return 0;
}

int parse_bool(void *obj, const Option *o, const char *text, void *dst)
{
    if (!text)
        return 0;
    long long n;
    // "auto" is -1, so it passes only if the option's minimum is -1 or lower.
    if (!strcmp(text, "auto")) {
        n = -1;
    } else if (match_name(text, "true,y,yes,enable,enabled,on")) {
        n = 1;
    } else if (match_name(text, "false,n,no,disable,disabled,off")) {
        n = 0;
    } else {
        char *end;
        errno = 0;
        n = strtoll(text, &end, 10);
        if (end == text || *end || errno)
            n = LLONG_MIN;
    }
    // LLONG_MIN marks a text that is not a number. It fails the INT_MIN test, so unreadable and
    // out-of-range values share one error, -EINVAL.
    if (n < INT_MIN || n > INT_MAX || double(n) < o->min || double(n) > o->max) {
        log_parse_error(obj, o, text, "boolean");
        return -EINVAL;
    }
    *static_cast<int *>(dst) = int(n);
    return 0;
}

int parse_channel_layout(void *obj, const Option *o, const char *text, void *dst)
{
    if (!text)
        return -EINVAL;
    ChannelLayout layout;
    int ret = layout_from_string(&layout, text);
    if (ret < 0) {
        log_parse_error(obj, o, text, "channel layout");
        return ret;
    }
    // The field takes over whatever the local layout owns, so the local one is not released here.
    // The old layout has to go before it is overwritten.
    auto *field = static_cast<ChannelLayout *>(dst);
    layout_uninit(field);
    *field = layout;
    return 0;
}

// ---- Arrays ----

// The next element text of an array up to an unescaped separator; *p moves past it.
char *next_element(const char **p, char sep)
{
    const char *s = *p;
    // Dropping backslashes can only shorten the text, so the length of the remaining input plus a
    // terminator is enough.
    char *out = static_cast<char *>(mem_alloc(strlen(s) + 1));
    if (!out)
        return nullptr;
    size_t n = 0;
    while (*s && *s != sep) {
        // The character after a backslash is copied as it is: "a\,b,c" gives "a,b" and leaves *p
        // on the second comma. A backslash at the very end has nothing to escape and is kept.
        if (*s == '\\' && s[1])
            s++;
        out[n++] = *s++;
    }
    out[n] = '\0';
    *p = s;
    return out;
}

void free_elements(int type, void *elems, unsigned count)
{
    size_t size = opt_element_size(type);
    for (unsigned i = 0; i < count; i++)
        opt_free_value(type, static_cast<char *>(elems) + size * i);
    mem_free(elems);
}

// Parses the element at *p and appends it to the array being built.
int add_element(void *obj, const Option *element, const char **p, char sep, char **elems,
                unsigned *count)
{
    size_t size = opt_element_size(element->type);
    if (*count == UINT_MAX)
        return -ENOMEM;
    // The block may move when it grows, so *elems is updated before the next step can fail;
    // otherwise the caller would free a stale pointer.
    char *grown = static_cast<char *>(mem_realloc_array(*elems, size_t(*count) + 1, size));
    if (!grown)
        return -ENOMEM;
    *elems = grown;
    char *item = next_element(p, sep);
    if (!item)
        return -ENOMEM;
    char *slot = grown + size * *count;
    // Parsers free or read the old value of their target, so a new slot must start as zero: a
    // string would free a garbage pointer, and "+a" would be merged into garbage flags.
    memset(slot, 0, size);
    int ret = opt_parse_value(obj, element, item, slot);
    mem_free(item);
    // A failed element is not counted, so free_elements leaves its slot alone.
    if (ret >= 0)
        ++*count;
    return ret;
}

} // namespace

namespace zm::detail {

// Multiplies before dividing. With den 0 the product decides: 5 gives infinity, -5 gives minus
// infinity and 0 gives NaN.
double opt_quotient(double num, int den, int64_t intnum)
{
    double product = num * double(intnum);
    if (den)
        return product / den;
    return product == 0 || std::isnan(product) ? NAN : std::copysign(INFINITY, product);
}

Rational opt_approximate_q(double value)
{
    Rational q = rational_from_double(value, RATIONAL_FIRST_LIMIT);
    // Very small values need the second try: 1e-9 is far below 1/2^24, about 6e-8, while
    // 1/1000000000 has a denominator within INT_MAX.
    if (value != 0 && (!q.num || !q.den))
        q = rational_from_double(value, INT_MAX);
    return q;
}

const char *opt_type_name(int type)
{
    // Indexed by the type number, so a new type needs its entry at the matching position.
    static const char *const names[] = {
        "",           "flags",      "int",        "int64",  "double",  "float",          "string",
        "rational",   "binary",     "dictionary", "uint64", "const",   "image_size",     "pix_fmt",
        "sample_fmt", "video_rate", "duration",   "color",  "boolean", "channel_layout", "unsigned",
    };
    type &= ~OPT_TYPE_FLAG_ARRAY;
    return type > 0 && type < int(sizeof names / sizeof *names) ? names[type] : "";
}

// Must match how the parsers store each type, because the array code steps through elements by
// this size. Strings and dictionaries count as 8-byte pointers. A 0 also makes opt_parse_value
// parse straight into its target.
size_t opt_element_size(int type)
{
    switch (type & ~OPT_TYPE_FLAG_ARRAY) {
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_INT:
    case OPT_TYPE_FLOAT:
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT:
    case OPT_TYPE_COLOR:
    case OPT_TYPE_BOOL:
    case OPT_TYPE_UINT: return 4;
    case OPT_TYPE_INT64:
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_STRING:
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_DICT:
    case OPT_TYPE_UINT64:
    case OPT_TYPE_IMAGE_SIZE:
    case OPT_TYPE_VIDEO_RATE:
    case OPT_TYPE_DURATION: return 8;
    case OPT_TYPE_CHLAYOUT: return sizeof(ChannelLayout);
    default: return 0;
    }
}

// Name, limits and unit are kept, so each element is parsed and range-checked like a plain option.
Option opt_element_option(const Option *o)
{
    Option element = *o;
    element.type = opt_base_type(o);
    return element;
}

char opt_array_separator(const Option *o)
{
    const ArrayOptionDef *def = o->default_value.arr;
    return def && def->separator ? def->separator : ',';
}

// Supplies the name "default" in expressions; types listed without a numeric default give 0.
double opt_default_number(const Option *o)
{
    switch (opt_base_type(o)) {
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_FLOAT:
    case OPT_TYPE_RATIONAL: return o->default_value.dbl;
    case OPT_TYPE_STRING:
    case OPT_TYPE_BINARY:
    case OPT_TYPE_DICT:
    case OPT_TYPE_IMAGE_SIZE:
    case OPT_TYPE_VIDEO_RATE:
    case OPT_TYPE_COLOR:
    case OPT_TYPE_CHLAYOUT: return 0;
    default: return opt_is_array(o) ? 0 : double(o->default_value.i64);
    }
}

int64_t opt_double_to_int64(double d)
{
    // NaN would fail both comparisons below, so it is caught first. Values in range are rounded,
    // halves away from zero: -2.5 gives -3. The lower test uses "<" because -2^63 itself fits.
    if (std::isnan(d))
        return 0;
    if (d >= TWO_POW_63)
        return INT64_MAX;
    if (d < -TWO_POW_63)
        return INT64_MIN;
    return std::llround(d);
}

// Flags and formats branch off to their own checks. Other types are compared with the option's
// limits and then stored, integers after a further check against the storage range. dst is not
// written on an error.
int opt_write_number(void *obj, const Option *o, void *dst, double num, int den, int64_t intnum)
{
    int type = opt_base_type(o);
    if (type == OPT_TYPE_FLAGS)
        return store_flags(obj, o, dst, num, den, intnum);
    if (!opt_has_number_storage(type))
        return -EINVAL;
    if (type == OPT_TYPE_PIXEL_FMT || type == OPT_TYPE_SAMPLE_FMT) {
        // Formats have their own range rules (min = max = 0 allows every format).
        int64_t fmt;
        if (!den || !rounded_product(num, den, intnum, &fmt) || fmt < INT_MIN || fmt > INT_MAX)
            return range_error(obj, o, opt_quotient(num, den, intnum));
        return opt_store_format(obj, o, int(fmt), dst);
    }
    if (!den || std::isnan(num))
        return range_error(obj, o, opt_quotient(num, den, intnum));
    // Compared as num * intnum against den * min / max (den > 0 here).
    double scaled = num * double(intnum);
    // A negative den would turn the comparisons around, so its sign moves to num. INT_MIN has no
    // positive counterpart and is taken as INT_MAX.
    if (den < 0) {
        scaled = -scaled;
        den = den == INT_MIN ? INT_MAX : -den;
        num = -num;
    }
    // Multiplying the limits avoids a division: 30000/1001 against a maximum of 60 compares 30000
    // with 60060.
    if (scaled > o->max * den || scaled < o->min * den)
        return range_error(obj, o, opt_quotient(num, den, intnum));
    switch (type) {
    case OPT_TYPE_INT:
    case OPT_TYPE_BOOL: return store_int32(obj, o, dst, num, den, intnum, false);
    case OPT_TYPE_UINT: return store_int32(obj, o, dst, num, den, intnum, true);
    case OPT_TYPE_INT64:
    case OPT_TYPE_DURATION: return store_int64(obj, o, dst, num, den, intnum);
    case OPT_TYPE_UINT64: return store_uint64(obj, o, dst, num, den, intnum);
    case OPT_TYPE_DOUBLE: *static_cast<double *>(dst) = opt_quotient(num, den, intnum); return 0;
    case OPT_TYPE_FLOAT:
        *static_cast<float *>(dst) = float(opt_quotient(num, den, intnum));
        return 0;
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_VIDEO_RATE: return store_rational(dst, num, den, intnum);
    default: return -EINVAL;
    }
}

bool opt_has_number_storage(int type)
{
    switch (type & ~OPT_TYPE_FLAG_ARRAY) {
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_INT:
    case OPT_TYPE_INT64:
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_FLOAT:
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_UINT64:
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT:
    case OPT_TYPE_VIDEO_RATE:
    case OPT_TYPE_DURATION:
    case OPT_TYPE_BOOL:
    case OPT_TYPE_UINT: return true;
    default: return false;
    }
}

int opt_store_format(void *obj, const Option *o, int fmt, void *dst)
{
    const FormatKind &kind = format_kind(o);
    int lo = -1, hi = kind.count - 1;
    // With both limits 0 the range is -1 to count - 1. Otherwise the option's limits can only
    // narrow it: with count 10, min 2 and max 20 the range is 2 to 9.
    if (o->min != 0 || o->max != 0) {
        lo = o->min > lo ? int(std::fmin(o->min, hi)) : lo;
        hi = o->max < hi ? int(std::fmax(o->max, lo)) : hi;
    }
    if (fmt < lo || fmt > hi) {
        log_message(obj, LOG_ERROR,
                    "Value %d for parameter '%s' out of %s format range [%d - %d]\n", fmt, o->name,
                    kind.what, lo, hi);
        return -ERANGE;
    }
    *static_cast<int *>(dst) = fmt;
    return 0;
}

namespace {

int parse_into(void *obj, const Option *o, const char *text, void *dst)
{
    // Null text is passed on and each parser decides: numbers refuse it, strings and dictionaries
    // store null, colours stay as they are.
    switch (opt_base_type(o)) {
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_INT:
    case OPT_TYPE_INT64:
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_FLOAT:
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_UINT64:
    case OPT_TYPE_UINT: return parse_number(obj, o, text, dst);
    case OPT_TYPE_STRING: return parse_string(text, dst);
    case OPT_TYPE_BINARY: return parse_binary(text, dst);
    case OPT_TYPE_DICT: return parse_dict(text, dst);
    case OPT_TYPE_IMAGE_SIZE: return parse_image_size(obj, o, text, dst);
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT: return parse_format(obj, o, text, dst);
    case OPT_TYPE_VIDEO_RATE: return parse_video_rate_value(obj, o, text, dst);
    case OPT_TYPE_DURATION: return parse_duration(obj, o, text, dst);
    case OPT_TYPE_COLOR: return parse_color_value(obj, o, text, dst);
    case OPT_TYPE_BOOL: return parse_bool(obj, o, text, dst);
    case OPT_TYPE_CHLAYOUT: return parse_channel_layout(obj, o, text, dst);
    default: log_message(obj, LOG_ERROR, "Invalid option type.\n"); return -EINVAL;
    }
}

} // namespace

// Strings, binaries, dictionaries and layouts are built apart and replace the old value only
// once complete. Other values are parsed into a copy, so that a failed set leaves no half-parsed
// value behind (a colour is written component by component). Flags are the exception: tokens
// before a failing one stay applied.
int opt_parse_value(void *obj, const Option *o, const char *text, void *dst)
{
    const int type = opt_base_type(o);
    const size_t size = opt_element_size(type);
    if (type == OPT_TYPE_FLAGS || type == OPT_TYPE_STRING || type == OPT_TYPE_BINARY ||
        type == OPT_TYPE_DICT || type == OPT_TYPE_CHLAYOUT || !size || size > sizeof(uint64_t))
        return parse_into(obj, o, text, dst);
    alignas(uint64_t) unsigned char copy[sizeof(uint64_t)];
    // The old value goes in first: with null text the colour and boolean parsers return success
    // without writing, and the copy back must then change nothing.
    memcpy(copy, dst, size);
    const int ret = parse_into(obj, o, text, copy);
    if (ret >= 0)
        memcpy(dst, copy, size);
    return ret;
}

// The new array is built apart and replaces the field after the count checks have passed, so an
// error leaves the old one in place.
int opt_parse_array(void *obj, const Option *o, const char *text, void *dst)
{
    const Option element = opt_element_option(o);
    size_t size = opt_element_size(element.type);
    if (!size) {
        log_message(obj, LOG_ERROR, "Invalid option type.\n");
        return -EINVAL;
    }
    const ArrayOptionDef *def = o->default_value.arr;
    unsigned min_count = def ? def->min_count : 0, max_count = def ? def->max_count : 0;
    char sep = opt_array_separator(o);

    char *elems = nullptr;
    unsigned count = 0;
    int ret = 0;
    const char *p = text;
    // Every separator is followed by one more element, possibly empty.
    for (bool more = text && *text; more;) {
        // Checked before parsing, so with max_count 2 the text "a,b,c" fails at the third element.
        // A limit of 0 means none.
        if (max_count && count >= max_count) {
            log_message(obj, LOG_ERROR, "Cannot assign more than %u elements to array option %s\n",
                        max_count, o->name);
            ret = -EINVAL;
            break;
        }
        ret = add_element(obj, &element, &p, sep, &elems, &count);
        if (ret < 0)
            break;
        // add_element leaves p on a separator or at the end of the text. Stepping over the
        // separator gives "a," a second, empty element.
        more = *p == sep;
        p += more;
    }
    // Null or empty text also arrives here, with no elements at all.
    if (!ret && min_count && count < min_count) {
        log_message(obj, LOG_ERROR, "Cannot assign fewer than %u elements to array option %s\n",
                    min_count, o->name);
        ret = -EINVAL;
    }
    if (ret < 0) {
        free_elements(element.type, elems, count);
        return ret;
    }
    // The old elements are released before their pointer is overwritten; the field then owns the
    // new block.
    opt_free_array(o, dst);
    *opt_array_elems(dst) = elems;
    *opt_array_count(dst) = count;
    return 0;
}

void opt_free_value(int type, void *dst)
{
    switch (type & ~OPT_TYPE_FLAG_ARRAY) {
    case OPT_TYPE_STRING: mem_freep(dst); break;
    case OPT_TYPE_BINARY:
        // Pointer and length are cleared together, so a freed binary reads as 0 bytes.
        mem_freep(dst);
        *reinterpret_cast<int *>(static_cast<char *>(dst) + sizeof(void *)) = 0;
        break;
    case OPT_TYPE_DICT: dict_free(static_cast<Dictionary **>(dst)); break;
    case OPT_TYPE_CHLAYOUT: layout_uninit(static_cast<ChannelLayout *>(dst)); break;
    default: break;
    }
}

void opt_free_array(const Option *o, void *dst)
{
    // Pointer and count are reset afterwards, so a later free or read sees an empty array.
    free_elements(opt_base_type(o), *opt_array_elems(dst), *opt_array_count(dst));
    *opt_array_elems(dst) = nullptr;
    *opt_array_count(dst) = 0;
}

} // namespace zm::detail

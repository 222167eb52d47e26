// Reading options back: values as text and as typed numbers, formats, sizes and layouts.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt_internal.h"
#include "util/pixfmt/pixdesc.h"
#include "util/rational.h"
#include "util/audio/sample_format.h"
#include "util/parse/token.h"

using namespace zm::detail;

namespace {

// The terminator counts too, so 127 characters are the longest accepted. A double of 1e200 printed
// with "%f" has 201 digits, a point and six decimals, so append_number refuses it with -EINVAL.
constexpr size_t NUMBER_TEXT_SIZE = 128;
constexpr int64_t US_PER_SECOND = 1000000;

// Numbers are formatted into a fixed buffer; a text that does not fit is refused.
__attribute__((format(printf, 2, 3))) int append_number(TextBuffer *out, const char *fmt, ...)
{
    char text[NUMBER_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // vsnprintf returns the length the whole text would need, so n at or above the buffer size
    // means the text was cut.
    if (n < 0 || size_t(n) >= sizeof text)
        return -EINVAL;
    text_buffer_append(out, text, size_t(n));
    return 0;
}

// Writes two upper-case digits per byte, high half first, so the byte 63 becomes "3F".
// parse_binary reads the same form back; a size of 0 appends nothing.
void append_hex(TextBuffer *out, const uint8_t *data, int size)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < size; i++) {
        text_buffer_append_chars(out, digits[data[i] >> 4], 1);
        text_buffer_append_chars(out, digits[data[i] & 15], 1);
    }
}

int append_dict(TextBuffer *out, const Dictionary *m)
{
    char *text;
    // The pairs are joined with the same '=' and ':' that parse_dict splits on. The text is owned
    // here and must be freed after the copy.
    int ret = dict_get_string(m, &text, '=', ':');
    if (ret < 0)
        return ret;
    text_buffer_append(out, text, strlen(text));
    mem_free(text);
    return 0;
}

// A format number without a name is shown as "none", a word parse_format accepts and stores as -1.
const char *format_name(int type, int fmt)
{
    const char *name = type == OPT_TYPE_SAMPLE_FMT ? sample_fmt_name(fmt) : pix_fmt_name(fmt);
    return name ? name : "none";
}

int find_readable(void *obj, const char *name, int search_flags, const Option **o, void **target)
{
    *o = opt_find(obj, name, nullptr, 0, search_flags, target);
    if (!*o || !*target)
        return ERR_OPTION_NOT_FOUND;
    // Arrays are refused because the callers read one value straight from the field, where an
    // array keeps its element pointer and count.
    return opt_is_array(*o) ? -EINVAL : 0;
}

// Reads the option as num * intnum / den and hands the three parts to `convert`.
template <class Convert>
int get_number(void *obj, const char *name, int search_flags, Convert convert)
{
    const Option *o;
    void *target;
    int ret = find_readable(obj, name, search_flags, &o, &target);
    double num;
    int den;
    int64_t intnum;
    // Each step runs only if the one before succeeded, so on an error convert is not called and
    // the caller's output keeps its old value.
    if (ret >= 0)
        ret = opt_read_number(o, opt_field(target, o), &num, &den, &intnum);
    if (ret >= 0)
        convert(num, den, intnum);
    return ret;
}

// Finds a readable option of exactly `type`, logging "is not a <what>" otherwise.
int find_typed(void *obj, const char *name, int search_flags, int type, const char *what,
               const Option **o, void **target)
{
    int ret = find_readable(obj, name, search_flags, o, target);
    if (ret < 0)
        return ret;
    if ((*o)->type != type) {
        log_message(obj, LOG_ERROR, "The value for option '%s' is not a %s.\n", name, what);
        return -EINVAL;
    }
    return 0;
}

int get_format(void *obj, const char *name, int search_flags, int type, const char *what, int *out)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, type, what, &o, &target);
    if (ret < 0)
        return ret;
    *out = *static_cast<const int *>(opt_field(target, o));
    return 0;
}

} // namespace

namespace zm::detail {

// Takes the buffer over: it is finalized whether or not the copy succeeds, so the caller must not
// use it again. A truncated buffer and a failed copy both leave *out null and give -ENOMEM.
int opt_finish_text(TextBuffer *buf, char **out)
{
    *out = text_buffer_is_complete(buf) ? mem_strndup(buf->str, buf->len) : nullptr;
    text_buffer_finalize(buf, nullptr);
    return *out ? 0 : -ENOMEM;
}

// Picks a form by size, then drops trailing zeros: 1500000 gives "1.5", 90000000 gives "1:30" and
// 3661500000 gives "1:01:01.5". The limits are inclusive, so exactly one minute is "60" and
// exactly one hour is "60:00".
void opt_format_duration(TextBuffer *out, int64_t us)
{
    // These two are written by name. INT64_MIN also has to leave before the negation below, which
    // would overflow for it.
    if (us == INT64_MAX || us == INT64_MIN) {
        text_buffer_printf(out, "%s", us == INT64_MAX ? "INT64_MAX" : "INT64_MIN");
        return;
    }
    char text[64];
    int n = 0;
    if (us < 0) {
        text[n++] = '-';
        us = -us;
    }
    int64_t secs = us / US_PER_SECOND;
    int frac = int(us % US_PER_SECOND);
    if (us <= 60 * US_PER_SECOND)
        n += snprintf(text + n, sizeof text - n, "%d.%06d", int(secs), frac);
    else if (us <= 3600 * US_PER_SECOND)
        n += snprintf(text + n, sizeof text - n, "%d:%02d.%06d", int(secs / 60), int(secs % 60),
                      frac);
    else
        n += snprintf(text + n, sizeof text - n, "%" PRId64 ":%02d:%02d.%06d", secs / 3600,
                      int(secs / 60 % 60), int(secs % 60), frac);
    // Six decimals follow the point, so stripping stops at the point at the latest and zeros of
    // the whole part stay: "60.000000" becomes "60." and then "60".
    while (text[n - 1] == '0')
        n--;
    if (text[n - 1] == '.')
        n--;
    text_buffer_append(out, text, size_t(n));
}

// The three parts start at 1 and each type replaces the ones that suit it: integers go to intnum,
// floating-point values to num, fractions to intnum and den. When num and den are both 1, callers
// can take intnum as the exact value.
int opt_read_number(const Option *o, const void *src, double *num, int *den, int64_t *intnum)
{
    *num = 1;
    *den = 1;
    *intnum = 1;
    switch (opt_base_type(o)) {
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_UINT: *intnum = *static_cast<const uint32_t *>(src); return 0;
    case OPT_TYPE_INT:
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT:
    case OPT_TYPE_BOOL: *intnum = *static_cast<const int *>(src); return 0;
    case OPT_TYPE_INT64:
    case OPT_TYPE_DURATION: *intnum = *static_cast<const int64_t *>(src); return 0;
    case OPT_TYPE_UINT64: {
        uint64_t v = *static_cast<const uint64_t *>(src);
        // Values above INT64_MAX do not fit intnum and travel as a double, losing low bits: 2^63 +
        // 1 reads as 2^63, and opt_get_int then saturates to INT64_MAX.
        if (v <= uint64_t(INT64_MAX))
            *intnum = int64_t(v);
        else
            *num = double(v);
        return 0;
    }
    case OPT_TYPE_DOUBLE: *num = *static_cast<const double *>(src); return 0;
    case OPT_TYPE_FLOAT: *num = *static_cast<const float *>(src); return 0;
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_VIDEO_RATE: {
        const Rational *q = static_cast<const Rational *>(src);
        *intnum = q->num;
        *den = q->den;
        return 0;
    }
    // The value of a named constant sits in the option itself, so src is not read.
    case OPT_TYPE_CONST: *intnum = o->default_value.i64; return 0;
    default: return -EINVAL;
    }
}

int opt_format_value(const Option *o, const void *src, TextBuffer *out, bool *absent)
{
    *absent = false;
    switch (opt_base_type(o)) {
    case OPT_TYPE_FLAGS: return append_number(out, "0x%08X", *static_cast<const uint32_t *>(src));
    case OPT_TYPE_INT: return append_number(out, "%d", *static_cast<const int *>(src));
    case OPT_TYPE_INT64: return append_number(out, "%" PRId64, *static_cast<const int64_t *>(src));
    case OPT_TYPE_UINT64:
        return append_number(out, "%" PRIu64, *static_cast<const uint64_t *>(src));
    case OPT_TYPE_UINT: return append_number(out, "%u", *static_cast<const unsigned *>(src));
    case OPT_TYPE_DOUBLE: return append_number(out, "%f", *static_cast<const double *>(src));
    case OPT_TYPE_FLOAT: return append_number(out, "%f", double(*static_cast<const float *>(src)));
    case OPT_TYPE_STRING: {
        const char *s = *static_cast<char *const *>(src);
        *absent = !s;
        // A null string appends nothing and is reported through absent, which lets opt_get_text
        // choose between a null result and an empty text.
        if (s)
            text_buffer_append(out, s, strlen(s));
        return 0;
    }
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_VIDEO_RATE: {
        const Rational *q = static_cast<const Rational *>(src);
        return append_number(out, "%d/%d", q->num, q->den);
    }
    case OPT_TYPE_BINARY:
        // The byte count is an int stored right after the data pointer, the layout parse_binary
        // writes.
        append_hex(out, *static_cast<uint8_t *const *>(src),
                   *reinterpret_cast<const int *>(static_cast<const char *>(src) + sizeof(void *)));
        return 0;
    case OPT_TYPE_DICT: return append_dict(out, *static_cast<Dictionary *const *>(src));
    case OPT_TYPE_IMAGE_SIZE: {
        const int *size = static_cast<const int *>(src);
        return append_number(out, "%dx%d", size[0], size[1]);
    }
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT: {
        const char *name = format_name(opt_base_type(o), *static_cast<const int *>(src));
        text_buffer_append(out, name, strlen(name));
        return 0;
    }
    case OPT_TYPE_DURATION: opt_format_duration(out, *static_cast<const int64_t *>(src)); return 0;
    case OPT_TYPE_COLOR: {
        const uint8_t *c = static_cast<const uint8_t *>(src);
        return append_number(out, "0x%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
    }
    case OPT_TYPE_BOOL: {
        // There are three states: a negative value prints as "auto", the word parse_bool turns
        // into -1.
        int b = *static_cast<const int *>(src);
        text_buffer_printf(out, "%s", b < 0 ? "auto" : b ? "true" : "false");
        return 0;
    }
    case OPT_TYPE_CHLAYOUT:
        return layout_describe_text(static_cast<const ChannelLayout *>(src), out);
    case OPT_TYPE_CONST: return append_number(out, "%" PRId64, o->default_value.i64);
    default: return -EINVAL;
    }
}

// Each element is formatted into its own buffer first, so that its text is escaped while the
// separators between elements stay bare. A null string element comes out as an empty one.
int opt_format_array(const Option *o, const void *src, TextBuffer *out)
{
    const Option element = opt_element_option(o);
    size_t size = opt_element_size(element.type);
    if (!size)
        return -EINVAL;
    void *field = const_cast<void *>(src);
    const char *elems = static_cast<const char *>(*opt_array_elems(field));
    unsigned count = *opt_array_count(field);
    // next_element splits at a bare separator and drops backslashes, so both characters must be
    // escaped inside an element. With ',' the strings "a,b" and "c" become "a\,b,c".
    const char special[] = {opt_array_separator(o), '\\', '\0'};
    for (unsigned i = 0; i < count; i++) {
        TextBuffer item;
        text_buffer_init(&item, 0, TEXT_BUFFER_UNLIMITED);
        bool absent;
        int ret = opt_format_value(&element, elems + size * i, &item, &absent);
        if (ret >= 0 && !text_buffer_is_complete(&item))
            ret = -ENOMEM;
        if (ret >= 0) {
            if (i)
                text_buffer_append_chars(out, special[0], 1);
            escape_text(out, item.str, special, ESCAPE_MODE_BACKSLASH, ESCAPE_FLAG_STRICT);
        }
        text_buffer_finalize(&item, nullptr);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int opt_get_text(void *target, const Option *o, bool allow_null, char **out)
{
    *out = nullptr;
    TextBuffer buf;
    text_buffer_init(&buf, 0, TEXT_BUFFER_UNLIMITED);
    bool absent = false;
    void *src = opt_field(target, o);
    int ret =
        opt_is_array(o) ? opt_format_array(o, src, &buf) : opt_format_value(o, src, &buf, &absent);
    // absent is set for a null string outside an array. With allow_null that returns 0 and a null
    // *out; without it the empty buffer becomes an owned "".
    if (ret < 0 || (absent && allow_null)) {
        text_buffer_finalize(&buf, nullptr);
        return ret;
    }
    return opt_finish_text(&buf, out);
}

} // namespace zm::detail

int opt_get(void *obj, const char *name, int search_flags, char **out)
{
    *out = nullptr;
    void *target;
    // Looks the option up directly instead of through find_readable, since arrays can be read as
    // text.
    const Option *o = opt_find(obj, name, nullptr, 0, search_flags, &target);
    if (!o || !target)
        return ERR_OPTION_NOT_FOUND;
    return opt_get_text(target, o, search_flags & OPT_ALLOW_NULL, out);
}

int opt_get_int(void *obj, const char *name, int search_flags, int64_t *out)
{
    // Integers are passed on untouched, because a trip through double could round values beyond
    // 2^53. Others are rounded, halves away from zero: the fraction 5/2 gives 3.
    return get_number(obj, name, search_flags, [out](double num, int den, int64_t intnum) {
        *out = num == 1 && den == 1 ? intnum : opt_double_to_int64(opt_quotient(num, den, intnum));
    });
}

int opt_get_double(void *obj, const char *name, int search_flags, double *out)
{
    return get_number(obj, name, search_flags, [out](double num, int den, int64_t intnum) {
        *out = opt_quotient(num, den, intnum);
    });
}

int opt_get_q(void *obj, const char *name, int search_flags, Rational *out)
{
    // Fractions and integers that fit an int keep their exact parts, so 30000/1001 comes back as
    // it was stored. A double such as 0.5 has to be approximated.
    return get_number(obj, name, search_flags, [out](double num, int den, int64_t intnum) {
        double value = opt_quotient(num, den, intnum);
        if (num == 1 && intnum >= INT_MIN && intnum <= INT_MAX)
            *out = Rational{int(intnum), den};
        else
            *out = value == 1.0 ? Rational{1, 1} : opt_approximate_q(value);
    });
}

int opt_get_image_size(void *obj, const char *name, int search_flags, int *width, int *height)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_IMAGE_SIZE, "image size", &o, &target);
    if (ret < 0)
        return ret;
    const int *size = static_cast<const int *>(opt_field(target, o));
    if (width)
        *width = size[0];
    if (height)
        *height = size[1];
    return 0;
}

int opt_get_pixel_fmt(void *obj, const char *name, int search_flags, int *out)
{
    return get_format(obj, name, search_flags, OPT_TYPE_PIXEL_FMT, "pixel format", out);
}

int opt_get_sample_fmt(void *obj, const char *name, int search_flags, int *out)
{
    return get_format(obj, name, search_flags, OPT_TYPE_SAMPLE_FMT, "sample format", out);
}

int opt_get_video_rate(void *obj, const char *name, int search_flags, Rational *out)
{
    // There is no type check here: a type that opt_read_number handles is accepted, so an integer
    // option holding 25 is returned as 25/1.
    return opt_get_q(obj, name, search_flags, out);
}

int opt_get_chlayout(void *obj, const char *name, int search_flags, ChannelLayout *out)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_CHLAYOUT, "channel layout", &o, &target);
    if (ret < 0)
        return ret;
    return layout_copy(out, static_cast<const ChannelLayout *>(opt_field(target, o)));
}

int opt_get_dict_val(void *obj, const char *name, int search_flags, Dictionary **out)
{
    *out = nullptr;
    const Option *o;
    void *target;
    int ret = find_readable(obj, name, search_flags, &o, &target);
    if (ret < 0)
        return ret;
    // Compared here instead of in find_typed, so a wrong type returns -EINVAL without a log
    // message.
    if (o->type != OPT_TYPE_DICT)
        return -EINVAL;
    ret = dict_copy(out, *static_cast<Dictionary **>(opt_field(target, o)), 0);
    if (ret < 0)
        dict_free(out);
    return ret;
}

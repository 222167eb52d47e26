/*
 * Turns a command line option and its text into a stored value or a handler call, guided by
 * ToolOption tables that end at an entry with a null name. parse_option finds the entry and
 * settles the argument, then write_option works out the destination and, for a name starting with
 * '/', reads the argument from a file. The text goes on to store_value, either directly or through
 * write_specifier_value, which adds an entry to a list. Names the table lacks are passed to
 * route_unknown_option by way of a stand-by entry. Failures travel back as negative codes.
 */
#include "tools/cli/cmdutils.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/assert.h"
#include "tools/cli/grow_array.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/parse/parse.h"
#include "util/parse/strtod_si.h"

// This file never sees the utility library's option types.
using enum ToolOptionType;

namespace {

// 2^63 is exact as a double while INT64_MAX is not, so upper bounds are tested with a strict "less
// than" against this.
constexpr double kInt64Limit = 0x1p63;
constexpr size_t kFileChunk = 4096;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f' (0x66).
    unsigned char u = static_cast<unsigned char>(c) | 0x20;
    return is_digit(c) || (u >= 'a' && u <= 'f');
}

// Whether `s` is a plain decimal literal with an optional sign, or "0x" and hex digits.
bool is_integer_literal(const char *s, int *base)
{
    // A bare "0x" or a signed "-0x10" does not match here and then fails the decimal loop at the
    // 'x', so the caller falls back to strtod_si for both.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && s[2]) {
        for (const char *p = s + 2; *p; p++)
            if (!is_hex_digit(*p))
                return false;
        *base = 16;
        return true;
    }
    if (*s == '+' || *s == '-')
        s++;
    if (!*s)
        return false;
    for (; *s; s++)
        if (!is_digit(*s))
            return false;
    *base = 10;
    return true;
}

// Beyond the float range a value becomes an infinity rather than an undefined conversion.
float to_float(double d)
{
    if (d > FLT_MAX)
        return INFINITY;
    if (d < -FLT_MAX)
        return -INFINITY;
    return float(d);
}

int log_range_error(const char *context, const char *numstr, double min, double max)
{
    log_message(nullptr, LOG_FATAL, "The value for %s was %s which is not within %f - %f\n",
                context, numstr, min, max);
    return -EINVAL;
}

// dst must point to storage of the option's type; handler options ignore it and get optctx
// instead. A string destination must hold null or an allocated string, as the old value is freed.
int store_value(void *dst, const ToolOption *po, const char *opt, const char *arg, void *optctx)
{
    double num;
    int ret;
    switch (po->type) {
    case OPT_TYPE_STRING: {
        // Copying comes before freeing, so running out of memory leaves the old string in place.
        char *copy = mem_strdup(arg);
        if (!copy)
            return -ENOMEM;
        char **str = static_cast<char **>(dst);
        mem_free(*str);
        *str = copy;
        return 0;
    }
    case OPT_TYPE_BOOLEAN:
    case OPT_TYPE_INTEGER:
        // Parsed as int64 but with int's limits: "3000000000" gives the range message, "2.5" the
        // whole number one, and whatever passes converts to int exactly.
        ret = parse_number(opt, arg, OPT_TYPE_INTEGER64, INT_MIN, INT_MAX, &num);
        if (ret < 0)
            return ret;
        *static_cast<int *>(dst) = int(num);
        return 0;
    case OPT_TYPE_INTEGER64: return parse_number_int64(opt, arg, static_cast<int64_t *>(dst));
    case OPT_TYPE_FLOAT32:
        ret = parse_number(opt, arg, OPT_TYPE_FLOAT32, -INFINITY, INFINITY, &num);
        if (ret < 0)
            return ret;
        *static_cast<float *>(dst) = to_float(num);
        return 0;
    case OPT_TYPE_FLOAT64:
        return parse_number(opt, arg, OPT_TYPE_FLOAT64, -INFINITY, INFINITY,
                            static_cast<double *>(dst));
    case OPT_TYPE_DURATION:
        ret = parse_time(static_cast<int64_t *>(dst), arg, 1);
        if (ret < 0)
            log_message(nullptr, LOG_ERROR, "Invalid duration for option %s: %s\n", opt, arg);
        return ret;
    case OPT_TYPE_FUNC:
        zm_assert(po->u.func_arg);
        ret = po->u.func_arg(optctx, opt, arg);
        // "-init_hw_device list" prints the device types and fails on purpose.
        if (ret < 0 && !(!strcmp(opt, "init_hw_device") && arg && !strcmp(arg, "list")))
            log_message(nullptr, LOG_ERROR, "Failed to set value '%s' for option '%s': %s\n",
                        arg ? arg : "", opt, zm::err_str(ret).text);
        return ret;
    }
    zm_assert(!"known option type");
    return -EINVAL;
}

// Only a string entry owns memory in u; for other types the same bytes hold a number, so freeing
// them as a pointer would be wrong.
void specifier_value_uninit(SpecifierValue *sv, ToolOptionType type)
{
    mem_freep(&sv->specifier);
    stream_spec_uninit(&sv->stream_spec);
    if (type == OPT_TYPE_STRING)
        mem_freep(&sv->u.str);
}

// Appends a value to `sol` for the text after ':' in `opt`; the entry counts only once its
// value is stored, so a failing option leaves the list as it was.
int write_specifier_value(SpecifierValueList *sol, const ToolOption *po, const char *opt,
                          const char *arg, void *optctx, const ToolOption *defs)
{
    if (int ret = grow_array(&sol->opt, sol->nb_opt); ret < 0)
        return ret;
    // The slot is cleared first, so that the cleanup below can run on fields that were not reached
    // yet.
    SpecifierValue *sv = &sol->opt[sol->nb_opt];
    *sv = SpecifierValue{};
    // For "c:v:0" the specifier is "v:0", cut at the first colon; without a colon it is an empty
    // string, not null.
    const char *colon = strchr(opt, ':');
    sv->specifier = mem_strdup(colon ? colon + 1 : "");
    if (!sv->specifier)
        return -ENOMEM;
    int ret = 0;
    if (po->flags & OPTF_PER_STREAM)
        ret = parse_stream_spec(&sv->stream_spec, sv->specifier, 0, nullptr);
    if (ret >= 0)
        ret = store_value(&sv->u, po, opt, arg, optctx);
    if (ret < 0) {
        specifier_value_uninit(sv, po->type);
        return ret;
    }
    sol->nb_opt++;
    // Records how the values are stored, not how they were written: store_value puts a boolean in
    // an int and a duration in an int64_t.
    sol->type = po->type == OPT_TYPE_BOOLEAN    ? OPT_TYPE_INTEGER
                : po->type == OPT_TYPE_DURATION ? OPT_TYPE_INTEGER64
                                                : po->type;
    sol->opt_canon = po;
    if (po->flags & OPTF_HAS_CANON) {
        sol->opt_canon = find_option(defs, po->u1.name_canon);
        zm_assert(sol->opt_canon);
    }
    return 0;
}

int route_handler(void *, const char *opt, const char *arg)
{
    return route_unknown_option(opt, arg);
}

// Declared as taking an argument, so parse_option insists on one for an unknown name and reports
// it as consumed.
constexpr ToolOption kPassthrough = {
    "Option passthrough", OPT_TYPE_FUNC, OPTF_TAKES_ARG, {.func_arg = route_handler}};

} // namespace

void specifier_value_list_uninit(SpecifierValueList *list)
{
    for (int i = 0; i < list->nb_opt; i++)
        specifier_value_uninit(&list->opt[i], list->type);
    mem_freep(&list->opt);
    list->nb_opt = 0;
}

// A boolean gets its value from its spelling, a handler says by flag whether it wants text, and
// the other types need an argument.
bool option_has_arg(const ToolOption *po)
{
    if (po->type == OPT_TYPE_BOOLEAN)
        return false;
    if (po->type == OPT_TYPE_FUNC)
        return po->flags & OPTF_TAKES_ARG;
    return true;
}

void check_options(const ToolOption *po)
{
    for (; po->name; po++) {
        if (po->flags & OPTF_PER_FILE)
            zm_assert_text(po->flags & (OPTF_INPUT | OPTF_OUTPUT | OPTF_DECODER),
                                "po->flags & ((1 << 11) | (1 << 12) | (1 << 15))");
        // OPTF_TAKES_ARG has meaning only for handlers, as option_has_arg derives the answer for
        // other types. The next check bars handlers from the destination flags, since they do
        // their own storing.
        zm_assert_text(po->type == OPT_TYPE_FUNC || !(po->flags & OPTF_TAKES_ARG),
                            "(po->type == OPT_TYPE_FUNC) || !(po->flags & (1 << 0))");
        if (po->type == OPT_TYPE_FUNC)
            zm_assert_text(!(po->flags & (OPTF_OFFSET | OPTF_SPEC)),
                                "!(po->flags & ((1 << 8) | (1 << 9)))");
    }
}

// A match must end at ':' or at the end of the name, so an entry "c" matches "c:v" but not
// "codec". The first match in table order wins.
const ToolOption *find_option(const ToolOption *po, const char *name)
{
    if (*name == '/')
        name++;
    for (; po->name; po++) {
        size_t len = strlen(po->name);
        if (!strncmp(name, po->name, len) && (name[len] == ':' || !name[len]))
            return po;
    }
    return nullptr;
}

// Returns the index of the first occurrence, or 0 if there is none, which is unambiguous because
// the search starts after the program name.
int locate_option(int argc, char **argv, const ToolOption *options, const char *optname)
{
    for (int i = 1; i < argc; i++) {
        const char *cur = argv[i];
        if (!cur || *cur != '-' || !cur[1])
            continue;
        cur++;
        const ToolOption *po = find_option(options, cur);
        if (!po && cur[0] == 'n' && cur[1] == 'o')
            po = find_option(options, cur + 2);
        if ((po && !strcmp(optname, po->name)) || (!po && !strcmp(cur, optname)))
            return i;
        // Steps over the option's argument, so a value starting with '-' is not taken for an
        // option. Unknown names count as having one, in line with kPassthrough.
        if (!po || option_has_arg(po))
            i++;
    }
    return 0;
}

// Returns 0 or -EINVAL, and writes *dst only on success. A NaN slips past the range test, but the
// whole number test stops it for the integer types.
int parse_number(const char *context, const char *numstr, ToolOptionType type, double min,
                 double max, double *dst)
{
    char *tail;
    double d = strtod_si(numstr, &tail);
    // Nothing read at all is no number either.
    if (*tail || tail == numstr) {
        log_message(nullptr, LOG_FATAL, "Expected number for %s but found: %s\n", context, numstr);
        return -EINVAL;
    }
    if (d < min || d > max)
        return log_range_error(context, numstr, min, max);
    // Range tests come before any conversion, so no out-of-range double is converted.
    bool whole = d == floor(d);
    // double(INT64_MAX) rounds up to 2^63, so a caller's maximum of that lets 2^63 through the
    // range test; the strict comparison here rejects it.
    if (type == OPT_TYPE_INTEGER64 && !(whole && d >= -kInt64Limit && d < kInt64Limit)) {
        log_message(nullptr, LOG_FATAL, "Expected int64 for %s but found %s\n", context, numstr);
        return -EINVAL;
    }
    if (type == OPT_TYPE_INTEGER && !(whole && d >= INT_MIN && d <= INT_MAX)) {
        log_message(nullptr, LOG_FATAL, "Expected int for %s but found %s\n", context, numstr);
        return -EINVAL;
    }
    *dst = d;
    return 0;
}

// Plain literals are parsed as integers because a double has 53 bits of precision:
// 9007199254740993 would come back as 9007199254740992. Other spellings go through parse_number.
int parse_number_int64(const char *context, const char *numstr, int64_t *dst)
{
    int base;
    if (is_integer_literal(numstr, &base)) {
        char *end;
        // The conversions set errno only on failure, so an old ERANGE would look like an overflow.
        errno = 0;
        if (base == 16) {
            unsigned long long v = strtoull(numstr, &end, 16);
            // Values above INT64_MAX are refused, so "0xffffffffffffffff" is a range error and
            // does not wrap to -1.
            if (errno == ERANGE || v > uint64_t(INT64_MAX))
                return log_range_error(context, numstr, double(INT64_MIN), double(INT64_MAX));
            *dst = int64_t(v);
        } else {
            long long v = strtoll(numstr, &end, 10);
            if (errno == ERANGE)
                return log_range_error(context, numstr, double(INT64_MIN), double(INT64_MAX));
            *dst = v;
        }
        return 0;
    }
    double d;
    int ret =
        parse_number(context, numstr, OPT_TYPE_INTEGER64, double(INT64_MIN), double(INT64_MAX), &d);
    if (ret < 0)
        return ret;
    *dst = int64_t(d);
    return 0;
}

int write_option(void *optctx, const ToolOption *po, const char *opt, const char *arg,
                 const ToolOption *defs)
{
    // With OPTF_OFFSET the destination is a field inside optctx, which must then be a real object;
    // otherwise it is a fixed address.
    void *dst = po->flags & OPTF_OFFSET ? static_cast<char *>(optctx) + po->u.off : po->u.dst_ptr;
    char *from_file = nullptr;
    // Only an exiting option may come without its argument, and only a handler can take that.
    if (!arg && po->type != OPT_TYPE_FUNC) {
        log_message(nullptr, LOG_ERROR, "Missing argument for option '%s'\n", opt);
        return -EINVAL;
    }
    if (*opt == '/') {
        // Dropping the slash gives messages, handlers and the specifier code the bare name.
        opt++;
        if (!option_has_arg(po)) {
            log_message(nullptr, LOG_FATAL,
                        "Requested to load an argument from file for an option '%s' which does "
                        "not take an argument\n",
                        opt);
            return -EINVAL;
        }
        from_file = arg ? read_file_argument(arg) : nullptr;
        if (!from_file) {
            log_message(nullptr, LOG_FATAL,
                        "Error reading the value for option '%s' from file: %s\n", opt,
                        arg ? arg : "");
            return -EINVAL;
        }
        arg = from_file;
    }
    int ret;
    if (po->flags & OPTF_SPEC)
        ret = write_specifier_value(static_cast<SpecifierValueList *>(dst), po, opt, arg, optctx,
                                    defs);
    else
        ret = store_value(dst, po, opt, arg, optctx);
    // The file's text ends here. String options hold their own copy by now, but a handler must not
    // keep the pointer it was given.
    mem_free(from_file);
    if (ret < 0)
        return ret;
    // Reached only on success, so an exiting option that fails reports its own error instead of
    // ERR_EXIT.
    return po->flags & OPTF_EXIT ? ERR_EXIT : 0;
}

// Returns 1 if arg was used, 0 if not, or a negative code, so a caller can advance by the result.
int parse_option(void *optctx, const char *opt, const char *arg, const ToolOption *options)
{
    const ToolOption *po = find_option(options, opt);
    // The full name is tried first, so an option whose own name begins with "no" is found as
    // itself. The prefix is cut only for booleans; otherwise the unchanged name goes to the
    // passthrough.
    if (!po && opt[0] == 'n' && opt[1] == 'o') {
        po = find_option(options, opt + 2);
        if (po && po->type == OPT_TYPE_BOOLEAN) {
            opt += 2;
            arg = "0";
        } else {
            po = nullptr;
        }
    } else if (po && po->type == OPT_TYPE_BOOLEAN) {
        arg = "1";
    }
    if (!po)
        po = &kPassthrough;
    bool has_arg = option_has_arg(po);
    if (has_arg && !arg) {
        log_message(nullptr, LOG_ERROR, "Missing argument for option '%s'\n", opt);
        return -EINVAL;
    }
    int ret = write_option(optctx, po, opt, arg, options);
    if (ret < 0)
        return ret;
    return has_arg;
}

// The caller frees the result with mem_free. An empty file gives an empty string; null means the
// file could not be opened or read, or memory ran out.
char *read_file_argument(const char *filename)
{
    FILE *f = fopen(filename, "rb");
    if (!f) {
        log_message(nullptr, LOG_ERROR, "Error opening file %s.\n", filename);
        return nullptr;
    }
    char *text = nullptr;
    size_t len = 0;
    bool ok = true;
    for (;;) {
        // The extra byte leaves room for the terminator. A 5000-byte file takes two rounds: 4096
        // bytes, then 904 into a buffer of 8193, and the short read ends the loop.
        char *grown = static_cast<char *>(mem_realloc(text, len + kFileChunk + 1));
        if (!grown) {
            ok = false;
            break;
        }
        text = grown;
        size_t n = fread(text + len, 1, kFileChunk, f);
        len += n;
        if (n < kFileChunk) {
            // A short read means either the end of the file or an error, and ferror tells them
            // apart.
            ok = !ferror(f);
            break;
        }
    }
    fclose(f);
    if (!ok) {
        mem_free(text);
        return nullptr;
    }
    text[len] = 0;
    return text;
}

bool ask_yes_no()
{
    int c = getchar();
    bool yes = c == 'y' || c == 'Y';
    // The first character decides; the rest of the line is drained so that it does not answer a
    // later question. End of input counts as no.
    while (c != '\n' && c != EOF)
        c = getchar();
    return yes;
}

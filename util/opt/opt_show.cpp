// The help listing of a class's options, and the allowed ranges of an option.
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt_internal.h"
#include "util/pixfmt/pixdesc.h"
#include "util/rational.h"
#include "util/audio/sample_format.h"

using namespace zm::detail;

namespace {

constexpr double IMAGE_SIZE_MAX = INT_MAX / 8;

struct FlagLetter {
    int flag;
    char letter;
};

constexpr FlagLetter FLAG_LETTERS[] = {
    {OPTION_ENCODING, 'E'}, {OPTION_DECODING, 'D'},   {OPTION_FILTERING, 'F'},
    {OPTION_VIDEO, 'V'},    {OPTION_AUDIO, 'A'},      {OPTION_SUBTITLE, 'S'},
    {OPTION_EXPORT, 'X'},   {OPTION_READONLY, 'R'},   {OPTION_BSF, 'B'},
    {OPTION_RUNTIME, 'T'},  {OPTION_DEPRECATED, 'P'},
};

struct NamedLimit {
    double value;
    const char *name;
};

void show_flags(void *log_ctx, int flags)
{
    char letters[sizeof FLAG_LETTERS / sizeof *FLAG_LETTERS + 1];
    size_t n = 0;
    for (const FlagLetter &f : FLAG_LETTERS)
        letters[n++] = flags & f.flag ? f.letter : '.';
    letters[n] = '\0';
    log_message(log_ctx, LOG_INFO, "%s", letters);
}

void show_number(void *log_ctx, double d)
{
    static const NamedLimit limits[] = {
        {INT_MAX, "INT_MAX"},           {INT_MIN, "INT_MIN"},           {UINT32_MAX, "UINT32_MAX"},
        {double(INT64_MAX), "I64_MAX"}, {double(INT64_MIN), "I64_MIN"}, {FLT_MAX, "FLT_MAX"},
        {FLT_MIN, "FLT_MIN"},           {-FLT_MAX, "-FLT_MAX"},         {-FLT_MIN, "-FLT_MIN"},
        {DBL_MAX, "DBL_MAX"},           {DBL_MIN, "DBL_MIN"},           {-DBL_MAX, "-DBL_MAX"},
        {-DBL_MIN, "-DBL_MIN"},
    };
    for (const NamedLimit &l : limits) {
        if (d == l.value) {
            log_message(log_ctx, LOG_INFO, "%s", l.name);
            return;
        }
    }
    log_message(log_ctx, LOG_INFO, "%g", d);
}

bool has_range(int type)
{
    switch (type) {
    case OPT_TYPE_INT:
    case OPT_TYPE_INT64:
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_FLOAT:
    case OPT_TYPE_RATIONAL:
    case OPT_TYPE_UINT64:
    case OPT_TYPE_UINT: return true;
    default: return false;
    }
}

bool in_unit(const Option *c, const char *unit)
{
    return c->type == OPT_TYPE_CONST && c->unit && unit && !strcmp(c->unit, unit);
}

void show_ranges(void *obj, void *log_ctx, const Option *o)
{
    OptionRanges *r = nullptr;
    if (opt_query_ranges(&r, obj, o->name, SEARCH_FAKE_OBJECT) < 0)
        return;
    for (int i = 0; i < r->nb_ranges; i++) {
        log_message(log_ctx, LOG_INFO, " (from ");
        show_number(log_ctx, r->range[i]->value_min);
        log_message(log_ctx, LOG_INFO, " to ");
        show_number(log_ctx, r->range[i]->value_max);
        log_message(log_ctx, LOG_INFO, ")");
    }
    opt_freep_ranges(&r);
}

void show_flags_default(void *obj, void *log_ctx, const Option *o)
{
    int64_t def = o->default_value.i64;
    bool any = false;
    for (const Option *c = nullptr; (c = opt_next(obj, c));) {
        int64_t v = c->default_value.i64;
        if (!in_unit(c, o->unit) || !v || (def & v) != v)
            continue;
        log_message(log_ctx, LOG_INFO, "%s%s", any ? "+" : "", c->name);
        any = true;
    }
    if (!any)
        log_message(log_ctx, LOG_INFO, "%" PRIX64, def);
}

void show_int_default(void *obj, void *log_ctx, const Option *o)
{
    int64_t def = o->default_value.i64;
    for (const Option *c = nullptr; (c = opt_next(obj, c));) {
        if (in_unit(c, o->unit) && c->default_value.i64 == def) {
            log_message(log_ctx, LOG_INFO, "%s", c->name);
            return;
        }
    }
    static const struct {
        int64_t value;
        const char *name;
    } limits[] = {{INT_MAX, "INT_MAX"},
                  {UINT32_MAX, "UINT32_MAX"},
                  {INT64_MAX, "I64_MAX"},
                  {INT64_MIN, "I64_MIN"},
                  {INT_MIN, "INT_MIN"}};
    for (const auto &l : limits) {
        if (def == l.value) {
            log_message(log_ctx, LOG_INFO, "%s", l.name);
            return;
        }
    }
    log_message(log_ctx, LOG_INFO, "%" PRId64, def);
}

bool has_text_default(const Option *o)
{
    switch (o->type) {
    case OPT_TYPE_STRING:
    case OPT_TYPE_DICT:
    case OPT_TYPE_IMAGE_SIZE:
    case OPT_TYPE_VIDEO_RATE:
    case OPT_TYPE_COLOR:
    case OPT_TYPE_CHLAYOUT: return true;
    default: return false;
    }
}

const char *format_default_name(const Option *o)
{
    int fmt = int(o->default_value.i64);
    const char *name = o->type == OPT_TYPE_SAMPLE_FMT ? sample_fmt_name(fmt) : pix_fmt_name(fmt);
    return name ? name : "none";
}

void show_default_value(void *obj, void *log_ctx, const Option *o)
{
    switch (o->type) {
    case OPT_TYPE_FLAGS: show_flags_default(obj, log_ctx, o); break;
    case OPT_TYPE_INT:
    case OPT_TYPE_INT64:
    case OPT_TYPE_UINT:
    case OPT_TYPE_UINT64: show_int_default(obj, log_ctx, o); break;
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_FLOAT: show_number(log_ctx, o->default_value.dbl); break;
    case OPT_TYPE_RATIONAL: {
        Rational q = rational_from_double(o->default_value.dbl, INT_MAX);
        log_message(log_ctx, LOG_INFO, "%d/%d", q.num, q.den);
        break;
    }
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT: log_message(log_ctx, LOG_INFO, "%s", format_default_name(o)); break;
    case OPT_TYPE_DURATION: {
        TextBuffer buf;
        text_buffer_init(&buf, 0, TEXT_BUFFER_INPLACE_ONLY);
        opt_format_duration(&buf, o->default_value.i64);
        log_message(log_ctx, LOG_INFO, "%s", buf.str);
        text_buffer_finalize(&buf, nullptr);
        break;
    }
    case OPT_TYPE_BOOL: {
        int64_t b = o->default_value.i64;
        log_message(log_ctx, LOG_INFO, "%s", b < 0 ? "auto" : b ? "true" : "false");
        break;
    }
    default: log_message(log_ctx, LOG_INFO, "\"%s\"", o->default_value.str); break;
    }
}

void show_default(void *obj, void *log_ctx, const Option *o)
{
    if (opt_is_array(o)) {
        const ArrayOptionDef *def = o->default_value.arr;
        if (def && def->default_text)
            log_message(log_ctx, LOG_INFO, " (default %s)", def->default_text);
        return;
    }
    if (o->type == OPT_TYPE_BINARY || o->type == OPT_TYPE_CONST)
        return;
    if (has_text_default(o) && !o->default_value.str)
        return;
    log_message(log_ctx, LOG_INFO, " (default ");
    show_default_value(obj, log_ctx, o);
    log_message(log_ctx, LOG_INFO, ")");
}

void show_constants(void *obj, void *log_ctx, const Option *o)
{
    bool integer = o->type == OPT_TYPE_INT || o->type == OPT_TYPE_INT64;
    for (const Option *c = nullptr; (c = opt_next(obj, c));) {
        if (!in_unit(c, o->unit))
            continue;
        log_message(log_ctx, LOG_INFO, "     %-15s ", c->name);
        if (integer)
            log_message(log_ctx, LOG_INFO, "%-12" PRId64 " ", c->default_value.i64);
        else
            log_message(log_ctx, LOG_INFO, "%-12s ", "");
        show_flags(log_ctx, c->flags);
        log_message(log_ctx, LOG_INFO, " %s\n", c->help ? c->help : "");
    }
}

void show_option(void *obj, void *log_ctx, const Option *o)
{
    log_message(log_ctx, LOG_INFO, "  %s%-17s ", o->flags & OPTION_FILTERING ? "" : "-", o->name);
    if (opt_is_array(o)) {
        log_message(log_ctx, LOG_INFO, "[%-10s] ", opt_type_name(o->type));
    } else {
        char type[32];
        snprintf(type, sizeof type, "<%s>", opt_type_name(o->type));
        log_message(log_ctx, LOG_INFO, "%-12s ", type);
    }
    show_flags(log_ctx, o->flags);
    log_message(log_ctx, LOG_INFO, " %s", o->help ? o->help : "");
    if (has_range(o->type))
        show_ranges(obj, log_ctx, o);
    show_default(obj, log_ctx, o);
    log_message(log_ctx, LOG_INFO, "\n");
    if (o->unit)
        show_constants(obj, log_ctx, o);
}

void range_for(const Option *o, double *lo, double *hi)
{
    *lo = o->min;
    *hi = o->max;
    switch (opt_base_type(o)) {
    case OPT_TYPE_STRING:
        *lo = -1;
        *hi = INT_MAX;
        break;
    case OPT_TYPE_VIDEO_RATE:
        *lo = 1;
        *hi = INT_MAX;
        break;
    case OPT_TYPE_IMAGE_SIZE:
        *lo = 0;
        *hi = IMAGE_SIZE_MAX;
        break;
    default: break;
    }
}

} // namespace

int opt_show(void *obj, void *log_ctx, int req_flags, int rej_flags)
{
    const Class *cls = context_class(obj);
    if (!cls)
        return -1;
    log_message(log_ctx, LOG_INFO, "%s options:\n", cls->name);
    for (const Option *o = nullptr; (o = opt_next(obj, o));) {
        if (o->type == OPT_TYPE_CONST || !(o->flags & req_flags) || (o->flags & rej_flags))
            continue;
        show_option(obj, log_ctx, o);
    }
    return 0;
}

int opt_query_ranges(OptionRanges **ranges, void *obj, const char *name, int flags)
{
    const Class *cls = context_class(obj);
    if (cls && cls->ranges_fn)
        return cls->ranges_fn(ranges, obj, name, flags);
    return opt_query_ranges_default(ranges, obj, name, flags);
}

int opt_query_ranges_default(OptionRanges **ranges, void *obj, const char *name, int flags)
{
    *ranges = nullptr;
    const Option *o = opt_find(obj, name, nullptr, 0, flags);
    if (!o)
        return ERR_OPTION_NOT_FOUND;
    switch (opt_base_type(o)) {
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_BINARY:
    case OPT_TYPE_DICT:
    case OPT_TYPE_CONST:
    case OPT_TYPE_CHLAYOUT: return -ENOSYS;
    default: break;
    }
    auto *r = static_cast<OptionRanges *>(mem_allocz(sizeof(OptionRanges)));
    auto **list = static_cast<OptionRange **>(mem_allocz(sizeof(OptionRange *)));
    auto *range = static_cast<OptionRange *>(mem_allocz(sizeof(OptionRange)));
    if (!r || !list || !range) {
        mem_free(r);
        mem_free(list);
        mem_free(range);
        return -ENOMEM;
    }
    range->str = o->name;
    range_for(o, &range->value_min, &range->value_max);
    range->component_min = range->value_min;
    range->component_max = range->value_max;
    range->is_range = range->value_min < range->value_max;
    list[0] = range;
    r->range = list;
    r->nb_ranges = 1;
    r->nb_components = 1;
    *ranges = r;
    return 1;
}

void opt_freep_ranges(OptionRanges **ranges)
{
    OptionRanges *r = *ranges;
    if (!r)
        return;
    for (int i = 0; i < r->nb_ranges * r->nb_components; i++)
        mem_free(r->range[i]);
    mem_free(r->range);
    mem_free(r);
    *ranges = nullptr;
}

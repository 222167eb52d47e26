// Class descriptors and option tables of the byte I/O context and the connections, and the option
// plumbing the layer uses.
#include "format/io_options.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/avio.h"
#include "format/protocols.h"
#include "format/url.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt.h"

namespace {

constexpr int D = OPTION_DECODING;
constexpr int E = OPTION_ENCODING;

// The empty last entry ends the table, because the loops stop at a null name. The bounds of a
// string option have no effect, since set_option returns before any range check.
const AVOption io_options[] = {
    {.name = "protocol_whitelist",
     .help = "List of protocols that are allowed to be used",
     .offset = offsetof(AVIOContext, protocol_whitelist),
     .type = OPT_TYPE_STRING,
     .default_value = {.str = nullptr},
     .min = CHAR_MIN,
     .max = CHAR_MAX,
     .flags = D},
    {},
};

// Each offset must name a field of the type its option declares: a char pointer for strings,
// int64_t for rw_timeout. INT64_MAX rounds up to 2^63 as a double, so that upper bound rejects
// nothing; larger input is caught by the ERANGE test in parse_integer.
const AVOption url_options[] = {
    {.name = "protocol_whitelist",
     .help = "List of protocols that are allowed to be used",
     .offset = offsetof(URLContext, protocol_whitelist),
     .type = OPT_TYPE_STRING,
     .default_value = {.str = nullptr},
     .min = CHAR_MIN,
     .max = CHAR_MAX,
     .flags = D},
    {.name = "protocol_blacklist",
     .help = "List of protocols that are not allowed to be used",
     .offset = offsetof(URLContext, protocol_blacklist),
     .type = OPT_TYPE_STRING,
     .default_value = {.str = nullptr},
     .min = CHAR_MIN,
     .max = CHAR_MAX,
     .flags = D},
    {.name = "rw_timeout",
     .help = "Timeout for IO operations (in microseconds)",
     .offset = offsetof(URLContext, rw_timeout),
     .type = OPT_TYPE_INT64,
     .default_value = {.i64 = 0},
     .min = 0,
     .max = static_cast<double>(INT64_MAX),
     .flags = D | E},
    {},
};

// There is at most one child, the connection underneath, so a non-null prev ends the walk.
void *io_child_next(void *obj, void *prev)
{
    auto *s = static_cast<AVIOContext *>(obj);
    return prev ? nullptr : url_context_of(s);
}

// The iterator is merely a flag: null before the one class has been handed out, 1 after.
const AVClass *io_child_class_next(void **iter)
{
    const AVClass *c = *iter ? nullptr : &url_context_class;
    *iter = reinterpret_cast<void *>(1);
    return c;
}

const char *url_instance_name(void *ctx)
{
    auto *h = static_cast<URLContext *>(ctx);
    return h->protocol ? h->protocol->name : "NULL";
}

void *url_child_next(void *obj, void *prev)
{
    auto *h = static_cast<URLContext *>(obj);
    // Private data without a class is not offered as a child, because callers read a class pointer
    // from the start of each child.
    if (!prev && h->priv_data && h->protocol && h->protocol->priv_class)
        return h->priv_data;
    return nullptr;
}

// The option classes of the protocols in list order.
const AVClass *url_child_class_next(void **iter)
{
    // The iterator stores the index to resume from. If only entry 1 of three has a class, the
    // first call returns it and stores 2; the next walks to the terminator, stores 3 and returns
    // null, as does every later call.
    auto index = reinterpret_cast<uintptr_t>(*iter);
    const ProtocolDescriptor *const *list = protocol_list();
    for (; list[index]; index++) {
        if (list[index]->priv_class) {
            *iter = reinterpret_cast<void *>(index + 1);
            return list[index]->priv_class;
        }
    }
    *iter = reinterpret_cast<void *>(index);
    return nullptr;
}

} // namespace

const AVClass io_context_class = {
    .name = "AVIOContext",
    .instance_name_fn = default_instance_name,
    .options = io_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .next_child_fn = io_child_next,
    .next_child_class_fn = io_child_class_next,
};

const AVClass url_context_class = {
    .name = "URLContext",
    .instance_name_fn = url_instance_name,
    .options = url_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .next_child_fn = url_child_next,
    .next_child_class_fn = url_child_class_next,
};

// ---- option plumbing ----
//
// The option system's setters are not available to this library yet, so these helpers handle
// the option types the layer's tables use (int, bool, int64, string) themselves. Replacing the
// bodies with opt_set_defaults, opt_set_dict, opt_set, opt_free and opt_get is the whole change.

namespace {

// Searches the object's own table only; url_opt_get is what goes on to the children. Constants are
// skipped because they name values and have no field to set.
const AVOption *find_option(void *obj, const char *name)
{
    const AVClass *cls = context_class(obj);
    if (!cls || !cls->options)
        return nullptr;
    for (const AVOption *o = cls->options; o->name; o++)
        if (o->type != OPT_TYPE_CONST && !std::strcmp(o->name, name))
            return o;
    return nullptr;
}

// Nothing checks the type here, so T has to fit the option: char pointer for strings, int64_t for
// 64-bit values, int for both int and bool.
template <typename T> T &field(void *obj, const AVOption *o)
{
    return *reinterpret_cast<T *>(static_cast<uint8_t *>(obj) + o->offset);
}

int parse_integer(void *obj, const AVOption *o, const char *text, int64_t *out)
{
    if (!text)
        return -EINVAL;
    // A bool takes these two words exactly; other text falls through and is read as a number
    // within the option's bounds.
    if (o->type == OPT_TYPE_BOOL) {
        if (!std::strcmp(text, "true")) {
            *out = 1;
            return 0;
        }
        if (!std::strcmp(text, "false")) {
            *out = 0;
            return 0;
        }
    }
    char *end;
    // Cleared first because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    // Base 0 accepts prefixes: "0x10" gives 16 and "010" gives 8.
    long long v = std::strtoll(text, &end, 0);
    // Rejects empty text, trailing characters as in "10s", overflow and values outside the
    // option's bounds. The output is written only on success.
    if (end == text || *end || errno == ERANGE || static_cast<double>(v) < o->min ||
        static_cast<double>(v) > o->max) {
        log_message(obj, LOG_ERROR, "Unable to parse option value \"%s\"\n", text);
        return -EINVAL;
    }
    *out = v;
    return 0;
}

int set_option(void *obj, const AVOption *o, const char *text)
{
    if (o->type == OPT_TYPE_STRING) {
        char *copy = nullptr;
        // The copy is made before the old string is freed, so running out of memory keeps the old
        // value, and the text may even be that old string. Null text clears the field.
        if (text && !(copy = mem_strdup(text)))
            return -ENOMEM;
        mem_free(field<char *>(obj, o));
        field<char *>(obj, o) = copy;
        return 0;
    }
    int64_t v;
    int ret = parse_integer(obj, o, text, &v);
    if (ret < 0)
        return ret;
    if (o->type == OPT_TYPE_INT64)
        field<int64_t>(obj, o) = v;
    else
        field<int>(obj, o) = static_cast<int>(v);
    return 0;
}

int format_option(void *obj, const AVOption *o, char **out)
{
    if (o->type == OPT_TYPE_STRING) {
        // An unset string is returned as an empty one, so the caller cannot tell the two apart.
        const char *v = field<char *>(obj, o);
        *out = mem_strdup(v ? v : "");
    } else {
        // The longest 64-bit value takes 20 characters with its sign, plus the terminator. A bool
        // comes out as 0 or 1, which parse_integer reads back.
        char text[32];
        const int64_t v = o->type == OPT_TYPE_INT64 ? field<int64_t>(obj, o) : field<int>(obj, o);
        std::snprintf(text, sizeof text, "%" PRId64, v);
        *out = mem_strdup(text);
    }
    return *out ? 0 : -ENOMEM;
}

} // namespace

namespace zm::detail {

void url_opt_set_defaults(void *obj)
{
    const AVClass *cls = context_class(obj);
    if (!cls || !cls->options)
        return;
    for (const AVOption *o = cls->options; o->name; o++) {
        if (o->type == OPT_TYPE_STRING) {
            // The old string is freed, so the object must be zeroed or already initialised; a
            // field with random contents would be freed as a pointer.
            mem_freep(&field<char *>(obj, o));
            if (o->default_value.str)
                field<char *>(obj, o) = mem_strdup(o->default_value.str);
        } else if (o->type == OPT_TYPE_INT64) {
            field<int64_t>(obj, o) = o->default_value.i64;
        } else if (o->type == OPT_TYPE_INT || o->type == OPT_TYPE_BOOL) {
            field<int>(obj, o) = static_cast<int>(o->default_value.i64);
        }
    }
}

int url_opt_set(void *obj, const char *key, const char *value)
{
    const AVOption *o = find_option(obj, key);
    // A null value clears a string option but gives -EINVAL for a numeric one.
    return o ? set_option(obj, o, value) : ERR_OPTION_NOT_FOUND;
}

int url_opt_apply(void *obj, Dictionary **options)
{
    if (!options || !*options)
        return 0;
    // Collects the entries this object does not know, so that they can be offered to another one.
    // Applying rw_timeout=5 and foo=1 to a URLContext sets the timeout and leaves foo=1.
    Dictionary *unused = nullptr;
    int ret = 0;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(*options, e));) {
        const AVOption *o = find_option(obj, e->key);
        if (!o) {
            // The multikey flag keeps repeated keys as separate entries instead of letting the
            // later one replace the earlier.
            ret = dict_set(&unused, e->key, e->value, DICT_MULTIKEY);
        } else if ((ret = set_option(obj, o, e->value)) < 0) {
            log_message(obj, LOG_ERROR, "Error setting option %s to value %s.\n", e->key, e->value);
        }
        if (ret < 0)
            break;
    }
    // On failure the caller's dictionary is left whole, but options set before the failing one
    // keep their new values.
    if (ret < 0) {
        dict_free(&unused);
        return ret;
    }
    // Replaced only after the loop, which still reads entries of the old dictionary.
    dict_free(options);
    *options = unused;
    return 0;
}

int url_opt_copy(void *dst, void *src)
{
    const AVClass *cls = context_class(src);
    // Offsets are meaningful only within one class, so objects of different classes copy nothing
    // and still return 0.
    if (!cls || !cls->options || cls != context_class(dst))
        return 0;
    for (const AVOption *o = cls->options; o->name; o++) {
        if (o->type == OPT_TYPE_STRING) {
            // Strings are duplicated rather than shared, because each object frees its own.
            int ret = set_option(dst, o, field<char *>(src, o));
            if (ret < 0)
                return ret;
        } else if (o->type == OPT_TYPE_INT64) {
            field<int64_t>(dst, o) = field<int64_t>(src, o);
        } else if (o->type == OPT_TYPE_INT || o->type == OPT_TYPE_BOOL) {
            field<int>(dst, o) = field<int>(src, o);
        }
    }
    return 0;
}

void url_opt_free(void *obj)
{
    const AVClass *cls = context_class(obj);
    if (!cls || !cls->options)
        return;
    // Only string fields own memory. They become null, and the object itself is left for the
    // caller to free.
    for (const AVOption *o = cls->options; o->name; o++)
        if (o->type == OPT_TYPE_STRING)
            mem_freep(&field<char *>(obj, o));
}

int url_opt_get(void *obj, const char *name, char **out)
{
    *out = nullptr;
    const AVClass *cls = context_class(obj);
    if (!cls)
        return ERR_OPTION_NOT_FOUND;
    // The object's own table wins over its children. From an I/O context, rw_timeout is missing
    // here and is then found on the connection below it.
    if (const AVOption *o = find_option(obj, name))
        return format_option(obj, o, out);
    if (cls->next_child_fn) {
        for (void *child = nullptr; (child = cls->next_child_fn(obj, child));) {
            int ret = url_opt_get(child, name, out);
            // Only "not found" moves on to the next child; a value or any other error ends the
            // search.
            if (ret != ERR_OPTION_NOT_FOUND)
                return ret;
        }
    }
    return ERR_OPTION_NOT_FOUND;
}

} // namespace zm::detail

int io_copy_url_options(void *src, Dictionary **options)
{
    static const char *const kKept[] = {"headers", "user_agent", "cookies", "http_proxy",
                                        "referer", "rw_timeout", "icy"};
    for (const char *name : kKept) {
        char *value = nullptr;
        // A name that neither the source nor its children have is skipped, since which of these
        // exist depends on the protocol.
        if (zm::detail::url_opt_get(src, name, &value) < 0 || !value)
            continue;
        int ret = 0;
        // Unset strings arrive empty and are left out. A zero rw_timeout arrives as "0" and is
        // copied.
        if (*value)
            ret = dict_set(options, name, value, 0);
        // Freed before the result is checked, so the failing path releases it too. Entries stored
        // by earlier rounds stay in the dictionary.
        mem_free(value);
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Class descriptors and option tables of the byte I/O context and the connections.
#include "format/io/io_options.h"

#include <climits>
#include <cstddef>

#include "format/io/io_context.h"
#include "format/io/protocols.h"
#include "format/io/url.h"
#include "util/error.h"
#include "util/mem.h"
#include "util/opt/opt.h"

namespace {

constexpr int D = OPTION_DECODING;
constexpr int E = OPTION_ENCODING;

const Option io_options[] = {
    {.name = "protocol_whitelist",
     .help = "List of protocols that are allowed to be used",
     .offset = offsetof(IOContext, protocol_whitelist),
     .type = OPT_TYPE_STRING,
     .default_value = {.str = nullptr},
     .min = CHAR_MIN,
     .max = CHAR_MAX,
     .flags = D},
    {},
};

const Option url_options[] = {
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

void *io_child_next(void *obj, void *prev)
{
    auto *s = static_cast<IOContext *>(obj);
    return prev ? nullptr : url_context_of(s);
}

const Class *io_child_class_next(void **iter)
{
    const Class *c = *iter ? nullptr : &url_context_class;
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
    if (!prev && h->priv_data && h->protocol && h->protocol->priv_class)
        return h->priv_data;
    return nullptr;
}

// The option classes of the protocols in list order.
const Class *url_child_class_next(void **iter)
{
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

const Class io_context_class = {
    .name = "IOContext",
    .instance_name_fn = default_instance_name,
    .options = io_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .next_child_fn = io_child_next,
    .next_child_class_fn = io_child_class_next,
};

const Class url_context_class = {
    .name = "URLContext",
    .instance_name_fn = url_instance_name,
    .options = url_options,
    .layout_version = LIBUTIL_VERSION_INT,
    .next_child_fn = url_child_next,
    .next_child_class_fn = url_child_class_next,
};

// ---- option plumbing ----

namespace zm::detail {

int url_opt_copy(void *dst, void *src)
{
    if (context_class(src) != context_class(dst))
        return -EINVAL;
    for (const Option *o = nullptr; (o = opt_next(src, o));) {
        if (o->type == OPT_TYPE_CONST || (o->flags & OPTION_READONLY))
            continue;
        char *text = nullptr;
        int ret = opt_get(src, o->name, OPT_ALLOW_NULL, &text);
        if (ret >= 0 && text)
            ret = opt_set(dst, o->name, text, 0);
        mem_free(text);
        if (ret < 0)
            return ret;
    }
    return 0;
}

} // namespace zm::detail

int io_copy_url_options(void *src, Dictionary **options)
{
    static const char *const kKept[] = {"headers", "user_agent", "cookies", "http_proxy",
                                        "referer", "rw_timeout", "icy"};
    for (const char *name : kKept) {
        char *value = nullptr;
        if (opt_get(src, name, SEARCH_CHILDREN, &value) < 0 || !value)
            continue;
        int ret = 0;
        if (*value)
            ret = dict_set(options, name, value, 0);
        mem_free(value);
        if (ret < 0)
            return ret;
    }
    return 0;
}

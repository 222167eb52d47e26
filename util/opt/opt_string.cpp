// Setting options from "key=value" lists and from dictionaries.
#include <cerrno>
#include <cstring>

#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/parse/expr.h"
#include "util/parse/token.h"

namespace {

bool is_key_char(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
           u == '.' || u == '/' || u == '_';
}

bool is_one_of(char c, const char *set)
{
    return c && set && strchr(set, c);
}

const char *skip_space(const char *p)
{
    while (is_syntax_space(*p))
        p++;
    return p;
}

// Frees both texts when it goes out of scope.
struct PairTexts {
    char *key = nullptr;
    char *value = nullptr;
    ~PairTexts()
    {
        mem_free(key);
        mem_free(value);
    }
};

} // namespace

int get_key_value(const char **cursor, const char *key_val_sep, const char *pairs_sep,
                  unsigned flags, char **key, char **value)
{
    *key = *value = nullptr;
    const char *start = skip_space(*cursor);
    const char *end = start;
    while (is_key_char(*end))
        end++;
    const char *after = skip_space(end);
    const char *p;
    char *k = nullptr;
    if (end > start && is_one_of(*after, key_val_sep)) {
        if (!(k = mem_strndup(start, size_t(end - start))))
            return -ENOMEM;
        p = after + 1;
    } else if (flags & OPT_FLAG_IMPLICIT_KEY) {
        p = start;
    } else {
        return -EINVAL;
    }
    char *v = get_token(&p, pairs_sep);
    if (!v) {
        mem_free(k);
        return -ENOMEM;
    }
    *key = k;
    *value = v;
    *cursor = p;
    return 0;
}

int set_options_string(void *obj, const char *text, const char *key_val_sep, const char *pairs_sep)
{
    ExprStepScope budget; // one budget for the whole list
    int count = 0;
    while (text && *text) {
        PairTexts pair;
        if (!(pair.key = get_token(&text, key_val_sep)))
            return -ENOMEM;
        if (!*pair.key || !is_one_of(*text, key_val_sep)) {
            log_message(obj, LOG_ERROR,
                        "Missing key or no key/value separator found after key '%s'\n", pair.key);
            return -EINVAL;
        }
        text++;
        if (!(pair.value = get_token(&text, pairs_sep)))
            return -ENOMEM;
        log_message(obj, LOG_DEBUG, "Setting entry with key '%s' to value '%s'\n", pair.key,
                    pair.value);
        int ret = opt_set(obj, pair.key, pair.value, SEARCH_CHILDREN);
        if (ret == ERR_OPTION_NOT_FOUND)
            log_message(obj, LOG_ERROR, "Key '%s' not found.\n", pair.key);
        if (ret < 0)
            return ret;
        count++;
        if (*text)
            text++;
    }
    return count;
}

int opt_set_from_string(void *obj, const char *text, const char *const *shorthand,
                        const char *key_val_sep, const char *pairs_sep)
{
    ExprStepScope budget; // one budget for the whole list
    int count = 0;
    while (text && *text) {
        PairTexts pair;
        const char *pair_start = text;
        unsigned flags = shorthand && *shorthand ? OPT_FLAG_IMPLICIT_KEY : 0;
        int ret = get_key_value(&text, key_val_sep, pairs_sep, flags, &pair.key, &pair.value);
        if (ret < 0) {
            if (ret == -EINVAL)
                log_message(obj, LOG_ERROR, "No option name near '%s'\n", pair_start);
            else
                log_message(obj, LOG_ERROR, "Unable to parse '%s': %s\n", pair_start,
                            zm::err_str(ret).text);
            return ret;
        }
        if (*text)
            text++;
        const char *name = pair.key;
        if (name)
            shorthand = nullptr; // a named pair ends the positional ones
        else
            name = *shorthand++;
        log_message(obj, LOG_DEBUG, "Setting '%s' to value '%s'\n", name, pair.value);
        ret = opt_set(obj, name, pair.value, 0);
        if (ret == ERR_OPTION_NOT_FOUND)
            log_message(obj, LOG_ERROR, "Option '%s' not found\n", name);
        if (ret < 0)
            return ret;
        count++;
    }
    return count;
}

int opt_set_dict(void *obj, Dictionary **options)
{
    return opt_set_dict_search(obj, options, 0);
}

int opt_set_dict_search(void *obj, Dictionary **options, int search_flags)
{
    ExprStepScope budget; // one budget for the whole list
    if (!options)
        return 0;
    Dictionary *unused = nullptr;
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(*options, e));) {
        int ret = opt_set(obj, e->key, e->value, search_flags);
        if (ret == ERR_OPTION_NOT_FOUND)
            ret = dict_set(&unused, e->key, e->value, DICT_MULTIKEY);
        else if (ret < 0)
            log_message(obj, LOG_ERROR, "Error setting option %s to value %s.\n", e->key, e->value);
        if (ret < 0) {
            dict_free(&unused);
            return ret;
        }
    }
    dict_free(options);
    *options = unused;
    return 0;
}

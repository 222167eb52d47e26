#include "util/dict.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "util/mem.h"
#include "util/parse/text_buffer.h"
#include "util/parse/token.h"

namespace {

// Case folding covers ASCII letters only and ignores the locale; other bytes must be identical.
bool same_char(char a, char b, int flags)
{
    if (a == b)
        return true;
    if (flags & DICT_MATCH_CASE)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// With DICT_IGNORE_SUFFIX, `wanted` only has to be a prefix: "lang" then matches "lang-eng", but
// "lang-eng" never matches "lang". The key's terminator differs from any remaining wanted
// character, so the loop stops before running past it.
bool key_matches(const char *wanted, const char *key, int flags)
{
    size_t i = 0;
    while (wanted[i] && same_char(wanted[i], key[i], flags))
        i++;
    if (wanted[i])
        return false;
    return !key[i] || (flags & DICT_IGNORE_SUFFIX);
}

// The flags govern the key comparison only; values are compared case-sensitively.
bool has_pair(const Dictionary *m, const char *key, const char *value, int flags)
{
    for (const DictionaryEntry *e = nullptr; (e = dict_get(m, key, e, flags));)
        if (!strcmp(e->value, value))
            return true;
    return false;
}

// The texts given to dict_set, freed on every path that does not store them.
struct GivenText {
    char *owned = nullptr;
    const char *text = nullptr;

    GivenText(const char *t, bool take) : owned(take ? const_cast<char *>(t) : nullptr), text(t) {}
    ~GivenText() { mem_free(owned); }
    GivenText(const GivenText &) = delete;
    GivenText &operator=(const GivenText &) = delete;

    // An owned copy to store (or the given text itself); null when memory runs out.
    char *release()
    {
        // Clearing `owned` hands the text over; otherwise the destructor would free what the
        // dictionary now stores.
        char *out = owned ? owned : mem_strdup(text);
        owned = nullptr;
        return out;
    }
};

char *concatenate(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    char *out = static_cast<char *>(mem_alloc(la + lb + 1));
    if (out) {
        memcpy(out, a, la);
        memcpy(out + la, b, lb + 1);
    }
    return out;
}

// Makes room for one more entry; the count stays.
int reserve_one(Dictionary **pm)
{
    Dictionary *m = *pm;
    if (!m) {
        m = static_cast<Dictionary *>(mem_allocz(sizeof(Dictionary)));
        if (!m)
            return -ENOMEM;
        *pm = m;
    }
    if (m->count == INT_MAX)
        return -ENOMEM;
    // The result goes to a local first, so a failure leaves m->elems as it was.
    void *grown = mem_realloc_array(m->elems, size_t(m->count) + 1, sizeof(DictionaryEntry));
    if (!grown)
        return -ENOMEM;
    m->elems = static_cast<DictionaryEntry *>(grown);
    return 0;
}

// Constant-time removal at the price of order: removing A from [A, B, C] leaves [C, B].
void remove_entry(Dictionary *m, DictionaryEntry *e)
{
    mem_free(e->key);
    mem_free(e->value);
    *e = m->elems[--m->count];
}

void release_if_empty(Dictionary **pm)
{
    if (*pm && !(*pm)->count)
        dict_free(pm);
}

// Equal separators could not be told apart when parsed back, and a backslash is the escape
// character itself.
bool valid_separators(char a, char b)
{
    return a && b && a != b && a != '\\' && b != '\\';
}

} // namespace

// `prev` must point into this dictionary's current array, since its index is found by pointer
// subtraction.
const DictionaryEntry *dict_get(const Dictionary *m, const char *key, const DictionaryEntry *prev,
                                int flags)
{
    if (!m || !key)
        return nullptr;
    int start = prev ? int(prev - m->elems) + 1 : 0;
    for (int i = start; i < m->count; i++)
        if (key_matches(key, m->elems[i].key, flags))
            return &m->elems[i];
    return nullptr;
}

const DictionaryEntry *dict_iterate(const Dictionary *m, const DictionaryEntry *prev)
{
    if (!m)
        return nullptr;
    int next = prev ? int(prev - m->elems) + 1 : 0;
    return next < m->count ? &m->elems[next] : nullptr;
}

int dict_count(const Dictionary *m)
{
    return m ? m->count : 0;
}

int dict_set(Dictionary **pm, const char *key, const char *value, int flags)
{
    // Both guards are built before the key is checked, so texts handed over by the caller are
    // freed even on -EINVAL.
    GivenText given_key(key, flags & DICT_DONT_COPY_KEY);
    GivenText given_value(value, flags & DICT_DONT_COPY_VALUE);
    if (!key)
        return -EINVAL;

    DictionaryEntry *existing = nullptr;
    // `existing` stays null in this mode, so nothing is replaced, appended to or deleted, and a
    // null value is a no-op.
    if (flags & DICT_MULTIKEY) {
        if (!value || ((flags & DICT_DEDUP) && has_pair(*pm, key, value, flags & DICT_MATCH_CASE)))
            return 0;
    } else {
        // The caller's flags reach this lookup, so with DICT_IGNORE_SUFFIX setting "lang" can
        // replace an entry named "lang-eng".
        existing = const_cast<DictionaryEntry *>(dict_get(*pm, key, nullptr, flags));
        if (existing && (flags & DICT_DONT_OVERWRITE))
            return 0;
    }
    if (!value) {
        if (existing)
            remove_entry(*pm, existing);
        release_if_empty(pm);
        return 0;
    }

    // Everything that can fail comes before the dictionary changes.
    size_t existing_index = existing ? size_t(existing - (*pm)->elems) : 0;
    // When appending, the given value is not released, so its guard frees it if it was handed
    // over.
    char *new_value = existing && (flags & DICT_APPEND) ? concatenate(existing->value, value)
                                                        : given_value.release();
    char *new_key = new_value ? given_key.release() : nullptr;
    int ret = new_key ? reserve_one(pm) : -ENOMEM;
    if (ret < 0) {
        mem_free(new_key);
        mem_free(new_value);
        // reserve_one may have created the dictionary and then failed to grow it; this drops the
        // empty one.
        release_if_empty(pm);
        return ret;
    }
    Dictionary *m = *pm;
    // The entry is found again by index because growing the array may have moved it. Removal waits
    // until the new texts exist, so copied arguments may point into the old entry.
    if (existing)
        remove_entry(m, &m->elems[existing_index]);
    m->elems[m->count++] = {new_key, new_value};
    return 0;
}

int dict_set_int(Dictionary **pm, const char *key, int64_t value, int flags)
{
    // The longest value, the minimum int64_t, takes 20 characters plus the terminator.
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    // The text lives on the stack, so it must be copied; ownership of the key still follows the
    // caller's flag.
    return dict_set(pm, key, text, flags & ~DICT_DONT_COPY_VALUE);
}

int dict_parse_string(Dictionary **pm, const char *text, const char *key_val_sep,
                      const char *pairs_sep, int flags)
{
    if (!text)
        return 0;
    flags &= ~(DICT_DONT_COPY_KEY | DICT_DONT_COPY_VALUE);
    while (*text) {
        char *key = get_token(&text, key_val_sep);
        if (!key)
            return -ENOMEM;
        // No text left after the key means its separator is missing, as in "a" instead of "a=1".
        if (!*key || !*text) {
            mem_free(key);
            return -EINVAL;
        }
        text++;
        char *value = get_token(&text, pairs_sep);
        if (!value) {
            mem_free(key);
            return -ENOMEM;
        }
        if (!*value) {
            mem_free(key);
            mem_free(value);
            return -EINVAL;
        }
        // dict_set owns both tokens from here on, even when it fails, so freeing them here would
        // be a double free.
        int ret = dict_set(pm, key, value, flags | DICT_DONT_COPY_KEY | DICT_DONT_COPY_VALUE);
        if (ret < 0)
            return ret;
        // Steps over one pair separator. A trailing one is accepted: "a=1:" ends the loop and
        // returns 0.
        if (*text)
            text++;
    }
    return 0;
}

int dict_copy(Dictionary **dst, const Dictionary *src, int flags)
{
    // The source keeps its texts: ownership flags would hand them over twice.
    flags &= ~(DICT_DONT_COPY_KEY | DICT_DONT_COPY_VALUE);
    // Without DICT_MULTIKEY, repeated keys in the source collapse: a=1 followed by a=2 leaves only
    // a=2. On failure the entries already copied stay.
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(src, e));) {
        int ret = dict_set(dst, e->key, e->value, flags);
        if (ret < 0)
            return ret;
    }
    return 0;
}

int dict_get_string(const Dictionary *m, char **out, char key_val_sep, char pairs_sep)
{
    *out = nullptr;
    if (!valid_separators(key_val_sep, pairs_sep))
        return -EINVAL;
    const char special[] = {key_val_sep, pairs_sep, '\0'};
    TextBuffer buf;
    text_buffer_init(&buf, 0, TEXT_BUFFER_UNLIMITED);
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(m, e));) {
        // Every entry but the first is preceded by the pair separator, so none trails.
        if (e != m->elems)
            text_buffer_append_chars(&buf, pairs_sep, 1);
        escape_text(&buf, e->key, special, ESCAPE_MODE_BACKSLASH, 0);
        text_buffer_append_chars(&buf, key_val_sep, 1);
        escape_text(&buf, e->value, special, ESCAPE_MODE_BACKSLASH, 0);
    }
    // The appends above are not checked one by one; a single completeness test here catches
    // truncation.
    if (text_buffer_is_complete(&buf))
        *out = mem_strndup(buf.str, buf.len);
    text_buffer_finalize(&buf, nullptr);
    return *out ? 0 : -ENOMEM;
}

void dict_free(Dictionary **pm)
{
    Dictionary *m = *pm;
    if (!m)
        return;
    for (int i = 0; i < m->count; i++) {
        mem_free(m->elems[i].key);
        mem_free(m->elems[i].value);
    }
    mem_free(m->elems);
    mem_free(m);
    *pm = nullptr;
}

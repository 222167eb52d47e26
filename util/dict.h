// Dictionary: an ordered list of owned key/value texts, used for metadata and for handing option
// sets between layers. No dictionary at all is the empty dictionary.
#pragma once

#include <cstdint>

inline constexpr int DICT_MATCH_CASE = 1;
inline constexpr int DICT_IGNORE_SUFFIX = 2;
// The dictionary takes ownership of the key / value given to dict_set (allocated with mem_alloc),
// also when it does not store it (it is freed then).
inline constexpr int DICT_DONT_COPY_KEY = 4;
inline constexpr int DICT_DONT_COPY_VALUE = 8;
inline constexpr int DICT_DONT_OVERWRITE = 16;
inline constexpr int DICT_APPEND = 32;
inline constexpr int DICT_MULTIKEY = 64;
inline constexpr int DICT_DEDUP = 128;

struct DictionaryEntry {
    char *key;
    char *value;
};

struct Dictionary {
    int count;
    DictionaryEntry *elems;
};

// The next entry after `prev` (from the start when null) whose key matches `key`.
const DictionaryEntry *dict_get(const Dictionary *m, const char *key, const DictionaryEntry *prev,
                                int flags);
const DictionaryEntry *dict_iterate(const Dictionary *m, const DictionaryEntry *prev);
int dict_count(const Dictionary *m);

// Adds, replaces (the entry moves to the end) or, with a null value, deletes (the last entry
// moves into its place). Releases the dictionary when it becomes empty.
int dict_set(Dictionary **pm, const char *key, const char *value, int flags);
int dict_set_int(Dictionary **pm, const char *key, int64_t value, int flags);
// Parses "key=value:key=value" with the given separator sets; -EINVAL on bad syntax (pairs
// before the fault stay set).
int dict_parse_string(Dictionary **pm, const char *text, const char *key_val_sep,
                      const char *pairs_sep, int flags);
int dict_copy(Dictionary **dst, const Dictionary *src, int flags);
// Writes every entry, escaped, as key<key_val_sep>value joined by pairs_sep into an owned text
// (mem_free).
int dict_get_string(const Dictionary *m, char **out, char key_val_sep, char pairs_sep);
void dict_free(Dictionary **pm);

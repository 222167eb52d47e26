/*
 * Exercises a string dictionary: setting, looking up, parsing, serializing and copying entries. A
 * null pointer is the empty dictionary; the first set allocates it, and freeing it or deleting its
 * last entry makes the pointer null again. Entry order is visible and changes on replacement and
 * deletion, so many checks compare the whole contents as one string built by a helper. The tests
 * also pin who owns the strings passed in and handed out.
 */
#include "util/dict.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util/mem.h"

namespace {

// Joins the entries in iteration order as "key=value;", so one comparison covers keys, values,
// order and count.
std::string keys_of(const Dictionary *m)
{
    std::string out;
    // Passing null starts the walk and passing the previous entry continues it, so the assignment
    // in the condition is also the step.
    for (const DictionaryEntry *e = nullptr; (e = dict_iterate(m, e));)
        out += std::string(e->key) + "=" + e->value + ";";
    return out;
}

// One call to dict_set with its expected result and the full contents afterwards. Steps build on
// each other, so inserting or moving one changes what the later ones must expect.
struct DictStep {
    const char *key;
    const char *value;
    int flags;
    int ret;
    const char *after;
};

TEST(Dictionary, FlagAndOrderingTable)
{
    // Keys match without regard to case unless DICT_MATCH_CASE is given, so "A" replaces "a".
    // Appending also reorders: from c=3;A=5;a=6 the last entry moves into the place of c, and c=3x
    // goes to the end. A null value deletes, but with DICT_MULTIKEY it changes nothing, and
    // deleting an absent key still returns 0.
    const DictStep steps[] = {
        {"a", "1", 0, 0, "a=1;"},
        {"b", "2", 0, 0, "a=1;b=2;"},
        {"c", "3", 0, 0, "a=1;b=2;c=3;"},
        // Replacing moves the last entry into the old place and appends the new pair.
        {"a", "4", 0, 0, "c=3;b=2;a=4;"},
        // Deleting moves the last entry into the deleted place.
        {"b", nullptr, 0, 0, "c=3;a=4;"},
        {"A", "5", 0, 0, "c=3;A=5;"},
        {"a", "6", DICT_MATCH_CASE, 0, "c=3;A=5;a=6;"},
        {"a", "7", DICT_DONT_OVERWRITE, 0, "c=3;A=5;a=6;"},
        {"c", "x", DICT_APPEND, 0, "a=6;A=5;c=3x;"},
        {"c", "y", DICT_MULTIKEY, 0, "a=6;A=5;c=3x;c=y;"},
        {"c", "y", DICT_MULTIKEY | DICT_DEDUP, 0, "a=6;A=5;c=3x;c=y;"},
        {"c", nullptr, DICT_MULTIKEY, 0, "a=6;A=5;c=3x;c=y;"},
        {"zz", nullptr, 0, 0, "a=6;A=5;c=3x;c=y;"},
        {nullptr, "v", 0, -EINVAL, "a=6;A=5;c=3x;c=y;"},
    };
    Dictionary *m = nullptr;
    for (const DictStep &s : steps) {
        EXPECT_EQ(dict_set(&m, s.key, s.value, s.flags), s.ret) << (s.key ? s.key : "(null)");
        EXPECT_EQ(keys_of(m), s.after) << (s.key ? s.key : "(null)");
    }
    EXPECT_EQ(dict_count(m), 4);
    dict_free(&m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(dict_count(m), 0);
}

TEST(Dictionary, RemovingTheLastEntryReleasesIt)
{
    Dictionary *m = nullptr;
    ASSERT_EQ(dict_set(&m, "k", "v", 0), 0);
    ASSERT_NE(m, nullptr);
    // The key matches despite its case, and the emptied dictionary is released with its entry, so
    // no dict_free is needed.
    ASSERT_EQ(dict_set(&m, "K", nullptr, 0), 0);
    EXPECT_EQ(m, nullptr);
}

TEST(Dictionary, LookupCaseAndSuffix)
{
    Dictionary *m = nullptr;
    dict_set(&m, "Title", "t", 0);
    dict_set(&m, "title-eng", "e", 0);
    dict_set(&m, "tit", "x", 0);
    EXPECT_STREQ(dict_get(m, "title", nullptr, 0)->value, "t");
    EXPECT_EQ(dict_get(m, "title", nullptr, DICT_MATCH_CASE), nullptr);
    const DictionaryEntry *e = dict_get(m, "title", nullptr, DICT_IGNORE_SUFFIX);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "t");
    // Passing the previous match resumes after it. "title" finds "Title", then "title-eng", then
    // nothing, since "tit" is shorter than the search key.
    e = dict_get(m, "title", e, DICT_IGNORE_SUFFIX);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "e");
    EXPECT_EQ(dict_get(m, "title", e, DICT_IGNORE_SUFFIX), nullptr);
    EXPECT_STREQ(dict_get(m, "", nullptr, DICT_IGNORE_SUFFIX)->value, "t");
    // Only the stored key may have a suffix; a search key longer than the part it shares with a
    // stored key finds nothing.
    EXPECT_EQ(dict_get(m, "titles", nullptr, DICT_IGNORE_SUFFIX), nullptr);
    dict_free(&m);
}

TEST(Dictionary, OwnershipIsTakenOnEveryPath)
{
    // Under the address sanitizer any of these leaking or double-freeing fails the test.
    Dictionary *m = nullptr;
    // With these flags dict_set takes over the passed strings instead of duplicating them. The
    // caller must not free them afterwards, even when the pair is not stored or the call fails.
    const int own = DICT_DONT_COPY_KEY | DICT_DONT_COPY_VALUE;
    EXPECT_EQ(dict_set(&m, mem_strdup("k"), mem_strdup("v"), own), 0);
    EXPECT_EQ(dict_set(&m, mem_strdup("k"), mem_strdup("w"), own | DICT_DONT_OVERWRITE), 0);
    EXPECT_EQ(dict_set(&m, mem_strdup("k"), mem_strdup("x"), own | DICT_APPEND), 0);
    EXPECT_STREQ(dict_get(m, "k", nullptr, 0)->value, "vx");
    // The pair k=vx already exists, so nothing is added and both strings are released.
    EXPECT_EQ(dict_set(&m, mem_strdup("k"), mem_strdup("vx"), own | DICT_MULTIKEY | DICT_DEDUP), 0);
    EXPECT_EQ(dict_set(&m, mem_strdup("k"), nullptr, own | DICT_MULTIKEY), 0);
    // The value is taken over even though the null key makes the call fail.
    EXPECT_EQ(dict_set(&m, nullptr, mem_strdup("v"), own), -EINVAL);
    EXPECT_EQ(dict_count(m), 1);
    EXPECT_EQ(dict_set(&m, mem_strdup("k"), nullptr, own), 0);
    EXPECT_EQ(m, nullptr);
}

TEST(Dictionary, SetIntFormatsDecimal)
{
    Dictionary *m = nullptr;
    // The lowest value is the edge case: its magnitude does not fit in int64_t, so it cannot be
    // negated before formatting.
    EXPECT_EQ(dict_set_int(&m, "n", INT64_MIN, 0), 0);
    EXPECT_STREQ(dict_get(m, "n", nullptr, 0)->value, "-9223372036854775808");
    dict_free(&m);
}

TEST(Dictionary, ParseStringKeepsPairsBeforeAFault)
{
    Dictionary *m = nullptr;
    // The pair a=1 is stored before the missing value of b stops the parse, and c is never
    // reached.
    EXPECT_EQ(dict_parse_string(&m, "a=1:b=:c=3", "=", ":", 0), -EINVAL);
    EXPECT_EQ(keys_of(m), "a=1;");
    dict_free(&m);

    const char *bad[] = {"=1", "a", "a=1:b", "a=1::"};
    for (const char *text : bad) {
        EXPECT_EQ(dict_parse_string(&m, text, "=", ":", 0), -EINVAL) << text;
        // Pairs stored before the error stay in m, as with "a=1:b", so it is emptied before the
        // next text.
        dict_free(&m);
    }
    // Spaces around a token are dropped, quotes protect the colon, and the backslash makes the
    // second equals sign part of the value. One trailing pair separator is accepted.
    EXPECT_EQ(dict_parse_string(&m, " k = 'a:b' : x=\\=y:", "=", ":", 0), 0);
    EXPECT_EQ(keys_of(m), "k=a:b;x==y;");
    dict_free(&m);
}

TEST(Dictionary, GetStringRoundTripsThroughParse)
{
    Dictionary *m = nullptr;
    dict_set(&m, "a:b", "c=d", 0);
    dict_set(&m, "quote'", " space ", 0);
    dict_set(&m, "back\\slash", "x", 0);
    char *text = nullptr;
    ASSERT_EQ(dict_get_string(m, &text, '=', ':'), 0);
    // Separators, quotes, backslashes and outer spaces are escaped; without that, parsing would
    // split or trim them and the round trip below would fail.
    EXPECT_STREQ(text, "a\\:b=c\\=d:quote\\'=\\ space\\ :back\\\\slash=x");
    Dictionary *back = nullptr;
    EXPECT_EQ(dict_parse_string(&back, text, "=", ":", 0), 0);
    EXPECT_EQ(keys_of(back), keys_of(m));
    mem_free(text);
    dict_free(&back);

    // Rejected are equal separators, a backslash, which is the escape character, and a NUL. Only
    // the first element spells out std::pair; the others take their type from it.
    for (auto [kv, pair] : {std::pair{'=', '='}, {'\\', ':'}, {'=', '\0'}}) {
        EXPECT_EQ(dict_get_string(m, &text, kv, pair), -EINVAL);
        // The variable still held the address freed above, so null here shows that a failed call
        // resets the output.
        EXPECT_EQ(text, nullptr);
    }
    dict_free(&m);
    ASSERT_EQ(dict_get_string(nullptr, &text, '=', ':'), 0);
    EXPECT_STREQ(text, "");
    mem_free(text);
}

TEST(Dictionary, CopyAppliesFlagsInOrder)
{
    Dictionary *src = nullptr, *dst = nullptr;
    dict_set(&src, "a", "1", 0);
    dict_set(&src, "b", "2", 0);
    dict_set(&dst, "a", "0", 0);
    // The existing a=0 is kept and only b is added. Both dictionaries are freed separately below,
    // so dst must hold its own keys despite DICT_DONT_COPY_KEY, and src must stay intact.
    EXPECT_EQ(dict_copy(&dst, src, DICT_DONT_OVERWRITE | DICT_DONT_COPY_KEY), 0);
    EXPECT_EQ(keys_of(dst), "a=0;b=2;");
    EXPECT_EQ(keys_of(src), "a=1;b=2;");
    dict_free(&src);
    dict_free(&dst);
}

} // namespace

/*
 * Supplies the option tables and class descriptors that the option tests run against, plus a
 * helper that reads an option back as text. A table entry ties a name to a field offset, so the
 * option functions reach the fields of a TestContext or ChildContext through the class pointer at
 * its start. The two child callbacks link the classes, which is how a search that includes
 * children gets from the parent's options to the child's.
 */
#include "tests/util/opt/opt_test_context.h"

#include <cfloat>
#include <climits>
#include <cstdio>

#include "util/mem.h"

namespace opt_test {

namespace {

#define OFF(field) int(offsetof(TestContext, field))

// Separator 0 means the comma: the tests write and read this array as ints=5,6.
const ArrayOptionDef ints_def = {"1,2", 1, 3, 0};
const ArrayOptionDef strs_def = {nullptr, 0, 0, '|'};

// Constants own no field, so their offset is 0; the shared unit string attaches them to an option,
// "fl" to flags and "n" to num. Serialised output follows the order of this table, so moving an
// entry changes the texts the tests expect.
const Option test_options[] = {
    {"flags",
     "some flags",
     OFF(flags),
     OPT_TYPE_FLAGS,
     {.i64 = 0},
     0,
     UINT_MAX,
     OPTION_VIDEO,
     "fl"},
    {"a", "flag a", 0, OPT_TYPE_CONST, {.i64 = 1}, 0, 0, OPTION_VIDEO, "fl"},
    {"b", "flag b", 0, OPT_TYPE_CONST, {.i64 = 2}, 0, 0, OPTION_VIDEO, "fl"},
    {"c", "flag c", 0, OPT_TYPE_CONST, {.i64 = 4}, 0, 0, OPTION_VIDEO | OPTION_DEPRECATED, "fl"},
    {"num", "a number", OFF(num), OPT_TYPE_INT, {.i64 = 5}, 0, 10, OPTION_ENCODING, "n"},
    {"seven", "the number seven", 0, OPT_TYPE_CONST, {.i64 = 7}, 0, 0, OPTION_ENCODING, "n"},
    {"num64",
     nullptr,
     OFF(num64),
     OPT_TYPE_INT64,
     {.i64 = 0},
     double(INT64_MIN),
     double(INT64_MAX),
     OPTION_DECODING,
     nullptr},
    {"dbl", nullptr, OFF(dbl), OPT_TYPE_DOUBLE, {.dbl = 0.5}, -100, 100, 0, nullptr},
    {"flt", nullptr, OFF(flt), OPT_TYPE_FLOAT, {.dbl = 1.25}, -10, 10, 0, nullptr},
    {"str", nullptr, OFF(str), OPT_TYPE_STRING, {.str = "hello"}, 0, 0, 0, nullptr},
    {"q", nullptr, OFF(q), OPT_TYPE_RATIONAL, {.dbl = 0.75}, -1000, 1000, OPTION_DECODING, nullptr},
    {"bin", nullptr, OFF(bin), OPT_TYPE_BINARY, {.str = "0102"}, 0, 0, 0, nullptr},
    {"dict", nullptr, OFF(dict), OPT_TYPE_DICT, {.str = "a=1:b=2"}, 0, 0, OPTION_DECODING, nullptr},
    {"u64", nullptr, OFF(u64), OPT_TYPE_UINT64, {.i64 = 3}, 0, double(UINT64_MAX), 0, nullptr},
    {"size", nullptr, OFF(size), OPT_TYPE_IMAGE_SIZE, {.str = "320x240"}, 0, INT_MAX, 0, nullptr},
    {"pix", nullptr, OFF(pix), OPT_TYPE_PIXEL_FMT, {.i64 = -1}, 0, 0, OPTION_DECODING, nullptr},
    {"smp", nullptr, OFF(smp), OPT_TYPE_SAMPLE_FMT, {.i64 = -1}, 0, 0, 0, nullptr},
    {"rate", nullptr, OFF(rate), OPT_TYPE_VIDEO_RATE, {.str = "25"}, 0, INT_MAX, 0, nullptr},
    {"dur",
     nullptr,
     OFF(dur),
     OPT_TYPE_DURATION,
     {.i64 = 1000000},
     0,
     double(INT64_MAX),
     0,
     nullptr},
    {"color", nullptr, OFF(color), OPT_TYPE_COLOR, {.str = "red"}, 0, 0, 0, nullptr},
    {"bool", nullptr, OFF(boolean), OPT_TYPE_BOOL, {.i64 = -1}, -1, 1, OPTION_DECODING, nullptr},
    {"layout",
     nullptr,
     OFF(layout),
     OPT_TYPE_CHLAYOUT,
     {.str = "stereo"},
     0,
     0,
     OPTION_DECODING,
     nullptr},
    {"u32", nullptr, OFF(u32), OPT_TYPE_UINT, {.i64 = 7}, 0, UINT32_MAX, OPTION_DECODING, nullptr},
    {"ints",
     nullptr,
     OFF(ints),
     OPT_TYPE_INT | OPT_TYPE_FLAG_ARRAY,
     {.arr = &ints_def},
     0,
     100,
     0,
     nullptr},
    {"strs",
     nullptr,
     OFF(strs),
     OPT_TYPE_STRING | OPT_TYPE_FLAG_ARRAY,
     {.arr = &strs_def},
     0,
     0,
     OPTION_DECODING,
     nullptr},
    {"ro", nullptr, OFF(ro), OPT_TYPE_INT, {.i64 = 1}, 0, 10, OPTION_READONLY, nullptr},
    {"rt", nullptr, OFF(rt), OPT_TYPE_INT, {.i64 = 0}, 0, 10, OPTION_RUNTIME, nullptr},
    {"dep",
     "use num instead",
     OFF(dep),
     OPT_TYPE_INT,
     {.i64 = 0},
     0,
     10,
     OPTION_DEPRECATED,
     nullptr},
    {},
};

#undef OFF

// Offsets count from the start of ChildContext, not of the TestContext that embeds it.
const Option child_options[] = {
    {"depth",
     nullptr,
     int(offsetof(ChildContext, depth)),
     OPT_TYPE_INT,
     {.i64 = 2},
     0,
     100,
     0,
     nullptr},
    {"label",
     nullptr,
     int(offsetof(ChildContext, label)),
     OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     0,
     nullptr},
    {},
};

// Yields the embedded child once: a null prev starts the walk and a non-null one ends it. The
// pointer leads into ctx, so the caller must not free it.
void *next_child(void *obj, void *prev)
{
    auto *ctx = static_cast<TestContext *>(obj);
    return !prev && ctx->has_child ? &ctx->child : nullptr;
}

// Walks classes without an object, so has_child plays no part. The iterator is only a marker: null
// gives child_class and becomes 1, and the next call then returns null.
const Class *next_child_class(void **iter)
{
    const Class *cls = *iter ? nullptr : &child_class;
    *iter = reinterpret_cast<void *>(1);
    return cls;
}

} // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// other test files could not link to it.
const Class test_class = {
    "TestContext",
    default_instance_name,
    test_options,
    LIBUTIL_VERSION_INT,
    0,
    0,
    CLASS_CATEGORY_NA,
    nullptr,
    nullptr,
    next_child,
    next_child_class,
    int(offsetof(TestContext, state_flags)),
};

const Class child_class = {
    "ChildContext",
    default_instance_name,
    child_options,
    LIBUTIL_VERSION_INT,
    0,
    0,
    CLASS_CATEGORY_NA,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
};

// Copies the text that opt_get allocates and frees the original. "(null)" appears when the call
// succeeds without a text, as it can with OPT_ALLOW_NULL in search_flags.
std::string Fixture::get(const char *name, int search_flags)
{
    char *text = nullptr;
    int ret = opt_get(&ctx, name, search_flags, &text);
    if (ret < 0)
        return "(error " + std::to_string(ret) + ")";
    std::string out = text ? text : "(null)";
    mem_free(text);
    return out;
}

} // namespace opt_test

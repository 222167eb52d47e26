// Defaults: applying them, comparing with them, releasing owned values, and serialising the
// options that differ.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/audio/channel_layout.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt_internal.h"
#include "util/parse/parse.h"
#include "util/rational.h"
#include "util/parse/token.h"

using namespace zm::detail;

namespace {

// A broken option table is a programming error, not bad input.
void check_table(bool ok, const char *what, int line)
{
    // This check doesn't depend on NDEBUG: a failed one ends the process in every build.
    if (!ok) {
        log_message(nullptr, LOG_PANIC, "Assertion %s failed at %s:%d\n", what, __FILE__, line);
        abort();
    }
}

// Setting bit 0x20 folds upper case onto lower case, so 'A' (0x41) becomes 'a' (0x61) and one
// range test covers both. Letters and digits would be confused with element text, and the
// backslash is the escape character.
bool valid_array_separator(char sep)
{
    unsigned char c = static_cast<unsigned char>(sep);
    bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    bool digit = c >= '0' && c <= '9';
    return c != '\\' && !letter && !digit;
}

// Each type reads the default_value member its table entry fills in: i64 for whole numbers and
// formats, dbl for floating and rational values, str for values given as text, and arr for arrays.
// Reading another member of the union would give a meaningless default.
void set_default(void *obj, const Option *o)
{
    void *dst = opt_field(obj, o);
    // Arrays must be handled before the switch, because their type carries OPT_TYPE_FLAG_ARRAY and
    // would match none of the cases.
    if (opt_is_array(o)) {
        const ArrayOptionDef *def = o->default_value.arr;
        check_table(valid_array_separator(opt_array_separator(o)),
                    "valid_array_separator(opt_array_separator(o))", __LINE__);
        opt_parse_array(obj, o, def ? def->default_text : nullptr, dst);
        return;
    }
    switch (o->type) {
    case OPT_TYPE_CONST: break;
    case OPT_TYPE_BOOL:
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_INT:
    case OPT_TYPE_UINT:
    case OPT_TYPE_INT64:
    case OPT_TYPE_UINT64:
    case OPT_TYPE_DURATION:
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT: opt_write_number(obj, o, dst, 1, 1, o->default_value.i64); break;
    case OPT_TYPE_DOUBLE:
    case OPT_TYPE_FLOAT: opt_write_number(obj, o, dst, o->default_value.dbl, 1, 1); break;
    case OPT_TYPE_RATIONAL: {
        // The table holds rational defaults as doubles, so 0.5 is first turned into 1/2 and then
        // written as num 1, den 2.
        Rational q = rational_from_double(o->default_value.dbl, INT_MAX);
        opt_write_number(obj, o, dst, q.num, q.den, 1);
        break;
    }
    case OPT_TYPE_STRING:
    case OPT_TYPE_BINARY:
    case OPT_TYPE_DICT:
    case OPT_TYPE_IMAGE_SIZE:
    case OPT_TYPE_VIDEO_RATE:
    case OPT_TYPE_COLOR: opt_parse_value(obj, o, o->default_value.str, dst); break;
    case OPT_TYPE_CHLAYOUT:
        // Without a default text the layout field is left as it is, and the parser isn't called.
        if (o->default_value.str)
            opt_parse_value(obj, o, o->default_value.str, dst);
        break;
    default:
        log_message(obj, LOG_DEBUG, "Option type %d of option %s not implemented yet\n", o->type,
                    o->name);
        break;
    }
}

// Parses the default text of o into scratch storage and compares it with the current value.
int compare_parsed_default(void *obj, const Option *o, const void *current)
{
    // One zeroed buffer, as large as a ChannelLayout, serves all four types. Where nothing is
    // parsed the zeros stand as the default, so an image size of "none" compares as 0x0.
    alignas(8) unsigned char scratch[sizeof(ChannelLayout)] = {};
    int type = o->type;
    const char *text = o->default_value.str;
    int ret = 0;
    if (type == OPT_TYPE_VIDEO_RATE && text)
        ret = parse_video_rate(reinterpret_cast<Rational *>(scratch), text);
    else if (type == OPT_TYPE_IMAGE_SIZE && text && strcmp(text, "none")) {
        int *size = reinterpret_cast<int *>(scratch);
        ret = parse_video_size(&size[0], &size[1], text);
    } else if (type == OPT_TYPE_COLOR && text)
        ret = parse_color(scratch, text, -1, obj);
    else if (type == OPT_TYPE_CHLAYOUT && text)
        ret = layout_from_string(reinterpret_cast<ChannelLayout *>(scratch), text);
    if (ret < 0)
        return ret;
    switch (type) {
    case OPT_TYPE_VIDEO_RATE: {
        const Rational *a = static_cast<const Rational *>(current);
        const Rational *b = reinterpret_cast<const Rational *>(scratch);
        // Cross-multiplying compares the rates by value rather than by form: 25/1 equals 50/2
        // because 25 * 2 == 50 * 1. The 64-bit products keep two int factors from overflowing.
        return int64_t(a->num) * b->den == int64_t(b->num) * a->den;
    }
    case OPT_TYPE_IMAGE_SIZE: return !memcmp(current, scratch, 2 * sizeof(int));
    case OPT_TYPE_COLOR: return !memcmp(current, scratch, 4);
    default: {
        auto *layout = reinterpret_cast<ChannelLayout *>(scratch);
        int same = !av_channel_layout_compare(static_cast<const ChannelLayout *>(current), layout);
        // A parsed layout may own memory, so it is released once the comparison is done.
        layout_uninit(layout);
        return same;
    }
    }
}

int compare_binary(const Option *o, const void *current)
{
    const uint8_t *data = *static_cast<uint8_t *const *>(current);
    int size = *reinterpret_cast<const int *>(static_cast<const char *>(current) + sizeof(void *));
    const char *text = o->default_value.str;
    size_t len = text ? strlen(text) : 0;
    // Two characters of text make one byte, so lengths that can't match are settled without
    // parsing: a 4-character default rules out anything but 2 bytes.
    if (len / 2 != size_t(size))
        return 0;
    // This mirrors the layout of a binary field, a pointer followed by an int, so the parser can
    // write to it as if it were the option itself.
    struct {
        uint8_t *data;
        int size;
    } def = {nullptr, 0};
    Option binary = *o;
    int ret = opt_parse_value(nullptr, &binary, text, &def);
    if (ret < 0)
        return ret;
    int same = def.size == size && (!size || !memcmp(def.data, data, size_t(size)));
    mem_free(def.data);
    return same;
}

int compare_dict(const Option *o, const Dictionary *current)
{
    Dictionary *def = nullptr;
    int ret = dict_parse_string(&def, o->default_value.str, "=", ":", 0);
    if (ret < 0) {
        dict_free(&def);
        return ret;
    }
    // Entries are compared pairwise in iteration order, so the same pairs in another order count
    // as different. Equal counts are checked first; otherwise a dictionary that is a prefix of the
    // other would pass.
    int same = dict_count(def) == dict_count(current);
    for (const DictionaryEntry *a = nullptr, *b = nullptr;
         same && (a = dict_iterate(current, a)) && (b = dict_iterate(def, b));)
        same = !strcmp(a->key, b->key) && !strcmp(a->value, b->value);
    dict_free(&def);
    return same;
}

int compare_array(void *obj, const Option *o)
{
    char *text;
    int ret = opt_get_text(obj, o, false, &text);
    if (ret < 0)
        return ret;
    const ArrayOptionDef *def = o->default_value.arr;
    // The comparison is between texts, not elements, so a default spelled differently from the
    // text opt_get_text produces counts as changed. No default text equals an empty array text.
    const char *want = def && def->default_text ? def->default_text : "";
    int same = !strcmp(text, want);
    mem_free(text);
    return same;
}

// Equal separators would make pairs impossible to split again, and a backslash would clash with
// the escaping in serialize_into.
bool valid_separators(char a, char b)
{
    return a && b && a != b && a != '\\' && b != '\\';
}

// For opt_flags 1, an option flagged 17 passes the normal test, which asks for at least those
// bits, but fails the exact one. With opt_flags 0 the normal test accepts every option that isn't
// a constant.
bool wanted_for_serialize(void *obj, const Option *o, int opt_flags, int flags)
{
    if (o->type == OPT_TYPE_CONST)
        return false;
    if (flags & OPT_SERIALIZE_OPT_FLAGS_EXACT ? o->flags != opt_flags
                                              : (o->flags & opt_flags) != opt_flags)
        return false;
    // A negative result means the comparison failed. It is treated like "not default", so the
    // option is written rather than silently dropped.
    return !(flags & OPT_SERIALIZE_SKIP_DEFAULTS) || opt_is_set_to_default(obj, o) <= 0;
}

int serialize_into(void *obj, int opt_flags, int flags, TextBuffer *buf, const char *special)
{
    // Children are written first, into the same buffer, so their pairs precede those of the object
    // itself.
    if (flags & OPT_SERIALIZE_SEARCH_CHILDREN) {
        for (void *child = nullptr; (child = child_next(obj, child));) {
            int ret = serialize_into(child, opt_flags, flags, buf, special);
            if (ret < 0)
                return ret;
        }
    }
    for (const Option *o = nullptr; (o = opt_next(obj, o));) {
        if (!wanted_for_serialize(obj, o, opt_flags, flags))
            continue;
        char *value;
        int ret = opt_get_text(obj, o, true, &value);
        if (ret < 0)
            return ret;
        // A null text means there is no value to write, so the option is left out, name and all.
        if (!value)
            continue;
        // The separator depends on the shared buffer's length, not on the position in this table,
        // so pairs from different objects are joined properly too.
        if (buf->len)
            text_buffer_append_chars(buf, special[1], 1);
        // special holds both separators, so one that occurs inside a name or value gets a
        // backslash and isn't mistaken for a real one. With '=' and ':' a value of a:b comes out
        // as a\:b.
        escape_text(buf, o->name, special, ESCAPE_MODE_BACKSLASH, 0);
        text_buffer_append_chars(buf, special[0], 1);
        escape_text(buf, value, special, ESCAPE_MODE_BACKSLASH, 0);
        mem_free(value);
    }
    return 0;
}

} // namespace

void opt_set_defaults(void *obj)
{
    // A mask of 0 turns the test into 0 == 0, which selects every option that isn't read-only.
    opt_set_defaults_masked(obj, 0, 0);
}

void opt_set_defaults_masked(void *obj, int mask, int flags)
{
    for (const Option *o = nullptr; (o = opt_next(obj, o));) {
        // The mask picks the bits to look at and flags the state they must have. Mask 24 with
        // flags 8 takes audio options that aren't video options. A bit in flags outside the mask
        // matches nothing.
        if ((o->flags & mask) != flags || (o->flags & OPTION_READONLY))
            continue;
        set_default(obj, o);
    }
}

void opt_free(void *obj)
{
    for (const Option *o = nullptr; (o = opt_next(obj, o));) {
        // Constants only name values for a unit and have no field in the object, so their offset
        // must not be used.
        if (o->type == OPT_TYPE_CONST)
            continue;
        void *dst = opt_field(obj, o);
        if (opt_is_array(o))
            opt_free_array(o, dst);
        else
            opt_free_value(o->type, dst);
    }
}

namespace {

int copy_binary(void *dst, const void *src)
{
    auto *out = static_cast<uint8_t **>(dst);
    const auto *in = static_cast<const uint8_t *const *>(src);
    int *out_len = reinterpret_cast<int *>(static_cast<char *>(dst) + sizeof(void *));
    const int len = *reinterpret_cast<const int *>(static_cast<const char *>(src) + sizeof(void *));
    *out = nullptr;
    *out_len = 0;
    // The destination is already empty here, so a null or zero-length source, or a failed
    // allocation below, leaves a null pointer with length 0. The length is stored only once the
    // bytes exist.
    if (!*in || len <= 0)
        return 0;
    *out = static_cast<uint8_t *>(mem_memdup(*in, static_cast<size_t>(len)));
    if (!*out)
        return -ENOMEM;
    *out_len = len;
    return 0;
}

// The (already released) field of `o` in `dst_obj` takes its value in `src_obj`. Arrays go
// through their text form, which duplicates every element.
int copy_value(void *dst_obj, const void *src_obj, const Option *o)
{
    void *dst = opt_field(dst_obj, o);
    const void *src = opt_field(const_cast<void *>(src_obj), o);
    if (opt_is_array(o)) {
        char *text = nullptr;
        int ret = opt_get_text(const_cast<void *>(src_obj), o, true, &text);
        // A null text leaves the destination array empty, as the caller prepared it.
        if (ret >= 0 && text)
            ret = opt_parse_array(dst_obj, o, text, dst);
        mem_free(text);
        return ret;
    }
    switch (o->type) {
    case OPT_TYPE_STRING: {
        const char *s = *static_cast<const char *const *>(src);
        *static_cast<char **>(dst) = s ? mem_strdup(s) : nullptr;
        // A null source string is a valid value and succeeds; a null result counts as an
        // allocation failure only when there was something to copy.
        return !s || *static_cast<char **>(dst) ? 0 : -ENOMEM;
    }
    case OPT_TYPE_BINARY: return copy_binary(dst, src);
    case OPT_TYPE_DICT:
        return dict_copy(static_cast<Dictionary **>(dst), *static_cast<Dictionary *const *>(src),
                         0);
    case OPT_TYPE_CHLAYOUT:
        return layout_copy(static_cast<ChannelLayout *>(dst),
                           static_cast<const ChannelLayout *>(src));
    // The remaining types hold no memory of their own, so copying the bytes is enough.
    default: std::memcpy(dst, src, opt_element_size(o->type)); return 0;
    }
}

} // namespace

int opt_copy(void *dst, const void *src)
{
    int result = 0;
    // The table and offsets of dst are applied to src as well, which is why both must be of the
    // same class.
    for (const Option *o = nullptr; (o = opt_next(dst, o));) {
        if (o->type == OPT_TYPE_CONST)
            continue;
        void *field = opt_field(dst, o);
        // A byte copy of src shares its owned values: those are replaced, not released.
        const void *src_field = opt_field(const_cast<void *>(src), o);
        // The number of leading bytes that show ownership: the pointer for arrays, strings,
        // binaries and dictionaries, the whole struct for layouts, and 0 for plain values.
        size_t owned = opt_is_array(o)                 ? sizeof(void *)
                       : o->type == OPT_TYPE_CHLAYOUT ? sizeof(ChannelLayout)
                       : o->type == OPT_TYPE_STRING || o->type == OPT_TYPE_BINARY ||
                               o->type == OPT_TYPE_DICT
                           ? sizeof(void *)
                           : 0;
        // Equal bytes mean both objects point at the same memory, and releasing it here would
        // destroy the value of src. Two null pointers also count as shared, which does no harm
        // because there is nothing to release.
        bool shared = owned && std::memcmp(field, src_field, owned) == 0;
        if (opt_is_array(o) && !shared)
            opt_free_array(o, field);
        else if (!opt_is_array(o) && !shared)
            opt_free_value(o->type, field);
        // The copy starts from an empty field, never from the shared value.
        if (opt_is_array(o)) {
            *opt_array_elems(field) = nullptr;
            *opt_array_count(field) = 0;
        } else if (owned) {
            // For a binary only the pointer is cleared here; copy_binary resets the length.
            std::memset(field, 0, owned);
        }
        // The loop goes on after a failure. Stopping would leave later fields of a byte copy
        // pointing at memory src owns, and freeing both objects would then release it twice. If
        // several options fail, the last error is returned.
        int ret = copy_value(dst, src, o);
        if (ret < 0)
            result = ret;
    }
    return result;
}

int opt_is_set_to_default(void *target, const Option *o)
{
    if (!target || !o)
        return -EINVAL;
    if (opt_is_array(o))
        return compare_array(target, o);
    const void *dst = opt_field(target, o);
    switch (o->type) {
    case OPT_TYPE_CONST: return 1;
    case OPT_TYPE_BOOL:
    case OPT_TYPE_FLAGS:
    case OPT_TYPE_PIXEL_FMT:
    case OPT_TYPE_SAMPLE_FMT:
    case OPT_TYPE_INT:
    case OPT_TYPE_UINT:
    case OPT_TYPE_DURATION:
    case OPT_TYPE_INT64:
    case OPT_TYPE_UINT64: {
        double num;
        int den;
        int64_t value;
        opt_read_number(o, dst, &num, &den, &value);
        // The unsigned comparison reads the field directly, so a default of -1 in the table
        // matches a field holding UINT64_MAX.
        if (o->type == OPT_TYPE_UINT64)
            return *static_cast<const uint64_t *>(dst) == uint64_t(o->default_value.i64);
        return value == o->default_value.i64;
    }
    case OPT_TYPE_DOUBLE: return *static_cast<const double *>(dst) == o->default_value.dbl;
    // The default is narrowed to float first. A field set from 0.1 holds the nearest float, which
    // differs from the double 0.1 and would never compare equal to it.
    case OPT_TYPE_FLOAT: return *static_cast<const float *>(dst) == float(o->default_value.dbl);
    case OPT_TYPE_STRING: {
        const char *s = *static_cast<char *const *>(dst);
        const char *def = o->default_value.str;
        // If either side is null the pointers are compared, so two nulls are equal while null and
        // "" are different.
        return s && def ? !strcmp(s, def) : s == def;
    }
    case OPT_TYPE_RATIONAL: {
        const Rational *q = static_cast<const Rational *>(dst);
        Rational def = rational_from_double(o->default_value.dbl, INT_MAX);
        // Compared by value, so 2/4 matches a default of 0.5: 2 * 2 == 1 * 4.
        return int64_t(q->num) * def.den == int64_t(def.num) * q->den;
    }
    case OPT_TYPE_BINARY: return compare_binary(o, dst);
    case OPT_TYPE_DICT: return compare_dict(o, *static_cast<Dictionary *const *>(dst));
    case OPT_TYPE_IMAGE_SIZE:
    case OPT_TYPE_VIDEO_RATE:
    case OPT_TYPE_COLOR:
    case OPT_TYPE_CHLAYOUT: return compare_parsed_default(target, o, dst);
    default:
        log_message(target, LOG_WARNING, "Not supported option type: %d, option name: %s\n",
                    o->type, o->name);
        return ERR_PATCHWELCOME;
    }
}

int opt_is_set_to_default_by_name(void *obj, const char *name, int search_flags)
{
    void *target;
    const Option *o = opt_find(obj, name, nullptr, 0, search_flags, &target);
    // A fake-object search can find an option without an object that holds it, and then there is
    // no value to compare.
    if (!o || !target)
        return ERR_OPTION_NOT_FOUND;
    return opt_is_set_to_default(target, o);
}

int opt_serialize(void *obj, int opt_flags, int flags, char **out, char key_val_sep, char pairs_sep)
{
    *out = nullptr;
    if (!valid_separators(key_val_sep, pairs_sep)) {
        log_message(obj, LOG_ERROR, "Invalid separator(s) found.");
        return -EINVAL;
    }
    // The terminating zero lets the escaping code take the two separators as a string, while
    // serialize_into picks them by index: 0 between key and value, 1 between pairs.
    const char special[] = {key_val_sep, pairs_sep, '\0'};
    TextBuffer buf;
    text_buffer_init(&buf, 0, TEXT_BUFFER_UNLIMITED);
    int ret = serialize_into(obj, opt_flags, flags, &buf, special);
    // Text gathered before the error is discarded, and *out keeps the null set at the start.
    if (ret < 0) {
        text_buffer_finalize(&buf, nullptr);
        return ret;
    }
    return opt_finish_text(&buf, out);
}

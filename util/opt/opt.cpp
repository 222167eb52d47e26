// Finding options and setting them: the rules every setter applies, and the typed setters.
#include "util/opt/opt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/audio/channel_layout.h"
#include "util/error.h"
#include "util/log.h"
#include "util/mem.h"
#include "util/opt/opt_internal.h"
#include "util/rational.h"

using namespace zm::detail;

namespace {

// Without a unit a named constant never matches, and with a unit nothing but constants of that
// unit do, so a constant may share its name with a field option. opt_flags is a required set: with
// 9 asked for, an option flagged 8 fails and one flagged 25 passes.
bool option_matches(const Option *o, const char *name, const char *unit, int opt_flags)
{
    if (strcmp(o->name, name) || (o->flags & opt_flags) != opt_flags)
        return false;
    if (!unit)
        return o->type != OPT_TYPE_CONST;
    return o->type == OPT_TYPE_CONST && o->unit && !strcmp(o->unit, unit);
}

// search_flags is passed on unchanged, so SEARCH_CHILDREN stays set and opt_find goes down into
// grandchildren before it looks at a child's own table. The first match in that depth-first order
// wins.
const Option *find_in_children(void *obj, const char *name, const char *unit, int opt_flags,
                                 int search_flags, void **target)
{
    // A fake object has no child instances to walk, so the possible child classes are enumerated
    // instead.
    if (search_flags & SEARCH_FAKE_OBJECT) {
        void *iter = nullptr;
        while (const Class *child = child_class_next(context_class(obj), &iter)) {
            // A fake object: a pointer to a class pointer.
            if (const Option *o = opt_find(&child, name, unit, opt_flags, search_flags, target))
                return o;
        }
        return nullptr;
    }
    for (void *child = nullptr; (child = child_next(obj, child));)
        if (const Option *o = opt_find(child, name, unit, opt_flags, search_flags, target))
            return o;
    return nullptr;
}

// Gives null when the class declares no state flags. Position 0 counts as undeclared, since a
// context starts with its class pointer and the flags can't be there.
const unsigned *state_flags_of(void *obj)
{
    const Class *cls = context_class(obj);
    if (!cls || cls->state_flags_pos <= 0)
        return nullptr;
    return reinterpret_cast<const unsigned *>(static_cast<char *>(obj) + cls->state_flags_pos);
}

// The object holding the option decides by its own state flags. If its class has none, the state
// of obj, where the search began, is used, so a child without flags is locked together with its
// parent. With no flags on either, the object counts as not initialized.
bool is_initialized(void *obj, void *target)
{
    const unsigned *state = state_flags_of(target);
    if (!state && target != obj)
        state = state_flags_of(obj);
    return state && (*state & OPT_STATE_INITIALIZED);
}

void warn_deprecated(void *obj, const Option *o)
{
    log_message(obj, LOG_WARNING, "The \"%s\" option is deprecated: %s\n", o->name,
                o->help ? o->help : "");
}

// Finds a settable option: not read-only, changeable in the object's state. Logs the
// deprecation warning.
int find_settable(void *obj, const char *name, int search_flags, const Option **out,
                  void **target)
{
    const Option *o = opt_find(obj, name, nullptr, 0, search_flags, target);
    // The order of the tests matters: opt_find writes target only on a match, so it is read only
    // once o is known to be non-null. A fake-object search yields a null target and ends here as
    // well, because there is no field to write.
    if (!o || !*target)
        return ERR_OPTION_NOT_FOUND;
    if (o->flags & OPTION_READONLY)
        return -EINVAL;
    // The state is checked on every set, so options without OPTION_RUNTIME are fixed from the
    // moment the object's initialized bit is set.
    if (!(o->flags & OPTION_RUNTIME) && is_initialized(obj, *target)) {
        log_message(obj, LOG_ERROR,
                    "Option '%s' is not a runtime option and so cannot be set after the object "
                    "has been initialized\n",
                    o->name);
        return -EINVAL;
    }
    if (o->flags & OPTION_DEPRECATED)
        warn_deprecated(obj, o);
    *out = o;
    return 0;
}

// Finds a settable scalar option of exactly `type`.
int find_typed(void *obj, const char *name, int search_flags, int type, const Option **o,
               void **target)
{
    int ret = find_settable(obj, name, search_flags, o, target);
    if (ret < 0)
        return ret;
    // The comparison covers the whole type value, including OPT_TYPE_FLAG_ARRAY, so an array of
    // the wanted element type is refused too. A deprecated option has already logged its warning
    // by this point.
    if ((*o)->type != type) {
        log_message(obj, LOG_ERROR,
                    "Tried to set option '%s' of type <%s> from value of type <%s>, this is not "
                    "supported\n",
                    (*o)->name, opt_type_name((*o)->type), opt_type_name(type));
        return -EINVAL;
    }
    return 0;
}

// The value travels as three parts, num, den and intnum, standing for num * intnum / den. Integer
// 5 arrives as 1, 1, 5, the double 2.5 as 2.5, 1, 1 and the rational 3/2 as 3, 2, 1, so one path
// serves the three setters.
int set_number(void *obj, const char *name, double num, int den, int64_t intnum, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_settable(obj, name, search_flags, &o, &target);
    if (ret < 0)
        return ret;
    // A single number can't replace a whole array; arrays are set from text through opt_set.
    if (opt_is_array(o))
        return -EINVAL;
    return opt_write_number(target, o, opt_field(target, o), num, den, intnum);
}

// Shared by the pixel and sample format setters. The type argument keeps a format number of one
// kind from being stored in an option of the other kind.
int set_format(void *obj, const char *name, int fmt, int search_flags, int type)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, type, &o, &target);
    if (ret < 0)
        return ret;
    return opt_store_format(target, o, fmt, opt_field(target, o));
}

// Parses into the caller's variable instead of the option's field. The exact type match is what
// makes the untyped out pointer valid, as each public wrapper pairs one option type with the
// matching C type.
int eval_checked(void *obj, const Option *o, const char *text, int type, void *out)
{
    if (!o || (o->flags & OPTION_READONLY) || o->type != type || !text)
        return -EINVAL;
    return opt_parse_value(obj, o, text, out);
}

} // namespace

// Passing null starts the walk, and the entry with a null name ends it. prev must come from the
// same object's table, because the next entry is found by stepping the pointer.
const Option *opt_next(const void *obj, const Option *prev)
{
    const Class *cls = context_class(obj);
    if (!cls || !cls->options)
        return nullptr;
    const Option *next = prev ? prev + 1 : cls->options;
    return next->name ? next : nullptr;
}

// Children come before the object's own table, so a child's option hides one of the same name in
// the parent. On failure *target is left unwritten.
const Option *opt_find(void *obj, const char *name, const char *unit, int opt_flags,
                         int search_flags, void **target)
{
    if (!obj || !name || !context_class(obj))
        return nullptr;
    if (search_flags & SEARCH_CHILDREN) {
        if (const Option *o = find_in_children(obj, name, unit, opt_flags, search_flags, target))
            return o;
    }
    for (const Option *o = nullptr; (o = opt_next(obj, o));) {
        if (option_matches(o, name, unit, opt_flags)) {
            if (target)
                *target = (search_flags & SEARCH_FAKE_OBJECT) ? nullptr : obj;
            return o;
        }
    }
    return nullptr;
}

void *child_next(void *obj, void *prev)
{
    const Class *cls = context_class(obj);
    return cls && cls->next_child_fn ? cls->next_child_fn(obj, prev) : nullptr;
}

const Class *child_class_next(const Class *parent, void **iter)
{
    return parent && parent->next_child_class_fn ? parent->next_child_class_fn(iter) : nullptr;
}

// Goes by the option's declared type, so unlike the typed setters it takes any settable option,
// arrays included.
int opt_set(void *obj, const char *name, const char *text, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_settable(obj, name, search_flags, &o, &target);
    if (ret < 0)
        return ret;
    void *dst = opt_field(target, o);
    return opt_is_array(o) ? opt_parse_array(target, o, text, dst)
                           : opt_parse_value(target, o, text, dst);
}

// The value goes in as intnum, which keeps it an int64_t; as a double it would lose exactness
// above 2^53.
int opt_set_int(void *obj, const char *name, int64_t value, int search_flags)
{
    return set_number(obj, name, 1, 1, value, search_flags);
}

int opt_set_double(void *obj, const char *name, double value, int search_flags)
{
    return set_number(obj, name, value, 1, 1, search_flags);
}

int opt_set_q(void *obj, const char *name, Rational value, int search_flags)
{
    return set_number(obj, name, value.num, value.den, 1, search_flags);
}

int opt_set_bin(void *obj, const char *name, const uint8_t *data, int size, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_BINARY, &o, &target);
    if (ret < 0)
        return ret;
    if (size < 0 || (size && !data))
        return -EINVAL;
    // The copy is made before the old value is released, so a failed allocation leaves the option
    // unchanged and data may even point into the current value. Size 0 stores a null pointer with
    // length 0.
    uint8_t *copy = nullptr;
    if (size) {
        copy = static_cast<uint8_t *>(mem_memdup(data, size_t(size)));
        if (!copy)
            return -ENOMEM;
    }
    void *dst = opt_field(target, o);
    // The field is a pointer with an int length right behind it, so both must be replaced together
    // to keep them in step.
    opt_free_value(OPT_TYPE_BINARY, dst);
    *static_cast<uint8_t **>(dst) = copy;
    *reinterpret_cast<int *>(static_cast<char *>(dst) + sizeof(void *)) = size;
    return 0;
}

int opt_set_image_size(void *obj, const char *name, int width, int height, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_IMAGE_SIZE, &o, &target);
    if (ret < 0)
        return ret;
    // Zero is accepted for either side; only negative sizes are refused, before anything is
    // written.
    if (width < 0 || height < 0) {
        log_message(obj, LOG_ERROR, "Invalid negative size value %dx%d for size '%s'\n", width,
                    height, o->name);
        return -EINVAL;
    }
    int *dst = static_cast<int *>(opt_field(target, o));
    dst[0] = width;
    dst[1] = height;
    return 0;
}

int opt_set_pixel_fmt(void *obj, const char *name, int fmt, int search_flags)
{
    return set_format(obj, name, fmt, search_flags, OPT_TYPE_PIXEL_FMT);
}

int opt_set_sample_fmt(void *obj, const char *name, int fmt, int search_flags)
{
    return set_format(obj, name, fmt, search_flags, OPT_TYPE_SAMPLE_FMT);
}

int opt_set_video_rate(void *obj, const char *name, Rational value, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_VIDEO_RATE, &o, &target);
    if (ret < 0)
        return ret;
    return opt_write_number(target, o, opt_field(target, o), value.num, value.den, 1);
}

int opt_set_chlayout(void *obj, const char *name, const ChannelLayout *layout, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_CHLAYOUT, &o, &target);
    if (ret < 0)
        return ret;
    if (!layout)
        return -EINVAL;
    // Duplicating into a local first means a failed copy leaves the old layout in place, and
    // layout may be the field itself. The final assignment moves ownership into the field, so copy
    // must not be uninitialized afterwards.
    ChannelLayout copy = {};
    ret = layout_copy(&copy, layout);
    if (ret < 0)
        return ret;
    auto *dst = static_cast<ChannelLayout *>(opt_field(target, o));
    layout_uninit(dst);
    *dst = copy;
    return 0;
}

int opt_set_dict_val(void *obj, const char *name, const Dictionary *value, int search_flags)
{
    const Option *o;
    void *target;
    int ret = find_typed(obj, name, search_flags, OPT_TYPE_DICT, &o, &target);
    if (ret < 0)
        return ret;
    Dictionary *copy = nullptr;
    ret = dict_copy(&copy, value, 0);
    // A failed copy may have stored some entries already, so the partial dictionary is freed. The
    // option's own dictionary is released only after the copy has succeeded.
    if (ret < 0) {
        dict_free(&copy);
        return ret;
    }
    auto **dst = static_cast<Dictionary **>(opt_field(target, o));
    dict_free(dst);
    *dst = copy;
    return 0;
}

int opt_eval_flags(void *obj, const Option *o, const char *text, int *out)
{
    return eval_checked(obj, o, text, OPT_TYPE_FLAGS, out);
}

int opt_eval_int(void *obj, const Option *o, const char *text, int *out)
{
    return eval_checked(obj, o, text, OPT_TYPE_INT, out);
}

int opt_eval_int64(void *obj, const Option *o, const char *text, int64_t *out)
{
    return eval_checked(obj, o, text, OPT_TYPE_INT64, out);
}

int opt_eval_float(void *obj, const Option *o, const char *text, float *out)
{
    return eval_checked(obj, o, text, OPT_TYPE_FLOAT, out);
}

int opt_eval_double(void *obj, const Option *o, const char *text, double *out)
{
    return eval_checked(obj, o, text, OPT_TYPE_DOUBLE, out);
}

int opt_eval_q(void *obj, const Option *o, const char *text, Rational *out)
{
    return eval_checked(obj, o, text, OPT_TYPE_RATIONAL, out);
}

// The flag is looked up among the constants of the field's unit, so an equal name in another unit
// isn't taken. Neither lookup searches children.
int opt_flag_is_set(void *obj, const char *field_name, const char *flag_name)
{
    const Option *field = opt_find(obj, field_name, nullptr, 0, 0);
    if (!field || !field->unit || !flag_name)
        return 0;
    const Option *flag = opt_find(obj, flag_name, field->unit, 0, 0);
    int64_t value;
    if (!flag || opt_get_int(obj, field_name, 0, &value) < 0)
        return 0;
    // The result is the shared bits, not 1: a value of 6 with a flag of 2 gives 2. For a constant
    // with several bits a partial overlap is also non-zero, as 5 with 3 gives 1.
    return int(value & flag->default_value.i64);
}

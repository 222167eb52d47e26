// Options: typed, named fields of a context described by its class's option table, set from
// text or typed values, read back, defaulted, listed and serialised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/audio/channel_layout.h"
#include "util/class.h"
#include "util/dict.h"
#include "util/rational.h"

enum OptionType {
    OPT_TYPE_FLAGS = 1,
    OPT_TYPE_INT = 2,
    OPT_TYPE_INT64 = 3,
    OPT_TYPE_DOUBLE = 4,
    OPT_TYPE_FLOAT = 5,
    OPT_TYPE_STRING = 6,
    OPT_TYPE_RATIONAL = 7,
    OPT_TYPE_BINARY = 8, // uint8_t * followed by an int length
    OPT_TYPE_DICT = 9,
    OPT_TYPE_UINT64 = 10,
    OPT_TYPE_CONST = 11,
    OPT_TYPE_IMAGE_SIZE = 12, // two ints, width then height
    OPT_TYPE_PIXEL_FMT = 13,
    OPT_TYPE_SAMPLE_FMT = 14,
    OPT_TYPE_VIDEO_RATE = 15,
    OPT_TYPE_DURATION = 16, // int64_t microseconds
    OPT_TYPE_COLOR = 17,    // uint8_t[4]: R, G, B, A
    OPT_TYPE_BOOL = 18,     // int: 1, 0, or -1 for auto
    OPT_TYPE_CHLAYOUT = 19,
    OPT_TYPE_UINT = 20,
    // Or'ed onto an element type: an owned element array followed by an unsigned count.
    OPT_TYPE_FLAG_ARRAY = 1 << 16,
};

inline constexpr int OPTION_ENCODING = 1;
inline constexpr int OPTION_DECODING = 2;
inline constexpr int OPTION_AUDIO = 8;
inline constexpr int OPTION_VIDEO = 16;
inline constexpr int OPTION_SUBTITLE = 32;
inline constexpr int OPTION_EXPORT = 64;
inline constexpr int OPTION_READONLY = 128;
inline constexpr int OPTION_BSF = 256;
inline constexpr int OPTION_RUNTIME = 0x8000;
inline constexpr int OPTION_FILTERING = 0x10000;
inline constexpr int OPTION_DEPRECATED = 0x20000;
inline constexpr int OPTION_CHILD_CONSTS = 0x40000;

// Search flags.
inline constexpr int SEARCH_CHILDREN = 1;
// The object is only a pointer to a class pointer: nothing is read or written.
inline constexpr int SEARCH_FAKE_OBJECT = 2;
// opt_get: an absent string gives a null text instead of "".
inline constexpr int OPT_ALLOW_NULL = 4;

// State-flags bit that marks an object as initialised (only runtime options may change then).
inline constexpr unsigned OPT_STATE_INITIALIZED = 1;

// The default of an array option.
struct ArrayOptionDef {
    const char *default_text; // parsed with the array syntax, may be null
    unsigned min_count;       // 0 = no limit
    unsigned max_count;       // 0 = no limit
    char separator;           // 0 = ','
};

struct Option {
    const char *name; // null ends the table
    const char *help;
    int offset;
    int type; // OptionType, possibly with OPT_TYPE_FLAG_ARRAY
    union {
        int64_t i64;
        double dbl;
        const char *str;
        const ArrayOptionDef *arr;
    } default_value;
    double min;
    double max;
    int flags;
    const char *unit;
};

struct OptionRange {
    const char *str;
    double value_min, value_max;
    double component_min, component_max;
    int is_range; // 0 when the range is a single value
};

struct OptionRanges {
    OptionRange **range;
    int nb_ranges;
    int nb_components;
};

const Option *opt_next(const void *obj, const Option *prev);
// Finds an option (with a unit: the named constant of that unit) carrying all of `opt_flags`;
// with SEARCH_CHILDREN the children are searched first. `*target` receives the object that holds
// it (null for a fake object).
const Option *opt_find(void *obj, const char *name, const char *unit, int opt_flags,
                         int search_flags, void **target = nullptr);
void *child_next(void *obj, void *prev);
const Class *child_class_next(const Class *parent, void **iter);

int opt_set(void *obj, const char *name, const char *text, int search_flags);
int opt_set_int(void *obj, const char *name, int64_t value, int search_flags);
int opt_set_double(void *obj, const char *name, double value, int search_flags);
int opt_set_q(void *obj, const char *name, Rational value, int search_flags);
int opt_set_bin(void *obj, const char *name, const uint8_t *data, int size, int search_flags);
int opt_set_image_size(void *obj, const char *name, int width, int height, int search_flags);
int opt_set_pixel_fmt(void *obj, const char *name, int fmt, int search_flags);
int opt_set_sample_fmt(void *obj, const char *name, int fmt, int search_flags);
int opt_set_video_rate(void *obj, const char *name, Rational value, int search_flags);
int opt_set_chlayout(void *obj, const char *name, const ChannelLayout *layout, int search_flags);
int opt_set_dict_val(void *obj, const char *name, const Dictionary *value, int search_flags);

// The value as an owned text (mem_free).
int opt_get(void *obj, const char *name, int search_flags, char **out);
int opt_get_int(void *obj, const char *name, int search_flags, int64_t *out);
int opt_get_double(void *obj, const char *name, int search_flags, double *out);
int opt_get_q(void *obj, const char *name, int search_flags, Rational *out);
int opt_get_image_size(void *obj, const char *name, int search_flags, int *width, int *height);
int opt_get_pixel_fmt(void *obj, const char *name, int search_flags, int *out);
int opt_get_sample_fmt(void *obj, const char *name, int search_flags, int *out);
int opt_get_video_rate(void *obj, const char *name, int search_flags, Rational *out);
// The caller owns the copied layout.
int opt_get_chlayout(void *obj, const char *name, int search_flags, ChannelLayout *out);
// The caller owns the copied dictionary.
int opt_get_dict_val(void *obj, const char *name, int search_flags, Dictionary **out);

// Parse `text` as the option's number syntax into a caller variable.
int opt_eval_flags(void *obj, const Option *o, const char *text, int *out);
int opt_eval_int(void *obj, const Option *o, const char *text, int *out);
int opt_eval_int64(void *obj, const Option *o, const char *text, int64_t *out);
int opt_eval_float(void *obj, const Option *o, const char *text, float *out);
int opt_eval_double(void *obj, const Option *o, const char *text, double *out);
int opt_eval_q(void *obj, const Option *o, const char *text, Rational *out);

// The bits the flags option `field_name` shares with its constant `flag_name` (0 when unknown).
int opt_flag_is_set(void *obj, const char *field_name, const char *flag_name);

void opt_set_defaults(void *obj);
// Applies defaults to the options whose flags & mask == flags.
void opt_set_defaults_masked(void *obj, int mask, int flags);
// Releases every owned value (strings, binaries, dictionaries, arrays, channel layouts).
void opt_free(void *obj);
// Gives `dst` (an object of the same class) every option value of `src`, duplicating owned values.
// What `dst` held is released first, except values it shares with `src` (dst may be a byte copy
// of src). 0, or -ENOMEM (dst then holds part of the values).
int opt_copy(void *dst, const void *src);

// get_key_value: a pair without a key separator has no key.
inline constexpr unsigned OPT_FLAG_IMPLICIT_KEY = 1;

// "key=value:key=value" with opt_set (and child search); returns the number of options set.
int set_options_string(void *obj, const char *text, const char *key_val_sep, const char *pairs_sep);
// Like set_options_string, but leading values without a key go to the shorthand options in
// order (the list ends with null).
int opt_set_from_string(void *obj, const char *text, const char *const *shorthand,
                        const char *key_val_sep, const char *pairs_sep);
// Reads one pair at *cursor; key and value are owned texts (mem_free), the key may be null with
// OPT_FLAG_IMPLICIT_KEY.
int get_key_value(const char **cursor, const char *key_val_sep, const char *pairs_sep,
                  unsigned flags, char **key, char **value);
// Sets every entry; on return *options holds only the entries that were not options.
int opt_set_dict(void *obj, Dictionary **options);
int opt_set_dict_search(void *obj, Dictionary **options, int search_flags);

// 1 when the option holds its default, 0 when not, or a negative error.
int opt_is_set_to_default(void *target, const Option *o);
int opt_is_set_to_default_by_name(void *obj, const char *name, int search_flags);

inline constexpr int OPT_SERIALIZE_SKIP_DEFAULTS = 1;
inline constexpr int OPT_SERIALIZE_OPT_FLAGS_EXACT = 2;
inline constexpr int OPT_SERIALIZE_SEARCH_CHILDREN = 4;
// Writes name<key_val_sep>value pairs joined by pairs_sep into an owned text (mem_free).
int opt_serialize(void *obj, int opt_flags, int flags, char **out, char key_val_sep,
                  char pairs_sep);

// The help listing at info level on `log_ctx`: options having one of `req_flags` and none of
// `rej_flags`.
int opt_show(void *obj, void *log_ctx, int req_flags, int rej_flags);

// The allowed ranges of an option (the class's ranges_fn, else the defaults); free with
// opt_freep_ranges.
int opt_query_ranges(OptionRanges **ranges, void *obj, const char *name, int flags);
int opt_query_ranges_default(OptionRanges **ranges, void *obj, const char *name, int flags);
void opt_freep_ranges(OptionRanges **ranges);

// Pieces shared by the option files: field access, element types, the value parser and the
// value formatter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/opt/opt.h"
#include "util/rational.h"
#include "util/parse/text_buffer.h"

namespace zm::detail {

inline int opt_base_type(const Option *o)
{
    return o->type & ~OPT_TYPE_FLAG_ARRAY;
}
inline bool opt_is_array(const Option *o)
{
    return o->type & OPT_TYPE_FLAG_ARRAY;
}
inline void *opt_field(void *obj, const Option *o)
{
    return static_cast<char *>(obj) + o->offset;
}

// The display name of a type ("int", "image_size", ...), "" for an unknown one.
const char *opt_type_name(int type);

// Storage of an array option: the element pointer, then the count.
inline void **opt_array_elems(void *field)
{
    return static_cast<void **>(field);
}
inline unsigned *opt_array_count(void *field)
{
    return reinterpret_cast<unsigned *>(static_cast<char *>(field) + sizeof(void *));
}
// The element separator of an array option.
char opt_array_separator(const Option *o);
// Bytes of one array element of `type`; 0 when the type cannot be an array element.
size_t opt_element_size(int type);
// The option with its array bit removed, for handling one element.
Option opt_element_option(const Option *o);

// Parses `text` (may be null) as a value of o's base type into `dst`; errors are logged on obj.
int opt_parse_value(void *obj, const Option *o, const char *text, void *dst);
// Parses the array syntax into the array field `dst`.
int opt_parse_array(void *obj, const Option *o, const char *text, void *dst);
// Whether values of `type` are numbers (opt_write_number can store them).
bool opt_has_number_storage(int type);
// Stores a pixel or sample format number after the option's range check.
int opt_store_format(void *obj, const Option *o, int fmt, void *dst);
// Stores num * intnum / den into `dst` with the range checks of the option.
int opt_write_number(void *obj, const Option *o, void *dst, double num, int den, int64_t intnum);
// Reads a numeric value as num * intnum / den; -EINVAL for a type without numeric storage.
int opt_read_number(const Option *o, const void *src, double *num, int *den, int64_t *intnum);

// Appends the value at `src` (one element of o's base type) as text; *absent is set for an
// absent string. Returns 0 or a negative error.
int opt_format_value(const Option *o, const void *src, TextBuffer *out, bool *absent);
// Appends every element of the array field `src`, escaped and joined by its separator.
int opt_format_array(const Option *o, const void *src, TextBuffer *out);
// The value of o in target as an owned text (null for an absent string when allow_null).
int opt_get_text(void *target, const Option *o, bool allow_null, char **out);
// The text of a duration in microseconds ("1:30", "INT64_MAX", ...).
void opt_format_duration(TextBuffer *out, int64_t us);

// Releases whatever an element of `type` at `dst` owns and clears it.
void opt_free_value(int type, void *dst);
// Releases the elements of the array field `dst` and empties it.
void opt_free_array(const Option *o, void *dst);

// The default of a numeric option as a number.
double opt_default_number(const Option *o);

// The text of an owned TextBuffer as an owned (mem_free) text; -ENOMEM when it was truncated.
int opt_finish_text(TextBuffer *buf, char **out);

// num * intnum / den; a zero den gives an infinity or NaN.
double opt_quotient(double num, int den, int64_t intnum);
// A rational near `value`: denominators up to 2^24 first, then up to INT_MAX when that gives a
// zero part for a non-zero value.
Rational opt_approximate_q(double value);

// Saturating conversion; NaN gives 0.
int64_t opt_double_to_int64(double d);

} // namespace zm::detail

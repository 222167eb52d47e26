// The option plumbing of the byte I/O and protocol layer: every option read or written by
// format/avio*, format/url* and the protocols goes through these helpers.
#pragma once

#include "util/dict.h"

namespace zm::detail {
void url_opt_set_defaults(void *obj);
// Applies every entry that is an option of `obj`; the others stay in *options.
int url_opt_apply(void *obj, Dictionary **options);
// ERR_OPTION_NOT_FOUND when `obj` has no such option.
int url_opt_set(void *obj, const char *key, const char *value);
// Copies every option value of `src` into `dst` (both of the same class).
int url_opt_copy(void *dst, void *src);
void url_opt_free(void *obj);
// The value as an owned text, searching `obj` and then its children.
int url_opt_get(void *obj, const char *name, char **out);
} // namespace zm::detail

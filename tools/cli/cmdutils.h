// The tool's option tables and how one option occurrence is stored: the option record, numbers
// from text, values per specifier, arguments read from files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/cli/stream_specifier.h"

// Scoped: the option system of the utility library has its own OPT_TYPE_ names.
enum class ToolOptionType {
    OPT_TYPE_FUNC = 0,
    OPT_TYPE_BOOLEAN = 1,
    OPT_TYPE_STRING = 2,
    OPT_TYPE_INTEGER = 3,
    OPT_TYPE_INTEGER64 = 4,
    OPT_TYPE_FLOAT32 = 5,
    OPT_TYPE_FLOAT64 = 6,
    OPT_TYPE_DURATION = 7,
};

inline constexpr int OPTF_TAKES_ARG = 1 << 0;
inline constexpr int OPTF_EXIT = 1 << 1;
inline constexpr int OPTF_EXPERT = 1 << 2;
inline constexpr int OPTF_VIDEO = 1 << 3;
inline constexpr int OPTF_AUDIO = 1 << 4;
inline constexpr int OPTF_SUBTITLE = 1 << 5;
inline constexpr int OPTF_DATA = 1 << 6;
inline constexpr int OPTF_PER_FILE = 1 << 7;
inline constexpr int OPTF_OFFSET = 1 << 8;
inline constexpr int OPTF_SPEC = 1 << 9;
inline constexpr int OPTF_PER_STREAM = 1 << 10;
inline constexpr int OPTF_INPUT = 1 << 11;
inline constexpr int OPTF_OUTPUT = 1 << 12;
inline constexpr int OPTF_HAS_ALT = 1 << 13;
inline constexpr int OPTF_HAS_CANON = 1 << 14;
inline constexpr int OPTF_DECODER = 1 << 15;

// A handler gets the per-file options record (or null for global options), the option name as
// typed and the argument.
using OptionHandler = int (*)(void *optctx, const char *opt, const char *arg);

union ToolOptionTarget {
    void *dst_ptr;
    OptionHandler func_arg;
    size_t off;
};

union ToolOptionNames {
    const char *const *names_alt;
    const char *name_canon;
};

// One entry of an option table; a table ends with an entry whose name is null.
struct ToolOption {
    const char *name;
    ToolOptionType type;
    int flags;
    ToolOptionTarget u;
    const char *help;
    const char *argname;
    ToolOptionNames u1;
};

union SpecifierValueData {
    char *str;
    int i;
    int64_t i64;
    uint64_t ui64;
    float f;
    double dbl;
};

struct SpecifierValue {
    // Text after ':' in the option name; empty when none.
    char *specifier;
    // Parsed from `specifier` for per-stream options.
    StreamSpec stream_spec;
    SpecifierValueData u;
};

struct SpecifierValueList {
    SpecifierValue *opt;
    int nb_opt;
    // Option named in messages: the canonical one when the entry names one.
    const ToolOption *opt_canon;
    // Stored type: booleans as OPT_TYPE_INTEGER, durations as OPT_TYPE_INTEGER64.
    ToolOptionType type;
};

// Frees every value and the list itself; the list is left empty.
void specifier_value_list_uninit(SpecifierValueList *list);

// Whether an occurrence of `po` consumes the following word.
bool option_has_arg(const ToolOption *po);

// Aborts with an assertion message on an entry that breaks the table rules.
void check_options(const ToolOption *po);

// The entry whose name is a prefix of `name` followed by ':' or the end ('/' in front is
// ignored); null when none.
const ToolOption *find_option(const ToolOption *po, const char *name);

// Index of the word that names option `optname`, or 0.
int locate_option(int argc, char **argv, const ToolOption *options, const char *optname);

// Reads `numstr` as a number within [min, max]; type OPT_TYPE_INTEGER or OPT_TYPE_INTEGER64
// also requires a whole number of that width. Returns 0 or -EINVAL with a message naming
// `context`.
int parse_number(const char *context, const char *numstr, ToolOptionType type, double min,
                 double max, double *dst);
// The exact 64-bit value of `numstr` (plain integer literals are not rounded through double).
int parse_number_int64(const char *context, const char *numstr, int64_t *dst);

// Stores one occurrence. `key` is the word without its dash (with any ":spec", and a leading '/'
// to read the value from the file it names). Returns 0, ERR_EXIT for exiting options, or an
// error.
int write_option(void *optctx, const ToolOption *po, const char *key, const char *val,
                 const ToolOption *defs);

// Applies one option by name, as presets and expanding options do. Returns the number of
// arguments consumed (0 or 1) or an error.
int parse_option(void *optctx, const char *opt, const char *arg, const ToolOption *options);

// The whole content of `filename` as a heap text (free with mem_free), or null.
char *read_file_argument(const char *filename);

// Reads an answer line from standard input; true when it begins with 'y' or 'Y'.
bool ask_yes_no();

// Handler of unknown options, tried after the tool's own table; settable so that the option
// layers of the libraries plug in. Returns 0, ERR_OPTION_NOT_FOUND or an error.
int route_unknown_option(const char *opt, const char *arg);

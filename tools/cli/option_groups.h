// The command line as groups: global options, then one group per file (or loopback decoder)
// holding the options written before it, and the application of a group to a per-file record.
#pragma once

#include "tools/cli/cmdutils.h"
#include "util/dict.h"

// A kind of group: the word that closes it (null: any word that is not an option) and which
// input/output/decoder options it accepts (0 = any).
struct OptionGroupKind {
    const char *name;
    const char *sep;
    int flags;
};

struct ParsedOption {
    const ToolOption *opt;
    // The word without its dash, with any ":spec"; points into the argument vector.
    const char *key;
    const char *val;
};

// Option sets collected by routing options the tool does not define to the libraries.
struct RoutedOptions {
    Dictionary *codec_opts;
    Dictionary *format_opts;
    Dictionary *sws_dict;
    Dictionary *swr_opts;
};

struct ParsedGroup {
    const OptionGroupKind *group_def;
    // The file name or decoder description that closed the group.
    const char *arg;
    ParsedOption *opts;
    int nb_opts;
    Dictionary *codec_opts;
    Dictionary *format_opts;
    Dictionary *sws_dict;
    Dictionary *swr_opts;
};

struct OptionGroupList {
    const OptionGroupKind *group_def;
    ParsedGroup *groups;
    int nb_groups;
};

struct CommandLineSplit {
    ParsedGroup global_opts;
    // One list per kind, in the order the kinds were given (the first kind is closed by plain
    // words).
    OptionGroupList *groups;
    int nb_groups;
    // Collects per-file options until a group is closed.
    ParsedGroup cur_group;
};

extern const OptionGroupKind GLOBAL_GROUP_KIND;

// Splits argv into `octx` (initialised here; release with uninit_parse_context also on
// failure). Returns 0 or an error (-EINVAL, ERR_OPTION_NOT_FOUND, ...).
int split_command_line(CommandLineSplit *octx, int argc, char **argv, const ToolOption *options,
                       const OptionGroupKind *groups, int nb_groups);
void uninit_parse_context(CommandLineSplit *octx);

// Writes every option of `g` into `optctx` in command-line order; stops at the first error.
int apply_group(void *optctx, ParsedGroup *g, const ToolOption *defs);

// How one kind of group becomes a file: a fresh per-file record with its defaults, the open
// operation, and the release of the record.
struct GroupOpener {
    int (*init)(void **optctx, ParsedGroup *g);
    int (*open)(void *optctx, const char *arg);
    void (*release)(void *optctx);
};

// Applies and opens every group of `l`; `kind` names it in messages ("input", "output",
// "decoder").
int open_groups(const OptionGroupList *l, const char *kind, const GroupOpener *opener,
                const ToolOption *defs);

// The process-wide sets filled by route_unknown_option until the next group is closed.
RoutedOptions *pending_routed_options();
// Frees the four sets.
void routed_options_uninit(RoutedOptions *ro);

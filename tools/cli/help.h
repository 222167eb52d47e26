// The help pages: "-h" (basic), "-h long", "-h full" and "-h type=name".
#pragma once

#include "tools/cli/cmdutils.h"
#include "util/class.h"

// Prints the page of one named component; false when no component has that name (the help
// then logs the kind's "unknown" message).
using HelpPageFn = bool (*)(const char *name);

// Page printers of the component registries; a null entry reports every name as unknown.
struct HelpPages {
    HelpPageFn decoder, encoder, demuxer, muxer, filter, bsf, protocol;
};
void set_help_pages(const HelpPages *pages);

// A library class "-h full" lists with its option-flag filter (and its child classes).
struct HelpClass {
    const Class *cls;
    int flags;
};
// `classes` must outlive the help; null resets.
void set_help_classes(const HelpClass *classes, int nb_classes);

// The options of `cls` having one of `flags`, then those of its child classes, recursively.
void show_help_class(const Class *cls, int flags);

// One section: the entries having all of `req_flags` and none of `rej_flags` under title `msg`.
void show_help_options(const ToolOption *options, const char *msg, int req_flags, int rej_flags);
// The program's purpose and usage lines.
void show_short_usage();
// The usage lines and the "Getting help:" text.
void show_usage();
void show_help_default(const ToolOption *options, const char *topic);

// The "-h" handler's work: sends the log to standard output and prints the page for `topic`
// (may be null). Returns 0.
int show_help(const ToolOption *options, const char *topic);

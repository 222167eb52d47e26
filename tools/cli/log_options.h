// The options every run reads before anything else: "loglevel"/"v", "report" (and ZMREPORT),
// "hide_banner"; the report file and its log callback.
#pragma once

#include <cstdio>

#include "tools/cli/cmdutils.h"

// Set by "hide_banner" (the early scan, or the option table's boolean).
extern int hide_banner;
bool banner_hidden();

// The early scan of the raw arguments: checks the table rules, then applies "loglevel" (or
// "v"), opens the report file for "report" or ZMREPORT and writes the command line into it,
// and notes "hide_banner". Returns 0, or the first error (already logged).
int parse_loglevel(int argc, char **argv, const ToolOption *options);

// "[flags][level]": flag words repeat/level/time/datetime with optional '+' or '-', then a level
// name or number. Returns 0 or -EINVAL.
int opt_loglevel(void *optctx, const char *opt, const char *arg);
int opt_report(void *optctx, const char *opt, const char *arg);

// Opens the report file (once) from the ZMREPORT-style `env` (may be null); with `file`,
// hands out the open file. Returns 0 or an error.
int init_report(const char *env, FILE **file);
// Closes the report file and gives the log back to the default callback.
void close_report();

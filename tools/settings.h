// Process-wide settings filled by the global options, with their defaults.
#pragma once

#include <cstdint>

extern int stdin_interaction;     // "stdin": keys and the overwrite prompt
extern int64_t stats_period;      // "stats_period", microseconds
extern int do_benchmark;          // "benchmark"
extern int do_benchmark_all;      // "benchmark_all"
extern int print_graphs;          // "print_graphs"
extern char *print_graphs_file;   // "print_graphs_file"
extern char *print_graphs_format; // "print_graphs_format"
extern char *vstats_filename;     // "vstats_file"
extern int hide_banner;           // "hide_banner"
extern int file_overwrite;        // "y"
extern int no_file_overwrite;     // "n"

// Frees the text settings.
void settings_uninit();

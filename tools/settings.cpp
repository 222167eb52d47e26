/*
 * Defines the global option values and their defaults, and releases the text ones.
 */
#include "tools/settings.h"

#include "util/mem.h"

int stdin_interaction = 1;
int64_t stats_period = 500000;
int do_benchmark = 0;
int do_benchmark_all = 0;
int print_graphs = 0;
// Text settings must be null or come from the util/mem allocator, because settings_uninit frees
// them.
char *print_graphs_file = nullptr;
char *print_graphs_format = nullptr;
char *vstats_filename = nullptr;
// hide_banner lives with the early argument scan (tools/log_options.cpp).
int file_overwrite = 0;
int no_file_overwrite = 0;

void settings_uninit()
{
    mem_freep(&print_graphs_file);
    mem_freep(&print_graphs_format);
    mem_freep(&vstats_filename);
}

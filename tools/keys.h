// Single-key commands while the run goes on: quit, verbosity, help and filter commands typed
// on the terminal.
#pragma once

#include <cstdint>

struct Scheduler;

enum class KeyAction {
    NONE,
    QUIT,
    LOUDER,
    QUIETER,
    COMMAND_FIRST, // send a filter command to the first matching filter of each graph
    COMMAND_ALL,   // send or queue it to all matching filters
    HELP,
};

KeyAction key_action(int key);

// A filter command as typed: "<target>|all <time>|-1 <command>[ <argument>]".
struct FilterCommand {
    char target[64];
    double time;
    char command[256];
    char arg[256];
};

// Number of fields parsed (3 or 4 is a command; the argument is empty with 3).
int parse_filter_command(const char *line, FilterCommand *cmd);

// Where typed filter commands go: the filtergraph of every output stream with a simple graph,
// then every complex graph. `all`: to every matching filter.
using FilterCommandFunc = void (*)(void *opaque, const FilterCommand *cmd, int all);
void set_filter_command_sink(FilterCommandFunc func, void *opaque);

// Where keys come from: a descriptor (standard input for the program, a pipe in tests) and the
// scheduler whose end also ends a command being typed (may be null).
struct KeyboardInput {
    int fd;
    Scheduler *sch;
    int64_t last_check; // µs, monotonic
};

KeyboardInput keyboard_stdin(Scheduler *sch);

// Reads and acts on at most one key, no more often than every 100 ms. 0, or ERR_EXIT for 'q'.
int check_keyboard_interaction(KeyboardInput *in, int64_t cur_time);

// The whole command line: the transcoder's option table applied, inputs opened into
// `input_files` and outputs into `output_files`, every node registered with the scheduler.
#pragma once

struct Scheduler;

// Returns 0, ERR_EXIT, ERR_OVERWRITE_REFUSED or an error already reported.
int parse_command_line(int argc, char **argv, Scheduler *sch);

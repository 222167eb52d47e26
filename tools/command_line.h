// What the command line asked for: the inputs and outputs of the run. Inputs are only checked
// for readability and outputs only against the overwrite rules until input and output files
// exist.
#pragma once

#include <string>
#include <vector>

struct Scheduler;

struct CommandLine {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// Parses the whole command line with the transcoder's option table and opens the inputs.
// Returns 0, ERR_EXIT, ERR_OVERWRITE_REFUSED or an error already reported.
int parse_command_line(int argc, char **argv, Scheduler *sch, CommandLine *cl);

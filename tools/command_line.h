// What the command line asked for: the inputs and outputs of the run.
#pragma once

#include <string>
#include <vector>

struct Scheduler;
struct ToolOption;

struct CommandLine {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// The options the program understands, for the early scan.
const ToolOption *command_line_options();

// Parses the whole command line and opens the inputs. Returns 0 or a negative error code,
// after logging why.
int parse_command_line(int argc, char **argv, Scheduler *sch, CommandLine *cl);

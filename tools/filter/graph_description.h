// A graph description parsed the way the tool's filtergraphs are built: each filter's options
// applied one by one, where an option written with a leading '/' reads its value from the file
// that the value names (for options too long or too binary for the command line).
#pragma once

struct FilterGraphContext;
struct OpenPad;

// Parses `desc` into `graph` and links it, leaving the open pads in *inputs and *outputs.
// Messages go to `logctx`. 0 or an error; on failure nothing is left in the pad lists.
int fg_parse_description(void *logctx, FilterGraphContext *graph, const char *desc,
                         OpenPad **inputs, OpenPad **outputs);

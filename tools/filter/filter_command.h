// Filter commands on their way from the keyboard to a graph's worker: the record packed into a
// command frame, and its execution against the worker's current graph.
#pragma once

struct FilterGraph;
struct Frame;

// Packs the command into `frame` (marked FRAME_OPAQUE_SEND_COMMAND). 0 or -ENOMEM.
int filter_command_pack(Frame *frame, double time, const char *target, const char *command,
                        const char *arg, int all);
// Runs or queues the command a frame carries on the graph; a graph not built yet ignores it.
void filter_command_execute(FilterGraph *fg, const Frame *frame);

// The run's complex filtergraphs ("-filter_complex"): created during option parsing, their
// outputs taken by output streams, their inputs bound to input streams once every file is open.
#pragma once

struct FilterGraph;
struct OutputFilter;
struct Scheduler;

extern FilterGraph **filtergraphs;
extern int nb_filtergraphs;

// The parse's create_filtergraph and bind_filtergraphs operations.
int fg_create_complex_hook(void *opaque, Scheduler *sch, const char *desc);
int fg_bind_complex_hook(void *opaque, Scheduler *sch);
// The unbound output of a complex graph with `label`, or null.
OutputFilter *fg_find_output(const char *label);
void fg_free_all();

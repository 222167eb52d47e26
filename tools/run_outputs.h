// Binds the run and its progress report to the output files: the mapping lines of their
// streams, the values the report reads and the writing of their trailers.
#pragma once

#include "tools/transcode.h"

struct OutputFile;
struct ReportSnapshot;
struct Scheduler;

struct RunOutputs {
    OutputFile *const *files;
    int nb_files;
};

// Hooks over `outs`, which must outlive the run.
RunHooks run_hooks_for_outputs(const RunOutputs *outs);
// A report source over the files (opaque: a RunOutputs).
void report_from_outputs(void *opaque, ReportSnapshot *snap);

// The program's run over its output files: binds the report, runs, unbinds.
int transcode_outputs(Scheduler *sch, OutputFile *const *files, int nb_files);

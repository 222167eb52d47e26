// The scheduler owns the pipeline's threads and the queues between them. Only creation and
// destruction exist so far; nodes and the run arrive with the threaded pipeline.
#pragma once

struct Scheduler;

// A new scheduler, or null when out of memory.
Scheduler *scheduler_create();
// Stops the scheduler and frees everything it owns; sets *sch to null.
void scheduler_destroy(Scheduler **sch);

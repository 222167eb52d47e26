/*
 * Allocates and frees the scheduler record, which holds only a node count.
 */
#include "tools/scheduler.h"

#include <new>

struct Scheduler {
    int nb_nodes = 0;
};

Scheduler *scheduler_create() { return new (std::nothrow) Scheduler; }

void scheduler_destroy(Scheduler **sch)
{
    delete *sch;
    *sch = nullptr;
}

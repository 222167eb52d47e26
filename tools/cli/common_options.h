// Handlers of the process settings every run accepts, and the release of what option parsing
// leaves behind.
#pragma once

// "max_alloc": the largest single block the allocator hands out, a base-10 byte count.
int opt_max_alloc(void *optctx, const char *opt, const char *arg);

// Frees the routed option sets that no group took.
void uninit_opts();

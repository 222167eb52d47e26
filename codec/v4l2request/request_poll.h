// The poll queue: one named thread polls registered descriptors (plus an eventfd that wakes it)
// and calls each entry's callback once, with the returned events or 0 at its deadline. Entries
// are one-shot. A poll failure other than EINTR fails every entry (events POLLERR) and every later
// one at once, so nothing waits on a thread that is gone.
#pragma once

#include <poll.h>

#include <cstdint>

struct RequestPoll;

struct RequestPollEntry {
    int fd;
    short events;
    int timeout_ms; // < 0: no deadline
    void (*callback)(void *opaque, short revents);
    void *opaque;
};

// 0 or a negative error; `*out` is null on failure.
int request_poll_create(RequestPoll **out);
// Stops the thread; entries still registered get their callback with POLLNVAL.
void request_poll_free(RequestPoll **p);
// Registers an entry; the callback may run on the poll thread before this returns.
int request_poll_add(RequestPoll *p, const RequestPollEntry &entry);

// WriteBehind: a thread that writes a regular output file while the caller goes on producing.
// Writing into the page cache costs about as much as making the data, so a muxer that waited
// for each write ran at half speed. Writes are copied into a few large blocks and written in
// order; an error comes back from a later call.
#pragma once

#include <cstdint>

struct WriteBehind;

// A writer for `fd`, writing at most `blocksize` bytes per system call; null when no thread or
// memory could be had (the caller then writes by itself).
WriteBehind *write_behind_start(int fd, int blocksize);
// Queues a copy of `buf`, waiting while every block is full. `size`, or the error of an earlier
// write (which every later call also returns).
int write_behind_write(WriteBehind *wb, const uint8_t *buf, int size);
// Waits until everything queued is on the descriptor; 0 or the first write error.
int write_behind_drain(WriteBehind *wb);
// Drains, ends the thread and frees the writer; 0 or the first write error. Null is accepted.
int write_behind_stop(WriteBehind **wb);
// Drains every writer of the file behind `fd` in this process, so that a reader opened on it
// (a muxer reading its own output back) finds all that was written.
void write_behind_drain_file_of(int fd);

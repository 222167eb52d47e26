// Signals, the terminal mode and the interrupt test given to blocking I/O.
#pragma once

#include <atomic>

// Number of the last signal received (0 = none) and how many arrived so far.
int received_signal();
int received_signal_count();

// Set just before the scheduler starts: from then on two signals are needed to interrupt I/O.
extern std::atomic<int> transcoding_started;

// True when blocking I/O should give up: more signals than the transcoding-started flag.
int transcode_interrupt_test(void *opaque);

// Puts the terminal into single-key mode (when stdin interaction is on) and installs the
// signal handlers. Called after the global options are applied and after an overwrite prompt.
void terminal_setup();
// Flushes a pending status line and restores the terminal attributes if they were changed.
void terminal_restore();

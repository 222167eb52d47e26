// The threading choice made when a codec context opens: which kind of threading the codec gets
// and how many threads, from the caller's "threads" and "thread_type" and the codec's abilities.
#pragma once

struct CodecContext;

namespace zm::detail {

// Sets `active_thread_type` and resolves `threads` (0 = automatic) for the context's codec.
void choose_thread_mode(CodecContext *ctx);
// Logical cores available to the process (at least 1).
int logical_core_count();

} // namespace zm::detail

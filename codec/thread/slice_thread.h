// Slice threading: one context spreads the independent jobs (slices, rows) of a picture over a
// pool of threads through its execute and execute2 callbacks.
#pragma once

struct CodecContext;

// A job of a codec that runs its own main function on the caller's thread while the pool runs the
// jobs.
using SliceMainFn = void (*)(CodecContext *ctx);

// For codecs flagged CODEC_CAP_INTERNAL_SLICE_THREAD_HAS_MF: execute2 with `main_fn` run on the
// caller's thread while every pool thread takes jobs.
int slice_thread_execute_with_main(CodecContext *ctx,
                                   int (*fn)(CodecContext *, void *, int jobnr, int threadnr),
                                   SliceMainFn main_fn, void *arg, int *ret, int count);

namespace zm::detail {

// Starts the pool for `threads` (resolved) and installs the execute callbacks; with fewer than
// two threads available threading is turned off.
int slice_thread_init(CodecContext *ctx);
void slice_thread_free(CodecContext *ctx);

} // namespace zm::detail

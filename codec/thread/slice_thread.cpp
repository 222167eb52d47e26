/*
 * Connects a codec's execute callbacks to a slice pool. Each call stores its function, arguments
 * and result array in one shared context, runs the pool, and clears the function pointers once all
 * the jobs are done. Since there is a single such record per codec context, calls must not overlap
 * or nest. When no pool is running, the same entry points fall back to the default execute
 * functions.
 */
#include "codec/thread/slice_thread.h"

#include <cerrno>
#include <cstddef>
#include <new>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/thread/slice_pool.h"

namespace zm::detail {
namespace {

struct SliceThreadContext {
    SlicePool *pool = nullptr;
    // The call being run.
    CodecContext *ctx = nullptr;
    // Just one of func and func2 is set during a call, and run_job tells the two kinds apart by
    // whether func is null.
    ExecuteJobFn func = nullptr;
    Execute2JobFn func2 = nullptr;
    SliceMainFn main_fn = nullptr;
    void *args = nullptr;
    int *rets = nullptr;
    int job_size = 0;
};

// Null means that no slice pool applies, and callers then run the jobs without one. The type is
// checked first because thread_ctx may belong to frame threading.
SliceThreadContext *slice_context(const CodecContext *ctx)
{
    if (!(ctx->active_thread_type & THREAD_SLICE) || !ctx->internal)
        return nullptr;
    return static_cast<SliceThreadContext *>(ctx->internal->thread_ctx);
}

void run_job(void *priv, int jobnr, int threadnr, int, int)
{
    auto *c = static_cast<SliceThreadContext *>(priv);
    // A func job gets its own element of the array: job 3 with size 40 starts at byte 120. The
    // index is widened before multiplying so that large offsets do not overflow int.
    int ret = c->func
                  ? c->func(c->ctx, static_cast<char *>(c->args) +
                                        static_cast<ptrdiff_t>(jobnr) * c->job_size)
                  : c->func2(c->ctx, c->args, jobnr, threadnr);
    // Each job writes only its own entry, so no lock is needed.
    if (c->rets)
        c->rets[jobnr] = ret;
}

void run_main(void *priv)
{
    auto *c = static_cast<SliceThreadContext *>(priv);
    c->main_fn(c->ctx);
}

int run_on_pool(SliceThreadContext *c, int count, bool with_main)
{
    slice_pool_execute(c->pool, count, with_main);
    // A leftover func would be chosen over func2 by the next execute2 call.
    c->func = nullptr;
    c->func2 = nullptr;
    c->main_fn = nullptr;
    // Failures of single jobs are reported only through the result array.
    return 0;
}

int slice_execute(CodecContext *ctx, ExecuteJobFn func, void *arg, int *ret, int count, int size)
{
    SliceThreadContext *c = slice_context(ctx);
    // Must return here, as the pool asserts that there is at least one job.
    if (count <= 0)
        return 0;
    if (!c || ctx->threads <= 1)
        return codec_default_execute(ctx, func, arg, ret, count, size);
    c->ctx = ctx;
    c->func = func;
    c->args = arg;
    c->rets = ret;
    c->job_size = size;
    return run_on_pool(c, count, false);
}

int slice_execute2(CodecContext *ctx, Execute2JobFn func2, void *arg, int *ret, int count)
{
    SliceThreadContext *c = slice_context(ctx);
    if (count <= 0)
        return 0;
    if (!c || ctx->threads <= 1)
        return codec_default_execute2(ctx, func2, arg, ret, count);
    c->ctx = ctx;
    c->func2 = func2;
    c->args = arg;
    c->rets = ret;
    return run_on_pool(c, count, false);
}

void turn_off(CodecContext *ctx)
{
    ctx->active_thread_type = 0;
    ctx->threads = 1;
}

} // namespace

int slice_thread_init(CodecContext *ctx)
{
    if (ctx->threads <= 1) {
        turn_off(ctx);
        return 0;
    }
    auto *c = new (std::nothrow) SliceThreadContext;
    if (!c)
        return -ENOMEM;
    // This decides who takes jobs: for 4 threads, a plain pool starts 3 and the caller is the
    // fourth, while a pool with a main function starts 4 and leaves the caller free.
    const bool has_main = ctx->codec->caps_internal & CODEC_CAP_INTERNAL_SLICE_THREAD_HAS_MF;
    int n = slice_pool_create(&c->pool, c, run_job, has_main ? run_main : nullptr,
                              ctx->codec->name, ctx->threads);
    if (n < 0) {
        delete c;
        return n;
    }
    // Fewer than two job takers gain nothing, so the pool is dropped and the execute callbacks
    // stay as they were.
    if (n < 2) {
        slice_pool_free(&c->pool);
        delete c;
        turn_off(ctx);
        return 0;
    }
    // Fewer threads may have started than were requested; job thread numbers stay below this
    // count.
    ctx->threads = n;
    ctx->internal->thread_ctx = c;
    ctx->execute = slice_execute;
    ctx->execute2 = slice_execute2;
    return 0;
}

void slice_thread_free(CodecContext *ctx)
{
    auto *c = static_cast<SliceThreadContext *>(ctx->internal->thread_ctx);
    if (!c)
        return;
    // Freeing the pool joins its threads, which use `c`, so it must come before the delete.
    slice_pool_free(&c->pool);
    delete c;
    ctx->internal->thread_ctx = nullptr;
    ctx->execute = codec_default_execute;
    ctx->execute2 = codec_default_execute2;
}

} // namespace zm::detail

int slice_thread_execute_with_main(CodecContext *ctx,
                                   int (*fn)(CodecContext *, void *, int jobnr, int threadnr),
                                   SliceMainFn main_fn, void *arg, int *ret, int count)
{
    using namespace zm::detail;
    SliceThreadContext *c = slice_context(ctx);
    if (count <= 0)
        return 0;
    if (!c || ctx->threads <= 1) {
        // Without threads the main function has nobody to work beside: jobs first, then main.
        int r = codec_default_execute2(ctx, fn, arg, ret, count);
        if (main_fn)
            main_fn(ctx);
        return r;
    }
    c->ctx = ctx;
    c->func2 = fn;
    c->main_fn = main_fn;
    c->args = arg;
    c->rets = ret;
    // A null main function is allowed: the caller then just waits for the jobs.
    return run_on_pool(c, count, main_fn != nullptr);
}

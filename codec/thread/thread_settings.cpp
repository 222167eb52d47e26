#include "codec/thread/thread_settings.h"

#include <algorithm>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "util/cpu.h"
#include "util/log.h"

namespace zm::detail {
namespace {

// Frame threading runs decode-one-packet decoders; encoders have their own frame-threaded
// encoder, started before this choice.
bool frame_threads_possible(const CodecContext *ctx)
{
    return (ctx->codec->capabilities & CODEC_CAP_FRAME_THREADS) && ctx->codec->is_decoder &&
           ctx->codec->cb_type == CODEC_CB_DECODE &&
           !(ctx->flags & CODEC_FLAG_LOW_DELAY) && !(ctx->flags2 & CODEC_FLAG2_CHUNKS);
}

// An automatic count: one thread more than the usable parallelism, capped; fewer than two units
// of parallelism means no threading (0).
int automatic_count(int parallelism)
{
    return parallelism < 2 ? 0 : std::min(parallelism + 1, MAX_AUTO_THREADS);
}

// Slice threading has no more useful parallelism than 16-row bands in the picture.
int slice_parallelism(const CodecContext *ctx, int cores)
{
    if (ctx->height <= 0)
        return cores;
    int bands = static_cast<int>((static_cast<int64_t>(ctx->height) + 15) / 16);
    return std::min(cores, bands);
}

void run_single_threaded(CodecContext *ctx)
{
    ctx->threads = 1;
    ctx->active_thread_type = 0;
}

} // namespace

int logical_core_count()
{
    return cpu_count();
}

void choose_thread_mode(CodecContext *ctx)
{
    ctx->active_thread_type = 0;
    if (ctx->threads == 1)
        return;

    int kind = 0;
    if (frame_threads_possible(ctx) && (ctx->thread_type & THREAD_FRAME))
        kind = THREAD_FRAME;
    else if ((ctx->codec->capabilities & CODEC_CAP_SLICE_THREADS) &&
             (ctx->thread_type & THREAD_SLICE))
        kind = THREAD_SLICE;

    // A codec with threads of its own keeps the caller's count; any other runs single-threaded.
    if (!kind && !(ctx->codec->caps_internal & CODEC_CAP_INTERNAL_AUTO_THREADS)) {
        run_single_threaded(ctx);
        return;
    }
    if (ctx->threads > MAX_AUTO_THREADS)
        log_message(ctx, LOG_WARNING,
                    "Application has requested %d threads. Using a thread count greater than %d "
                    "is not recommended.\n",
                    ctx->threads, MAX_AUTO_THREADS);
    if (!kind)
        return;

    if (ctx->threads == 0) {
        int cores = logical_core_count();
        int n = automatic_count(kind == THREAD_SLICE ? slice_parallelism(ctx, cores) : cores);
        if (!n) {
            run_single_threaded(ctx);
            return;
        }
        ctx->threads = n;
    }
    ctx->active_thread_type = kind;
}

} // namespace zm::detail

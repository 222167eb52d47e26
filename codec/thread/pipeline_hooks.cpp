// The entry points through which opening, flushing and closing reach threading, and the release
// of the pipelines' state.
#include <cerrno>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/encode/encode_internal.h"
#include "codec/thread/frame_thread.h"
#include "codec/thread/frame_thread_encoder.h"
#include "codec/thread/slice_thread.h"

namespace zm::detail {

// The pointer is cleared afterwards so that it does not outlive the state just released.
void pipeline_uninit(CodecContext *ctx)
{
    if (ctx->internal->is_decoder)
        decode_uninit(ctx);
    else
        encode_uninit(ctx);
    ctx->internal->pipeline = nullptr;
}

// Frame threading is started here for decoders only; an encoder's frame threads are kept in a
// separate field, frame_encoder.
int thread_init(CodecContext *ctx)
{
    ctx->internal->frame_thread_workers = false;
    if ((ctx->active_thread_type & THREAD_FRAME) && ctx->internal->is_decoder)
        return frame_thread_init(ctx);
    if (ctx->active_thread_type & THREAD_SLICE)
        return slice_thread_init(ctx);
    return 0;
}

// Slice threading needs no step here, because its pool has finished all the jobs before each
// execute call returns.
void thread_flush(CodecContext *ctx)
{
    if (ctx->active_thread_type & THREAD_FRAME)
        frame_thread_flush(ctx);
}

// The slice branch also serves contexts without threading: slice_thread_free returns at once when
// thread_ctx is null.
void thread_free(CodecContext *ctx)
{
    if (ctx->active_thread_type & THREAD_FRAME)
        frame_thread_free(ctx);
    else
        slice_thread_free(ctx);
    ctx->internal->thread_ctx = nullptr;
}

} // namespace zm::detail

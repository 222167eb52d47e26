// Placeholders for codec threading, which is not built yet, and the release of the pipelines'
// state. Opening, flushing and closing already call these; the file pair that implements
// threading takes its functions out of here. Until then codecs run single-threaded on the
// caller's thread.
#include <cerrno>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"
#include "codec/encode/encode_internal.h"

namespace zm::detail {

void pipeline_uninit(CodecContext *ctx)
{
    if (ctx->internal->is_decoder)
        decode_uninit(ctx);
    else
        encode_uninit(ctx);
    ctx->internal->pipeline = nullptr;
}

// No worker starts: the codec is initialised and run in the caller's context.
int thread_init(CodecContext *ctx)
{
    ctx->internal->frame_thread_workers = false;
    return 0;
}

void thread_flush(CodecContext *) {}

void thread_free(CodecContext *ctx)
{
    ctx->internal->thread_ctx = nullptr;
}

int frame_thread_encoder_init(CodecContext *)
{
    return 0;
}

void frame_thread_encoder_free(CodecContext *ctx)
{
    ctx->internal->frame_encoder = nullptr;
}

} // namespace zm::detail

// Placeholders for the decoding and encoding pipelines and for codec threading, which are not
// built yet. Opening, flushing and closing already call these; each file pair that implements a
// pipeline or threading takes its functions out of here. Until then codecs run single-threaded on
// the caller's thread and the pipelines keep no state.
#include <cerrno>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"

namespace zm::detail {

int encode_preinit(DUVidezContext *)
{
    return 0;
}

void encode_flush(DUVidezContext *) {}

void pipeline_uninit(DUVidezContext *ctx)
{
    if (ctx->internal->is_decoder)
        decode_uninit(ctx);
    ctx->internal->pipeline = nullptr;
}

// No worker starts: the codec is initialised and run in the caller's context.
int thread_init(DUVidezContext *ctx)
{
    ctx->internal->frame_thread_workers = false;
    return 0;
}

void thread_flush(DUVidezContext *) {}

void thread_free(DUVidezContext *ctx)
{
    ctx->internal->thread_ctx = nullptr;
}

int frame_thread_encoder_init(DUVidezContext *)
{
    return 0;
}

void frame_thread_encoder_free(DUVidezContext *ctx)
{
    ctx->internal->frame_encoder = nullptr;
}

} // namespace zm::detail

int codec_default_get_encode_buffer(DUVidezContext *, AVPacket *, int)
{
    return -ENOSYS;
}

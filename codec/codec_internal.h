// The internal state of an open codec context, and the entry points through which opening,
// flushing and closing reach the decoding and encoding pipelines and threading.
#pragma once

#include "codec/codec_context.h"

struct CodecInternal {
    bool is_decoder;
    // The codec's init ran (or failed while declaring that it cleans up after itself), so its
    // close must run on close.
    bool needs_close;
    // Decoder workers initialise their own copies of the codec.
    bool frame_thread_workers;
    Frame *buffer_frame; // spare frame of the pipeline
    Packet *buffer_pkt;  // spare packet of the pipeline
    bool draining;
    bool draining_done;

    // Owned by the pipelines and threading; released through the hooks below.
    void *pipeline;      // decoder or encoder flavour state
    void *thread_ctx;    // frame or slice threading
    void *thread_worker; // frame threading: the thread record when this is a worker's copy
    void *frame_encoder; // frame-threaded encoder
    void *hwaccel_priv_data;
    BufferRef *hw_frames_ctx; // frames context the accelerator made for itself
};

namespace zm::detail {

// Thread count above which a warning is logged, and the most threads ever started.
inline constexpr int MAX_AUTO_THREADS = 16;

// Pipeline entry points. Each returns 0 or a negative error.
int decode_preinit(CodecContext *ctx);
int encode_preinit(CodecContext *ctx);
void decode_flush(CodecContext *ctx);
void encode_flush(CodecContext *ctx);
// Uninitialises the hardware accelerator and releases what it set up.
void hwaccel_uninit(CodecContext *ctx);
// Releases the decoder's share of `internal->pipeline`.
void decode_uninit(CodecContext *ctx);
// Releases what the pipeline keeps in `internal->pipeline` (pools, bitstream filters, encoder
// state).
void pipeline_uninit(CodecContext *ctx);

// Threading: starts the kind chosen in `active_thread_type` with `threads` resolved; sets
// `internal->frame_thread_workers` when decoder workers take over the codec's init.
int thread_init(CodecContext *ctx);
void thread_flush(CodecContext *ctx);
void thread_free(CodecContext *ctx);
// The frame-threaded encoder (codec/thread/frame_thread_encoder.cpp); init returns 0 without
// starting when not used.
int frame_thread_encoder_init(CodecContext *ctx);
void frame_thread_encoder_free(CodecContext *ctx);

} // namespace zm::detail

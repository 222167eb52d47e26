// The decoder's share of a context's internal state, and the pieces the decoding files share.
#pragma once

#include <cstdint>

#include "codec/codec_context.h"
#include "codec/codec_internal.h"

struct BSFContext;

namespace zm::detail {

// "sub_charenc_mode"
inline constexpr int SUB_CHARENC_DO_NOTHING = -1;
inline constexpr int SUB_CHARENC_AUTO = 0;
inline constexpr int SUB_CHARENC_PRE_DECODER = 1;

struct FramePool;

struct DecodeState {
    Packet *in_pkt;         // being fed to a decode-one-packet decoder, maybe partly
    Packet *last_pkt_props; // properties of the last packet taken from the filters
    BSFContext *bsf;
    bool draining_started;
    int nb_draining_errors;
    int64_t skip_samples;
    bool skip_samples_ready;   // taken from `delay` once the decoder is initialised
    int64_t discarded_samples; // during the current receive call
    int intra_only_flag;
    int intra_only_pict_type;
    int num_faulty_pts, num_faulty_dts;
    int64_t last_pts, last_dts;
    uint64_t side_data_pref_mask; // frame types for which packet data wins
    FramePool *pool;              // reference-counted
    void *iconv;                  // converter to UTF-8 for "pre_decoder", or null
    int hw_pool_warned;
};

inline DecodeState *decode_state(const CodecContext *ctx)
{
    return static_cast<DecodeState *>(ctx->internal->pipeline);
}

// Frame properties from the context (and last packet) for zm_get_buffer.
int frame_props_from_context(CodecContext *ctx, Frame *frame);
// Colour fields and formats the frame leaves unset take the context's.
void frame_defaults_from_context(const CodecContext *ctx, Frame *frame);

void frame_pool_release(DecodeState *ds);

// Frame threading: the decoder state of a worker's copy of `caller` (sharing its settings, with
// packets of its own and no bitstream filters), and one frame decoded on that copy from the
// packets of thread_get_packet.
int decode_worker_init(CodecContext *copy, const CodecContext *caller);
int decode_worker_receive(CodecContext *copy, Frame *frame);
void subtitle_charenc_close(DecodeState *ds);
int subtitle_charenc_open(CodecContext *ctx, DecodeState *ds);
void decode_uninit(CodecContext *ctx);

} // namespace zm::detail

// The "hevc" decoder. The HEVC front end parses and, when the pipeline negotiates a hardware
// format, each picture goes through the accelerator (alloc_frame, start_frame, decode_slice per
// slice, end_frame); otherwise, or when the accelerator cannot start, libde265 decodes.
#pragma once

#include <cstdint>

#include "codec/codec.h"
#include "codec/codec_context.h"

struct HevcFrontEnd;

// What an accelerator reads while the decoder drives a picture (the start of the decoder's
// private data): the front end's parse of the current slice and the frame being decoded.
struct HevcDecoderPicture {
    const HevcFrontEnd *fe;
    Frame *frame;
};

inline const HevcDecoderPicture *hevc_decoder_picture(const CodecContext *ctx)
{
    return static_cast<const HevcDecoderPicture *>(ctx->priv_data);
}

// Picture ids given to the front end: the n-th picture's is n·1000, a whole number of
// microseconds in nanoseconds, so that accelerators can carry it as a V4L2 timestamp.
inline int64_t hevc_decoder_picture_id(uint64_t n) { return int64_t(n) * 1000; }

namespace zm::detail {
extern const Codec hevc_decoder;
} // namespace zm::detail

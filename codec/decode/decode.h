// The decoding pipeline: packets in through decode_send_packet, frames out through
// decode_receive_frame; in between the decoder's bitstream filters, parameter changes, draining,
// timestamp guessing, frame properties, audio sample skipping, output checks and cropping. Also
// the services decoders call: packets for receive-frame decoders, frame buffers and pixel-format
// negotiation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec_context.h"

struct Subtitle;
struct Dictionary;

// Takes its own reference to `pkt`. Null, or a packet with neither data nor side data, starts
// draining. -EAGAIN while a packet is still buffered, ERR_EOF once draining started.
int decode_send_packet(CodecContext *ctx, const Packet *pkt);
// 0 with a frame, -EAGAIN for more input, ERR_EOF when fully drained, or an error.
int decode_receive_frame(CodecContext *ctx, Frame *frame);

// For receive-frame decoders: the next filtered packet (0), -EAGAIN, ERR_EOF or an error.
int zm_decode_get_packet(CodecContext *ctx, Packet *pkt);

// reget_buffer: keep the picture's data even when it is shared.
inline constexpr int REGET_BUFFER_FLAG_READONLY = 1;

// A decoder's request for a frame buffer (video: size from the context unless set on the frame).
int zm_get_buffer(CodecContext *ctx, Frame *frame, int flags);
// Keeps or refreshes a reference picture (video only).
int reget_buffer(CodecContext *ctx, Frame *frame, int flags);
// Negotiates the output format from `fmts` (best first, software last, ending with -1): the
// chosen format, or -1.
int zm_get_format(CodecContext *ctx, const int *fmts);
// Fills the packet properties of the frame (timing, side data, flags, opaque) from `pkt`, for
// decoders that set frame properties themselves.
int zm_decode_frame_props_from_pkt(CodecContext *ctx, Frame *frame, const Packet *pkt);
// For decoders attaching side data of a type that packets may also carry: a fresh entry of
// `size` bytes in *out (replacing one already there), or *out null when the packet's entry is
// there and "side_data_prefer_packet" makes it win. 0 or -ENOMEM.
int zm_decode_side_data_new(CodecContext *ctx, Frame *frame, int type, size_t size,
                            FrameSideData **out);
// For accelerators that need a frames context: makes internal->hw_frames_ctx from the caller's
// frames or device context (which must be of `dev_type`) and the accelerator's parameters.
int zm_decode_get_hw_frames_ctx(CodecContext *ctx, int dev_type);

// Rounds a picture size up to what the context's format and codec need, and gives the stride
// alignment of each plane.
void align_dimensions(CodecContext *ctx, int *width, int *height, int linesize_align[4]);
// As align_dimensions, and the width covers the stride alignment of every plane.
void align_dimensions_simple(CodecContext *ctx, int *width, int *height);

// Bytes consumed or an error; *got is set when `sub` holds an event.
int decode_subtitle(CodecContext *ctx, Subtitle *sub, int *got, const Packet *pkt);
// Frees the rectangles of a decoded subtitle and resets it.
void subtitle_free(Subtitle *sub);

// The record attached to a frame while a decoder works on it (private_ref): hardware decoders
// leave work to be done once the frame is complete.
struct FrameDecodeData {
    int (*post_process)(void *logctx, Frame *frame);
    void *post_process_opaque;
    void (*post_process_opaque_free)(void *opaque);
    void *hwaccel_priv;
    void (*hwaccel_priv_free)(void *priv);
};

namespace zm::detail {

// What the EXIF reader found: the orientation (0 when absent) and every other tag as metadata.
struct ExifInfo {
    int orientation;
    Dictionary *tags;
};
// Reads a TIFF-structured EXIF block; ERR_INVALIDDATA for a malformed one, -ENOMEM. On success
// `cleaned` (may be null) gets a copy of the block with the orientation reset to 1.
int exif_parse(const uint8_t *data, size_t size, ExifInfo *info, uint8_t **cleaned);
// The display matrix of an EXIF orientation (1..8); false for other values.
bool exif_orientation_matrix(int orientation, int32_t matrix[9]);

} // namespace zm::detail

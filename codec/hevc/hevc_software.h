// The software side of the "hevc" decoder: libde265 decodes the Annex B stream. Used when no
// accelerator is negotiated or the accelerator cannot start.
#pragma once

struct CodecContext;
struct Frame;
struct Packet;
struct HevcSoftware;

// The planar format of pictures of that chroma format and depth; PIX_FMT_NONE when there is none.
int hevc_pixel_format(int chroma_format_idc, int bits);

// ctx->threads above 1 gives libde265 that many worker threads.
int hevc_software_open(CodecContext *ctx, HevcSoftware **out);
void hevc_software_free(HevcSoftware **sw);
// Queues the packet's bytes with its pts. -ENOMEM or ERR_EXTERNAL.
int hevc_software_push(CodecContext *ctx, HevcSoftware *sw, const Packet *pkt);
// End of input: the pictures still held come out.
void hevc_software_drain(HevcSoftware *sw);
// 0 with a picture, -EAGAIN when more input is needed, ERR_EOF once drained, or an error.
int hevc_software_receive(CodecContext *ctx, HevcSoftware *sw, Frame *frame);
void hevc_software_reset(HevcSoftware *sw);

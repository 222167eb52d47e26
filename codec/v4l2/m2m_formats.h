// The four-character codes of V4L2 formats the memory-to-memory queues know, and the mapping of
// V4L2 colour enumerations to and from the frame's colour properties.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>

struct Frame;

namespace zm::v4l2 {

constexpr uint32_t fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// The first code listed for the pixel format after the code `after` (0: the first), or 0.
uint32_t fourcc_of_pix_fmt(int pix_fmt, uint32_t after = 0);
// The first code listed for the codec, or 0.
uint32_t fourcc_of_codec(int codec_id);
// The pixel format of a code, or -1.
int pix_fmt_of_fourcc(uint32_t fourcc);
// The codec of a code, or 0 (CODEC_ID_NONE).
int codec_of_fourcc(uint32_t fourcc);
// The DRM layer format a decoded picture of `pix_fmt` is described with, or 0.
uint32_t drm_layer_fourcc(int pix_fmt);

// "NV12" etc. for log lines.
struct FourccText {
    char text[5];
};
FourccText fourcc_text(uint32_t fourcc);

// Colour properties of a decoded picture from the capture format.
void colour_from_format(Frame *frame, uint32_t quantization, uint32_t ycbcr_enc, uint32_t colorspace,
                        uint32_t xfer_func);
// The V4L2 colour fields for an input picture.
struct V4l2Colour {
    uint32_t colorspace, ycbcr_enc, quantization, xfer_func;
};
V4l2Colour colour_of_frame(const Frame *frame);

} // namespace zm::v4l2

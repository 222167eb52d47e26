// Pictures between the pipeline and codec libraries: decoded pictures in the library's memory
// handed out as frames, and frames checked before they go into an encoder.
#pragma once

#include <cstdint>

struct CodecContext;
struct Frame;

namespace zm::detail {

struct LibraryPicture {
    int width, height;
    int pix_fmt;
    const uint8_t *planes[3];
    int strides[3];
};

// Takes the picture's size and format into the context (a change is a parameter change), draws
// a frame buffer and copies the picture. Sizes are checked against the context's limits.
int video_output_picture(CodecContext *ctx, Frame *frame, const LibraryPicture &pic);

// A still-picture decoder's result: `ret` < 0 drops the frame and is returned; otherwise the
// frame is marked an intra key picture, *got_frame set, and `consumed` returned.
int picture_decoded(Frame *frame, int ret, int *got_frame, int consumed);

// Encoders: frames must be what the encoder was opened with (format and size); -EINVAL with a
// message otherwise.
int video_frame_check(CodecContext *ctx, const Frame *frame);

} // namespace zm::detail

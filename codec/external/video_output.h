// Handing a picture a codec library decoded into its own memory to the pipeline.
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

} // namespace zm::detail

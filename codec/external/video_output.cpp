/*
 * Moves pictures across the boundary between codec libraries and the pipeline. Decoders describe
 * the library's planes in a LibraryPicture, which is checked and copied into a pipeline buffer;
 * still-picture decoders can then pass that result to picture_decoded. Encoders use
 * video_frame_check before reading a frame's planes.
 */
#include "codec/external/video_output.h"

#include <cerrno>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/pixfmt/image.h"

namespace zm::detail {

int video_output_picture(CodecContext *ctx, Frame *frame, const LibraryPicture &pic)
{
    // The sign test comes first because the casts to unsigned would turn negative sizes into huge
    // ones. A rejected picture leaves the context unchanged.
    if (pic.width <= 0 || pic.height <= 0 ||
        image_check_size2(unsigned(pic.width), unsigned(pic.height), ctx->max_pixels, pic.pix_fmt,
                          0, ctx) < 0) {
        log_message(ctx, LOG_ERROR, "Picture size %dx%d is invalid\n", pic.width, pic.height);
        return ERR_INVALIDDATA;
    }
    ctx->width = ctx->coded_width = pic.width;
    ctx->height = ctx->coded_height = pic.height;
    ctx->pix_fmt = pic.pix_fmt;
    frame->width = pic.width;
    frame->height = pic.height;
    frame->format = pic.pix_fmt;
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    // image_copy takes four planes while a library picture has three, so the last is empty.
    const uint8_t *src[4] = {pic.planes[0], pic.planes[1], pic.planes[2], nullptr};
    const int src_lines[4] = {pic.strides[0], pic.strides[1], pic.strides[2], 0};
    image_copy(frame->data, frame->linesize, src, src_lines, pic.pix_fmt, pic.width, pic.height);
    return 0;
}

int picture_decoded(Frame *frame, int ret, int *got_frame, int consumed)
{
    // Releasing the frame here also covers a failure that came after its buffer was drawn.
    if (ret < 0) {
        frame_unref(frame);
        return ret;
    }
    frame->pict_type = PICTURE_TYPE_I;
    frame->flags |= FRAME_FLAG_KEY;
    *got_frame = 1;
    return consumed;
}

int video_frame_check(CodecContext *ctx, const Frame *frame)
{
    if (frame->format != ctx->pix_fmt || frame->width != ctx->width ||
        frame->height != ctx->height || !frame->data[0]) {
        log_message(ctx, LOG_ERROR, "Frame does not match the encoder's parameters\n");
        return -EINVAL;
    }
    return 0;
}

} // namespace zm::detail

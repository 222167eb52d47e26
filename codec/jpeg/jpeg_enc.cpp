/*
 * Encodes each RGB24 or gray frame as a complete JPEG image in a packet of its own. libjpeg_encode
 * checks the frame, lets compress() write into a buffer that libjpeg allocates, then copies the
 * result into the packet. compress() is kept apart because a libjpeg error leaves it by a jump.
 * The quality option reaches it through the private state in ctx->priv_data.
 */
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/private_class.h"
#include "codec/external/video_output.h"
#include "codec/jpeg/jpeg_codecs.h"
#include "codec/jpeg/jpeg_errors.h"
#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

struct JpegEncoderState {
    const Class *av_class;
    int quality;
};

constexpr int JPEG_FLAGS = OPTION_ENCODING | OPTION_VIDEO;
// The option is stored by its offset in JpegEncoderState, so the field's type must stay in step
// with OPT_TYPE_INT.
constexpr Option JPEG_OPTIONS[] = {
    {"quality",
     "JPEG quality, 1 (smallest) to 100 (best)",
     offsetof(JpegEncoderState, quality),
     OPT_TYPE_INT,
     {.i64 = 90},
     1,
     100,
     JPEG_FLAGS,
     nullptr},
    OPTION_END,
};
constexpr Class JPEG_CLASS = codec_private_class("libjpeg", JPEG_OPTIONS);

constexpr int JPEG_PIX_FMTS[] = {PIX_FMT_RGB24, PIX_FMT_GRAY, PIX_FMT_NONE};
// The count 2 leaves out the closing PIX_FMT_NONE; the other lists are empty.
constexpr ConfigLists JPEG_LISTS = {JPEG_PIX_FMTS, 2, nullptr, 0, nullptr, 0, nullptr, 0};

int libjpeg_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                             const void **out, int *count)
{
    return config_lists_answer(JPEG_LISTS, kind, out, count);
}

int libjpeg_encode_init(CodecContext *ctx)
{
    // Dimensions must lie in 1..JPEG_MAX_DIMENSION, libjpeg's own limit, so a bad size fails at
    // init and not in the middle of a picture.
    if ((ctx->pix_fmt != PIX_FMT_RGB24 && ctx->pix_fmt != PIX_FMT_GRAY) || ctx->width <= 0 ||
        ctx->height <= 0 || ctx->width > JPEG_MAX_DIMENSION || ctx->height > JPEG_MAX_DIMENSION)
        return -EINVAL;
    return 0;
}

// The part between setjmp and the end; *out is libjpeg's memory, freed by the caller.
int compress(CodecContext *ctx, jpeg_compress_struct *cinfo, JpegErrors *errors, const Frame *frame,
             unsigned char **out, unsigned long *size)
{
    if (setjmp(errors->jump))
        return ERR_EXTERNAL;
    jpeg_mem_dest(cinfo, out, size);
    cinfo->image_width = JDIMENSION(frame->width);
    cinfo->image_height = JDIMENSION(frame->height);
    const bool gray = ctx->pix_fmt == PIX_FMT_GRAY;
    cinfo->input_components = gray ? 1 : 3;
    cinfo->in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // The order matters: jpeg_set_defaults picks the file's colour space from in_color_space, and
    // it also resets the quantiser tables, so the quality has to be set after it. TRUE keeps the
    // table entries within the baseline range of 1 to 255.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, static_cast<const JpegEncoderState *>(ctx->priv_data)->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = frame->data[0] + ptrdiff_t(cinfo->next_scanline) * frame->linesize[0];
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

int libjpeg_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    int ret = video_frame_check(ctx, frame);
    if (ret < 0)
        return ret;
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_errors_init(&errors, ctx);
    jpeg_create_compress(&cinfo);
    // A null pointer with size 0 makes jpeg_mem_dest allocate a buffer of its own. Both variables
    // live here, outside compress(), because libjpeg writes the final address and length through
    // pointers to them.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    ret = compress(ctx, &cinfo, &errors, frame, &out, &size);
    jpeg_destroy_compress(&cinfo);
    if (ret >= 0 && (ret = zm_get_encode_buffer(ctx, pkt, int64_t(size), 0)) >= 0) {
        std::memcpy(pkt->data, out, size);
        // Every JPEG image decodes without any other, so each packet is a key packet.
        pkt->flags |= PKT_FLAG_KEY;
        *got_packet = 1;
    }
    // Destroying the compressor doesn't release the output buffer. It comes from malloc, hence
    // free.
    std::free(out);
    return ret < 0 ? ret : 0;
}

constexpr Codec libjpeg_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_VIDEO, CODEC_ID_MJPEG, "libjpeg", "libjpeg JPEG image",
                              sizeof(JpegEncoderState), &JPEG_CLASS,
                              {libjpeg_encode_init, library_stateless, nullptr}, libjpeg_encode);
    c.capabilities = 0; // one picture in, one packet out
    c.get_supported_config = libjpeg_supported_config;
    return c;
}

} // namespace

const Codec libjpeg_encoder = libjpeg_encoder_record();

} // namespace zm::detail

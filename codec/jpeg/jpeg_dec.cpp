/*
 * Decodes one JPEG image per packet into a gray or RGB24 frame with libjpeg. libjpeg_decode owns
 * the decompressor and the error record, and decode_picture does the work that a libjpeg error may
 * cut short by a jump. Nothing is kept between packets, so the codec record has no private state
 * and uses the stateless callbacks.
 */
#include <cerrno>
#include <csetjmp>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/video_output.h"
#include "codec/jpeg/jpeg_codecs.h"
#include "codec/jpeg/jpeg_errors.h"
#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// The part between setjmp and the end: no objects with destructors live here.
int decode_picture(CodecContext *ctx, jpeg_decompress_struct *cinfo, JpegErrors *errors,
                   const Packet *pkt, Frame *frame)
{
    // A fatal libjpeg error in the calls below comes back here as a second, nonzero return of
    // setjmp. The caller then still destroys the decompressor.
    if (setjmp(errors->jump))
        return ERR_INVALIDDATA;
    jpeg_mem_src(cinfo, pkt->data, static_cast<unsigned long>(pkt->size));
    jpeg_read_header(cinfo, TRUE);
    int fmt;
    if (cinfo->num_components == 1) {
        cinfo->out_color_space = JCS_GRAYSCALE;
        fmt = PIX_FMT_GRAY;
    } else if (cinfo->num_components == 3) {
        // libjpeg converts the usual YCbCr data to RGB itself; four-component files such as CMYK
        // end in the error branch.
        cinfo->out_color_space = JCS_RGB;
        fmt = PIX_FMT_RGB24;
    } else {
        log_message(ctx, LOG_ERROR, "JPEG with %d components is not supported\n",
                    cinfo->num_components);
        return ERR_PATCHWELCOME;
    }
    // Checked between header and start, so that oversized dimensions are refused before libjpeg
    // allocates its working buffers.
    if (image_check_size2(cinfo->image_width, cinfo->image_height, ctx->max_pixels, fmt, 0, ctx) <
        0)
        return ERR_INVALIDDATA;
    jpeg_start_decompress(cinfo);
    // output_width and output_height are set by jpeg_start_decompress, so they can't be read
    // earlier.
    ctx->width = frame->width = int(cinfo->output_width);
    ctx->height = frame->height = int(cinfo->output_height);
    ctx->pix_fmt = frame->format = fmt;
    if (zm_get_buffer(ctx, frame, 0) < 0)
        return -ENOMEM;
    while (cinfo->output_scanline < cinfo->output_height) {
        // jpeg_read_scanlines advances output_scanline, which drives the loop. Rows are placed by
        // linesize, not width: with a linesize of 320, row 2 starts at byte 640.
        JSAMPROW row = frame->data[0] + ptrdiff_t(cinfo->output_scanline) * frame->linesize[0];
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

int libjpeg_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_errors_init(&errors, ctx);
    jpeg_create_decompress(&cinfo);
    const int ret = decode_picture(ctx, &cinfo, &errors, pkt, frame);
    jpeg_destroy_decompress(&cinfo);
    return picture_decoded(frame, ret, got_frame, pkt->size);
}

constexpr Codec libjpeg_decoder_record()
{
    return library_decoder(MEDIA_TYPE_VIDEO, CODEC_ID_MJPEG, "libjpeg", "libjpeg JPEG image", 0,
                           {library_stateless, library_stateless, nullptr}, libjpeg_decode);
}

} // namespace

const Codec libjpeg_decoder = libjpeg_decoder_record();

} // namespace zm::detail

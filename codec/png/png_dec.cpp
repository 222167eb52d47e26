/*
 * Decodes one complete PNG picture per packet into a frame, using libpng with input taken from
 * memory. The decode entry point checks the signature, creates the libpng structs and hands over
 * to a helper that reads the header, picks the output format, obtains the frame buffer and reads
 * the rows. libpng pulls its bytes through a callback that advances a cursor over the packet.
 * Errors leave libpng by a long jump back into the helper, which turns them into a return code so
 * that the caller can free the structs.
 */
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/png/png_codecs.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/image.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// Applies to each side separately and is inclusive: 32768 is accepted, 32769 is refused.
constexpr int MAX_SIDE = 32768; // what we hand out, whatever the file claims

// Borrows the packet's bytes without owning them; data and left move together, so their sum stays
// at the packet's end.
struct MemoryReader {
    const uint8_t *data;
    size_t left;
};

// libpng expects exactly size bytes, so a short read has to be an error. png_error does not
// return, hence the copy below it never runs past the packet.
void read_cb(png_structp png, png_bytep out, png_size_t size)
{
    auto *r = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (size > r->left)
        png_error(png, "truncated PNG");
    std::memcpy(out, r->data, size);
    r->data += size;
    r->left -= size;
}

// libpng requires an error handler not to return; the jump lands at the setjmp in decode_picture.
void error_cb(png_structp png, png_const_charp message)
{
    log_message(png_get_error_ptr(png), LOG_ERROR, "libpng: %s\n", message);
    png_longjmp(png, 1);
}

void warning_cb(png_structp png, png_const_charp message)
{
    log_message(png_get_error_ptr(png), LOG_WARNING, "libpng: %s\n", message);
}

// Palettes and low bit depths are expanded; 16-bit samples stay 16-bit.
int pixel_format(int color_type, int depth)
{
    // The 16-bit formats are big-endian because PNG stores samples that way and no byte swap is
    // requested from libpng.
    const bool wide = depth == 16;
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return wide ? PIX_FMT_GRAY16BE : PIX_FMT_GRAY;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? PIX_FMT_YA16BE : PIX_FMT_YA8;
    case PNG_COLOR_TYPE_RGB: return wide ? PIX_FMT_RGB48BE : PIX_FMT_RGB24;
    case PNG_COLOR_TYPE_RGB_ALPHA: return wide ? PIX_FMT_RGBA64BE : PIX_FMT_RGBA;
    default: return PIX_FMT_NONE;
    }
}

// The part between setjmp and the end: no objects with destructors live here.
int decode_picture(CodecContext *ctx, png_structp png, png_infop info, Frame *frame)
{
    // Returns 0 when first set up, and nonzero when error_cb jumps back here from a later libpng
    // call.
    if (setjmp(png_jmpbuf(png)))
        return ERR_INVALIDDATA;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &color_type, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
        image_check_size2(width, height, ctx->max_pixels, PIX_FMT_NONE, 0, ctx) < 0)
        return ERR_INVALIDDATA;
    png_set_expand(png);
    // Mirrors by hand what png_set_expand does to the layout, as the local values still describe
    // the file. A 4-bit palette picture with a tRNS chunk, for example, becomes RGB_ALPHA at depth
    // 8 and so PIX_FMT_RGBA.
    if (png_get_valid(png, info, PNG_INFO_tRNS) &&
        (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_PALETTE))
        color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    else if (color_type == PNG_COLOR_TYPE_PALETTE)
        color_type = PNG_COLOR_TYPE_RGB;
    else if (color_type == PNG_COLOR_TYPE_GRAY && png_get_valid(png, info, PNG_INFO_tRNS))
        color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    if (depth < 8)
        depth = 8;
    // Gives 7 for an Adam7 picture and 1 otherwise. It must precede png_read_update_info, which
    // fixes the transformations and the row size checked below.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int fmt = pixel_format(color_type, depth);
    if (fmt == PIX_FMT_NONE)
        return ERR_PATCHWELCOME;
    ctx->width = int(width);
    ctx->height = int(height);
    ctx->pix_fmt = fmt;
    frame->width = int(width);
    frame->height = int(height);
    frame->format = fmt;
    if (zm_get_buffer(ctx, frame, 0) < 0)
        return -ENOMEM;
    if (png_get_rowbytes(png, info) > size_t(frame->linesize[0]))
        return ERR_BUG;
    // Every pass revisits the same rows, since libpng merges new pixels into what earlier passes
    // left there.
    for (int pass = 0; pass < passes; pass++)
        for (png_uint_32 y = 0; y < height; y++)
            png_read_row(png, frame->data[0] + ptrdiff_t(y) * frame->linesize[0], nullptr);
    // Reads on to the end chunk, so a packet cut off after its last row still fails.
    png_read_end(png, nullptr);
    return 0;
}

int libpng_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    // The size test comes first because the signature comparison reads 8 bytes.
    if (pkt->size < 8 || png_sig_cmp(pkt->data, 0, 8) != 0) {
        log_message(ctx, LOG_ERROR, "Not a PNG picture\n");
        return ERR_INVALIDDATA;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ctx, error_cb, warning_cb);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -ENOMEM;
    }
    // Starts at the signature again, as libpng has not been told that it was already checked.
    MemoryReader reader = {pkt->data, size_t(pkt->size)};
    png_set_read_fn(png, &reader, read_cb);
    const int ret = decode_picture(ctx, png, info, frame);
    png_destroy_read_struct(&png, &info, nullptr);
    return picture_decoded(frame, ret, got_frame, pkt->size);
}

constexpr Codec libpng_decoder_record()
{
    return library_decoder(MEDIA_TYPE_VIDEO, CODEC_ID_PNG, "libpng",
                           "libpng PNG (Portable Network Graphics) image", 0,
                           {library_stateless, library_stateless, nullptr}, libpng_decode);
}

} // namespace

const Codec libpng_decoder = libpng_decoder_record();

} // namespace zm::detail

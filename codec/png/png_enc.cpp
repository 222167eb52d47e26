/*
 * Compresses one raw picture into a complete PNG image held by one packet, using libpng. The init
 * callback settles that the pixel format has a PNG layout and that the level is in range, so the
 * encode path can look the layout up again unchecked. libpng hands its output to write_cb, which
 * grows a vector; once the image is finished its size is known and the bytes are copied into a
 * packet. Errors inside libpng are logged by error_cb and jump back to write_picture, which turns
 * them into a return code.
 */
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/external/config_lists.h"
#include "codec/external/library_record.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/png/png_codecs.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// The 16-bit formats are the big-endian ones because PNG stores samples high byte first, so rows
// go to libpng without swapping.
constexpr int PNG_PIX_FMTS[] = {PIX_FMT_RGB24,    PIX_FMT_RGBA,    PIX_FMT_GRAY,
                                PIX_FMT_YA8,      PIX_FMT_RGB48BE, PIX_FMT_RGBA64BE,
                                PIX_FMT_GRAY16BE, PIX_FMT_YA16BE,  PIX_FMT_NONE};
// The 8 leaves out the closing PIX_FMT_NONE, the ninth entry of the array.
constexpr ConfigLists PNG_LISTS = {PNG_PIX_FMTS, 8, nullptr, 0, nullptr, 0, nullptr, 0};

int libpng_supported_config(const CodecContext *, const Codec *, int kind, unsigned,
                            const void **out, int *count)
{
    return config_lists_answer(PNG_LISTS, kind, out, count);
}

struct PngLayout {
    int color_type;
    int depth;
};

// Returns false with `out` untouched for a format it does not know; a format added to PNG_PIX_FMTS
// needs a case here as well.
bool png_layout(int pix_fmt, PngLayout *out)
{
    switch (pix_fmt) {
    case PIX_FMT_RGB24: *out = {PNG_COLOR_TYPE_RGB, 8}; return true;
    case PIX_FMT_RGBA: *out = {PNG_COLOR_TYPE_RGB_ALPHA, 8}; return true;
    case PIX_FMT_GRAY: *out = {PNG_COLOR_TYPE_GRAY, 8}; return true;
    case PIX_FMT_YA8: *out = {PNG_COLOR_TYPE_GRAY_ALPHA, 8}; return true;
    case PIX_FMT_RGB48BE: *out = {PNG_COLOR_TYPE_RGB, 16}; return true;
    case PIX_FMT_RGBA64BE: *out = {PNG_COLOR_TYPE_RGB_ALPHA, 16}; return true;
    case PIX_FMT_GRAY16BE: *out = {PNG_COLOR_TYPE_GRAY, 16}; return true;
    case PIX_FMT_YA16BE: *out = {PNG_COLOR_TYPE_GRAY_ALPHA, 16}; return true;
    default: return false;
    }
}

void write_cb(png_structp png, png_bytep data, png_size_t size)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + size);
    } catch (const std::bad_alloc &) {
        png_error(png, "out of memory");
    }
}

void flush_cb(png_structp) {}

void error_cb(png_structp png, png_const_charp message)
{
    log_message(png_get_error_ptr(png), LOG_ERROR, "libpng: %s\n", message);
    // An error handler must not return to libpng.
    png_longjmp(png, 1);
}

int libpng_encode_init(CodecContext *ctx)
{
    PngLayout layout;
    if (!png_layout(ctx->pix_fmt, &layout) || ctx->width <= 0 || ctx->height <= 0)
        return -EINVAL;
    if (ctx->compression_level > 9) {
        log_message(ctx, LOG_ERROR, "Compression level %d is out of range 0..9\n",
                    ctx->compression_level);
        return -EINVAL;
    }
    return 0;
}

// The part between setjmp and the end: `out` is owned by the caller.
int write_picture(CodecContext *ctx, png_structp png, png_infop info, const Frame *frame,
                  std::vector<uint8_t> *out)
{
    // A libpng error comes back here with a nonzero value. The jump runs no destructors, so the
    // vector lives in the caller and this function keeps only locals that need none.
    if (setjmp(png_jmpbuf(png)))
        return ERR_EXTERNAL;
    PngLayout layout;
    png_layout(ctx->pix_fmt, &layout);
    png_set_write_fn(png, out, write_cb, flush_cb);
    // A negative level passes the check in init and becomes 6 here; 0 to 9 are used as given.
    png_set_compression_level(png, ctx->compression_level < 0 ? 6 : ctx->compression_level);
    png_set_IHDR(png, info, png_uint_32(frame->width), png_uint_32(frame->height), layout.depth,
                 layout.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame->height; y++)
        png_write_row(png, frame->data[0] + ptrdiff_t(y) * frame->linesize[0]);
    png_write_end(png, info);
    return 0;
}

int libpng_encode(CodecContext *ctx, Packet *pkt, const Frame *frame, int *got_packet)
{
    int ret = video_frame_check(ctx, frame);
    if (ret < 0)
        return ret;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, error_cb, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures: with `png` null, `info` is null too.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -ENOMEM;
    }
    std::vector<uint8_t> out;
    ret = write_picture(ctx, png, info, frame, &out);
    // Runs on success and after a jump alike, since write_picture returns normally in both cases.
    png_destroy_write_struct(&png, &info);
    if (ret < 0)
        return ret;
    if ((ret = zm_get_encode_buffer(ctx, pkt, int64_t(out.size()), 0)) < 0)
        return ret;
    std::memcpy(pkt->data, out.data(), out.size());
    pkt->flags |= PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

constexpr Codec libpng_encoder_record()
{
    Codec c = library_encoder(MEDIA_TYPE_VIDEO, CODEC_ID_PNG, "libpng",
                              "libpng PNG (Portable Network Graphics) image", 0, nullptr,
                              {libpng_encode_init, library_stateless, nullptr}, libpng_encode);
    c.capabilities = 0; // one picture in, one packet out
    c.get_supported_config = libpng_supported_config;
    return c;
}

} // namespace

const Codec libpng_encoder = libpng_encoder_record();

} // namespace zm::detail

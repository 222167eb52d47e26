/*
 * Decodes VP8 and VP9 through one shared path on top of libvpx. The two init functions differ only
 * in the library interface they pass on; decoding, closing and the private state are the same for
 * both. Each packet goes to the library whole, then one picture is fetched, its format mapped, and
 * its planes and strides handed to the common video output helper to fill the frame.
 */
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cerrno>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "codec/vpx/vpx_codecs.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"

namespace zm::detail {

namespace {

// Upper limit on the thread count passed to the library: a request for 32 becomes 16.
constexpr int MAX_THREADS = 16;

struct VpxDecoderState {
    vpx_codec_ctx_t dec;
    bool open;
};

// The 16-bit 4:2:0 layout says nothing about the real depth, so bit_depth is checked as well: 10
// maps to YUV420P10LE, while 12 gives PIX_FMT_NONE, which vpx_decode reports as unsupported.
int pixel_format(const vpx_image_t *img)
{
    switch (img->fmt) {
    case VPX_IMG_FMT_I420: return PIX_FMT_YUV420P;
    case VPX_IMG_FMT_I422: return PIX_FMT_YUV422P;
    case VPX_IMG_FMT_I444: return PIX_FMT_YUV444P;
    case VPX_IMG_FMT_I42016: return img->bit_depth == 10 ? PIX_FMT_YUV420P10LE : PIX_FMT_NONE;
    default: return PIX_FMT_NONE;
    }
}

int vpx_init(CodecContext *ctx, vpx_codec_iface_t *iface)
{
    auto *st = static_cast<VpxDecoderState *>(ctx->priv_data);
    vpx_codec_dec_cfg_t cfg = {};
    // A count of zero or less is passed as 0, which leaves the choice to libvpx.
    cfg.threads = unsigned(ctx->threads > 0 ? std::min(ctx->threads, MAX_THREADS) : 0);
    if (vpx_codec_dec_init(&st->dec, iface, &cfg, 0) != VPX_CODEC_OK) {
        log_message(ctx, LOG_ERROR, "Failed to initialize decoder: %s\n",
                    vpx_codec_error(&st->dec));
        return ERR_EXTERNAL;
    }
    // Set only after a successful init, so vpx_close doesn't destroy a context that never opened.
    st->open = true;
    return 0;
}

int vp8_init(CodecContext *ctx)
{
    return vpx_init(ctx, vpx_codec_vp8_dx());
}

int vp9_init(CodecContext *ctx)
{
    return vpx_init(ctx, vpx_codec_vp9_dx());
}

int vpx_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<VpxDecoderState *>(ctx->priv_data);
    if (vpx_codec_decode(&st->dec, pkt->data, unsigned(pkt->size), nullptr, 0) != VPX_CODEC_OK) {
        // The detail text may be null, in which case the message ends after the general error
        // without the colon.
        const char *detail = vpx_codec_error_detail(&st->dec);
        log_message(ctx, LOG_ERROR, "Failed to decode frame: %s%s%s\n", vpx_codec_error(&st->dec),
                    detail ? ": " : "", detail ? detail : "");
        return ERR_INVALIDDATA;
    }
    // A null iterator asks for the first picture of this decode call.
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t *img = vpx_codec_get_frame(&st->dec, &iter);
    // The packet still counts as fully consumed, and got_frame is left alone so the caller sees no
    // output.
    if (!img) // a frame that is not shown
        return pkt->size;
    const int fmt = pixel_format(img);
    if (fmt == PIX_FMT_NONE) {
        log_message(ctx, LOG_ERROR, "Unsupported output colorspace (%d) / bit_depth (%d)\n",
                    int(img->fmt), int(img->bit_depth));
        return ERR_PATCHWELCOME;
    }
    // Uses the display size, which can be smaller than the stored picture; the strides carry the
    // real distance between rows.
    const LibraryPicture pic = {int(img->d_w),
                                int(img->d_h),
                                fmt,
                                {img->planes[0], img->planes[1], img->planes[2]},
                                {img->stride[0], img->stride[1], img->stride[2]}};
    int ret = video_output_picture(ctx, frame, pic);
    if (ret < 0)
        return ret;
    *got_frame = 1;
    return pkt->size;
}

int vpx_close(CodecContext *ctx)
{
    auto *st = static_cast<VpxDecoderState *>(ctx->priv_data);
    if (st->open)
        vpx_codec_destroy(&st->dec);
    st->open = false;
    return 0;
}

// Builds both codec records, so a change to the capabilities or callbacks here reaches VP8 and VP9
// alike. The null callback means there is no flush step.
constexpr Codec vpx_decoder(int id, const char *name, const char *long_name,
                            int (*init)(CodecContext *))
{
    Codec c = library_decoder(MEDIA_TYPE_VIDEO, id, name, long_name, sizeof(VpxDecoderState),
                              {init, vpx_close, nullptr}, vpx_decode);
    c.caps_internal |= CODEC_CAP_INTERNAL_AUTO_THREADS;
    return c;
}

} // namespace

const Codec libvpx_vp8_decoder = vpx_decoder(CODEC_ID_VP8, "libvpx", "libvpx VP8", vp8_init);
const Codec libvpx_vp9_decoder = vpx_decoder(CODEC_ID_VP9, "libvpx-vp9", "libvpx VP9", vp9_init);

} // namespace zm::detail

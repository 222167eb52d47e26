/*
 * Decodes HEVC through libde265 in a push and pull manner: packets go in by hevc_software_push,
 * and pictures come out of hevc_software_receive, which runs the decoder step by step until a
 * picture, a need for input, the end or an error shows. The two sides share the HevcSoftware
 * handle, whose draining flag decides whether running dry means "send more" or "finished". At end
 * of input hevc_software_drain must come before the last receive calls, and hevc_software_reset
 * makes the handle ready for new data.
 */
#include "codec/hevc/hevc_software.h"

#include <libde265/de265.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "codec/codec_context.h"
#include "codec/external/video_output.h"
#include "codec/h2645/nal.h"
#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace {

constexpr int kMaxThreads = 32; // libde265's own limit

} // namespace

int hevc_pixel_format(int chroma_format_idc, int bits)
{
    static const int k8[] = {PIX_FMT_GRAY, PIX_FMT_YUV420P, PIX_FMT_YUV422P, PIX_FMT_YUV444P};
    static const int k10[] = {PIX_FMT_GRAY10LE, PIX_FMT_YUV420P10LE, PIX_FMT_YUV422P10LE,
                              PIX_FMT_YUV444P10LE};
    // The range check must come before the table lookup, as the chroma format is the index. For
    // example, chroma format 1 at 10 bits gives k10[1], PIX_FMT_YUV420P10LE, while 12 bits gives
    // PIX_FMT_NONE.
    if (chroma_format_idc < 0 || chroma_format_idc > 3)
        return PIX_FMT_NONE;
    return bits == 8 ? k8[chroma_format_idc] : bits == 10 ? k10[chroma_format_idc] : PIX_FMT_NONE;
}

struct HevcSoftware {
    de265_decoder_context *dec = nullptr;
    bool draining = false;
};

int hevc_software_open(CodecContext *ctx, HevcSoftware **out)
{
    *out = nullptr;
    auto *sw = new (std::nothrow) HevcSoftware;
    if (!sw)
        return -ENOMEM;
    sw->dec = de265_new_decoder();
    if (!sw->dec) {
        delete sw;
        return -ENOMEM;
    }
    if (ctx->threads > 1) {
        // 48 requested threads become 32. A failed start is only logged, and the open still
        // succeeds.
        const de265_error err = de265_start_worker_threads(sw->dec, std::min(ctx->threads, kMaxThreads));
        if (!de265_isOK(err))
            log_message(ctx, LOG_WARNING, "libde265 threads not started: %s\n",
                        de265_get_error_text(err));
    }
    *out = sw;
    return 0;
}

void hevc_software_free(HevcSoftware **psw)
{
    if (!*psw)
        return;
    de265_free_decoder((*psw)->dec);
    delete *psw;
    *psw = nullptr;
}

int hevc_software_push(CodecContext *ctx, HevcSoftware *sw, const Packet *pkt)
{
    // The pts travels through libde265 with the data and is read back in output(), so it stays
    // with its picture when pictures leave in another order than they were coded.
    const de265_error err = de265_push_data(sw->dec, pkt->data, pkt->size, pkt->pts, nullptr);
    if (err == DE265_ERROR_OUT_OF_MEMORY)
        return -ENOMEM;
    if (!de265_isOK(err)) {
        log_message(ctx, LOG_ERROR, "HEVC data not taken: %s\n", de265_get_error_text(err));
        return ERR_EXTERNAL;
    }
    return 0;
}

void hevc_software_drain(HevcSoftware *sw)
{
    // The end of the stream is signalled once; repeated drain calls change nothing until a reset
    // clears the flag.
    if (!sw->draining)
        de265_flush_data(sw->dec);
    sw->draining = true;
}

namespace {

int output(CodecContext *ctx, Frame *frame, const de265_image *img)
{
    const int bits = de265_get_bits_per_pixel(img, 0);
    const int fmt = hevc_pixel_format(int(de265_get_chroma_format(img)), bits);
    // One pixel format stands for one depth, so a picture whose chroma depth differs from its luma
    // depth is refused too.
    if (fmt == PIX_FMT_NONE || de265_get_bits_per_pixel(img, 1) != bits) {
        log_message(ctx, LOG_ERROR, "Unsupported HEVC picture: chroma format %d, %d bits\n",
                    int(de265_get_chroma_format(img)), bits);
        return ERR_PATCHWELCOME;
    }
    zm::detail::LibraryPicture pic{de265_get_image_width(img, 0), de265_get_image_height(img, 0), fmt, {}, {}};
    const int planes = fmt == PIX_FMT_GRAY || fmt == PIX_FMT_GRAY10LE ? 1 : 3;
    // The plane pointers lead into libde265's own picture, and each call also fills in that
    // plane's stride.
    for (int c = 0; c < planes; c++)
        pic.planes[c] = de265_get_image_plane(img, c, &pic.strides[c]);
    int ret = zm::detail::video_output_picture(ctx, frame, pic);
    if (ret < 0)
        return ret;
    frame->pts = de265_get_image_PTS(img);
    frame->pkt_dts = NOPTS;
    int nal_type = 0, layer = 0, temporal = 0;
    const char *nal_name = nullptr;
    de265_get_image_NAL_header(img, &nal_type, &nal_name, &layer, &temporal);
    if (hevc_is_irap(nal_type))
        frame->flags |= FRAME_FLAG_KEY;
    return 0;
}

} // namespace

int hevc_software_receive(CodecContext *ctx, HevcSoftware *sw, Frame *frame)
{
    for (;;) {
        // Finished pictures are taken before more decoding, since one step can complete several.
        // This also frees room after DE265_ERROR_IMAGE_BUFFER_FULL, which is therefore no failure
        // below.
        if (const de265_image *img = de265_get_next_picture(sw->dec))
            return output(ctx, frame, img);
        int more = 0;
        const de265_error err = de265_decode(sw->dec, &more);
        if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA)
            return -EAGAIN;
        if (err == DE265_ERROR_OUT_OF_MEMORY)
            return -ENOMEM;
        if (!de265_isOK(err) && err != DE265_ERROR_IMAGE_BUFFER_FULL) {
            log_message(ctx, LOG_ERROR, "HEVC decoding error: %s\n", de265_get_error_text(err));
            return ERR_INVALIDDATA;
        }
        // Nothing left to do and no picture waiting: the end when draining, otherwise a call for
        // input. If a picture is waiting, the loop goes round to hand it out.
        if (!more && !de265_peek_next_picture(sw->dec))
            return sw->draining ? ERR_EOF : -EAGAIN;
    }
}

void hevc_software_reset(HevcSoftware *sw)
{
    de265_reset(sw->dec);
    sw->draining = false;
}

/*
 * Feeds AV1 packets to dav1d and turns the pictures it returns into frames. The receive callback
 * drives the work: it takes a packet when no input is pending, offers the pending bytes to the
 * library, then asks for a picture, and repeats until a frame, an error or the end of the stream
 * comes out. The private state carries unsent input and the draining flag between calls, because
 * the library can refuse data while pictures wait to be collected. Init must have opened the
 * library before receive runs; flush drops pending input and clears draining so that decoding can
 * start again.
 */
#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/dav1d/dav1d_codecs.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/video_output.h"
#include "codec/packet/packet.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

namespace zm::detail {

namespace {

constexpr int MAX_THREADS = 256;

struct Dav1dState {
    Dav1dContext *dec;
    Dav1dData data; // input not yet taken by the library
    Packet *pkt;
    bool draining;
};

// Gives PIX_FMT_NONE for what has no case here, such as 12-bit video or 10-bit gray; output()
// turns that into an error.
int pixel_format(const Dav1dPictureParameters &p)
{
    if (p.bpc == 8) {
        switch (p.layout) {
        case DAV1D_PIXEL_LAYOUT_I400: return PIX_FMT_GRAY;
        case DAV1D_PIXEL_LAYOUT_I420: return PIX_FMT_YUV420P;
        case DAV1D_PIXEL_LAYOUT_I422: return PIX_FMT_YUV422P;
        case DAV1D_PIXEL_LAYOUT_I444: return PIX_FMT_YUV444P;
        }
    } else if (p.bpc == 10) {
        switch (p.layout) {
        case DAV1D_PIXEL_LAYOUT_I420: return PIX_FMT_YUV420P10LE;
        case DAV1D_PIXEL_LAYOUT_I422: return PIX_FMT_YUV422P10LE;
        case DAV1D_PIXEL_LAYOUT_I444: return PIX_FMT_YUV444P10LE;
        default: break;
        }
    }
    return PIX_FMT_NONE;
}

int libdav1d_init(CodecContext *ctx)
{
    auto *st = static_cast<Dav1dState *>(ctx->priv_data);
    st->pkt = packet_alloc();
    if (!st->pkt)
        return -ENOMEM;
    Dav1dSettings s;
    dav1d_default_settings(&s);
    // A request for 300 threads becomes 256; 0 lets dav1d choose the number itself.
    s.n_threads = ctx->threads > 0 ? std::min(ctx->threads, MAX_THREADS) : 0;
    s.logger.callback = nullptr; // errors come back as return codes
    if (dav1d_open(&st->dec, &s) < 0) {
        // Close and flush test this pointer, so a failed open has to leave it null.
        st->dec = nullptr;
        log_message(ctx, LOG_ERROR, "Unable to start the dav1d decoder\n");
        return ERR_EXTERNAL;
    }
    return 0;
}

// Takes the next packet as pending input; ERR_EOF starts draining.
int take_packet(CodecContext *ctx, Dav1dState *st)
{
    packet_unref(st->pkt);
    int ret = zm_decode_get_packet(ctx, st->pkt);
    if (ret == ERR_EOF) {
        // The end of input is not an error here: data stays empty and the caller goes on to
        // collect the pictures dav1d still holds.
        st->draining = true;
        return 0;
    }
    if (ret < 0)
        return ret;
    uint8_t *buf = dav1d_data_create(&st->data, size_t(st->pkt->size));
    if (!buf)
        return -ENOMEM;
    std::memcpy(buf, st->pkt->data, size_t(st->pkt->size));
    // dav1d carries these values through to the picture decoded from this data, where output()
    // reads them back.
    st->data.m.timestamp = st->pkt->pts;
    st->data.m.duration = st->pkt->duration;
    return 0;
}

int output(CodecContext *ctx, Frame *frame, Dav1dPicture *p)
{
    const int fmt = pixel_format(p->p);
    if (fmt == PIX_FMT_NONE) {
        log_message(ctx, LOG_ERROR, "Unsupported AV1 layout %d at %d bits\n", int(p->p.layout),
                    p->p.bpc);
        return ERR_PATCHWELCOME;
    }
    // dav1d keeps one stride for luma and one for both chroma planes, so stride[1] appears twice.
    const LibraryPicture pic = {p->p.w,
                                p->p.h,
                                fmt,
                                {static_cast<const uint8_t *>(p->data[0]),
                                 static_cast<const uint8_t *>(p->data[1]),
                                 static_cast<const uint8_t *>(p->data[2])},
                                {int(p->stride[0]), int(p->stride[1]), int(p->stride[1])}};
    int ret = video_output_picture(ctx, frame, pic);
    if (ret < 0)
        return ret;
    frame->pts = p->m.timestamp;
    frame->duration = p->m.duration;
    // A picture may come out well after its packet went in, so no packet dts is claimed;
    // guess_correct_pts then falls back on the pts.
    frame->pkt_dts = NOPTS;
    if (p->frame_hdr && p->frame_hdr->frame_type == DAV1D_FRAME_TYPE_KEY)
        frame->flags |= FRAME_FLAG_KEY;
    return 0;
}

int libdav1d_receive(CodecContext *ctx, Frame *frame)
{
    auto *st = static_cast<Dav1dState *>(ctx->priv_data);
    for (;;) {
        if (!st->data.sz && !st->draining) {
            int ret = take_packet(ctx, st);
            if (ret < 0)
                return ret;
        }
        if (st->data.sz) {
            // On success dav1d takes the data over and clears the struct, so sz becomes 0. EAGAIN
            // leaves it pending: a picture has to be fetched first, and the next round or call
            // offers the same data again.
            const int ret = dav1d_send_data(st->dec, &st->data);
            if (ret < 0 && ret != DAV1D_ERR(EAGAIN)) {
                dav1d_data_unref(&st->data);
                log_message(ctx, LOG_ERROR, "AV1 decoding error (%d)\n", ret);
                return ERR_INVALIDDATA;
            }
        }
        Dav1dPicture p = {};
        const int ret = dav1d_get_picture(st->dec, &p);
        if (ret == 0) {
            const int out = output(ctx, frame, &p);
            // The reference is dropped whether or not output() succeeded; otherwise the library's
            // picture would leak.
            dav1d_picture_unref(&p);
            return out;
        }
        if (ret != DAV1D_ERR(EAGAIN)) {
            log_message(ctx, LOG_ERROR, "AV1 decoding error (%d)\n", ret);
            return ERR_INVALIDDATA;
        }
        // EAGAIN from dav1d means the end only when no input is left to send; before that it just
        // asks for more data.
        if (st->draining && !st->data.sz)
            return ERR_EOF;
    }
}

int libdav1d_close(CodecContext *ctx)
{
    auto *st = static_cast<Dav1dState *>(ctx->priv_data);
    dav1d_data_unref(&st->data);
    if (st->dec)
        dav1d_close(&st->dec);
    packet_free(&st->pkt);
    return 0;
}

void libdav1d_flush(CodecContext *ctx)
{
    auto *st = static_cast<Dav1dState *>(ctx->priv_data);
    dav1d_data_unref(&st->data);
    if (st->dec)
        dav1d_flush(st->dec);
    st->draining = false;
}

constexpr Codec libdav1d_decoder_record()
{
    Codec c = library_decoder(MEDIA_TYPE_VIDEO, CODEC_ID_AV1, "libdav1d",
                              "dav1d AV1 decoder by VideoLAN", sizeof(Dav1dState),
                              {libdav1d_init, libdav1d_close, libdav1d_flush}, nullptr);
    c.capabilities |= CODEC_CAP_DELAY;
    // With SETS_FRAME_PROPS, zm_decode_get_packet keeps no copy of the packet's properties, so
    // output() has to set the timestamps.
    c.caps_internal |= CODEC_CAP_INTERNAL_SETS_FRAME_PROPS | CODEC_CAP_INTERNAL_AUTO_THREADS;
    c.cb_type = CODEC_CB_RECEIVE_FRAME;
    c.cb.receive_frame = libdav1d_receive;
    return c;
}

} // namespace

const Codec libdav1d_decoder = libdav1d_decoder_record();

} // namespace zm::detail

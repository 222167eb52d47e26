/*
 * Decodes FLAC packets by running libFLAC's callback-driven stream decoder one frame at a time.
 * libflac_decode points the shared state at the packet and the output frame, then libFLAC pulls
 * bytes through read_cb and delivers samples through write_cb. Callbacks cannot return pipeline
 * errors, so they leave them in the state's result for the calling function to pick up. If there
 * is extradata, init first feeds it through the same read path as a rebuilt stream header.
 */
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/xiph_channels.h"
#include "codec/flac/flac_codecs.h"
#include "codec/packet/packet.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"

namespace zm::detail {

namespace {

// Private context shared with the callbacks. The input pointer is borrowed and only valid while
// in_left is not 0, and out is only set during a decode call.
struct FlacDecoderState {
    FLAC__StreamDecoder *dec;
    CodecContext *ctx;
    // Bytes libFLAC reads from: the stream header at init, then one packet at a time.
    const uint8_t *in;
    size_t in_left;
    Frame *out; // the frame the current packet decodes into
    int result; // 0, or the error a callback met
    bool got_frame;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                      size_t *bytes, void *opaque)
{
    auto *st = static_cast<FlacDecoderState *>(opaque);
    const size_t n = std::min(*bytes, st->in_left);
    *bytes = n;
    // Running out of bytes means the end of the packet, but libFLAC knows only the end of a
    // stream. The flush after a failed decode takes it out of that state.
    if (n == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, st->in, n);
    st->in += n;
    st->in_left -= n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// The frame's layout and format become the context's; a change is a parameter change.
int take_frame_parameters(FlacDecoderState *st, const FLAC__FrameHeader &h)
{
    CodecContext *ctx = st->ctx;
    if (h.channels < 1 || h.channels > FLAC_MAX_CHANNELS || h.sample_rate == 0)
        return ERR_INVALIDDATA;
    // A layout that already has the right count and native order is kept; otherwise the mask for
    // that count replaces it.
    if (ctx->ch_layout.nb_channels != int(h.channels) ||
        ctx->ch_layout.order != CHANNEL_ORDER_NATIVE) {
        layout_uninit(&ctx->ch_layout);
        layout_from_mask(&ctx->ch_layout, xiph_channel_mask(int(h.channels)));
    }
    ctx->sample_rate = int(h.sample_rate);
    // Samples of up to 16 bits go out as S16 and deeper ones as S32, while bits_per_raw_sample
    // keeps the real depth.
    ctx->sample_fmt = h.bits_per_sample <= 16 ? SAMPLE_FMT_S16 : SAMPLE_FMT_S32;
    ctx->bits_per_raw_sample = int(h.bits_per_sample);
    return 0;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                        const FLAC__int32 *const buffer[], void *opaque)
{
    auto *st = static_cast<FlacDecoderState *>(opaque);
    if (!st->out || st->got_frame) // only one frame per packet is handed out
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const FLAC__FrameHeader &h = frame->header;
    int ret = take_frame_parameters(st, h);
    if (ret >= 0) {
        // The buffer is drawn for this block size, so the sample count and the context's format
        // must be set first.
        st->out->nb_samples = int(h.blocksize);
        ret = zm_get_buffer(st->ctx, st->out, 0);
    }
    if (ret < 0) {
        // libFLAC only learns that it must abort; the actual error code travels back through the
        // state.
        st->result = ret;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const int channels = int(h.channels);
    if (st->ctx->sample_fmt == SAMPLE_FMT_S16) {
        auto *dst = reinterpret_cast<int16_t *>(st->out->data[0]);
        // libFLAC delivers one array per channel and the output is interleaved. Samples are moved
        // to the top of the 16 bits: at 12 bits the shift is 4, so 5 becomes 80.
        for (uint32_t i = 0; i < h.blocksize; i++)
            for (int ch = 0; ch < channels; ch++)
                *dst++ = static_cast<int16_t>(buffer[ch][i] << (16 - h.bits_per_sample));
    } else {
        auto *dst = reinterpret_cast<int32_t *>(st->out->data[0]);
        // At 24 bits the shift is 8, so 1 becomes 256. Shifting as unsigned avoids a left shift of
        // a negative value, which was undefined before C++20.
        for (uint32_t i = 0; i < h.blocksize; i++)
            for (int ch = 0; ch < channels; ch++)
                *dst++ = static_cast<int32_t>(uint32_t(buffer[ch][i]) << (32 - h.bits_per_sample));
    }
    st->got_frame = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Metadata is ignored because the parameters are taken from each frame's own header.
void metadata_cb(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *, void *) {}

void error_cb(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus status, void *opaque)
{
    auto *st = static_cast<FlacDecoderState *>(opaque);
    log_message(st->ctx, LOG_ERROR, "FLAC decoding error: %s\n",
                FLAC__StreamDecoderErrorStatusString[status]);
    // The first error wins, so a failure recorded by write_cb is not replaced.
    if (!st->result)
        st->result = ERR_INVALIDDATA;
}

// Feeds the stream header made from the STREAMINFO extradata (with or without "fLaC").
int read_stream_header(CodecContext *ctx, FlacDecoderState *st)
{
    // Either the bare STREAMINFO or a stream header starting with it ("fLaC", block header).
    const uint8_t *info = ctx->extradata;
    const int size = ctx->extradata_size;
    // The mask drops the last-block flag, leaving block type 0, which is STREAMINFO. Data that
    // starts with "fLaC" but is too short or has another block first is refused rather than read
    // as a bare STREAMINFO.
    if (size >= 8 + FLAC_STREAMINFO_SIZE && std::memcmp(info, "fLaC", 4) == 0 &&
        (info[4] & 0x7F) == 0)
        info += 8;
    else if (size < FLAC_STREAMINFO_SIZE || std::memcmp(info, "fLaC", 4) == 0) {
        log_message(ctx, LOG_ERROR, "extradata of %d bytes is not a FLAC STREAMINFO\n", size);
        return ERR_INVALIDDATA;
    }
    // The block is marked last: libFLAC then waits for frames.
    std::vector<uint8_t> header = {'f', 'L', 'a', 'C', 0x80, 0, 0, FLAC_STREAMINFO_SIZE};
    header.insert(header.end(), info, info + FLAC_STREAMINFO_SIZE);
    st->in = header.data();
    st->in_left = header.size();
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(st->dec);
    // The header vector dies with this function, so read_cb must find no bytes left to copy from
    // it.
    st->in_left = 0;
    // A complete header leaves libFLAC looking for a frame; any other state means that it was not
    // accepted.
    if (!ok || st->result ||
        FLAC__stream_decoder_get_state(st->dec) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC) {
        log_message(ctx, LOG_ERROR, "Invalid FLAC stream header in extradata\n");
        return ERR_INVALIDDATA;
    }
    return 0;
}

int libflac_decode_init(CodecContext *ctx)
{
    auto *st = static_cast<FlacDecoderState *>(ctx->priv_data);
    st->ctx = ctx;
    st->dec = FLAC__stream_decoder_new();
    if (!st->dec)
        return -ENOMEM;
    // The MD5 in STREAMINFO covers the whole stream, so it could not match after a seek.
    FLAC__stream_decoder_set_md5_checking(st->dec, false);
    // The four null callbacks serve seeking, which packet input does not offer.
    if (FLAC__stream_decoder_init_stream(st->dec, read_cb, nullptr, nullptr, nullptr, nullptr,
                                         write_cb, metadata_cb, error_cb,
                                         st) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        log_message(ctx, LOG_ERROR, "Unable to start the FLAC decoder\n");
        return ERR_EXTERNAL;
    }
    // This is a first guess, with S16 when the depth is unknown; the first decoded frame header
    // replaces it.
    ctx->sample_fmt = ctx->bits_per_raw_sample > 16 ? SAMPLE_FMT_S32 : SAMPLE_FMT_S16;
    return ctx->extradata_size > 0 ? read_stream_header(ctx, st) : 0;
}

int libflac_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<FlacDecoderState *>(ctx->priv_data);
    st->in = pkt->data;
    st->in_left = size_t(pkt->size);
    st->out = frame;
    st->result = 0;
    st->got_frame = false;
    const bool ok = FLAC__stream_decoder_process_single(st->dec);
    // Without an output frame, write_cb ignores whatever libFLAC delivers outside this call.
    st->out = nullptr;
    st->in_left = 0;
    int ret = st->result;
    // libFLAC can report success without having delivered a frame, for instance at the end of the
    // input, and that counts as an invalid packet.
    if (!ret && (!ok || !st->got_frame))
        ret = ERR_INVALIDDATA;
    if (ret < 0) {
        // Back to searching for the next frame, so that later packets decode.
        FLAC__stream_decoder_flush(st->dec);
        // write_cb may already have drawn a buffer before the error appeared.
        frame_unref(frame);
        if (ret == ERR_INVALIDDATA)
            log_message(ctx, LOG_ERROR, "Invalid FLAC packet of %d bytes\n", pkt->size);
        return ret;
    }
    *got_frame = 1;
    return pkt->size;
}

int libflac_decode_close(CodecContext *ctx)
{
    auto *st = static_cast<FlacDecoderState *>(ctx->priv_data);
    // Close also runs after a failed init, when there may be no decoder.
    if (st->dec)
        FLAC__stream_decoder_delete(st->dec);
    st->dec = nullptr;
    return 0;
}

void libflac_decode_flush(CodecContext *ctx)
{
    auto *st = static_cast<FlacDecoderState *>(ctx->priv_data);
    if (st->dec)
        FLAC__stream_decoder_flush(st->dec);
}

constexpr Codec libflac_decoder_record()
{
    Codec c = library_decoder(
        MEDIA_TYPE_AUDIO, CODEC_ID_FLAC, "libflac", "libFLAC FLAC", sizeof(FlacDecoderState),
        {libflac_decode_init, libflac_decode_close, libflac_decode_flush}, libflac_decode);
    // The channel layout comes from the stream: take_frame_parameters sets it.
    c.capabilities |= CODEC_CAP_CHANNEL_CONF;
    return c;
}

} // namespace

const Codec libflac_decoder = libflac_decoder_record();

} // namespace zm::detail

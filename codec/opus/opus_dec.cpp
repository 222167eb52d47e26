/*
 * Decodes Opus packets to interleaved float samples at 48 kHz. Init takes the channel count,
 * stream layout, gain and priming from the Opus header in extradata, or assumes a single mono or
 * stereo stream when there is none. It then overwrites the context's layout, rate and sample
 * format with what the library will deliver. Each packet is measured first, so that the frame
 * buffer has the right size before the library writes into it.
 */
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <cerrno>
#include <cmath>

#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/external/library_record.h"
#include "codec/external/vorbis_order.h"
#include "codec/external/xiph_channels.h"
#include "codec/opus/opus_codecs.h"
#include "codec/opus/opus_header.h"
#include "codec/packet/packet.h"
#include "util/audio/sample_format.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/media_type.h"

namespace zm::detail {

namespace {

constexpr int OPUS_RATE = 48000;
constexpr int MAX_FRAME_SAMPLES = 5760; // 120 ms at 48 kHz

struct OpusDecoderState {
    OpusMSDecoder *dec;
};

// The channel count and mapping to decode with: the header's, or mono/stereo from the context.
int decoder_setup(CodecContext *ctx, OpusHead *head)
{
    // A header takes precedence over the channel count in the context.
    if (ctx->extradata_size > 0) {
        int ret = opus_head_parse(ctx->extradata, ctx->extradata_size, head);
        if (ret == ERR_PATCHWELCOME) {
            log_message(ctx, LOG_ERROR,
                        "Opus mapping family %d with %d channels is not supported\n", head->family,
                        head->channels);
            return ERR_PATCHWELCOME;
        }
        if (ret < 0)
            log_message(ctx, LOG_ERROR, "Invalid Opus header in extradata\n");
        return ret;
    }
    // An unset count is taken as stereo. Above two channels the split into streams cannot be
    // guessed, so a header is required.
    const int channels = ctx->ch_layout.nb_channels ? ctx->ch_layout.nb_channels : 2;
    if (channels > 2) {
        log_message(ctx, LOG_ERROR, "%d channels need an Opus header in extradata\n", channels);
        return -EINVAL;
    }
    *head = {};
    head->channels = channels;
    head->streams = 1;
    // Mono is one uncoupled stream (coupled 0), stereo one coupled stream (coupled 1). The reset
    // above already gives family 0, mapping[0] = 0, no gain and no priming.
    head->coupled = channels - 1;
    head->mapping[1] = 1;
    return 0;
}

int libopus_decode_init(CodecContext *ctx)
{
    auto *st = static_cast<OpusDecoderState *>(ctx->priv_data);
    OpusHead head;
    int ret = decoder_setup(ctx, &head);
    if (ret < 0)
        return ret;
    int err = OPUS_OK;
    // Family 1 decodes in Vorbis order: the mapping is permuted so that the library writes our
    // native order straight away.
    uint8_t mapping[OPUS_MAX_CHANNELS];
    // The entry for native channel ch is looked up at its Vorbis position. With 3 channels, Vorbis
    // has left, centre, right and the native order is left, right, centre, so output 1 (right)
    // takes head.mapping[2].
    for (int ch = 0; ch < head.channels; ch++)
        mapping[ch] = head.family == 1 ? head.mapping[vorbis_channel_of(head.channels, ch)]
                                       : head.mapping[ch];
    st->dec = opus_multistream_decoder_create(OPUS_RATE, head.channels, head.streams, head.coupled,
                                              mapping, &err);
    if (!st->dec) {
        log_message(ctx, LOG_ERROR, "Unable to create the Opus decoder: %s\n", opus_strerror(err));
        // Apart from lack of memory, a refusal is put down to the stream's channel setup.
        return err == OPUS_ALLOC_FAIL ? -ENOMEM : ERR_INVALIDDATA;
    }
    // The gain is in 1/256 dB, so 256 means +1 dB; the library applies it while decoding.
    if (head.gain_q8)
        opus_multistream_decoder_ctl(st->dec, OPUS_SET_GAIN(head.gain_q8));
    // The old layout is released before the one that matches the decoder's real output replaces
    // it.
    layout_uninit(&ctx->ch_layout);
    if (head.family == 1)
        layout_from_mask(&ctx->ch_layout, xiph_channel_mask(head.channels));
    else
        layout_default(&ctx->ch_layout, head.channels);
    ctx->sample_rate = OPUS_RATE;
    ctx->sample_fmt = SAMPLE_FMT_FLT;
    // The pipeline drops the priming; packets' Skip Samples side data overrides it.
    if (ctx->delay <= 0)
        ctx->delay = head.pre_skip;
    return 0;
}

int libopus_decode(CodecContext *ctx, Frame *frame, int *got_frame, Packet *pkt)
{
    auto *st = static_cast<OpusDecoderState *>(ctx->priv_data);
    // Reads the length from the packet's own header without decoding: a 20 ms packet gives 960
    // samples per channel. A negative result is an error code, caught by the same test as zero.
    const int samples = opus_packet_get_nb_samples(pkt->data, pkt->size, OPUS_RATE);
    if (samples <= 0 || samples > MAX_FRAME_SAMPLES) {
        log_message(ctx, LOG_ERROR, "Invalid Opus packet\n");
        return ERR_INVALIDDATA;
    }
    frame->nb_samples = samples;
    int ret = zm_get_buffer(ctx, frame, 0);
    if (ret < 0)
        return ret;
    // The final 0 asks for normal decoding, not for the error correction data of a lost packet.
    const int decoded = opus_multistream_decode_float(
        st->dec, pkt->data, pkt->size, reinterpret_cast<float *>(frame->data[0]), samples, 0);
    if (decoded < 0) {
        log_message(ctx, LOG_ERROR, "Decoding error: %s\n", opus_strerror(decoded));
        // Gives back the buffer obtained above, so a failed call leaves no samples in the frame.
        frame_unref(frame);
        return ERR_INVALIDDATA;
    }
    frame->nb_samples = decoded;
    *got_frame = 1;
    return pkt->size;
}

int libopus_decode_close(CodecContext *ctx)
{
    auto *st = static_cast<OpusDecoderState *>(ctx->priv_data);
    opus_multistream_decoder_destroy(st->dec);
    st->dec = nullptr;
    return 0;
}

// After a seek the next packet does not follow the last one, so the prediction history is cleared
// while the decoder itself is kept.
void libopus_decode_flush(CodecContext *ctx)
{
    auto *st = static_cast<OpusDecoderState *>(ctx->priv_data);
    if (st->dec)
        opus_multistream_decoder_ctl(st->dec, OPUS_RESET_STATE);
}

constexpr Codec libopus_decoder_record()
{
    Codec c = library_decoder(
        MEDIA_TYPE_AUDIO, CODEC_ID_OPUS, "libopus", "libopus Opus", sizeof(OpusDecoderState),
        {libopus_decode_init, libopus_decode_close, libopus_decode_flush}, libopus_decode);
    // Init replaces the context's channel layout and sample rate with its own.
    c.capabilities |= CODEC_CAP_CHANNEL_CONF;
    return c;
}

} // namespace

const Codec libopus_decoder = libopus_decoder_record();

} // namespace zm::detail

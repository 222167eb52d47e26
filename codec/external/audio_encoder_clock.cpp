/*
 * Derives an encoder's packet timing from sample counts rather than from per-frame timestamps.
 * audio_clock_input adds up what goes into the library, audio_clock_stamp adds up what comes out,
 * and the difference tells audio_clock_owes whether draining must go on. Only the first frame's
 * pts is used, as the origin. The clock must be initialised first, and input recorded before the
 * packets covering it are stamped, since the end trimming compares the two totals.
 */
#include "codec/external/audio_encoder_clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/codec_context.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "util/frame.h"
#include "util/log.h"
#include "util/timestamp.h"

namespace zm::detail {

void audio_clock_init(AudioEncoderClock *clock, int padding, int decoded_rate)
{
    *clock = {};
    clock->first_pts = NOPTS;
    clock->padding = padding;
    clock->decoded_rate = decoded_rate;
}

void audio_clock_input(AudioEncoderClock *clock, const Frame *frame, int nb_samples)
{
    // Only the first frame sets the origin; if it has no pts, the stream starts at 0.
    if (clock->first_pts == NOPTS && frame)
        clock->first_pts = frame->pts == NOPTS ? 0 : frame->pts;
    clock->samples_in += nb_samples;
}

bool audio_clock_owes(const AudioEncoderClock *clock)
{
    return clock->samples_out < clock->samples_in + clock->padding;
}

namespace {

int64_t to_decoded(const CodecContext *ctx, const AudioEncoderClock *clock, int64_t samples)
{
    if (!clock->decoded_rate || clock->decoded_rate == ctx->sample_rate)
        return samples;
    return rescale(samples, clock->decoded_rate, ctx->sample_rate);
}

} // namespace

int audio_clock_stamp(CodecContext *ctx, AudioEncoderClock *clock, Packet *pkt, int nb_samples)
{
    const Rational rate_tb = make_q(1, ctx->sample_rate);
    const int64_t start = clock->first_pts == NOPTS ? 0 : clock->first_pts;
    // Priming lies before the first real sample: with padding 312, the first packet's pts is 312
    // samples before the origin.
    pkt->pts = start + rescale_q(clock->samples_out - clock->padding, rate_tb, ctx->time_base);
    pkt->dts = pkt->pts;
    pkt->duration = rescale_q(nb_samples, rate_tb, ctx->time_base);

    const int64_t wanted_end = clock->samples_in + clock->padding;
    const int64_t end = clock->samples_out + nb_samples;
    int64_t skip = 0, discard = 0;
    if (!clock->skip_written && clock->padding > 0)
        skip = clock->padding;
    // With 1000 samples in, no padding and packets of 960, the second ends at 1920 and discards
    // 920. The max() limits the count to this packet's own samples when earlier packets already
    // passed the wanted end.
    if (end > wanted_end)
        discard = std::min<int64_t>(end - std::max(wanted_end, clock->samples_out), nb_samples);
    clock->skip_written = true;
    clock->samples_out = end;
    if (!skip && !discard)
        return 0;
    uint8_t *sd = packet_new_side_data(pkt, PKT_DATA_SKIP_SAMPLES, SKIP_SAMPLES_SIZE);
    if (!sd)
        return -ENOMEM;
    SkipSamples s{};
    // Side data counts samples at the decoder's output rate, so both counts are converted from the
    // input rate.
    s.skip_start = static_cast<uint32_t>(to_decoded(ctx, clock, skip));
    s.discard_end = static_cast<uint32_t>(to_decoded(ctx, clock, discard));
    skip_samples_write(sd, s);
    return 0;
}

int audio_frame_check(CodecContext *ctx, const Frame *frame)
{
    if (frame->format != ctx->sample_fmt ||
        frame->ch_layout.nb_channels != ctx->ch_layout.nb_channels || frame->nb_samples <= 0 ||
        (ctx->frame_size > 0 && frame->nb_samples > ctx->frame_size) || !frame->extended_data ||
        !frame->extended_data[0]) {
        log_message(ctx, LOG_ERROR, "Frame does not match the encoder's parameters\n");
        return -EINVAL;
    }
    return 0;
}

int audio_clock_emit(CodecContext *ctx, AudioEncoderClock *clock, Packet *pkt, const uint8_t *data,
                     int64_t size, int nb_samples)
{
    int ret = zm_get_encode_buffer(ctx, pkt, size, 0);
    if (ret < 0)
        return ret;
    std::memcpy(pkt->data, data, size_t(size));
    // The payload is already attached by now, so a failed stamp must release it.
    if ((ret = audio_clock_stamp(ctx, clock, pkt, nb_samples)) < 0)
        packet_unref(pkt);
    return ret;
}

} // namespace zm::detail

#include "codec/external/audio_encoder_clock.h"

#include <algorithm>
#include <cerrno>

#include "codec/codec_context.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "util/frame.h"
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
    pkt->pts = start + rescale_q(clock->samples_out - clock->padding, rate_tb, ctx->time_base);
    pkt->dts = pkt->pts;
    pkt->duration = rescale_q(nb_samples, rate_tb, ctx->time_base);

    const int64_t wanted_end = clock->samples_in + clock->padding;
    const int64_t end = clock->samples_out + nb_samples;
    int64_t skip = 0, discard = 0;
    if (!clock->skip_written && clock->padding > 0)
        skip = clock->padding;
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
    s.skip_start = static_cast<uint32_t>(to_decoded(ctx, clock, skip));
    s.discard_end = static_cast<uint32_t>(to_decoded(ctx, clock, discard));
    skip_samples_write(sd, s);
    return 0;
}

} // namespace zm::detail

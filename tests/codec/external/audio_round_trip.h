// Audio through an encoder record and a decoder record with the real pipelines (send/receive,
// padding, Skip Samples), for the tests of the codecs over libraries.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/decode/decode.h"
#include "codec/encode/encode.h"
#include "codec/packet/packet.h"
#include "tests/support/codec_objects.h"
#include "util/audio/channel_layout.h"
#include "util/audio/sample_format.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/frame.h"
#include "util/mem.h"
#include "util/timestamp.h"

namespace zm::test {

// Two tones per channel, interleaved, at 0.4 peak: easy for perceptual coders yet not trivial.
inline std::vector<float> test_tone(int rate, int channels, int samples)
{
    // The size_t cast comes first so that the product is formed in size_t and not in int.
    std::vector<float> out(size_t(samples) * channels);
    for (int i = 0; i < samples; i++)
        for (int ch = 0; ch < channels; ch++) {
            const double t = double(i) / rate;
            // The first tone is 440 Hz on channel 0, 550 Hz on channel 1 and so on, while the 1250
            // Hz one is shared, so swapped channels change the samples. The amplitudes 0.25 and
            // 0.15 add up to the 0.4 peak.
            out[size_t(i) * channels + ch] =
                float(0.25 * std::sin(2 * M_PI * (440.0 + 110 * ch) * t) +
                      0.15 * std::sin(2 * M_PI * 1250.0 * t));
        }
    return out;
}

// Reads one sample scaled to full range +-1. Planar formats keep a plane per channel and are
// indexed by i alone; packed ones hold all channels in plane 0, so sample 3 of channel 1 in stereo
// is element 3 * 2 + 1 = 7.
inline double sample_at(const Frame *f, int fmt, int channels, int i, int ch)
{
    const bool planar = sample_fmt_is_planar(fmt);
    const int idx = planar ? i : i * channels + ch;
    const uint8_t *p = f->extended_data[planar ? ch : 0];
    // The planar flag is already dealt with in p and idx, so one case here serves both variants of
    // a sample type.
    switch (packed_sample_fmt(fmt)) {
    case SAMPLE_FMT_S16: return reinterpret_cast<const int16_t *>(p)[idx] / 32768.0;
    case SAMPLE_FMT_S32: return reinterpret_cast<const int32_t *>(p)[idx] / 2147483648.0;
    case SAMPLE_FMT_FLT: return reinterpret_cast<const float *>(p)[idx];
    default: ADD_FAILURE() << "sample format " << fmt; return 0;
    }
}

// The inverse of sample_at, with the same plane and index rules; the frame's buffers must be
// allocated before the call.
inline void put_sample(Frame *f, int fmt, int channels, int i, int ch, double v)
{
    const bool planar = sample_fmt_is_planar(fmt);
    const int idx = planar ? i : i * channels + ch;
    uint8_t *p = f->extended_data[planar ? ch : 0];
    // The upper limit is one 16-bit step below 1.0, since 1.0 * 32768 would not fit int16_t. It
    // holds for the other formats too, so a float sample of 1.0 is stored as 0.99997.
    v = std::fmax(-1.0, std::fmin(v, 32767.0 / 32768));
    switch (packed_sample_fmt(fmt)) {
    case SAMPLE_FMT_S16:
        reinterpret_cast<int16_t *>(p)[idx] = int16_t(std::lround(v * 32768));
        break;
    case SAMPLE_FMT_S32:
        // The clamp above makes the largest value here 32767 * 65536 = 2147418112, and -1.0
        // becomes exactly INT32_MIN.
        reinterpret_cast<int32_t *>(p)[idx] =
            int32_t(std::min<long long>(std::llround(v * 2147483648.0), INT32_MAX));
        break;
    case SAMPLE_FMT_FLT: reinterpret_cast<float *>(p)[idx] = float(v); break;
    default: ADD_FAILURE() << "sample format " << fmt;
    }
}

// The result of encode_audio. After a failed open just open_result is set and the rest keeps these
// defaults; the other numbers are copied from the context once it is open.
struct EncodedAudio {
    int open_result = 0;
    std::vector<PacketPtr> packets;
    std::vector<uint8_t> extradata;
    int initial_padding = 0;
    // 0 when the encoder takes frames of any size.
    int frame_size = 0;
    int bits_per_raw_sample = 0;
};

// Some tests fill this by position, so a new field belongs at the end and the order must stay.
struct AudioSettings {
    int rate = 48000;
    int channels = 2;
    int sample_fmt = SAMPLE_FMT_FLT;
    int chunk = 0; // samples per frame sent when the encoder takes any size (0: 1000)
    int bits_per_raw_sample = 0;
    const char *options = nullptr; // "key=value:key=value" for codec_open
    uint64_t layout_mask = 0;      // the channels' layout; 0: the default one of their count
};

// Used for the context and for each frame, so that both carry the same layout. With a mask,
// s.channels is not looked at here, yet the sample loops index by it, so the mask must name that
// many channels.
inline void set_test_layout(ChannelLayout *layout, const AudioSettings &s)
{
    if (s.layout_mask)
        layout_from_mask(layout, s.layout_mask);
    else
        layout_default(layout, s.channels);
}

// Opens the encoder, feeds it the interleaved samples chunk by chunk, taking out the ready packets
// after each one, and ends with a flush. Failures after the open are reported through gtest and
// not in the result.
inline EncodedAudio encode_audio(const Codec *codec, const AudioSettings &s,
                                 const std::vector<float> &samples)
{
    EncodedAudio out;
    ContextPtr ctx(codec_context_alloc(codec));
    set_test_layout(&ctx->ch_layout, s);
    ctx->sample_rate = s.rate;
    ctx->sample_fmt = s.sample_fmt;
    // One tick is one sample, so pts and packet durations count samples.
    ctx->time_base = Rational{1, s.rate};
    ctx->bits_per_raw_sample = s.bits_per_raw_sample;
    Dictionary *opts = nullptr;
    if (s.options)
        dict_parse_string(&opts, s.options, "=", ":", 0);
    out.open_result = codec_open(ctx.get(), codec, &opts);
    // Freed before the result is looked at, so that a failed open does not leak the dictionary.
    dict_free(&opts);
    if (out.open_result < 0)
        return out;
    out.initial_padding = ctx->initial_padding;
    out.frame_size = ctx->frame_size;
    out.bits_per_raw_sample = ctx->bits_per_raw_sample;
    out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);

    const int total = int(samples.size() / s.channels);
    // A frame size set by the encoder wins over the caller's chunk. With 1152 and 10007 samples,
    // eight full frames go in and the last one has 10007 - 9216 = 791.
    const int chunk = ctx->frame_size ? ctx->frame_size : (s.chunk ? s.chunk : 1000);
    // Takes packets until the encoder wants more input or has ended. The ASSERT inside leaves just
    // this lambda, which it may do because the lambda returns void; encode_audio returns a value
    // and so has to use EXPECT.
    auto drain = [&] {
        for (;;) {
            PacketPtr pkt(packet_alloc());
            int ret = encode_receive_packet(ctx.get(), pkt.get());
            if (ret == -EAGAIN || ret == ERR_EOF)
                return;
            ASSERT_EQ(ret, 0);
            out.packets.push_back(std::move(pkt));
        }
    };
    for (int at = 0; at < total; at += chunk) {
        FramePtr f(frame_alloc());
        f->nb_samples = std::min(chunk, total - at);
        f->format = s.sample_fmt;
        f->sample_rate = s.rate;
        f->pts = at;
        set_test_layout(&f->ch_layout, s);
        EXPECT_EQ(frame_get_buffer(f.get(), 32), 0);
        for (int i = 0; i < f->nb_samples; i++)
            for (int ch = 0; ch < s.channels; ch++)
                put_sample(f.get(), s.sample_fmt, s.channels, i, ch,
                           samples[size_t(at + i) * s.channels + ch]);
        EXPECT_EQ(encode_send_frame(ctx.get(), f.get()), 0);
        drain();
    }
    // A null frame marks the end of input; the drain after it collects what the encoder still held
    // back.
    EXPECT_EQ(encode_send_frame(ctx.get(), nullptr), 0);
    drain();
    return out;
}

// The result of decode_audio. The rate and channels are those of the latest frame, not those asked
// for, so tests can check what the decoder reported.
struct DecodedAudio {
    int open_result = 0;
    int error = 0;              // the first error a packet or frame gave
    std::vector<float> samples; // interleaved
    int64_t first_pts = NOPTS;
    int rate = 0;
    int channels = 0;
    int frames = 0;
};

// Feeds the packets through a fresh decoder and gathers the output as interleaved floats. A rate
// or channel count of 0 means the caller doesn't tell the decoder, which then has to find it in
// the extradata or the packets.
inline DecodedAudio decode_audio(const Codec *codec, const std::vector<uint8_t> &extradata,
                                 const std::vector<PacketPtr> &packets, int rate, int channels,
                                 int delay = 0)
{
    DecodedAudio out;
    ContextPtr ctx(codec_context_alloc(codec));
    if (channels)
        layout_default(&ctx->ch_layout, channels);
    ctx->sample_rate = rate;
    // The fallback keeps the denominator from being 0 when no rate is given.
    ctx->pkt_timebase = Rational{1, rate ? rate : 48000};
    ctx->delay = delay;
    if (!extradata.empty()) {
        // The allocation is PACKET_PADDING zeroed bytes longer than the data, for readers that run
        // past the end; extradata_size leaves them out.
        ctx->extradata = static_cast<uint8_t *>(mem_allocz(extradata.size() + PACKET_PADDING));
        std::memcpy(ctx->extradata, extradata.data(), extradata.size());
        ctx->extradata_size = int(extradata.size());
    }
    out.open_result = codec_open(ctx.get(), codec, nullptr);
    if (out.open_result < 0)
        return out;
    FramePtr f(frame_alloc());
    // Empties the decoder into `out`, reusing one frame. An error ends this call but not the
    // decoding: the next packet is still sent, and `out.error` keeps the first code seen.
    auto receive = [&] {
        for (;;) {
            int ret = decode_receive_frame(ctx.get(), f.get());
            if (ret == -EAGAIN || ret == ERR_EOF)
                return;
            if (ret < 0) {
                out.error = out.error ? out.error : ret;
                return;
            }
            if (out.first_pts == NOPTS)
                out.first_pts = f->pts;
            out.frames++;
            out.rate = f->sample_rate;
            out.channels = f->ch_layout.nb_channels;
            for (int i = 0; i < f->nb_samples; i++)
                for (int ch = 0; ch < out.channels; ch++)
                    out.samples.push_back(
                        float(sample_at(f.get(), f->format, out.channels, i, ch)));
            frame_unref(f.get());
        }
    };
    for (const PacketPtr &pkt : packets) {
        int ret = decode_send_packet(ctx.get(), pkt.get());
        if (ret < 0 && ret != -EAGAIN)
            out.error = out.error ? out.error : ret;
        receive();
        // -EAGAIN means the packet was not taken because output was waiting. That has now been
        // received, so the same packet is sent once more.
        if (ret == -EAGAIN) {
            decode_send_packet(ctx.get(), pkt.get());
            receive();
        }
    }
    decode_send_packet(ctx.get(), nullptr);
    receive();
    return out;
}

// 16-bit little-endian samples, as peer tools read and write them.
inline std::vector<uint8_t> s16_bytes(const std::vector<float> &samples)
{
    std::vector<uint8_t> raw(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); i++) {
        // Rounding comes before the clamp, so 1.0 gives 32768 and is then held at 32767, while
        // -1.0 gives -32768 unchanged.
        const double v = std::fmax(-32768.0, std::fmin(std::round(samples[i] * 32768.0), 32767.0));
        const int16_t s = int16_t(v);
        std::memcpy(&raw[i * 2], &s, 2);
    }
    return raw;
}

// The inverse of s16_bytes. Each 16-bit value over 32768 is exact in a float, and an odd last byte
// is dropped.
inline std::vector<float> floats_from_s16(const std::vector<uint8_t> &raw)
{
    std::vector<float> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); i++) {
        int16_t v;
        std::memcpy(&v, &raw[i * 2], 2);
        out[i] = float(v / 32768.0);
    }
    return out;
}

// Copies the bytes into a packet of its own, so the vector may go away afterwards; tests use it to
// feed damaged or foreign data.
inline PacketPtr packet_with(const std::vector<uint8_t> &bytes)
{
    PacketPtr pkt(packet_alloc());
    EXPECT_EQ(packet_new(pkt.get(), int(bytes.size())), 0);
    if (!bytes.empty())
        std::memcpy(pkt->data, bytes.data(), bytes.size());
    return pkt;
}

// Signal-to-noise ratio in dB of `got` against `ref` (both interleaved), over the shorter one.
inline double snr_db(const std::vector<float> &ref, const std::vector<float> &got)
{
    const size_t n = std::min(ref.size(), got.size());
    double sig = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        sig += double(ref[i]) * ref[i];
        noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    // Equal signals would divide by zero, so they give a fixed 200. Empty input does too, which is
    // why callers compare the lengths as well. A noise power of 1/100 of the signal gives 20 dB.
    return noise == 0 ? 200.0 : 10 * std::log10(sig / noise);
}

// A lossy codec pair: the tone comes back as long as it went in (priming and padding dropped
// through Skip Samples), starting at pts 0, with packet timestamps running on from minus the
// priming, and within `min_snr`. Returns what the encoder gave for further checks.
struct LossyCase {
    int rate, channels, sample_fmt;
    const char *options;
    double min_snr;
    uint64_t layout_mask = 0;
};

inline EncodedAudio check_lossy_round_trip(const Codec *encoder, const Codec *decoder,
                                           const LossyCase &c, int total, int decoded_rate)
{
    SCOPED_TRACE(c.options);
    const std::vector<float> tone = test_tone(c.rate, c.channels, total);
    AudioSettings s;
    s.rate = c.rate;
    s.channels = c.channels;
    s.sample_fmt = c.sample_fmt;
    s.options = c.options;
    s.layout_mask = c.layout_mask;
    EncodedAudio enc = encode_audio(encoder, s, tone);
    EXPECT_EQ(enc.open_result, 0);
    // Without packets the front() below would be undefined, so the check ends here.
    if (enc.open_result < 0 || enc.packets.empty()) {
        ADD_FAILURE() << "nothing encoded";
        return enc;
    }
    EXPECT_EQ(enc.packets.front()->pts, -enc.initial_padding);
    // No gaps or overlaps: with a priming of 312 and packets of 960 samples, the pts run -312,
    // 648, 1608.
    for (size_t i = 1; i < enc.packets.size(); i++)
        EXPECT_EQ(enc.packets[i]->pts, enc.packets[i - 1]->pts + enc.packets[i - 1]->duration);
    // The channel count is passed as 0, so the one checked below comes from the stream itself.
    DecodedAudio dec = decode_audio(decoder, enc.extradata, enc.packets, decoded_rate, 0);
    EXPECT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.rate, decoded_rate);
    EXPECT_EQ(dec.channels, c.channels);
    EXPECT_EQ(dec.first_pts, 0);
    // snr_db compares just the shorter length, so missing or surplus samples have to be caught
    // here.
    EXPECT_EQ(dec.samples.size(), tone.size());
    EXPECT_GT(snr_db(tone, dec.samples), c.min_snr);
    return enc;
}

} // namespace zm::test

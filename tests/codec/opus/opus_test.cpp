#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/external/xiph_channels.h"
#include "codec/opus/opus_header.h"
#include "codec/packet/packet_side_data.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/ogg_packets.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "tests/support/tone_power.h"

namespace {

using namespace zm::test;

const Codec *opus_encoder()
{
    return find_encoder_by_name("libopus");
}
const Codec *opus_decoder()
{
    return find_decoder_by_name("libopus");
}

TEST(LibOpus, RoundTripKeepsLengthTimingAndSound)
{
    const LossyCase cases[] = {
        {48000, 2, SAMPLE_FMT_FLT, "b=128000", 15},
        {48000, 1, SAMPLE_FMT_S16, "b=96000:frame_duration=10:application=lowdelay", 12},
        {48000, 2, SAMPLE_FMT_FLT, "b=128000:frame_duration=60:vbr=off", 15},
    };
    for (const LossyCase &c : cases) {
        SCOPED_TRACE(c.options);
        // Not a multiple of any frame size: the last frame is short.
        const int total = 12345;
        EncodedAudio enc = check_lossy_round_trip(opus_encoder(), opus_decoder(), c, total, 48000);
        ASSERT_EQ(enc.extradata.size(), size_t(zm::detail::OPUS_HEAD_SIZE));
        zm::detail::OpusHead head;
        ASSERT_EQ(
            zm::detail::opus_head_parse(enc.extradata.data(), int(enc.extradata.size()), &head), 0);
        EXPECT_EQ(head.channels, c.channels);
        EXPECT_EQ(head.pre_skip, enc.initial_padding);
        EXPECT_GT(enc.initial_padding, 0);

        // The priming and the end padding are marked on the first and the last packet.
        ASSERT_FALSE(enc.packets.empty());
        SkipSamples first{}, last{};
        size_t size = 0;
        const uint8_t *sd =
            packet_get_side_data(enc.packets.front().get(), PKT_DATA_SKIP_SAMPLES, &size);
        ASSERT_TRUE(sd);
        ASSERT_EQ(skip_samples_read(sd, size, &first), 0);
        EXPECT_EQ(int(first.skip_start), enc.initial_padding);
        sd = packet_get_side_data(enc.packets.back().get(), PKT_DATA_SKIP_SAMPLES, &size);
        ASSERT_TRUE(sd);
        ASSERT_EQ(skip_samples_read(sd, size, &last), 0);
        const int64_t coded = enc.packets.back()->pts + enc.packets.back()->duration;
        EXPECT_EQ(int64_t(last.discard_end), coded - total);
    }
}

TEST(LibOpus, RefusesWhatItCannotDo)
{
    AudioSettings s;
    const std::vector<float> tone = test_tone(48000, 2, 960);
    const struct {
        const char *what;
        AudioSettings s;
        int expected;
    } cases[] = {
        {"frame duration", {48000, 2, SAMPLE_FMT_FLT, 0, 0, "frame_duration=7"}, -EINVAL},
        {"sample rate", {44100, 2, SAMPLE_FMT_FLT, 0, 0, nullptr}, -EINVAL},
        {"planar samples", {48000, 2, SAMPLE_FMT_FLTP, 0, 0, nullptr}, -EINVAL},
        {"channels", {48000, 9, SAMPLE_FMT_FLT, 0, 0, nullptr}, -EINVAL},
        {"bit rate", {48000, 2, SAMPLE_FMT_FLT, 0, 0, "b=100"}, -EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EncodedAudio enc = encode_audio(opus_encoder(), c.s, tone);
        EXPECT_EQ(enc.open_result, c.expected);
    }
}

TEST(LibOpus, DecoderRejectsBadHeadersAndPackets)
{
    // A stream header for 6 channels of a family we do not map, a short one, a wrong magic.
    zm::detail::OpusHead stereo{};
    stereo.channels = 2;
    stereo.pre_skip = 312;
    stereo.input_rate = 48000;
    std::vector<uint8_t> head(zm::detail::OPUS_HEAD_MAX_SIZE);
    head.resize(size_t(zm::detail::opus_head_write(head.data(), stereo)));
    std::vector<uint8_t> surround = head;
    surround[9] = 6;
    surround[18] = 2;
    std::vector<uint8_t> shortened(head.begin(), head.begin() + 10);
    std::vector<uint8_t> magic = head;
    magic[0] = 'X';
    std::vector<PacketPtr> none;
    EXPECT_EQ(decode_audio(opus_decoder(), surround, none, 0, 0).open_result, ERR_PATCHWELCOME);
    EXPECT_EQ(decode_audio(opus_decoder(), shortened, none, 0, 0).open_result, ERR_INVALIDDATA);
    EXPECT_EQ(decode_audio(opus_decoder(), magic, none, 0, 0).open_result, ERR_INVALIDDATA);

    // Garbage packets: an error, never a crash; the decoder carries on with good ones after.
    std::vector<PacketPtr> packets;
    for (const std::vector<uint8_t> &bytes :
         std::vector<std::vector<uint8_t>>{{0xFF, 0xFF, 0xFF}, {0x03}, {}})
        packets.push_back(packet_with(bytes));
    DecodedAudio dec = decode_audio(opus_decoder(), head, packets, 0, 0);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, ERR_INVALIDDATA);
}

// opusenc codes a tone; our decoder and opusdec (both floating point, no dither) must agree
// sample for sample after the pre-skip.
TEST(LibOpus, DecodesOpusencStreamsAsOpusdecDoes)
{
    if (!zm_test::have_program("opusenc") || !zm_test::have_program("opusdec"))
        GTEST_SKIP() << "opus-tools (opusenc, opusdec) is not installed";
    TempDir dir;
    const int total = 9000;
    const std::vector<float> tone = test_tone(48000, 2, total);
    write_file(dir.file("in.raw"), s16_bytes(tone));
    int status = 0;
    zm_test::run_command("opusenc --quiet --raw --raw-rate 48000 --raw-chan 2 --bitrate 96 " +
                             dir.file("in.raw") + " " + dir.file("t.opus") +
                             " && opusdec --quiet --float " + dir.file("t.opus") + " " +
                             dir.file("peer.raw"),
                         &status);
    ASSERT_EQ(status, 0);
    const OggStream ogg = ogg_packets(read_file(dir.file("t.opus")));
    ASSERT_TRUE(ogg.valid);
    ASSERT_GT(ogg.packets.size(), 2u); // OpusHead, OpusTags, audio
    std::vector<PacketPtr> packets;
    for (size_t i = 2; i < ogg.packets.size(); i++)
        packets.push_back(packet_with(ogg.packets[i]));
    DecodedAudio dec = decode_audio(opus_decoder(), ogg.packets[0], packets, 0, 0);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    const std::vector<uint8_t> peer_bytes = read_file(dir.file("peer.raw"));
    std::vector<float> peer(peer_bytes.size() / 4);
    std::memcpy(peer.data(), peer_bytes.data(), peer.size() * 4);
    ASSERT_EQ(peer.size(), size_t(total) * 2);
    // Without an end trim from a container we decode the padding of the last packet too.
    ASSERT_GE(dec.samples.size(), peer.size());
    // The same library on the same float path gives the same samples; builds for other CPUs
    // (the emulated arm64 run) round the last bits differently.
    float worst = 0;
    for (size_t i = 0; i < peer.size(); i++)
        worst = std::max(worst, std::fabs(dec.samples[i] - peer[i]));
    EXPECT_LT(worst, 1e-5f);
}

// Each channel of the test tone carries its own frequency (440 + 110 * channel): a decoded
// channel must hold its own tone far above every other channel's. Opus low-passes the LFE
// channel (the fourth of 5.1 and up), so that one has no tone to find.
void expect_channels_in_place(const std::vector<float> &samples, int channels, int rate)
{
    for (int ch = 0; ch < channels; ch++) {
        if (channels >= 6 && ch == 3)
            continue;
        const double own = tone_power(samples, channels, ch, 440.0 + 110 * ch, rate);
        for (int other = 0; other < channels; other++)
            if (other != ch)
                EXPECT_GT(own, 100 * tone_power(samples, channels, ch, 440.0 + 110 * other, rate))
                    << "channel " << ch << " holds the tone of channel " << other;
    }
}

// 3 to 8 channels: mapping family 1 with the Vorbis layouts, each channel back in its place.
TEST(LibOpus, MultichannelUsesFamilyOneAndKeepsChannelOrder)
{
    for (int channels = 3; channels <= 8; channels++) {
        SCOPED_TRACE(channels);
        // The low-passed LFE channel's tone counts as noise here.
        const LossyCase c = {48000, channels, SAMPLE_FMT_FLT, "b=320000", channels >= 6 ? 5. : 10.,
                             zm::detail::xiph_channel_mask(channels)};
        const int total = 9600;
        EncodedAudio enc = check_lossy_round_trip(opus_encoder(), opus_decoder(), c, total, 48000);
        zm::detail::OpusHead head;
        ASSERT_EQ(
            zm::detail::opus_head_parse(enc.extradata.data(), int(enc.extradata.size()), &head), 0);
        EXPECT_EQ(head.family, 1);
        EXPECT_EQ(head.channels, channels);
        EXPECT_EQ(enc.extradata.size(), size_t(zm::detail::OPUS_HEAD_SIZE + 2 + channels));
        DecodedAudio dec = decode_audio(opus_decoder(), enc.extradata, enc.packets, 48000, 0);
        expect_channels_in_place(dec.samples, channels, 48000);
    }
}

// opusenc codes a 5.1 WAV file in family 1 (Vorbis order): our decoder puts every channel back
// where the WAV file had it, and agrees with opusdec sample for sample.
TEST(LibOpus, SurroundFromOpusencDecodesInPlace)
{
    if (!zm_test::have_program("opusenc") || !zm_test::have_program("opusdec"))
        GTEST_SKIP() << "opus-tools (opusenc, opusdec) is not installed";
    TempDir dir;
    const int channels = 6, total = 9600;
    const std::vector<float> tone = test_tone(48000, channels, total);
    write_file(dir.file("in.raw"), s16_bytes(tone));
    int status = 0;
    zm_test::run_command(
        "sox -q -t raw -r 48000 -e signed -b 16 -c 6 " + dir.file("in.raw") + " " +
            dir.file("in.wav") + " && opusenc --quiet --bitrate 320 " + dir.file("in.wav") + " " +
            dir.file("t.opus") + " && opusdec --quiet --float " + dir.file("t.opus") + " " +
            dir.file("peer.wav"),
        &status);
    if (status != 0)
        GTEST_SKIP() << "sox could not make the 5.1 WAV file";
    const OggStream ogg = ogg_packets(read_file(dir.file("t.opus")));
    ASSERT_TRUE(ogg.valid);
    zm::detail::OpusHead head;
    ASSERT_EQ(zm::detail::opus_head_parse(ogg.packets[0].data(), int(ogg.packets[0].size()),
                                          &head),
              0);
    EXPECT_EQ(head.family, 1);
    std::vector<PacketPtr> packets;
    for (size_t i = 2; i < ogg.packets.size(); i++)
        packets.push_back(packet_with(ogg.packets[i]));
    DecodedAudio dec = decode_audio(opus_decoder(), ogg.packets[0], packets, 0, 0);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.channels, channels);
    expect_channels_in_place(dec.samples, channels, 48000);
    // opusdec writes a WAV file in the same order: after its 44-byte header... or more, for
    // WAVE_FORMAT_EXTENSIBLE; the float data is the file's tail.
    const std::vector<uint8_t> wav = read_file(dir.file("peer.wav"));
    const size_t data_bytes = size_t(total) * channels * 4;
    ASSERT_GE(wav.size(), data_bytes);
    std::vector<float> peer(size_t(total) * channels);
    std::memcpy(peer.data(), wav.data() + wav.size() - data_bytes, data_bytes);
    ASSERT_GE(dec.samples.size(), peer.size());
    float worst = 0;
    for (size_t i = 0; i < peer.size(); i++)
        worst = std::max(worst, std::fabs(dec.samples[i] - peer[i]));
    EXPECT_LT(worst, 1e-5f);
}

} // namespace

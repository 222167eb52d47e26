/*
 * Runs an AAC encoder and decoder, looked up by name, through the shared audio helpers. The first
 * test encodes a generated tone, then compares the frame size, the configuration bytes and the
 * position of the decoded sound. The second feeds in settings, configurations and packets that
 * must be refused, and checks which step reports the error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "codec/aac/aac_config.h"
#include "codec/codec.h"
#include "tests/codec/external/alignment.h"
#include "tests/codec/external/audio_round_trip.h"

namespace {

using namespace zm::test;

const Codec *aac_encoder()
{
    return find_encoder_by_name("libvo_aacenc");
}
const Codec *aac_decoder()
{
    return find_decoder_by_name("libfaad");
}

TEST(Aac, RoundTripKeepsLengthTimingAndSound)
{
    const LossyCase cases[] = {
        {44100, 2, SAMPLE_FMT_S16, "b=128000", 15},
        {48000, 1, SAMPLE_FMT_S16, "b=64000", 15},
        {22050, 2, SAMPLE_FMT_S16, nullptr, 12},
    };
    for (const LossyCase &c : cases) {
        SCOPED_TRACE(c.options ? c.options : "defaults");
        EncodedAudio enc = check_lossy_round_trip(aac_encoder(), aac_decoder(), c, 7777, c.rate);
        EXPECT_EQ(enc.frame_size, 1024);
        uint8_t config[zm::detail::AAC_LC_CONFIG_SIZE];
        ASSERT_TRUE(zm::detail::aac_lc_config_write(config, c.rate, c.channels));
        EXPECT_EQ(enc.extradata, std::vector<uint8_t>(config, config + sizeof(config)));
        const std::vector<float> tone = test_tone(c.rate, c.channels, 7777);
        DecodedAudio dec = decode_audio(aac_decoder(), enc.extradata, enc.packets, c.rate, 0);
        // An offset of 0 means the decoded sound lines up with the tone, so no encoder delay is
        // left at its start.
        EXPECT_EQ(best_offset(tone, dec.samples, c.channels, 1100), 0);
    }
}

TEST(Aac, RefusesAbsurdSettingsAndBadStreams)
{
    const std::vector<float> tone = test_tone(44100, 2, 100);
    // Each row spoils one setting of a 44100 Hz stereo S16 setup, so a failure points at that
    // setting.
    const struct {
        const char *what;
        AudioSettings s;
    } cases[] = {
        {"rate", {44000, 2, SAMPLE_FMT_S16, 0, 0, nullptr}},
        {"format", {44100, 2, SAMPLE_FMT_FLT, 0, 0, nullptr}},
        {"channels", {44100, 6, SAMPLE_FMT_S16, 0, 0, nullptr}},
        {"bit rate", {44100, 2, SAMPLE_FMT_S16, 0, 0, "b=5000000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(encode_audio(aac_encoder(), c.s, tone).open_result, 0);
    }
    // No packet is needed, as opening already refuses these. Five bits of object type precede four
    // of rate index, so 0x16 0x88 reads as type 2, index 13.
    std::vector<PacketPtr> none;
    // No object type; a reserved sample rate index; too short.
    for (const std::vector<uint8_t> &config :
         std::vector<std::vector<uint8_t>>{{0x00, 0x10}, {0x16, 0x88}, {0x12}})
        EXPECT_EQ(decode_audio(aac_decoder(), config, none, 0, 0).open_result, ERR_INVALIDDATA);

    // Without configuration or ADTS header the first packet is refused; garbage after a good
    // configuration is an error for that packet only.
    std::vector<PacketPtr> garbage;
    // These bytes lack the 0xFFF sync word of an ADTS header.
    garbage.push_back(packet_with({0x12, 0x34, 0x56, 0x78, 0x9A}));
    EXPECT_EQ(decode_audio(aac_decoder(), {}, garbage, 0, 0).error, ERR_INVALIDDATA);
    uint8_t config[2];
    zm::detail::aac_lc_config_write(config, 44100, 2);
    DecodedAudio dec = decode_audio(aac_decoder(), {config[0], config[1]}, garbage, 0, 0);
    EXPECT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.frames, 0);
}

} // namespace

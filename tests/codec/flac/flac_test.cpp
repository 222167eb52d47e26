/*
 * Runs the libflac encoder and decoder records against each other and against the flac command
 * line tool. Tones are first rounded to the coded bit depth, so results can be compared for exact
 * equality instead of by a noise limit. The shared helpers do the sending and receiving, and the
 * tests check what came out: counts, timestamps, errors and samples. Invalid settings and damaged
 * packets must give errors without stopping the rest. The comparison with the tool is skipped
 * where it is not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/external/xiph_channels.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/ogg_packets.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"

namespace {

using namespace zm::test;

// Looked up by name so that the tests get this record even if another one handles the same codec.
const Codec *flac_encoder()
{
    return find_encoder_by_name("libflac");
}
const Codec *flac_decoder()
{
    return find_decoder_by_name("libflac");
}

// The tone on a grid of `bits` bits, so that a lossless codec must give it back exactly.
std::vector<float> quantised_tone(int rate, int channels, int samples, int bits)
{
    std::vector<float> tone = test_tone(rate, channels, samples);
    // For 16 bits the scale is 32768, so 0.1 becomes 3276.8, rounds to 3277 and is stored as 3277
    // / 32768. Grids of up to 24 bits fit a float exactly.
    const double scale = std::ldexp(1.0, bits - 1);
    for (float &v : tone)
        v = float(std::round(v * scale) / scale);
    return tone;
}

// The cases vary the depth, channel count, compression level and block size; null options leave
// the encoder at its defaults.
TEST(LibFlac, LosslessRoundTripWithExactCountsAndTiming)
{
    struct Case {
        int rate, channels, fmt, bits;
        const char *options;
    };
    const Case cases[] = {
        {44100, 2, SAMPLE_FMT_S16, 16, "compression_level=5"},
        {44100, 2, SAMPLE_FMT_S16, 16, "compression_level=0:frame_size=1152"},
        {48000, 1, SAMPLE_FMT_S32, 24, "compression_level=8"},
        {48000, 6, SAMPLE_FMT_S16, 16, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options ? c.options : "defaults");
        // Not a multiple of the block size, so the last block is short: 8 * 1152 = 9216 leaves 791
        // samples.
        const int total = 10007;
        const std::vector<float> tone = quantised_tone(c.rate, c.channels, total, c.bits);
        AudioSettings s;
        s.rate = c.rate;
        s.channels = c.channels;
        s.sample_fmt = c.fmt;
        s.bits_per_raw_sample = c.bits;
        s.options = c.options;
        EncodedAudio enc = encode_audio(flac_encoder(), s, tone);
        ASSERT_EQ(enc.open_result, 0);
        EXPECT_EQ(enc.extradata.size(), size_t(zm::detail::FLAC_STREAMINFO_SIZE));
        EXPECT_EQ(enc.bits_per_raw_sample, c.bits);
        ASSERT_FALSE(enc.packets.empty());
        // Timestamps must start at 0 and run on by each duration, which makes the final value the
        // exact sample count.
        int64_t next = 0;
        for (const PacketPtr &pkt : enc.packets) {
            EXPECT_EQ(pkt->pts, next);
            next += pkt->duration;
        }
        EXPECT_EQ(next, total);

        // Rate and channels are passed as 0, so the values checked below have to come from the
        // STREAMINFO in the extradata.
        DecodedAudio dec = decode_audio(flac_decoder(), enc.extradata, enc.packets, 0, 0);
        ASSERT_EQ(dec.open_result, 0);
        EXPECT_EQ(dec.error, 0);
        EXPECT_EQ(dec.rate, c.rate);
        EXPECT_EQ(dec.channels, c.channels);
        EXPECT_EQ(dec.first_pts, 0);
        // Exact float equality holds because the tone already lies on the coded grid.
        EXPECT_EQ(dec.samples, tone);
    }
}

// Each case has one setting the encoder must refuse. encode_audio returns right after the failed
// open, so the stereo tone is never read, not even for nine channels.
TEST(LibFlac, RefusesAbsurdSettings)
{
    const std::vector<float> tone = test_tone(44100, 2, 100);
    const struct {
        const char *what;
        AudioSettings s;
    } cases[] = {
        {"level", {44100, 2, SAMPLE_FMT_S16, 0, 0, "compression_level=13"}},
        {"block size", {44100, 2, SAMPLE_FMT_S16, 0, 0, "frame_size=8"}},
        {"channels", {44100, 9, SAMPLE_FMT_S16, 0, 0, nullptr}},
        {"float samples", {44100, 2, SAMPLE_FMT_FLT, 0, 0, nullptr}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(encode_audio(flac_encoder(), c.s, tone).open_result, 0);
    }
}

TEST(LibFlac, DamagedPacketsFailAloneAndDecodingGoesOn)
{
    AudioSettings s;
    s.rate = 44100;
    s.sample_fmt = SAMPLE_FMT_S16;
    s.options = "frame_size=1024";
    // 4096 samples in blocks of 1024 give the four packets that the test takes apart below.
    EncodedAudio enc = encode_audio(flac_encoder(), s, quantised_tone(44100, 2, 4096, 16));
    ASSERT_EQ(enc.open_result, 0);
    ASSERT_EQ(enc.packets.size(), 4u);
    // The first half of the second packet: its header is whole but its data stops early.
    std::vector<uint8_t> cut(enc.packets[1]->data, enc.packets[1]->data + enc.packets[1]->size / 2);
    std::vector<uint8_t> flipped(enc.packets[2]->data, enc.packets[2]->data + enc.packets[2]->size);
    flipped[flipped.size() / 2] ^= 0x5A; // the frame's CRC no longer matches
    std::vector<PacketPtr> packets;
    packets.push_back(std::move(enc.packets[0]));
    packets.push_back(packet_with(cut));
    packets.push_back(packet_with(flipped));
    packets.push_back(packet_with({0x00, 0x01, 0x02}));
    // An intact packet after three bad ones shows that the decoder finds its way back.
    packets.push_back(std::move(enc.packets[3]));
    DecodedAudio dec = decode_audio(flac_decoder(), enc.extradata, packets, 0, 0);
    ASSERT_EQ(dec.open_result, 0);
    // decode_audio keeps the first error, here the one of the cut packet, and goes on sending.
    EXPECT_EQ(dec.error, ERR_INVALIDDATA);
    EXPECT_EQ(dec.frames, 2); // the first and the last

    // Extradata that is no STREAMINFO.
    std::vector<PacketPtr> none;
    EXPECT_EQ(decode_audio(flac_decoder(), {1, 2, 3}, none, 0, 0).open_result, ERR_INVALIDDATA);
}

// Our stream in a native FLAC file decodes with the flac tool to the input, and the tool's Ogg
// FLAC stream decodes with our decoder to the input.
TEST(LibFlac, AgreesWithTheFlacTool)
{
    if (!zm_test::have_program("flac"))
        GTEST_SKIP() << "the flac tool is not installed";
    TempDir dir;
    const int total = 7000;
    const std::vector<float> tone = quantised_tone(44100, 2, total, 16);
    AudioSettings s;
    s.rate = 44100;
    s.sample_fmt = SAMPLE_FMT_S16;
    EncodedAudio enc = encode_audio(flac_encoder(), s, tone);
    ASSERT_EQ(enc.open_result, 0);
    // The stream marker and one metadata block header: 0x80 sets the last-block flag with type 0
    // (STREAMINFO), and the next three bytes give its length, 34. The frames can follow the
    // extradata directly.
    std::vector<uint8_t> file = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    file.insert(file.end(), enc.extradata.begin(), enc.extradata.end());
    for (const PacketPtr &pkt : enc.packets)
        file.insert(file.end(), pkt->data, pkt->data + pkt->size);
    write_file(dir.file("ours.flac"), file);
    // Must describe the same layout that s16_bytes writes, since the raw files have no header.
    const std::string raw_format = " --force-raw-format --endian=little --sign=signed ";
    int status = 0;
    zm_test::run_command("flac --silent -d" + raw_format + "-o " + dir.file("peer.raw") + " " +
                             dir.file("ours.flac") + " 2>/dev/null",
                         &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_bytes(dir.file("peer.raw")), s16_bytes(tone));

    write_file(dir.file("in.raw"), s16_bytes(tone));
    zm_test::run_command("flac --silent --ogg" + raw_format +
                             "--channels=2 --bps=16 --sample-rate=44100 -o " +
                             dir.file("peer.oga") + " " + dir.file("in.raw"),
                         &status);
    ASSERT_EQ(status, 0);
    const OggStream ogg = ogg_packets(read_bytes(dir.file("peer.oga")));
    ASSERT_TRUE(ogg.valid);
    ASSERT_GT(ogg.packets.size(), 2u);
    // The mapping header: 0x7F "FLAC", version, header count, then "fLaC" and STREAMINFO.
    const std::vector<uint8_t> &first = ogg.packets[0];
    // 9 bytes of mapping header, 8 for the marker and the block header, and 34 of STREAMINFO.
    ASSERT_GE(first.size(), 9u + 8 + 34);
    // Starts at the "fLaC" marker, so here the decoder gets extradata with marker and block
    // header, not the bare STREAMINFO our encoder gives.
    std::vector<uint8_t> extradata(first.begin() + 9, first.end());
    std::vector<PacketPtr> packets;
    for (size_t i = 1; i < ogg.packets.size(); i++)
        if (!ogg.packets[i].empty() && ogg.packets[i][0] == 0xFF) // frames; metadata blocks skipped
            packets.push_back(packet_with(ogg.packets[i]));
    DecodedAudio dec = decode_audio(flac_decoder(), extradata, packets, 0, 0);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    EXPECT_EQ(dec.samples, tone);
}

} // namespace

/*
 * Checks the libmp3lame encoder and the libmpg123 decoder on test tones: first against each other,
 * with sample-exact alignment, then with refused settings and noise packets. The last test takes a
 * stream from the lame program, splits it into frames by their headers and compares our decoded
 * samples with those of lame itself, which needs the program installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/mp3/mp3_header.h"
#include "tests/codec/external/alignment.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"

namespace {

using namespace zm::test;

const Codec *lame_encoder()
{
    return find_encoder_by_name("libmp3lame");
}
const Codec *mpg123_decoder()
{
    return find_decoder_by_name("libmpg123");
}

TEST(Mp3, RoundTripTrimsPrimingExactly)
{
    const LossyCase cases[] = {
        {44100, 2, SAMPLE_FMT_FLTP, "b=192000", 15},
        {48000, 1, SAMPLE_FMT_S16P, "b=128000:reservoir=0", 15},
        {22050, 2, SAMPLE_FMT_FLTP, "b=64000:joint_stereo=0", 10},
    };
    // 9999 samples are no multiple of either frame size: at 1152 they fill 8 frames and leave 783
    // samples, so the end padding has to be trimmed as well.
    for (const LossyCase &c : cases) {
        SCOPED_TRACE(c.options);
        EncodedAudio enc =
            check_lossy_round_trip(lame_encoder(), mpg123_decoder(), c, 9999, c.rate);
        // MPEG-1 rates, 32000 Hz and up, carry 1152 samples in a Layer III frame; the lower rates,
        // such as 22050, carry 576.
        EXPECT_EQ(enc.frame_size, c.rate >= 32000 ? 1152 : 576);
        EXPECT_GT(enc.initial_padding, 529);
        for (const PacketPtr &pkt : enc.packets) {
            zm::detail::Mp3FrameInfo info;
            ASSERT_TRUE(zm::detail::mp3_frame_info(pkt->data, &info));
            EXPECT_EQ(info.bytes, pkt->size); // one frame per packet
            EXPECT_EQ(info.sample_rate, c.rate);
        }
        // The priming is exactly what the encoder declared: the tone lines up unshifted.
        const std::vector<float> tone = test_tone(c.rate, c.channels, 9999);
        DecodedAudio dec = decode_audio(mpg123_decoder(), {}, enc.packets, c.rate, 0);
        EXPECT_EQ(best_offset(tone, dec.samples, c.channels, 600), 0);
    }
}

TEST(Mp3, RefusesAbsurdSettingsAndSurvivesGarbage)
{
    const std::vector<float> tone = test_tone(44100, 2, 100);
    // Each call changes one setting of the accepted 44100 Hz, stereo, planar float setup:
    // interleaved samples, then a rate above Layer III's 48000 Hz limit, then a third channel.
    EXPECT_LT(
        encode_audio(lame_encoder(), {44100, 2, SAMPLE_FMT_FLT, 0, 0, nullptr}, tone).open_result,
        0);
    EXPECT_LT(
        encode_audio(lame_encoder(), {96000, 2, SAMPLE_FMT_FLTP, 0, 0, nullptr}, tone).open_result,
        0);
    EXPECT_LT(
        encode_audio(lame_encoder(), {44100, 3, SAMPLE_FMT_FLTP, 0, 0, nullptr}, tone).open_result,
        0);

    // Noise with a few fake sync words: the decoder skips or reports, never crashes.
    std::vector<PacketPtr> packets;
    // The fixed seed gives the same noise on every run; unsigned arithmetic wraps without
    // undefined behaviour.
    uint32_t x = 12345;
    for (int p = 0; p < 20; p++) {
        PacketPtr pkt(packet_alloc());
        ASSERT_EQ(packet_new(pkt.get(), 417), 0);
        for (int i = 0; i < pkt->size; i++)
            pkt->data[i] = uint8_t((x = x * 1103515245 + 12345) >> 16);
        // These two bytes form a valid sync start, while the rest of the header stays random.
        pkt->data[0] = 0xFF;
        pkt->data[1] = 0xFB;
        packets.push_back(std::move(pkt));
    }
    DecodedAudio dec = decode_audio(mpg123_decoder(), {}, packets, 44100, 0);
    // Only the open must succeed. dec.error is left unchecked because reporting the noise is as
    // acceptable as skipping it.
    EXPECT_EQ(dec.open_result, 0);
    for (float v : dec.samples)
        ASSERT_TRUE(std::isfinite(v));
}

// LAME's own command line codes a tone; our decoder and LAME's decoder hear the same sound.
TEST(Mp3, DecodesLameStreamsAsLameDoes)
{
    if (!zm_test::have_program("lame"))
        GTEST_SKIP() << "lame is not installed";
    TempDir dir;
    const int total = 11025;
    const std::vector<float> tone = test_tone(44100, 2, total);
    write_file(dir.file("in.raw"), s16_bytes(tone));
    int status = 0;
    // When encoding, -t leaves out the tag frame, so the file holds only audio frames; when
    // decoding, it leaves out the WAV header, so peer.raw is bare samples. The && makes status
    // cover both runs.
    zm_test::run_command(
        "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 160 -t " +
            dir.file("in.raw") + " " + dir.file("t.mp3") +
            " 2>/dev/null && lame --quiet --decode -t " + dir.file("t.mp3") + " " +
            dir.file("peer.raw"),
        &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> file = read_bytes(dir.file("t.mp3"));
    std::vector<PacketPtr> packets;
    // Each header gives its frame's length, which leads to the next header. The length is checked
    // against the file size before the bytes are copied, since a longer one would put the end
    // iterator past the file.
    for (size_t at = 0; at + 4 <= file.size();) {
        zm::detail::Mp3FrameInfo info;
        ASSERT_TRUE(zm::detail::mp3_frame_info(&file[at], &info)) << at;
        ASSERT_LE(at + size_t(info.bytes), file.size());
        packets.push_back(
            packet_with({file.begin() + long(at), file.begin() + long(at + info.bytes)}));
        at += size_t(info.bytes);
    }
    DecodedAudio dec = decode_audio(mpg123_decoder(), {}, packets, 44100, 0);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    const std::vector<float> peer = floats_from_s16(read_bytes(dir.file("peer.raw")));
    ASSERT_GT(peer.size(), tone.size() / 2);
    // Without its tag frame the stream starts with the full priming: shift to line up.
    const int shift = best_offset(peer, dec.samples, 2, 2400);
    // The shift counts samples per channel and the vector is interleaved stereo, so a shift of
    // 1000 drops 2000 floats. A negative shift is clamped to keep the iterator inside the vector.
    std::vector<float> aligned(dec.samples.begin() + std::max(0, shift) * 2, dec.samples.end());
    // The peer went through 16-bit samples, so the two can be close but not identical.
    EXPECT_GT(snr_db(peer, aligned), 40);
}

} // namespace

/*
 * Checks Vorbis encoding and decoding through libvorbis in three ways: round trips of generated
 * tones, rejection of damaged input, and comparison with the oggenc and oggdec programs. The
 * stream's three header packets travel as one extradata block, while audio packets are passed
 * separately. For a file made by oggenc, the test takes the packets out of the Ogg container,
 * joins the first three into extradata and decodes the rest. Sound is compared by time offset
 * first and then by signal-to-noise ratio, since a shifted signal would make the ratio
 * meaningless.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/codec_context.h"
#include "codec/vorbis/vorbis_headers.h"
#include "tests/codec/external/alignment.h"
#include "tests/codec/external/audio_round_trip.h"
#include "tests/codec/external/ivf_file.h"
#include "tests/codec/external/ogg_packets.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"

namespace {

using namespace zm::test;

// Looked up by name, so the tests cannot end up with another Vorbis implementation.
const Codec *vorbis_encoder()
{
    return find_encoder_by_name("libvorbis");
}
const Codec *vorbis_decoder()
{
    return find_decoder_by_name("libvorbis");
}

TEST(LibVorbis, RoundTripKeepsLengthTimingAndSound)
{
    const LossyCase cases[] = {
        {44100, 2, SAMPLE_FMT_FLTP, nullptr, 15},
        {48000, 1, SAMPLE_FMT_FLTP, "b=96000", 15},
        {48000, 5, SAMPLE_FMT_FLTP, nullptr, 12}, // Vorbis order differs from ours
    };
    for (const LossyCase &c : cases) {
        SCOPED_TRACE(c.channels);
        EncodedAudio enc =
            check_lossy_round_trip(vorbis_encoder(), vorbis_decoder(), c, 10000, c.rate);
        // The encoder's extradata must split back into its headers, the form the decoder needs to
        // open.
        zm::detail::VorbisHeaders h;
        EXPECT_EQ(
            zm::detail::vorbis_headers_split(enc.extradata.data(), int(enc.extradata.size()), &h),
            0);
        const std::vector<float> tone = test_tone(c.rate, c.channels, 10000);
        DecodedAudio dec = decode_audio(vorbis_decoder(), enc.extradata, enc.packets, c.rate, 0);
        // The search covers shifts of up to 300, and the best match must be at 0: neither side may
        // leave codec delay in the output.
        EXPECT_EQ(best_offset(tone, dec.samples, c.channels, 300), 0);
    }
}

TEST(LibVorbis, RejectsBrokenHeadersAndPackets)
{
    std::vector<PacketPtr> none;
    // In the laced form the first byte is the packet count less one and sizes are sums of bytes
    // that go on while a byte is 255. The second row thus claims 255 + 255 + 255 + 1 = 766 bytes
    // and then 1, with two bytes left. The third row gives a 16-bit length of 30 ahead of three
    // bytes.
    const std::vector<std::vector<uint8_t>> bad = {
        {2, 30},                        // lacing past the end
        {2, 255, 255, 255, 1, 1, 1, 1}, // sizes beyond the block
        {0, 30, 1, 2, 3},               // length-prefixed, overrunning
        {7, 1, 2, 3},                   // neither form
    };
    // No packets are passed, so the error has to come from opening the decoder.
    for (const auto &extradata : bad)
        EXPECT_EQ(decode_audio(vorbis_decoder(), extradata, none, 0, 0).open_result,
                  ERR_INVALIDDATA);

    AudioSettings s;
    s.sample_fmt = SAMPLE_FMT_FLTP;
    EncodedAudio enc = encode_audio(vorbis_encoder(), s, test_tone(48000, 2, 4000));
    ASSERT_EQ(enc.open_result, 0);
    std::vector<PacketPtr> packets;
    // Vorbis audio packets begin with a zero bit; 0x01 has it set, so this is not audio. It goes
    // first to show that the decoder recovers afterwards.
    packets.push_back(packet_with({0x01, 0x02, 0x03}));
    for (PacketPtr &p : enc.packets)
        packets.push_back(std::move(p));
    DecodedAudio dec = decode_audio(vorbis_decoder(), enc.extradata, packets, 48000, 0);
    EXPECT_EQ(dec.error, ERR_INVALIDDATA);
    EXPECT_GT(dec.samples.size(), 0u); // the good packets after it still decode

    // The encoder takes planar float only, and a rate of 5 bits per second is beyond what it can
    // set up; both must fail on opening.
    EXPECT_LT(encode_audio(vorbis_encoder(), {48000, 2, SAMPLE_FMT_S16, 0, 0, nullptr},
                           test_tone(48000, 2, 10))
                  .open_result,
              0);
    EXPECT_LT(encode_audio(vorbis_encoder(), {48000, 2, SAMPLE_FMT_FLTP, 0, 0, "b=5"},
                           test_tone(48000, 2, 10))
                  .open_result,
              0);
}

// A plain 16-bit WAV file of interleaved samples.
std::vector<uint8_t> wav_s16(const std::vector<float> &samples, int channels, int rate)
{
    const std::vector<uint8_t> data = s16_bytes(samples);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
    // samples.
    put_le(&out, 36 + data.size(), 4);
    for (char c : std::string("WAVEfmt "))
        out.push_back(uint8_t(c));
    put_le(&out, 16, 4);
    put_le(&out, 1, 2);
    put_le(&out, uint64_t(channels), 2);
    put_le(&out, uint64_t(rate), 4);
    // Bytes per second, 441000 for five channels at 44100 Hz; the next field is the bytes of one
    // sample across all channels, 10 in that case.
    put_le(&out, uint64_t(rate) * uint64_t(channels) * 2, 4);
    put_le(&out, uint64_t(channels) * 2, 2);
    put_le(&out, 16, 2);
    for (char c : std::string("data"))
        out.push_back(uint8_t(c));
    put_le(&out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// oggenc codes a tone; our decoder and oggdec hear the same sound.
TEST(LibVorbis, DecodesOggencStreamsAsOggdecDoes)
{
    if (!zm_test::have_program("oggenc") || !zm_test::have_program("oggdec"))
        GTEST_SKIP() << "vorbis-tools (oggenc, oggdec) is not installed";
    TempDir dir;
    const std::vector<float> tone = test_tone(44100, 2, 8000);
    write_file(dir.file("in.raw"), s16_bytes(tone));
    int status = 0;
    // Joined with && so that one status covers both programs.
    zm_test::run_command("oggenc --quiet -r -B 16 -C 2 -R 44100 -q 4 -o " + dir.file("t.ogg") +
                             " " + dir.file("in.raw") + " && oggdec --quiet --raw -o " +
                             dir.file("peer.raw") + " " + dir.file("t.ogg"),
                         &status);
    ASSERT_EQ(status, 0);
    const OggStream ogg = ogg_packets(read_bytes(dir.file("t.ogg")));
    ASSERT_TRUE(ogg.valid);
    // Three headers and at least one audio packet; this also keeps the indexing below in range.
    ASSERT_GT(ogg.packets.size(), 3u);
    zm::detail::VorbisHeaders h;
    for (int i = 0; i < 3; i++) {
        // Only pointers are stored, so the Ogg packets must outlive the header struct until the
        // join.
        h.data[i] = ogg.packets[size_t(i)].data();
        h.size[i] = int(ogg.packets[size_t(i)].size());
    }
    std::vector<PacketPtr> packets;
    for (size_t i = 3; i < ogg.packets.size(); i++)
        packets.push_back(packet_with(ogg.packets[i]));
    DecodedAudio dec =
        decode_audio(vorbis_decoder(), zm::detail::vorbis_headers_join(h), packets, 0, 0);
    ASSERT_EQ(dec.open_result, 0);
    EXPECT_EQ(dec.error, 0);
    const std::vector<float> peer = floats_from_s16(read_bytes(dir.file("peer.raw")));
    ASSERT_EQ(peer.size(), tone.size());
    // Our output may run longer, because the bare packets do not carry the end position stored in
    // the container.
    ASSERT_GE(dec.samples.size(), peer.size());
    EXPECT_EQ(best_offset(peer, dec.samples, 2, 300), 0);
    EXPECT_GT(snr_db(peer, dec.samples), 60); // 16-bit rounding of the same decode

    // Five channels: oggenc reads a WAV file's channels in WAV order, which is ours, and stores
    // Vorbis order; our decode must put each tone back on its own channel.
    const std::vector<float> five = test_tone(44100, 5, 8000);
    write_file(dir.file("five.wav"), wav_s16(five, 5, 44100));
    zm_test::run_command(
        "oggenc --quiet -q 6 -o " + dir.file("five.ogg") + " " + dir.file("five.wav"), &status);
    ASSERT_EQ(status, 0);
    const OggStream ogg5 = ogg_packets(read_bytes(dir.file("five.ogg")));
    ASSERT_GT(ogg5.packets.size(), 3u);
    for (int i = 0; i < 3; i++) {
        h.data[i] = ogg5.packets[size_t(i)].data();
        h.size[i] = int(ogg5.packets[size_t(i)].size());
    }
    // The audio packets of the stereo stream must go before the new ones are added; the header
    // struct needs no reset, as all three entries were just overwritten.
    packets.clear();
    for (size_t i = 3; i < ogg5.packets.size(); i++)
        packets.push_back(packet_with(ogg5.packets[i]));
    DecodedAudio dec5 =
        decode_audio(vorbis_decoder(), zm::detail::vorbis_headers_join(h), packets, 0, 0);
    ASSERT_EQ(dec5.channels, 5);
    EXPECT_EQ(best_offset(five, dec5.samples, 5, 300), 0);
    // Much lower than the 60 above because this compares with the original tone, so the coding
    // loss counts, and not with another decode of the same stream.
    EXPECT_GT(snr_db(five, dec5.samples), 12);
}

} // namespace

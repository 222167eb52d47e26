/*
 * Tests the PCM layout table and the sample converters directly, without a codec context. The
 * decode and encode helpers work out buffer sizes and plane pointers from a table entry, call the
 * converter and return plain byte vectors. Layouts are checked with hand-worked samples and by
 * decoding and re-encoding patterns, and the conversion kernels are also run on long and
 * single-sample runs that must agree. Stored bytes follow each layout's own byte order, while
 * decoded samples are in native order and are read back through sample_at.
 */
#include "codec/pcm/pcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/codec_id.h"
#include "util/audio/sample_format.h"

namespace {

// The id must be in the table, because the returned reference is taken from the looked-up entry
// itself.
const PcmCodecInfo &info_of(int id)
{
    const PcmCodecInfo *info = pcm_codec_info(id);
    EXPECT_NE(info, nullptr) << id;
    return *info;
}

// Decodes `stored` into planes as the decoder lays them out.
std::vector<std::vector<uint8_t>> decode(const PcmCodecInfo &info,
                                         const std::vector<uint8_t> &stored, int channels,
                                         float scale = 1.0f)
{
    // Samples per channel. Whole units are counted first, so the 10 bytes of a two-channel layout
    // with 5-byte units of two samples give 10 / 5 * 2 / 2 = 2.
    const int nb =
        static_cast<int>(stored.size() / info.stored_bytes * info.samples_per_unit / channels);
    const size_t sample = static_cast<size_t>(bytes_per_sample(info.sample_fmt));
    // Planar formats get one plane per channel, while interleaved formats put all channels into a
    // single plane that is that many times longer.
    const int planes = info.planar ? channels : 1;
    const size_t plane_bytes = sample * nb * (info.planar ? 1 : channels);
    std::vector<std::vector<uint8_t>> out(planes, std::vector<uint8_t>(plane_bytes));
    std::vector<uint8_t *> ptrs;
    for (auto &p : out)
        ptrs.push_back(p.data());
    pcm_decode_samples(info, stored.data(), nb, channels, ptrs.data(), scale);
    return out;
}

// Inverse of decode. nb counts samples per channel, and the planes must be shaped as decode
// returns them: one per channel if planar, otherwise one in all.
std::vector<uint8_t> encode(const PcmCodecInfo &info,
                            const std::vector<std::vector<uint8_t>> &planes, int nb, int channels)
{
    std::vector<uint8_t> out(static_cast<size_t>(pcm_packet_size(info, nb, channels)));
    std::vector<const uint8_t *> ptrs;
    for (auto &p : planes)
        ptrs.push_back(p.data());
    pcm_encode_samples(info, ptrs.data(), nb, channels, out.data());
    return out;
}

// Reads the i-th T of a plane, counting in samples and not bytes. The copy avoids accessing byte
// storage through a T pointer, which the aliasing rules do not allow.
template <typename T> T sample_at(const std::vector<uint8_t> &plane, size_t i)
{
    T v;
    std::memcpy(&v, plane.data() + i * sizeof(T), sizeof(T));
    return v;
}

TEST(Pcm, TableMatchesFrameFormats)
{
    int count = 0;
    for (const PcmCodecInfo *const *p = pcm_codec_infos(); *p; p++, count++) {
        const PcmCodecInfo &info = **p;
        // The lookup must return the very entry being walked, which also shows that no two entries
        // share an id.
        EXPECT_EQ(pcm_codec_info(info.codec_id), &info);
        EXPECT_EQ(info.planar, sample_fmt_is_planar(info.sample_fmt) == 1) << info.codec_id;
        // An entry needs a decode kernel or the integer-word path, or there would be no way to
        // decode it.
        EXPECT_TRUE(info.decode || info.int_words) << info.codec_id;
    }
    // Has to be updated whenever a layout is added to or removed from the table.
    EXPECT_EQ(count, 33);
    for (int id : {CODEC_ID_PCM_LXF, CODEC_ID_PCM_SGA, CODEC_ID_PCM_F16LE, CODEC_ID_PCM_F24LE})
        EXPECT_EQ(info_of(id).encode, nullptr) << id;
    for (int id : {CODEC_ID_PCM_DVD, CODEC_ID_PCM_BLURAY, CODEC_ID_S302M})
        EXPECT_EQ(pcm_codec_info(id), nullptr);
}

// Every byte pattern of every layout with an encoder comes back unchanged, except where two
// stored patterns mean the same sample (the companded laws' two zeros are covered elsewhere).
TEST(Pcm, EveryLayoutRoundTripsBitExact)
{
    for (const PcmCodecInfo *const *p = pcm_codec_infos(); *p; p++) {
        const PcmCodecInfo &info = **p;
        // The second condition picks out the companded laws: one stored byte that expands to a
        // 16-bit sample.
        if (!info.encode || (info.stored_bytes == 1 && info.sample_fmt == SAMPLE_FMT_S16))
            continue;
        // Odd counts, so a run cannot divide evenly into vectors and the plain tail loop has work
        // to do as well.
        const int channels = 3;
        const int nb = 37;
        std::vector<uint8_t> stored(static_cast<size_t>(pcm_packet_size(info, nb, channels)));
        // The i / 3 term keeps the pattern from repeating every 256 bytes, so data taken from the
        // wrong place shows up.
        for (size_t i = 0; i < stored.size(); i++)
            stored[i] = static_cast<uint8_t>(i * 151 + 7 + i / 3);
        if (info.codec_id == CODEC_ID_PCM_S24DAUD) // the 4 low and high bits carry no audio
            for (size_t i = 0; i < stored.size(); i += 3)
                stored[i] &= 0x0f, stored[i + 2] &= 0xf0;
        if (info.sample_fmt == SAMPLE_FMT_FLT || info.sample_fmt == SAMPLE_FMT_DBL) {
            // Keep the patterns finite and not NaN so that the comparison is about bytes.
            const bool be =
                info.codec_id == CODEC_ID_PCM_F32BE || info.codec_id == CODEC_ID_PCM_F64BE;
            // Clears the sign and the top exponent bit in the most significant byte, which comes
            // first in big-endian words and last in little-endian ones. With that bit clear the
            // exponent cannot be all ones, the mark of infinity and NaN.
            for (size_t i = 0; i < stored.size(); i += info.stored_bytes)
                stored[be ? i : i + info.stored_bytes - 1] &= 0x3f;
        }
        const auto planes = decode(info, stored, channels);
        EXPECT_EQ(encode(info, planes, nb, channels), stored) << "codec " << info.codec_id;
    }
}

TEST(Pcm, KnownSamples)
{
    // 24-bit samples fill the top three bytes of the 32-bit result: 0x030201 becomes 0x03020100,
    // and 0xfffffe, which is -2, becomes -2 x 256 = -512.
    auto s32 = decode(info_of(CODEC_ID_PCM_S24LE), {1, 2, 3}, 1);
    EXPECT_EQ(sample_at<int32_t>(s32[0], 0), 0x03020100);
    s32 = decode(info_of(CODEC_ID_PCM_S24BE), {0xff, 0xff, 0xfe}, 1);
    EXPECT_EQ(sample_at<int32_t>(s32[0], 0), -512);
    // Unsigned layouts are centred on half their range, so 0x800000 decodes to 0 and an all-zero
    // word to the most negative sample.
    s32 = decode(info_of(CODEC_ID_PCM_U24LE), {0, 0, 0x80}, 1);
    EXPECT_EQ(sample_at<int32_t>(s32[0], 0), 0);
    s32 = decode(info_of(CODEC_ID_PCM_U32BE), {0, 0, 0, 0}, 1);
    EXPECT_EQ(sample_at<int32_t>(s32[0], 0), INT32_MIN);

    EXPECT_EQ(decode(info_of(CODEC_ID_PCM_U8), {0x80}, 1)[0][0], 128);
    // Signed bytes decode to the unsigned 8-bit format by adding 128: 0 gives 128 and 0xff, which
    // is -1, gives 127.
    EXPECT_EQ(decode(info_of(CODEC_ID_PCM_S8), {0x00}, 1)[0][0], 128);
    EXPECT_EQ(decode(info_of(CODEC_ID_PCM_S8), {0xff}, 1)[0][0], 127);

    auto s16 = decode(info_of(CODEC_ID_PCM_S16BE), {0x12, 0x34}, 1);
    EXPECT_EQ(sample_at<int16_t>(s16[0], 0), 0x1234);
    s16 = decode(info_of(CODEC_ID_PCM_U16LE), {0x00, 0x00}, 1);
    EXPECT_EQ(sample_at<int16_t>(s16[0], 0), INT16_MIN);

    auto s64 = decode(info_of(CODEC_ID_PCM_S64BE), {0x80, 0, 0, 0, 0, 0, 0, 1}, 1);
    EXPECT_EQ(sample_at<int64_t>(s64[0], 0), INT64_MIN + 1);

    auto f = decode(info_of(CODEC_ID_PCM_F32BE), {0x3f, 0x80, 0, 0}, 1);
    EXPECT_EQ(sample_at<float>(f[0], 0), 1.0f);
    auto d = decode(info_of(CODEC_ID_PCM_F64LE), {0, 0, 0, 0, 0, 0, 0xf0, 0xbf}, 1);
    EXPECT_EQ(sample_at<double>(d[0], 0), -1.0);
}

TEST(Pcm, SignAndMagnitudeBytes)
{
    // Bit 7 is the sign and the low seven bits the distance from the midpoint 128: 0x05 gives 128
    // + 5 = 133, 0x85 gives 128 - 5 = 123, and 0xff gives 128 - 127 = 1.
    const auto out = decode(info_of(CODEC_ID_PCM_SGA), {0x00, 0x05, 0x85, 0x7f, 0xff}, 1);
    EXPECT_EQ(out[0], (std::vector<uint8_t>{128, 133, 123, 255, 1}));
}

TEST(Pcm, DaudBitsAreReversed)
{
    // Audio bit 15 (the sign) is stored in word bit 4, bit 0 in word bit 19.
    auto s16 = decode(info_of(CODEC_ID_PCM_S24DAUD), {0x00, 0x00, 0x10}, 1);
    // The word is big-endian, so 0x10 in the last byte is word bit 4, and 0x08 in the first byte
    // below is word bit 19.
    EXPECT_EQ(sample_at<int16_t>(s16[0], 0), INT16_MIN);
    s16 = decode(info_of(CODEC_ID_PCM_S24DAUD), {0x08, 0x00, 0x00}, 1);
    EXPECT_EQ(sample_at<int16_t>(s16[0], 0), 1);
}

TEST(Pcm, PlanarLayoutsUseChannelBlocks)
{
    const PcmCodecInfo &info = info_of(CODEC_ID_PCM_S16BE_PLANAR);
    // The first four bytes are all of channel 0 and the next four all of channel 1. Read as
    // interleaved, plane 0 would hold 1 and 3.
    const auto planes = decode(info, {0, 1, 0, 2, 0, 3, 0, 4}, 2);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_EQ(sample_at<int16_t>(planes[0], 0), 1);
    EXPECT_EQ(sample_at<int16_t>(planes[0], 1), 2);
    EXPECT_EQ(sample_at<int16_t>(planes[1], 0), 3);
    EXPECT_EQ(sample_at<int16_t>(planes[1], 1), 4);
}

TEST(Pcm, TwentyBitPairs)
{
    const PcmCodecInfo &info = info_of(CODEC_ID_PCM_LXF);
    // Channel 0: 0x12345 and 0xfffff; channel 1: 1 and 0x80000.
    const auto planes = decode(info, {0x45, 0x23, 0xf1, 0xff, 0xff, 0x01, 0, 0, 0, 0x80}, 2);
    ASSERT_EQ(planes.size(), 2u);
    // Five bytes hold two samples that share the middle byte: 0x45, 0x23 and the low nibble of
    // 0xf1 make 0x12345, and its high nibble with 0xff, 0xff makes 0xfffff. Both move up 12 bits
    // to fill 32, so 0xfffff, which is -1, becomes -4096.
    EXPECT_EQ(sample_at<int32_t>(planes[0], 0), 0x12345000);
    EXPECT_EQ(sample_at<int32_t>(planes[0], 1), -4096);
    EXPECT_EQ(sample_at<int32_t>(planes[1], 0), 0x1000);
    EXPECT_EQ(sample_at<int32_t>(planes[1], 1), INT32_MIN);
}

TEST(Pcm, IntegerWordsScaleToFloat)
{
    // The 32-bit words are 8388608, -8388608 and 4194304. The scale is a power of two, so the
    // products are exact and can be compared for equality.
    const auto out = decode(info_of(CODEC_ID_PCM_F24LE),
                            {0, 0, 0x80, 0, 0, 0, 0x80, 0xff, 0, 0, 0x40, 0}, 1, 1.0f / 8388608);
    EXPECT_EQ(sample_at<float>(out[0], 0), 1.0f);
    EXPECT_EQ(sample_at<float>(out[0], 1), -1.0f);
    EXPECT_EQ(sample_at<float>(out[0], 2), 0.5f);
}

TEST(Pcm, PacketSizes)
{
    EXPECT_EQ(pcm_packet_size(info_of(CODEC_ID_PCM_S24LE), 1000, 6), 18000);
    // 4 samples x 2 channels make 4 pairs of 5 bytes each.
    EXPECT_EQ(pcm_packet_size(info_of(CODEC_ID_PCM_LXF), 4, 2), 20);
    // A size that does not fit an int is reported as 0, as are a negative sample count and a
    // channel count of zero.
    EXPECT_EQ(pcm_packet_size(info_of(CODEC_ID_PCM_F64LE), INT32_MAX, 2), 0);
    EXPECT_EQ(pcm_packet_size(info_of(CODEC_ID_PCM_S16LE), -1, 2), 0);
    EXPECT_EQ(pcm_packet_size(info_of(CODEC_ID_PCM_S16LE), 1, 0), 0);
}

// Runs of many samples (the vector bodies) match the same samples converted one at a time (the
// plain loop), at any length and alignment, and write nothing past the run.
TEST(Pcm, LongRunsMatchSampleBySample)
{
    constexpr size_t kMaxUnits = 70, kSlack = 32;
    for (const PcmCodecInfo *const *p = pcm_codec_infos(); *p; p++) {
        const PcmCodecInfo &info = **p;
        const size_t stored = size_t(info.stored_bytes);
        // Bytes one unit takes on the decoded side. For a layout with two samples per unit this
        // covers both.
        const size_t frame = size_t(bytes_per_sample(info.sample_fmt) * info.samples_per_unit);
        // Sized for the wider of the two sides, since the same input feeds both directions. The
        // slack leaves room for the shifted starts below.
        std::vector<uint8_t> in(kMaxUnits * std::max(stored, frame) + kSlack);
        for (size_t i = 0; i < in.size(); i++)
            in[i] = uint8_t(i * 131 + 7);
        for (int dir = 0; dir < 2; dir++) {
            const PcmKernel kernel = dir == 0 ? info.decode : info.encode;
            if (!kernel)
                continue;
            const size_t in_step = dir == 0 ? stored : frame, out_step = dir == 0 ? frame : stored;
            // Shifts the source by 0 to 3 bytes and the destination by 0 or 1, so the kernels
            // cannot count on aligned pointers.
            for (size_t offset = 0; offset < 4; offset++) {
                for (size_t units = 0; units <= kMaxUnits; units++) {
                    // The filler beyond the run is part of the comparison, so a long run that
                    // writes further than the single-unit calls is caught.
                    std::vector<uint8_t> whole(units * out_step + kSlack, 0xA5);
                    std::vector<uint8_t> single(whole);
                    const uint8_t *src = in.data() + offset;
                    kernel(src, whole.data() + offset % 2, units);
                    for (size_t u = 0; u < units; u++)
                        kernel(src + u * in_step, single.data() + offset % 2 + u * out_step, 1);
                    ASSERT_EQ(whole, single) << info.codec_id << " dir " << dir << " units "
                                             << units << " offset " << offset;
                }
            }
        }
    }
}

} // namespace

// The stream facts a memory-to-memory decoder takes from its configuration: profile, level and
// reorder depth of the first sequence parameter set, from Annex B or a configuration record.
#include "codec/v4l2/m2m_extradata.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/codec_id.h"
#include "codec/h2645/config_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"
#include "util/error.h"

namespace {

using zm::v4l2::stream_facts;
using zm::v4l2::StreamFacts;

// Both configurations describe the same x265 stream, so the facts from Annex B serve as the
// expected values for the record built from it.
TEST(M2mStreamFacts, HevcFactsFromAnnexBAndFromTheRecord)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    zm::test::TempDir dir;
    const std::string path = dir.file("b.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(path, "--bframes 3 --b-pyramid", 64, 64, 8));
    const std::vector<uint8_t> stream = zm::test::read_bytes(path);
    StreamFacts annexb{}, record{};
    ASSERT_EQ(stream_facts(CODEC_ID_HEVC, stream.data(), int(stream.size()), &annexb), 0);
    EXPECT_EQ(annexb.profile, 1); // Main
    EXPECT_GT(annexb.level, 0);
    EXPECT_GE(annexb.reorder_depth, 1); // B-frames are held back
    std::vector<uint8_t> hvcc;
    // The record is made from the stream's own parameter sets, so a difference below comes from
    // how the two forms are read and not from the encoder's settings.
    ASSERT_EQ(build_hvcc(stream.data(), stream.size(), &hvcc), 0);
    ASSERT_EQ(stream_facts(CODEC_ID_HEVC, hvcc.data(), int(hvcc.size()), &record), 0);
    EXPECT_EQ(record.profile, annexb.profile);
    EXPECT_EQ(record.level, annexb.level);
    EXPECT_EQ(record.reorder_depth, annexb.reorder_depth);
}

TEST(M2mStreamFacts, ConfigurationsWithoutASequenceParameterSetAreRefused)
{
    StreamFacts facts{};
    // After the start code, 0x68 & 0x1f is 8, the NAL unit type of an H.264 picture parameter set.
    const uint8_t pps_only[] = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
    EXPECT_EQ(stream_facts(CODEC_ID_H264, pps_only, sizeof pps_only, &facts), ERR_INVALIDDATA);
    // The header promises one sequence parameter set (0xe1 & 0x1f is 1) of 40 bytes, but a single
    // byte follows, so the length must be checked against the end of the data.
    const uint8_t truncated_record[] = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 40, 0x67};
    EXPECT_EQ(stream_facts(CODEC_ID_H264, truncated_record, sizeof truncated_record, &facts),
              ERR_INVALIDDATA);
    // An unsupported codec gives a different error from bad data.
    EXPECT_EQ(stream_facts(CODEC_ID_VP8, pps_only, sizeof pps_only, &facts), -EINVAL);
}

} // namespace

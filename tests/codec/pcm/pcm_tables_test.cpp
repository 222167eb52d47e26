/*
 * Checks the A-law, mu-law and VIDC conversions between 8-bit codes and 16-bit samples. Fixed
 * values pin the expansion functions, the expansion tables are compared with those functions, and
 * the compression tables are then judged by compressing and expanding again. LAWS pairs each law
 * with its function so the general tests can loop over all three.
 */
#include "codec/pcm/pcm_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct LawCase {
    PcmLaw law;
    int (*expand)(uint8_t);
};

const LawCase LAWS[] = {
    {PCM_LAW_ALAW, alaw_to_linear},
    {PCM_LAW_MULAW, mulaw_to_linear},
    {PCM_LAW_VIDC, vidc_to_linear},
};

int round_trip(PcmLaw law, int v)
{
    // The cast limits v to -32768..32767; a value outside that range would wrap before
    // compression.
    return pcm_expand_table(law)[pcm_compress(pcm_compress_table(law), static_cast<int16_t>(v))];
}

TEST(PcmTables, KnownExpansions)
{
    // A-law has no zero code: its smallest magnitudes are 8 and -8. VIDC keeps the sign in bit 0,
    // so 0x00 and 0x01 are both zero and 0xFE and 0xFF are the two extremes.
    EXPECT_EQ(alaw_to_linear(0xD5), 8);
    EXPECT_EQ(alaw_to_linear(0x55), -8);
    EXPECT_EQ(alaw_to_linear(0xAA), 32256);
    EXPECT_EQ(alaw_to_linear(0x2A), -32256);
    EXPECT_EQ(mulaw_to_linear(0xFF), 0);
    EXPECT_EQ(mulaw_to_linear(0x80), 32124);
    EXPECT_EQ(mulaw_to_linear(0x00), -32124);
    EXPECT_EQ(vidc_to_linear(0x00), 0);
    EXPECT_EQ(vidc_to_linear(0x01), 0);
    EXPECT_EQ(vidc_to_linear(0xFE), 32124);
    EXPECT_EQ(vidc_to_linear(0xFF), -32124);
}

TEST(PcmTables, ExpandTablesMatchFunctions)
{
    for (const LawCase &c : LAWS)
        for (int code = 0; code < 256; code++)
            ASSERT_EQ(pcm_expand_table(c.law)[code], c.expand(static_cast<uint8_t>(code)));
}

TEST(PcmTables, VidcRoundTripIsTheMulawCurve)
{
    EXPECT_EQ(round_trip(PCM_LAW_VIDC, 0), 0);
    EXPECT_EQ(round_trip(PCM_LAW_VIDC, 1000), 988);
    EXPECT_EQ(round_trip(PCM_LAW_VIDC, -1000), -988);
    // A step of 7 samples the whole 16-bit range without testing each value.
    for (int v = -32768; v < 32768; v += 7)
        ASSERT_EQ(round_trip(PCM_LAW_VIDC, v), round_trip(PCM_LAW_MULAW, v)) << v;
}

TEST(PcmTables, EveryCodeSurvivesItsOwnRoundTrip)
{
    for (const LawCase &c : LAWS) {
        for (int code = 0; code < 256; code++) {
            const int v = c.expand(static_cast<uint8_t>(code));
            // Both signed zeros of a law expand to the same sample; compare samples.
            ASSERT_EQ(round_trip(c.law, v), v) << "law " << c.law << " code " << code;
        }
    }
}

TEST(PcmTables, CompressionPicksANearCode)
{
    for (const LawCase &c : LAWS) {
        // Starts at the lowest possible sample, separately for each law, so the first comparison
        // holds.
        int previous = -32768;
        for (int v = -32768; v < 32768; v++) {
            const int r = round_trip(c.law, v);
            ASSERT_GE(r, previous) << "monotonic, law " << c.law << " at " << v;
            previous = r;
            // Steps of the largest segment are 1024 wide; nothing lands further than that.
            ASSERT_LE(std::abs(r - v), 1024) << "law " << c.law << " at " << v;
        }
    }
}

} // namespace

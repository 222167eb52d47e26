/*
 * Checks the table of codec descriptors and the lookups over it by id, by name and by iteration.
 * Some tests scan the span from zm::detail::codec_descriptors() and hold rules for the whole
 * table, while others go through the lookup calls and compare the results with literal values. The
 * numbers depend on each other: 279 + 222 + 11 + 27 + 0 gives the 539 rows, so a new codec changes
 * the row count in two tests and one of the counts by type.
 */
#include "codec/codec_desc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(CodecDescriptors, TableIsSortedByIdWithUniqueNames)
{
    auto table = zm::detail::codec_descriptors();
    ASSERT_EQ(table.size(), 539u);
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); i++) {
        // Row 0 has no predecessor. The strict comparison rejects a repeated id as well as a wrong
        // order.
        if (i > 0) {
            EXPECT_LT(table[i - 1].id, table[i].id) << table[i].name;
        }
        EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
        EXPECT_NE(table[i].long_name, nullptr);
        EXPECT_GT(std::strlen(table[i].long_name), 0u);
    }
}

TEST(CodecDescriptors, CountsByType)
{
    int counts[MEDIA_TYPE_NB] = {};
    for (const CodecDescriptor &d : zm::detail::codec_descriptors()) {
        // The range checks have to be fatal because d.type indexes counts right after them; -1 or
        // MEDIA_TYPE_NB would write outside the array.
        ASSERT_GE(d.type, 0);
        ASSERT_LT(d.type, MEDIA_TYPE_NB);
        counts[d.type]++;
    }
    EXPECT_EQ(counts[MEDIA_TYPE_VIDEO], 279);
    EXPECT_EQ(counts[MEDIA_TYPE_AUDIO], 222);
    EXPECT_EQ(counts[MEDIA_TYPE_DATA], 11);
    EXPECT_EQ(counts[MEDIA_TYPE_SUBTITLE], 27);
    EXPECT_EQ(counts[MEDIA_TYPE_ATTACHMENT], 0);
}

TEST(CodecDescriptors, TellingRows)
{
    struct Row {
        int id;
        const char *name;
        int type;
        int props; // -1: not checked
    };
    // The type can't be derived from the id range: 98316 and 135169 are video although they lie
    // above the audio ids that start at 65536.
    const Row rows[] = {
        {1, "mpeg1video", MEDIA_TYPE_VIDEO, -1},
        {7, "mjpeg", MEDIA_TYPE_VIDEO, 3},
        {25, "huffyuv", MEDIA_TYPE_VIDEO, -1},
        {27, "h264", MEDIA_TYPE_VIDEO, 30},
        {67, "zmvhuff", MEDIA_TYPE_VIDEO, -1},
        {92, "vp6f", MEDIA_TYPE_VIDEO, -1},
        {172, "hevc", MEDIA_TYPE_VIDEO, 14},
        {188, "dxv", MEDIA_TYPE_VIDEO, -1},
        {65536, "pcm_s16le", MEDIA_TYPE_AUDIO, -1},
        {86017, "mp3", MEDIA_TYPE_AUDIO, -1},
        {86018, "aac", MEDIA_TYPE_AUDIO, -1},
        {94208, "dvd_subtitle", MEDIA_TYPE_SUBTITLE, CODEC_PROP_BITMAP_SUB},
        {94230, "ass", MEDIA_TYPE_SUBTITLE, CODEC_PROP_TEXT_SUB},
        {98316, "lcevc", MEDIA_TYPE_VIDEO, CODEC_PROP_ENHANCEMENT},
        {131072, "mpegts", MEDIA_TYPE_DATA, -1},
        {135169, "wrapped_frame", MEDIA_TYPE_VIDEO, -1},
        {135170, "vnull", MEDIA_TYPE_VIDEO, -1},
        {135171, "anull", MEDIA_TYPE_AUDIO, -1},
    };
    for (const Row &r : rows) {
        const CodecDescriptor *d = codec_descriptor_get(r.id);
        ASSERT_NE(d, nullptr) << r.name;
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->type, r.type) << r.name;
        if (r.props >= 0) {
            EXPECT_EQ(d->props, r.props) << r.name;
        }
        // Compares pointers, so both lookups must end at the same table entry and not at two equal
        // ones.
        EXPECT_EQ(codec_descriptor_get_by_name(r.name), d);
    }
    auto table = zm::detail::codec_descriptors();
    EXPECT_STREQ(table.back().name, "anull");
}

TEST(CodecDescriptors, SubtitlesAreBitmapsOrText)
{
    for (const CodecDescriptor &d : zm::detail::codec_descriptors()) {
        // Either flag makes sub true, and the comparison works both ways: a subtitle row with
        // neither flag fails, and so does a video row with one.
        bool sub = d.props & (CODEC_PROP_BITMAP_SUB | CODEC_PROP_TEXT_SUB);
        EXPECT_EQ(sub, d.type == MEDIA_TYPE_SUBTITLE) << d.name;
    }
}

TEST(CodecDescriptors, OnlyLcevcCarriesEnhancementData)
{
    for (const CodecDescriptor &d : zm::detail::codec_descriptors())
        if (d.props & CODEC_PROP_ENHANCEMENT) {
            // This alone would pass if no row had the flag; the lcevc row in TellingRows requires
            // that it is there.
            EXPECT_EQ(d.id, 98316) << d.name;
        }
}

TEST(CodecDescriptors, LookupsOfMissingEntries)
{
    EXPECT_EQ(codec_descriptor_get(0), nullptr);
    EXPECT_EQ(codec_descriptor_get(-1), nullptr);
    EXPECT_EQ(codec_descriptor_get(65553), nullptr); // a gap in the audio ids
    EXPECT_EQ(codec_descriptor_get(1 << 30), nullptr);
    EXPECT_EQ(codec_descriptor_get_by_name(nullptr), nullptr);
    EXPECT_EQ(codec_descriptor_get_by_name(""), nullptr);
    // Names match by exact case, as "h264" is found in TellingRows.
    EXPECT_EQ(codec_descriptor_get_by_name("H264"), nullptr);
    EXPECT_EQ(codec_get_type(65536), MEDIA_TYPE_AUDIO);
    EXPECT_EQ(codec_get_type(0), MEDIA_TYPE_UNKNOWN);
    EXPECT_STREQ(codec_get_name(27), "h264");
    // Id 0 and an id in a gap both have no descriptor, yet their names differ: "none" against
    // "unknown_codec".
    EXPECT_STREQ(codec_get_name(0), "none");
    EXPECT_STREQ(codec_get_name(65553), "unknown_codec");
}

TEST(CodecDescriptors, IterationWalksTheTableInOrder)
{
    size_t n = 0;
    const CodecDescriptor *prev = nullptr;
    // Null both starts the walk and ends it.
    for (const CodecDescriptor *d = codec_descriptor_next(nullptr); d;
         d = codec_descriptor_next(d)) {
        if (prev) {
            EXPECT_LT(prev->id, d->id);
        }
        prev = d;
        n++;
    }
    EXPECT_EQ(n, 539u);
    // A descriptor outside the table has no successor, so the walk must end here instead of
    // stepping on from its address.
    const CodecDescriptor stray{};
    EXPECT_EQ(codec_descriptor_next(&stray), nullptr);
}

TEST(CodecDescriptors, Profiles)
{
    EXPECT_STREQ(codec_profile_name(27, 578), "Constrained Baseline");
    EXPECT_STREQ(codec_profile_name(172, 1), "Main");
    // Null comes back for an unlisted profile number, for mjpeg with profile 0 and for
    // PROFILE_UNKNOWN.
    EXPECT_EQ(codec_profile_name(172, 12345), nullptr);
    EXPECT_EQ(codec_profile_name(7, 0), nullptr);
    EXPECT_EQ(codec_profile_name(27, PROFILE_UNKNOWN), nullptr);
}

} // namespace

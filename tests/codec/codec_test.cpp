/*
 * Checks codec registration and lookup in two settings: the built-in list, and a short list
 * swapped in through codec_list_override. The plain CodecListBuiltin cases walk the real list and
 * compare it with the descriptors and the two name-order tables, while the CodecList fixture
 * installs test_list before a test and removes it afterwards. Lookups are compared by record
 * address, so the expected answers depend on positions in test_list, and reordering it changes
 * them. The last test needs no list and checks indexed access to a codec's hardware
 * configurations.
 */
#include "codec/codec.h"
#include "codec/codec_desc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "codec/codec_desc.h"
#include "codec/codec_list.h"
#include "util/media_type.h"

namespace {

// Both names get the same string, and cb_type follows the direction although no callback is filled
// in, so these records can be found but not run.
constexpr Codec make_codec(const char *name, int id, bool decoder, int caps = 0)
{
    Codec c{};
    c.name = name;
    c.long_name = name;
    c.type = MEDIA_TYPE_VIDEO;
    c.id = id;
    c.capabilities = caps;
    c.is_decoder = decoder;
    c.cb_type = decoder ? CODEC_CB_RECEIVE_FRAME : CODEC_CB_RECEIVE_PACKET;
    return c;
}

// Test-only records, standing in for real implementations in lookup order.
constexpr Codec enc_h264 = make_codec("h264_enc", CODEC_ID_H264, false);
// Placed ahead of dec_hevc so that a lookup by HEVC id meets the experimental record first and has
// to pass over it.
constexpr Codec dec_exp_first = make_codec("hevc_exp", CODEC_ID_HEVC, true, CODEC_CAP_EXPERIMENTAL);
constexpr Codec dec_hevc = make_codec("hevc", CODEC_ID_HEVC, true);
constexpr Codec dec_h264 = make_codec("h264", CODEC_ID_H264, true);
constexpr Codec dec_h264_m2m = make_codec("h264_v4l2m2m", CODEC_ID_H264, true);
// VP9 has two experimental records and no ordinary one, which shows what happens when the second
// match is experimental as well.
constexpr Codec dec_vp9_exp = make_codec("vp9_exp", CODEC_ID_VP9, true, CODEC_CAP_EXPERIMENTAL);
constexpr Codec dec_vp9_exp2 = make_codec("vp9_exp2", CODEC_ID_VP9, true, CODEC_CAP_EXPERIMENTAL);
// Shares its name with enc_h264, which comes earlier, so a name lookup that ignored direction
// would return the encoder.
constexpr Codec dec_same_name = make_codec("h264_enc", CODEC_ID_H264, true);

const Codec *const test_list[] = {&enc_h264,     &dec_exp_first, &dec_hevc,
                                  &dec_h264,     &dec_h264_m2m,  &dec_vp9_exp,
                                  &dec_vp9_exp2, &dec_same_name, nullptr};

class CodecList : public ::testing::Test {
  protected:
    void SetUp() override { zm::detail::codec_list_override(test_list); }
    // Clears the override, since the CodecListBuiltin tests need the real list whatever order the
    // tests run in.
    void TearDown() override { zm::detail::codec_list_override(nullptr); }
};

TEST(CodecListBuiltin, HoldsOnlyImplementedCodecs)
{
    void *cursor = nullptr;
    bool seen_decoder = false;
    while (const Codec *c = codec_iterate(&cursor)) {
        ASSERT_NE(c->name, nullptr);
        const CodecDescriptor *desc = codec_descriptor_get(c->id);
        ASSERT_NE(desc, nullptr) << c->name;
        // A codec wrapping an external layer is named after that layer ("h264_v4l2m2m"); records
        // over codec libraries say which library they wrap; the others are named after their format.
        if (c->wrapper_name)
            EXPECT_TRUE(std::string(c->name).ends_with(std::string("_") + c->wrapper_name)) << c->name;
        else if (std::strncmp(c->name, "lib", 3) != 0)
            EXPECT_STREQ(desc->name, c->name);
        // Encoders first, then decoders.
        EXPECT_FALSE(seen_decoder && codec_is_encoder(c)) << c->name;
        // Latches at the first decoder; an encoder met after that fails the check above.
        seen_decoder = seen_decoder || codec_is_decoder(c);
    }
    EXPECT_EQ(find_decoder(CODEC_ID_PRORES), nullptr);
    // This id is expected in one direction only, so the encoder lookup must not answer with the
    // decoder.
    EXPECT_EQ(find_encoder(CODEC_ID_PCM_LXF), nullptr);
    EXPECT_NE(find_decoder(CODEC_ID_PCM_LXF), nullptr);
}

// Returns the position of an exact name in a nullptr-terminated table, or -1 when it is absent.
// The -1 also makes the ascending-order check below fail, because last starts at -1 there, so a
// codec missing from the table is caught too.
int order_index(const char *const *order, const char *name)
{
    for (int i = 0; order[i]; i++)
        if (!std::strcmp(order[i], name))
            return i;
    return -1;
}

TEST(CodecListBuiltin, FollowsTheFixedOrder)
{
    int count = 0;
    for (const char *const *order :
         {zm::detail::codec_list_encoder_order, zm::detail::codec_list_decoder_order}) {
        std::set<std::string> names; // unique per direction
        int n = 0;
        for (; order[n]; n++)
            names.insert(order[n]);
        // The set drops repeats, so a smaller size means a name occurs twice, and order_index
        // would find only its first position.
        EXPECT_EQ(names.size(), size_t(n));
        count += n;
    }
    // An entry added before vnull moves this position, while one added after it changes only the
    // total below.
    EXPECT_EQ(order_index(zm::detail::codec_list_encoder_order, "vnull"), 181);
    EXPECT_EQ(count, 689);
    // Software decoders over libraries sit between the native name and the hardware wrapper.
    EXPECT_EQ(order_index(zm::detail::codec_list_decoder_order, "h264") + 2,
              order_index(zm::detail::codec_list_decoder_order, "h264_v4l2m2m"));
    // With h264 at position p, libopenh264 must be at p + 1 and h264_v4l2m2m at p + 2.
    EXPECT_EQ(order_index(zm::detail::codec_list_decoder_order, "h264") + 1,
              order_index(zm::detail::codec_list_decoder_order, "libopenh264"));

    bool in_decoders = false;
    int last = -1;
    for (const Codec *const *p = zm::detail::builtin_codec_list; *p; p++) {
        const Codec *c = *p;
        // Positions are counted per table, so the running maximum starts over when the list passes
        // from encoders to decoders.
        if (c->is_decoder && !in_decoders) {
            in_decoders = true;
            last = -1;
        }
        ASSERT_EQ(bool(c->is_decoder), in_decoders) << c->name << ": encoders come first";
        int at = order_index(in_decoders ? zm::detail::codec_list_decoder_order
                                         : zm::detail::codec_list_encoder_order,
                             c->name);
        // Strictly greater: the built-in list may leave out names from the order table, but may
        // not swap or repeat them.
        ASSERT_GT(at, last) << c->name;
        last = at;
        const CodecDescriptor *d = codec_descriptor_get(c->id);
        ASSERT_NE(d, nullptr) << c->name;
        EXPECT_EQ(c->type, d->type) << c->name;
    }
}

TEST_F(CodecList, IterationFollowsListOrder)
{
    void *cursor = nullptr;
    // The loop includes the closing nullptr, so the first report of the end is checked here and
    // the repeated one after the loop.
    for (const Codec *expected : test_list) {
        EXPECT_EQ(codec_iterate(&cursor), expected);
        if (!expected)
            break;
    }
    EXPECT_EQ(codec_iterate(&cursor), nullptr); // stays at the end
}

TEST_F(CodecList, LookupById)
{
    EXPECT_EQ(find_decoder(CODEC_ID_H264), &dec_h264); // listed before the m2m wrapper
    EXPECT_EQ(find_encoder(CODEC_ID_H264), &enc_h264);
    EXPECT_EQ(find_encoder(CODEC_ID_HEVC), nullptr);
    EXPECT_EQ(find_decoder(CODEC_ID_NONE), nullptr);
}

TEST_F(CodecList, ExperimentalCodecsLoseToLaterMatches)
{
    // dec_exp_first is met first but only kept as a fallback, and the ordinary dec_hevc after it
    // wins.
    EXPECT_EQ(find_decoder(CODEC_ID_HEVC), &dec_hevc);
    // Only the first experimental match is set aside; the next match wins, whatever it is.
    EXPECT_EQ(find_decoder(CODEC_ID_VP9), &dec_vp9_exp2);
}

TEST_F(CodecList, LookupByNameKeepsDirectionsApart)
{
    EXPECT_EQ(find_encoder_by_name("h264_enc"), &enc_h264);
    EXPECT_EQ(find_decoder_by_name("h264_enc"), &dec_same_name);
    EXPECT_EQ(find_decoder_by_name("hevc_exp"), &dec_exp_first); // names ignore the rule
    // A prefix of a listed name is no match; names are compared whole.
    EXPECT_EQ(find_decoder_by_name("h26"), nullptr);
    EXPECT_EQ(find_decoder_by_name(nullptr), nullptr);
    EXPECT_EQ(find_encoder_by_name(nullptr), nullptr);
    EXPECT_TRUE(codec_is_decoder(&dec_h264));
    EXPECT_TRUE(codec_is_encoder(&enc_h264));
    EXPECT_FALSE(codec_is_decoder(nullptr));
}

TEST(CodecHWConfigs, IndexedAccess)
{
    static const HWAccel accel{.name = "test_accel", .pix_fmt = 7};
    static const CodecHWConfig drm{.pix_fmt = 7,
                                   .methods = HW_CONFIG_METHOD_HW_DEVICE_CTX,
                                   .device_type = 3,
                                   .hwaccel = &accel};
    // Index 1 lands on the terminator and index 5 lies past it, so the lookup has to walk the
    // array and stop at nullptr instead of indexing straight into it.
    static const CodecHWConfig *const configs[] = {&drm, nullptr};
    Codec c = make_codec("with_hw", CODEC_ID_HEVC, true);
    c.hw_configs = configs;
    EXPECT_EQ(codec_get_hw_config(&c, 0), &drm);
    EXPECT_STREQ(codec_get_hw_config(&c, 0)->hwaccel->name, "test_accel");
    EXPECT_EQ(codec_get_hw_config(&c, 1), nullptr);
    EXPECT_EQ(codec_get_hw_config(&c, 5), nullptr);
    EXPECT_EQ(codec_get_hw_config(&c, -1), nullptr);
    // hw_configs is still null here from the value-initialised record, which must read as having
    // no configurations.
    EXPECT_EQ(codec_get_hw_config(&dec_h264, 0), nullptr);
}

} // namespace

/*
 * Exercises allocation, deep copy and release of CodecParameters, and the transfer between them
 * and a codec context in both directions. FakeContext takes the place of the context, and the
 * zm::detail functions reach its members by name. The tests fill a source, copy it and then
 * compare values and often pointers too, because each side frees its own extradata, side data and
 * channel layout. One test lowers the global allocation limit to make a copy fail halfway and
 * restores it before checking the result.
 */
#include "codec/codec_par.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "codec/codec_desc.h"
#include "codec/codec_par_context.h"
#include "util/pixfmt/color_props.h"
#include "util/media_type.h"
#include "util/mem.h"

namespace {

// The context fields the copies use, named as in the codec context.
struct FakeContext {
    int codec_type = MEDIA_TYPE_UNKNOWN;
    int codec_id = 0;
    int codec_tag = 0;
    int64_t bit_rate = 0;
    int bits_per_coded_sample = 0;
    int bits_per_raw_sample = 0;
    int profile = PROFILE_UNKNOWN;
    int level = LEVEL_UNKNOWN;
    int pix_fmt = -1;
    // At -1 parameters_from_context falls back to pix_fmt; any format set here, 0 included, takes
    // precedence.
    int sw_pix_fmt = -1;
    int width = 0;
    int height = 0;
    int field_order = 0;
    int color_range = 0;
    // The three colour fields start at 2, the value that Defaults expects in fresh
    // CodecParameters.
    int color_primaries = 2;
    int color_trc = 2;
    int colorspace = 2;
    int chroma_sample_location = 0;
    Rational sample_aspect_ratio{0, 1};
    Rational framerate{0, 1};
    int has_b_frames = 0;
    int alpha_mode = 0;
    int sample_fmt = -1;
    ChannelLayout ch_layout{};
    int sample_rate = 0;
    int block_align = 0;
    int frame_size = 0;
    int initial_padding = 0;
    int delay = 0;
    uint8_t *extradata = nullptr;
    int extradata_size = 0;
    PacketSideData *coded_side_data = nullptr;
    int nb_coded_side_data = 0;

    // Releases what parameters_to_context or a test has put into the context. Pass the context by
    // pointer: a member-wise copy would hold the same buffers and release them a second time.
    ~FakeContext()
    {
        mem_free(extradata);
        side_data_array_free(&coded_side_data, &nb_coded_side_data);
        layout_uninit(&ch_layout);
    }
};

struct ParDeleter {
    // The free call wants the address of a pointer, so it gets that of the by-value parameter and
    // unique_ptr's own pointer stays out of it.
    void operator()(CodecParameters *p) const { codec_parameters_free(&p); }
};
using ParPtr = std::unique_ptr<CodecParameters, ParDeleter>;

ParPtr make_par()
{
    ParPtr p{codec_parameters_alloc()};
    // ASSERT_NE can't be used here, since it returns without a value and this function returns a
    // ParPtr.
    EXPECT_NE(p, nullptr);
    return p;
}

// Reads PACKET_PADDING bytes from data + size on, so size must be the payload length and the
// buffer must have been allocated with the padding behind it.
bool padding_is_zero(const uint8_t *data, size_t size)
{
    for (int i = 0; i < PACKET_PADDING; i++)
        if (data[size + i])
            return false;
    return true;
}

// The length comes from strlen, so the text ends at its first zero byte; "\x12\x10" gives 2 bytes.
// A failed ASSERT_EQ leaves only this helper, and the calling test carries on.
void give_extradata(CodecParameters *par, const char *text)
{
    ASSERT_EQ(zm::detail::copy_extradata(&par->extradata, &par->extradata_size,
                                         reinterpret_cast<const uint8_t *>(text),
                                         static_cast<int>(std::strlen(text))),
              0);
}

TEST(CodecParameters, Defaults)
{
    ParPtr p = make_par();
    EXPECT_EQ(p->codec_type, MEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(p->codec_id, 0);
    EXPECT_EQ(p->format, -1);
    EXPECT_EQ(p->profile, -99);
    EXPECT_EQ(p->level, -99);
    EXPECT_EQ(p->sample_aspect_ratio.num, 0);
    EXPECT_EQ(p->sample_aspect_ratio.den, 1);
    EXPECT_EQ(p->framerate.den, 1);
    EXPECT_EQ(p->color_primaries, 2);
    EXPECT_EQ(p->color_trc, 2);
    EXPECT_EQ(p->color_space, 2);
    EXPECT_EQ(p->extradata, nullptr);
    EXPECT_EQ(p->nb_coded_side_data, 0);
    EXPECT_EQ(p->ch_layout.nb_channels, 0);
    // Freeing through a pointer that holds null must simply return.
    CodecParameters *none = nullptr;
    codec_parameters_free(&none);
}

TEST(CodecParameters, CopyIsDeepWithZeroedPadding)
{
    ParPtr src = make_par();
    src->codec_type = MEDIA_TYPE_AUDIO;
    src->codec_id = CODEC_ID_AAC;
    src->sample_rate = 48000;
    src->initial_padding = 1024;
    give_extradata(src.get(), "\x12\x10");
    ASSERT_NE(side_data_array_new(&src->coded_side_data, &src->nb_coded_side_data,
                                  PKT_DATA_CPB_PROPERTIES, 5, 0),
              nullptr);
    // A non-zero fill tells the copied payload apart from the zeroed padding behind it.
    std::memset(src->coded_side_data[0].data, 0xAB, 5);
    ASSERT_EQ(layout_from_mask(&src->ch_layout, CH_LAYOUT_5POINT1), 0);

    ParPtr dst = make_par();
    // The target starts with 24 bytes, so the copy has to replace them and bring the size down to
    // 2, not merely fill an empty field.
    give_extradata(dst.get(), "stale bytes that must go");
    ASSERT_EQ(codec_parameters_copy(dst.get(), src.get()), 0);

    EXPECT_EQ(dst->codec_id, CODEC_ID_AAC);
    EXPECT_EQ(dst->sample_rate, 48000);
    EXPECT_EQ(dst->initial_padding, 1024);
    ASSERT_EQ(dst->extradata_size, 2);
    EXPECT_NE(dst->extradata, src->extradata);
    EXPECT_EQ(std::memcmp(dst->extradata, "\x12\x10", 2), 0);
    EXPECT_TRUE(padding_is_zero(dst->extradata, 2));
    ASSERT_EQ(dst->nb_coded_side_data, 1);
    EXPECT_NE(dst->coded_side_data, src->coded_side_data);
    EXPECT_NE(dst->coded_side_data[0].data, src->coded_side_data[0].data);
    EXPECT_EQ(dst->coded_side_data[0].type, PKT_DATA_CPB_PROPERTIES);
    EXPECT_EQ(dst->coded_side_data[0].data[4], 0xAB);
    EXPECT_TRUE(padding_is_zero(dst->coded_side_data[0].data, 5));
    EXPECT_EQ(dst->ch_layout.nb_channels, 6);

    // The copy outlives its source.
    src.reset();
    EXPECT_EQ(dst->coded_side_data[0].data[0], 0xAB);
    // Copying onto itself must keep the contents: freeing the target's buffers first would destroy
    // the source as well.
    EXPECT_EQ(codec_parameters_copy(dst.get(), dst.get()), 0);
    EXPECT_EQ(dst->extradata_size, 2);
}

TEST(CodecParameters, CopyOfCustomLayoutOwnsItsMap)
{
    ParPtr src = make_par();
    // A custom layout keeps its channels in a map of its own. Copying the struct member by member
    // would leave both layouts pointing at one map, which each of them would then free.
    ASSERT_EQ(layout_custom_init(&src->ch_layout, 2), 0);
    src->ch_layout.map[0].id = CHAN_FRONT_LEFT;
    src->ch_layout.map[1].id = CHAN_LOW_FREQUENCY;
    ParPtr dst = make_par();
    ASSERT_EQ(codec_parameters_copy(dst.get(), src.get()), 0);
    ASSERT_EQ(dst->ch_layout.order, CHANNEL_ORDER_CUSTOM);
    EXPECT_NE(dst->ch_layout.map, src->ch_layout.map);
    EXPECT_EQ(dst->ch_layout.map[1].id, CHAN_LOW_FREQUENCY);
}

TEST(CodecParameters, OutOfMemoryLeavesAFreeableCopy)
{
    ParPtr src = make_par();
    give_extradata(src.get(), "abc");
    // The loop index serves as the side data type, so the three entries have distinct types.
    for (int i = 0; i < 3; i++)
        ASSERT_NE(
            side_data_array_new(&src->coded_side_data, &src->nb_coded_side_data, i, 1 << 20, 0),
            nullptr);
    ParPtr dst = make_par();
    size_t old = get_max_alloc();
    // 1 << 19 is 524288 bytes: the 3 bytes of extradata still fit, while the first side data entry
    // of 1048576 bytes doesn't.
    set_max_alloc(1 << 19);
    int ret = codec_parameters_copy(dst.get(), src.get());
    // The limit applies beyond this copy, so it is put back before the checks, whatever the copy
    // returned.
    set_max_alloc(old);
    EXPECT_EQ(ret, -ENOMEM);
    // The copy stops after the extradata. With a count of 0 the target is consistent, and ParPtr
    // can free it like any other.
    EXPECT_EQ(dst->nb_coded_side_data, 0);
    EXPECT_EQ(dst->extradata_size, 3);
}

TEST(CodecParameters, ExtradataWithBadSizesIsRefused)
{
    uint8_t *data = nullptr;
    int size = 0;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // A negative size and a null source with a non-zero size are errors that leave the outputs
    // alone; size 0 succeeds and yields a null pointer.
    EXPECT_EQ(zm::detail::copy_extradata(&data, &size, bytes, -1), -EINVAL);
    EXPECT_EQ(zm::detail::copy_extradata(&data, &size, nullptr, 4), -EINVAL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(zm::detail::copy_extradata(&data, &size, bytes, 0), 0);
    EXPECT_EQ(data, nullptr);
}

TEST(CodecParametersContext, VideoFromHardwareContextCarriesTheSoftwareFormat)
{
    FakeContext ctx;
    ctx.codec_type = MEDIA_TYPE_VIDEO;
    ctx.codec_id = CODEC_ID_HEVC;
    ctx.pix_fmt = 180; // a hardware format
    // 0 is a valid format here, so the choice between the two fields must test for -1 and not for
    // zero.
    ctx.sw_pix_fmt = 0;
    ctx.width = 1920;
    ctx.height = 1080;
    ctx.has_b_frames = 2;
    ctx.colorspace = COLOR_SPACE_UNSPECIFIED + 3;
    ctx.chroma_sample_location = CHROMA_LOC_LEFT;
    ctx.sample_aspect_ratio = {1, 1};
    ASSERT_EQ(zm::detail::copy_extradata(&ctx.extradata, &ctx.extradata_size,
                                         reinterpret_cast<const uint8_t *>("hvcC"), 4),
              0);
    ParPtr par = make_par();
    ASSERT_EQ(zm::detail::parameters_from_context(par.get(), &ctx), 0);
    EXPECT_EQ(par->format, 0);
    EXPECT_EQ(par->width, 1920);
    // Some fields change their name on the way: has_b_frames arrives as video_delay, colorspace as
    // color_space and chroma_sample_location as chroma_location.
    EXPECT_EQ(par->video_delay, 2);
    EXPECT_EQ(par->color_space, COLOR_SPACE_UNSPECIFIED + 3);
    EXPECT_EQ(par->chroma_location, CHROMA_LOC_LEFT);
    EXPECT_EQ(par->sample_aspect_ratio.num, 1);
    ASSERT_EQ(par->extradata_size, 4);
    EXPECT_NE(par->extradata, ctx.extradata);
    EXPECT_TRUE(padding_is_zero(par->extradata, 4));
    EXPECT_EQ(par->sample_rate, 0); // audio fields stay at their defaults

    // par still holds the first result, so this call also runs on filled parameters; format goes
    // from 0 to 180.
    ctx.sw_pix_fmt = -1;
    ASSERT_EQ(zm::detail::parameters_from_context(par.get(), &ctx), 0);
    EXPECT_EQ(par->format, 180);
}

TEST(CodecParametersContext, AudioPaddingBecomesTheDecoderDelay)
{
    ParPtr par = make_par();
    par->codec_type = MEDIA_TYPE_AUDIO;
    par->codec_id = CODEC_ID_AAC;
    par->format = 8;
    par->sample_rate = 44100;
    par->initial_padding = 312;
    ASSERT_EQ(layout_from_mask(&par->ch_layout, CH_LAYOUT_STEREO), 0);
    ASSERT_NE(side_data_array_new(&par->coded_side_data, &par->nb_coded_side_data,
                                  PKT_DATA_REPLAYGAIN, 16, 0),
              nullptr);

    FakeContext ctx;
    ASSERT_EQ(zm::detail::copy_extradata(&ctx.extradata, &ctx.extradata_size,
                                         reinterpret_cast<const uint8_t *>("old"), 3),
              0);
    ASSERT_EQ(zm::detail::parameters_to_context(&ctx, par.get()), 0);
    // One source value fills two context fields: the padding of 312 samples lands in both delay
    // and initial_padding.
    EXPECT_EQ(ctx.delay, 312);
    EXPECT_EQ(ctx.initial_padding, 312);
    EXPECT_EQ(ctx.sample_fmt, 8);
    EXPECT_EQ(ctx.sample_rate, 44100);
    EXPECT_EQ(ctx.ch_layout.nb_channels, 2);
    EXPECT_EQ(ctx.extradata, nullptr); // the old extradata is replaced by none
    ASSERT_EQ(ctx.nb_coded_side_data, 1);
    EXPECT_NE(ctx.coded_side_data[0].data, par->coded_side_data[0].data);

    // And back: the audio fields round-trip.
    ParPtr back = make_par();
    // ctx began with an unknown type, so the audio type must have come over with the first copy;
    // the way back chooses by it which fields to take.
    ASSERT_EQ(zm::detail::parameters_from_context(back.get(), &ctx), 0);
    EXPECT_EQ(back->initial_padding, 312);
    EXPECT_EQ(back->format, 8);
    EXPECT_EQ(back->width, 0);
    EXPECT_EQ(back->nb_coded_side_data, 1);
}

TEST(CodecParametersContext, SubtitlesCarryOnlyTheirSize)
{
    FakeContext ctx;
    ctx.codec_type = MEDIA_TYPE_SUBTITLE;
    ctx.width = 720;
    ctx.height = 576;
    // Set only to show that it isn't taken over: format must stay at -1 for a subtitle.
    ctx.pix_fmt = 3;
    ParPtr par = make_par();
    ASSERT_EQ(zm::detail::parameters_from_context(par.get(), &ctx), 0);
    EXPECT_EQ(par->width, 720);
    EXPECT_EQ(par->height, 576);
    EXPECT_EQ(par->format, -1);
}

} // namespace

/*
 * Takes CodecContext through its life with codecs made up for the test: allocation, options,
 * opening, flushing, closing and freeing. make_codec and with_private build the codecs, whose
 * callbacks count into the global calls, so a test can see whether init, close or flush ran. The
 * fixture puts these codecs in place of the codec list and clears the counters before each test.
 * Its open helper fills in what an encoder needs, passes the options to codec_open and keeps the
 * unused ones in rest.
 */
#include "codec/codec_context.h"

#include "tests/support/codec_objects.h"
#include <gtest/gtest.h>

#include "tests/support/test_codec.h"

#include "tests/support/log_capture.h"

#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "codec/codec_internal.h"
#include "util/error.h"
#include "util/log.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/opt/opt.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"

namespace {

// ---- Test-only codecs ----

struct PrivateContext {
    // Stays first, because the option code finds an object's class through the start of the
    // object.
    const Class *av_class;
    // Written by the option code through its offset. The table below allows 0 to 3, with 1 as the
    // default.
    int mode;
    char *label;
    uint8_t *scratch; // allocated by init, released by close
};

// "high" sets no field here. It is a named constant in the unit "avctx.profile", which makes the
// name valid for the profile option of a context whose codec has this class.
const Option private_options[] = {
    {"mode",
     "test mode",
     offsetof(PrivateContext, mode),
     OPT_TYPE_INT,
     {.i64 = 1},
     0,
     3,
     OPTION_DECODING | OPTION_ENCODING | OPTION_VIDEO | OPTION_AUDIO,
     nullptr},
    {"label",
     "test label",
     offsetof(PrivateContext, label),
     OPT_TYPE_STRING,
     {.str = "none"},
     0,
     0,
     OPTION_DECODING | OPTION_ENCODING | OPTION_VIDEO | OPTION_AUDIO,
     nullptr},
    {"high",
     nullptr,
     0,
     OPT_TYPE_CONST,
     {.i64 = 100},
     INT_MIN,
     INT_MAX,
     OPTION_VIDEO,
     "avctx.profile"},
    {},
};

const Class private_class = {
    .name = "zmtest", .options = private_options, .layout_version = LIBUTIL_VERSION_INT};

// What the codec callbacks saw.
struct Calls {
    int init = 0;
    int close = 0;
    int flush = 0;
    // Returned by test_init. A test makes it negative to have the opening fail.
    int init_result = 0;
    // The sample rate that init saw, or -1 if init has not run. It shows that the rate is in place
    // before the codec starts.
    int ctx_ar_at_init = -1;
};
// Global because the codec callbacks receive only the context and not the test object.
Calls calls;

// Allocates scratch only when it is about to succeed. After a failed init, a codec without
// CODEC_CAP_INTERNAL_INIT_CLEANUP gets no close call, and the buffer would leak.
int test_init(CodecContext *ctx)
{
    calls.init++;
    calls.ctx_ar_at_init = ctx->ar;
    auto *priv = static_cast<PrivateContext *>(ctx->priv_data);
    if (priv && calls.init_result >= 0)
        priv->scratch = static_cast<uint8_t *>(mem_alloc(64));
    return calls.init_result;
}

// Can run after a failed init that left scratch null, and for codecs without private data, hence
// the test of priv_data.
int test_close(CodecContext *ctx)
{
    calls.close++;
    if (auto *priv = static_cast<PrivateContext *>(ctx->priv_data))
        mem_freep(&priv->scratch);
    return 0;
}

void test_flush(CodecContext *)
{
    calls.flush++;
}

// Overrides of the context's own defaults for one codec: g becomes 250 where a video context
// otherwise starts with 12. The empty entry ends the list.
const CodecDefault video_defaults[] = {{"g", "250"}, {"flags", "+global_header"}, {}};

// The direction decides the callback type: decoders receive frames and encoders receive packets.
// The counting callbacks are attached in either case.
constexpr Codec make_codec(const char *name, int type, int id, bool decoder, int caps = 0,
                           unsigned internal_caps = 0)
{
    Codec c = zm::test::test_codec(name, type, id, decoder, caps,
                                   decoder ? CODEC_CB_RECEIVE_FRAME : CODEC_CB_RECEIVE_PACKET);
    c.caps_internal = internal_caps;
    c.init = test_init;
    c.close = test_close;
    c.flush = test_flush;
    return c;
}

// Works on a copy of the codec and returns it. The class and the size belong together, since
// test_init and test_close cast priv_data to PrivateContext.
constexpr Codec with_private(Codec c, const CodecDefault *defaults = nullptr)
{
    c.priv_class = &private_class;
    c.priv_data_size = sizeof(PrivateContext);
    c.defaults = defaults;
    return c;
}

const Codec video_dec =
    with_private(make_codec("zmtest_vdec", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, true,
                            CODEC_CAP_FRAME_THREADS | CODEC_CAP_SLICE_THREADS),
                 video_defaults);
const Codec video_enc =
    make_codec("zmtest_venc", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, false, CODEC_CAP_ENCODER_FLUSH);
const Codec h264_dec = make_codec("zmtest_h264", MEDIA_TYPE_VIDEO, CODEC_ID_H264, true);
const Codec audio_enc =
    with_private(make_codec("zmtest_aenc", MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE, false));
const Codec audio_dec = make_codec("zmtest_adec", MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE, true);
// The channel configuration flag lets this decoder open without a sample rate or layout, which it
// may learn from the stream.
const Codec conf_dec = make_codec("zmtest_confdec", MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE, true,
                                  CODEC_CAP_CHANNEL_CONF);
const Codec exp_enc = make_codec("zmtest_expenc", MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE, false,
                                 CODEC_CAP_EXPERIMENTAL);
// The only HEVC decoder in the list, so the message about experimental codecs has no alternative
// to name.
const Codec exp_only =
    make_codec("zmtest_exponly", MEDIA_TYPE_VIDEO, CODEC_ID_HEVC, true, CODEC_CAP_EXPERIMENTAL);
// Not part of test_list, where another codec with the private class would add a step to the class
// walk in ClassNamesCategoriesAndChildren.
const Codec cleanup_dec =
    with_private(make_codec("zmtest_cleanup", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, true, 0,
                            CODEC_CAP_INTERNAL_INIT_CLEANUP));

// audio_enc has to stay listed, because the message for exp_enc recommends it by name.
const Codec *const test_list[] = {&video_dec, &video_enc, &audio_enc, &audio_dec, &exp_enc,
                                  &exp_only,  &conf_dec,  &h264_dec,  nullptr};

using zm::test::ContextPtr;

struct DictDeleter {
    void operator()(Dictionary *d) const { dict_free(&d); }
};

class CodecContextTest : public ::testing::Test {
  protected:
    // Warnings are captured too. Several tests compare the whole text, so one additional message
    // is enough to fail them.
    zm::test::LogCapture log_{{.max_level = LOG_WARNING}};

    void SetUp() override
    {
        zm::detail::codec_list_override(test_list);
        // The counters outlive a test, so values from the previous one have to go.
        calls = Calls{};
    }
    // Null takes the override away again, so later tests do not see these codecs.
    void TearDown() override { zm::detail::codec_list_override(nullptr); }

    // Uses EXPECT because the fatal ASSERT macros work only in functions that return void.
    static ContextPtr alloc(const Codec *codec)
    {
        ContextPtr ctx(codec_context_alloc(codec));
        EXPECT_NE(ctx, nullptr);
        return ctx;
    }

    // Opens with options given as "key=value:key=value" text; the unused rest is left in `rest`.
    int open(CodecContext *ctx, const Codec *codec, const char *options = nullptr)
    {
        // A test may open several times, so the leftovers of the previous call are released first.
        dict_free(&rest);
        if (options)
            EXPECT_GE(dict_parse_string(&rest, options, "=", ":", 0), 0);
        give_encoder_parameters(ctx);
        return codec_open(ctx, codec, &rest);
    }

    // Encoders are opened with the stream parameters the encoding pipeline checks, where the
    // test leaves them unset.
    static void give_encoder_parameters(CodecContext *ctx)
    {
        // Goes by the codec set in the context. One passed only to codec_open is not seen here, so
        // a closed context that is opened again relies on the values it kept.
        if (!ctx->codec || !codec_is_encoder(ctx->codec))
            return;
        if (ctx->codec_type == MEDIA_TYPE_VIDEO) {
            if (ctx->pix_fmt == PIX_FMT_NONE)
                ctx->pix_fmt = PIX_FMT_YUV420P;
            // Fills in a size only if both sides are 0, so a test can still try a half-set one.
            if (!ctx->width && !ctx->height)
                ctx->width = ctx->height = 16;
            if (!ctx->time_base.num)
                ctx->time_base = Rational{1, 25};
        } else if (ctx->codec_type == MEDIA_TYPE_AUDIO && ctx->sample_fmt == SAMPLE_FMT_NONE) {
            ctx->sample_fmt = SAMPLE_FMT_S16;
        }
    }

    // An audio context ready to open: 48 kHz stereo.
    static void set_stereo_48k(CodecContext *ctx)
    {
        ctx->ar = 48000;
        ctx->ch_layout = layout_native(CH_LAYOUT_STEREO);
    }

    // Owned by the fixture and freed before each open and in the destructor. After a successful
    // open it holds the options nobody took.
    Dictionary *rest = nullptr;
    ~CodecContextTest() override { dict_free(&rest); }
};

// Reads an option back as text and frees the allocated string. On failure it returns "(error)",
// which then shows up in the failed comparison.
std::string option_text(CodecContext *ctx, const char *name)
{
    char *text = nullptr;
    if (opt_get(ctx, name, 0, &text) < 0)
        return "(error)";
    std::string s = text;
    mem_free(text);
    return s;
}

// ---- Allocation ----

TEST_F(CodecContextTest, AllocationAppliesTheDefaultsOfItsMediaType)
{
    auto video = alloc(&video_enc);
    EXPECT_EQ(video->av_class, &codec_context_class);
    EXPECT_EQ(video->codec_type, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(video->codec_id, CODEC_ID_RAWVIDEO);
    EXPECT_EQ(video->bit_rate, 200000);
    EXPECT_EQ(video->g, 12);
    EXPECT_EQ(video->threads, 1);
    EXPECT_EQ(video->thread_type, THREAD_FRAME | THREAD_SLICE);
    EXPECT_EQ(video->profile, PROFILE_UNKNOWN);
    EXPECT_EQ(video->color_primaries, 2);
    EXPECT_EQ(video->max_pixels, INT_MAX);
    EXPECT_FLOAT_EQ(video->i_qfactor, -0.8f);
    EXPECT_EQ(video->apply_cropping, 1);
    EXPECT_EQ(video->priv_data, nullptr);

    auto audio = alloc(&audio_dec);
    EXPECT_EQ(audio->codec_type, MEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio->bit_rate, 128000); // "ab" follows "b"
    EXPECT_EQ(audio->request_sample_fmt, SAMPLE_FMT_NONE);
    EXPECT_EQ(audio->max_samples, INT_MAX);
    EXPECT_EQ(audio->g, 0); // video only

    // Without a codec the type stays unknown, yet the general defaults such as max_pixels are
    // still applied.
    auto none = alloc(nullptr);
    EXPECT_EQ(none->codec_type, MEDIA_TYPE_UNKNOWN);
    EXPECT_EQ(none->codec, nullptr);
    EXPECT_EQ(none->codec_id, CODEC_ID_NONE);
    EXPECT_EQ(none->max_pixels, INT_MAX);
    EXPECT_EQ(none->profile, PROFILE_UNKNOWN);

    // These values must hold whatever the media type is. Time base and aspect ratio start as 0/1,
    // which means unset but keeps the denominator usable.
    for (CodecContext *ctx : {video.get(), audio.get(), none.get()}) {
        EXPECT_EQ(ctx->pix_fmt, PIX_FMT_NONE);
        EXPECT_EQ(ctx->sw_pix_fmt, PIX_FMT_NONE);
        EXPECT_EQ(ctx->sample_fmt, SAMPLE_FMT_NONE);
        EXPECT_EQ(ctx->time_base.num, 0);
        EXPECT_EQ(ctx->time_base.den, 1);
        EXPECT_EQ(ctx->sample_aspect_ratio.den, 1);
        EXPECT_EQ(ctx->ch_layout.nb_channels, 0);
        EXPECT_NE(ctx->get_format, nullptr);
        EXPECT_NE(ctx->get_buffer2, nullptr);
        EXPECT_NE(ctx->get_encode_buffer, nullptr);
        EXPECT_NE(ctx->execute, nullptr);
        EXPECT_NE(ctx->execute2, nullptr);
        EXPECT_FALSE(codec_is_open(ctx));
    }
}

TEST_F(CodecContextTest, PrivateDataGetsItsClassDefaultsAndTheCodecOverrides)
{
    auto ctx = alloc(&video_dec);
    auto *priv = static_cast<PrivateContext *>(ctx->priv_data);
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->av_class, &private_class);
    EXPECT_EQ(priv->mode, 1);
    EXPECT_STREQ(priv->label, "none");
    // Both values come from video_defaults and not from the option table.
    EXPECT_EQ(ctx->g, 250);
    EXPECT_EQ(ctx->flags, CODEC_FLAG_GLOBAL_HEADER);
}

TEST_F(CodecContextTest, ClassNamesCategoriesAndChildren)
{
    auto dec = alloc(&video_dec);
    auto enc = alloc(&audio_enc);
    auto none = alloc(nullptr);
    const Class *cls = &codec_context_class;
    EXPECT_STREQ(cls->name, "CodecContext");
    EXPECT_STREQ(cls->instance_name_fn(dec.get()), "zmtest_vdec");
    // The name is the text "NULL" and not a null pointer, so it can be printed like any other.
    EXPECT_STREQ(cls->instance_name_fn(none.get()), "NULL");
    EXPECT_EQ(cls->category_fn(dec.get()), CLASS_CATEGORY_DECODER);
    EXPECT_EQ(cls->category_fn(enc.get()), CLASS_CATEGORY_ENCODER);
    EXPECT_EQ(cls->level_offset_pos, static_cast<int>(offsetof(CodecContext, log_level_offset)));

    // The private data is the single child. A context without a codec has none.
    EXPECT_EQ(child_next(dec.get(), nullptr), dec->priv_data);
    EXPECT_EQ(child_next(dec.get(), dec->priv_data), nullptr);
    EXPECT_EQ(child_next(none.get(), nullptr), nullptr);

    // Every listed private class once, in list order.
    void *iter = nullptr;
    // video_dec and audio_enc share private_class, so it comes up twice. Listed codecs without a
    // class are passed over.
    EXPECT_EQ(child_class_next(cls, &iter), &private_class);
    EXPECT_EQ(child_class_next(cls, &iter), &private_class);
    EXPECT_EQ(child_class_next(cls, &iter), nullptr);
}

// Names an option that does not exist, so allocating a context for this codec cannot apply its
// defaults.
const CodecDefault broken_defaults[] = {{"nosuch", "1"}, {}};
const Codec broken_codec = with_private(
    make_codec("zmtest_broken", MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO, true), broken_defaults);

TEST(CodecContextDeath, CodecDefaultsThatDoNotApplyStopTheProgram)
{
    // A bad codec default is treated as a programming error: the allocation ends in an assertion
    // and returns no error code. The check runs in a child process, so the test program itself
    // goes on.
    EXPECT_DEATH(codec_context_alloc(&broken_codec), "Assertion ret >= 0 failed");
}

// ---- Options ----

TEST_F(CodecContextTest, OptionTableNamesDefaultsAndConstants)
{
    auto ctx = alloc(&video_enc);
    struct Case {
        const char *name;
        const char *text;
        const char *expected; // value read back
    };
    // The rows run in order on one context, so the flags rows build on each other. 0x00400000 plus
    // bitexact gives 0x00C00000, removing global_header leaves 0x00800000, and the bare name cgop
    // replaces the whole value with 0x80000000.
    const Case cases[] = {
        {"flags", "+global_header", "0x00400000"},
        {"flags", "+bitexact", "0x00C00000"},
        {"flags", "-global_header", "0x00800000"},
        {"flags", "cgop", "0x80000000"},
        {"flags2", "fast+fixed_frame_size", "0x00020001"},
        {"strict", "experimental", "-2"},
        {"threads", "auto", "0"},
        {"thread_type", "slice", "0x00000002"},
        {"skip_frame", "nokey", "32"},
        {"color_primaries", "bt2020", "9"},
        {"color_trc", "arib-std-b67", "18"},
        {"colorspace", "ycgco-ro", "17"},
        {"color_range", "jpeg", "2"},
        {"idct", "xvidmmx", "14"},
        {"field_order", "bb", "3"},
        {"video_size", "640x360", "640x360"},
        {"pixel_format", "yuv420p", "yuv420p"},
        {"sar", "16/9", "16/9"},
        {"b", "1.5M", "1500000"},
        {"frame_number", "7", "7"},
        {"side_data_prefer_packet", "displaymatrix,icc_profile", "5,28"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(opt_set(ctx.get(), c.name, c.text, 0), 0);
        EXPECT_EQ(option_text(ctx.get(), c.name), c.expected);
    }
    // One video_size option fills two fields, and frame_number is stored in frame_num.
    EXPECT_EQ(ctx->width, 640);
    EXPECT_EQ(ctx->height, 360);
    EXPECT_EQ(ctx->flags, CODEC_FLAG_CLOSED_GOP);
    EXPECT_EQ(ctx->flags2, CODEC_FLAG2_FAST | CODEC_FLAG2_FIXED_FRAME_SIZE);
    EXPECT_EQ(ctx->nb_side_data_prefer_packet, 2u);
    EXPECT_EQ(ctx->frame_num, 7);
}

TEST_F(CodecContextTest, OptionRangesRefuseOutOfRangeValues)
{
    auto ctx = alloc(&video_enc);
    // The "+nosuch" row is an unknown flag inside a known option. An unknown option is a separate
    // case with its own error code, checked after the loop.
    const struct {
        const char *name;
        const char *text;
    } refused[] = {
        {"qmin", "70"},
        {"mbd", "3"},
        {"threads", "-1"},
        {"dc", "17"},
        {"field_order", "6"},
        {"ar", "-1"},
        {"bidir_refine", "5"},
        {"flags", "+nosuch"},
        {"aspect", "11"},
        {"mblmin", "0"},
        {"discard_damaged_percentage", "101"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_LT(opt_set(ctx.get(), r.name, r.text, 0), 0);
    }
    EXPECT_EQ(opt_set(ctx.get(), "nosuch", "1", 0), ERR_OPTION_NOT_FOUND);
}

TEST_F(CodecContextTest, ProfileTakesTheConstantsOfThePrivateClass)
{
    auto ctx = alloc(&video_dec);
    // "high" is found through the private class and gives 100. "main10" is not in private_options,
    // which shows that the context's own profile names remain valid beside it.
    EXPECT_GE(opt_set(ctx.get(), "profile", "high", 0), 0);
    EXPECT_EQ(ctx->profile, 100);
    EXPECT_GE(opt_set(ctx.get(), "profile", "main10", 0), 0);
    EXPECT_EQ(ctx->profile, 2);
    // Private options are reached through the child search.
    EXPECT_GE(opt_set(ctx.get(), "mode", "3", SEARCH_CHILDREN), 0);
    EXPECT_EQ(static_cast<PrivateContext *>(ctx->priv_data)->mode, 3);
}

TEST_F(CodecContextTest, ChangedOptionsSerialiseAndParseBack)
{
    auto ctx = alloc(&video_dec);
    ASSERT_GE(
        set_options_string(ctx.get(),
                           "flags=+global_header+cgop:g=50:profile=main10:color_trc=smpte2084:"
                           "side_data_prefer_packet=exif:sar=4/3:strict=very:skip_frame=all",
                           "=", ":"),
        0);
    // Only options that differ from their defaults are written. Parsing the text into a new
    // context and serialising that must give the same text, so no changed value is lost or altered
    // on the way.
    char *text = nullptr;
    ASSERT_GE(opt_serialize(ctx.get(), 0, OPT_SERIALIZE_SKIP_DEFAULTS, &text, '=', ':'), 0);
    auto copy = alloc(&video_dec);
    EXPECT_GE(set_options_string(copy.get(), text, "=", ":"), 0) << text;
    char *again = nullptr;
    ASSERT_GE(opt_serialize(copy.get(), 0, OPT_SERIALIZE_SKIP_DEFAULTS, &again, '=', ':'), 0);
    EXPECT_STREQ(text, again);
    mem_free(text);
    mem_free(again);
    EXPECT_EQ(copy->flags, CODEC_FLAG_GLOBAL_HEADER | CODEC_FLAG_CLOSED_GOP);
    EXPECT_EQ(copy->skip_frame, 48);
    EXPECT_EQ(copy->strict, COMPLIANCE_VERY_STRICT);
    EXPECT_GE(opt_show(ctx.get(), ctx.get(), OPTION_ENCODING | OPTION_DECODING, 0), 0);
}

TEST_F(CodecContextTest, HostileOptionTextNeverCrashes)
{
    auto ctx = alloc(&video_dec);
    const char *texts[] = {
        "",       "+",    "-",     "++++",      "1e999",
        "-1e999", "nan",  "inf",   "0x",        "99999999999999999999999",
        "((((",   "1/0",  "a=b=c", "\x01\xff",  "+unaligned-+",
        "%s%n%s", "640x", "x360",  "-640x-360", "9999999x9999999",
    };
    // Walks the whole option table, leaving out named constants, since they have no value to set.
    for (const Option *o = nullptr; (o = opt_next(ctx.get(), o));) {
        if (o->type == OPT_TYPE_CONST)
            continue;
        // The results are ignored on purpose, as some of these texts may be valid for some
        // options. Only a crash or a memory error would count.
        for (const char *t : texts)
            opt_set(ctx.get(), o->name, t, SEARCH_CHILDREN);
    }
    // The level offset of messages saturates at the extremes.
    for (int offset : {INT_MAX, INT_MIN}) {
        ctx->log_level_offset = offset;
        log_message(ctx.get(), LOG_ERROR, "offset\n");
    }
    ctx->log_level_offset = 0;
    // Whatever got through, opening and closing stay safe.
    ctx->pix_fmt = PIX_FMT_NONE;
    // The opening may fail because of the values that were accepted above. Closing has to succeed
    // in either case.
    open(ctx.get(), nullptr);
    EXPECT_GE(codec_close(ctx.get()), 0);
}

// ---- Opening ----

TEST_F(CodecContextTest, OpeningTwiceInitialisesOnce)
{
    auto ctx = alloc(&video_dec);
    ASSERT_EQ(open(ctx.get(), nullptr), 0);
    EXPECT_TRUE(codec_is_open(ctx.get()));
    // Opening an open context reports success without a second init.
    EXPECT_EQ(open(ctx.get(), &video_dec), 0);
    EXPECT_EQ(calls.init, 1);
    EXPECT_EQ(ctx->codec_descriptor, codec_descriptor_get(CODEC_ID_RAWVIDEO));
}

TEST_F(CodecContextTest, OpenRefusesAMissingOrDifferentCodec)
{
    auto none = alloc(nullptr);
    EXPECT_EQ(open(none.get(), nullptr), -EINVAL);
    EXPECT_EQ(log_.text(), "No codec provided to codec_open()\n");

    log_.clear();
    auto ctx = alloc(&video_dec);
    EXPECT_EQ(open(ctx.get(), &h264_dec), -EINVAL);
    EXPECT_EQ(log_.text(),
              "This CodecContext was allocated for zmtest_vdec, but zmtest_h264 passed "
              "to codec_open()\n");
    EXPECT_FALSE(codec_is_open(ctx.get()));

    log_.clear();
    // A context without a codec may still have a type or id set in advance, and a codec that
    // disagrees with it is refused.
    none->codec_type = MEDIA_TYPE_AUDIO;
    EXPECT_EQ(open(none.get(), &video_dec), -EINVAL);
    EXPECT_EQ(log_.text(), "Codec type or id mismatches\n");
    // The type goes back to unknown so that only the id can cause the next refusal.
    none->codec_type = MEDIA_TYPE_UNKNOWN;
    none->codec_id = CODEC_ID_H264;
    EXPECT_EQ(open(none.get(), &video_dec), -EINVAL);
    EXPECT_EQ(calls.init, 0);
}

TEST_F(CodecContextTest, OpenWithoutAllocatedCodecTakesTheGivenOne)
{
    auto ctx = alloc(nullptr);
    // The private data exists only once the codec is known, so codec_open has to allocate it
    // before it can apply mode=2.
    ASSERT_EQ(open(ctx.get(), &video_dec, "mode=2"), 0);
    EXPECT_EQ(ctx->codec, &video_dec);
    EXPECT_EQ(ctx->codec_type, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(ctx->codec_id, CODEC_ID_RAWVIDEO);
    ASSERT_NE(ctx->priv_data, nullptr);
    EXPECT_EQ(static_cast<PrivateContext *>(ctx->priv_data)->mode, 2);
}

TEST_F(CodecContextTest, ExtradataSizeIsBounded)
{
    auto ctx = alloc(&video_dec);
    // Covers a negative size, 268435456 - 64 = 268435392, and the largest int. No buffer is
    // attached, so the size must be refused before anything reads the data.
    for (int size : {-1, (1 << 28) - 64, INT_MAX}) {
        ctx->extradata_size = size;
        EXPECT_EQ(open(ctx.get(), nullptr), -EINVAL) << size;
    }
    ctx->extradata_size = 0;
    // The refusals above leave the context fit for use.
    EXPECT_EQ(open(ctx.get(), nullptr), 0);
}

TEST_F(CodecContextTest, WhitelistFromOptionsIsAppliedFirst)
{
    auto ctx = alloc(&video_dec);
    // The whitelist arrives in the same dictionary as other options, yet it already decides about
    // this very opening.
    EXPECT_EQ(open(ctx.get(), nullptr, "codec_whitelist=h264,hevc"), -EINVAL);
    EXPECT_EQ(log_.text(), "Codec (zmtest_vdec) not on whitelist 'h264,hevc'\n");
    EXPECT_FALSE(codec_is_open(ctx.get()));
    // The entries are compared with the codec's name, which is the second one here.
    EXPECT_EQ(open(ctx.get(), nullptr, "codec_whitelist=h264,zmtest_vdec"), 0);
}

TEST_F(CodecContextTest, OptionsTakenAreRemovedAndUnknownOnesStay)
{
    auto ctx = alloc(&video_dec);
    ASSERT_EQ(open(ctx.get(), nullptr, "g=30:mode=3:label=x:nosuch=1:flags=+global_header"), 0);
    EXPECT_EQ(ctx->g, 30);
    auto *priv = static_cast<PrivateContext *>(ctx->priv_data);
    EXPECT_EQ(priv->mode, 3);
    EXPECT_STREQ(priv->label, "x");
    // g, mode, label and flags were taken, so one of the five entries is left.
    ASSERT_EQ(dict_count(rest), 1);
    EXPECT_NE(dict_get(rest, "nosuch", nullptr, 0), nullptr);
}

TEST_F(CodecContextTest, BadPrivateOptionValueFailsAndLeavesTheCallersOptions)
{
    auto ctx = alloc(&video_dec);
    // mode ends at 3, so 9 is refused. g=30 is valid but stays in the dictionary as well, because
    // a failed opening leaves the caller's options complete.
    EXPECT_LT(open(ctx.get(), nullptr, "mode=9:g=30"), 0);
    EXPECT_FALSE(codec_is_open(ctx.get()));
    EXPECT_EQ(dict_count(rest), 2);
    EXPECT_EQ(calls.init, 0);
}

TEST_F(CodecContextTest, PictureSizesAreSettledAndChecked)
{
    // w and h are the picture size, cw and ch the coded size set before opening. The want values
    // are expected afterwards, and warns tells whether the log must report an ignored size.
    struct Case {
        const Codec *codec;
        int w, h, cw, ch;
        int want_w, want_h, want_cw, want_ch;
        bool warns;
    };
    // A coded size alone also becomes the picture size, and for video_dec it replaces one that was
    // set: 640x360 coded as 656x368 ends up as 656x368. An impossible size does not fail the
    // opening but resets all four values to 0.
    const Case cases[] = {
        {&video_dec, 640, 360, 0, 0, 640, 360, 640, 360, false},
        {&video_dec, 0, 0, 656, 368, 656, 368, 656, 368, false},
        {&video_dec, 640, 360, 656, 368, 656, 368, 656, 368, false},
        // A codec that manages its own coded size keeps the picture size; the coded size follows
        // it.
        {&h264_dec, 640, 360, 656, 368, 640, 360, 640, 360, false},
        {&h264_dec, 0, 0, 656, 368, 656, 368, 656, 368, false},
        {&video_dec, -640, 360, 0, 0, 0, 0, 0, 0, true},
        {&video_dec, 640, 0, 0, 0, 0, 0, 0, 0, true},
        {&video_dec, 100000, 100000, 0, 0, 0, 0, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec->name << " " << c.w << "x" << c.h << " coded "
                                        << c.cw << "x" << c.ch);
        log_.clear();
        auto ctx = alloc(c.codec);
        ctx->width = c.w;
        ctx->height = c.h;
        ctx->coded_width = c.cw;
        ctx->coded_height = c.ch;
        ASSERT_EQ(open(ctx.get(), nullptr), 0);
        EXPECT_EQ(ctx->width, c.want_w);
        EXPECT_EQ(ctx->height, c.want_h);
        EXPECT_EQ(ctx->coded_width, c.want_cw);
        EXPECT_EQ(ctx->coded_height, c.want_ch);
        EXPECT_EQ(log_.text().find("Ignoring invalid width/height values\n") != std::string::npos,
                  c.warns);
    }
}

TEST_F(CodecContextTest, MaxPixelsLimitsThePictureSize)
{
    auto ctx = alloc(&video_dec);
    ctx->width = 640;
    ctx->height = 360;
    // 640 x 360 is 230400 pixels, well over the limit of 1000. The size is dropped with a warning
    // while the opening itself succeeds.
    ASSERT_EQ(open(ctx.get(), nullptr, "max_pixels=1000"), 0);
    EXPECT_EQ(ctx->width, 0);
    EXPECT_NE(log_.text().find("Ignoring invalid width/height values\n"), std::string::npos);
}

TEST_F(CodecContextTest, InvalidAspectRatioIsDropped)
{
    auto ctx = alloc(&video_dec);
    ctx->width = 640;
    ctx->height = 360;
    ctx->sample_aspect_ratio = Rational{-4, 3};
    ASSERT_EQ(open(ctx.get(), nullptr), 0);
    // The message prints the numerator as an unsigned 32-bit number, so -4 appears as 4294967296 -
    // 4 = 4294967292.
    EXPECT_EQ(log_.text(), "ignoring invalid SAR: 4294967292/3\n");
    EXPECT_EQ(ctx->sample_aspect_ratio.num, 0);
    EXPECT_EQ(ctx->sample_aspect_ratio.den, 1);
}

TEST_F(CodecContextTest, AudioParametersAreChecked)
{
    struct Case {
        const Codec *codec;
        int ar;
        int channels; // 0: none, -1: an invalid layout
        int block_align;
        const char *message; // null: opens
    };
    // conf_dec may leave the rate at 0 and the layout unset, but a negative rate is still refused.
    // The last rows mark the channel limit: 512 opens and 513 does not.
    const Case cases[] = {
        {&audio_enc, 0, 2, 0, "Invalid sample rate: 0\n"},
        {&audio_dec, 0, 2, 0, "Invalid sample rate: 0\n"},
        {&conf_dec, -8000, 0, 0, "Invalid sample rate: -8000\n"},
        {&audio_enc, 48000, 2, -1, "Invalid block align: -1\n"},
        {&audio_enc, 48000, 0, 0, "Encoder requires channel layout to be set\n"},
        {&audio_dec, 48000, 0, 0, "Decoder requires channel layout to be set\n"},
        {&audio_enc, 48000, -1, 0, "Invalid channel layout\n"},
        {&audio_enc, 48000, 513, 0, "Too many channels: 513\n"},
        {&conf_dec, 0, 0, 0, nullptr},
        {&audio_enc, 48000, 512, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec->name << " " << c.ar << " Hz " << c.channels);
        log_.clear();
        auto ctx = alloc(c.codec);
        ctx->ar = c.ar;
        ctx->block_align = c.block_align;
        // The invalid layout claims 3 channels while its stereo mask names 2.
        if (c.channels > 0)
            layout_default(&ctx->ch_layout, c.channels);
        else if (c.channels < 0)
            ctx->ch_layout = ChannelLayout{CHANNEL_ORDER_NATIVE, 3, {CH_LAYOUT_STEREO}, nullptr};
        int ret = open(ctx.get(), nullptr);
        if (c.message) {
            EXPECT_EQ(ret, -EINVAL);
            EXPECT_EQ(log_.text(), c.message);
            EXPECT_FALSE(codec_is_open(ctx.get()));
        } else {
            EXPECT_EQ(ret, 0) << log_.text();
        }
    }
}

TEST_F(CodecContextTest, AudioTimeBaseAndBitRateFollowTheSampleRate)
{
    auto dec = alloc(&audio_dec);
    set_stereo_48k(dec.get());
    // Cleared so that opening has to compute it: 48000 samples x 2 channels x 16 bits is 1536000
    // bits per second.
    dec->bit_rate = 0;
    ASSERT_EQ(open(dec.get(), nullptr), 0);
    EXPECT_EQ(dec->time_base.num, 1);
    EXPECT_EQ(dec->time_base.den, 48000);
    EXPECT_EQ(dec->bit_rate, 48000 * 2 * 16);
    EXPECT_EQ(calls.ctx_ar_at_init, 48000);

    auto enc = alloc(&audio_enc);
    set_stereo_48k(enc.get());
    // An encoder keeps the time base its caller chose, where the decoder above took 1/48000 from
    // the sample rate. Its bit rate stays at the audio default.
    enc->time_base = Rational{1, 1000};
    ASSERT_EQ(open(enc.get(), nullptr), 0);
    EXPECT_EQ(enc->time_base.den, 1000);
    EXPECT_EQ(enc->bit_rate, 128000);

    // A decoder that learns the rate from the stream keeps an unset unit, never 1/0.
    auto conf = alloc(&conf_dec);
    ASSERT_EQ(open(conf.get(), nullptr), 0);
    EXPECT_EQ(conf->time_base.num, 0);
    EXPECT_EQ(conf->time_base.den, 1);
    // Without a known rate there is nothing to compute from, so the default bit rate stays.
    EXPECT_EQ(conf->bit_rate, 128000);
}

TEST_F(CodecContextTest, FixedFrameSizeNeedsAFrameSize)
{
    auto ctx = alloc(&audio_dec);
    set_stereo_48k(ctx.get());
    // test_init sets no frame_size, so the check that follows init finds it missing.
    EXPECT_EQ(open(ctx.get(), nullptr, "flags2=+fixed_frame_size"), -EINVAL);
    EXPECT_EQ(log_.text(), "Fixed frame size requested but no frame_size value set\n");
    EXPECT_EQ(calls.close, 1); // init ran, so close ran on the way out
    EXPECT_EQ(ctx->codec, nullptr);
}

TEST_F(CodecContextTest, ExperimentalCodecsNeedStrictExperimental)
{
    auto ctx = alloc(&exp_enc);
    set_stereo_48k(ctx.get());
    // The refusal comes before init and names a listed encoder for the same codec id that is not
    // experimental.
    EXPECT_EQ(open(ctx.get(), nullptr), ERR_EXPERIMENTAL);
    EXPECT_EQ(log_.text(),
              "The encoder 'zmtest_expenc' is experimental but experimental codecs are "
              "not enabled, add '-strict -2' if you want to use it.\n"
              "Alternatively use the non experimental encoder 'zmtest_aenc'.\n");
    EXPECT_EQ(calls.init, 0);

    log_.clear();
    auto only = alloc(&exp_only);
    // No other decoder in the list handles HEVC, so the sentence with the alternative is left out.
    EXPECT_EQ(open(only.get(), nullptr), ERR_EXPERIMENTAL);
    EXPECT_EQ(log_.text(),
              "The decoder 'zmtest_exponly' is experimental but experimental codecs are "
              "not enabled, add '-strict -2' if you want to use it.\n");

    auto allowed = alloc(&exp_enc);
    set_stereo_48k(allowed.get());
    EXPECT_EQ(open(allowed.get(), nullptr, "strict=experimental"), 0);
}

TEST_F(CodecContextTest, FailedInitClosesOnlyCodecsThatAskForIt)
{
    // Applies to both codecs below, which differ here in whether they ask for cleanup after a
    // failed init.
    calls.init_result = -ENOMEM;
    auto plain = alloc(&video_dec);
    EXPECT_EQ(open(plain.get(), nullptr), -ENOMEM);
    EXPECT_EQ(calls.close, 0);
    EXPECT_FALSE(codec_is_open(plain.get()));

    auto cleanup = alloc(&cleanup_dec);
    EXPECT_EQ(open(cleanup.get(), &cleanup_dec), -ENOMEM);
    EXPECT_EQ(calls.close, 1);
    // The private data is gone as well, after test_close had its chance to release what hangs on
    // it.
    EXPECT_EQ(cleanup->priv_data, nullptr);

    // The context stays reusable.
    calls.init_result = 0;
    // The codec is passed explicitly, so this works whether or not the failed opening left one in
    // the context.
    EXPECT_EQ(open(plain.get(), &video_dec), 0);
}

// ---- Threading settings ----

TEST_F(CodecContextTest, ThreadModeFollowsTheCodecAndTheCallersChoice)
{
    struct Case {
        const Codec *codec;
        const char *options;
        int want_type;
        int want_threads;
    };
    // In these rows no threads are started, so the active type is 0 and the count falls back to 1.
    // In the second row the chunks flag rules out the frame threading it asks for, and video_enc
    // has no threading capability at all.
    const Case cases[] = {
        // The choices that start threads are in codec/thread/thread_choice_threads_test.cpp.
        {&video_dec, "threads=1", 0, 1},
        {&video_dec, "threads=4:flags2=+chunks:thread_type=frame", 0, 1},
        {&video_enc, "threads=4", 0, 1},
        {&video_enc, "threads=auto", 0, 1},
        // One 16-row band leaves nothing to share between slice threads, whatever the cores.
        {&video_dec, "threads=auto:thread_type=slice:video_size=16x16", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec->name << " " << c.options);
        auto ctx = alloc(c.codec);
        ASSERT_EQ(open(ctx.get(), nullptr, c.options), 0);
        EXPECT_EQ(ctx->active_thread_type, c.want_type);
        EXPECT_EQ(ctx->threads, c.want_threads);
        EXPECT_EQ(calls.init, 1); // no worker takes the init over
        // The counter is shared by the rows, so it starts again from 0 for the next one.
        calls.init = 0;
    }
}

// ---- Flushing and closing ----

TEST_F(CodecContextTest, FlushReachesTheCodecOnlyWhenItCanFlush)
{
    auto dec = alloc(&video_dec);
    codec_flush(dec.get()); // not open: nothing happens
    ASSERT_EQ(open(dec.get(), nullptr), 0);
    // Set by hand to show that a flush ends the draining state.
    dec->internal->draining = true;
    codec_flush(dec.get());
    EXPECT_EQ(calls.flush, 1);
    EXPECT_FALSE(dec->internal->draining);

    auto enc = alloc(&audio_enc);
    set_stereo_48k(enc.get());
    ASSERT_EQ(open(enc.get(), nullptr), 0);
    // audio_enc lacks CODEC_CAP_ENCODER_FLUSH, so the flush only logs a warning. The callback
    // count stays at 1 and the draining state is kept.
    enc->internal->draining = true;
    codec_flush(enc.get());
    EXPECT_EQ(log_.text(), "Ignoring attempt to flush encoder that doesn't support it\n");
    EXPECT_EQ(calls.flush, 1);
    EXPECT_TRUE(enc->internal->draining);

    auto flushable = alloc(&video_enc);
    ASSERT_EQ(open(flushable.get(), nullptr), 0);
    // This encoder has the flush capability, so the callback runs and the count goes from 1 to 2.
    codec_flush(flushable.get());
    EXPECT_EQ(calls.flush, 2);
}

TEST_F(CodecContextTest, CloseReleasesStateAndKeepsSettings)
{
    auto ctx = alloc(&audio_enc);
    set_stereo_48k(ctx.get());
    ASSERT_EQ(open(ctx.get(), nullptr, "b=64000:dump_separator=|"), 0);
    // The test attaches buffers by hand, as if the encoder had produced them, so that closing has
    // something to release.
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(16));
    ctx->extradata_size = 16;
    ASSERT_NE(side_data_array_new(&ctx->coded_side_data, &ctx->nb_coded_side_data, 4, 8, 0),
              nullptr);
    ctx->hw_device_ctx = buffer_allocz(8);

    EXPECT_EQ(codec_close(ctx.get()), 0);
    EXPECT_FALSE(codec_is_open(ctx.get()));
    EXPECT_EQ(ctx->codec, nullptr);
    EXPECT_EQ(ctx->priv_data, nullptr);
    EXPECT_EQ(ctx->extradata, nullptr); // an encoder's own output
    EXPECT_EQ(ctx->extradata_size, 0);
    EXPECT_EQ(ctx->nb_coded_side_data, 0);
    EXPECT_EQ(ctx->hw_device_ctx, nullptr);
    // A string option is released with the other allocations, unlike plain values such as the bit
    // rate below.
    EXPECT_EQ(ctx->dump_separator, nullptr);
    EXPECT_EQ(ctx->active_thread_type, 0);
    EXPECT_EQ(calls.close, 1);
    // The caller's settings stay, and the context opens again.
    EXPECT_EQ(ctx->bit_rate, 64000);
    EXPECT_EQ(ctx->ar, 48000);
    EXPECT_EQ(ctx->ch_layout.nb_channels, 2);
    // Closing cleared ctx->codec, so the codec has to be named again.
    EXPECT_EQ(open(ctx.get(), &audio_enc), 0);
    EXPECT_EQ(calls.init, 2);
}

// Global because a lambda used as a plain function pointer cannot capture a counter of the test.
int hwaccel_uninits = 0;

TEST_F(CodecContextTest, CloseUninitialisesTheHardwareAccelerator)
{
    HWAccel accel{};
    accel.name = "zmtest_accel";
    accel.uninit = [](CodecContext *) {
        hwaccel_uninits++;
        return 0;
    };
    hwaccel_uninits = 0;
    auto ctx = alloc(&video_dec);
    ASSERT_EQ(open(ctx.get(), nullptr), 0);
    // Attached after opening. The accelerator is a local of this test, so closing must clear the
    // pointer as well as call uninit.
    ctx->hwaccel = &accel;
    ctx->internal->hwaccel_priv_data = mem_allocz(32);
    // The internal frames context and the public one are separate buffers, and closing has to
    // release both.
    ctx->internal->hw_frames_ctx = buffer_allocz(16);
    ctx->hw_frames_ctx = buffer_allocz(16);
    EXPECT_EQ(codec_close(ctx.get()), 0);
    EXPECT_EQ(hwaccel_uninits, 1);
    EXPECT_EQ(ctx->hwaccel, nullptr);
    EXPECT_EQ(ctx->hw_frames_ctx, nullptr);
}

TEST_F(CodecContextTest, FreeReleasesEverythingOwned)
{
    // Held as a plain pointer, because codec_context_free is what this test checks and it has to
    // clear the pointer itself.
    CodecContext *ctx = codec_context_alloc(&video_dec);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(open(ctx, nullptr, "side_data_prefer_packet=replaygain:codec_whitelist=ALL"), 0);
    // These fields get real allocations, so that a leak checker would report one that the free
    // call misses.
    ctx->subtitle_header = static_cast<uint8_t *>(mem_allocz(4));
    // The matrix entries are 16 bits wide, hence two bytes for each.
    ctx->intra_matrix = static_cast<uint16_t *>(mem_allocz(QUANT_MATRIX_SIZE * 2));
    ctx->rc_override = static_cast<RcOverride *>(mem_allocz(sizeof(RcOverride)));
    ctx->rc_override_count = 1;
    ctx->extradata = static_cast<uint8_t *>(mem_allocz(16));
    ctx->extradata_size = 16;
    ASSERT_EQ(layout_custom_init(&ctx->ch_layout, 3), 0);
    codec_context_free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(calls.close, 1);
    codec_context_free(&ctx); // a null context is fine
    codec_context_free(nullptr);
}

// ---- Stream parameters ----

TEST_F(CodecContextTest, ParametersCopyBothWays)
{
    CodecParameters *par = codec_parameters_alloc();
    ASSERT_NE(par, nullptr);
    par->codec_type = MEDIA_TYPE_AUDIO;
    par->codec_id = CODEC_ID_PCM_S16LE;
    par->format = SAMPLE_FMT_S16;
    par->sample_rate = 44100;
    // The context has the same value under another name, so 312 must arrive in delay.
    par->initial_padding = 312;
    par->ch_layout = layout_native(CH_LAYOUT_STEREO);

    auto ctx = alloc(nullptr);
    ASSERT_EQ(codec_parameters_to_context(ctx.get(), par), 0);
    EXPECT_EQ(ctx->ar, 44100);
    EXPECT_EQ(ctx->delay, 312);
    EXPECT_EQ(ctx->sample_fmt, SAMPLE_FMT_S16);
    // The copied parameters are enough to open the decoder, with nothing set by hand.
    ASSERT_EQ(open(ctx.get(), &audio_dec), 0);

    CodecParameters *back = codec_parameters_alloc();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(codec_parameters_from_context(back, ctx.get()), 0);
    EXPECT_EQ(back->sample_rate, 44100);
    EXPECT_EQ(back->ch_layout.nb_channels, 2);
    EXPECT_EQ(back->codec_id, CODEC_ID_PCM_S16LE);
    codec_parameters_free(&back);
    codec_parameters_free(&par);
}

TEST_F(CodecContextTest, DefaultExecuteRunsEveryJobInOrder)
{
    auto ctx = alloc(&video_dec);
    int args[4] = {1, 2, 3, 4};
    int results[4] = {};
    auto job = [](CodecContext *, void *arg) { return *static_cast<int *>(arg) * 10; };
    // The size argument is the step from one job's argument to the next, so job 3 reads args[3],
    // which is 4, and returns 40.
    EXPECT_EQ(ctx->execute(ctx.get(), job, args, results, 4, sizeof(int)), 0);
    EXPECT_EQ(results[3], 40);
    auto job2 = [](CodecContext *, void *, int jobnr, int threadnr) { return jobnr + threadnr; };
    // Here a job gets its number and a thread number instead of an element. Job 2 returning 2
    // means it ran with thread number 0.
    EXPECT_EQ(ctx->execute2(ctx.get(), job2, nullptr, results, 4), 0);
    EXPECT_EQ(results[2], 2);
}

} // namespace

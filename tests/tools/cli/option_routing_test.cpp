#include "tools/cli/option_routing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/log_capture.h"
#include "tests/tools/cli/test_options.h"
#include "tests/tools/cli/test_routing.h"
#include "util/error.h"

namespace {

// Joins the pairs in iteration order, so a comparison pins the order of the entries as well as
// their values.
std::string entries(const Dictionary *d)
{
    std::string s;
    for (const DictionaryEntry *e = dict_iterate(d, nullptr); e; e = dict_iterate(d, e))
        s += std::string(s.empty() ? "" : " ") + e->key + "=" + e->value;
    return s;
}

class RoutingTest : public ::testing::Test {
  protected:
    void SetUp() override { install_test_routing(); }
    void TearDown() override
    {
        uninit_parse_context(&octx_);
        set_routing_classes(nullptr);
    }
    CommandLineSplit octx_{};
};

TEST_F(RoutingTest, UnknownOptionsGoToTheLayersThatKnowThem)
{
    LogCapture log(LOG_VERBOSE);
    // The word after an option is its value even with a leading dash, so -loop is the second flags
    // value and is appended to +gray. Words up to out form the output group; -g 7 belongs to the
    // input that -i opens.
    ASSERT_EQ(split(&octx_, {"-b:v",       "1M",  "-flags",     "+gray",   "-flags",
                             "-loop",      "-vg", "5",          "-preset", "slow",
                             "-probesize", "100", "-sws_flags", "bicubic", "-dither_method",
                             "1",          "out", "-g",         "7",       "-i",
                             "in"}),
              0);
    EXPECT_EQ(log.str(), "Routing option flags to both codec and muxer layer\n"
                         "Routing option flags to both codec and muxer layer\n");
    const ParsedGroup &out = octx_.groups[0].groups[0];
    // vg is recognised as the video option g but keeps its prefixed key at this stage, and preset
    // is known only through the codec class's child.
    EXPECT_EQ(entries(out.codec_opts), "b:v=1M flags=+gray-loop vg=5 preset=slow");
    EXPECT_EQ(entries(out.format_opts), "flags=+gray-loop probesize=100");
    EXPECT_EQ(entries(out.sws_dict), "sws_flags=bicubic");
    EXPECT_EQ(entries(out.swr_opts), "dither_method=1");
    const ParsedGroup &in = octx_.groups[1].groups[0];
    EXPECT_EQ(entries(in.codec_opts), "g=7");
    EXPECT_EQ(in.format_opts, nullptr);
}

TEST_F(RoutingTest, ScalerGeometryIsRefused)
{
    LogCapture log(LOG_ERROR);
    // srcw is present in the scaler class, so this is a refusal of a known option and not a failed
    // lookup.
    EXPECT_EQ(split(&octx_, {"-srcw", "10", "out"}), -EINVAL);
    EXPECT_EQ(log.str(),
              "Directly using swscale dimensions/format options is not supported, please "
              "use the -s or -pix_fmt options\n"
              "Error parsing option 'srcw' with argument '10'.\n");
}

TEST_F(RoutingTest, WithoutLayersNothingIsFound)
{
    set_routing_classes(nullptr);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(split(&octx_, {"-b", "1M", "out"}), ERR_OPTION_NOT_FOUND);
    EXPECT_EQ(log.str(), "Unrecognized option 'b'.\n");
}

TEST_F(RoutingTest, CodecOptionsForOneStream)
{
    Dictionary *opts = nullptr;
    for (auto [k, v] : {std::pair{"b:v", "1M"},
                        {"b:a", "128k"},
                        {"g:v:1", "3"},
                        {"vg", "5"},
                        {"preset", "slow"},
                        {"probesize", "9"}})
        ASSERT_EQ(dict_set(&opts, k, v, 0), 0);
    StreamSpecStream streams[2] = {{0, 0, SPEC_MEDIA_VIDEO}, {1, 0, SPEC_MEDIA_AUDIO}};
    StreamSpecContainer s{streams, 2};

    Dictionary *video = nullptr, *used = nullptr;
    ASSERT_EQ(codec_options_for_stream(opts, &s, true, &streams[0], true, &kTestPrivateClass,
                                       &video, &used),
              0);
    // Specifier and prefix are gone: b:v became b and vg became g. g:v:1 is dropped because there
    // is no second video stream, and probesize because it is no codec option.
    EXPECT_EQ(entries(video), "b=1M g=5 preset=slow");
    // The used set holds the original keys with empty values, which lets a caller find the entries
    // that no stream consumed.
    EXPECT_EQ(entries(used), "b:v= vg= preset=");

    Dictionary *audio = nullptr;
    ASSERT_EQ(codec_options_for_stream(opts, &s, true, &streams[1], true, nullptr, &audio, nullptr),
              0);
    EXPECT_EQ(entries(audio), "b=128k");

    // Without a codec every entry that selects the stream is taken.
    Dictionary *any = nullptr;
    ASSERT_EQ(codec_options_for_stream(opts, &s, false, &streams[1], false, nullptr, &any, nullptr),
              0);
    // The specifier is still stripped from b:a, but vg keeps its prefix because no codec option
    // table is consulted.
    EXPECT_EQ(entries(any), "b=128k vg=5 preset=slow probesize=9");

    ASSERT_EQ(dict_set(&opts, "b:x", "1", 0), 0);
    LogCapture log(LOG_QUIET);
    Dictionary *bad = nullptr;
    EXPECT_EQ(codec_options_for_stream(opts, &s, true, &streams[0], true, nullptr, &bad, nullptr),
              -EINVAL);
    // The valid entries stand before b:x, so this also proves that a late failure hands back no
    // partial result.
    EXPECT_EQ(bad, nullptr);
    for (Dictionary **d : {&opts, &video, &used, &audio, &any})
        dict_free(d);
}

TEST_F(RoutingTest, StreamInfoOptionsPerStream)
{
    Dictionary *opts = nullptr;
    ASSERT_EQ(dict_set(&opts, "g:v", "5", 0), 0);
    ASSERT_EQ(dict_set(&opts, "b", "1", 0), 0);
    StreamSpecStream streams[2] = {{0, 0, SPEC_MEDIA_VIDEO}, {1, 0, SPEC_MEDIA_AUDIO}};
    StreamSpecContainer s{streams, 2};
    Dictionary **sets = stream_info_options(&s, opts);
    ASSERT_NE(sets, nullptr);
    EXPECT_EQ(entries(sets[0]), "g=5 b=1");
    EXPECT_EQ(entries(sets[1]), "b=1");
    // The array does not carry its length, so the stream count has to be passed again; opts stays
    // with the caller.
    stream_info_options_free(&sets, 2);
    EXPECT_EQ(sets, nullptr);
    dict_free(&opts);
}

} // namespace

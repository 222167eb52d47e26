/*
 * Runs the program's command line with -stream_group options on stream copies and checks the
 * groups that end up on the output. Bad specifications are judged by a negative result and a
 * captured log message, good ones by casting a group's params to the record type of its kind and
 * reading the fields. FakeInputs holds the made-up input streams and, after a run, the outputs,
 * whose contexts the tests walk from group to stream to record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/stream_group.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/output_harness.h"
#include "util/dict.h"
#include "util/error.h"

namespace {

using zm::test::audio;
using zm::test::FakeInputs;
using zm::test::TempDir;
using zm::test::video;

// Runs one output of the two-stream input with the given group specifications.
int open_with_groups(FakeInputs &in, const TempDir &dir, const std::vector<std::string> &groups)
{
    // The whole input is mapped in order, so "st=1" in a group means output stream 1, the audio
    // stream.
    std::vector<std::string> words{"-y", "-i", "in0", "-map", "0", "-c", "copy"};
    for (const std::string &g : groups) {
        words.push_back("-stream_group");
        words.push_back(g);
    }
    // The name takes the number of outputs already held by `in`: with none yet it is out0.tmx, and
    // after one output the next call would write out1.tmx.
    words.push_back(dir.path() + "/out" + std::to_string(in.outputs.size()) + ".tmx");
    return in.run(words);
}

TEST(OutputStreamGroup, SpecificationErrors)
{
    struct Case {
        std::vector<std::string> groups;
        const char *message;
    };
    // A valid first group for the submix cases. With it in place group index 0 exists, so the
    // failure must come from the second specification.
    const char *layer = "type=iamf_audio_element:id=1:st=1:layer=ch_layout=stereo";
    // The input has streams 0 and 1 and no groups, which makes 2 the first stream index out of
    // range. A value that is not a number shows up in the message as 0, as "st=x" does. In
    // "map=F=G" F is the file and G the group in it, and an empty F reads as 0 but is still
    // refused. In the last case group 0 exists but is a tref, so a submix may not use it.
    const Case cases[] = {
        {{"type"}, "Error parsing group specification type\n"},
        {{"st=0"}, "No type specified for Stream Group in \"st=0\"\n"},
        {{"type=tile_grid:st=0"}, "Invalid group type \"tile_grid\"\n"},
        {{"type=tref:st=2"}, "Invalid stream index 2\n"},
        {{"type=tref:st=x"}, "Invalid stream index 0\n"},
        {{"type=tref:stg=0"}, "Invalid stream group index 0\n"},
        {{"type=tref:map=3=0"}, "Invalid input file index: 3.\n"},
        {{"type=tref:map==0"}, "Invalid input file index: 0.\n"},
        {{"type=tref:map=0=5"}, "Invalid input stream group index: 5.\n"},
        {{"type=tref:map=0=0:st=1"}, "Unexpected extra parameters when mapping a stream group\n"},
        {{"type=iamf_audio_element:st=1"}, "No layer in audio element specification\n"},
        {{"type=iamf_mix_presentation:st=1"},
         "No submix in mix presentation specification \"type=iamf_mix_presentation:st=1\"\n"},
        {{"type=tref:st=0:colour=red"}, "Unknown group key colour.\n"},
        {{"type=tref:layer=ch_layout=stereo"}, "Unknown group key layer.\n"},
        {{"type=iamf_audio_element:layer=ch_layout=stereo,gain=1"}, "Unknown layer key gain.\n"},
        {{"type=iamf_audio_element:layer=ch_layout=stereo:demixing=rate=1"},
         "Unknown demixing key rate.\n"},
        {{layer, "type=iamf_mix_presentation:submix=element=0,volume=2"},
         "Unknown submix key volume.\n"},
        {{layer, "type=iamf_mix_presentation:submix=element=1"}, "Invalid stream group index 1\n"},
        {{"type=tref:st=0", "type=iamf_mix_presentation:submix=element=0"},
         "Invalid stream group index 0\n"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // Inputs and log capture are new for each case, so a message left by one case cannot
        // satisfy the next.
        FakeInputs in;
        in.add({video(320, 240), audio(2)});
        LogCapture log;
        EXPECT_LT(open_with_groups(in, dir, c.groups), 0) << c.message;
        // The message is searched for, not compared with the whole log, because the failing run
        // may log other lines around it.
        EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
    }
}

TEST(OutputStreamGroup, IamfGroupsCarryTheirRecords)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2)});
    // Colons separate the keys of a group and commas the settings inside one key, so
    // "output_gain=3" belongs to the layer. The second group points at the first by its position,
    // 0, not by its id, 9.
    ASSERT_EQ(open_with_groups(
                  in, dir,
                  {"type=iamf_audio_element:id=9:st=1:layer=ch_layout=stereo,output_gain=3:"
                   "demixing=parameter_id=4,duration=960",
                   "type=iamf_mix_presentation:stg=0:submix=element=0,layout=stereo,layout=5.1,"
                   "default_mix_gain=-2:disposition=default"}),
              0);
    const FormatContext *oc = in.outputs[0]->ctx;
    ASSERT_EQ(oc->nb_stream_groups, 2u);
    const StreamGroup *element = oc->stream_groups[0];
    EXPECT_EQ(element->id, 9);
    ASSERT_EQ(element->nb_streams, 1u);
    // Pointer equality shows that the group refers to the output's own stream, not to the input's.
    EXPECT_EQ(element->streams[0], oc->streams[1]);
    const auto *ae = static_cast<const IAMFAudioElement *>(element->params);
    ASSERT_EQ(ae->nb_layers, 1u);
    EXPECT_EQ(ae->layers[0]->ch_layout.nb_channels, 2);
    EXPECT_EQ(ae->layers[0]->output_gain, 3);
    ASSERT_NE(ae->demixing_info, nullptr);
    EXPECT_EQ(ae->demixing_info->parameter_id, 4u);
    EXPECT_EQ(ae->demixing_info->duration, 960u);
    // The specification has a demixing key but nothing for recon gain, so that record must stay
    // unset.
    EXPECT_EQ(ae->recon_gain_info, nullptr);

    const StreamGroup *mix = oc->stream_groups[1];
    EXPECT_EQ(mix->disposition, DISPOSITION_DEFAULT);
    ASSERT_EQ(mix->nb_streams, 1u); // through "stg"
    const auto *mp = static_cast<const IAMFMixPresentation *>(mix->params);
    ASSERT_EQ(mp->nb_submixes, 1u);
    const IAMFSubmix *s = mp->submixes[0];
    ASSERT_EQ(s->nb_elements, 1u);
    // "element=0" was an index into the groups of this output; the record holds the id of the
    // group found there.
    EXPECT_EQ(s->elements[0].audio_element_id, 9);
    ASSERT_EQ(s->nb_layouts, 2u);
    // Layouts keep the order of the specification: stereo is 0 and 5.1, with six channels, is 1.
    EXPECT_EQ(s->layouts[1].sound_system.nb_channels, 6);
    EXPECT_EQ(s->default_mix_gain, -2.0);
}

// "map" rebuilds an input group on the output: kind, options, records, metadata, and the
// output streams fed from its streams.
TEST(OutputStreamGroup, MappedInputGroupIsRebuilt)
{
    TempDir dir;
    FakeInputs in;
    // There are three streams so that the mapping below can leave out the middle one and shift the
    // numbering.
    in.add({video(320, 240), audio(2), audio(6)});
    FormatContext *ic = in.input_ctx(0);
    StreamGroup *g = new_stream_group(ic, STREAM_GROUP_IAMF_AUDIO_ELEMENT, nullptr);
    ASSERT_NE(g, nullptr);
    g->id = 21;
    ASSERT_EQ(stream_group_add_stream(g, ic->streams[2]), 0);
    IAMFLayer *layer = iamf_audio_element_add_layer(g);
    ASSERT_NE(layer, nullptr);
    layout_default(&layer->ch_layout, 6);
    layer->output_gain = -5;
    // With false the call yields the record that is read back below as recon_gain_info.
    iamf_audio_element_param(g, false)->parameter_rate = 48000;
    ASSERT_EQ(dict_set(&g->metadata, "title", "surround", 0), 0);

    ASSERT_EQ(
        in.run({"-y", "-i", "in0", "-map", "0:0", "-map", "0:2", "-c", "copy", "-stream_group",
                "type=iamf_audio_element:map=0=0", dir.path() + "/mapped.tmx"}),
        0);
    const FormatContext *oc = in.outputs[0]->ctx;
    ASSERT_EQ(oc->nb_stream_groups, 1u);
    const StreamGroup *out = oc->stream_groups[0];
    EXPECT_EQ(out->type, STREAM_GROUP_IAMF_AUDIO_ELEMENT);
    EXPECT_EQ(out->id, 21);
    ASSERT_EQ(out->nb_streams, 1u);
    // Input stream 2 became output stream 1 because "0:1" was not mapped. A group that kept the
    // input numbering would point past the end.
    EXPECT_EQ(out->streams[0], oc->streams[1]);
    const auto *ae = static_cast<const IAMFAudioElement *>(out->params);
    ASSERT_EQ(ae->nb_layers, 1u);
    EXPECT_EQ(ae->layers[0]->ch_layout.nb_channels, 6);
    EXPECT_EQ(ae->layers[0]->output_gain, -5);
    ASSERT_NE(ae->recon_gain_info, nullptr);
    EXPECT_EQ(ae->recon_gain_info->parameter_rate, 48000u);
    EXPECT_STREQ(dict_get(out->metadata, "title", nullptr, 0)->value, "surround");

    // The capture starts after the good run, so the log holds the second run alone. Its "type"
    // disagrees with the kind of the mapped input group, which is refused instead of converted.
    LogCapture log;
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-stream_group", "type=tref:map=0=0",
                      dir.path() + "/wrong.tmx"}),
              -EINVAL);
    EXPECT_NE(log.str().find("Input stream group 0:0 is of type iamf_audio_element, not tref\n"),
              std::string::npos)
        << log.str();
}

} // namespace

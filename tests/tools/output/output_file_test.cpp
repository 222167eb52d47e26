/*
 * Builds outputs from whole command lines over fake inputs, then inspects the resulting OutputFile
 * objects, the log text and the error codes. A FakeInputs holds the input streams; its run method
 * takes the words, and the outputs that open are found in `outputs`, while `mapped` lists the
 * chosen streams as "file:stream". Runs on one FakeInputs add to the same list, so index 1 is the
 * second output that opened. The timestamp tests go around all this and call the repair functions
 * directly.
 */
#include <gtest/gtest.h>

#include <climits>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/output/output_harness.h"
#include "tools/output/output_file.h"
#include "tools/options/settings.h"
#include "tools/zembra.h"
#include "util/error.h"
#include "util/timestamp.h"

using zm::test::TempDir;
using zm::test::write_file;

namespace {

using zm::test::audio;
using zm::test::FakeInputs;
using zm::test::FakeStream;
using zm::test::video;

// One row of stream selection. The outer vector of `files` is the list of inputs and the inner
// ones are their streams. `expected` follows the order of the output streams, so it checks the
// order as well as the choice.
struct SelectionCase {
    const char *name;
    std::vector<std::vector<FakeStream>> files;
    std::vector<std::string> args;
    const char *extension;
    std::vector<std::string> expected;
};

class AutoSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(AutoSelection, PicksTheBestStreamPerType)
{
    const SelectionCase &c = GetParam();
    TempDir dir;
    FakeInputs in;
    std::vector<std::string> words{"-y"};
    for (size_t i = 0; i < c.files.size(); i++)
        in.add(c.files[i]);
    // The row's switches come before the output path, so they apply to that output.
    words.insert(words.end(), c.args.begin(), c.args.end());
    // Copying keeps the test about selection: the fake inputs have no decoder, so leaving the
    // codec to the container's default would fail when an encoder is bound.
    words.push_back("-c");
    words.push_back("copy");
    words.push_back(dir.path() + "/out." + c.extension);
    ASSERT_EQ(in.run(words), 0);
    EXPECT_EQ(in.mapped(), c.expected);
}

constexpr int kDefault = DISPOSITION_DEFAULT;

// Inside one file, packets seen outweigh picture size, and the default flag decides between equal
// streams. Between files that flag does not help: two 1920x1080 streams leave 0:0 chosen although
// 1:0 is marked default, whereas 1920x1080 in the second file does beat 640x480 in the first.
// VideoThenAudio expects 0:1 before 0:0, so video comes first in the output even when audio is
// first in the input. The "tma" format takes no video by default, which leaves 0:1 in the last
// row.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoSelection,
    testing::Values(
        SelectionCase{"DefaultBonusDoesNotCountAcrossFiles",
                      {{video(1920, 1080)}, {video(1920, 1080, kDefault)}},
                      {},
                      "tmx",
                      {"0:0"}},
        SelectionCase{"DefaultBreaksTiesInsideAFile",
                      {{video(1280, 720), video(1280, 720, kDefault)}},
                      {},
                      "tmx",
                      {"0:1"}},
        SelectionCase{"LargestPictureWins",
                      {{video(640, 480), video(1920, 1080), video(1280, 720)}},
                      {},
                      "tmx",
                      {"0:1"}},
        SelectionCase{"StreamWithPacketsBeatsLargerStream",
                      {{video(1920, 1080), video(1280, 720, 0, true)}},
                      {},
                      "tmx",
                      {"0:1"}},
        SelectionCase{"LaterFileMustBeStrictlyBetter",
                      {{video(640, 480)}, {video(1920, 1080)}},
                      {},
                      "tmx",
                      {"1:0"}},
        SelectionCase{"MostChannelsWin", {{audio(2), audio(6)}}, {}, "tma", {"0:1"}},
        SelectionCase{"VideoThenAudio", {{audio(2), video(320, 240)}}, {}, "tmx", {"0:1", "0:0"}},
        SelectionCase{"VideoDisabled", {{audio(2), video(320, 240)}}, {"-vn"}, "tmx", {"0:0"}},
        SelectionCase{"AudioDisabled", {{audio(2), video(320, 240)}}, {"-an"}, "tmx", {"0:1"}},
        SelectionCase{
            "NoVideoCodecForTheFormat", {{video(320, 240), audio(1)}}, {}, "tma", {"0:1"}}),
    [](const testing::TestParamInfo<SelectionCase> &info) { return std::string(info.param.name); });

// The maps name the mono audio first and the video second, the reverse of their order in the input
// and of the order automatic selection would give.
TEST(OutputFile, ExplicitMapsKeepTheirOrder)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2), audio(1)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-map", "0:2", "-map", "0:0", "-c", "copy",
                      dir.path() + "/a.tmx"}),
              0);
    EXPECT_EQ(in.mapped(), (std::vector<std::string>{"0:2", "0:0"}));
    const OutputFile *of = in.outputs[0];
    // Log names are built from the output index and the format, and for streams from a type
    // letter, output index, stream index and codec choice. "vost#0:1/copy" is thus the copied
    // video in slot 1 of output 0.
    EXPECT_STREQ(of->log_name, "out#0/tmx");
    EXPECT_STREQ(of->streams[0]->log_name, "aost#0:0/copy");
    EXPECT_STREQ(of->streams[1]->log_name, "vost#0:1/copy");
    // One channel identifies input stream 0:2, since 0:1 has two. The check shows that the
    // parameters were copied from the mapped stream and not merely that its number was noted.
    EXPECT_EQ(of->streams[0]->st->codecpar->ch_layout.nb_channels, 1);
    EXPECT_EQ(of->streams[1]->st->codecpar->width, 320);
}

// -vn wins over an explicit -map of a video stream. The map is dropped, no stream is left, and the
// output is refused as empty.
TEST(OutputFile, DisabledTypeSkipsExplicitMapsToo)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240)});
    LogCapture log;
    EXPECT_EQ(
        in.run({"-y", "-i", "in0", "-vn", "-map", "0:0", "-c", "copy", dir.path() + "/a.tmx"}),
        -EINVAL);
    EXPECT_NE(log.str().find("Output file does not contain any stream\n"), std::string::npos);
}

TEST(OutputFile, EncodingNeedsADecodableInput)
{
    // The container's default encoder is chosen, but these inputs have no decoder to feed it.
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240)});
    LogCapture log;
    EXPECT_EQ(in.run({"-y", "-i", "in0", dir.path() + "/a.tmx"}), -EINVAL);
    EXPECT_NE(log.str().find("Error binding an input stream\n"), std::string::npos) << log.str();
    // An unknown encoder name is caught while the encoder is chosen, before binding, so the code
    // and the message differ from the run above.
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-c:v", "nosuchencoder", dir.path() + "/b.tmx"}),
              ERR_ENCODER_NOT_FOUND);
    EXPECT_NE(log.str().find("Error selecting an encoder\n"), std::string::npos) << log.str();
}

// One row of option handling. `code` may be 0, for rows where the output opens and `message` is
// just a warning. `message` is searched for as a part of the log, so it can stop before a path
// that changes from run to run.
struct ErrorCase {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *message;
};

class OutputErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(OutputErrors, ReportExactly)
{
    const ErrorCase &c = GetParam();
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2)});
    // The stream copy setting is common to the rows, and FilterWithCopy relies on it: a filter
    // conflicts with copying.
    std::vector<std::string> words{"-y", "-i", "in0", "-c", "copy"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.push_back(dir.path() + "/o.tmx");
    LogCapture log;
    int ret = in.run(words);
    EXPECT_EQ(ret, c.code);
    EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
}

// StopBeforeStart would give a length of 2 - 5 = -3 seconds. BothDurations is the row that
// succeeds, with -t taking priority. StreamIdTooLong does not fit in 32 bits, and
// StreamIdNotNumeric has a letter after its digits, so a partly read number is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputErrors,
    testing::Values(
        ErrorCase{"StopBeforeStart",
                  {"-ss", "5", "-to", "2"},
                  -EINVAL,
                  "-to value smaller than -ss; aborting.\n"},
        ErrorCase{"BothDurations",
                  {"-t", "1", "-to", "2"},
                  0,
                  "-t and -to cannot be used together; using -t.\n"},
        ErrorCase{"UnknownFormat", {"-f", "nosuch"}, -EINVAL, "Error initializing the muxer for "},
        ErrorCase{"StreamIdTooLong",
                  {"-streamid", "0:99999999999"},
                  -EINVAL,
                  "Invalid stream id: 99999999999\n"},
        ErrorCase{
            "StreamIdNotNumeric", {"-streamid", "0:12x"}, -EINVAL, "Invalid stream id: 12x\n"},
        ErrorCase{"FilterWithCopy",
                  {"-vf", "null"},
                  -EINVAL,
                  "Filtergraph 'null' was specified, but codec copy was selected. Filtering and "
                  "streamcopy cannot be used together.\n"},
        ErrorCase{"MetadataWithoutEquals",
                  {"-metadata", "title"},
                  -EINVAL,
                  "No '=' character in metadata string title.\n"}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

TEST(OutputFile, DiscardedStreamCannotBeMapped)
{
    TempDir dir;
    FakeInputs in;
    FakeStream s = video(320, 240);
    // Marks the stream as discarded on the input side. Mapping it by name must then fail, even
    // though a usable audio stream exists in the same file.
    s.user_discarded = 1;
    in.add({s, audio(2)});
    LogCapture log;
    EXPECT_LT(in.run({"-y", "-i", "in0", "-map", "0:0", "-c", "copy", dir.path() + "/a.tmx"}), 0);
    EXPECT_NE(log.str().find("disabled"), std::string::npos) << log.str();
}

// Sets several limits in one run to check which of them reach the whole file and which reach
// single streams. "-map 0" takes the three inputs in order: video 0, stereo audio 1, six-channel
// audio 2.
TEST(OutputFile, LimitsAndMetadata)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2), audio(6)});
    ASSERT_EQ(in.run({"-y",
                      "-i",
                      "in0",
                      "-map",
                      "0",
                      "-c",
                      "copy",
                      "-ss",
                      "1",
                      "-to",
                      "3",
                      "-fs",
                      "1000",
                      "-frames:v",
                      "5",
                      "-metadata",
                      "title=x",
                      "-metadata:s:a",
                      "language=eng",
                      "-streamid",
                      "1:0x20",
                      dir.path() + "/a.tmx"}),
              0);
    const OutputFile *of = in.outputs[0];
    // -to is a position, not a length, so the recording time is 3 - 1 = 2 seconds, stored in
    // TIME_BASE units.
    EXPECT_EQ(of->recording_time, 2 * TIME_BASE);
    EXPECT_EQ(of->start_time, TIME_BASE);
    EXPECT_EQ(of->limit_filesize, 1000);
    EXPECT_EQ(of->ctx->duration, 2 * TIME_BASE);
    EXPECT_EQ(of->streams[0]->max_frames, 5);
    // "-frames:v" is limited to video. INT64_MAX is the value for a stream without a limit.
    EXPECT_EQ(of->streams[1]->max_frames, INT64_MAX);
    // The id is read with its prefix, so 0x20 is 32 and not an error at the 'x'.
    EXPECT_EQ(of->streams[1]->st->id, 0x20);
    // A frame limit needs the packet queue, for every interleaved stream.
    ASSERT_NE(of->sq_mux, nullptr);
    EXPECT_EQ(of->streams[2]->sq_idx_mux, 2);
    EXPECT_STREQ(dict_get(of->ctx->metadata, "title", nullptr, 0)->value, "x");
    // "-metadata:s:a" matches audio streams, so the video stream must stay without a language.
    EXPECT_EQ(dict_get(of->streams[0]->st->metadata, "language", nullptr, 0), nullptr);
    EXPECT_STREQ(dict_get(of->streams[2]->st->metadata, "language", nullptr, 0)->value, "eng");
    // Two audio streams and none default: the first becomes default.
    EXPECT_TRUE(of->streams[1]->st->disposition & DISPOSITION_DEFAULT);
    EXPECT_FALSE(of->streams[2]->st->disposition & DISPOSITION_DEFAULT);
    // Copied streams take their start from -ss as well, here 1 second.
    EXPECT_EQ(of->streams[0]->ts_copy_start, TIME_BASE);
}

// Giving a disposition for one stream turns off the automatic choice for the output. Stream 0 is
// not named by the option, yet it stays at 0 and is not promoted as the first audio stream.
TEST(OutputFile, GivenDispositionsReplaceTheDefaultRule)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2), audio(6)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-map", "0", "-c", "copy", "-disposition:a:1",
                      "default+dub", dir.path() + "/a.tma"}),
              0);
    const OutputFile *of = in.outputs[0];
    EXPECT_EQ(of->streams[0]->st->disposition, 0);
    EXPECT_EQ(of->streams[1]->st->disposition, DISPOSITION_DEFAULT | DISPOSITION_DUB);
}

TEST(OutputFile, EmptyAttachmentIsInvalidData)
{
    TempDir dir;
    std::string empty = dir.path() + "/empty.bin";
    // The file exists but holds no bytes, so the failure comes from its size and not from opening
    // it.
    write_file(empty, "");
    FakeInputs in;
    in.add({audio(2)});
    LogCapture log;
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-attach", empty, dir.path() + "/a.tma"}),
              ERR_INVALIDDATA);
    EXPECT_NE(log.str().find("Could not get size of the attachment " + empty + ".\n"),
              std::string::npos);
}

TEST(OutputFile, AttachmentCarriesTheFileAndItsName)
{
    TempDir dir;
    std::string path = dir.path() + "/font.ttf";
    write_file(path, "abc");
    FakeInputs in;
    in.add({audio(2)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-attach", path, dir.path() + "/a.tma"}), 0);
    // The attachment becomes an extra stream after the mapped audio, hence index 1.
    const OutputStream *ost = in.outputs[0]->streams[1];
    EXPECT_EQ(ost->type, MEDIA_TYPE_ATTACHMENT);
    // Asserted and not just expected, because the comparison below reads three bytes from the
    // buffer.
    ASSERT_EQ(ost->st->codecpar->extradata_size, 3);
    EXPECT_EQ(memcmp(ost->st->codecpar->extradata, "abc", 3), 0);
    // The stored name is the last part of the path, without the temporary directory.
    EXPECT_STREQ(dict_get(ost->st->metadata, "filename", nullptr, 0)->value, "font.ttf");
}

// pts, dts, last dts (NOPTS: none), equal allowed, type -> expected pts, dts.
struct DtsCase {
    // `last` set to NOPTS means there is no earlier packet. The loop below turns that into a
    // separate flag for the call.
    int64_t pts, dts, last;
    int allow_equal;
    int type;
    int64_t want_pts, want_dts;
};

// A dts above its pts is replaced first, and then the result must follow the previous dts. For 10,
// 20 with last 14 the median of 10, 20 and 15 is 15, which already follows 14. With last 30 the
// median of 10, 20 and 31 is 20, which is still too low, so both values rise to 31. With last 2
// the median of 10, 20 and 3 is 10.
TEST(MuxTimestamps, RepairTable)
{
    const DtsCase cases[] = {
        // Invalid DTS: median of pts, dts and last + 1.
        {10, 20, 14, 0, MEDIA_TYPE_VIDEO, 15, 15},
        // The guess still has to follow the last dts.
        {10, 20, 30, 0, MEDIA_TYPE_VIDEO, 31, 31},
        {10, 20, 2, 0, MEDIA_TYPE_VIDEO, 10, 10},
        // Without an earlier dts the pts stands.
        {10, 20, NOPTS, 0, MEDIA_TYPE_VIDEO, 10, 10},
        // Extremes that would overflow a sum.
        {INT64_MAX - 1, INT64_MAX, INT64_MAX - 5, 0, MEDIA_TYPE_VIDEO, INT64_MAX - 1,
         INT64_MAX - 1},
        {INT64_MIN + 1, INT64_MAX, INT64_MAX, 1, MEDIA_TYPE_AUDIO, INT64_MAX, INT64_MAX},
        // Non-monotonic: raised to last + 1, or last when equal timestamps are allowed.
        {5, 5, 5, 0, MEDIA_TYPE_AUDIO, 6, 6},
        {5, 5, 5, 1, MEDIA_TYPE_AUDIO, 5, 5},
        {3, 3, 9, 0, MEDIA_TYPE_VIDEO, 10, 10},
        {20, 3, 9, 0, MEDIA_TYPE_VIDEO, 20, 10},
        {NOPTS, 3, 9, 0, MEDIA_TYPE_VIDEO, NOPTS, 10},
        // Data streams are not checked for order.
        {3, 3, 9, 0, MEDIA_TYPE_DATA, 3, 3},
        // A missing dts is left alone.
        {7, NOPTS, 9, 0, MEDIA_TYPE_VIDEO, 7, NOPTS},
    };
    LogCapture log(LOG_TRACE);
    for (const DtsCase &c : cases) {
        // The function rewrites its arguments, so it gets copies and the row stays intact for the
        // failure text.
        int64_t pts = c.pts, dts = c.dts;
        int ret = zm::detail::mux_fix_timestamps(nullptr, c.type, c.allow_equal, 0, &pts, &dts,
                                                 c.last != NOPTS, c.last);
        // A repair is not a failure: rows whose timestamps were changed return 0 as well.
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pts, c.want_pts) << c.pts << " " << c.dts << " " << c.last;
        EXPECT_EQ(dts, c.want_dts) << c.pts << " " << c.dts << " " << c.last;
    }
}

TEST(MuxTimestamps, MessagesAndLevels)
{
    // The capture level is warning, so an empty log below means that the message was logged at a
    // lower level or not at all.
    LogCapture log(LOG_WARNING);
    int64_t pts = 10, dts = 20;
    // The guess is 15, the median of 10, 20 and 15. That follows 14, so no second message about
    // order is expected.
    zm::detail::mux_fix_timestamps(nullptr, MEDIA_TYPE_VIDEO, 0, 0, &pts, &dts, 1, 14);
    EXPECT_EQ(log.str(), "Invalid DTS: 20 PTS: 10, replacing by guess\n");
    log.clear();
    // A small audio gap is only a debug message.
    pts = dts = 4;
    zm::detail::mux_fix_timestamps(nullptr, MEDIA_TYPE_AUDIO, 0, 0, &pts, &dts, 1, 5);
    EXPECT_EQ(log.str(), "");
    // Both values are set again because the call before raised them.
    pts = dts = 4;
    zm::detail::mux_fix_timestamps(nullptr, MEDIA_TYPE_VIDEO, 0, 0, &pts, &dts, 1, 5);
    // The new value is the previous dts plus one: 5 + 1 = 6. The step back is the same as in the
    // audio call above, but for video it is a warning.
    EXPECT_EQ(log.str(), "Non-monotonic DTS; previous: 5, current: 4; changing to 6. This may "
                         "result in incorrect timestamps in the output file.\n");
    // With -xerror the packet is refused.
    log.clear();
    pts = dts = 4;
    // The fourth argument makes the error fatal. It also raises the level of the message: the same
    // audio values logged nothing at warning level before.
    EXPECT_EQ(zm::detail::mux_fix_timestamps(nullptr, MEDIA_TYPE_AUDIO, 0, 1, &pts, &dts, 1, 5),
              -EINVAL);
    EXPECT_NE(log.str().find("Non-monotonic DTS; previous: 5, current: 4; "), std::string::npos);
}

// The middle value must not depend on the order of the arguments. The rows with INT64_MIN and
// INT64_MAX rule out a method that adds the values and subtracts the extremes, since such a sum
// could overflow; the last row also has a duplicate.
TEST(MuxTimestamps, MedianByComparison)
{
    EXPECT_EQ(zm::detail::median3(1, 2, 3), 2);
    EXPECT_EQ(zm::detail::median3(3, 1, 2), 2);
    EXPECT_EQ(zm::detail::median3(2, 3, 1), 2);
    EXPECT_EQ(zm::detail::median3(INT64_MIN, INT64_MAX, 0), 0);
    EXPECT_EQ(zm::detail::median3(INT64_MAX, INT64_MAX, INT64_MIN), INT64_MAX);
}

} // namespace

namespace {

TEST(OutputMetadata, GlobalAndStreamMetadataFollowTheInputUnlessMapped)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    // The input's tags are written after add and before run, because the copying takes place while
    // the output is opened.
    FormatContext *ic = in.input_ctx(0);
    dict_set(&ic->metadata, "title", "in", 0);
    dict_set(&ic->metadata, "creation_time", "2020", 0);
    dict_set(&ic->streams[0]->metadata, "language", "fra", 0);
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/a.tma"}), 0);
    const OutputFile *of = in.outputs[0];
    EXPECT_STREQ(dict_get(of->ctx->metadata, "title", nullptr, 0)->value, "in");
    // creation_time is left out of the automatic copy, as it describes the input and not the new
    // file.
    EXPECT_EQ(dict_get(of->ctx->metadata, "creation_time", nullptr, 0), nullptr);
    EXPECT_STREQ(dict_get(of->streams[0]->st->metadata, "language", nullptr, 0)->value, "fra");

    // A manual global map from no input switches the automatic global copy off.
    ASSERT_EQ(
        in.run({"-y", "-i", "in0", "-c", "copy", "-map_metadata", "-1", dir.path() + "/b.tma"}), 0);
    // Index 1 is the output of the second run; the first one is still in the list.
    EXPECT_EQ(dict_get(in.outputs[1]->ctx->metadata, "title", nullptr, 0), nullptr);
    // Stream metadata into global.
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-map_metadata:g", "0,s:a",
                      dir.path() + "/c.tma"}),
              0);
    // The specifier "0,s:a" reads from the audio stream of input 0, and "g" writes to the file
    // level, so the stream's language turns up among the global tags.
    EXPECT_STREQ(dict_get(in.outputs[2]->ctx->metadata, "language", nullptr, 0)->value, "fra");
}

// The output covers 15 s to 25 s of the input. Chapter 0 ends at 10 s and chapter 3 starts at 30
// s, so both fall away. Chapter 1 runs from 10 s to 20 s and becomes 0 to 5000 after the shift;
// chapter 2 runs from 20 s to 30 s, starts at 5000 and is cut at 10000, the end of the output.
TEST(OutputMetadata, ChaptersAreShiftedAndCut)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    FormatContext *ic = in.input_ctx(0);
    // Chapters of 10 s each in milliseconds.
    for (int i = 0; i < 4; i++)
        new_chapter(ic, i, make_q(1, 1000), i * 10000, (i + 1) * 10000, "c");
    ASSERT_EQ(
        in.run({"-y", "-i", "in0", "-c", "copy", "-ss", "15", "-t", "10", dir.path() + "/a.tma"}),
        0);
    const FormatContext *oc = in.outputs[0]->ctx;
    ASSERT_EQ(oc->chapter_count, 2u);
    // The chapter keeps its input id and is not numbered afresh from 0.
    EXPECT_EQ(oc->chapters[0]->id, 1);
    EXPECT_EQ(oc->chapters[0]->start, 0);
    EXPECT_EQ(oc->chapters[0]->end, 5000);
    EXPECT_EQ(oc->chapters[1]->start, 5000);
    EXPECT_EQ(oc->chapters[1]->end, 10000);
}

TEST(OutputMetadata, ProgramsCheckTheirStreams)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-map", "0", "-c", "copy", "-program",
                      "program_num=0x10:title=news:st=0:st=1", dir.path() + "/a.tmx"}),
              0);
    const FormatContext *oc = in.outputs[0]->ctx;
    ASSERT_EQ(oc->nb_programs, 1u);
    // program_num accepts hexadecimal, so 0x10 is 16. The repeated "st" keys add streams one by
    // one.
    EXPECT_EQ(oc->programs[0]->id, 16);
    EXPECT_EQ(oc->programs[0]->nb_stream_indexes, 2u);
    EXPECT_STREQ(dict_get(oc->programs[0]->metadata, "title", nullptr, 0)->value, "news");

    LogCapture log;
    // The output has streams 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-map", "0", "-c", "copy", "-program", "st=2",
                      dir.path() + "/b.tmx"}),
              -EINVAL);
    EXPECT_NE(log.str().find("Invalid stream index 2 in program specification st=2\n"),
              std::string::npos);
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-map", "0", "-c", "copy", "-program", "foo=1",
                      dir.path() + "/c.tmx"}),
              -EINVAL);
    EXPECT_NE(log.str().find("Unknown program key foo.\n"), std::string::npos);
}

TEST(OutputFile, BitstreamFilterSetsUpOnTheStream)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-bsf:a", "null", dir.path() + "/a.tma"}),
              0);
    const OutputStream *ost = in.outputs[0]->streams[0];
    // Both the filter and the packet it works with have to exist once the output is open.
    ASSERT_NE(ost->bsf, nullptr);
    EXPECT_NE(ost->bsf_pkt, nullptr);
    // The stream's parameters still have to be filled in with a filter in place; "null" leaves the
    // two channels as they were.
    EXPECT_EQ(ost->st->codecpar->ch_layout.nb_channels, 2);
    LogCapture log;
    EXPECT_LT(in.run({"-y", "-i", "in0", "-c", "copy", "-bsf:a", "nosuch", dir.path() + "/b.tma"}),
              0);
    EXPECT_NE(log.str().find("Error parsing bitstream filter sequence 'nosuch': "),
              std::string::npos);
}

} // namespace

namespace {

// Shows the three ways to treat a stream of unknown type that is mapped: refuse the output by
// default, skip the stream with -ignore_unknown, or keep it with -copy_unknown.
TEST(OutputFile, StreamsOfUnknownType)
{
    TempDir dir;
    FakeInputs in;
    in.add({FakeStream{MEDIA_TYPE_UNKNOWN}, audio(2)});
    LogCapture log;
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-map", "0", "-c", "copy", dir.path() + "/a.tma"}),
              -EINVAL);
    EXPECT_NE(log.str().find("Cannot map stream #0:0 - unsupported type.\nIf you want "
                             "unsupported types ignored instead of failing, please use the "
                             "-ignore_unknown option\nIf you want them copied, please use "
                             "-copy_unknown\n"),
              std::string::npos)
        << log.str();
    ASSERT_EQ(in.run({"-y", "-ignore_unknown", "-i", "in0", "-map", "0", "-c", "copy",
                      dir.path() + "/b.tma"}),
              0);
    // Index 0 belongs to this second run, because the refused run before it added no output.
    EXPECT_EQ(in.mapped(0), (std::vector<std::string>{"0:1"}));
    ASSERT_EQ(in.run({"-y", "-copy_unknown", "-i", "in0", "-map", "0", "-c", "copy",
                      dir.path() + "/c.tma"}),
              0);
    EXPECT_EQ(in.mapped(1), (std::vector<std::string>{"0:0", "0:1"}));
}

// -shortest has to compare the progress of several streams, so the queue is created for two
// streams and left out when -an reduces the output to one.
TEST(OutputFile, ShortestUsesThePacketQueue)
{
    TempDir dir;
    FakeInputs in;
    in.add({video(320, 240), audio(2)});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-shortest", dir.path() + "/a.tmx"}), 0);
    const OutputFile *of = in.outputs[0];
    ASSERT_NE(of->sq_mux, nullptr);
    EXPECT_EQ(of->streams[0]->sq_idx_mux, 0);
    EXPECT_EQ(of->streams[1]->sq_idx_mux, 1);
    // One stream needs no queue.
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-shortest", "-an", dir.path() + "/b.tmx"}),
              0);
    EXPECT_EQ(in.outputs[1]->sq_mux, nullptr);
}

} // namespace

namespace {

TEST(OutputFile, OpeningTheOutput)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    LogCapture log;
    // The parent directories do not exist, so opening fails with "no such file" even though -y is
    // given.
    std::string missing = dir.path() + "/no/such/dir/a.tma";
    EXPECT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", missing}), -ENOENT);
    EXPECT_NE(log.str().find("Error opening output " + missing + ": No such file or directory\n"),
              std::string::npos)
        << log.str();
    // An existing file and "-n": refused, with the status that says nothing was written.
    std::string existing = dir.path() + "/a.tma";
    write_file(existing, "");
    // The setting is global and outlives a run, and the run above passed -y. Without the reset, -n
    // could meet the earlier -y and end in the error for giving both.
    file_overwrite = 0;
    EXPECT_EQ(in.run({"-n", "-i", "in0", "-c", "copy", existing}), ERR_OVERWRITE_REFUSED);
    EXPECT_TRUE(in.outputs.empty());
}

} // namespace

namespace {

// A plain "-c copy" does not bring the subtitle stream into a format that has no default encoder
// for it. Naming a codec for subtitles with "-c:s copy" does, and -sn removes the stream again
// even with that codec given.
TEST(OutputFile, SubtitlesNeedAnEncoderOrAnExplicitCodec)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2), FakeStream{MEDIA_TYPE_SUBTITLE}});
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", dir.path() + "/a.tma"}), 0);
    EXPECT_EQ(in.mapped(0), (std::vector<std::string>{"0:0"}));
    ASSERT_EQ(in.run({"-y", "-i", "in0", "-c", "copy", "-c:s", "copy", dir.path() + "/b.tma"}), 0);
    EXPECT_EQ(in.mapped(1), (std::vector<std::string>{"0:0", "0:1"}));
    ASSERT_EQ(
        in.run({"-y", "-i", "in0", "-c", "copy", "-c:s", "copy", "-sn", dir.path() + "/c.tma"}), 0);
    EXPECT_EQ(in.mapped(2), (std::vector<std::string>{"0:0"}));
}

} // namespace

namespace {

TEST(OutputMetadata, ChapterTimesFromTheFileCannotWrap)
{
    TempDir dir;
    FakeInputs in;
    in.add({audio(2)});
    // The chapter spans almost the full 64-bit range. Moving its start back by 15 s, or 15000
    // units, would wrap around, so the times must be limited to the output: start 0 and end 10000,
    // the 10 s given by -t.
    new_chapter(in.input_ctx(0), 7, make_q(1, 1000), INT64_MIN + 1, INT64_MAX, "all");
    ASSERT_EQ(
        in.run({"-y", "-i", "in0", "-c", "copy", "-ss", "15", "-t", "10", dir.path() + "/a.tma"}),
        0);
    const FormatContext *oc = in.outputs[0]->ctx;
    ASSERT_EQ(oc->chapter_count, 1u);
    EXPECT_EQ(oc->chapters[0]->start, 0);
    EXPECT_EQ(oc->chapters[0]->end, 10000);
}

} // namespace

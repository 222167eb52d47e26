/*
 * Opens small generated files through the real input code and checks the resulting entries in the
 * global input_files table: options, stream settings, timestamp repair, read pacing and what a
 * filter graph input is told. The base fixture puts a test demuxer in place and shapes its streams
 * through the ts_configure hook while a file is opened; derived fixtures add attachments,
 * hand-built packets or cropping. A test usually fills o, opens a file and then reads the new
 * entry. The table, the hook and switches such as copy_ts are global, so they have to be put back
 * before the next test.
 */
#include "tools/input/input_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/format/ts_demuxer.h"
#include "codec/codec_id.h"
#include "codec/packet/packet.h"
#include "codec/packet/packet_side_data.h"
#include "format/format_registry.h"
#include "tests/tools/input/input_test_support.h"
#include "tests/tools/log_capture.h"
#include "tests/support/process.h"
#include "tools/decode/decoder.h"
#include "tools/options/settings.h"
#include "util/dict.h"
#include "util/error.h"
#include "util/hw/hwcontext.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/timestamp.h"

using zm::test::TempDir;

namespace {

using zm_test::TsFile;

class InputFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The override lasts until TearDown, and static storage keeps the array alive that long.
        // The null entry ends the list.
        static const InputFormat *const demuxers[] = {&zm_test::ts_demuxer, nullptr};
        zm::detail::format_lists_override(demuxers, nullptr);
        zm_test::ts_configure = [](FormatContext *s) {
            for (unsigned i = 0; i < s->nb_streams; i++) {
                Stream *st = s->streams[i];
                // One tick is a millisecond, so packet times in these tests differ from the
                // microsecond fields by a factor of 1000.
                st->time_base = {1, 1000};
                if (st->codecpar->codec_type == MEDIA_TYPE_AUDIO) {
                    st->codecpar->sample_rate = 48000;
                    st->codecpar->ch_layout.nb_channels = 2;
                }
            }
            return 0;
        };
        file_options_init(&o, nullptr);
        // With probing off, the stream parameters are those from the file header and the hook.
        o.find_stream_info = 0;
    }
    void TearDown() override
    {
        // Inputs are closed first, while the demuxer and the hook they were opened with are still
        // in place.
        ifile_close_all();
        file_options_uninit(&o);
        zm_test::ts_configure = nullptr;
        zm::detail::format_lists_override(nullptr, nullptr);
        copy_ts = 0;
        start_at_zero = 0;
        stdin_interaction = 1;
    }

    std::string write(const TsFile &ts) { return write_ts_file(dir.path(), ts); }
    // Stream 0 is video and stream 1 is audio; the tests index the streams by that order.
    std::string av_file()
    {
        TsFile ts;
        ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}, {MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
        ts.packet(0, 0, 0, 40).packet(1, 0, 0, 20);
        return write(ts);
    }

    TempDir dir;
    FileOptions o{};
};

TEST_F(InputFileTest, OpenErrorsCarryTheirMessageAndCode)
{
    // x.zmts does not exist either, so -EINVAL in the last case shows that the format name is
    // checked before the file is looked for.
    struct Case {
        const char *url;
        const char *format;
        int code;
        const char *message;
    } cases[] = {
        {"missing.zmts", nullptr, -ENOENT, "Error opening input: No such file or directory\n"},
        {"nosuch://x", nullptr, ERR_PROTOCOL_NOT_FOUND, "Did you mean file:nosuch://x?\n"},
        {"x.zmts", "nope", -EINVAL, "Unknown input format: 'nope'\n"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        o.format = c.format ? mem_strdup(c.format) : nullptr;
        std::string url = c.url[0] == 'n' ? c.url : dir.path() + "/" + c.url;
        EXPECT_EQ(ifile_open(&o, url.c_str(), nullptr), c.code) << c.url;
        EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        // A failed open leaves no entry behind, which other tests rely on when they work out the
        // index of the next one.
        EXPECT_EQ(nb_input_files, 0);
        mem_freep(&o.format);
    }
    // The top-level status is the low byte of the code.
    EXPECT_EQ(-ENOENT & 0xff, 254);
}

// Through the whole command-line parse, as the tool wires it.
TEST_F(InputFileTest, CommandLineOpensInputsThroughTheHooks)
{
    TranscoderHooks hooks{};
    hooks.open_input = ifile_open_hook;
    hooks.nb_inputs = ifile_count_hook;
    hooks.input = ifile_view_hook;
    std::string url = av_file();
    std::string missing = dir.path() + "/missing.zmts";
    {
        std::vector<std::string> args = {"zembra", "-nostdin", "-itsoffset", "2", "-an", "-i", url};
        // argv points into the strings of args, so args must not change once this is filled.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        ASSERT_EQ(zembra_parse_options(int(argv.size()), argv.data(), nullptr, &hooks), 0);
        ASSERT_EQ(nb_input_files, 1);
        // Options before -i belong to that input: 2 s become 2000000 µs, and -an discards the
        // audio stream.
        EXPECT_EQ(input_files[0]->input_ts_offset, 2000000);
        EXPECT_EQ(input_files[0]->streams[1]->user_discard, DISCARD_ALL);
    }
    LogCapture log;
    std::vector<std::string> args = {"zembra", "-nostdin", "-i", missing};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    EXPECT_EQ(zembra_parse_options(int(argv.size()), argv.data(), nullptr, &hooks), -ENOENT);
    EXPECT_NE(log.str().find("Error opening input: No such file or directory\n"), std::string::npos)
        << log.str();
}

TEST_F(InputFileTest, DurationFromStopTime)
{
    std::string url = av_file();
    {
        LogCapture log;
        o.recording_time = 5000000;
        o.stop_time = 3000000;
        ASSERT_EQ(ifile_open(&o, url.c_str(), nullptr), 0);
        // With both limits given, -t wins: the duration stays 5 s and the stop time of 3 s is not
        // used.
        EXPECT_NE(log.str().find("-t and -to cannot be used together; using -t.\n"),
                  std::string::npos);
        EXPECT_EQ(input_files[0]->recording_time, 5000000);
    }
    {
        LogCapture log;
        // INT64_MAX means that no -t was given, so the duration comes from the stop time. A stop
        // at 3 s with a start at 4 s would make it negative and is refused.
        o.recording_time = INT64_MAX;
        o.start_time = 4000000;
        EXPECT_EQ(ifile_open(&o, url.c_str(), nullptr), -EINVAL);
        EXPECT_NE(log.str().find("-to value smaller than -ss; aborting.\n"), std::string::npos);
    }
    // Now 3 s - 1 s gives 2 s. The entry has index 1 because the failed open in between added
    // none.
    o.start_time = 1000000;
    ASSERT_EQ(ifile_open(&o, url.c_str(), nullptr), 0);
    EXPECT_EQ(input_files[1]->recording_time, 2000000);
}

TEST_F(InputFileTest, EndRelativeStart)
{
    // The hook reads this variable each time a file is opened, so a single hook serves all the
    // cases.
    static int64_t duration;
    auto configure = zm_test::ts_configure;
    zm_test::ts_configure = [configure](FormatContext *s) {
        s->duration = duration;
        return configure(s);
    };
    std::string url = av_file();
    // The start is the duration plus the negative offset: 5 s - 1 s = 4 s. An offset of -10 s
    // would land at -5 s, before the file begins, so the start stays unset. An explicit -ss of 0.5
    // s takes precedence, and only a positive offset makes the open fail.
    struct Case {
        int64_t duration, sseof, ss;
        int code;
        int64_t start;
        const char *message;
    } cases[] = {
        {5000000, 2000000, NOPTS, -EINVAL, 0, "-sseof value must be negative; aborting\n"},
        {5000000, -10000000, NOPTS, 0, NOPTS,
         "-sseof value seeks to before start of file; ignored\n"},
        {NOPTS, -1000000, NOPTS, 0, NOPTS, "Cannot use -sseof, file duration not known\n"},
        {5000000, -1000000, 500000, 0, 500000, "Cannot use -ss and -sseof both, using -ss\n"},
        {5000000, -1000000, NOPTS, 0, 4000000, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log(LOG_WARNING);
        duration = c.duration;
        o.start_time_eof = c.sseof;
        o.start_time = c.ss;
        // New entries go to the end of the table, so the count before opening is the index of the
        // new one.
        int before = nb_input_files;
        EXPECT_EQ(ifile_open(&o, url.c_str(), nullptr), c.code);
        if (c.message)
            EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        if (c.code == 0)
            EXPECT_EQ(input_files[before]->start_time, c.start);
    }
}

TEST_F(InputFileTest, ReadRateSettings)
{
    std::string url = av_file();
    // -re alone means rate 1. Once a rate is set, a zero burst becomes 0.5 s and a zero catch-up
    // becomes 1.05 times the rate, so rate 2 gives 2.1. A catch-up below the rate, such as 1.5
    // against 2, is refused, since it could never make up a lag. Without a rate the burst is
    // ignored and all three results stay 0.
    struct Case {
        int re;
        float rate;
        double burst;
        float catchup;
        int code;
        float want_rate;
        double want_burst;
        float want_catchup;
        const char *message;
    } cases[] = {
        {0, -1, 0, 0, -EINVAL, 0, 0, 0, "Option -readrate is -1.000; it must be non-negative.\n"},
        {1, 0, 0, 0, 0, 1, 0.5, 1.05f, nullptr},
        {1, 2, 0, 0, 0, 2, 0.5, 2.1f, "Both -readrate and -re set. Using -readrate 2.000.\n"},
        {0, 0, 1, 0, 0, 0, 0, 0,
         "Option -readrate_initial_burst ignored since neither -readrate nor -re were given\n"},
        {0, 1, -1, 0, -EINVAL, 0, 0, 0,
         "Option -readrate_initial_burst is -1.000; it must be non-negative.\n"},
        {0, 2, 0, 1.5f, -EINVAL, 0, 0, 0,
         "Option -readrate_catchup is 1.500; it must be at least equal to 2.000.\n"},
        {0, 1, 2, 3, 0, 1, 2, 3, nullptr},
    };
    for (const Case &c : cases) {
        LogCapture log;
        o.rate_emu = c.re;
        o.readrate = c.rate;
        o.readrate_initial_burst = c.burst;
        o.readrate_catchup = c.catchup;
        int before = nb_input_files;
        ASSERT_EQ(ifile_open(&o, url.c_str(), nullptr), c.code) << log.str();
        if (c.message)
            EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        // A refused open has added no entry, so there is nothing to compare.
        if (c.code < 0)
            continue;
        const InputFile *f = input_files[before];
        EXPECT_FLOAT_EQ(f->readrate, c.want_rate);
        EXPECT_DOUBLE_EQ(f->readrate_initial_burst, c.want_burst);
        EXPECT_FLOAT_EQ(f->readrate_catchup, c.want_catchup);
    }
}

TEST_F(InputFileTest, StreamRecordsAndUse)
{
    std::string url = av_file();
    o.audio_disable = 1;
    o.input_ts_offset = 250000;
    ASSERT_EQ(ifile_open(&o, url.c_str(), nullptr), 0);
    InputFile *f = input_files[0];
    EXPECT_STREQ(f->name, "in#0/zmts");
    ASSERT_EQ(f->nb_streams, 2);
    InputStream *v = f->streams[0], *a = f->streams[1];
    EXPECT_STREQ(v->name, "vist#0:0/rawvideo");
    EXPECT_STREQ(a->name, "aist#0:1/pcm_s16le");
    // Opening leaves a stream discarded and without a scheduler stream until ist_use gives it a
    // consumer.
    EXPECT_EQ(v->discard, 1);
    EXPECT_EQ(v->sch_stream, -1);
    EXPECT_EQ(v->st->discard, DISCARD_ALL);
    // The user's choice is kept apart from the current discard state. That lets ist_use tell a
    // stream nobody has asked for yet, like the video one, from a stream that was disabled.
    EXPECT_EQ(a->user_discard, DISCARD_ALL);
    EXPECT_EQ(f->nb_streams_warn, 2);
    // No seek without -ss: the offset is -itsoffset alone.
    EXPECT_EQ(f->ts_offset, 250000);

    SchedulerNode src{};
    {
        LogCapture log;
        // A zero second argument asks for a copy without decoding, as the message shows.
        EXPECT_EQ(ist_use(a, 0, &src), -EINVAL);
        EXPECT_NE(log.str().find("Cannot streamcopy a disabled input stream\n"), std::string::npos);
    }
    ASSERT_EQ(ist_use(v, 0, &src), 0);
    EXPECT_EQ(v->discard, 0);
    EXPECT_EQ(v->sch_stream, 0);
    // The demuxer's stream has its own discard setting, which must be lifted along with the
    // record's or its packets would still be thrown away.
    EXPECT_EQ(v->st->discard, DISCARD_NONE);
    EXPECT_EQ(f->nb_streams_used, 1);
    EXPECT_EQ(src.type, SchNodeType::DEMUX);
    // A second consumer shares the scheduler stream.
    ASSERT_EQ(ist_use(v, 0, &src), 0);
    EXPECT_EQ(f->nb_streams_used, 1);
    EXPECT_EQ(nb_input_files, 1);
    EXPECT_EQ(ifile_view_hook(nullptr, 0)->streams.nb_streams, 2);
}

// A copy keeps channel positions the input leaves unknown; only a decoder gets the usual layout.
TEST_F(InputFileTest, UnknownChannelLayoutIsGuessedForDecodingOnly)
{
    zm_test::ts_configure = [](FormatContext *s) {
        Stream *st = s->streams[0];
        st->time_base = {1, 48000};
        st->codecpar->sample_rate = 48000;
        st->codecpar->ch_layout = ChannelLayout{CHANNEL_ORDER_UNSPEC, 3, {0}, nullptr};
        return 0;
    };
    TsFile ts;
    ts.header({{MEDIA_TYPE_AUDIO, CODEC_ID_PCM_S16LE}});
    // The limit is compared with the three channels of the stream: 8 allows a guess, 2 forbids it.
    for (int guess_max : {8, 2}) {
        SCOPED_TRACE(guess_max);
        ASSERT_EQ(ifile_open(&o, write(ts).c_str(), nullptr), 0);
        InputStream *a = input_files[0]->streams[0];
        // The limit can be set after opening because the guess is made when a decoder is first
        // wanted.
        a->guess_layout_max = guess_max;
        SchedulerNode src{};
        LogCapture log(LOG_WARNING);
        // The copy comes first and must log nothing; otherwise the single message expected after
        // decoding starts could have come from it.
        ASSERT_EQ(ist_use(a, 0, &src), 0);
        EXPECT_EQ(log.str(), "");
        ASSERT_EQ(ist_use(a, DECODING_FOR_OST, &src), 0);
        // The guess goes into the decoder context alone. The parameters kept for a copy stay
        // unspecified.
        EXPECT_EQ(a->par->ch_layout.order, CHANNEL_ORDER_UNSPEC);
        EXPECT_EQ(a->st->codecpar->ch_layout.order, CHANNEL_ORDER_UNSPEC);
        const ChannelLayout &decoded = a->decoder->dec_ctx->ch_layout;
        if (guess_max >= 3) {
            EXPECT_EQ(decoded.order, CHANNEL_ORDER_NATIVE);
            EXPECT_EQ(decoded.mask, CH_LAYOUT_2POINT1);
            EXPECT_EQ(log.str(), "Guessed Channel Layout: 2.1\n");
        } else {
            EXPECT_EQ(decoded.order, CHANNEL_ORDER_UNSPEC);
            EXPECT_EQ(log.str(), "");
        }
        // Empties the table, so that the next round finds its input at index 0 again.
        ifile_close_all();
    }
}

TEST_F(InputFileTest, HardwareAccelerationChoice)
{
    std::string url = av_file();
    // In the results, a pix_fmt of -1 means that no output format was chosen. The old name "cuvid"
    // turns into the generic mode with a CUDA device and CUDA frames, while "auto" keeps the
    // format the user named and has no device type yet.
    struct Case {
        const char *hwaccel;
        const char *output_format;
        int code;
        int mode, device_type, pix_fmt;
        const char *message;
    } cases[] = {
        {"bogus", nullptr, -EINVAL, 0, 0, -1, "Unrecognized hwaccel: bogus.\nSupported hwaccels: "},
        {"auto", "bogus", -EINVAL, 0, 0, -1, "Unrecognised hwaccel output format: bogus"},
        {"cuvid", nullptr, 0, HWACCEL_GENERIC, HWDEVICE_TYPE_CUDA, PIX_FMT_CUDA, "deprecated"},
        {"auto", "yuv420p", 0, HWACCEL_AUTO, HWDEVICE_TYPE_NONE, PIX_FMT_YUV420P, nullptr},
        {"none", nullptr, 0, HWACCEL_NONE, HWDEVICE_TYPE_NONE, -1, nullptr},
    };
    for (const Case &c : cases) {
        // Fresh options for each case, so that no value from an earlier case is still in the
        // lists.
        FileOptions fo{};
        file_options_init(&fo, nullptr);
        fo.find_stream_info = 0;
        ASSERT_EQ(parse_option(&fo, "hwaccel", c.hwaccel, zembra_options), 1);
        if (c.output_format)
            ASSERT_EQ(parse_option(&fo, "hwaccel_output_format", c.output_format, zembra_options),
                      1);
        LogCapture log(LOG_WARNING);
        int before = nb_input_files;
        EXPECT_EQ(ifile_open(&fo, url.c_str(), nullptr), c.code) << c.hwaccel;
        if (c.message)
            EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        if (c.code == 0) {
            const InputStream *v = input_files[before]->streams[0];
            EXPECT_EQ(v->hwaccel_mode, c.mode) << c.hwaccel;
            EXPECT_EQ(v->hwaccel_device_type, c.device_type) << c.hwaccel;
            EXPECT_EQ(v->hwaccel_output_format, c.pix_fmt) << c.hwaccel;
            // Audio streams never take hardware settings.
            EXPECT_EQ(input_files[before]->streams[1]->hwaccel_mode, HWACCEL_NONE);
        }
        file_options_uninit(&fo);
    }
}

TEST_F(InputFileTest, UserSideDataReachesTheStreamCopy)
{
    std::string url = av_file();
    // The ":v" limits both options to video, which is why the audio stream ends up without side
    // data.
    ASSERT_EQ(parse_option(&o, "display_rotation:v", "90", zembra_options), 1);
    ASSERT_EQ(parse_option(&o, "content_light:v", "1000,400", zembra_options), 1);
    ASSERT_EQ(ifile_open(&o, url.c_str(), nullptr), 0);
    const InputStream *v = input_files[0]->streams[0];
    const PacketSideData *dm = side_data_array_get(
        v->par->coded_side_data, v->par->nb_coded_side_data, PKT_DATA_DISPLAYMATRIX);
    ASSERT_NE(dm, nullptr);
    // The matrix is nine 32-bit values, the first ones in 16.16 fixed point. The check below puts
    // bytes 4 to 6 together, lowest first, as the low part of the second value: 0x010000 is 1.0.
    ASSERT_EQ(dm->size, 36u);
    // Applied negated: a clockwise quarter turn.
    EXPECT_EQ(dm->data[4] | dm->data[5] << 8 | dm->data[6] << 16, 0x010000);
    EXPECT_NE(side_data_array_get(v->par->coded_side_data, v->par->nb_coded_side_data,
                                  PKT_DATA_CONTENT_LIGHT_LEVEL),
              nullptr);
    // Names both types so that the decoder prefers these values over ones found in the coded
    // stream, which could otherwise replace what the user asked for.
    EXPECT_STREQ(dict_get(v->decoder_opts, "side_data_prefer_packet", nullptr, 0)->value,
                 "displaymatrix,content_light_level");
    const InputStream *a = input_files[0]->streams[1];
    EXPECT_EQ(a->par->nb_coded_side_data, 0);

    LogCapture log;
    // Parsing the option only stores the text; the numbers are read when the input is opened, and
    // 70000 is refused there.
    ASSERT_EQ(parse_option(&o, "content_light", "70000,1", zembra_options), 1);
    EXPECT_EQ(ifile_open(&o, url.c_str(), nullptr), -EINVAL);
    EXPECT_NE(log.str().find("Failed to parse content light option\n"), std::string::npos);
}

TEST_F(InputFileTest, UnknownBitstreamFilter)
{
    std::string url = av_file();
    // The filter name is likewise stored unchecked and looked up when the input is opened.
    ASSERT_EQ(parse_option(&o, "bsf:a", "nosuchfilter", zembra_options), 1);
    LogCapture log;
    EXPECT_EQ(ifile_open(&o, url.c_str(), nullptr), ERR_BSF_NOT_FOUND);
    EXPECT_NE(log.str().find("Error parsing bitstream filter sequence 'nosuchfilter': "),
              std::string::npos)
        << log.str();
}

// An attachment stream carrying four bytes, named by its tag.
class AttachmentTest : public InputFileTest {
  protected:
    void open_with_tag(const char *tag, const char *dump_name, int expect)
    {
        // The hook below captures nothing, so the tag reaches it through static storage.
        static std::string tag_text;
        tag_text = tag ? tag : "";
        zm_test::ts_configure = [](FormatContext *s) {
            CodecParameters *par = s->streams[0]->codecpar;
            // The padding after the four bytes is zeroed, and extradata_size leaves it out. The
            // memory belongs to the codec parameters from here on.
            par->extradata = static_cast<uint8_t *>(mem_allocz(4 + PACKET_PADDING));
            if (!par->extradata)
                return -ENOMEM;
            memcpy(par->extradata, "ZMAT", 4);
            par->extradata_size = 4;
            // A null tag was turned into empty text above, so the stream gets no filename entry at
            // all.
            if (!tag_text.empty())
                dict_set(&s->streams[0]->metadata, "filename", tag_text.c_str(), 0);
            return 0;
        };
        TsFile ts;
        ts.header({{MEDIA_TYPE_ATTACHMENT, 0}});
        std::string url = write(ts);
        ASSERT_EQ(parse_option(&o, "dump_attachment:t", dump_name, zembra_options), 1);
        EXPECT_EQ(ifile_open(&o, url.c_str(), nullptr), expect);
    }
    // Sixteen bytes are enough for the four that the attachment holds. A file that cannot be
    // opened reads as empty text, which never equals the expected content.
    std::string read(const std::string &path)
    {
        FILE *fp = fopen(path.c_str(), "rb");
        if (!fp)
            return "";
        char buf[16] = {};
        size_t n = fread(buf, 1, sizeof buf, fp);
        fclose(fp);
        return std::string(buf, n);
    }
};

TEST_F(AttachmentTest, WrittenUnderTheGivenName)
{
    std::string path = dir.path() + "/out.bin";
    LogCapture log;
    open_with_tag(nullptr, path.c_str(), 0);
    EXPECT_EQ(read(path), "ZMAT");
    EXPECT_NE(log.str().find("Wrote attachment (4 bytes) to '" + path + "'\n"), std::string::npos);
}

TEST_F(AttachmentTest, TagNamesAreCheckedBeforeUse)
{
    // An empty dump name asks for the name in the tag. The tag comes from the input file, so a
    // name with a slash or a leading dot is refused instead of choosing the output path, and with
    // no tag there is no name to use.
    struct Case {
        const char *tag;
        int code;
        const char *message;
    } cases[] = {
        {"../evil", -EINVAL, "Filename ../evil is unsafe\n"},
        {".hidden", -EINVAL, "Filename .hidden is unsafe\n"},
        {"a/b", -EINVAL, "Filename a/b is unsafe\n"},
        {nullptr, -EINVAL, "No filename specified and no 'filename' tag"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        open_with_tag(c.tag, "", c.code);
        EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        // The list gathers values over calls, so it is emptied to leave one entry for each case.
        specifier_value_list_uninit(&o.dump_attachment);
    }
}

TEST_F(InputFileTest, StdinSwitchesKeysOff)
{
    // "pipe:" with nothing behind it fails to open, but the keys are off already.
    LogCapture log;
    // Switched on first, so that the zero at the end must come from the attempt to open.
    stdin_interaction = 1;
    o.format = mem_strdup("zmts");
    ifile_open(&o, "pipe:99", nullptr);
    EXPECT_EQ(stdin_interaction, 0);
}

// Timestamp repair on a real opened input, packets built by hand.
class TsFixupTest : public InputFileTest {
  protected:
    void open(int format_flags)
    {
        ASSERT_EQ(ifile_open(&o, av_file().c_str(), nullptr), 0);
        f = input_files[0];
        // The demuxer description is const and shared, so the flags are changed in a copy. The
        // context points at that copy, which must therefore live until the input is closed; as a
        // fixture member it does, since TearDown runs before members are destroyed.
        fmt = *f->ctx->iformat;
        fmt.flags |= format_flags;
        f->ctx->iformat = &fmt;
        SchedulerNode src;
        ASSERT_EQ(ist_use(f->streams[0], 0, &src), 0);
        ASSERT_EQ(ist_use(f->streams[1], 0, &src), 0);
    }
    // Sends one packet through ts_fixup, which changes it in place. The same packet is reused, so
    // a returned pointer shows the newest result only. Offsets and the last dts stay in f and its
    // streams, which makes the order of calls part of each test.
    Packet *packet(int stream, int64_t pts, int64_t dts, int64_t duration = 40)
    {
        packet_unref(pkt);
        pkt->stream_index = stream;
        pkt->pts = pts;
        pkt->dts = dts;
        pkt->duration = duration;
        zm::detail::ts_fixup(f, f->streams[stream], pkt);
        return pkt;
    }
    void TearDown() override
    {
        packet_free(&pkt);
        InputFileTest::TearDown();
    }
    InputFile *f = nullptr;
    InputFormat fmt{};
    Packet *pkt = packet_alloc();
};

TEST_F(TsFixupTest, OffsetScaleAndUnsetTimestamps)
{
    o.input_ts_offset = 1000000;
    open(0);
    f->streams[0]->ts_scale = 2.0;
    Packet *p = packet(0, 100, 80);
    // The offset of 1 s is 1000 ticks and is added before scaling: (100 + 1000) * 2 = 2200.
    // Scaling first would give 1200.
    EXPECT_EQ(p->pts, (100 + 1000) * 2);
    EXPECT_EQ(p->dts, (80 + 1000) * 2);
    EXPECT_EQ(p->time_base.den, 1000);
    {
        LogCapture log;
        debug_ts = 1;
        p = packet(0, NOPTS, NOPTS);
        debug_ts = 0;
        EXPECT_NE(log.str().find("demuxer -> ist_index:0:0 type:video pkt_pts:NOPTS "),
                  std::string::npos)
            << log.str();
        EXPECT_NE(log.str().find("demuxer+tsfixup -> ist_index:0:0"), std::string::npos);
    }
    // NOPTS must pass through as it is; with the offset added it would look like a real time.
    EXPECT_EQ(p->pts, NOPTS);
    EXPECT_EQ(p->dts, NOPTS);
    // In microseconds: the first packet's 2160 ms plus 40 ms. A packet without timestamps still
    // moves the stream's clock on.
    EXPECT_EQ(f->streams[0]->dts, 2160000 + 40000);
}

// Extreme timestamps from a hostile file saturate instead of wrapping (the sanitizers watch).
TEST_F(TsFixupTest, ExtremeTimestampsSaturate)
{
    o.input_ts_offset = 1000000;
    open(FORMAT_TS_DISCONTINUOUS);
    f->streams[0]->ts_scale = 2.0;
    f->streams[0]->framerate = {25, 1};
    LogCapture log(LOG_WARNING);
    // Going from one end of the range to the other makes the differences between packets too large
    // for 64 bits, as well as the sums with offset and duration. No results are compared; the test
    // is about the arithmetic itself.
    for (int64_t ts : {INT64_MAX - 1, INT64_MIN + 1, int64_t{0}, INT64_MAX - 1}) {
        packet(0, ts, ts, INT64_MAX);
        packet(1, ts, ts, INT64_MAX);
    }
}

TEST_F(TsFixupTest, DiscontinuityShiftsFollowingTimestamps)
{
    open(FORMAT_TS_DISCONTINUOUS);
    LogCapture log(LOG_WARNING);
    packet(0, 0, 0);
    packet(0, 40, 40);
    // After a packet at 40 ms lasting 40 ms, 80 is expected, but 20080 arrives. The 20 s
    // difference goes into the offset, so the packet lands on 80.
    Packet *p = packet(0, 20080, 20080);
    EXPECT_EQ(p->dts, 80);
    EXPECT_EQ(p->pts, 80);
    EXPECT_NE(log.str().find("timestamp discontinuity (stream id=0): 20000000, new offset= "
                             "-20000000\n"),
              std::string::npos)
        << log.str();
    p = packet(0, 20120, 20120);
    // The offset stays in force for later packets: 20120 - 20000 = 120.
    EXPECT_EQ(p->dts, 120);
}

// "-dts_delta_threshold" sets how far a jump may go; a stream's first packet is measured
// against the last one of the whole input.
TEST_F(TsFixupTest, DeltaThresholdAndJumpsBetweenStreams)
{
    open(FORMAT_TS_DISCONTINUOUS);
    // The threshold is in seconds. The next packet was expected at 40 ms and comes at 2040 ms, so
    // its jump of 2 s is over the limit and is taken out.
    dts_delta_threshold = 1;
    LogCapture log(LOG_DEBUG);
    packet(0, 0, 0);
    Packet *p = packet(0, 2040, 2040);
    EXPECT_EQ(p->dts, 40);
    EXPECT_NE(log.str().find("timestamp discontinuity (stream id=0): 2000000, new offset= "
                             "-2000000\n"),
              std::string::npos)
        << log.str();
    // The audio stream starts 3 s after the video went on (after the offset): its first dts is
    // pulled back to the input's last one.
    p = packet(1, 5040, 5040, 20);
    // The offset of -2 s turns 5040 into 3040, which is 3 s past the last dts of 40. Taking these
    // off as well makes the offset -5 s, and 5040 - 5000 = 40.
    EXPECT_EQ(p->dts, 40);
    EXPECT_NE(log.str().find("Inter stream timestamp discontinuity 3000000, new offset= "
                             "-5000000\n"),
              std::string::npos)
        << log.str();
    // The threshold is global and TearDown does not reset it.
    dts_delta_threshold = 10;
}

TEST_F(TsFixupTest, HugeJumpDropsTimestampsOfOrdinaryFormats)
{
    open(0);
    LogCapture log(LOG_WARNING);
    packet(1, 0, 0, 20);
    // This is one second over 30 hours, in millisecond ticks. Without the discontinuity flag a
    // jump is not evened out by an offset; one this large costs the packet its timestamps instead.
    const int64_t jump = int64_t{108001} * 1000;
    Packet *p = packet(1, jump, jump, 20);
    EXPECT_EQ(p->dts, NOPTS);
    EXPECT_EQ(p->pts, NOPTS);
    EXPECT_NE(log.str().find("invalid dropping"), std::string::npos);
    // Below the threshold nothing changes.
    p = packet(1, 5000, 5000, 20);
    EXPECT_EQ(p->dts, 5000);
}

TEST_F(TsFixupTest, LoopDurationRules)
{
    open(0);
    // A pass without timestamps keeps the previous duration (0 at first).
    zm::detail::loop_duration_update(f, NOPTS, {1, 1});
    EXPECT_EQ(f->duration, 0);
    packet(0, 0, 0, 40);
    packet(0, 960, 960, 40);
    zm::detail::loop_duration_update(f, NOPTS, {1, 1});
    // The pass runs from 0 to the end of its last packet: 960 + 40 = 1000 ticks.
    EXPECT_EQ(f->duration, 1000);
    EXPECT_EQ(f->time_base.den, 1000);
    // The second pass is offset by one pass; a later decoder end time counts.
    Packet *p = packet(0, 0, NOPTS, 40);
    EXPECT_EQ(p->pts, 1000);
    // The end time has its own time base, so the two are compared as real times: 2.1 s is longer
    // than 1 s. Duration and time base are then replaced together, because either one alone would
    // change the length.
    zm::detail::loop_duration_update(f, 2100000, {1, 1000000});
    EXPECT_EQ(f->duration, 2100000);
    EXPECT_EQ(f->time_base.den, 1000000);
    // An earlier end time changes nothing.
    zm::detail::loop_duration_update(f, 5, {1, 1000});
    EXPECT_EQ(f->duration, 2100000);
}

TEST_F(TsFixupTest, ReadRatePacing)
{
    o.rate_emu = 1;
    open(0);
    InputStream *v = f->streams[0];
    // A finished stream no longer holds back the pace. The audio stream gets no packets here, so
    // the result depends on the video alone.
    f->streams[1]->finished = 1;
    // With the start at zero, the "now" values below are simply elapsed microseconds.
    f->wallclock_start = 0;
    LogCapture log(LOG_WARNING);
    // Sets how far the video has been read and returns the wait in microseconds. The lag state in
    // f carries over from call to call, so the checks below depend on their order.
    auto at = [&](int64_t dts_us, int64_t now) {
        v->first_dts = 0;
        v->dts = dts_us;
        return zm::detail::readrate_delay(f, now);
    };
    EXPECT_EQ(at(400000, 0), 0);             // inside the initial burst
    EXPECT_EQ(at(2000000, 1000000), 500000); // 0.5 s burst + 1 s at rate 1
    // After 1 s the limit is 0.5 + 1 = 1.5 s, and 1.4 s is still below it.
    EXPECT_EQ(at(1400000, 1000000), 0);
    EXPECT_TRUE(log.str().empty());
    // Three seconds in with only one read: the lag is made up at the catch-up rate.
    EXPECT_EQ(at(1000000, 3000000), 0);
    // After 3 s the limit is 3.5 s, but only 1 s has been read, hence the lag of 2.5 s. The limit
    // then grows from that point at 1.05: one second later it is 1 + 1.05 = 2.05 s, so the 2.2 s
    // of the next call is 0.15 s ahead.
    EXPECT_NE(log.str().find("Resumed reading at pts 1.000 with rate 1.050 after a lag of "
                             "2.500s\n"),
              std::string::npos)
        << log.str();
    // 150 ms of media ahead, allowed after 150 / 1.05 ms of wall time.
    EXPECT_EQ(at(2200000, 4000000), 142857);
    // Caught up: the normal pace applies again.
    EXPECT_EQ(at(6000000, 5000000), 500000);
    // At 5 s the normal limit is 0.5 + 5 = 5.5 s. Reading has reached 6 s, so the wait is 0.5 s
    // and the catch-up is over.
    EXPECT_EQ(f->lag, 0);
    // At 20 times real time a lead of half a second waits 25 ms, so the pace holds at any rate.
    f->readrate = 20;
    // Raised along with the rate, since a catch-up rate may not be lower than the normal one.
    f->readrate_catchup = 21;
    // The limit is 0.5 + 5 * 20 = 100.5 s. A lead of 0.5 s of media lasts 0.5 / 20 s of wall time,
    // which is 25 ms.
    EXPECT_EQ(at(101000000, 5000000), 25000);
    EXPECT_EQ(at(100400000, 5000000), 0);
    // 100.4 s is only 0.1 s short of the limit, too little to count as a lag.
    EXPECT_EQ(f->lag, 0);
}

// Copied timestamps keep the "-ss" position even when "-start_at_zero" removes the container's
// start: the pace counts from there.
TEST_F(TsFixupTest, CopiedTimestampsStartAtTheSeekPosition)
{
    o.rate_emu = 1;
    open(0);
    f->ctx->start_time = 2000000;
    f->start_time = 500000;
    f->wallclock_start = 0;
    f->streams[1]->finished = 1;
    InputStream *v = f->streams[0];
    struct Case {
        int start_at_zero;
        int64_t first_dts, start_us;
    };
    // With the container's start kept, the first timestamp is 2 s + 0.5 s = 2.5 s; with it
    // removed, only the 0.5 s of the seek remains. The expected wait is the same, because the pace
    // counts from that start and not from zero.
    for (const Case c : {Case{0, 2500000, 2500000}, Case{1, 500000, 500000}}) {
        copy_ts = 1;
        start_at_zero = c.start_at_zero;
        EXPECT_EQ(zm::detail::copied_start(f), c.start_us);
        // 2.5 s read after 1 s: at rate 1 with the 0.5 s burst, one second too early.
        v->first_dts = c.first_dts;
        v->dts = c.first_dts + 2500000;
        EXPECT_EQ(zm::detail::readrate_delay(f, 1000000), 1000000) << c.start_at_zero;
    }
    copy_ts = 0;
    // Without copied timestamps, pacing counts from zero.
    EXPECT_EQ(zm::detail::copied_start(f), 0);
}

// A video stream with container cropping, bound to a graph input.
class FilterBindingTest : public InputFileTest {
  protected:
    void open_with_crop(uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
    {
        // Static for the hook's sake, which captures nothing and reads the values when the file is
        // opened.
        static uint32_t crop[4];
        crop[0] = top, crop[1] = bottom, crop[2] = left, crop[3] = right;
        zm_test::ts_configure = [](FormatContext *s) {
            Stream *st = s->streams[0];
            CodecParameters *par = st->codecpar;
            st->time_base = {1, 25};
            st->avg_frame_rate = {25, 1};
            par->width = 64;
            par->height = 48;
            par->format = PIX_FMT_YUV420P;
            PacketSideData *sd = side_data_array_new(
                &par->coded_side_data, &par->nb_coded_side_data, PKT_DATA_FRAME_CROPPING, 16, 0);
            if (!sd)
                return -ENOMEM;
            // Writes four 32-bit values, lowest byte first, in the order top, bottom, left, right.
            // Byte 5, for instance, is bits 8 to 15 of the bottom value.
            for (int i = 0; i < 16; i++)
                sd->data[i] = uint8_t(crop[i / 4] >> (8 * (i % 4)));
            return 0;
        };
        TsFile ts;
        ts.header({{MEDIA_TYPE_VIDEO, CODEC_ID_RAWVIDEO}});
        ASSERT_EQ(ifile_open(&o, write(ts).c_str(), nullptr), 0);
    }
    // Binds the video stream to a graph input and returns the options it was given. The caller has
    // to supply the fallback frame, which is filled with the stream's size and format. It is freed
    // before the return, so callers can use the other fields only.
    InputFilterOptions bind(int expect = 0)
    {
        InputFilterOptions opts{};
        opts.fallback = frame_alloc();
        SchedulerNode src{};
        EXPECT_EQ(ist_filter_add(input_files[0]->streams[0], 1, &opts, &src), expect);
        if (expect == 0) {
            // A graph needs decoded frames, so its source is a decoder and not the demuxer as for
            // a copy.
            EXPECT_EQ(src.type, SchNodeType::DEC);
            EXPECT_EQ(opts.fallback->width, 64);
            EXPECT_EQ(opts.fallback->format, PIX_FMT_YUV420P);
        }
        frame_free(&opts.fallback);
        return opts;
    }
};

TEST_F(FilterBindingTest, ContainerCropIsPassedWhenItLeavesAPicture)
{
    // Four different values, so that two swapped sides would show. A picture of 50x42 remains from
    // 64x48.
    open_with_crop(2, 4, 8, 6);
    InputFilterOptions opts = bind();
    EXPECT_TRUE(opts.flags & IFILTER_FLAG_CROP);
    EXPECT_EQ(opts.crop_top, 2u);
    EXPECT_EQ(opts.crop_bottom, 4u);
    EXPECT_EQ(opts.crop_left, 8u);
    EXPECT_EQ(opts.crop_right, 6u);
    EXPECT_STREQ(opts.name, "0:0");
    EXPECT_EQ(opts.framerate.num, 25);
    EXPECT_FALSE(opts.flags & IFILTER_FLAG_CFR);
    EXPECT_TRUE(opts.flags & IFILTER_FLAG_AUTOROTATE);
    // No start position and no duration limit were set, so neither end is trimmed.
    EXPECT_EQ(opts.trim_start_us, NOPTS);
    EXPECT_EQ(opts.trim_end_us, INT64_MAX);
}

TEST_F(FilterBindingTest, CropThatLeavesNothingIsIgnored)
{
    // These take the whole width (32 + 32 = 64), then the whole height (24 + 24 = 48). In the last
    // one the sum wraps to 0 in 32 bits and would look like no crop at all, so the check has to
    // hold for values that large.
    for (auto [t, b, l, r] :
         {std::array<uint32_t, 4>{0, 0, 32, 32}, {24, 24, 0, 0}, {0, 0, 0xFFFFFFFFu, 1}}) {
        open_with_crop(t, b, l, r);
        LogCapture log(LOG_WARNING);
        InputFilterOptions opts = bind();
        EXPECT_FALSE(opts.flags & IFILTER_FLAG_CROP);
        EXPECT_NE(log.str().find("ignored"), std::string::npos);
        ifile_close_all();
    }
}

// Who crops per mode: the graph for container values, the codec for its own.
TEST_F(FilterBindingTest, CroppingModes)
{
    struct Case {
        int mode;
        bool graph_crops, codec_crops;
    } cases[] = {
        {CROP_ALL, true, true},
        {CROP_CONTAINER, true, false},
        {CROP_CODEC, false, true},
        {CROP_DISABLED, false, false},
    };
    for (const Case &c : cases) {
        open_with_crop(2, 2, 2, 2);
        // Set between opening and binding, because the decoder is created by the bind and takes
        // its own cropping setting then.
        input_files[0]->streams[0]->apply_cropping = c.mode;
        InputFilterOptions opts = bind();
        EXPECT_EQ(bool(opts.flags & IFILTER_FLAG_CROP), c.graph_crops) << c.mode;
        EXPECT_EQ(bool(input_files[0]->streams[0]->decoder->dec_ctx->apply_cropping), c.codec_crops)
            << c.mode;
        ifile_close_all();
    }
}

TEST_F(FilterBindingTest, AccurateSeekTrimsFromTheStart)
{
    open_with_crop(0, 0, 0, 0);
    // Written straight into the entry, so the start counts for trimming without a seek in the
    // file.
    input_files[0]->start_time = 1000000;
    // Timestamps are counted from the start position, so cutting at 0 removes what a seek brings
    // in ahead of it.
    EXPECT_EQ(bind().trim_start_us, 0);
    input_files[0]->accurate_seek = 0;
    // Without accurate seek those earlier frames are kept, so no trim start is set.
    EXPECT_EQ(bind().trim_start_us, NOPTS);
}

} // namespace

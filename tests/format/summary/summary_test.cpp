// Container summary text, codec descriptions, side data lines and the packet and hex dumps.
#include "format/summary/summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/codec_id.h"
#include "format/format_internal.h"
#include "format/format_test_support.h"
#include "format/stream_group.h"
#include "util/pixfmt/color_props.h"
#include "util/media_type.h"
#include "util/mem.h"
#include "util/pixfmt/pixfmt.h"
#include "util/audio/sample_format.h"
#include "util/timestamp.h"

using namespace zm_test;

namespace {

const InputFormat nut_like = {.name = "nut", .long_name = "test input"};

// The context is built by hand and never opened, so a test sets just the fields whose printing it
// checks. Pointing iformat at a static format supplies the name for the \"Input #0, nut\" header.
// Each test gets a fresh context, freed in the destructor with the streams and groups added to it.
struct SummaryTest : ::testing::Test {
    FormatContext *s = format_alloc_context();

    SummaryTest() { s->iformat = &nut_like; }
    ~SummaryTest() override { format_free_context(s); }

    // Baseline video stream: 30000/1001 prints as 29.97 for both fps and tbr, and 1/90000 as 90k
    // tbn. Tests override single fields afterwards, so a change to these values alters many
    // expected texts.
    Stream *video()
    {
        Stream *st = new_stream(s);
        CodecParameters *par = st->codecpar;
        par->codec_type = MEDIA_TYPE_VIDEO;
        par->codec_id = CODEC_ID_RAWVIDEO;
        par->format = PIX_FMT_YUV420P;
        par->width = 320;
        par->height = 240;
        st->time_base = Rational{1, 90000};
        st->avg_frame_rate = st->r_frame_rate = Rational{30000, 1001};
        return st;
    }
    // A new group of `type` holding the given streams.
    StreamGroup *group(int type, std::initializer_list<int> streams)
    {
        StreamGroup *g = new_stream_group(s, type, nullptr);
        if (!g)
            return nullptr;
        // Streams join in the order of the list, and the index here counts the streams of the
        // context. On failure the group stays with the context, so nothing needs undoing.
        for (int i : streams)
            if (stream_group_add_stream(g, s->streams[i]) < 0)
                return nullptr;
        return g;
    }
    // Its zeroed parameter record, for the kinds that are a single block.
    template <class Params> Params *group_params(int type, std::initializer_list<int> streams)
    {
        StreamGroup *g = group(type, streams);
        if (!g)
            return nullptr;
        // The zeroed block passes to the group and is released with it, so callers must not free
        // the returned pointer.
        g->params = mem_allocz(sizeof(Params));
        return static_cast<Params *>(g->params);
    }
    std::string dump()
    {
        LogCapture log(LOG_INFO);
        dump_format(s, 0, "in.nut", 0);
        return log.text();
    }
};

TEST_F(SummaryTest, InputWithVideoAndAudio)
{
    // The duration is in microseconds and is rounded to hundredths: 59.996 s becomes 00:01:00.00,
    // with the carry reaching the minutes.
    s->duration = 59996000;
    s->start_time = -500000;
    s->bit_rate = 1500000;
    // The line break inside the value must continue on a new line with an empty key column, so
    // that the text stays aligned under the first line.
    dict_set(&s->metadata, "title", "two\nlines", 0);
    Stream *v = video();
    v->codecpar->color_range = COLOR_RANGE_TV;
    v->codecpar->field_order = 1;
    // The language is shown in brackets after the stream number. As it is the only tag, no
    // metadata block is expected under the stream.
    dict_set(&v->metadata, "language", "eng", 0);
    v->disposition = DISPOSITION_DEFAULT;
    Stream *a = new_stream(s);
    a->codecpar->codec_type = MEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = CODEC_ID_PCM_S16LE;
    a->codecpar->format = SAMPLE_FMT_S16;
    a->codecpar->sample_rate = 48000;
    layout_default(&a->codecpar->ch_layout, 2);
    a->time_base = Rational{1, 48000};
    // The container bit rate is the value set above, while the audio rate is worked out from the
    // format: 48000 Hz * 2 channels * 16 bits = 1536 kb/s.
    EXPECT_EQ(dump(), "Input #0, nut, from 'in.nut':\n"
                      "  Metadata:\n"
                      "    title           : two\n"
                      "                    : lines\n"
                      "  Duration: 00:01:00.00, start: -0.500000, bitrate: 1500 kb/s\n"
                      "  Stream #0:0(eng): Video: rawvideo, yuv420p(tv, progressive), 320x240, "
                      "29.97 fps, 29.97 tbr, 90k tbn (default)\n"
                      "  Stream #0:1: Audio: pcm_s16le, 48000 Hz, stereo, s16, 1536 kb/s\n");
}

TEST_F(SummaryTest, DebugLineCountsTheAnalysedPackets)
{
    Stream *st = video();
    // The count is kept in the internal part of the stream. At debug level it is printed between
    // the stream number and the time base, hence \"#0:0, 7, 1/90000\".
    zm::detail::stream_internal(st)->analysed_packets = 7;
    LogCapture log(LOG_DEBUG);
    dump_format(s, 0, "in.nut", 0);
    EXPECT_TRUE(log.has("  Stream #0:0, 7, 1/90000: Video: rawvideo")) << log.text();
}

TEST_F(SummaryTest, UnknownDurationAndPrograms)
{
    s->duration = NOPTS;
    s->start_time = NOPTS;
    video();
    video();
    Program *p = new_program(s, 7);
    ASSERT_TRUE(p);
    dict_set(&p->metadata, "name", "news", 0);
    // Program 7 takes stream 1, so stream 0 belongs to no program and must be listed under \"No
    // Program\" after it.
    program_add_stream_index(s, 7, 1);
    s->streams[0]->avg_frame_rate = Rational{25, 1};
    // A zero rate is left out of the line, so stream 0 shows fps and tbn but no tbr.
    s->streams[0]->r_frame_rate = Rational{0, 1};
    s->streams[0]->time_base = Rational{1, 1000};
    const std::string text = dump();
    EXPECT_NE(text.find("  Duration: N/A, bitrate: N/A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Program 7 news\n    Metadata:\n      name            : news\n"
                        "  Stream #0:1: Video: rawvideo, yuv420p, 320x240, 29.97 fps, 29.97 tbr, "
                        "90k tbn\n  No Program\n"
                        "  Stream #0:0: Video: rawvideo, yuv420p, 320x240, 25 fps, 1k tbn\n"),
              std::string::npos)
        << text;
}

TEST_F(SummaryTest, RatesAndTags)
{
    Stream *v = video();
    // 1/1000 would vanish at two decimals, so a rate this small is printed with four, as 0.0010.
    v->avg_frame_rate = Rational{1, 1000};
    v->r_frame_rate = Rational{0, 1};
    // The first character sits in the lowest byte: 'I' is 0x49 and '0' is 0x30, which gives
    // 0x30323449. The line shows both the characters and the number.
    v->codecpar->codec_tag = 'I' | ('4' << 8) | ('2' << 16) | ('0' << 24);
    v->codecpar->format = PIX_FMT_NONE;
    const std::string text = dump();
    EXPECT_NE(text.find("Video: rawvideo (I420 / 0x30323449), none, 320x240, 0.0010 fps, 90k tbn"),
              std::string::npos)
        << text;
}

TEST_F(SummaryTest, ChaptersAndSideData)
{
    s->duration = NOPTS;
    s->start_time = NOPTS;
    // Chapter times are in the chapter's own time base, so 1500 and 4000 at 1/1000 print as 1.5
    // and 4 seconds. The title becomes a metadata entry.
    Chapter *ch = new_chapter(s, 0, Rational{1, 1000}, 1500, 4000, "intro");
    ASSERT_TRUE(ch);
    Stream *v = video();
    v->avg_frame_rate = v->r_frame_rate = Rational{25, 1};
    // 45000 ticks at 1/90000 are 0.5 s, printed as the stream's start.
    v->start_time = 45000;
    // The three colour properties share one name, so the line shows a single bt709 instead of
    // three parts joined by slashes.
    v->codecpar->color_space = COLOR_SPACE_BT709;
    v->codecpar->color_primaries = COLOR_PRI_BT709;
    v->codecpar->color_trc = COLOR_TRC_BT709;
    // The display ratio is the sample ratio times the picture ratio: 4/3 * 320/240 = 16/9.
    v->sample_aspect_ratio = Rational{4, 3};
    // Two 32-bit values with the low byte first: 0x03e8 is 1000 and 0x0190 is 400.
    const uint8_t light[] = {0xe8, 3, 0, 0, 0x90, 1, 0, 0};
    PacketSideData *sd =
        side_data_array_new(&v->codecpar->coded_side_data, &v->codecpar->nb_coded_side_data,
                            PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof light, 0);
    ASSERT_TRUE(sd);
    std::memcpy(sd->data, light, sizeof light);
    EXPECT_EQ(dump(),
              std::string("Input #0, nut, from 'in.nut':\n"
                          "  Duration: N/A, bitrate: N/A\n"
                          "  Chapters:\n"
                          "    Chapter #0:0: start 1.500000, end 4.000000\n"
                          "      Metadata:\n"
                          "        title           : intro\n"
                          "  Stream #0:0: Video: rawvideo, yuv420p(bt709), 320x240, SAR 4:3 "
                          "DAR 16:9, 25 fps, 25 tbr, 90k tbn, start 0.500000\n"
                          "    Side data:\n      ") +
                  packet_side_data_name(PKT_DATA_CONTENT_LIGHT_LEVEL) +
                  ": MaxCLL=1000, MaxFALL=400\n");
}

// Returns a context that the caller must release with codec_context_free. A bit rate of 0 keeps
// the rate out of the description.
CodecContext *raw_video_context(int width, int height)
{
    CodecContext *c = codec_context_alloc(nullptr);
    c->codec_type = MEDIA_TYPE_VIDEO;
    c->codec_id = CODEC_ID_RAWVIDEO;
    c->pix_fmt = PIX_FMT_YUV420P;
    c->width = width;
    c->height = height;
    c->bit_rate = 0;
    return c;
}

TEST(CodecDescription, AudioDepthAndColourTriple)
{
    LogCapture log(LOG_INFO); // descriptions depend on the log level
    CodecContext *c = codec_context_alloc(nullptr);
    c->codec_type = MEDIA_TYPE_AUDIO;
    c->codec_id = CODEC_ID_PCM_S24LE;
    c->sample_fmt = SAMPLE_FMT_S32;
    c->sample_rate = 48000;
    // 24 significant bits in a 32-bit sample format print as \"s32 (24 bit)\". The rate counts the
    // 24 coded bits: 48000 * 24 * 1 = 1152 kb/s.
    c->bits_per_raw_sample = 24;
    layout_default(&c->ch_layout, 1);
    char text[256];
    codec_description(text, sizeof text, c, 0);
    EXPECT_STREQ(text, "Audio: pcm_s24le, 48000 Hz, mono, s32 (24 bit), 1152 kb/s");
    codec_context_free(&c);

    c = raw_video_context(16, 8);
    c->colorspace = COLOR_SPACE_BT709;
    c->color_primaries = COLOR_PRI_BT709;
    // One differing value is enough to print all three, in the order space, primaries, transfer,
    // after the range.
    c->color_trc = COLOR_TRC_SMPTE170M;
    c->color_range = COLOR_RANGE_PC;
    codec_description(text, sizeof text, c, 0);
    EXPECT_STREQ(text, "Video: rawvideo, yuv420p(pc, bt709/bt709/smpte170m), 16x8");
    codec_context_free(&c);
}

TEST_F(SummaryTest, TrackReferenceGroupListsItsStreamsOnce)
{
    s->duration = NOPTS;
    s->start_time = NOPTS;
    video();
    video();
    video();
    StreamGroup *g = new_stream_group(s, STREAM_GROUP_TREF, nullptr);
    ASSERT_TRUE(g);
    // Stream 2 is added before stream 0, and the group must list them in that order. Stream 1 is
    // in no group, so it alone is printed at the outer level, and the other two must not appear
    // there again.
    ASSERT_EQ(stream_group_add_stream(g, s->streams[2]), 0);
    ASSERT_EQ(stream_group_add_stream(g, s->streams[0]), 0);
    const char *line = ": Video: rawvideo, yuv420p, 320x240, 29.97 fps, 29.97 tbr, 90k tbn\n";
    EXPECT_EQ(dump(), std::string("Input #0, nut, from 'in.nut':\n"
                                  "  Duration: N/A, bitrate: N/A\n"
                                  "  Stream group #0:0: Track Reference:\n"
                                  "    Stream #0:2") +
                          line + "    Stream #0:0" + line + "  Stream #0:1" + line);
}

TEST_F(SummaryTest, GroupsDescribeTheirPictureAndTheirLayers)
{
    s->duration = NOPTS;
    s->start_time = NOPTS;
    for (int i = 0; i < 4; i++)
        video();
    for (int i = 0; i < 2; i++) {
        Stream *st = new_stream(s);
        st->codecpar->codec_type = MEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = CODEC_ID_PCM_S16LE;
        st->codecpar->sample_rate = 48000;
        st->codecpar->format = SAMPLE_FMT_S16;
        layout_default(&st->codecpar->ch_layout, 2);
        st->time_base = Rational{1, 48000};
    }
    StreamGroup *grid_group = group(STREAM_GROUP_TILE_GRID, {0, 1});
    ASSERT_TRUE(grid_group);
    TileGrid *grid = tile_grid_alloc(1);
    ASSERT_TRUE(grid);
    grid_group->params = grid;
    grid->width = 640;
    grid->height = 480;
    grid->coded_width = 640;
    // The coded height differs from the shown one, so the coded size follows in brackets: 640x480
    // (640x512).
    grid->coded_height = 512;
    // The index counts within the group, so 1 means its second stream. The expected text lists
    // that stream, #0:1, ahead of #0:0.
    grid->tiles[0].idx = 1;
    PacketSideData *light = side_data_array_new(&grid->coded_side_data, &grid->nb_coded_side_data,
                                                PKT_DATA_CONTENT_LIGHT_LEVEL, 8, 0);
    ASSERT_TRUE(light);
    const uint8_t levels[8] = {0xE8, 0x03, 0, 0, 0x90, 0x01, 0, 0};
    std::memcpy(light->data, levels, 8);

    auto *layers = group_params<LayeredVideo>(STREAM_GROUP_LCEVC, {2, 3});
    ASSERT_TRUE(layers);
    layers->enhancement_index = 0;
    layers->width = 1920;
    layers->height = 1080;

    StreamGroup *audio = group(STREAM_GROUP_IAMF_AUDIO_ELEMENT, {4, 5});
    ASSERT_TRUE(audio);
    // The submix below refers to the audio element by this id. In the output the reference appears
    // as the position of the group, \"#0:2\", not as 7.
    audio->id = 7;
    // Layers are cumulative. The streams have 2 channels each, so the stereo layer needs stream 4
    // alone, while the 4 channel layer lists stream 4 again together with stream 5.
    for (int channels : {2, 4}) {
        IAMFLayer *layer = iamf_audio_element_add_layer(audio);
        ASSERT_TRUE(layer);
        layout_default(&layer->ch_layout, channels);
    }

    StreamGroup *presentation = group(STREAM_GROUP_IAMF_MIX_PRESENTATION, {});
    ASSERT_TRUE(presentation);
    IAMFSubmix *submix = iamf_mix_presentation_add_submix(presentation);
    ASSERT_TRUE(submix);
    // group() leaves params alone, so the record cast here was attached by the library. The cast
    // is valid only for a mix presentation group.
    dict_set(&static_cast<IAMFMixPresentation *>(presentation->params)->annotations, "en",
             "Main mix", 0);
    ASSERT_EQ(iamf_submix_add_element(submix, 7), 0);
    ChannelLayout stereo = {};
    layout_default(&stereo, 2);
    ASSERT_EQ(iamf_submix_add_layout(submix, &stereo), 0);

    LogCapture log(LOG_VERBOSE);
    dump_format(s, 0, "in.nut", 0);
    // Streams inside groups print at verbose level, where reference frames show.
    const std::string v =
        ": Video: rawvideo, 1 reference frame, yuv420p, 320x240, 29.97 fps, 29.97 tbr, 90k tbn\n";
    const std::string a = ": Audio: pcm_s16le, 48000 Hz, stereo, s16, 1536 kb/s\n";
    EXPECT_EQ(log.text(),
              "Input #0, nut, from 'in.nut':\n"
              "  Duration: N/A, bitrate: N/A\n"
              "  Stream group #0:0: Tile Grid: rawvideo, 1 reference frame, yuv420p, 640x480 "
              "(640x512)\n"
              "    Side data:\n"
              "      Content light level metadata: MaxCLL=1000, MaxFALL=400\n"
              "    Stream #0:1" +
                  v + "    Stream #0:0" + v +
                  "  Stream group #0:1: LCEVC: rawvideo, 1 reference frame, yuv420p, 1920x1080\n"
                  "    Stream #0:2" +
                  v + "    Stream #0:3" + v +
                  "  Stream group #0:2: IAMF Audio Element:\n"
                  "    Layer 0: stereo\n"
                  "    Stream #0:4" +
                  a +
                  "    Layer 1: 4.0\n"
                  "    Stream #0:4" +
                  a + "    Stream #0:5" + a +
                  "  Stream group #0:3: IAMF Mix Presentation:\n"
                  "    Annotations:\n"
                  "      en              : Main mix\n"
                  "    Submix 0:\n"
                  "      IAMF Audio Element #0:2\n"
                  "      Layout #0: stereo\n");
}

TEST_F(SummaryTest, HostileValuesPrintWithoutFaults)
{
    s->duration = INT64_MAX;
    // One above the minimum, so that the magnitude still fits in 64 bits when the sign is printed
    // separately.
    s->start_time = INT64_MIN + 1;
    s->bit_rate = INT64_MIN;
    // A 0/0 time base leaves the chapter times without a value in seconds, and the chapter has no
    // title either.
    new_chapter(s, 0, Rational{0, 0}, INT64_MIN, INT64_MAX, nullptr);
    Stream *v = video();
    v->time_base = Rational{0, 0};
    v->avg_frame_rate = Rational{INT32_MAX, 1};
    v->r_frame_rate = Rational{1, INT32_MAX};
    v->start_time = INT64_MAX;
    v->sample_aspect_ratio = Rational{INT32_MAX, 1};
    v->codecpar->width = INT32_MAX;
    v->codecpar->height = 0;
    v->codecpar->codec_id = 0x7fffffff;
    // Sets every disposition bit at once, including bits that may have no name.
    v->disposition = -1;
    dict_set(&v->metadata, "k", std::string(1000, 'x').c_str(), 0);
    const std::string text = dump();
    // INT64_MAX microseconds end in 54.775807 s. Normal rounding would give 54.78, but adding half
    // a hundredth would overflow, so the value is cut to 54.77.
    EXPECT_NE(text.find("  Duration: 2562047788:00:54.77, start: -9223372036854.775807"),
              std::string::npos)
        << text;
    // The 1000 character value must be cut to exactly 255: a run of 255 ends its line, and no run
    // of 256 exists.
    EXPECT_NE(text.find(std::string(255, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(256, 'x')), std::string::npos);
}

TEST(CodecDescription, CutToTheBuffer)
{
    LogCapture log(LOG_INFO); // descriptions depend on the log level
    CodecContext *c = raw_video_context(2, 2);
    char full[256];
    codec_description(full, sizeof full, c, 0);
    EXPECT_STREQ(full, "Video: rawvideo, yuv420p, 2x2");
    // Runs from a buffer with room for the terminator alone up to one that is a single byte too
    // small. Each size must be filled completely, leaving n - 1 characters.
    for (size_t n = 1; n < std::strlen(full) + 1; n++) {
        char cut[256];
        // Filling with 'x' makes a missing terminator visible, because strlen would then run past
        // n - 1.
        std::memset(cut, 'x', sizeof cut);
        codec_description(cut, n, c, 0);
        EXPECT_EQ(std::strlen(cut), n - 1);
        // Compares at most the first 16 characters, \"Video: rawvideo,\"; beyond them just the
        // length is checked.
        EXPECT_EQ(std::string(cut, std::min<size_t>(n - 1, 16)),
                  std::string(full, std::min<size_t>(n - 1, 16)));
    }
    codec_context_free(&c);
}

struct SideDataCase {
    int type;
    std::vector<uint8_t> payload;
    // What follows the side data name and the colon. The invalid data cases carry their own line
    // break here, on top of the one the check appends.
    const char *text;
};

TEST(SideData, ShortPayloadsPrintInvalidData)
{
    // Short payloads must be reported, not read: cropping needs 16 bytes and gets 15, light level
    // needs 8 and gets 7. The complete cropping record holds 1, 2, 3, 4 but prints as 3/4/1/2, so
    // the output order differs from the storage order. Skip samples shows the fallback, which
    // prints the byte count alone.
    const SideDataCase cases[] = {
        {PKT_DATA_DISPLAYMATRIX, {1, 2, 3, 4}, "invalid data\n"},
        {PKT_DATA_STEREO3D, std::vector<uint8_t>(35), "invalid data\n"},
        {PKT_DATA_CPB_PROPERTIES, std::vector<uint8_t>(39), "invalid data\n"},
        {PKT_DATA_MASTERING_DISPLAY_METADATA, std::vector<uint8_t>(8), "invalid data\n"},
        {PKT_DATA_CONTENT_LIGHT_LEVEL, std::vector<uint8_t>(7), "invalid data\n"},
        {PKT_DATA_FRAME_CROPPING, std::vector<uint8_t>(15), "invalid data\n"},
        {PKT_DATA_S12M_TIMECODE, std::vector<uint8_t>(12), "invalid data\n"},
        {PKT_DATA_FRAME_CROPPING, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, "3/4/1/2"},
        {PKT_DATA_CONTENT_LIGHT_LEVEL, {0xe8, 3, 0, 0, 0x90, 1, 0, 0}, "MaxCLL=1000, MaxFALL=400"},
        {PKT_DATA_DISPLAYMATRIX,
         {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0x40},
         "rotation of -90.00 degrees"},
        {PKT_DATA_AUDIO_SERVICE_TYPE, {5, 0, 0, 0}, "commentary"},
        {PKT_DATA_SKIP_SAMPLES, std::vector<uint8_t>(10), "(10 bytes)"},
    };
    for (const SideDataCase &c : cases) {
        // The record borrows the bytes of the case, which stay owned by its vector. The cast is
        // needed because the data pointer is not const.
        PacketSideData sd{const_cast<uint8_t *>(c.payload.data()), c.payload.size(), c.type};
        LogCapture log(LOG_INFO);
        zm::detail::dump_side_data(&sd, 1, "    ", LOG_INFO, 100, 100, Rational{25, 1});
        const std::string want = std::string("    Side data:\n      ") +
                                 packet_side_data_name(c.type) + ": " + c.text + "\n";
        EXPECT_EQ(log.text(), want) << c.type;
    }
}

std::string read_back(FILE *f)
{
    // Writing left the position at the end, and C requires a repositioning call between writing to
    // a stream and reading from it.
    std::rewind(f);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

TEST(Dumps, HexDumpLines)
{
    FILE *f = std::tmpfile();
    ASSERT_TRUE(f);
    // The escape stops at 'G', which is not a hex digit, so this is 16 characters, one control
    // byte and \"GHI\". The length of 20 leaves out the terminating zero.
    const uint8_t bytes[] = "0123456789ABCDEF\x01GHI";
    hex_dump(f, bytes, 20);
    // A length of 0 must add nothing, not even an offset line.
    hex_dump(f, bytes, 0);
    // Offsets are hexadecimal, so the second line starts at 00000010. The control byte appears as
    // a dot, and the short line is padded to keep the text column in place.
    EXPECT_EQ(read_back(f), "00000000  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 "
                            "0123456789ABCDEF\n"
                            "00000010  01 47 48 49                                     .GHI\n");
    std::fclose(f);
}

TEST(Dumps, PacketWithoutPts)
{
    Packet *pkt = packet_alloc();
    ASSERT_EQ(packet_new(pkt, 2), 0);
    pkt->data[0] = 'a';
    pkt->data[1] = 'b';
    pkt->stream_index = 1;
    pkt->flags = PKT_FLAG_KEY;
    // pts is left as packet_alloc set it and prints as N/A. The other times are converted to
    // seconds: 45000 / 90000 = 0.500 and 3000 / 90000 = 0.033.
    pkt->dts = 45000;
    pkt->duration = 3000;
    pkt->time_base = Rational{1, 90000};
    LogCapture log(LOG_INFO);
    // No stream is passed, so the packet's own time base has to supply the seconds.
    packet_dump_log(nullptr, LOG_INFO, pkt, 1, nullptr);
    // The payload fills 2 of the 16 columns, and the 14 empty ones take three spaces each before
    // the text column.
    EXPECT_EQ(log.text(), "stream #1:\n  keyframe=1\n  duration=0.033\n  dts=0.500  pts=N/A\n"
                          "  size=2\n00000000  61 62" +
                              std::string(14 * 3, ' ') + " ab\n");
    packet_free(&pkt);
}

} // namespace

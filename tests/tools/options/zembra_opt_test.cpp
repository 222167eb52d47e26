/*
 * Checks how option text becomes stored settings and how those settings are later looked up and
 * applied. File-level tests push text through parse_option into a FileOptions record and the
 * dictionaries of its ParsedGroup, then read the result directly or through the stream and group
 * lookups. Global options write process-wide variables instead, so the tests that change them put
 * them back by hand or in a fixture destructor. Target, timing and codec tests run against fake
 * inputs or a replaced codec list. Expected log text is compared exactly, so a LogCapture is
 * opened just where the messages start to matter.
 */
#include "tools/options/zembra_opt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/tools/log_capture.h"
#include "tests/tools/test_inputs.h"
#include "tests/tools/cli/test_routing.h"
#include "tests/support/process.h"
#include "tools/options/settings.h"
#include "tools/options/zembra_opt_handlers.h"
#include "util/cpu.h"
#include "util/media_type.h"

using zm::test::TempDir;

namespace {

using TT = ToolOptionType;

// A per-file record applied to its own group, released with it.
struct FileFixture {
    // The option record keeps a pointer to this group, so a fixture must stay where it was built;
    // a copy would still point at the original's group.
    ParsedGroup g{};
    FileOptions o;
    FileFixture() { file_options_init(&o, &g); }
    ~FileFixture()
    {
        // Releases only what the option record holds. The two dictionaries belong to the group and
        // are freed separately below.
        file_options_uninit(&o);
        dict_free(&g.codec_opts);
        dict_free(&g.format_opts);
    }
    // Passes on the parser's result, negative on failure, so callers can test both accepted and
    // refused values.
    int set(const char *opt, const char *arg) { return parse_option(&o, opt, arg, zembra_options); }
    std::string codec_opt(const char *key) const
    {
        // Keys carry their stream suffix, so "b:v" and "b:a" are separate entries. A missing key
        // reads as "<unset>", which lets a test expect absence with the same string comparison as
        // a value.
        const DictionaryEntry *e = dict_get(g.codec_opts, key, nullptr, 0);
        return e ? e->value : "<unset>";
    }
    std::string format_opt(const char *key) const
    {
        // Same convention as codec_opt, but for options that went to the container side of the
        // group.
        const DictionaryEntry *e = dict_get(g.format_opts, key, nullptr, 0);
        return e ? e->value : "<unset>";
    }
};

// "spec=value" for every entry of a string list.
std::string strings(const SpecifierValueList &l)
{
    // Reads the string member of the value union, so it suits only lists of string options;
    // numeric lists have to be read entry by entry. Storage order is kept, and an entry without a
    // specifier starts with "=", as in "v=h264 =stereo". An empty list gives an empty string.
    std::string s;
    for (int i = 0; i < l.nb_opt; i++)
        s += (i ? " " : "") + std::string(l.opt[i].specifier) + "=" + l.opt[i].u.str;
    return s;
}

// Walks the table up to the entry whose name is null, which ends it and is not counted.
TEST(OptionTable, HasEveryEntryOnceAndKeepsTheTableRules)
{
    check_options(zembra_options);
    std::set<std::string> names;
    int count = 0;
    for (const ToolOption *po = zembra_options; po->name; po++, count++) {
        // insert() reports false in its second member when the name is already in the set, which
        // is how a duplicate shows up.
        EXPECT_TRUE(names.insert(po->name).second) << po->name;
        EXPECT_TRUE(po->help && *po->help) << po->name;
        // The flags tell which union member is valid: the offset is meaningful only with
        // OPTF_OFFSET, and it must fall inside FileOptions because values are stored at that
        // position in the record.
        if (po->flags & OPTF_OFFSET)
            EXPECT_LT(po->u.off, sizeof(FileOptions)) << po->name;
        // u1 is a union too: with this flag it holds a single canonical name, with OPTF_HAS_ALT a
        // null-terminated list of alternatives. Names of both kinds must themselves be entries of
        // the table.
        if (po->flags & OPTF_HAS_CANON)
            EXPECT_NE(find_option(zembra_options, po->u1.name_canon), nullptr) << po->name;
        if (po->flags & OPTF_HAS_ALT)
            for (const char *const *alt = po->u1.names_alt; *alt; alt++)
                EXPECT_NE(find_option(zembra_options, *alt), nullptr) << *alt;
    }
    // Adding or removing an option means changing this number as well.
    EXPECT_EQ(count, 193);
}

// An entry counts as basic when it lacks OPTF_EXPERT, so a new option without that flag must be
// added to this list.
TEST(OptionTable, BasicHelpListsExactlyTheNonExpertEntries)
{
    const std::set<std::string> basic = {"L",
                                         "license",
                                         "h",
                                         "version",
                                         "muxers",
                                         "demuxers",
                                         "devices",
                                         "decoders",
                                         "encoders",
                                         "filters",
                                         "pix_fmts",
                                         "layouts",
                                         "sample_fmts",
                                         "v",
                                         "f",
                                         "y",
                                         "n",
                                         "c",
                                         "t",
                                         "to",
                                         "ss",
                                         "metadata",
                                         "filter",
                                         "print_graphs",
                                         "print_graphs_file",
                                         "print_graphs_format",
                                         "stats",
                                         "r",
                                         "s",
                                         "aspect",
                                         "vn",
                                         "vcodec",
                                         "vf",
                                         "b",
                                         "aq",
                                         "ar",
                                         "ac",
                                         "an",
                                         "acodec",
                                         "ab",
                                         "af",
                                         "sn",
                                         "scodec",
                                         "dn"};
    std::set<std::string> found;
    for (const ToolOption *po = zembra_options; po->name; po++)
        if (!(po->flags & OPTF_EXPERT))
            found.insert(po->name);
    // Set equality works both ways: it fails for a listed option that became expert and for an
    // unlisted one that is not. Table order plays no part.
    EXPECT_EQ(found, basic);
}

// One table entry to look up, with the bits and the value type it is expected to carry.
struct ScopeCase {
    const char *name;
    int flags; // the scope bits it must have
    int type;  // -1 any
};

TEST(OptionTable, ScopesAndTypesOfTellingEntries)
{
    const ScopeCase cases[] = {
        {"c", OPTF_PER_STREAM | OPTF_INPUT | OPTF_OUTPUT | OPTF_DECODER, int(TT::OPT_TYPE_STRING)},
        {"codec", OPTF_PER_STREAM | OPTF_DECODER | OPTF_HAS_ALT, int(TT::OPT_TYPE_STRING)},
        {"frames", OPTF_PER_STREAM | OPTF_OUTPUT, int(TT::OPT_TYPE_INTEGER64)},
        {"q", OPTF_PER_STREAM | OPTF_OUTPUT | OPTF_HAS_CANON, int(TT::OPT_TYPE_FLOAT64)},
        {"map", OPTF_PER_FILE | OPTF_OUTPUT | OPTF_TAKES_ARG, int(TT::OPT_TYPE_FUNC)},
        {"fs", OPTF_PER_FILE | OPTF_OUTPUT, int(TT::OPT_TYPE_INTEGER64)},
        {"itsoffset", OPTF_PER_FILE | OPTF_INPUT, int(TT::OPT_TYPE_DURATION)},
        {"sseof", OPTF_PER_FILE | OPTF_INPUT, int(TT::OPT_TYPE_DURATION)},
        {"metadata", OPTF_PER_FILE | OPTF_SPEC | OPTF_OUTPUT, int(TT::OPT_TYPE_STRING)},
        {"dump_attachment", OPTF_PER_FILE | OPTF_SPEC | OPTF_INPUT, int(TT::OPT_TYPE_STRING)},
        {"re", OPTF_PER_FILE | OPTF_INPUT, int(TT::OPT_TYPE_BOOLEAN)},
        {"stats_period", 0, int(TT::OPT_TYPE_FUNC)},
        {"max_error_rate", 0, int(TT::OPT_TYPE_FLOAT32)},
        {"h", OPTF_EXIT, int(TT::OPT_TYPE_FUNC)},
        {"-help", OPTF_EXIT, int(TT::OPT_TYPE_FUNC)},
    };
    for (const ScopeCase &c : cases) {
        const ToolOption *po = find_option(zembra_options, c.name);
        // Stops the test here on a missing name, since the next lines dereference the entry.
        ASSERT_NE(po, nullptr) << c.name;
        // Masking with the expected bits accepts extra ones. A case with 0, such as
        // "stats_period", therefore checks only the type.
        EXPECT_EQ(po->flags & c.flags, c.flags) << c.name;
        EXPECT_EQ(int(po->type), c.type) << c.name;
    }
    // Metadata-like lists are not stream specifiers; per-stream options are.
    EXPECT_FALSE(find_option(zembra_options, "metadata")->flags & OPTF_PER_STREAM);
    // The masked comparison above can prove only that bits are present, so a bit that must be
    // absent needs a check of its own.
    EXPECT_FALSE(find_option(zembra_options, "map")->flags & OPTF_INPUT);
}

// Zero is a usable value for many of these fields, so unset is marked otherwise: NOPTS for start
// times, -1 for the sync reference (input 0 is a real input), and the largest integer for limits
// that do not apply.
TEST(FileOptions, DefaultsMeanUnsetOrUnlimited)
{
    FileFixture f;
    EXPECT_EQ(f.o.g, &f.g);
    EXPECT_EQ(f.o.start_time, NOPTS);
    EXPECT_EQ(f.o.start_time_eof, NOPTS);
    EXPECT_EQ(f.o.recording_time, INT64_MAX);
    EXPECT_EQ(f.o.stop_time, INT64_MAX);
    EXPECT_EQ(f.o.limit_filesize, INT64_MAX);
    EXPECT_EQ(f.o.accurate_seek, 1);
    EXPECT_EQ(f.o.input_sync_ref, -1);
    EXPECT_EQ(f.o.find_stream_info, 1);
    EXPECT_EQ(f.o.chapters_input_file, INT_MAX);
    EXPECT_FLOAT_EQ(f.o.mux_max_delay, 0.7f);
    EXPECT_DOUBLE_EQ(f.o.shortest_buf_duration, 10.0);
    EXPECT_EQ(f.o.input_ts_offset, 0);
    EXPECT_EQ(f.o.format, nullptr);
}

TEST(FileOptions, ReleaseFreesEverythingStored)
{
    // AddressSanitizer's leak check is the assertion here.
    FileFixture f;
    // Keeps messages from the options out of the test output; their text is not checked here.
    LogCapture log(LOG_QUIET);
    // Mixes the kinds of storage: a plain string set twice, specifier lists, a stream map, an
    // attachment array and a dictionary. "f" comes twice so that the first copied name has to be
    // freed when the second replaces it.
    const std::pair<const char *, const char *> settings[] = {
        {"f", "nut"},         {"f", "wav"},
        {"c:v", "copy"},      {"metadata:s:0", "title=x"},
        {"map", "[out]"},     {"attach", "cover.png"},
        {"streamid", "0:12"}, {"frames:a", "10"},
        {"q", "2.5"}};
    for (const auto &[opt, arg] : settings)
        EXPECT_GE(f.set(opt, arg), 0) << opt;
    EXPECT_STREQ(f.o.format, "wav");
    // Releasing must also clear pointers and counts, not just free the memory, as the checks below
    // show.
    file_options_uninit(&f.o);
    EXPECT_EQ(f.o.format, nullptr);
    EXPECT_EQ(f.o.codec_names.nb_opt, 0);
    EXPECT_EQ(f.o.nb_attachments, 0);
    EXPECT_EQ(f.o.maps.nb_maps, 0);
    // The fixture's destructor releases the record once more, so it is brought back to its initial
    // state first.
    file_options_init(&f.o, &f.g);
}

// Stream 0 video, stream 1 audio, stream 2 subtitle.
struct Streams {
    StreamSpecStream st[3];
    StreamSpecContainer c{};
    Streams()
    {
        const int types[] = {SPEC_MEDIA_VIDEO, SPEC_MEDIA_AUDIO, SPEC_MEDIA_SUBTITLE};
        for (int i = 0; i < 3; i++) {
            st[i] = StreamSpecStream{};
            st[i].index = i;
            st[i].media_type = types[i];
            st[i].pix_fmt = st[i].sample_fmt = -1;
        }
        // Points into this same object, so a copied Streams would still refer to the array of the
        // original.
        c.streams = st;
        c.nb_streams = 3;
    }
};

// Stream 0 matches both the bare "codec" entry and "c:v", so the later one, "copy", is taken and a
// warning is logged. Stream 2 matches only the bare entry and gets "h264" silently.
TEST(StreamLookup, LastMatchWinsAndSeveralMatchesWarn)
{
    FileFixture f;
    Streams s;
    ASSERT_GE(f.set("codec", "h264"), 0);
    ASSERT_GE(f.set("c:v", "copy"), 0);
    ASSERT_GE(f.set("c:a", "pcm_s16le"), 0);
    LogCapture log(LOG_WARNING);
    const char *name = nullptr;
    ASSERT_TRUE(stream_option_string(nullptr, &f.o.codec_names, &s.c, &s.st[0], &name));
    EXPECT_STREQ(name, "copy");
    // The warning names the option by its canonical spelling, "-codec:v", although the setting was
    // given as "c:v".
    EXPECT_EQ(log.str(), "Multiple -codec/-c/-acodec/-vcodec/-scodec/-dcodec options specified "
                         "for stream 0, only the last option '-codec:v copy' will be used.\n");
    log.clear();
    ASSERT_TRUE(stream_option_string(nullptr, &f.o.codec_names, &s.c, &s.st[2], &name));
    EXPECT_STREQ(name, "h264");
    EXPECT_EQ(log.str(), "");
}

// Each lookup below has two matching entries, so each adds one warning; they pile up in one
// capture and are compared together at the end.
TEST(StreamLookup, EveryValueTypeAndItsWarningText)
{
    FileFixture f;
    Streams s;
    ASSERT_GE(f.set("ar", "44100"), 0);
    ASSERT_GE(f.set("ar:a:0", "48000"), 0);
    ASSERT_GE(f.set("frames", "10"), 0);
    // This is stored in the same list as "frames" with the specifier "v", which is why the warning
    // shows it as "-frames:v 20".
    ASSERT_GE(f.set("vframes", "20"), 0);
    ASSERT_GE(f.set("q", "2"), 0);
    ASSERT_GE(f.set("q:v", "3.5"), 0);
    LogCapture log(LOG_WARNING);

    int rate = 0;
    ASSERT_TRUE(stream_option_int(nullptr, &f.o.audio_sample_rate, &s.c, &s.st[1], &rate));
    EXPECT_EQ(rate, 48000);
    int64_t frames = 0;
    ASSERT_TRUE(stream_option_int64(nullptr, &f.o.max_frames, &s.c, &s.st[0], &frames));
    EXPECT_EQ(frames, 20);
    double q = 0;
    ASSERT_TRUE(stream_option_double(nullptr, &f.o.qscale, &s.c, &s.st[0], &q));
    EXPECT_DOUBLE_EQ(q, 3.5);
    // Values are printed from their stored type, so 3.5 appears as 3.500000, and "q" appears under
    // its canonical name "qscale".
    EXPECT_EQ(log.str(),
              "Multiple -ar options specified for stream 1, only the last option '-ar:a:0 48000' "
              "will be used.\n"
              "Multiple -frames/-aframes/-vframes/-dframes options specified for stream 0, only "
              "the last option '-frames:v 20' will be used.\n"
              "Multiple -qscale options specified for stream 0, only the last option "
              "'-qscale:v 3.500000' will be used.\n");

    // Nothing stored, or nothing matching: no value.
    EXPECT_FALSE(stream_option_int(nullptr, &f.o.audio_channels, &s.c, &s.st[1], &rate));
    // A stored entry is not enough: "s" selects subtitles, and stream 1 is audio, so the lookup
    // still reports no value.
    ASSERT_GE(f.set("ac:s", "2"), 0);
    EXPECT_FALSE(stream_option_int(nullptr, &f.o.audio_channels, &s.c, &s.st[1], &rate));
}

TEST(GroupLookup, OnlyGroupSpecifiersWithoutIndexMatch)
{
    FileFixture f;
    const char *const lang[] = {"language", "eng", nullptr};
    // The first number is the group's id, which "#5" refers to. The lookups below pass the
    // position in this array instead, so the group with id 5 is asked for as index 1.
    const StreamGroupView groups[] = {{4, 0, nullptr}, {5, 0, lang}};
    const char *v = nullptr;
    ASSERT_GE(f.set("c:v", "a"), 0);
    // A media type specifier selects streams, so it does not apply to a group as a whole.
    EXPECT_FALSE(group_option_string(nullptr, &f.o.codec_names, groups, 2, 1, &v));
    // The trailing index picks stream 0 inside group 5, which again makes this a choice of stream
    // and not of group.
    ASSERT_GE(f.set("c:g:#5:0", "b"), 0);
    EXPECT_FALSE(group_option_string(nullptr, &f.o.codec_names, groups, 2, 1, &v));
    ASSERT_GE(f.set("c:g:#5", "c"), 0);
    LogCapture log(LOG_WARNING);
    ASSERT_TRUE(group_option_string(nullptr, &f.o.codec_names, groups, 2, 1, &v));
    EXPECT_STREQ(v, "c");
    // Index 0 is the group with id 4, so "#5" does not match it.
    EXPECT_FALSE(group_option_string(nullptr, &f.o.codec_names, groups, 2, 0, &v));
    // By index among the groups that pass the metadata test: the tagged group is index 0.
    ASSERT_GE(f.set("c:g:0:m:language:eng", "d"), 0);
    // Both "g:#5" and the tagged specifier now match, so the later value "d" is used with a
    // warning. That message gives the group's position, 1, and not its id.
    ASSERT_TRUE(group_option_string(nullptr, &f.o.codec_names, groups, 2, 1, &v));
    EXPECT_STREQ(v, "d");
    EXPECT_EQ(log.str(), "Multiple -codec/-c/-acodec/-vcodec/-scodec/-dcodec options specified "
                         "for stream group 1, only the last option '-codec:g:0:m:language:eng d' "
                         "will be used.\n");
}

// This lookup gets only the list and a letter, with no streams to match. For 'v' the last entry
// that names video wins, so "c" is returned; the later bare "c d" does not count, having no media
// letter. For 'a' nothing is left and the result is null.
TEST(StreamLookup, LastCodecNameForMediaLetter)
{
    FileFixture f;
    ASSERT_GE(f.set("codec:v", "a"), 0);
    ASSERT_GE(f.set("c:v:0", "b"), 0);
    ASSERT_GE(f.set("vcodec", "c"), 0);
    ASSERT_GE(f.set("c", "d"), 0);
    EXPECT_STREQ(last_codec_name_for_type(&f.o.codec_names, 'v'), "c");
    EXPECT_EQ(last_codec_name_for_type(&f.o.codec_names, 'a'), nullptr);
}

// One alias, the FileOptions list it should land in, given as a pointer to member, and the
// expected list contents in the form that strings() produces.
struct AliasCase {
    const char *opt;
    const char *arg;
    SpecifierValueList FileOptions::*list;
    const char *stored;
    const char *warning;
};

TEST(Aliases, ExpandIntoTheirOptionWithASpecifier)
{
    const AliasCase cases[] = {
        {"vcodec", "h264", &FileOptions::codec_names, "v=h264", ""},
        {"acodec", "aac", &FileOptions::codec_names, "a=aac", ""},
        {"scodec", "srt", &FileOptions::codec_names, "s=srt", ""},
        {"dcodec", "copy", &FileOptions::codec_names, "d=copy", ""},
        {"vf", "scale=2:2", &FileOptions::filters, "v=scale=2:2", ""},
        {"af", "anull", &FileOptions::filters, "a=anull", ""},
        {"vtag", "avc1", &FileOptions::codec_tags, "v=avc1", ""},
        {"atag", "mp4a", &FileOptions::codec_tags, "a=mp4a", ""},
        {"stag", "tx3g", &FileOptions::codec_tags, "s=tx3g", ""},
        {"ch_layout", "stereo", &FileOptions::audio_ch_layouts, "=stereo", ""},
    };
    for (const AliasCase &c : cases) {
        // A fresh record per alias, so the list holds only the entry made by this case.
        FileFixture f;
        LogCapture log(LOG_WARNING);
        EXPECT_GE(f.set(c.opt, c.arg), 0) << c.opt;
        // "ch_layout" renames an option without choosing a media type, so its entry has an empty
        // specifier and reads "=stereo", unlike "v=h264" for vcodec.
        EXPECT_EQ(strings(f.o.*c.list), c.stored) << c.opt;
        EXPECT_EQ(log.str(), c.warning) << c.opt;
    }
}

// The shorthand options land in the same lists as the full ones, in the order given: frames as v,
// a, d and qscale as a, a, v.
TEST(Aliases, NumericExpansions)
{
    FileFixture f;
    LogCapture log(LOG_WARNING);
    ASSERT_GE(f.set("vframes", "5"), 0);
    ASSERT_GE(f.set("aframes", "6"), 0);
    ASSERT_GE(f.set("dframes", "7"), 0);
    ASSERT_GE(f.set("aq", "4"), 0);
    ASSERT_GE(f.set("qscale:a", "2"), 0);
    EXPECT_EQ(log.str(), "");
    // Without a specifier the value goes to video, and the user is told that the choice was
    // ambiguous.
    ASSERT_GE(f.set("qscale", "3"), 0);
    EXPECT_EQ(log.str(), "Please use -q:a or -q:v, -qscale is ambiguous\n");
    ASSERT_EQ(f.o.max_frames.nb_opt, 3);
    EXPECT_STREQ(f.o.max_frames.opt[2].specifier, "d");
    EXPECT_EQ(f.o.max_frames.opt[2].u.i64, 7);
    // "aq", "qscale:a" and the bare "qscale" each add an entry. A repeated specifier does not
    // replace the earlier one; choosing between them is left to the lookup.
    ASSERT_EQ(f.o.qscale.nb_opt, 3);
    EXPECT_STREQ(f.o.qscale.opt[0].specifier, "a");
    EXPECT_STREQ(f.o.qscale.opt[2].specifier, "v");
    EXPECT_DOUBLE_EQ(f.o.qscale.opt[2].u.dbl, 3);
}

// These settings end up as text in the group's codec dictionary, not in FileOptions. "ab" becomes
// "b:a", while a bare "b" or "profile" becomes the video key with a warning.
TEST(Aliases, BitrateAndProfileBecomeCodecOptions)
{
    FileFixture f;
    LogCapture log(LOG_WARNING);
    ASSERT_GE(f.set("ab", "128k"), 0);
    EXPECT_EQ(log.str(), "");
    ASSERT_GE(f.set("b", "1M"), 0);
    EXPECT_EQ(log.str(), "Please use -b:a or -b:v, -b is ambiguous\n");
    // The suffix is not turned into a number at this stage: "1M" is stored as typed.
    EXPECT_EQ(f.codec_opt("b:v"), "1M");
    EXPECT_EQ(f.codec_opt("b:a"), "128k");
    // A dictionary holds one value per key here, so the later bitrate replaces the earlier one
    // instead of being added.
    ASSERT_GE(f.set("b:v", "2M"), 0);
    EXPECT_EQ(f.codec_opt("b:v"), "2M");
    log.clear();
    ASSERT_GE(f.set("profile:a", "aac_low"), 0);
    ASSERT_GE(f.set("profile", "high"), 0);
    EXPECT_EQ(log.str(), "Please use -profile:a or -profile:v, -profile is ambiguous\n");
    EXPECT_EQ(f.codec_opt("profile:v"), "high");
    EXPECT_EQ(f.codec_opt("profile:a"), "aac_low");
}

TEST(Aliases, TimecodeTimestampStreamIdAttach)
{
    FileFixture f;
    LogCapture log(LOG_WARNING);
    // One option feeds two places: container metadata under the specifier "g", and the codec
    // option "gop_timecode".
    ASSERT_GE(f.set("timecode", "01:00:00:00"), 0);
    EXPECT_EQ(strings(f.o.metadata), "g=timecode=01:00:00:00");
    EXPECT_EQ(f.codec_opt("gop_timecode"), "01:00:00:00");
    ASSERT_GE(f.set("timestamp", "2020-01-02T03:04:05Z"), 0);
    // The date is parsed and written out again, so the trailing "Z" comes back as "+0000". The
    // entry is added after the timecode, with an empty specifier.
    EXPECT_EQ(strings(f.o.metadata),
              "g=timecode=01:00:00:00 =creation_time=2020-01-02T03:04:05+0000");
    EXPECT_EQ(log.str(), "timestamp is deprecated, set the 'creation_time' metadata tag "
                         "instead.\n");

    ASSERT_GE(f.set("streamid", "0:33"), 0);
    ASSERT_GE(f.set("streamid", "1:0x100"), 0);
    // The part before the colon is the key and the rest is kept as text, so the hexadecimal form
    // survives.
    EXPECT_STREQ(dict_get(f.o.streamid, "1", nullptr, 0)->value, "0x100");
    EXPECT_EQ(dict_count(f.o.streamid), 2);
    LogCapture errors(LOG_ERROR);
    // Sixteen characters would be cut to another value: refused.
    EXPECT_EQ(f.set("streamid", "1234567890:12345"), -EINVAL);
    // Two messages are expected: the handler's specific reason, then the parser's general line for
    // a failed option.
    EXPECT_EQ(errors.str(), "Value '1234567890:12345' for option 'streamid' is too long.\n"
                            "Failed to set value '1234567890:12345' for option 'streamid': "
                            "Invalid argument\n");
    // The refused value must leave the earlier two entries as they were.
    EXPECT_EQ(dict_count(f.o.streamid), 2);

    // Attachments accumulate in order, unlike "f", where a second value replaces the first.
    ASSERT_GE(f.set("attach", "a.ttf"), 0);
    ASSERT_GE(f.set("attach", "b.ttf"), 0);
    ASSERT_EQ(f.o.nb_attachments, 2);
    EXPECT_STREQ(f.o.attachments[1], "b.ttf");
}

// Global options need no file record, so a null one is passed. Their results live in process-wide
// variables, which is why the test resets them as it goes.
TEST(GlobalOptions, GraphsAbortFlagsAndCpuCount)
{
    LogCapture log(LOG_ERROR);
    ASSERT_GE(parse_option(nullptr, "filter_complex", "nullsrc", zembra_options), 0);
    // This spelling appends to the same list as filter_complex.
    ASSERT_GE(parse_option(nullptr, "zmfgr", "anullsrc", zembra_options), 0);
    ASSERT_EQ(filtergraph_descs()->nb_descs, 2);
    EXPECT_STREQ(filtergraph_descs()->descs[1], "anullsrc");
    // Empties the shared list. The graph file test expects exactly one description and would
    // otherwise find leftovers.
    filtergraph_descs_uninit();

    // Names joined with "+" are combined into one bit mask.
    ASSERT_GE(parse_option(nullptr, "abort_on", "empty_output+empty_output_stream", zembra_options),
              0);
    EXPECT_EQ(abort_on_flags, ABORT_ON_FLAG_EMPTY_OUTPUT | ABORT_ON_FLAG_EMPTY_OUTPUT_STREAM);
    EXPECT_LT(parse_option(nullptr, "abort_on", "bogus", zembra_options), 0);
    abort_on_flags = 0;

    log.clear();
    // The lower limit is -1, so -2 is the first value refused. The limits are printed as floating
    // point numbers whatever the option's type.
    EXPECT_EQ(parse_option(nullptr, "cpucount", "-2", zembra_options), -EINVAL);
    EXPECT_EQ(log.str(),
              "The value for cpucount was -2 which is not within -1.000000 - 2147483647.000000\n"
              "Failed to set value '-2' for option 'cpucount': Invalid argument\n");
    ASSERT_GE(parse_option(nullptr, "cpucount", "4", zembra_options), 0);
    EXPECT_EQ(forced_cpu_count, 4);
    EXPECT_EQ(cpu_count(), 4); // thread decisions of the libraries follow
    // The count was passed on to the CPU utility as well, so both the variable and the utility
    // must be reset.
    forced_cpu_count = -1;
    cpu_force_count(-1);

    log.clear();
    // No device of this name has been set up, so the handler refuses it.
    EXPECT_EQ(parse_option(nullptr, "filter_hw_device", "gpu", zembra_options), -EINVAL);
    EXPECT_EQ(log.str(), "Invalid filter device gpu.\nFailed to set value 'gpu' for option "
                         "'filter_hw_device': Invalid argument\n");
}

TEST(GlobalOptions, GraphFromFileAndCpuFlags)
{
    TempDir dir;
    const std::string path = dir.path() + "/graph.txt";
    {
        // The file is closed before the option is parsed, so that the buffered text has reached
        // it. No newline is written, so the description must equal the text exactly.
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("testsrc,null", f);
        fclose(f);
    }
    // A leading slash on the option name means that the argument is a path and the value is read
    // from that file.
    ASSERT_GE(parse_option(nullptr, "/filter_complex", path.c_str(), zembra_options), 0);
    ASSERT_EQ(filtergraph_descs()->nb_descs, 1);
    EXPECT_STREQ(filtergraph_descs()->descs[0], "testsrc,null");
    filtergraph_descs_uninit();

    ASSERT_GE(parse_option(nullptr, "cpuflags", "armv8+neon", zembra_options), 0);
    EXPECT_EQ(forced_cpu_flags, 3);
    LogCapture log(LOG_QUIET);
    EXPECT_LT(parse_option(nullptr, "cpuflags", "sse9", zembra_options), 0);
    // A failed parse must not disturb the flags set before it.
    EXPECT_EQ(forced_cpu_flags, 3);
    forced_cpu_flags = -1;
}

TEST(GlobalOptions, ProgressDestinationOpensForWriting)
{
    TempDir dir;
    const std::string path = dir.path() + "/progress.txt";
    ASSERT_GE(parse_option(nullptr, "progress", path.c_str(), zembra_options), 0);
    EXPECT_NE(progress_avio, nullptr);
    // Closes the progress output and clears the pointer, while the created file stays on disk.
    settings_uninit();
    EXPECT_EQ(progress_avio, nullptr);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);

    LogCapture log(LOG_ERROR);
    // The parent directory does not exist, so the file cannot be created.
    const std::string bad = dir.path() + "/missing/progress.txt";
    EXPECT_LT(parse_option(nullptr, "progress", bad.c_str(), zembra_options), 0);
    // rfind with position 0 tests for a prefix. The error text that follows is left out of the
    // comparison and shown only on failure.
    EXPECT_EQ(log.str().rfind("Failed to open progress URL \"" + bad + "\": ", 0), 0u) << log.str();
    EXPECT_EQ(progress_avio, nullptr);
}

// Supplies fake inputs through hooks and the routing classes that sort preset options into the
// group. inputs_ must be declared before hooks_, which is built from it; destruction in reverse
// order then removes the hooks while the inputs still exist.
class TargetTest : public ::testing::Test {
  protected:
    TargetTest() : hooks_(inputs_.hooks()) { install_test_routing(); }
    ~TargetTest() override { set_routing_classes(nullptr); }
    TestInputs inputs_;
    ScopedHooks hooks_;
};

// The frame rate comes from the video stream's time base: 1/25 gives 25 frames per second, hence
// PAL. The audio stream is listed first to show that its 1/48000 is passed over.
TEST_F(TargetTest, DvdAtTwentyFiveFramesAssumesPal)
{
    inputs_.add("in.nut", {{SPEC_MEDIA_AUDIO, {1, 48000}}, {SPEC_MEDIA_VIDEO, {1, 25}}});
    FileFixture f;
    // Set before the target, so that the preset finds a bitrate already present and has to leave
    // it alone.
    ASSERT_EQ(dict_set(&f.g.codec_opts, "b:v", "5000000", 0), 0);
    LogCapture log(LOG_INFO);
    ASSERT_GE(f.set("target", "dvd"), 0);
    EXPECT_EQ(log.str(), "Assuming PAL for target.\n");
    EXPECT_EQ(strings(f.o.codec_names), "v=mpeg2video a=ac3");
    EXPECT_STREQ(f.o.format, "dvd");
    EXPECT_EQ(strings(f.o.frame_sizes), "=720x576");
    EXPECT_EQ(strings(f.o.frame_rates), "=25");
    EXPECT_EQ(strings(f.o.frame_pix_fmts), "=yuv420p");
    ASSERT_EQ(f.o.audio_sample_rate.nb_opt, 1);
    EXPECT_EQ(f.o.audio_sample_rate.opt[0].u.i, 48000);
    EXPECT_EQ(f.codec_opt("g"), "15");
    // What the user gave stays.
    EXPECT_EQ(f.codec_opt("b:v"), "5000000");
    // Nothing is left pending for the next file.
    EXPECT_EQ(pending_routed_options()->codec_opts, nullptr);
}

TEST_F(TargetTest, NormFromRatesOrPrefix)
{
    // A time base for the only input, the target to set, and the expected results. An empty string
    // means that no entry is stored, and "<unset>" that the codec option is absent.
    struct Case {
        Rational tb;
        const char *target;
        const char *log;
        const char *size;
        const char *rate;
        const char *pix_fmt;
        const char *gop;
    };
    // Without a prefix the time base decides: 1001/30000 is about 29.97 frames per second and
    // 1001/24000 about 23.98, and both are taken as NTSC with an output rate of 30000/1001. A
    // prefix decides by itself, so the time bases in those cases do not matter and nothing is
    // logged.
    const Case cases[] = {
        {{1001, 30000},
         "svcd",
         "Assuming NTSC for target.\n",
         "=480x480",
         "=30000/1001",
         "=yuv420p",
         "18"},
        {{1001, 24000}, "vcd", "Assuming NTSC for target.\n", "=352x240", "=30000/1001", "", "18"},
        {{0, 25}, "pal-vcd", "", "=352x288", "=25", "", "15"},
        {{1, 90000}, "film-dv", "", "=720x480", "=24000/1001", "=yuv411p", "<unset>"},
        {{1, 90000}, "pal-dv50", "", "=720x576", "=25", "=yuv422p", "<unset>"},
        {{1, 90000}, "ntsc-dv", "", "=720x480", "=30000/1001", "=yuv411p", "<unset>"},
    };
    for (const Case &c : cases) {
        TestInputs inputs;
        inputs.add("in.nut", {{SPEC_MEDIA_VIDEO, c.tb}});
        // Takes over from the fixture's hooks for one pass, so that only this case's input is
        // seen.
        ScopedHooks hooks(inputs.hooks());
        FileFixture f;
        LogCapture log(LOG_INFO);
        ASSERT_GE(f.set("target", c.target), 0) << c.target;
        EXPECT_EQ(log.str(), c.log) << c.target;
        EXPECT_EQ(strings(f.o.frame_sizes), c.size) << c.target;
        EXPECT_EQ(strings(f.o.frame_rates), c.rate) << c.target;
        EXPECT_EQ(strings(f.o.frame_pix_fmts), c.pix_fmt) << c.target;
        EXPECT_EQ(f.codec_opt("g"), c.gop) << c.target;
    }
}

TEST_F(TargetTest, VcdSetsThePreloadAndStereo)
{
    FileFixture f;
    // The prefix settles the norm, so this works although no input has been added.
    ASSERT_GE(f.set("target", "pal-vcd"), 0);
    EXPECT_FLOAT_EQ(f.o.mux_preload, 0.44f);
    ASSERT_EQ(f.o.audio_channels.nb_opt, 1);
    EXPECT_EQ(f.o.audio_channels.opt[0].u.i, 2);
}

TEST_F(TargetTest, WithoutNormOrKnownNameFails)
{
    // A time base that says nothing about the rate is skipped.
    inputs_.add("in.nut", {{SPEC_MEDIA_VIDEO, {0, 1}}, {SPEC_MEDIA_VIDEO, {1, 30}}});
    FileFixture f;
    LogCapture log(LOG_ERROR);
    // Exactly 30 frames per second fits neither PAL nor the NTSC rates, which are 30000/1001 and
    // 24000/1001, so the norm stays unknown.
    EXPECT_EQ(f.set("target", "dvd"), -EINVAL);
    EXPECT_EQ(log.str(), "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
                         "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
                         "or set a framerate with \"-r xxx\".\n"
                         "Failed to set value 'dvd' for option 'target': Invalid argument\n");
    log.clear();
    EXPECT_EQ(f.set("target", "film-laserdisc"), -EINVAL);
    // The prefix is removed before the name is looked up, so the first message shows "laserdisc"
    // while the parser's line shows the whole argument.
    EXPECT_EQ(log.str(), "Unknown target: laserdisc\n"
                         "Failed to set value 'film-laserdisc' for option 'target': Invalid "
                         "argument\n");
}

// Gives timing tests fake inputs and clears the two global timestamp switches afterwards, even
// when an assertion ends a test early.
class TimingTest : public ::testing::Test {
  protected:
    TimingTest() : hooks_(inputs_.hooks()) {}
    ~TimingTest() override { copy_ts = start_at_zero = 0; }
    // Streams starting at 1 s, 0.8 s and (not read) 0.2 s in a container that says 0.5 s.
    static TestInput &discontinuous_input(TestInputs &inputs)
    {
        TestInput &in = inputs.add("in.ts", {{SPEC_MEDIA_VIDEO, {1, 90000}, 1000000},
                                             {SPEC_MEDIA_AUDIO, {1, 90000}, 800000},
                                             {SPEC_MEDIA_AUDIO, {1, 90000}, 200000, 0, 1}});
        // Differs from the earliest stream that is read, 0.8 s, by 0.3 s; that gap is the
        // correction the tests expect.
        in.view.start_time = 500000;
        in.view.ts_discont = 1;
        in.view.input_ts_offset = 100000;
        return in;
    }
    TestInputs inputs_;
    ScopedHooks hooks_;
};

TEST_F(TimingTest, StartTimeMovesToTheEarliestStreamRead)
{
    struct Case {
        int copyts, zero;
        int64_t ss;
        int64_t offset;
    };
    // The start is negated and the user's 100000 added. A seek of 400000 counts from the container
    // start, giving 900000, which lies past 800000 and is used instead. With copyts alone
    // timestamps are kept, leaving just the 100000; start_at_zero brings the shift back.
    const Case cases[] = {
        {0, 0, NOPTS, -800000 + 100000},
        {0, 0, 400000, -900000 + 100000},
        {1, 0, NOPTS, 100000},
        {1, 1, NOPTS, -800000 + 100000},
    };
    for (const Case &c : cases) {
        TestInputs inputs;
        ScopedHooks hooks(inputs.hooks());
        TestInput &in = discontinuous_input(inputs);
        in.view.recording_start = c.ss;
        copy_ts = c.copyts;
        start_at_zero = c.zero;
        LogCapture log(LOG_VERBOSE);
        ASSERT_EQ(correct_input_start_times(), 0);
        // 800000 - 500000 = 300000. The correction does not depend on seek or copy settings; only
        // the offset derived from it does.
        EXPECT_EQ(log.str(), "Correcting start time of Input #0 by 300000 us.\n");
        EXPECT_EQ(in.start_time_effective, 800000);
        EXPECT_EQ(in.ts_offset, c.offset) << c.copyts << c.zero << c.ss;
    }
}

// The first input has no timestamp discontinuities. The second has, but its container start is
// left at the default, so there is nothing to compare its streams with. Neither offset is touched;
// even the first input's own 100000 is not added.
TEST_F(TimingTest, ContinuousOrUnknownStartsStay)
{
    TestInput &in = discontinuous_input(inputs_);
    in.view.ts_discont = 0;
    TestInput &unknown = inputs_.add("b.ts", {{SPEC_MEDIA_VIDEO, {1, 90000}, 5}});
    unknown.view.ts_discont = 1;
    ASSERT_EQ(correct_input_start_times(), 0);
    EXPECT_EQ(in.ts_offset, 0);
    EXPECT_EQ(unknown.ts_offset, 0);
}

TEST_F(TimingTest, SyncAddsTheStartDifference)
{
    TestInput &ref = inputs_.add("a.nut", {{SPEC_MEDIA_VIDEO}});
    TestInput &in = inputs_.add("b.nut", {{SPEC_MEDIA_VIDEO}});
    ref.start_time_effective = 1000000;
    ref.view.input_ts_offset = 200000;
    in.start_time_effective = 3000000;
    in.view.recording_start = 500000;
    in.view.input_sync_ref = 0;
    // A value already present, to show that the adjustment is added to it and does not replace it.
    in.ts_offset = 7;
    LogCapture log(LOG_INFO);
    ASSERT_EQ(apply_sync_offsets(), 0);
    // The start difference is 3000000 - 1000000 = 2000000. This input's seek and the reference's
    // own offset bring it to 2700000, the figure in the log, which leaves out the earlier 7.
    EXPECT_EQ(in.ts_offset, 7 + 2000000 + 500000 + 200000);
    EXPECT_EQ(log.str(), "Adjusted ts offset for Input #1 by 2700000 us to sync with Input #0.\n");

    // Real-time starts win when both inputs have one.
    ref.view.start_time_realtime = 10;
    in.view.start_time_realtime = 40;
    in.ts_offset = 0;
    ASSERT_EQ(apply_sync_offsets(), 0);
    // 40 - 10 = 30 replaces the 2000000 from the effective starts, which are still set. The other
    // two terms are added as before.
    EXPECT_EQ(in.ts_offset, 30 + 500000 + 200000);
}

// Invalid requests return an error, whereas a sync that merely cannot be worked out logs a
// message, leaves the offsets alone and returns 0.
TEST_F(TimingTest, SyncRefusalsAndSkips)
{
    TestInput &a = inputs_.add("a.nut", {{SPEC_MEDIA_VIDEO}});
    TestInput &b = inputs_.add("b.nut", {{SPEC_MEDIA_VIDEO}});
    LogCapture log(LOG_INFO);

    // Only inputs 0 and 1 exist.
    b.view.input_sync_ref = 5;
    EXPECT_EQ(apply_sync_offsets(), -EINVAL);
    EXPECT_EQ(log.str(), "-isync for input 1 references non-existent input 5.\n");

    log.clear();
    b.view.input_sync_ref = 0;
    // start_at_zero is still 0 here, and that combination is refused before any offset is
    // computed.
    copy_ts = 1;
    EXPECT_EQ(apply_sync_offsets(), -EINVAL);
    EXPECT_EQ(log.str(), "Use of -isync requires that start_at_zero be set if copyts is set.\n");
    copy_ts = 0;

    log.clear();
    // Neither input has an effective start time or a real-time start yet, so there is no
    // difference to compute.
    EXPECT_EQ(apply_sync_offsets(), 0);
    EXPECT_EQ(log.str(), "Unable to identify start times for Inputs #1 and 0 both. No sync "
                         "adjustment made.\n");

    log.clear();
    // An input that is itself synced to another cannot serve as a reference, so two inputs
    // pointing at each other are both skipped. Start times are supplied below so that the previous
    // reason for skipping no longer applies.
    a.view.input_sync_ref = 1;
    b.view.input_sync_ref = 0;
    a.start_time_effective = b.start_time_effective = 0;
    EXPECT_EQ(apply_sync_offsets(), 0);
    EXPECT_EQ(log.str(), "-isync for input 0 references a resynced input 1. Sync not set.\n"
                         "-isync for input 1 references a resynced input 0. Sync not set.\n");
    EXPECT_EQ(a.ts_offset, 0);
    EXPECT_EQ(b.ts_offset, 0);
}

TEST(FpsMode, NamesIgnoringCase)
{
    const std::pair<const char *, int> cases[] = {
        {"cfr", 1}, {"VFR", 2}, {"passthrough", 0}, {"Auto", -1}};
    for (const auto &[text, mode] : cases) {
        // 99 is not a mode, so it shows whether the parser wrote a result.
        int m = 99;
        EXPECT_EQ(parse_fps_mode(text, &m, 0, 0), 0) << text;
        EXPECT_EQ(m, mode) << text;
    }
    LogCapture log(LOG_ERROR);
    int m = 99;
    // The last two arguments are used for the "#1:2" in the message. On failure the output value
    // must stay as it was.
    EXPECT_EQ(parse_fps_mode("drop", &m, 1, 2), -EINVAL);
    EXPECT_EQ(m, 99);
    EXPECT_EQ(log.str(), "Invalid value drop specified for fps_mode of #1:2.\n");
}

// Replaces the library's codec list with one encoder and one decoder for the same codec id, so
// results do not depend on which codecs are built in. The override points at members of the
// fixture, so the destructor removes it before they go away.
class CodecLookupTest : public ::testing::Test {
  protected:
    CodecLookupTest()
    {
        enc_.name = "zraw_enc";
        enc_.type = MEDIA_TYPE_VIDEO;
        enc_.id = CODEC_ID_RAWVIDEO;
        dec_.name = "zraw_dec";
        dec_.type = MEDIA_TYPE_VIDEO;
        dec_.id = CODEC_ID_RAWVIDEO;
        dec_.is_decoder = 1;
        zm::detail::codec_list_override(list_);
    }
    ~CodecLookupTest() override
    {
        zm::detail::codec_list_override(nullptr);
        recast_media = 0;
    }
    Codec enc_{};
    Codec dec_{};
    // Holds pointers, so the fields filled in by the constructor body are visible through it. The
    // null entry ends the list.
    const Codec *list_[3] = {&enc_, &dec_, nullptr};
};

TEST_F(CodecLookupTest, ByNameThenByCodecName)
{
    LogCapture log(LOG_VERBOSE);
    const Codec *c = nullptr;
    // The fourth argument selects the direction: 1 looks for encoders, 0 for decoders.
    ASSERT_EQ(find_codec_by_name(nullptr, "zraw_enc", MEDIA_TYPE_VIDEO, 1, &c), 0);
    EXPECT_EQ(c, &enc_);
    EXPECT_EQ(log.str(), "");
    // No implementation is called "rawvideo", so the name is tried as a codec name. The encoder
    // has the same codec id and comes first in the list, yet it is passed over because a decoder
    // was asked for.
    ASSERT_EQ(find_codec_by_name(nullptr, "rawvideo", MEDIA_TYPE_VIDEO, 0, &c), 0);
    EXPECT_EQ(c, &dec_);
    EXPECT_EQ(log.str(), "Matched decoder 'zraw_dec' for codec 'rawvideo'.\n");
}

TEST_F(CodecLookupTest, UnknownNamesAndOtherMediaTypes)
{
    LogCapture log(LOG_ERROR);
    const Codec *c = nullptr;
    EXPECT_EQ(find_codec_by_name(nullptr, "nope", MEDIA_TYPE_VIDEO, 1, &c), ERR_ENCODER_NOT_FOUND);
    // The name exists, but only as an encoder, so it counts as unknown here.
    EXPECT_EQ(find_codec_by_name(nullptr, "zraw_enc", MEDIA_TYPE_VIDEO, 0, &c),
              ERR_DECODER_NOT_FOUND);
    // Found in the right direction but for another media type, which gives a different error from
    // not being found.
    EXPECT_EQ(find_codec_by_name(nullptr, "zraw_enc", MEDIA_TYPE_AUDIO, 1, &c), -EINVAL);
    EXPECT_EQ(log.str(), "Unknown encoder 'nope'\nUnknown decoder 'zraw_enc'\n"
                         "Invalid encoder type 'zraw_enc'\n");
    // Lifts the media type check, so the same call now succeeds.
    recast_media = 1;
    EXPECT_EQ(find_codec_by_name(nullptr, "zraw_enc", MEDIA_TYPE_AUDIO, 1, &c), 0);
}

TEST(UnusedCodecOptions, WarnForTheRightDirectionFailForTheOther)
{
    // The routing classes let the check tell codec options from container options and give the
    // help text "gop size" quoted in the messages.
    install_test_routing();
    Dictionary *opts = nullptr, *used = nullptr;
    dict_set(&opts, "g:v", "12", 0);      // encoding only
    dict_set(&opts, "flags", "+gray", 0); // also a container option: skipped
    dict_set(&opts, "b", "1M", 0);        // used
    dict_set(&opts, "unknown", "1", 0);   // no codec option at all: skipped
    // Only the key matters for marking an option as used, so the value is left empty.
    dict_set(&used, "b", "", 0);
    LogCapture log(LOG_WARNING);
    // With the last argument 0 the options are for encoding. "g" is valid there but unused, which
    // earns a warning and not an error.
    EXPECT_EQ(check_codec_options_used(opts, used, nullptr, 0), 0);
    EXPECT_EQ(log.str(),
              "Codec Option g:v (gop size) has not been used for any stream. The most likely "
              "reason is either wrong type (e.g. a video option with no video streams) or that it "
              "is a private option of some decoder which was not actually used for any "
              "stream.\n");
    log.clear();
    // With 1 the same options are meant for decoding, where "g" has no meaning, so the check fails
    // instead of warning.
    EXPECT_EQ(check_codec_options_used(opts, used, nullptr, 1), -EINVAL);
    EXPECT_EQ(log.str(), "Codec Option g:v (gop size) is not a decoding option.\n");
    dict_free(&opts);
    dict_free(&used);
    set_routing_classes(nullptr);
}

} // namespace

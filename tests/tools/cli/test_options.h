// A small option table with every type and flag, for the command-line tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tools/cli/cmdutils.h"
#include "tools/cli/log_options.h"
#include "tools/cli/option_groups.h"
#include "tools/cli/presets.h"
#include "util/mem.h"

// Per-file values that the option table reaches by byte offset. Options that accept a specifier
// store into a SpecifierValueList, which keeps one entry per use, while the others write a plain
// field. A field's type therefore has to agree with the type and flags of its table entry.
struct TestFileOptions {
    char *format;
    int64_t start_time;
    int64_t input_ts_offset;
    SpecifierValueList codec_names;
    SpecifierValueList max_frames;
    SpecifierValueList metadata;
    SpecifierValueList qscale;
    // Current nesting of preset files. It lives here because nested presets are parsed with the
    // same struct and so share one counter.
    int preset_depth;
    // Borrowed from the test; test_file_options_uninit leaves it alone.
    ParsedGroup *group;
};

// Frees what parsing stored in the string and the lists, but not the group or its dictionaries,
// which the owner releases separately.
inline void test_file_options_uninit(TestFileOptions *o)
{
    mem_freep(&o->format);
    specifier_value_list_uninit(&o->codec_names);
    specifier_value_list_uninit(&o->max_frames);
    specifier_value_list_uninit(&o->metadata);
    specifier_value_list_uninit(&o->qscale);
}

// Targets of options that are not tied to a file. There is one instance for the whole process and
// nothing here resets it, so a test should set the starting value it depends on, such as overwrite
// = 1 before trying noy.
struct TestGlobals {
    int overwrite;
    // Starts on so that a negated nostdin has something to change.
    int use_stdin = 1;
    int threads;
    float volume;
    double ratio;
    int64_t max_bytes;
    char *filter_complex;
    int exits;
};

inline TestGlobals g_test;

// Counts its calls and returns success without ending the process, so a test can observe an exit
// option and carry on.
inline int test_exit_handler(void *, const char *, const char *)
{
    g_test.exits++;
    return 0;
}

// Declared early because the table refers to this handler and the handler refers to the table.
inline int test_preset_handler(void *optctx, const char *opt, const char *arg);

namespace zm_test {

// The tool's types shadow the option system's names of the same spelling here.
using enum ToolOptionType;

// Other spellings of codec. A spelling with a media letter turns into a specifier, so vcodec=x is
// stored as codec:v = x.
inline const char *const kCodecAlt[] = {"c", "acodec", "vcodec", nullptr};

// Fills the offset member of an entry's destination, for use only with OPTF_OFFSET; without that
// flag the destination is a direct pointer or a function.
#define TEST_OFF(field)                                                                            \
    {                                                                                              \
        .off = offsetof(TestFileOptions, field)                                                    \
    }
// Shared flags of options stored per file that are accepted for both inputs and outputs.
inline constexpr int kFileIO = OPTF_PER_FILE | OPTF_OFFSET | OPTF_INPUT | OPTF_OUTPUT;
// Adds a stream specifier, so the destination field must be a SpecifierValueList.
inline constexpr int kStreamIO = kFileIO | OPTF_SPEC | OPTF_PER_STREAM;

// The entry with a null name ends the table and must stay last. c and codec write to the same
// list, so values given under either name keep their common order. Entries without OPTF_PER_FILE
// point straight at global variables, and those with OPTF_OFFSET are resolved against a
// TestFileOptions.
inline const ToolOption kTestOptions[] = {
    {"h", OPT_TYPE_FUNC, OPTF_EXIT, {.func_arg = test_exit_handler}, "show help", "topic"},
    {"loglevel",
     OPT_TYPE_FUNC,
     OPTF_TAKES_ARG,
     {.func_arg = opt_loglevel},
     "set logging level",
     "loglevel"},
    {"v",
     OPT_TYPE_FUNC,
     OPTF_TAKES_ARG,
     {.func_arg = opt_loglevel},
     "set logging level",
     "loglevel"},
    {"report", OPT_TYPE_FUNC, OPTF_EXPERT, {.func_arg = opt_report}, "generate a report"},
    {"hide_banner",
     OPT_TYPE_BOOLEAN,
     OPTF_EXPERT,
     {&hide_banner},
     "do not show program banner",
     "hide_banner"},
    {"y", OPT_TYPE_BOOLEAN, 0, {&g_test.overwrite}, "overwrite output files"},
    {"stdin", OPT_TYPE_BOOLEAN, OPTF_EXPERT, {&g_test.use_stdin}, "enable or disable interaction"},
    {"threads", OPT_TYPE_INTEGER, 0, {&g_test.threads}, "thread count", "count"},
    {"volume", OPT_TYPE_FLOAT32, OPTF_AUDIO, {&g_test.volume}, "change audio volume", "volume"},
    {"ratio", OPT_TYPE_FLOAT64, OPTF_EXPERT, {&g_test.ratio}, "error ratio", "ratio"},
    {"max_bytes", OPT_TYPE_INTEGER64, 0, {&g_test.max_bytes}, "byte limit", "size"},
    {"filter_complex",
     OPT_TYPE_STRING,
     0,
     {&g_test.filter_complex},
     "create a complex filtergraph",
     "graph_description"},
    {"f", OPT_TYPE_STRING, kFileIO, TEST_OFF(format), "force container format", "fmt"},
    {"ss", OPT_TYPE_DURATION, kFileIO, TEST_OFF(start_time), "start transcoding at position",
     "time_off"},
    {"itsoffset", OPT_TYPE_DURATION, OPTF_PER_FILE | OPTF_OFFSET | OPTF_INPUT,
     TEST_OFF(input_ts_offset), "set the input ts offset", "time_off"},
    {"codec",
     OPT_TYPE_STRING,
     kStreamIO | OPTF_DECODER | OPTF_HAS_ALT,
     TEST_OFF(codec_names),
     "select encoder/decoder",
     "codec",
     {.names_alt = kCodecAlt}},
    {"c",
     OPT_TYPE_STRING,
     kStreamIO | OPTF_DECODER | OPTF_HAS_CANON,
     TEST_OFF(codec_names),
     "select encoder/decoder",
     "codec",
     {.name_canon = "codec"}},
    {"frames", OPT_TYPE_INTEGER64,
     OPTF_PER_FILE | OPTF_OFFSET | OPTF_SPEC | OPTF_PER_STREAM | OPTF_OUTPUT, TEST_OFF(max_frames),
     "set the number of frames to output", "number"},
    {"metadata", OPT_TYPE_STRING, OPTF_PER_FILE | OPTF_OFFSET | OPTF_SPEC | OPTF_OUTPUT,
     TEST_OFF(metadata), "add metadata", "key=value"},
    {"qscale", OPT_TYPE_FLOAT64, kStreamIO | OPTF_VIDEO | OPTF_EXPERT, TEST_OFF(qscale),
     "use fixed quality scale", "q"},
    {"vpre",
     OPT_TYPE_FUNC,
     OPTF_TAKES_ARG | OPTF_PER_FILE | OPTF_VIDEO | OPTF_INPUT | OPTF_OUTPUT,
     {.func_arg = test_preset_handler},
     "set the video options to the indicated preset",
     "preset"},
    {"fpre",
     OPT_TYPE_FUNC,
     OPTF_TAKES_ARG | OPTF_PER_FILE | OPTF_EXPERT | OPTF_INPUT | OPTF_OUTPUT,
     {.func_arg = test_preset_handler},
     "set options from indicated preset file",
     "filename"},
    {nullptr},
};

} // namespace zm_test

using zm_test::kTestOptions;

// Serves both vpre and fpre; opt is passed on so that the reader can tell a preset name from a
// file path.
inline int test_preset_handler(void *optctx, const char *opt, const char *arg)
{
    auto *o = static_cast<TestFileOptions *>(optctx);
    // Pointers into the caller's struct let a nested preset see the same depth and codec list as
    // the outer one.
    const PresetContext pc{&o->preset_depth, o->group, &o->codec_names, kTestOptions};
    return read_preset(optctx, &pc, opt, arg);
}

// The order fixes the indexes that tests use: groups[0] holds outputs and groups[1] inputs.
// Outputs have no introducing option, so a bare word ends such a group, while i and dec introduce
// the other two.
inline const OptionGroupKind kTestGroups[] = {
    {"output url", nullptr, OPTF_OUTPUT},
    {"input url", "i", OPTF_INPUT},
    {"loopback decoder", "dec", OPTF_DECODER},
};

// Splits the words as if they followed the program name, which takes slot 0. At most 63 words fit.
inline int split(CommandLineSplit *octx, std::initializer_list<const char *> words)
{
    // Static so that pointers into the array stay valid after the return; the next call overwrites
    // it, so results of two calls should not be used side by side.
    static char *argv[64];
    int argc = 0;
    argv[argc++] = const_cast<char *>("zembra");
    for (const char *w : words)
        argv[argc++] = const_cast<char *>(w);
    // The 3 is the number of entries in kTestGroups and has to change with it.
    return split_command_line(octx, argc, argv, kTestOptions, kTestGroups, 3);
}

/*
 * Runs complete command lines through zembra_parse_options in child processes and compares the
 * exit status and standard error with expected text. A ParseRun carries the words, the standard
 * input and optional fake inputs; run_parse turns it into an argv, calls the parser and hands back
 * the outcome. Two parameter tables supply the cases for messages and for existing output files,
 * while RecordingHooks swaps in callbacks that log which step ran and with what options. Tests
 * that call run_in_child themselves must set up standard input first and leave through _exit, as
 * run_parse does.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "tests/tools/test_inputs.h"
#include "tools/cli/cmdutils.h"
#include "tools/options/zembra_opt.h"
#include "util/error.h"
#include "util/hw/hwcontext.h"

namespace {

using zm::test::ChildResult;
using zm::test::run_in_child;
using zm::test::TempDir;

// Output opening as the output files will do it: the overwrite check first.
int open_output_checked(void *, Scheduler *, FileOptions *, const char *url)
{
    // The check's result is handed back unchanged, so a refusal becomes the parser's error and its
    // low byte the exit status of the child. The hook opens no output itself.
    return check_file_overwrite(url);
}

// One parser run as data. Several tests fill it by position, as in {{"-h"}, "", true}, so changing
// the order of the fields changes what those tests mean.
struct ParseRun {
    std::vector<std::string> words;
    std::string stdin_text;
    // Points standard output at standard error, so that whatever the parser prints to either one
    // ends up in ChildResult::err.
    bool stdout_too = false;
    // Borrowed: it has to outlive the run_parse call. Null makes run_parse use an empty set of its
    // own.
    TestInputs *inputs = nullptr;
};

// The exit status the program gives a parse result.
int parse_status(int ret)
{
    // An exit status keeps eight bits, so negative codes wrap: -EINVAL is -22 and becomes 234,
    // -ENOENT is -2 and becomes 254. ERR_EXIT asks for an early stop that is not a failure, hence
    // 0. An error code whose low byte is zero would look like success here.
    return ret == ERR_EXIT ? 0 : ret & 0xFF;
}

// Replaces standard input of the whole calling process, which is why the callers run it inside a
// child. A failed setup leaves with status 125; no test here expects that number, so it shows up
// as a mismatch.
void feed_stdin(const std::string &text)
{
    int fds[2];
    if (pipe(fds))
        _exit(125);
    // Nothing reads the pipe yet, so a text larger than the pipe's capacity would block here for
    // good. Keep the answers short.
    if (write(fds[1], text.data(), text.size()) != ssize_t(text.size()))
        _exit(125);
    // The write end has to be closed before the parser reads. While it stays open, a read past the
    // text would wait instead of reporting end of file, and the NoAnswer case would hang.
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
}

// Runs the whole parse in a child (its settings and terminal stay its own) and reports its
// status and standard error.
ChildResult run_parse(const ParseRun &run)
{
    // The closure refers to the caller's ParseRun, and argv points straight into its strings, so
    // they must stay alive until the child exits. The lambda ends in _exit, so control does not
    // return from it into a copy of the test runner.
    return run_in_child([&] {
        feed_stdin(run.stdin_text);
        if (run.stdout_too)
            dup2(STDERR_FILENO, STDOUT_FILENO);
        std::vector<char *> argv{const_cast<char *>("zembra")};
        for (const std::string &w : run.words)
            argv.push_back(const_cast<char *>(w.c_str()));
        // The closing null follows the C convention for argv and is not counted: "-y out.nut"
        // gives a vector of four entries and an argc of 3.
        argv.push_back(nullptr);
        // Declared out here, not inside the choice below, so that its hooks stay valid during the
        // parser call.
        TestInputs none;
        TranscoderHooks *hooks = run.inputs ? run.inputs->hooks() : none.hooks();
        // Replaces the output hook in whichever set was picked, so the overwrite and same-file
        // cases go through the check even when they bring their own inputs.
        hooks->open_output = open_output_checked;
        int ret = zembra_parse_options(int(argv.size()) - 1, argv.data(), nullptr, hooks);
        // _exit does not flush stdio, so text still held in a buffer would be lost without this
        // call.
        fflush(nullptr);
        _exit(parse_status(ret));
    });
}

// One row of the message table. `err` is compared with the complete captured text, not searched
// for, so one additional line from the parser fails the row. `status` is the low byte produced by
// parse_status.
struct CommandCase {
    const char *name;
    std::vector<std::string> words;
    int status;
    const char *err;
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

// Errors surface at the stage that first needs the word: a missing argument fails while the list
// is split, a bad -loglevel among the global options, and a bad specifier such as -c:va when the
// options of its output file are parsed.
TEST_P(CommandLineTest, StatusAndMessages)
{
    const CommandCase &c = GetParam();
    // With empty standard input, a parser that stopped to ask something would meet end of file and
    // not wait.
    ChildResult r = run_parse({c.words, "", true});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
}

// Messages go from the exact cause outwards to the step that failed. UnrecognizedOption expects 8
// and not 234 because it carries a different error code. In IntegerOutOfRange the value is 2^63,
// one above INT64_MAX, while the printed upper limit is that maximum rounded to a double, so value
// and limit look equal. NoArguments passes the bare program name. The `name` of a row becomes the
// test's name, so it must be unique and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        CommandCase{"NoArguments", {}, 0, ""},
        CommandCase{"MissingArgument",
                    {"-f"},
                    234,
                    "Missing argument for option 'f'.\n"
                    "Error splitting the argument list: Invalid argument\n"},
        CommandCase{"MissingInput",
                    {"-y", "-i"},
                    234,
                    "Missing argument for option 'i'.\n"
                    "Error splitting the argument list: Invalid argument\n"},
        CommandCase{"UnrecognizedOption",
                    {"-frobnicate", "out.nut"},
                    8,
                    "Unrecognized option 'frobnicate'.\n"
                    "Error splitting the argument list: Option not found\n"},
        CommandCase{"TrailingGarbageInSpecifier",
                    {"-c:va", "copy", "out.nut"},
                    234,
                    "Trailing garbage at the end of a stream specifier: va\n"
                    "Error parsing options for output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"InputOptionBeforeOutput",
                    {"-itsoffset", "1", "out.nut"},
                    234,
                    "Option itsoffset (add this offset to the input timestamps) cannot be "
                    "applied to output url out.nut -- you are trying to apply an input option "
                    "to an output file or vice versa. Move this option before the file it "
                    "belongs to.\n"
                    "Error parsing options for output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"OutputOptionBeforeInput",
                    {"-map", "0", "-i", "in.nut"},
                    234,
                    "Option map (set input stream mapping) cannot be applied to input url "
                    "in.nut -- you are trying to apply an input option to an output file or "
                    "vice versa. Move this option before the file it belongs to.\n"
                    "Error parsing options for input file in.nut.\n"
                    "Error opening input files: Invalid argument\n"},
        CommandCase{"BogusLoglevel",
                    {"-loglevel", "bogus"},
                    234,
                    "Invalid loglevel \"bogus\". Possible levels are numbers or:\n"
                    "\"quiet\"\n\"panic\"\n\"fatal\"\n\"error\"\n\"warning\"\n\"info\"\n"
                    "\"verbose\"\n\"debug\"\n\"trace\"\n"
                    "Possible flags are:\n\"repeat\"\n\"level\"\n\"time\"\n\"datetime\"\n"
                    "Failed to set value 'bogus' for option 'loglevel': Invalid argument\n"
                    "Error parsing global options: Invalid argument\n"},
        CommandCase{"BothOverwriteSwitches",
                    {"-y", "-n", "out.nut"},
                    234,
                    "Error, both -y and -n supplied. Exiting.\n"
                    "Error opening output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"StatsPeriodZero",
                    {"-stats_period", "0"},
                    234,
                    "stats_period 0 must be positive.\n"
                    "Failed to set value '0' for option 'stats_period': Invalid argument\n"
                    "Error parsing global options: Invalid argument\n"},
        CommandCase{"StatsPeriodSet",
                    {"-stats_period", "0.25"},
                    0,
                    "zembra stats and -progress period set to 0.25.\n"},
        CommandCase{"BadDuration",
                    {"-t", "1.5x", "out.nut"},
                    234,
                    "Invalid duration for option t: 1.5x\n"
                    "Error parsing options for output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"IntegerOutOfRange",
                    {"-fs", "9223372036854775808", "out.nut"},
                    234,
                    "The value for fs was 9223372036854775808 which is not within "
                    "-9223372036854775808.000000 - 9223372036854775808.000000\n"
                    "Error parsing options for output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"StreamIdWithoutColon",
                    {"-streamid", "12", "out.nut"},
                    234,
                    "Invalid value '12' for option 'streamid', required syntax is "
                    "'index:value'\n"
                    "Failed to set value '12' for option 'streamid': Invalid argument\n"
                    "Error parsing options for output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"UnknownTarget",
                    {"-target", "pal-laserdisc", "out.nut"},
                    234,
                    "Unknown target: laserdisc\n"
                    "Failed to set value 'pal-laserdisc' for option 'target': Invalid "
                    "argument\n"
                    "Error parsing options for output file out.nut.\n"
                    "Error opening output files: Invalid argument\n"},
        CommandCase{"VersionExits", {"-version"}, 0, "zembra version 0.1.0\n"}),
    [](const ::testing::TestParamInfo<CommandCase> &info) { return info.param.name; });

// Pins the start of the help word for word, including column widths and the order of the sections,
// and then looks for one later section. Adding an option to a section covered by `head` means
// changing the text here as well.
TEST(CommandLine, HelpStartsWithUsageAndBasicSections)
{
    ChildResult r = run_parse({{"-h"}, "", true});
    EXPECT_EQ(r.exit_status, 0);
    const std::string head =
        "Universal media converter\n"
        "usage: zembra [options] [[infile options] -i infile]... {[outfile options] "
        "outfile}...\n"
        "Getting help:\n"
        "    -h      -- print basic options\n"
        "    -h long -- print more options\n"
        "    -h full -- print all options (including all format and codec specific options, "
        "very long)\n"
        "    -h type=name -- print all options for the named "
        "decoder/encoder/demuxer/muxer/filter/bsf/protocol\n"
        "    See man zembra for detailed description of the options.\n"
        "\n"
        "Per-stream options can be followed by :<stream_spec> to apply that option to specific "
        "streams only. <stream_spec> can be a stream index, or v/a/s for video/audio/subtitle "
        "(see manual for full syntax).\n"
        "\n"
        "Print help / information / capabilities:\n"
        "-L                  show license\n"
        "-license            show license\n"
        "-h <topic>          show help\n"
        "-version            show version\n"
        "-muxers             show available muxers\n"
        "-demuxers           show available demuxers\n"
        "-devices            show available devices\n"
        "-decoders           show available decoders\n"
        "-encoders           show available encoders\n"
        "-filters            show available filters\n"
        "-pix_fmts           show available pixel formats\n"
        "-layouts            show standard channel layouts\n"
        "-sample_fmts        show available audio sample formats\n"
        "\n"
        "Global options (affect whole program instead of just one file):\n"
        "-v <loglevel>       set the logging level\n"
        "-y                  overwrite output files\n"
        "-n                  never overwrite output files\n"
        "-print_graphs       print the processing graph to standard error\n"
        "-print_graphs_file <filename>  write the processing graph to this file\n"
        "-print_graphs_format <format>  set the output printing format (available formats are: "
        "default, compact, csv, flat, ini, json, xml, mermaid, mermaidhtml)\n"
        "-stats              print the progress report while running\n"
        "\n"
        "Per-file options (input and output):\n"
        "-f <fmt>            force the container format\n";
    // With an offset of 0, substr stops quietly at the end of a shorter string, so help that is
    // cut short shows up as a difference and not as an exception.
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    // The colon and line break make the search find the section heading and not the sentence
    // "Per-stream options can be followed by" near the top. Heading and entry are one search
    // string, so -c has to be the first entry of its section.
    EXPECT_NE(r.err.find("Per-stream options:\n"
                         "-c[:<stream_spec>] <codec>  select encoder/decoder ('copy' to copy "
                         "stream without reencoding)\n"),
              std::string::npos)
        << r.err;
    // Expert entries stay out of the basic help.
    EXPECT_EQ(r.err.find("-loglevel"), std::string::npos);
}

// One row for an output path that already exists. The switches are placed before that path, and
// `answer` is what waits on standard input in case the parser asks.
struct OverwriteCase {
    const char *name;
    std::vector<std::string> switches;
    const char *answer;
    int status;
    const char *err; // "%s" stands for the output path
};

class OverwriteTest : public ::testing::TestWithParam<OverwriteCase> {};

// Fills in the output path, which is not known until the temporary directory exists. This is not
// printf: a lone '%' is copied as it is, and the inserted path is not scanned again. With the path
// /t/o, "File '%s'" becomes "File '/t/o'".
std::string with_path(const char *text, const std::string &path)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        // Looking at p[1] stays inside the text, because p[0] is not the terminator here and p[1]
        // is at worst the terminator itself.
        if (p[0] == '%' && p[1] == 's') {
            out += path;
            // Moves onto the 's', which the loop's own increment then passes.
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

TEST_P(OverwriteTest, ExistingOutput)
{
    const OverwriteCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("out.nut");
    // The temporary stream is destroyed at the end of this statement, so the file is closed and
    // present on disk before the child looks for it.
    std::ofstream(path) << "old";
    ParseRun run;
    run.words = c.switches;
    // The path goes last because options apply to the file that follows them.
    run.words.push_back(path);
    run.stdin_text = c.answer;
    ChildResult r = run_parse(run);
    EXPECT_EQ(r.exit_status, c.status);
    // stdout_too stays false in these runs, so the exact comparison also requires the question to
    // go to standard error.
    EXPECT_EQ(r.err, with_path(c.err, path));
}

// A refusal gives status 1. NoStdin leaves "y\n" waiting and still expects a refusal without a
// question, so -nostdin has to keep the parser from using that answer. NoAnswer makes end of file
// count as no. The refusal text continues on the line of the question because piped input is not
// echoed. ForceOverwrite expects neither question nor message.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"NeverOverwrite",
                      {"-n"},
                      "",
                      1,
                      "File '%s' already exists. Exiting.\n"},
        OverwriteCase{"NoStdin",
                      {"-nostdin"},
                      "y\n",
                      1,
                      "File '%s' already exists. Exiting.\n"},
        OverwriteCase{"AnswerNo",
                      {},
                      "n\n",
                      1,
                      "File '%s' already exists. Overwrite? [y/N] Not overwriting - exiting\n"},
        OverwriteCase{"NoAnswer",
                      {},
                      "",
                      1,
                      "File '%s' already exists. Overwrite? [y/N] Not overwriting - exiting\n"},
        OverwriteCase{"AnswerYes", {}, "yes\n", 0, "File '%s' already exists. Overwrite? [y/N] "},
        OverwriteCase{"ForceOverwrite", {"-y"}, "", 0, ""}),
    [](const ::testing::TestParamInfo<OverwriteCase> &info) { return info.param.name; });

// The input is registered under the plain path and the output is named "file:" plus that path, so
// the comparison has to see through the protocol prefix. Giving -y does not lift the refusal: it
// permits replacing a file, not reading and writing the same one.
TEST(CommandLine, OutputNamedLikeAnInputIsRefused)
{
    TempDir dir;
    const std::string path = dir.file("same.nut");
    TestInputs inputs;
    inputs.add(path, {{0}});
    ChildResult r = run_parse({{"-y", "file:" + path}, "", false, &inputs});
    EXPECT_EQ(r.exit_status, 234);
    EXPECT_EQ(r.err, "Output file:" + path + " same as Input #0 - exiting\n" +
                         "Zembra cannot edit existing files in-place.\n" +
                         "Error opening output file file:" + path + ".\n" +
                         "Error opening output files: Invalid argument\n");
}

TEST(CommandLine, DeviceTypeListingExitsQuietly)
{
    ChildResult r = run_parse({{"-init_hw_device", "list"}, "", true});
    EXPECT_EQ(r.exit_status, 0);
    std::string expected = "Supported hardware device types:\n";
    // Iteration starts and ends at HWDEVICE_TYPE_NONE: passing it asks for the first type, and
    // getting it back means there are no more. Taking the names from the library keeps the
    // expected text in step with the types it knows.
    for (int t = HWDEVICE_TYPE_NONE; (t = hwdevice_iterate_types(t)) != HWDEVICE_TYPE_NONE;)
        expected += std::string(hwdevice_get_type_name(t)) + "\n";
    EXPECT_EQ(r.err, expected + "\n");
}

// Takes the place of the real opening steps and writes one line for each recorded call. The
// callbacks are lambdas without captures, so they find their record through `opaque` and self. The
// object must stay where it is while its hooks are in use, because make stores its address.
struct RecordingHooks {
    std::vector<std::string> calls;
    TestInputs inputs;

    static RecordingHooks *self(void *opaque) { return static_cast<RecordingHooks *>(opaque); }

    // Starts from the hooks of `inputs`, so a member not assigned below keeps the value found
    // there. The recording callbacks return 0, which lets the parser go on to the next step.
    TranscoderHooks make()
    {
        TranscoderHooks h = *inputs.hooks();
        h.opaque = this;
        h.nb_inputs = [](void *) { return 0; };
        h.create_filtergraph = [](void *o, Scheduler *, const char *desc) {
            self(o)->calls.push_back(std::string("graph ") + desc);
            return 0;
        };
        // start_time counts microseconds, so "-ss 2" is recorded as ss=2000000.
        h.open_input = [](void *o, Scheduler *, FileOptions *fo, const char *url) {
            self(o)->calls.push_back(std::string("input ") + url +
                                     " ss=" + std::to_string(fo->start_time));
            return 0;
        };
        // The counts expose options that leaked in from an earlier group.
        h.open_output = [](void *o, Scheduler *, FileOptions *fo, const char *url) {
            self(o)->calls.push_back(std::string("output ") + url +
                                     " maps=" + std::to_string(fo->maps.nb_maps) +
                                     " codecs=" + std::to_string(fo->codec_names.nb_opt));
            return 0;
        };
        h.create_decoder = [](void *o, Scheduler *, FileOptions *, const char *arg) {
            self(o)->calls.push_back(std::string("decoder ") + arg);
            return 0;
        };
        h.bind_filtergraphs = [](void *o, Scheduler *) {
            self(o)->calls.push_back("bind");
            return 0;
        };
        return h;
    }
};

// Options belong to the group that the next file closes: "-ss 2" goes with a.nut, "-c copy" with
// decoder 0:0, "-ss 1" with b.nut, and nothing is left for out.nut. Its codecs=0 therefore shows
// that it did not inherit the copy setting. -zmfgr reaches the same hook as -filter_complex.
TEST(CommandLine, StepsRunInOrderWithFreshRecords)
{
    ChildResult r = run_in_child([] {
        feed_stdin("");
        RecordingHooks rec;
        TranscoderHooks h = rec.make();
        const char *words[] = {"zembra",   "-filter_complex",
                               "nullsrc",  "-zmfgr",
                               "anullsrc", "-ss",
                               "2",        "-i",
                               "a.nut",    "-c",
                               "copy",     "-dec",
                               "0:0",      "-ss",
                               "1",        "-i",
                               "b.nut",    "out.nut",
                               nullptr};
        // 18 counts the words without the closing null, so it has to change together with the
        // array.
        int ret = zembra_parse_options(18, const_cast<char **>(words), nullptr, &h);
        // The record is printed after the parser has returned. A message from the parser itself
        // would come before it and break the exact comparison.
        for (const std::string &c : rec.calls)
            fprintf(stderr, "%s\n", c.c_str());
        _exit(parse_status(ret));
    });
    EXPECT_EQ(r.exit_status, 0);
    // The decoder group closes first but loopback decoders come after the outputs.
    EXPECT_EQ(r.err, "graph nullsrc\ngraph anullsrc\ninput a.nut ss=2000000\n"
                     "input b.nut ss=1000000\noutput out.nut maps=0 codecs=0\n"
                     "decoder 0:0\nbind\n");
}

TEST(CommandLine, FailedOpenNamesTheStep)
{
    ChildResult r = run_in_child([] {
        feed_stdin("");
        // Just the decoder hook is filled in. Binding the filtergraphs comes after the decoders,
        // so the failure here ends the parse before that hook is wanted.
        TranscoderHooks h{};
        h.create_decoder = [](void *, Scheduler *, FileOptions *, const char *) { return -ENOENT; };
        const char *words[] = {"zembra", "-dec", "0:0", nullptr};
        _exit(parse_status(zembra_parse_options(3, const_cast<char **>(words), nullptr, &h)));
    });
    EXPECT_EQ(r.exit_status, 254);
    // The first line names the item that failed, the second the step it belongs to and the text of
    // the error code.
    EXPECT_EQ(r.err, "Error opening decoder file 0:0.\n"
                     "Error creating loopback decoders: No such file or directory\n");
}

// Words from the table and from the specifier and map syntax, in random order and with random
// bytes: nothing crashes, and every failure is an error code.
TEST(CommandLine, HostileCommandLinesNeverCrash)
{
    ChildResult r = run_in_child([] {
        feed_stdin("");
        // Standard output is thrown away, since a random "-h full" may print a great deal.
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        // Options are mixed with values that strain them: "1e400" is too large for a double,
        // "99999999999" needs more than 32 bits, "nan" fails ordinary range comparisons, and
        // "\xff\xfe" is not valid UTF-8. An option that takes an argument may also swallow the
        // option after it.
        const std::vector<std::string> vocabulary = {"-i",
                                                     "-c",
                                                     "-c:v",
                                                     "-c:va",
                                                     "-map",
                                                     "0",
                                                     "0:v?",
                                                     "-0:a",
                                                     "[out]",
                                                     "[x",
                                                     "-target",
                                                     "dvd",
                                                     "ntsc-vcd",
                                                     "-y",
                                                     "-n",
                                                     "-nostdin",
                                                     "-ss",
                                                     "1.5",
                                                     "-t",
                                                     "x",
                                                     "-isync",
                                                     "-1",
                                                     "-b",
                                                     "-ab",
                                                     "-qscale",
                                                     "-qscale:a",
                                                     "-profile",
                                                     "-streamid",
                                                     "0:1",
                                                     "1234567890:12",
                                                     "-timestamp",
                                                     "now",
                                                     "-timecode",
                                                     "00:00:00:00",
                                                     "-vtag",
                                                     "-vcodec",
                                                     "-frames:v",
                                                     "-filter_complex",
                                                     "-loglevel",
                                                     "quiet",
                                                     "-stats_period",
                                                     "-abort_on",
                                                     "empty_output",
                                                     "-cpuflags",
                                                     "+neon",
                                                     "-cpucount",
                                                     "-2",
                                                     "-dec",
                                                     "--",
                                                     "-",
                                                     "-fpre",
                                                     "/nonexistent",
                                                     "-/filter_complex",
                                                     "-metadata:s:0",
                                                     "k=v",
                                                     "-disposition:a:0",
                                                     "-noy",
                                                     "-noaccurate_seek",
                                                     "-apre",
                                                     "x",
                                                     "-attach",
                                                     "-h",
                                                     "full",
                                                     "-s",
                                                     "-r",
                                                     "-fs",
                                                     "1e400",
                                                     "-max_error_rate",
                                                     "nan",
                                                     "-map_chapters",
                                                     "99999999999",
                                                     ":",
                                                     "?",
                                                     "%",
                                                     "\\",
                                                     "'",
                                                     "\xff\xfe",
                                                     "-m:",
                                                     "out.nut"};
        // A fixed seed repeats the same rounds with the same C library, so a failure can be
        // replayed. Editing the vocabulary or adding a rand call changes the rounds that follow.
        std::srand(12345);
        TestInputs inputs;
        inputs.add("a.nut", {{0}, {1}, {3}});
        // The rounds share one process, so a setting left behind by one round can influence the
        // next.
        for (int round = 0; round < 300; round++) {
            std::vector<std::string> words{"zembra"};
            // Gives 0 to 7 words, so the bare program name is tried too.
            int n = std::rand() % 8;
            for (int i = 0; i < n; i++) {
                std::string w = vocabulary[size_t(std::rand()) % vocabulary.size()];
                // About one word in ten gets an extra byte from 1 to 255. Zero is left out because
                // it would end the C string and hide itself.
                if (std::rand() % 10 == 0)
                    w += char(std::rand() % 255 + 1);
                words.push_back(w);
            }
            // Pointers are taken once the list is complete: a push_back can move the strings and
            // leave earlier pointers dangling.
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            int ret = zembra_parse_options(int(words.size()), argv.data(), nullptr, inputs.hooks());
            // Success and negative codes are both acceptable. A positive result breaks the
            // parser's contract and is given its own status, 3.
            if (ret > 0)
                _exit(3);
        }
        _exit(0);
    });
    // A crash is reported as a signal. Exit status 0 then means that the 300 rounds ran to the
    // end.
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_status, 0);
}

} // namespace

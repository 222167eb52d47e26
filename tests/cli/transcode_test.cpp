// Decode, filter and encode through the real binary: encoder choice, simple graphs, frame-rate
// control and the output window, on inputs the tests generate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

// The tests here run the real binary on a short generated pattern or on WAV and SRT files built in
// memory, then compare the resulting files and messages with exact expectations. Pictures are read
// back through `parse_y4m`, and PCM is found behind the "data" chunk of a WAV file. Failing
// command lines are listed as tables and go through `expect_failures`. Each test, or each table
// case that writes files, works in its own temporary directory, so no output is shared between
// them. Frame counts and offsets below rest on this pattern giving 25 frames in one second at
// 64x48.
constexpr const char *kPattern = "testpattern=size=64x48:rate=25:duration=1";
// One 4:2:0 picture: 64 * 48 = 3072 luma bytes plus two chroma planes of 768 bytes each, 4608 in
// all. It must follow the size in `kPattern`.
constexpr size_t kFrameBytes = 64 * 48 * 3 / 2;

// Scripted runs: no banner, no keys, outputs overwritten.
ChildResult zembra(const Args &args)
{
    return zm::test::run_zembra_batch(args);
}

// A parsed file: the header is the first line without its newline, and each frame holds picture
// bytes only, without the "FRAME" line.
struct Y4m {
    std::string header;
    std::vector<std::string> frames;
};

// Splits a 4:2:0 Y4M file into pictures. Nothing is reported on bad input: without a first newline
// the result is empty, and at the first thing that is not a "FRAME" line the pictures read so far
// are returned. Callers therefore check the frame count before they index.
Y4m parse_y4m(const std::string &bytes)
{
    Y4m y;
    size_t pos = bytes.find('\n');
    if (pos == std::string::npos)
        return y;
    y.header = bytes.substr(0, pos);
    pos++;
    while (pos < bytes.size()) {
        size_t eol = bytes.find('\n', pos);
        // Only the first five bytes are compared, so parameters after "FRAME" are accepted and
        // skipped up to the newline.
        if (eol == std::string::npos || bytes.compare(pos, 5, "FRAME") != 0)
            break;
        size_t start = eol + 1;
        // The header must carry both fields, each after a space. `std::stoul` stops at the first
        // non-digit, so "64 H48 F25:1" reads as 64.
        size_t w = y.header.find(" W"), h = y.header.find(" H");
        size_t n = std::stoul(y.header.substr(w + 2)) * std::stoul(y.header.substr(h + 2)) * 3 / 2;
        // `substr` stops at the end of the data, so a picture cut short is still stored and
        // counted, only smaller. A comparison of its bytes shows the difference, a count alone
        // does not.
        y.frames.push_back(bytes.substr(start, n));
        pos = start + n;
    }
    return y;
}

// Appends the low `bytes` bytes of `v`, least significant first: 0x1234 with 2 gives 34 12.
// `bytes` may be at most 4, because a shift by 32 or more is undefined for this type.
void put_le(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s += char(v >> (8 * i));
}

// A 32-bit PCM WAV file of `samples` stereo samples, each value telling its position.
std::string wav32(int rate, int samples)
{
    // The lowest byte of every value is zero, as it is in both constants, so cutting to 24 bits
    // loses nothing. Value 1 is 0x01132500, stored as 00 25 13 01. The sum wraps as unsigned
    // arithmetic, yet values stay distinct for the first 2^24 positions, so a shifted or swapped
    // sample shows up.
    std::string data;
    for (int i = 0; i < samples * 2; i++)
        put_le(data, uint32_t(i) * 0x01020300u + 0x00112200u, 4);
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of the format chunk
    // and 8 of the data chunk header make 36. The samples thus start at byte 44, which the tests
    // use to cut them out.
    put_le(s, uint32_t(36 + data.size()), 4);
    s += "WAVEfmt ";
    put_le(s, 16, 4);
    // Format fields in their fixed order: tag 1 for integer PCM, 2 channels, the rate, bytes per
    // second, 8 bytes per stereo sample, 32 bits per value.
    put_le(s, 1, 2);
    put_le(s, 2, 2);
    put_le(s, uint32_t(rate), 4);
    put_le(s, uint32_t(rate * 8), 4);
    put_le(s, 8, 2);
    put_le(s, 32, 2);
    s += "data";
    put_le(s, uint32_t(data.size()), 4);
    return s + data;
}

// One command line that must fail, with a piece of text that standard error must contain.
struct FailureCase {
    Args args; // after the pattern input
    const char *message;
};

// Runs each case on the pattern input and expects a non-zero status with the case's message. The
// array is taken by reference so that its length is deduced.
template <size_t N>
void expect_failures(const FailureCase (&cases)[N])
{
    for (const FailureCase &c : cases) {
        TempDir dir;
        Args args = {"-f", "graph", "-i", kPattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The output comes last, so output options at the end of a case apply to this file.
        args.push_back(dir.file("out.y4m"));
        ChildResult r = zembra(args);
        // These checks do not stop the loop, so one wrong case still lets the later ones run.
        EXPECT_NE(r.exit_status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Transcode, GeneratedPatternEncodesToY4m)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, dir.file("out.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Stream #0:0 -> #0:0 (rawvideo (native) -> rawvideo (native))"),
              std::string::npos)
        << r.err;
    Y4m y = parse_y4m(read_file(dir.file("out.y4m")));
    EXPECT_EQ(y.header.rfind("YUV4MPEG2 W64 H48 F25:1", 0), 0u) << y.header;
    // This has to be fatal, because the loop at the end indexes 25 frames.
    ASSERT_EQ(y.frames.size(), 25u);

    // The same frames as the source copied out: the "null" graph and the encoder keep them.
    r = zembra({"-f", "graph", "-i", kPattern, "-c", "copy", "-f", "rawvideo",
                dir.file("copy.yuv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string raw = read_file(dir.file("copy.yuv"));
    ASSERT_EQ(raw.size(), 25 * kFrameBytes);
    for (size_t i = 0; i < 25; i++)
        EXPECT_EQ(y.frames[i], raw.substr(i * kFrameBytes, kFrameBytes)) << "frame " << i;
}

TEST(Transcode, VideoFiltersShapeTheOutput)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-vf", "crop=32:24", dir.file("c.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    Y4m cropped = parse_y4m(read_file(dir.file("c.y4m")));
    // The space after "H24" keeps a longer number such as H240 from matching.
    EXPECT_EQ(cropped.header.rfind("YUV4MPEG2 W32 H24 ", 0), 0u) << cropped.header;
    EXPECT_EQ(cropped.frames.size(), 25u);

    // Flipping twice gives the picture back; once does not.
    r = zembra({"-f", "graph", "-i", kPattern, dir.file("plain.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-f", "graph", "-i", kPattern, "-vf", "hflip", dir.file("h.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-f", "graph", "-i", kPattern, "-vf", "hflip,hflip", dir.file("hh.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string plain = read_file(dir.file("plain.y4m"));
    // This shows that the filter really changes the picture; without it, a flip that did nothing
    // would also pass the double-flip check.
    EXPECT_NE(read_file(dir.file("h.y4m")), plain);
    EXPECT_EQ(read_file(dir.file("hh.y4m")), plain);
}

TEST(Transcode, FrameRateControlCountsDuplicatesAndDrops)
{
    struct Case {
        const char *rate;
        const char *mode; // null: automatic
        size_t frames;
        const char *counters;
    };
    // Constant rate: doubling copies every frame once; 25 -> 10 keeps a frame whenever the
    // output falls more than 1.1 frames behind, so the tail carries two more.
    const Case cases[] = {
        {"50", nullptr, 50, "dup=25 drop=0"},
        {"10", nullptr, 12, "dup=0 drop=13"},
        {"50", "cfr", 50, "dup=25 drop=0"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Args args = {"-f", "graph", "-i", kPattern, "-r", c.rate};
        // With a null mode the option is left out altogether, and no string is built from the null
        // pointer.
        if (c.mode)
            args.insert(args.end(), {"-fps_mode", c.mode});
        args.push_back(dir.file("out.y4m"));
        ChildResult r = zembra(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        Y4m y = parse_y4m(read_file(dir.file("out.y4m")));
        EXPECT_EQ(y.frames.size(), c.frames) << c.rate;
        EXPECT_NE(y.header.find(std::string(" F") + c.rate + ":1"), std::string::npos)
            << y.header;
        EXPECT_NE(r.err.find(c.counters), std::string::npos) << c.rate << "\n" << r.err;
    }

    TempDir dir;
    // A fixed rate and a variable-rate mode exclude each other, so the run must be refused.
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-r", "50", "-fps_mode", "vfr",
                            dir.file("x.y4m")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("One of -r/-fpsmax was specified together a non-CFR -vsync/-fps_mode. "
                         "This is contradictory."),
              std::string::npos)
        << r.err;
}

TEST(Transcode, OutputWindowCutsEncodedFrames)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, dir.file("all.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    Y4m all = parse_y4m(read_file(dir.file("all.y4m")));
    ASSERT_EQ(all.frames.size(), 25u);

    // Placed after the input, the options cut the output. At 25 frames a second 0.2 s is 5 frames
    // and 0.4 s is 10, so frames 5 to 14 remain.
    r = zembra({"-f", "graph", "-i", kPattern, "-ss", "0.2", "-t", "0.4", dir.file("w.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    Y4m w = parse_y4m(read_file(dir.file("w.y4m")));
    ASSERT_EQ(w.frames.size(), 10u);
    for (size_t i = 0; i < w.frames.size(); i++)
        EXPECT_EQ(w.frames[i], all.frames[i + 5]) << "frame " << i;
}

TEST(Transcode, InputWindowIsFrameAndSampleExact)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, dir.file("all.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The same window as input options, now on a file made beforehand, must select the same ten
    // frames.
    r = zembra({"-ss", "0.2", "-t", "0.4", "-i", dir.file("all.y4m"), dir.file("w.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    Y4m all = parse_y4m(read_file(dir.file("all.y4m")));
    Y4m w = parse_y4m(read_file(dir.file("w.y4m")));
    ASSERT_EQ(w.frames.size(), 10u);
    for (size_t i = 0; i < w.frames.size(); i++)
        EXPECT_EQ(w.frames[i], all.frames[i + 5]) << "frame " << i;

    // 0.1 s into an 8 kHz tone, 0.2 s long: samples 800 to 2399.
    write_file(dir.file("in.wav"), wav32(8000, 8000));
    r = zembra({"-ss", "0.1", "-t", "0.2", "-i", dir.file("in.wav"), "-c:a", "pcm_s32le",
                dir.file("cut.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string cut = read_file(dir.file("cut.wav"));
    // The chunk is searched for rather than assumed at byte 44, since a muxer may write other
    // chunks before it. Its id and size take 8 bytes, and comparing to the end of the file also
    // shows that nothing follows the samples.
    const size_t data = cut.find("data");
    ASSERT_NE(data, std::string::npos);
    // A stereo sample is 8 bytes here, so the expected part starts 800 * 8 bytes after the 44-byte
    // header and is 1600 * 8 bytes long.
    EXPECT_EQ(cut.substr(data + 8), wav32(8000, 8000).substr(44 + 800 * 8, 1600 * 8));
}

TEST(Transcode, EncoderStatisticsFiles)
{
    TempDir dir;
    // 0.2 s at 25 frames a second gives 5 frames, numbered from 0 and 0.04 s apart, hence five
    // lines in each file.
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-t", "0.2", "-stats_enc_pre",
                            dir.file("pre.txt"), "-stats_enc_pre_fmt", "{fidx}:{sidx} {n} {t}",
                            "-stats_enc_post", dir.file("post.txt"), "-stats_enc_post_fmt",
                            "{n} {size} {key}", dir.file("out.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("pre.txt")), "0:0 0 0\n0:0 1 0.04\n0:0 2 0.08\n0:0 3 0.12\n0:0 4 0.16\n");
    // Raw pictures all have the same size and are all key frames, so each line is the frame number
    // followed by "4608 K".
    const std::string line = std::to_string(kFrameBytes) + " K\n";
    EXPECT_EQ(read_file(dir.file("post.txt")),
              "0 " + line + "1 " + line + "2 " + line + "3 " + line + "4 " + line);

    // A sample count is accepted only in the statistics taken before encoding, so asking for it
    // afterwards must fail the run.
    r = zembra({"-f", "graph", "-i", kPattern, "-stats_enc_post", dir.file("bad.txt"),
                "-stats_enc_post_fmt", "{samp}", dir.file("bad.y4m")});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("Format directive 'samp' may only be used pre-encoding"),
              std::string::npos)
        << r.err;
}

// Returns what a shell command prints on standard output. It is empty when the command cannot be
// started, and the exit status is not looked at. Lines longer than the buffer arrive in pieces and
// are joined again.
std::string command_output(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

TEST(Transcode, MediainfoReadsTheConvertedFiles)
{
    if (std::system("command -v mediainfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mediainfo is not installed; peer check skipped";
    TempDir dir;
    write_file(dir.file("in.wav"), wav32(8000, 4000));
    ChildResult r = zembra({"-i", dir.file("in.wav"), "-c:a", "pcm_s24le", dir.file("out.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The single quotes keep the shell from ending the command at the semicolon in the template.
    // 4000 samples at 8000 Hz last 500 ms, the last number expected.
    EXPECT_EQ(command_output("mediainfo '--Inform=Audio;%BitDepth% %SamplingRate% %Channels% "
                             "%Duration%' " +
                             dir.file("out.wav")),
              "24 8000 2 500\n");
}

TEST(Transcode, SubtitlesAreReencoded)
{
    TempDir dir;
    // The comparison is byte for byte, so the input already has the form the encoder writes,
    // including the numbering from 1 and the blank line after each entry.
    const std::string srt = "1\n00:00:00,500 --> 00:00:01,000\nHello\n\n"
                            "2\n00:00:01,500 --> 00:00:02,000\nWorld\n\n";
    write_file(dir.file("in.srt"), srt);
    ChildResult r = zembra({"-i", dir.file("in.srt"), dir.file("out.srt")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("(subrip (native) -> subrip (native))"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("out.srt")), srt);
}

TEST(Transcode, PcmSampleFormatConversion)
{
    TempDir dir;
    const int samples = 1000;
    write_file(dir.file("in.wav"), wav32(8000, samples));
    ChildResult r =
        zembra({"-i", dir.file("in.wav"), "-af", "anull", "-c:a", "pcm_s24le", dir.file("out.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string out = read_file(dir.file("out.wav"));
    const size_t fmt = out.find("fmt ");
    const size_t data = out.find("data");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    // After the 8-byte chunk header, the bit depth lies 14 bytes into the format data: 2 + 2 + 4 +
    // 4 + 2 for the fields before it. Its low byte is enough for 24.
    EXPECT_EQ(uint8_t(out[fmt + 8 + 14]), 24u) << "bits per sample";
    const std::string pcm = out.substr(data + 8);
    ASSERT_EQ(pcm.size(), size_t(samples) * 2 * 3);
    // Each 24-bit sample is the top three bytes of the 32-bit one.
    const std::string in = wav32(8000, samples).substr(44);
    // Little-endian order puts the dropped low byte first, so the comparison starts at offset 1 of
    // each four. The fatal check stops at the first mismatch instead of reporting up to 2000.
    for (size_t i = 0; i < size_t(samples) * 2; i++)
        ASSERT_EQ(pcm.substr(i * 3, 3), in.substr(i * 4 + 1, 3)) << "sample " << i;
}

// An encoder that takes one frame size only (Opus: 20 ms) gets its frames cut to that size by
// the encoders' sync queue, whatever size the graph makes.
TEST(Transcode, FixedFrameSizeEncoderGetsWholeFrames)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", "sine=frequency=440:duration=1:sample_rate=48000",
                            "-c:a", "libopus", dir.file("out.mkv")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-i", dir.file("out.mkv"), "-f", "s16le", "-ac", "1", dir.file("back.raw")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // One second of 16-bit mono at 48 kHz is 96000 bytes. Opus is lossy, so only the length is
    // checked, and as a lower bound.
    EXPECT_GE(read_file(dir.file("back.raw")).size(), size_t(48000) * 2);
}

// Stream analysis decodes with a decoder that may be probed when the first one for the codec is
// a hardware one, so an H.264 file's summary has its pixel format.
TEST(Transcode, EncodedH264IsAnalysedWithASoftwareDecoder)
{
    TempDir dir;
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, "-c:v", "libx264", dir.file("out.mp4")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // No output is named, so the exit status is not checked, only the input summary on standard
    // error.
    r = zembra({"-i", dir.file("out.mp4")});
    EXPECT_NE(r.err.find("Video: h264 (avc1 / 0x31637661), yuv420p, 64x48"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Could not find codec parameters"), std::string::npos) << r.err;
}

TEST(Transcode, BadGraphsAndEncodersFail)
{
    // An unknown encoder and an audio encoder asked for on a video stream end in the same general
    // message.
    const FailureCase cases[] = {
        {{"-vf", "nosuchfilter"}, "No such filter: 'nosuchfilter'"},
        {{"-vf", "split"},
         "Simple filtergraph 'split' was expected to have exactly 1 input and 1 output. However, "
         "it had 1 input(s) and 2 output(s). Please adjust, or use a complex filtergraph "
         "(-filter_complex) instead."},
        {{"-vf", "anull"},
         "Filtergraph has a audio output, cannot connect it to video output stream"},
        {{"-c:v", "nosuchencoder"}, "Error selecting an encoder"},
        {{"-c:v", "pcm_s16le"}, "Error selecting an encoder"},
        {{"-vf", "null", "-c", "copy"},
         "Filtergraph 'null' was specified, but codec copy was selected. Filtering and "
         "streamcopy cannot be used together."},
    };
    expect_failures(cases);
}

TEST(Transcode, ComplexGraphFeedsSeveralOutputs)
{
    TempDir dir;
    // Simple graphs make the two reference files; each complex graph below must produce exactly
    // the same bytes.
    ChildResult r = zembra({"-f", "graph", "-i", kPattern, dir.file("plain.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = zembra({"-f", "graph", "-i", kPattern, "-vf", "hflip", dir.file("flip.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    // Each `-map` belongs to the file named after it: the untouched branch goes to output 0 and
    // the flipped one to output 1.
    r = zembra({"-f", "graph", "-i", kPattern, "-filter_complex", "[0:v]split[a][b];[b]hflip[c]",
                "-map", "[a]", dir.file("a.y4m"), "-map", "[c]", dir.file("c.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("-> Stream #1:0 (rawvideo)"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("a.y4m")), read_file(dir.file("plain.y4m")));
    EXPECT_EQ(read_file(dir.file("c.y4m")), read_file(dir.file("flip.y4m")));

    // An unlabeled output becomes the file's stream; an unlabeled input takes the first
    // unused stream of its type.
    r = zembra({"-f", "graph", "-i", kPattern, "-filter_complex", "hflip", dir.file("u.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("u.y4m")), read_file(dir.file("flip.y4m")));

    // A loopback decoder feeds a graph with what the first output's encoder made.
    r = zembra({"-f", "graph", "-i", kPattern, dir.file("first.y4m"), "-dec", "0:0",
                "-filter_complex", "[dec:0]hflip[o]", "-map", "[o]", dir.file("loop.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("loop.y4m")), read_file(dir.file("flip.y4m")));
}

TEST(Transcode, ComplexGraphBindingErrors)
{
    // The pattern is the sole input and has only video, so file index 3 and an audio specifier
    // cannot match, and without a `-dec` option no decoder index exists.
    const FailureCase cases[] = {
        {{"-filter_complex", "split[a][b]", "-map", "[a]"},
         "Filter 'vo1' has output 1 (b) unconnected"},
        {{"-filter_complex", "null[a]", "-map", "[zz]"},
         "Output with label 'zz' does not exist in any defined filter graph, or was already used "
         "elsewhere."},
        {{"-filter_complex", "[dec:3]null"},
         "Invalid decoder index 3 in filtergraph description [dec:3]null"},
        {{"-filter_complex", "[3:v]null"},
         "Invalid file index 3 in filtergraph description [3:v]null."},
        {{"-filter_complex", "[0:a]anull[x]", "-map", "[x]", "-f", "wav"},
         "Stream specifier 'a' in filtergraph description [0:a]anull[x] matches no streams."},
        {{"-filter_complex", "null", "-c", "copy"},
         "Streamcopy requested for output stream fed from a complex filtergraph. Filtering and "
         "streamcopy cannot be used together."},
        {{"-filter_complex", "null[a]", "-map", "[a]", "-vf", "null"},
         "Filtergraph 'null' was specified for a stream fed from a complex filtergraph. Simple "
         "and complex filtering cannot be used together for the same stream."},
    };
    expect_failures(cases);
}

} // namespace

// Filtergraphs through the real binary: graphs feeding graphs and their binding errors,
// branches whose consumers stop early, and graph texts and option values read from files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::read_file;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

// Runs filter graphs through the binary and, where pictures matter, compares them byte for byte
// with files made by a simpler command, so no expected picture data is stored here. The zembra
// helper puts the 25-frame test pattern in front as input 0; tests that need other inputs, input
// options or a terminal call the runners directly. Pictures are written as y4m, whose frames have
// a fixed size for a given format and can be counted and cut by arithmetic. Failing runs are
// checked by their exit status together with a piece of stderr, because several errors share one
// status.
constexpr const char *kPattern = "testpattern=size=64x48:rate=25:duration=1";
// Negative error codes in the exit status's eight bits.
constexpr int kStatusEinval = 234;
// 256 - 5, just as EINVAL's 234 is 256 - 22.
constexpr int kStatusEio = 251;
// Not an errno value, which would give 256 - 8 = 248; the runs that end with it report "Option not
// found".
constexpr int kStatusOptionNotFound = 8;

// The pattern is inserted before everything else, so a further -i in args becomes input 1, and
// options placed in args cannot apply to the pattern. The copy of args is what gets changed.
ChildResult zembra(Args args)
{
    args.insert(args.begin(), {"-f", "graph", "-i", kPattern});
    return zm::test::run_zembra_batch(args);
}

// Frames of a 64x48 4:2:0 y4m file, -1 when the file is not made of whole ones.
long count_frames(const std::string &y4m)
{
    // 4:2:0 has one full luma plane and two chroma planes of a quarter each: 3072 + 2 * 768 = 4608
    // bytes, 4614 with the marker.
    constexpr size_t kFrame = 6 + 64 * 48 * 3 / 2; // "FRAME\n" and the picture
    const size_t header = y4m.find('\n');
    // The extra 1 is the newline that ends the header. A cut-off picture or one of another size
    // leaves a remainder and gives -1, while a header with nothing after it counts as 0 frames.
    if (header == std::string::npos || (y4m.size() - header - 1) % kFrame)
        return -1;
    return long((y4m.size() - header - 1) / kFrame);
}

// The reference pictures: the pattern as it is and flipped by a simple graph.
struct References {
    TempDir dir;
    std::string plain, flipped;
    References()
    {
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(zembra({dir.file("plain.y4m")}).exit_status, 0);
        EXPECT_EQ(zembra({"-vf", "hflip", dir.file("flip.y4m")}).exit_status, 0);
        plain = read_file(dir.file("plain.y4m"));
        flipped = read_file(dir.file("flip.y4m"));
    }
};

TEST(ComplexGraph, OutputOfOneGraphFeedsAnother)
{
    References ref;
    TempDir dir;
    // split makes two copies of the pattern: [a] goes straight to a file and [b] passes through
    // the second graph. Checking both files shows that the branches are not mixed up. The verbose
    // level is for the binding message below.
    ChildResult r = zembra({"-v", "verbose", "-filter_complex", "[0:v]split[a][b]",
                            "-filter_complex", "[b]hflip[c]", "-map", "[a]", dir.file("a.y4m"),
                            "-map", "[c]", dir.file("c.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 0:1 means graph 0, output 1: outputs count from 0 in the order written, so [b] is the second
    // one of split.
    EXPECT_NE(r.err.find("Binding input with label 'b' to filtergraph output 0:1"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.file("a.y4m")), ref.plain);
    EXPECT_EQ(read_file(dir.file("c.y4m")), ref.flipped);

    // An unlabeled input of a later graph takes the output nobody mapped.
    r = zembra({"-v", "verbose", "-filter_complex", "[0:v]split[a][b]", "-filter_complex",
                "hflip", dir.file("u.y4m"), "-map", "[b]", dir.file("b.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Here -map claims [b], which leaves output 0:0, labeled a, for hflip. Therefore u.y4m holds
    // the flipped picture and b.y4m the plain one.
    EXPECT_NE(r.err.find("Binding unlabeled filtergraph input to filtergraph output 0:0"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.file("u.y4m")), ref.flipped);
    EXPECT_EQ(read_file(dir.file("b.y4m")), ref.plain);
}

TEST(ComplexGraph, BranchWhoseConsumerStopsEarlyDoesNotStallTheOthers)
{
    TempDir dir;
    // The limit stands before a.y4m and applies to that output alone. After its third frame split
    // has a branch nobody reads, and it must still deliver all 25 frames to the other one.
    ChildResult r = zembra({"-filter_complex", "[0:v]split[a][b]", "-map", "[a]", "-frames:v",
                            "3", dir.file("a.y4m"), "-map", "[b]", dir.file("b.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(count_frames(read_file(dir.file("a.y4m"))), 3);
    EXPECT_EQ(count_frames(read_file(dir.file("b.y4m"))), 25);

    // The same when the early stop is a muxer that refuses its header behind a second graph.
    r = zembra({"-filter_complex", "[0:v]split[a][b]", "-filter_complex", "hflip", "-map", "[b]",
                dir.file("two.y4m")});
    // two.y4m is given both the mapped [b] and the output of hflip, so it has two video streams,
    // which the y4m muxer refuses. Both graphs then have to end although nothing takes their
    // frames.
    EXPECT_EQ(r.exit_status, kStatusEinval) << r.err;
    EXPECT_NE(r.err.find("yuv4mpegpipe muxer does not support more than one stream of type video"),
              std::string::npos)
        << r.err;
}

TEST(ComplexGraph, LinkErrorsStopBeforeTheRun)
{
    // The exit status is the same for all cases, so the message tells which check refused the
    // graphs. In the first, each graph waits for the other's output, [y] and [x]. The two cases
    // with nut use it because it accepts several video streams, so that only the double use of [a]
    // can be at fault.
    struct Case {
        Args args;
        const char *message;
    } const cases[] = {
        {{"-filter_complex", "[0:v][y]overlay[x]", "-filter_complex", "[x]split[y][o]", "-map",
          "[o]"},
         "Transcoding graph has a cycle"},
        {{"-filter_complex", "[0:v]split[a][b]", "-filter_complex", "[a]null[o]", "-map", "[o]"},
         "Filter 'vo1' has output 1 (b) unconnected"},
        {{"-filter_complex", "[0:v]null[a]", "-filter_complex", "[a]null[o1]", "-filter_complex",
          "[a]null[o2]", "-map", "[o1]", "-map", "[o2]", "-f", "nut", "-c:v", "rawvideo"},
         "Filtergraph output with label 'a' is already used elsewhere; an output feeds one input "
         "only."},
        {{"-filter_complex", "[0:v]null[a]", "-filter_complex", "[a]null[o]", "-map", "[o]",
          "-map", "[a]", "-f", "nut", "-c:v", "rawvideo"},
         "Filtergraph output with label 'a' is already used elsewhere; an output feeds one input "
         "only."},
        {{"-filter_complex", "[0:v]null[a]", "-filter_complex", "[a]anull[o]", "-map", "[o]",
          "-f", "wav"},
         "Tried to connect video output to audio input"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Args args = c.args;
        // Output options apply to the file name after them, so the name has to come last; a -f in
        // the case overrides the format that .y4m suggests.
        args.push_back(dir.file("out.y4m"));
        ChildResult r = zembra(args);
        EXPECT_EQ(r.exit_status, kStatusEinval) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(FilterGraphText, OptionValuesAndGraphsFromFiles)
{
    References ref;
    TempDir dir;
    ChildResult r = zembra({"-vf", "crop=32:24", dir.file("direct.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    write_file(dir.file("w.txt"), "32");
    // A slash before an option's name makes its value the name of a file to read. With 32 in w.txt
    // this is the same graph as crop=32:24, and the pictures must be identical.
    r = zembra({"-vf", "crop=/w=" + dir.file("w.txt") + ":h=24", dir.file("file.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("file.y4m")), read_file(dir.file("direct.y4m")));

    // The whole graph text from a file, and -zmfgr as the other name of -filter_complex.
    write_file(dir.file("graph.txt"), "[0:v]hflip[o]");
    // The command line has the same slash form: the option's value is read from the named file.
    r = zembra({"-/filter_complex", dir.file("graph.txt"), "-map", "[o]", dir.file("g.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("g.y4m")), ref.flipped);
    r = zembra({"-zmfgr", "[0:v]hflip[o]", "-map", "[o]", dir.file("z.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("z.y4m")), ref.flipped);
}

TEST(FilterGraphText, BadOptionFilesFail)
{
    TempDir dir;
    write_file(dir.file("w.txt"), "32");
    // This file is never written. Loading an option from it ends with the EIO status and not with
    // the 254 of a missing input file.
    const std::string missing = dir.file("missing.txt");
    // The cases separate a value file that cannot be read, a readable file for an option the
    // filter lacks, and such an option with a plain value. For the second, the message keeps the
    // slash in the option's name.
    struct Case {
        std::string graph;
        int status;
        std::string message;
    } const cases[] = {
        {"crop=/w=" + missing, kStatusEio,
         "Error loading value for option 'w' from file '" + missing + "'"},
        {"crop=/zz=" + dir.file("w.txt"), kStatusOptionNotFound,
         "Error applying option '/zz' to filter 'crop': Option not found"},
        {"crop=zz=3", kStatusOptionNotFound,
         "Error applying option 'zz' to filter 'crop': Option not found"},
    };
    for (const Case &c : cases) {
        ChildResult r = zembra({"-vf", c.graph, dir.file("out.y4m")});
        EXPECT_EQ(r.exit_status, c.status) << c.graph << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The frames of a 64x48 y4m file (header dropped).
std::vector<std::string> y4m_frames(const std::string &y4m)
{
    constexpr size_t kFrame = 6 + 64 * 48 * 3 / 2;
    std::vector<std::string> frames;
    // Starts behind the header line, and each piece keeps its "FRAME\n" marker. An incomplete
    // piece at the end is left out and not reported; count_frames is the one that answers -1 for
    // it.
    for (size_t pos = y4m.find('\n') + 1; pos + kFrame <= y4m.size(); pos += kFrame)
        frames.push_back(y4m.substr(pos, kFrame));
    return frames;
}

TEST(FilterGraphReconfigure, SizeChangeMidStreamRebuildsTheGraph)
{
    // Two H.264 sequences of different sizes one after the other: the decoder's frames change
    // size where the second begins.
    TempDir dir;
    for (const char *size : {"64x48", "32x24"}) {
        // Calls the runner directly, because the zembra helper would put the 64x48 pattern in
        // front for both sizes.
        ChildResult r = zm::test::run_zembra_batch(
            {"-f", "graph", "-i", std::string("testpattern=size=") + size + ":rate=25:duration=1",
             "-c:v", "libx264", dir.file(std::string(size) + ".h264")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    // An H.264 elementary stream has no file header or index, so appending the bytes gives one
    // stream of 25 large and then 25 small pictures.
    write_file(dir.file("both.h264"),
               read_file(dir.file("64x48.h264")) + read_file(dir.file("32x24.h264")));
    // The first element of args must be the input's name: -i goes before it and the output's name
    // after the rest, so the options in between belong to the output.
    auto decode = [&](Args args, const std::string &out) {
        args.insert(args.begin(), "-i");
        args.push_back(dir.file(out));
        return zm::test::run_zembra_batch(args);
    };
    ASSERT_EQ(decode({dir.file("64x48.h264")}, "first.y4m").exit_status, 0);
    // Scaled here by an explicit filter to the size that the joined run has to reach by itself, so
    // that the two can be compared byte for byte.
    ASSERT_EQ(decode({dir.file("32x24.h264"), "-vf", "scale=64:48"}, "second.y4m").exit_status, 0);

    // The encoder keeps the size it opened with: the rebuilt graph scales to it.
    ChildResult r = decode({dir.file("both.h264")}, "both.y4m");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Reconfiguring filter graph because video parameters changed to "
                         "yuv420p(tv, unknown), 32x24, unspecified alpha"),
              std::string::npos)
        << r.err;
    // The old graph ends where its last frame did.
    EXPECT_EQ(r.err.find("EOF timestamp not reliable"), std::string::npos) << r.err;
    const std::string both = read_file(dir.file("both.y4m"));
    // A y4m file states its size once, in the header, so pictures of the second sequence must be
    // brought to this size to fit in.
    EXPECT_EQ(both.rfind("YUV4MPEG2 W64 H48 ", 0), 0u);
    const std::vector<std::string> out = y4m_frames(both);
    const std::vector<std::string> first = y4m_frames(read_file(dir.file("first.y4m")));
    const std::vector<std::string> second = y4m_frames(read_file(dir.file("second.y4m")));
    ASSERT_EQ(first.size(), 25u);
    ASSERT_EQ(second.size(), 25u);
    // One picture may be missing where the sequences meet. The first 24 frames are compared from
    // the front and the last 25 from the back: with 49 frames that covers all of them, with 50
    // only out[24] is left out. The check also keeps out.size() - 25 from wrapping below zero.
    ASSERT_GE(out.size(), 49u);
    for (size_t i = 0; i < 24; i++)
        EXPECT_EQ(out[i], first[i]) << "frame " << i;
    for (size_t i = 0; i < 25; i++)
        EXPECT_EQ(out[out.size() - 25 + i], second[i]) << "frame " << i << " after the change";

    // Dropping changed frames instead keeps only the first sequence.
    r = zm::test::run_zembra_batch({"-drop_changed", "1", "-i", dir.file("both.h264"),
                                    dir.file("dropped.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Avoiding reinit; dropping frame pts: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Total changed input frames dropped : 25"), std::string::npos) << r.err;
    // Measured against the first run and not against a fixed 25, so a picture missing at the joint
    // there is expected to be missing here as well.
    EXPECT_EQ(y4m_frames(read_file(dir.file("dropped.y4m"))).size(), out.size() - 25);

    // Without autoscale the raw encoder refuses the new size.
    r = decode({dir.file("both.h264"), "-noautoscale"}, "refused.y4m");
    EXPECT_EQ(r.exit_status, kStatusEinval) << r.err;
    EXPECT_NE(r.err.find("Frame yuv420p 32x24 differs from the encoder's yuv420p 64x48"),
              std::string::npos)
        << r.err;
}

TEST(FilterGraphAutorotate, DisplayMatrixTurnsThePicture)
{
    // Each display setting against the filters that show the picture the same way.
    struct Case {
        // These have to stand before the pattern's -i to apply to it, which the zembra helper
        // cannot do; the loop builds that command line itself. The last case also turns the
        // rotation off, so its picture must equal the one from the null filter.
        Args input_options;
        const char *filters;
    } const cases[] = {
        {{"-display_rotation", "90"}, "transpose=clock"},
        {{"-display_rotation", "270"}, "transpose=cclock"},
        {{"-display_rotation", "180"}, "hflip,vflip"},
        {{"-display_hflip"}, "hflip"},
        {{"-display_vflip"}, "vflip"},
        {{"-display_rotation", "90", "-noautorotate"}, "null"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        Args args = c.input_options;
        for (const char *a : {"-f", "graph", "-i", kPattern})
            args.push_back(a);
        args.push_back(dir.file("display.y4m"));
        ChildResult r = zm::test::run_zembra_batch(args);
        // Both file names are used again by each case, so a failed run must stop the test before a
        // file from the case before is compared.
        ASSERT_EQ(r.exit_status, 0) << c.filters << "\n" << r.err;
        ASSERT_EQ(zembra({"-vf", c.filters, dir.file("filters.y4m")}).exit_status, 0);
        // Whole files are compared, header included, so a quarter turn must also swap the stated
        // size from 64x48 to 48x64.
        EXPECT_EQ(read_file(dir.file("display.y4m")), read_file(dir.file("filters.y4m")))
            << c.filters;
    }
}

// The largest sample magnitude of a mono 16-bit WAV file between two times (seconds).
int peak_between(const std::string &wav, int rate, double from, double to)
{
    // The chunk is searched for by its tag because other chunks may stand before it.
    const size_t data = wav.find("data");
    if (data == std::string::npos)
        return -1;
    // Skips the four bytes of the tag and the four of the chunk's length.
    const size_t start = data + 8;
    int peak = 0;
    for (size_t i = size_t(from * rate); i < size_t(to * rate); i++) {
        const size_t at = start + 2 * i;
        // Stops at the end of the file, so the peak covers the samples that exist, and a range
        // wholly beyond the end gives 0.
        if (at + 2 > wav.size())
            break;
        // Samples are little-endian. The uint8_t casts keep a byte above 127 from spreading its
        // sign over the other one, and int16_t brings the sample's sign back: bytes 00 80 make
        // 0x8000, which becomes -32768. Held in an int, its magnitude 32768 fits.
        const int v = int16_t(uint8_t(wav[at]) | uint8_t(wav[at + 1]) << 8);
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

TEST(FilterGraphCommands, TypedCommandReachesTheFilter)
{
    if (!zm::test::signal_handlers_visible)
        GTEST_SKIP() << "the keys must wait for the terminal set-up, which the emulator hides";
    TempDir dir;
    zm::test::Terminal tty;
    zm::test::RunOptions options;
    options.stdin_fd = tty.slave;
    options.while_running = [&](int pid) {
        // The terminal is in single-key mode once the quit signal is handled.
        for (int i = 0; i < 500 && !zm::test::catches_signal(pid, SIGQUIT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The key c starts a command and the rest up to the newline is its text. It is addressed
        // to the volume filter of the -af graph and sets its volume to 0.
        const std::string keys = "cParsed_volume_0 -1 volume 0\n";
        // Bytes written to the master end arrive at the slave end, the child's stdin, as if typed.
        EXPECT_EQ(write(tty.master, keys.data(), keys.size()), ssize_t(keys.size()));
    };
    // -re reads the input at its own pace, so the two-second tone is still running when the keys
    // arrive; at full speed the run could be over before them.
    ChildResult r = zm::test::run_zembra({"-hide_banner", "-y", "-stats_period", "0.1", "-re",
                                          "-f", "graph", "-i", "sine=frequency=440:duration=2",
                                          "-af", "volume=1", dir.file("out.wav")},
                                         options);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Command reply for stream -1: ret:0 res:\n"), std::string::npos)
        << r.err;
    const std::string wav = read_file(dir.file("out.wav"));
    // The moment the command takes effect varies, so only the two ends are measured: the tone must
    // be heard in the first 0.3 seconds and be exactly silent in the last 0.3.
    EXPECT_GT(peak_between(wav, 44100, 0, 0.3), 1000);
    EXPECT_EQ(peak_between(wav, 44100, 1.7, 2.0), 0);
}

TEST(FilterGraphSub2Video, SubtitlesBecomeCanvasFrames)
{
    References ref;
    TempDir dir;
    // The gap from 0.6 to 0.7 seconds and the rest after 0.9 make the overlay see the canvas both
    // with a subtitle due and without one, within the pattern's one second.
    write_file(dir.file("s.srt"), "1\n00:00:00,200 --> 00:00:00,600\nHello\n\n"
                                  "2\n00:00:00,700 --> 00:00:00,900\nWorld\n\n");
    // Text cannot be drawn, so the canvas stays transparent and the overlay keeps the picture.
    ChildResult r = zembra({"-canvas_size", "64x48", "-i", dir.file("s.srt"), "-v", "verbose",
                            "-filter_complex",
                            "[0:v]format=yuva420p[m];[m][1:s]overlay,format=yuv420p[o]", "-map",
                            "[o]", dir.file("over.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("sub2video: using 64x48 canvas"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sub2video: non-bitmap subtitle"), std::string::npos) << r.err;
    const std::string over = read_file(dir.file("over.y4m"));
    // Compared from the first newline on, so the header lines may differ but the pictures may not.
    EXPECT_EQ(over.substr(over.find('\n')), ref.plain.substr(ref.plain.find('\n')));

    // Without a video stream to size it, the canvas takes the default size.
    r = zembra({"-i", dir.file("s.srt"), "-v", "verbose", "-filter_complex",
                "[1:s]scale=64:48,format=yuv420p[o]", "-map", "[o]", "-t", "1",
                dir.file("canvas.y4m")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("sub2video: using 720x576 canvas"), std::string::npos) << r.err;
    // Checks only that frames came out and are whole 64x48 pictures, since count_frames gives -1
    // for any other size that does not divide evenly.
    EXPECT_GT(count_frames(read_file(dir.file("canvas.y4m"))), 0);
}

} // namespace

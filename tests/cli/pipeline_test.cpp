// Whole runs of the zembra binary on inputs the tests make: copies between containers, stream
// selection, timing windows, loops and limits, interruption, and the failures users meet first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::catches_signal;
using zm::test::ChildResult;
using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::RunOptions;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

constexpr int kSampleRate = 48000;
constexpr int kPcmBytes = kSampleRate * 4; // one second of stereo s16
// A packet holds 1024 * 4 = 4096 bytes and 192000 / 4096 = 46.875, so there are 46 full packets
// and a last one of 896 samples (3584 bytes).
constexpr int kPcmPackets = 47;            // 1024-sample packets, the last one short
// A yuv420p picture is a full-size luma plane plus two quarter-size chroma planes: 3072 + 768 +
// 768 = 4608 bytes. That is more than the 4096 bytes of a full audio packet, which lets tests tell
// pictures from audio by packet size.
constexpr int kFrameBytes = 64 * 48 * 3 / 2;
constexpr int kFrames = 10;

// Puts the common switches in front of `args`. The tests that type keys on a terminal call
// run_zembra directly instead, because -nostdin would be in their way.
ChildResult zembra(const Args &args, const RunOptions &options = {})
{
    Args all = {"-hide_banner", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return run_zembra(all, options);
}

// Quiet run that must succeed.
void convert(const Args &args)
{
    Args all = {"-v", "error"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = zembra(all);
    // ASSERT needs a function that returns void, and it leaves this helper but not the calling
    // test: the failure is recorded and the caller goes on with its next statement.
    ASSERT_EQ(r.exit_status, 0) << r.err;
}

// The fields stand in the order of the listing's first five columns.
struct CrcLine {
    int stream;
    int64_t dts, pts, duration, size;
};

// The packet lines of a framecrc/framemd5 listing.
std::vector<CrcLine> packet_lines(const std::string &listing)
{
    std::vector<CrcLine> lines;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        // Lines that start with '#' are the listing's header, not packets.
        if (line.empty() || line[0] == '#')
            continue;
        CrcLine l{};
        // A line counts when all five numbers parse; the checksum after them is ignored. "0, 0, 0,
        // 1024, 4096, ..." gives stream 0, duration 1024 and size 4096. The %ld conversions need
        // int64_t to be long, as it is on 64-bit Linux.
        if (sscanf(line.c_str(), "%d, %ld, %ld, %ld, %ld", &l.stream, &l.dts, &l.pts, &l.duration,
                   &l.size) == 5)
            lines.push_back(l);
    }
    return lines;
}

// Each comparison adds 0 or 1, so a stream without packets gives 0.
int count_stream(const std::vector<CrcLine> &lines, int stream)
{
    int n = 0;
    for (const CrcLine &l : lines)
        n += l.stream == stream;
    return n;
}

// Inputs every case can use: one second of stereo PCM (raw and WAV), half a second of mono PCM,
// ten small pictures (raw, NUT) and a NUT file holding both (pictures first, as selected).
class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override
    {
        pcm_ = random_bytes(kPcmBytes, 1);
        yuv_ = random_bytes(size_t(kFrameBytes) * kFrames, 2);
        write_file(dir_.file("in.raw"), pcm_);
        // 48000 bytes of mono s16 are 24000 samples, which is the half second.
        write_file(dir_.file("mono.raw"), random_bytes(kSampleRate, 3));
        write_file(dir_.file("in.yuv"), yuv_);
        convert({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", dir_.file("in.raw"), "-c", "copy",
                 dir_.file("a.wav")});
        convert(raw_video_input("in.yuv", {"-c", "copy", dir_.file("v.nut")}));
        // Has to come last, since it reads the two files made just above. The pictures become
        // stream 0 although a.wav is the first input, and the map and checksum tests count on that
        // order.
        convert({"-i", dir_.file("a.wav"), "-i", dir_.file("v.nut"), "-c", "copy",
                 dir_.file("av.nut")});
    }

    // Raw pictures carry no header, so size, pixel format and rate must stand before -i. `rest`
    // lands after the input and therefore holds output options and the output itself.
    Args raw_video_input(const std::string &name, Args rest) const
    {
        Args a = {"-f",      "rawvideo",   "-video_size", "64x48", "-pixel_format",
                  "yuv420p", "-framerate", "25",          "-i",    dir_.file(name)};
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }

    // The packet lines of `args` copied into framecrc.
    std::vector<CrcLine> crc_of(Args args)
    {
        // The tail goes at the very end, so `args` may finish with an input or with output options
        // such as "-t 0.5". Each call overwrites the same out.crc, which is parsed before
        // returning.
        Args tail = {"-c", "copy", "-f", "framecrc", dir_.file("out.crc")};
        args.insert(args.end(), tail.begin(), tail.end());
        convert(args);
        return packet_lines(read_file(dir_.file("out.crc")));
    }

    std::string f(const std::string &name) const { return dir_.file(name); }

    TempDir dir_;
    // The source bytes stay in memory as the expected result of round trips and as the data fed
    // through FIFOs.
    std::string pcm_, yuv_;
};

// Each chain starts from the raw bytes, goes through the listed containers and comes back raw.
TEST_F(Pipeline, CopiesBetweenContainersKeepEveryByte)
{
    const Args pcm_in = {"-f", "s16le", "-ar", "48000", "-ac", "2", "-i"};
    struct Chain {
        bool video;
        std::vector<std::string> files; // intermediate outputs, by extension
    };
    const Chain chains[] = {
        {false, {"wav"}},        {false, {"nut"}},        {false, {"wav", "nut"}},
        {false, {"nut", "wav"}}, {false, {"nut", "nut"}}, {true, {"y4m"}},
        {true, {"nut"}},         {true, {"y4m", "nut"}},  {true, {"nut", "y4m"}},
        {true, {"nut", "nut"}},
    };
    // `name` is the file the next step reads. The chain {true, {"y4m", "nut"}} runs in.yuv ->
    // step0.y4m -> step1.nut and then back to raw.
    for (const Chain &c : chains) {
        std::string name = c.video ? "in.yuv" : "in.raw";
        std::string trace = name;
        for (size_t i = 0; i < c.files.size(); i++) {
            std::string next = "step" + std::to_string(i) + "." + c.files[i];
            Args out = {"-c", "copy", f(next)};
            // Just the first step reads headerless data and needs the format spelled out; later
            // steps read containers that describe themselves.
            if (i == 0 && c.video) {
                convert(raw_video_input(name, out));
            } else {
                Args a = i == 0 ? pcm_in : Args{"-i"};
                a.push_back(f(name));
                a.insert(a.end(), out.begin(), out.end());
                convert(a);
            }
            name = next;
            trace += " -> " + next;
        }
        const char *raw = c.video ? "rawvideo" : "s16le";
        // The name "back" has no extension to choose a format from, so -f names it.
        convert({"-i", f(name), "-c", "copy", "-f", raw, f("back")});
        // Compared inside EXPECT_TRUE so that a mismatch prints the chain and not 192000 random
        // bytes.
        EXPECT_TRUE(read_file(f("back")) == (c.video ? yuv_ : pcm_)) << trace;
    }
}

TEST_F(Pipeline, RawPicturesKeepTheirPixelFormatThroughNut)
{
    // The run names no output: what it prints about the input is the subject here, so the exit
    // status is left unchecked.
    auto r = zembra({"-i", f("v.nut")});
    EXPECT_NE(r.err.find("Video: rawvideo (I420 / 0x30323449), yuv420p, 64x48"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Packet too small"), std::string::npos) << r.err;
    // An unset aspect ratio is stored as 0/0 and must read back as unknown, not as invalid.
    EXPECT_EQ(r.err.find("invalid SAR"), std::string::npos) << r.err;
}

TEST_F(Pipeline, SecondCopyOfAFileIsIdentical)
{
    for (const char *ext : {"wav", "nut"}) {
        std::string first = std::string("a1.") + ext, second = std::string("a2.") + ext;
        // WAV and NUT are both given the audio alone. The first copy is written from av.nut and
        // the second from the first copy, so equal files mean that reading the container back lost
        // nothing its writer puts down.
        convert({"-i", f("av.nut"), "-map", "0:a", "-c", "copy", "-bitexact", f(first)});
        convert({"-i", f(first), "-c", "copy", "-bitexact", f(second)});
        EXPECT_TRUE(read_file(f(first)) == read_file(f(second))) << ext;
    }
}

TEST_F(Pipeline, PipesInAndOutGiveWhatFilesGive)
{
    convert({"-i", f("av.nut"), "-c", "copy", "-bitexact", f("file.nut")});
    RunOptions options;
    // The descriptor belongs to the test and has to stay open until the run is over; it is closed
    // right after.
    options.stdin_fd = open(f("av.nut").c_str(), O_RDONLY);
    ASSERT_GE(options.stdin_fd, 0);
    // A pipe has no file name to choose a container from, hence "-f nut" for the output. Both runs
    // use -bitexact so that their bytes can be compared.
    auto r = zembra(
        {"-v", "error", "-i", "pipe:0", "-c", "copy", "-bitexact", "-f", "nut", "pipe:1"}, options);
    close(options.stdin_fd);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.out == read_file(f("file.nut")));
}

// Named pipes and endless devices have no size: every container reads them to their end.
TEST_F(Pipeline, PipesAndDevicesAreReadToTheirEnd)
{
    convert(raw_video_input("in.yuv", {"-c", "copy", f("v.y4m")}));
    struct Case {
        std::string file;
        Args input; // options before -i
    };
    const Case cases[] = {
        {"in.yuv", {"-f", "rawvideo", "-video_size", "64x48", "-pixel_format", "yuv420p"}},
        {"in.raw", {"-f", "s16le", "-ar", "48000", "-ac", "2"}},
        {"a.wav", {}},
        {"v.y4m", {}},
        {"av.nut", {}},
    };
    for (const Case &c : cases) {
        Args from_file = c.input;
        from_file.push_back("-i");
        from_file.push_back(f(c.file));
        // The same options on the regular file give the reference. The raw video case names no
        // frame rate, so both runs use the same default.
        const auto expected = crc_of(from_file);
        const std::string fifo = f("fifo");
        // The path is reused for each case and mkfifo fails on an existing name. In the first
        // round there is nothing to remove, and the result is ignored.
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string bytes = read_file(f(c.file));
        // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
        // thread while crc_of runs the reader. `bytes` is read beforehand and outlives the join.
        std::thread writer([&] { write_file(fifo, bytes); });
        Args from_fifo = c.input;
        from_fifo.push_back("-i");
        from_fifo.push_back(fifo);
        const auto got = crc_of(from_fifo);
        writer.join();
        EXPECT_EQ(got.size(), expected.size()) << c.file;
    }
    // /dev/zero has no end, so the frame limit is what stops this run.
    const auto zeros = crc_of({"-f", "rawvideo", "-video_size", "64x48", "-pixel_format", "yuv420p",
                               "-i", "/dev/zero", "-frames", "3"});
    EXPECT_EQ(zeros.size(), 3u);
}

TEST_F(Pipeline, ChecksumOutputsListEveryPacket)
{
    for (const char *fmt : {"framecrc", "framemd5"}) {
        convert({"-i", f("av.nut"), "-c", "copy", "-f", fmt, f("out.txt")});
        auto lines = packet_lines(read_file(f("out.txt")));
        EXPECT_EQ(count_stream(lines, 0), kFrames) << fmt;
        EXPECT_EQ(count_stream(lines, 1), kPcmPackets) << fmt;
    }
    // The null output discards the packets, so nothing may reach standard output even though "-"
    // is given as the name.
    auto r = zembra({"-v", "error", "-i", f("av.nut"), "-c", "copy", "-f", "null", "-"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Pipeline, DumpOptionsPrintEveryInputPacket)
{
    // A control run without -dump: it shows that the packet text found later comes from the option
    // and is not printed anyway.
    auto r = zembra(raw_video_input("in.yuv", {"-c", "copy", "-f", "null", "-"}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("keyframe="), std::string::npos);
    Args dumped = {"-dump", "-hex"};
    for (const std::string &a : raw_video_input("in.yuv", {"-c", "copy", "-f", "null", "-"}))
        dumped.push_back(a);
    r = zembra(dumped);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    char first_row[80];
    // The hex row must begin with the first two bytes of the first picture. The casts keep a byte
    // such as 0x80 from being sign-extended and printed as ffffff80.
    std::snprintf(first_row, sizeof first_row, "00000000  %02x %02x",
                  static_cast<unsigned char>(yuv_[0]), static_cast<unsigned char>(yuv_[1]));
    // This describes the second picture: at 25 pictures a second it starts at 1 / 25 = 0.040 s and
    // lasts as long.
    const std::string second = "stream #0:\n  keyframe=1\n  duration=0.040\n"
                               "  dts=0.040  pts=0.040\n  size=" +
                               std::to_string(kFrameBytes) + "\n";
    // The full dump covers ten pictures in hex, so a failure shows just its first 2000 characters.
    EXPECT_NE(r.err.find(first_row), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find(second), std::string::npos) << r.err.substr(0, 2000);
}

TEST_F(Pipeline, StreamMaps)
{
    struct Case {
        Args maps;
        int audio_packets, video_packets; // stream 0 video and 1 audio of av.nut
    };
    // A negative map takes away what earlier maps added, and a trailing '?' lets a map match
    // nothing. Maps do not remove duplicates: "0:v" followed by "0" selects the pictures twice,
    // giving 2 * 10 = 20 picture packets.
    const Case cases[] = {
        {{"-map", "0:a"}, kPcmPackets, 0},
        {{"-map", "0:0"}, 0, kFrames},
        {{"-map", "0:1"}, kPcmPackets, 0},
        {{"-map", "0", "-map", "-0:v"}, kPcmPackets, 0},
        {{"-map", "0:v", "-map", "0:s?"}, 0, kFrames},
        {{"-map", "0:v", "-map", "0"}, kPcmPackets, 2 * kFrames},
    };
    for (const Case &c : cases) {
        Args a = {"-i", f("av.nut")};
        a.insert(a.end(), c.maps.begin(), c.maps.end());
        auto lines = crc_of(a);
        // Maps renumber the output streams ("0:1" alone comes out as stream 0), so packets are
        // told apart by size and not by stream index.
        int audio = 0, video = 0;
        for (const CrcLine &l : lines)
            (l.size == kFrameBytes ? video : audio)++;
        EXPECT_EQ(audio, c.audio_packets) << c.maps.back();
        EXPECT_EQ(video, c.video_packets) << c.maps.back();
    }
}

TEST_F(Pipeline, MapsThatMatchNothingFail)
{
    // v.nut holds pictures alone, so "0:a" and "0:5" find no stream. "1:0" names a second input
    // that was not given and has its own message.
    for (const char *map : {"0:a", "0:5", "1:0"}) {
        auto r = zembra({"-i", f("v.nut"), "-map", map, "-c", "copy", "-f", "null", "-"});
        EXPECT_EQ(r.exit_status, 234) << map;
        const std::string text = std::string("Stream map '") + map +
                                 "' matches no streams.\n"
                                 "To ignore this, add a trailing '?' to the map.\n";
        if (std::string(map) == "1:0")
            EXPECT_NE(r.err.find("Invalid input file index: 1.\n"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
}

TEST_F(Pipeline, AutomaticSelectionAcrossTwoInputs)
{
    // One stream per type: the picture from the second input, the audio with more channels.
    auto lines =
        crc_of({"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", f("mono.raw"), "-i", f("av.nut")});
    ASSERT_FALSE(lines.empty());
    // Stereo s16 takes 4 bytes per sample: a full packet is 4096 bytes, and the short last one has
    // duration 896 and size 3584. A mono packet of 1024 samples would be 2048 bytes and fall into
    // `other`.
    int stereo = 0, video = 0, other = 0;
    for (const CrcLine &l : lines) {
        if (l.size == kFrameBytes)
            video++;
        else if (l.size == 4096 || l.duration * 4 == l.size)
            stereo++;
        else
            other++;
    }
    EXPECT_EQ(video, kFrames);
    EXPECT_EQ(stereo, kPcmPackets);
    EXPECT_EQ(other, 0);
}

TEST_F(Pipeline, TimeWindowsOnCopies)
{
    const Args pcm = {"-f", "s16le", "-ar", "48000", "-ac", "2"};
    struct Case {
        Args before_input, after_input;
        int packets;
        int64_t first_pts;
    };
    // Timestamps count samples. Half a second is 24000 samples, and 24000 / 1024 = 23.4 makes 24
    // packets; a quarter is 12000 samples, or 12 packets. A seek restarts the timestamps at 0
    // unless -copyts keeps them at 24000, and an offset of one second moves the first to 48000.
    const Case cases[] = {
        {{"-ss", "0.5"}, {}, 24, 0},
        {{}, {"-t", "0.5"}, 24, 0},
        {{}, {"-to", "0.25"}, 12, 0},
        {{"-ss", "0.5", "-t", "0.25"}, {}, 12, 0},
        {{"-ss", "0.5"}, {"-copyts"}, 24, 24000},
        {{"-itsoffset", "1"}, {}, kPcmPackets, 48000},
    };
    for (const Case &c : cases) {
        Args a = pcm;
        a.insert(a.end(), c.before_input.begin(), c.before_input.end());
        a.push_back("-i");
        a.push_back(f("in.raw"));
        a.insert(a.end(), c.after_input.begin(), c.after_input.end());
        auto lines = crc_of(a);
        // The label is the case's first option, so a case must have at least one in either list.
        std::string what = c.before_input.empty() ? c.after_input[0] : c.before_input[0];
        EXPECT_EQ(int(lines.size()), c.packets) << what;
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_EQ(lines[0].pts, c.first_pts) << what;
    }
}

TEST_F(Pipeline, FrameLimitAndLoops)
{
    EXPECT_EQ(crc_of(raw_video_input("in.yuv", {"-frames:v", "3"})).size(), 3u);

    // A loop count of 1 means one repeat after the first pass, so 10 pictures become 20.
    auto looped = crc_of({"-stream_loop", "1", "-i", f("v.nut")});
    ASSERT_EQ(looped.size(), size_t(2 * kFrames));
    // Timestamps go on across the loop: one picture duration apart throughout.
    const int64_t step = looped[1].pts - looped[0].pts;
    // Without this check, timestamps that all stand still would pass the loop below with a step of
    // 0.
    EXPECT_GT(step, 0);
    for (size_t i = 1; i < looped.size(); i++)
        EXPECT_EQ(looped[i].pts - looped[i - 1].pts, step) << i;
}

TEST_F(Pipeline, SizeLimitEndsTheOutputEarly)
{
    // 4 MiB is 1024 full packets, far more than the limit lets through.
    write_file(f("big.raw"), random_bytes(4 << 20, 4));
    auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", f("big.raw"),
                     "-c", "copy", "-fs", "10000", f("limited.nut")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(f("limited.nut").c_str(), &st), 0);
    // Writing stops at the first packet past the limit (4096 bytes), whatever the write buffer
    // still held; the rest is the container's own bytes.
    EXPECT_GE(st.st_size, 10000);
    // Two packets make 8192 bytes and three make 12288, so the limit is passed inside a packet.
    // The bound allows one packet of overshoot and 1024 bytes for the container: 15120 in all.
    EXPECT_LT(st.st_size, 10000 + 4096 + 1024);
    // The shortened file must still read back to its end without an error status.
    convert({"-i", f("limited.nut"), "-c", "copy", "-f", "null", "-"});
}

TEST_F(Pipeline, MetadataSurvivesANutRoundTrip)
{
    convert({"-i", f("a.wav"), "-c", "copy", "-metadata", "title=x", f("m.nut")});
    auto r = zembra({"-i", f("m.nut")});
    EXPECT_NE(r.err.find("  Metadata:\n"), std::string::npos) << r.err;
    // The key is padded to 16 columns, so the spaces are part of what is checked.
    EXPECT_NE(r.err.find("    title           : x\n"), std::string::npos) << r.err;
}

TEST_F(Pipeline, ProgressFileEndsWithEnd)
{
    convert({"-i", f("a.wav"), "-c", "copy", "-progress", f("progress.txt"), "-f", "null", "-"});
    const std::string text = read_file(f("progress.txt"));
    // "progress=end\n" has 13 characters. On a shorter text the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 13), "progress=end\n") << text;
    EXPECT_NE(text.find("out_time_us="), std::string::npos) << text;
}

// Feeds `bytes` into a FIFO a chunk at a time, over more than a second; `interrupt` runs once
// part of it went through. A reader that left makes the writes fail, not the test die.
void feed_slowly(const std::string &fifo, const std::string &bytes,
                 const std::function<void()> &interrupt)
{
    // Blocks until the run opens the FIFO for reading.
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
        return;
    // The disposition belongs to the whole test process, so the old one is kept and put back at
    // the end.
    auto old_pipe = signal(SIGPIPE, SIG_IGN);
    const size_t chunk = 4096;
    for (size_t pos = 0, n = 0; pos < bytes.size(); pos += chunk, n++) {
        if (write(fd, bytes.data() + pos, std::min(chunk, bytes.size() - pos)) < 0)
            break;
        // Runs once, after the fifth chunk (20480 bytes). Input shorter than that, or a reader
        // that leaves earlier, means `interrupt` is not called.
        if (n == 4)
            interrupt();
        // One second of PCM is 47 chunks, about 1.9 s in total. A chunk holds 21 ms of sound but
        // takes 40 ms, so the feed is slower than real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    close(fd);
    signal(SIGPIPE, old_pipe);
}

// Reads a little-endian number from its highest byte down: 00 EE 02 00 gives 0x0002EE00 = 192000.
// The cast keeps bytes above 0x7F from turning negative and setting the upper bits. The caller
// makes sure that at + 4 bytes exist.
uint32_t le32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint8_t(s[at + i]);
    return v;
}

TEST_F(Pipeline, InterruptedRunEndsWith255AndAFinishedFile)
{
    ASSERT_EQ(mkfifo(f("fifo").c_str(), 0600), 0);
    RunOptions options;
    options.while_running = [&](int pid) {
        // Waits up to 5 s for the run to install its handler. A SIGINT sent earlier would kill the
        // process by default action, and no trailer would be written.
        for (int i = 0; i < 500 && !catches_signal(pid, SIGINT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        feed_slowly(f("fifo"), pcm_, [pid] { kill(pid, SIGINT); });
    };
    auto r = zembra(
        {"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", f("fifo"), "-c", "copy", f("cut.wav")},
        options);
    EXPECT_EQ(r.exit_status, 255) << r.err;
    EXPECT_NE(r.err.find("Exiting normally, received signal 2.\n"), std::string::npos) << r.err;
    // The trailer went out: the RIFF and data sizes describe the file as it is.
    const std::string wav = read_file(f("cut.wav"));
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    // Leaves room for the chunk's 4-byte name and 4-byte size, plus at least one byte of sound,
    // before the sizes are read.
    ASSERT_GT(wav.size(), data + 8);
    // The RIFF size leaves out the first 8 bytes of the file. The data size counts from the end of
    // its own header to the end of the file, so the data chunk has to be the last one.
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, data + 4), wav.size() - data - 8);
    // Less than the full second of PCM shows that the signal did cut the copy short.
    EXPECT_LT(wav.size(), size_t(kPcmBytes) + data + 8);
    convert({"-i", f("cut.wav"), "-c", "copy", "-f", "null", "-"});
}

// A run whose standard input is `tty` and whose input is the FIFO "fifo", fed slowly with the
// test's PCM; each of `keys` is typed, 150 ms apart, once some of it went through.
RunOptions typing_on(const zm::test::Terminal &tty, const std::string &fifo, const std::string &pcm,
                     std::vector<const char *> keys)
{
    // EXPECT and not ASSERT, because this function returns a value.
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    // The run reads the slave end as its keyboard; the test types into the master end.
    options.stdin_fd = tty.slave;
    // `fifo` and `keys` are copied because the callback outlives this call and its arguments.
    // `tty` and `pcm` are held by reference, so the caller must keep both alive until the run is
    // over.
    options.while_running = [&tty, fifo, &pcm, keys](int pid) {
        // The terminal is set up together with the quit signal's handler.
        for (int i = 0; i < 500 && !catches_signal(pid, SIGQUIT); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        feed_slowly(fifo, pcm, [&] {
            for (const char *k : keys) {
                (void)!write(tty.master, k, strlen(k));
                // The feed stands still while keys are typed, so the input cannot run out between
                // two of them.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
    };
    return options;
}

TEST_F(Pipeline, QuitKeyOnTheTerminalEndsWith0)
{
    zm::test::Terminal tty;
    RunOptions options = typing_on(tty, f("fifo"), pcm_, {"q"});
    Args args = {"-hide_banner", "-y",      "-f", "s16le", "-ar",     "48000", "-ac", "2",
                 "-i",           f("fifo"), "-c", "copy",  f("q.nut")};
    // Calls run_zembra without the wrapper, whose -nostdin would turn the keyboard off.
    auto r = run_zembra(args, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Press [q] to stop, [?] for help"), std::string::npos) << r.err;
    // Stopped early, with a complete file.
    auto lines = crc_of({"-i", f("q.nut")});
    EXPECT_GT(lines.size(), 0u);
    // 'q' is typed after five chunks, so some packets are in the file but not all 47.
    EXPECT_LT(lines.size(), size_t(kPcmPackets));
}

// Keys typed on the terminal while a copy runs: help, more verbosity, and a filter command that
// does not parse. The run goes on to the end.
TEST_F(Pipeline, KeysOnTheTerminal)
{
    zm::test::Terminal tty;
    // The order matters: "+" raises the level early enough for the closing verbose messages to
    // appear, and "c" opens the prompt that "abc" and Enter then answer.
    RunOptions options = typing_on(tty, f("fifo"), pcm_, {"?", "+", "c", "abc\r"});
    // Keys are looked at after every report.
    Args args = {"-hide_banner", "-y", "-stats_period", "0.1", "-f", "s16le", "-ar", "48000"};
    args.insert(args.end(), {"-ac", "2", "-i", f("fifo"), "-c", "copy", "-f", "null", "-"});
    auto r = run_zembra(args, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The last text also shows that the keys cost no input: 47 packets and 192000 bytes are the
    // whole PCM.
    for (const char *want :
         {"key    function\n?      show this help\n",
          "h      dump packets/hex press to cycle through the 3 states\nq      quit\n",
          "\nEnter command: <target>|all <time>|-1 <command>[ <argument>]\n",
          "Parse error, at least 3 arguments were expected, only 1 given in string 'abc'\n",
          // Verbose messages once the level went up.
          "EOF while reading input\n", "47 packets read (192000 bytes); \n"})
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
}

// An input that arrives slower than real time under "-re" falls behind; reading resumes with
// the catch-up rate and says so once.
TEST_F(Pipeline, SlowInputAtRealTimeCatchesUp)
{
    ASSERT_EQ(mkfifo(f("fifo").c_str(), 0600), 0);
    RunOptions options;
    // No signal is sent here, so the pid is unused and there is no handler to wait for.
    options.while_running = [&](int) {
        // A stall well past the 0.3 s that counts as falling behind.
        feed_slowly(f("fifo"), pcm_,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
    };
    auto r = zembra({"-v", "warning", "-re", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                     f("fifo"), "-c", "copy", "-f", "null", "-"},
                    options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string resumed = "Resumed reading at pts ";
    const size_t at = r.err.find(resumed);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" with rate 1.050 after a lag of ", at), std::string::npos) << r.err;
    // Searching again from just past the first hit proves that the message came once.
    EXPECT_EQ(r.err.find(resumed, at + 1), std::string::npos) << r.err;
}

TEST_F(Pipeline, FailuresUsersMeetFirst)
{
    struct Case {
        Args args;
        int status;
        std::string message;
    };
    // Each case pins the exit status together with the message. The status follows the kind of
    // error and not the side it is on: an unknown format gives 234 and an unknown protocol gives
    // 8, for input and output alike.
    const Case cases[] = {
        {{"-i", f("absent.wav"), "-f", "null", "-"},
         254,
         "Error opening input files: No such file or directory\n"},
        {{"-f", "nosuch", "-i", f("a.wav"), "-f", "null", "-"},
         234,
         "Unknown input format: 'nosuch'\n"},
        {{"-i", f("a.wav"), "-f", "nosuch", f("out.x")},
         234,
         "Requested output format 'nosuch' is not known.\n"},
        {{"-i", "nosuch://x", "-f", "null", "-"}, 8, "Error opening input: Protocol not found\n"},
        {{"-i", f("a.wav"), "-c", "copy", "-f", "wav", "nosuch://x"},
         8,
         "Error opening output nosuch://x: Protocol not found\n"},
        {{"-init_hw_device", "drm:/dev/null", "-i", f("a.wav"), "-c", "copy", "-f", "null", "-"},
         234,
         "Failed to get version information from /dev/null: probably not a DRM device?\n"},
    };
    for (const Case &c : cases) {
        auto r = zembra(c.args);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Pipeline, HardwareDeviceTypesAreListed)
{
    auto r = run_zembra({"-hide_banner", "-init_hw_device", "list"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The whole output is compared, so support for another device type has to be added here too.
    EXPECT_EQ(r.out, "Supported hardware device types:\ndrm\n\n");
}

} // namespace

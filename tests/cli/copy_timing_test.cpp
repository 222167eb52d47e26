// Timing options on stream copies through the real binary: looping a part of an input, durations
// on copied timestamps, the end of an input that fails to read, and the per-file statistics.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::ChildResult;
using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

constexpr int kSampleRate = 48000;
constexpr int kPcmBytes = kSampleRate * 4; // one second of stereo s16

// The leading columns of a framecrc line, in their order there: dts comes before pts. Audio times
// are compared as sample counts at 48 kHz, so 96000 means 2 s.
struct ListedPacket {
    int stream;
    int64_t dts, pts, duration;
};

// Turns a framecrc listing into packets in file order. Lines starting with '#' are headers, and a
// line that does not yield four numbers is dropped silently, so callers must check for an empty
// result or a count themselves. The size and checksum columns are ignored.
std::vector<ListedPacket> packets_of(const std::string &listing)
{
    std::vector<ListedPacket> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        ListedPacket p{};
        if (line[0] != '#' &&
            sscanf(line.c_str(), "%d, %ld, %ld, %ld", &p.stream, &p.dts, &p.pts, &p.duration) == 4)
            out.push_back(p);
    }
    return out;
}

// Gives each test its own directory with one second of noise as a.wav, starting at 0, and as
// late.nut, starting at 2 s. Runs go through zembra(), which adds the common flags; ok() wraps it
// for preparation steps and copy() for runs whose packets are then inspected.
class CopyTiming : public ::testing::Test {
  protected:
    void SetUp() override
    {
        write_file(f("in.raw"), random_bytes(kPcmBytes, 7));
        ok({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", f("in.raw"), "-c", "copy",
            f("a.wav")});
        // The same second, starting at 2 s.
        ok({"-itsoffset", "2", "-i", f("a.wav"), "-c", "copy", f("late.nut")});
    }

    ChildResult zembra(const Args &args)
    {
        // "-y" matters here: several tests write out.crc again on each pass of a loop.
        Args all = {"-hide_banner", "-nostdin", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        return run_zembra(all);
    }
    void ok(Args args)
    {
        args.insert(args.begin(), {"-v", "error"});
        auto r = zembra(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    // The packets of a copy of `input_args` into framecrc; `log` gets the warnings.
    std::vector<ListedPacket> copy(Args args, std::string *log = nullptr)
    {
        // At this level the log stays free of routine output but still shows timestamp repairs,
        // which callers search for.
        args.insert(args.begin(), {"-v", "warning"});
        // The output options follow the caller's arguments, so these may end with an input or with
        // further options such as "-copyts".
        for (const char *a : {"-c", "copy", "-f", "framecrc"})
            args.push_back(a);
        args.push_back(f("out.crc"));
        // A failed run is recorded with EXPECT because ASSERT needs a function that returns void;
        // the listing is read and returned regardless.
        auto r = zembra(args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        if (log)
            *log = r.err;
        return packets_of(read_file(f("out.crc")));
    }
    std::string f(const std::string &name) const { return dir_.file(name); }

    TempDir dir_;
};

// Every pass of a looped input starts where the first one did: the passes join end to end and no
// timestamp needs repairing.
TEST_F(CopyTiming, LoopedPartOfAnInputPlaysEachPassFromTheStart)
{
    // "-stream_loop" counts the extra passes, so 1 gives two. Starting at 0.5 s leaves 24000 of
    // 48000 samples per pass, 48000 in total; the last 0.25 s leaves 12000, which three passes
    // turn into 36000.
    struct Case {
        Args input;
        int passes;
        int64_t samples_per_pass;
    };
    const Case cases[] = {
        {{"-stream_loop", "1", "-ss", "0.5"}, 2, 24000},
        {{"-stream_loop", "2", "-sseof", "-0.25"}, 3, 12000},
    };
    for (const Case &c : cases) {
        Args args = c.input;
        args.insert(args.end(), {"-i", f("a.wav")});
        std::string log;
        auto pkts = copy(args, &log);
        EXPECT_EQ(log.find("Non-monotonic DTS"), std::string::npos) << log;
        // Element 2 of the input options is the seek option, "-ss" or "-sseof", and so names the
        // case.
        ASSERT_FALSE(pkts.empty()) << c.input[2];
        int64_t end = 0;
        // Each packet must start exactly where the one before ended, the first at 0, so a gap or
        // an overlap between passes shows up at the packet that causes it.
        for (const ListedPacket &p : pkts) {
            EXPECT_EQ(p.dts, end) << c.input[2];
            end = p.dts + p.duration;
        }
        EXPECT_EQ(end, c.passes * c.samples_per_pass) << c.input[2];
    }
}

// "-t" on an input with "-copyts" counts from the "-ss" position, with or without the container's
// start in the timestamps.
TEST_F(CopyTiming, DurationFromTheStartOnCopiedTimestamps)
{
    // The seek is relative to the file's start at 2 s, so `kept` begins near 2.5 s, while
    // "-start_at_zero" takes those 2 s, or 96000 samples, off every timestamp.
    auto kept = copy({"-ss", "0.5", "-t", "0.2", "-i", f("late.nut"), "-copyts"});
    auto zeroed =
        copy({"-ss", "0.5", "-t", "0.2", "-i", f("late.nut"), "-copyts", "-start_at_zero"});
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(zeroed.size(), kept.size());
    for (size_t i = 0; i < kept.size(); i++)
        EXPECT_EQ(zeroed[i].pts, kept[i].pts - 2 * kSampleRate) << i;
    // From about 0.5 s to the first packet at or past 0.7 s.
    EXPECT_LE(zeroed.front().pts, kSampleRate / 2);
    // The cut is at 0.5 + 0.2 = 0.7 s, or 33600 samples. Packets are copied whole, so the last one
    // must begin before that point and reach it: with 1024-sample packets counted from 0, that is
    // the one from 32768 to 33792.
    const ListedPacket &last = zeroed.back();
    EXPECT_LT(last.pts, kSampleRate * 7 / 10);
    EXPECT_GE(last.pts + last.duration, kSampleRate * 7 / 10);
}

// "-isync" keeps an input as far from its reference as their start times are apart.
TEST_F(CopyTiming, SyncedInputKeepsItsDistanceToTheReference)
{
    // Without "-isync" each input is shifted to start at 0 by itself, so the late one loses its 2
    // s; with it, the first late packet must stay at 96000.
    for (bool sync : {false, true}) {
        Args args = {"-v", "info", "-i", f("a.wav")};
        if (sync)
            args.insert(args.end(), {"-isync", "0"});
        // The map order makes a.wav output stream 0 and late.nut stream 1, which the loop below
        // relies on.
        args.insert(args.end(), {"-i", f("late.nut"), "-map", "0", "-map", "1", "-c", "copy", "-f",
                                 "framecrc", f("out.crc")});
        auto r = zembra(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Neither expected value is -1, so a run without packets on stream 1 fails too.
        int64_t first_late = -1;
        for (const ListedPacket &p : packets_of(read_file(f("out.crc"))))
            if (p.stream == 1 && first_late < 0)
                first_late = p.pts;
        EXPECT_EQ(first_late, sync ? 2 * kSampleRate : 0);
        // Compares two booleans: the message must appear with "-isync" and must be absent without
        // it.
        EXPECT_EQ(
            r.err.find("Adjusted ts offset for Input #1 by 2000000 us to sync with Input #0.\n") !=
                std::string::npos,
            sync)
            << r.err;
    }
}

// What the timing options of an input, the timestamp repairs and the empty-output checks tell the
// user, and the status the run ends with.
TEST_F(CopyTiming, MessagesAndStatusesOfTimingOptions)
{
    // `input` goes before "-i" and `output` after it. `message` need only occur somewhere in the
    // log, so it may be cut short where the rest is not of interest.
    struct Case {
        Args input, output;
        int status;
        const char *message;
    };
    // Seeking to 5 s in a one-second file leaves nothing to copy. That alone is a warning with
    // status 0; "-abort_on" turns it into a failure.
    const char *const empty =
        "Output file is empty, nothing was encoded(check -ss / -t / -frames parameters if used)\n";
    // With "-itsscale -1" the second packet's time of 1024 becomes -1024, behind the 0 before it,
    // which is what provokes the DTS repair.
    const Case cases[] = {
        {{"-t", "0.5", "-to", "0.3"}, {}, 0, "-t and -to cannot be used together; using -t.\n"},
        {{"-ss", "0.4", "-to", "0.3"}, {}, 234, "-to value smaller than -ss; aborting.\n"},
        {{"-sseof", "1"}, {}, 234, "-sseof value must be negative; aborting\n"},
        {{"-sseof", "-10"}, {}, 0, "-sseof value seeks to before start of file; ignored\n"},
        {{"-ss", "0.1", "-sseof", "-0.2"}, {}, 0, "Cannot use -ss and -sseof both, using -ss\n"},
        {{"-readrate", "-1"}, {}, 234, "Option -readrate is -1.000; it must be non-negative.\n"},
        {{"-re", "-readrate", "20"},
         {},
         0,
         "Both -readrate and -re set. Using -readrate 20.000.\n"},
        {{"-readrate_initial_burst", "1"},
         {},
         0,
         "Option -readrate_initial_burst ignored since neither -readrate nor -re were given\n"},
        {{"-readrate_catchup", "2"},
         {},
         0,
         "Option -readrate_catchup ignored since neither -readrate nor -re were given\n"},
        {{"-readrate", "2", "-readrate_catchup", "1.5"},
         {},
         234,
         "Option -readrate_catchup is 1.500; it must be at least equal to 2.000.\n"},
        {{"-re", "-readrate_initial_burst", "-1"},
         {},
         234,
         "Option -readrate_initial_burst is -1.000; it must be non-negative.\n"},
        // Timestamps that run backwards are repaired, or end the run with "-xerror".
        {{"-itsscale", "-1"},
         {},
         0,
         "Non-monotonic DTS; previous: 0, current: -1024; changing to 0. This may result in "
         "incorrect timestamps in the output file.\n"},
        {{"-xerror", "-itsscale", "-1"},
         {},
         234,
         "Non-monotonic DTS; previous: 0, current: -1024; "},
        {{"-ss", "5"}, {}, 0, empty},
        {{"-ss", "5"}, {"-abort_on", "empty_output"}, 234, empty},
        {{"-ss", "5"}, {"-abort_on", "empty_output_stream"}, 234, "Empty output stream\n"},
    };
    for (const Case &c : cases) {
        Args args = {"-v", "warning"};
        args.insert(args.end(), c.input.begin(), c.input.end());
        args.insert(args.end(), {"-i", f("a.wav"), "-c", "copy"});
        args.insert(args.end(), c.output.begin(), c.output.end());
        args.insert(args.end(), {"-f", "framecrc", f("out.crc")});
        auto r = zembra(args);
        EXPECT_EQ(r.exit_status, c.status) << c.message << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << r.err;
    }
}

// The timestamps of every packet on its way, with "-debug_ts".
TEST_F(CopyTiming, DebugTimestampLines)
{
    auto r = zembra({"-debug_ts", "-i", f("late.nut"), "-c", "copy", "-f", "null", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Follows the first packet through the stages: read at 96000 (2 s), moved to 0 by an offset of
    // -2000000 us, then handed to the muxer. Its 1024 samples last 1024/48000 = 0.0213333 s and
    // take 4096 bytes. The last string stops before the latency figures, which vary from run to
    // run.
    for (const char *want : {
             "demuxer -> ist_index:0:0 type:audio pkt_pts:96000 pkt_pts_time:2 pkt_dts:96000 "
             "pkt_dts_time:2 duration:1024 duration_time:0.0213333\n",
             "demuxer+tsfixup -> ist_index:0:0 type:audio pkt_pts:0 pkt_pts_time:0 pkt_dts:0 "
             "pkt_dts_time:0 duration:1024 duration_time:0.0213333\n",
             "demuxer+zembra -> ist_index:0:0 type:audio pkt_pts:0 pkt_pts_time:0 pkt_dts:0 "
             "pkt_dts_time:0 duration:1024 duration_time:0.0213333 off:-2000000 off_time:-2\n",
             "muxer <- pts:0 pts_time:0 dts:0 dts_time:0 duration:1024 duration_time:0.0213333 "
             "size:4096 latency(total:",
         })
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
}

// "-shortest" on copies ends every stream with the shortest one.
TEST_F(CopyTiming, ShortestCopyEndsWithTheShortestStream)
{
    // A yuv420p picture takes 64 * 48 * 3 / 2 = 4608 bytes, so this makes ten of them.
    write_file(f("in.yuv"), random_bytes(64 * 48 * 3 / 2 * 10, 8));
    ok({"-f", "rawvideo", "-video_size", "64x48", "-pixel_format", "yuv420p", "-framerate", "25",
        "-i", f("in.yuv"), "-c", "copy", f("v.nut")});
    for (bool shortest : {false, true}) {
        Args args = {"-v",   "error", "-i",   f("a.wav"), "-i", f("v.nut"),
                     "-map", "0",     "-map", "1",        "-c", "copy"};
        if (shortest)
            args.push_back("-shortest");
        args.insert(args.end(), {"-f", "framecrc", f("out.crc")});
        auto r = zembra(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        int64_t audio_end = 0, video = 0;
        for (const ListedPacket &p : packets_of(read_file(f("out.crc")))) {
            // Packets come in order within a stream, so the last assignment leaves the end of the
            // audio.
            if (p.stream == 0)
                audio_end = p.pts + p.duration;
            video += p.stream == 1;
        }
        EXPECT_EQ(video, 10);
        // Ten pictures are 0.4 s; the audio stops near there instead of going on for 1 s.
        if (shortest) {
            // The range of 0.3 to 0.5 s leaves room around 0.4 s, since audio is cut at packet
            // boundaries and not at an exact sample.
            EXPECT_GT(audio_end, kSampleRate * 3 / 10);
            EXPECT_LE(audio_end, kSampleRate / 2);
        } else {
            EXPECT_EQ(audio_end, kSampleRate);
        }
    }
}

TEST_F(CopyTiming, VerboseRunEndsWithPerFileStatistics)
{
    auto r = zembra({"-v", "verbose", "-i", f("a.wav"), "-c", "copy", "-f", "null", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // One second is 192000 bytes; at 4096 bytes a packet that makes 46 full ones and a shorter
    // last, 47 in all. The summary rounds 187.5 KiB to 188. The leading "] " closes the log
    // prefix, whose contents are not compared.
    const std::string want[] = {
        "] Output file #0 (pipe:):\n",
        "]   Output stream #0:0 (audio): 47 packets muxed (192000 bytes); \n",
        "]   Total: 47 packets (192000 bytes) muxed\n",
        "] video:0KiB audio:188KiB subtitle:0KiB other streams:0KiB global headers:0KiB muxing "
        "overhead: unknown\n",
        "] Input file #0 (" + f("a.wav") + "):\n",
        "]   Input stream #0:0 (audio): 47 packets read (192000 bytes); \n",
        "]   Total: 47 packets (192000 bytes) demuxed\n",
    };
    // Each search starts at the previous match, so the lines must appear in this order. A missing
    // line leaves the position unchanged, and the remaining ones are still checked.
    size_t at = 0;
    for (const std::string &w : want) {
        size_t next = r.err.find(w, at);
        EXPECT_NE(next, std::string::npos) << w << "\n" << r.err;
        if (next != std::string::npos)
            at = next;
    }
}

} // namespace

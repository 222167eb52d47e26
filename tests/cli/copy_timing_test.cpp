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

struct Packet {
    int stream;
    int64_t dts, pts, duration;
};

std::vector<Packet> packets_of(const std::string &listing)
{
    std::vector<Packet> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        Packet p{};
        if (line[0] != '#' &&
            sscanf(line.c_str(), "%d, %ld, %ld, %ld", &p.stream, &p.dts, &p.pts, &p.duration) == 4)
            out.push_back(p);
    }
    return out;
}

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
    std::vector<Packet> copy(Args args, std::string *log = nullptr)
    {
        args.insert(args.begin(), {"-v", "warning"});
        for (const char *a : {"-c", "copy", "-f", "framecrc"})
            args.push_back(a);
        args.push_back(f("out.crc"));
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
        ASSERT_FALSE(pkts.empty()) << c.input[2];
        int64_t end = 0;
        for (const Packet &p : pkts) {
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
    auto kept = copy({"-ss", "0.5", "-t", "0.2", "-i", f("late.nut"), "-copyts"});
    auto zeroed =
        copy({"-ss", "0.5", "-t", "0.2", "-i", f("late.nut"), "-copyts", "-start_at_zero"});
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(zeroed.size(), kept.size());
    for (size_t i = 0; i < kept.size(); i++)
        EXPECT_EQ(zeroed[i].pts, kept[i].pts - 2 * kSampleRate) << i;
    // From about 0.5 s to the first packet at or past 0.7 s.
    EXPECT_LE(zeroed.front().pts, kSampleRate / 2);
    const Packet &last = zeroed.back();
    EXPECT_LT(last.pts, kSampleRate * 7 / 10);
    EXPECT_GE(last.pts + last.duration, kSampleRate * 7 / 10);
}

// "-isync" keeps an input as far from its reference as their start times are apart.
TEST_F(CopyTiming, SyncedInputKeepsItsDistanceToTheReference)
{
    for (bool sync : {false, true}) {
        Args args = {"-v", "info", "-i", f("a.wav")};
        if (sync)
            args.insert(args.end(), {"-isync", "0"});
        args.insert(args.end(), {"-i", f("late.nut"), "-map", "0", "-map", "1", "-c", "copy", "-f",
                                 "framecrc", f("out.crc")});
        auto r = zembra(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        int64_t first_late = -1;
        for (const Packet &p : packets_of(read_file(f("out.crc"))))
            if (p.stream == 1 && first_late < 0)
                first_late = p.pts;
        EXPECT_EQ(first_late, sync ? 2 * kSampleRate : 0);
        EXPECT_EQ(
            r.err.find("Adjusted ts offset for Input #1 by 2000000 us to sync with Input #0.\n") !=
                std::string::npos,
            sync)
            << r.err;
    }
}

TEST_F(CopyTiming, VerboseRunEndsWithPerFileStatistics)
{
    auto r = zembra({"-v", "verbose", "-i", f("a.wav"), "-c", "copy", "-f", "null", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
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
    size_t at = 0;
    for (const std::string &w : want) {
        size_t next = r.err.find(w, at);
        EXPECT_NE(next, std::string::npos) << w << "\n" << r.err;
        if (next != std::string::npos)
            at = next;
    }
}

} // namespace

// What a run reports about its outputs, end to end through the real binary: the size limit and
// the sizes in the reports count what the muxer wrote, not what reached the disk, and the times
// what was muxed, not what was queued and dropped at a limit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::random_bytes;
using zm::test::read_file;
using zm::test::run_zembra_batch;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

constexpr int64_t kBytesPerSecond = 48000 * 4; // stereo s16

struct ProgressBlock {
    int64_t total_size = -1;
    int64_t out_time_us = -1;
};

// The blocks of a -progress file, up to each "progress=" line.
std::vector<ProgressBlock> progress_blocks(const std::string &text)
{
    std::vector<ProgressBlock> blocks;
    ProgressBlock b;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("total_size=", 0) == 0)
            b.total_size = std::atoll(line.c_str() + 11);
        else if (line.rfind("out_time_us=", 0) == 0)
            b.out_time_us = std::atoll(line.c_str() + 12);
        else if (line.rfind("progress=", 0) == 0) {
            blocks.push_back(b);
            b = ProgressBlock{};
        }
    }
    return blocks;
}

class MuxAccounting : public ::testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir_.file("in.raw"), random_bytes(size_t(kBytesPerSecond) * 3, 11));
        auto r = run_zembra_batch({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                                   dir_.file("in.raw"), "-c", "copy", dir_.file("in.wav")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    std::string f(const std::string &name) const { return dir_.file(name); }
    TempDir dir_;
};

TEST_F(MuxAccounting, SizeLimitStopsAtTheFirstPacketPastIt)
{
    for (const char *out : {"limited.wav", "limited.nut"}) {
        SCOPED_TRACE(out);
        auto r = run_zembra_batch(
            {"-v", "error", "-i", f("in.wav"), "-c", "copy", "-fs", "100000", f(out)});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, ""); // a limit is a normal ending
        struct stat st {};
        ASSERT_EQ(stat(f(out).c_str(), &st), 0);
        EXPECT_GE(st.st_size, 100000);
        EXPECT_LT(st.st_size, 100000 + 4096 + 1024);
    }
}

TEST_F(MuxAccounting, FrameLimitIsANormalEnding)
{
    auto r = run_zembra_batch({"-v", "error", "-i", f("in.wav"), "-c", "copy", "-frames:a", "3",
                               "-f", "framecrc", f("three.crc")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string crc = read_file(f("three.crc"));
    EXPECT_EQ(std::count(crc.begin(), crc.end(), '\n') - std::count(crc.begin(), crc.end(), '#'), 3)
        << crc;
}

// Paced reading gives reports in the middle of the run; each one's size matches its time.
TEST_F(MuxAccounting, ReportedSizeFollowsWhatWasMuxed)
{
    auto r = run_zembra_batch({"-readrate", "6", "-i", f("in.wav"), "-c", "copy", "-stats_period",
                               "0.05", "-progress", f("progress.txt"), f("out.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto blocks = progress_blocks(read_file(f("progress.txt")));
    int checked = 0;
    for (const ProgressBlock &b : blocks) {
        if (b.out_time_us <= 0)
            continue;
        const int64_t expected = b.out_time_us * kBytesPerSecond / 1000000;
        EXPECT_LT(std::llabs(b.total_size - expected), 48 * 1024)
            << "size " << b.total_size << " at " << b.out_time_us << " us";
        checked++;
    }
    EXPECT_GE(checked, 3);
    struct stat st {};
    ASSERT_EQ(stat(f("out.wav").c_str(), &st), 0);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().total_size, st.st_size);
}

// One second of PCM cut from an endless input with -t: 47 packets, the last ending at 1.002667 s.
// Packets read past the limit and dropped never count towards the time.
TEST_F(MuxAccounting, FinalTimeAndBitRateAreThoseOfTheMuxedPackets)
{
    auto r = run_zembra_batch({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", "/dev/zero", "-t",
                               "1", "-c", "copy", "-progress", f("progress.txt"), f("one.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto blocks = progress_blocks(read_file(f("progress.txt")));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().out_time_us, 1002667);
    EXPECT_NE(r.err.find("time=00:00:01.00 bitrate=1536.9kbits/s"), std::string::npos) << r.err;
}

} // namespace

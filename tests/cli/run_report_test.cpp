// Whole runs that check what a run reports around its outputs: the SDP step and the order of the
// output summaries and the status line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::random_bytes;
using zm::test::run_zembra;
using zm::test::TempDir;
using zm::test::write_file;

using Args = std::vector<std::string>;

zm::test::ChildResult zembra(const Args &args)
{
    Args all = {"-hide_banner", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return run_zembra(all);
}

class RunReport : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // One second of stereo PCM.
        write_file(dir_.file("in.raw"), random_bytes(48000 * 4, 7));
        auto r = zembra({"-v", "error", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
                         dir_.file("in.raw"), "-c", "copy", wav()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    std::string wav() const { return dir_.file("in.wav"); }

    TempDir dir_;
};

// No output is RTP, so there is nothing to describe: the run fails before any packet is
// written, and no SDP file appears.
TEST_F(RunReport, SdpFileWithoutRtpOutputFails)
{
    const std::string sdp = dir_.file("session.sdp");
    auto r = zembra({"-sdp_file", sdp, "-i", wav(), "-c", "copy", "-f", "null", "-"});
    EXPECT_EQ(r.exit_status, 234) << r.err;
    EXPECT_NE(r.err.find("No output streams in the SDP.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error writing the SDP.\n"), std::string::npos) << r.err;
    struct stat sb;
    EXPECT_NE(stat(sdp.c_str(), &sb), 0);
}

// This build has no RTP muxer: asking for one is refused by name at once.
TEST_F(RunReport, RtpFormatIsRefusedByName)
{
    auto r = zembra({"-i", wav(), "-c", "copy", "-f", "rtp", "rtp://127.0.0.1:5004"});
    EXPECT_EQ(r.exit_status, 234) << r.err;
    EXPECT_NE(r.err.find("Requested output format 'rtp' is not known.\n"), std::string::npos)
        << r.err;
}

TEST_F(RunReport, StatusLinesFollowEveryOutputSummary)
{
    auto r = zembra({"-stats", "-stats_period", "0.02", "-re", "-i", wav(), "-c", "copy", "-f",
                     "null", "-", "-c", "copy", dir_.file("out.wav")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const size_t last_summary = r.err.find("Output #1, wav");
    const size_t first_status = r.err.find("size=");
    ASSERT_NE(last_summary, std::string::npos) << r.err;
    ASSERT_NE(first_status, std::string::npos) << r.err;
    EXPECT_LT(last_summary, first_status) << r.err;
    // Periodic lines overwrite themselves; the last one ends the line.
    EXPECT_NE(r.err.find("\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("elapsed="), std::string::npos);
}

} // namespace

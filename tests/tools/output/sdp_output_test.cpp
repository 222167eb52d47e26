/*
 * Checks the step that writes the session description: where the text goes, and which outputs are
 * taken into it. One test calls the internal writer directly with a good path, a bad path and no
 * path; the other hands print_sdp short lists of hand-made outputs.
 */
#include "tools/output/sdp_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

#include "format/format.h"
#include "format/format_context.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/tools/log_capture.h"
#include "tools/output/output_file.h"
#include "tools/run_outputs.h"

namespace {

using zm::test::read_bytes;
using zm::test::TempDir;

TEST(SdpOutput, TextGoesToTheFileOrStandardOutput)
{
    TempDir dir;
    const std::string path = dir.file("session.sdp");
    ASSERT_EQ(zm::detail::sdp_write_text("v=0\r\n", path.c_str()), 0);
    const std::vector<uint8_t> bytes = read_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "v=0\r\n");

    LogCapture log;
    const std::string missing = dir.file("no/such/dir/session.sdp");
    EXPECT_EQ(zm::detail::sdp_write_text("v=0\r\n", missing.c_str()), -ENOENT);
    EXPECT_NE(log.str().find("Failed to open sdp file '" + missing + "'\n"), std::string::npos)
        << log.str();

    // Standard output, seen here through the child's standard error.
    auto r = zm::test::run_in_child([] {
        // The redirect is done in the child, so the test process keeps its own standard output.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        zm::detail::sdp_write_text("v=0", nullptr);
    });
    EXPECT_EQ(r.exit_status, 0);
    // Without a path the text gets an "SDP:" line before it and a newline after it; the file above
    // holds the text unchanged.
    EXPECT_EQ(r.err, "SDP:\nv=0\n");
}

// Only outputs in the "rtp" format are described; without any the step fails.
TEST(SdpOutput, NeedsAnRtpOutput)
{
    OutputFormat wav{}, rtp{};
    wav.name = "wav";
    rtp.name = "rtp";
    FormatContext ctx_wav{}, ctx_rtp{};
    ctx_wav.oformat = &wav;
    ctx_rtp.oformat = &rtp;
    OutputFile files[2]{};
    files[0].ctx = &ctx_wav;
    files[1].ctx = &ctx_rtp;
    OutputFile *list[] = {&files[0], &files[1]};

    LogCapture log;
    // A length of 1 hides the rtp entry, so one array serves both cases.
    RunOutputs none = {list, 1};
    EXPECT_EQ(print_sdp(&none, nullptr), -EINVAL);
    EXPECT_NE(log.str().find("No output streams in the SDP.\n"), std::string::npos);
    // The description itself is the RTP muxer's, which this build lacks.
    RunOutputs both = {list, 2};
    // A different error from the one above shows that the rtp output was found and the step went
    // further.
    EXPECT_EQ(print_sdp(&both, nullptr), -ENOSYS);
}

} // namespace

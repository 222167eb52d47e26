// The display output from the command line on a machine without the display it asks for: a
// clear message, a non-zero status and nothing on standard output.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_files.h"
#include "support/process.h"

namespace {

using zm::test::run_zembra;
using zm::test::TempDir;

std::string y4m(int frames)
{
    std::string s = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
    for (int i = 0; i < frames; i++)
        s += "FRAME\n" + std::string(16 * 16 * 3 / 2, char(16 + i));
    return s;
}

TEST(VoutDrmCli, MissingDisplaysAndUnsuitableStreamsFailCleanly)
{
    TempDir dir;
    const std::string in = dir.file("in.y4m");
    zm::test::write_file(in, y4m(2));
    struct Case {
        std::vector<std::string> args;
        std::vector<const char *> messages; // one of them
    };
    const Case cases[] = {
        {{"-c", "copy", "-f", "vout_drm", "-drm_module", "zembra-no-such-driver", "-"},
         {"Failed to drmOpen zembra-no-such-driver: No such device"}},
        {{"-c", "copy", "-f", "vout_drm", "-drm_module", "zembra-no-such-driver", "pipe:1"},
         {"Failed to drmOpen zembra-no-such-driver: No such device"}},
        // Software frames without an upload: refused before or at the display.
        {{"-f", "vout_drm", "-drm_module", "zembra-no-such-driver", "-"},
         {"Encoding is not available yet", "Failed to drmOpen zembra-no-such-driver",
          "not DRM_PRiME"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-nostdin", "-hide_banner", "-i", in};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_zembra(args);
        EXPECT_NE(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.out, "");
        bool found = false;
        for (const char *m : c.messages)
            found = found || r.err.find(m) != std::string::npos;
        EXPECT_TRUE(found) << r.err;
    }
}

TEST(VoutDrmCli, ListedAmongTheMuxers)
{
    const auto r = run_zembra({"-hide_banner", "-h", "muxer=vout_drm"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("Muxer vout_drm [Drm video output device]:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Default video codec: wrapped_frame."), std::string::npos);
    EXPECT_NE(r.out.find("-drm_module"), std::string::npos);
    EXPECT_NE(r.out.find("-show_all"), std::string::npos);
}

} // namespace

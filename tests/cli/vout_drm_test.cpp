// The display output from the command line: on a machine without the display it asks for, a
// clear message, a non-zero status and nothing on standard output; on the emulated display
// (zembra_on_fakes), software pictures uploaded and shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/cli_files.h"
#include "support/process.h"
#include "support/x265_stream.h"

namespace {

using zm::test::run_zembra;
using zm::test::RunOptions;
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
        // Software frames: the inserted upload finds no surfaces here, or the display is missing.
        {{"-f", "vout_drm", "-drm_module", "zembra-no-such-driver", "-"},
         {"No hardware surface to upload to", "Failed to drmOpen zembra-no-such-driver"}},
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

RunOptions on_fakes()
{
    RunOptions o;
    o.program = ZEMBRA_ON_FAKES;
    return o;
}

struct DisplayReport {
    int shown = -1, framebuffers = -1;
    std::string formats, size;
};

// The launcher's last line: "fake display: shown=N framebuffers=M formats=F size=WxH".
DisplayReport display_report(const std::string &err)
{
    DisplayReport r;
    const size_t at = err.find("fake display: ");
    char formats[64] = "", size[32] = "";
    if (at != std::string::npos)
        sscanf(err.c_str() + at, "fake display: shown=%d framebuffers=%d formats=%63s size=%31s",
               &r.shown, &r.framebuffers, formats, size);
    r.formats = formats;
    r.size = size;
    return r;
}

// The tool inserts the upload to the display's surfaces; with "show_all" every picture reaches
// the plane.
TEST(VoutDrmCli, TestPatternIsUploadedAndShown)
{
    const auto r = run_zembra({"-nostdin", "-hide_banner", "-f", "graph", "-i",
                               "testpattern=size=1280x720:rate=25:duration=0.4", "-f", "vout_drm",
                               "-show_all", "1", "-"},
                              on_fakes());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const DisplayReport shown = display_report(r.err);
    EXPECT_EQ(shown.shown, 10) << r.err;
    EXPECT_GE(shown.framebuffers, 1);
    EXPECT_EQ(shown.formats, "XR24");
    EXPECT_EQ(shown.size, "1280x720");
}

// A format the user chose and uploaded is what the display gets; one no plane takes is refused
// with the display's message and the run still ends cleanly.
TEST(VoutDrmCli, UserUploadsKeepTheirFormat)
{
    struct Case {
        const char *filters;
        int shown;
        const char *formats;
        const char *message;
    };
    const Case cases[] = {
        {"format=nv12,hwupload", 5, "NV12", ""},
        {"format=rgb565le,hwupload", 0, "-", "No plane for format: 0x36314752"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filters);
        const auto r = run_zembra({"-nostdin", "-hide_banner", "-init_hw_device",
                                   "drm:/dev/dri/fake-card0", "-f", "graph", "-i",
                                   "testpattern=size=320x240:rate=25:duration=0.2", "-vf",
                                   c.filters, "-f", "vout_drm", "-show_all", "1", "-"},
                                  on_fakes());
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const DisplayReport shown = display_report(r.err);
        EXPECT_EQ(shown.shown, c.shown) << r.err;
        EXPECT_EQ(shown.formats, c.formats);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Hardware-decoded pictures on the display. Kept as "drm_prime" frames they reach the plane as
// they are: no upload, the decoder's NV12 on the overlay. Without an output format the decoder
// downloads them, and the tool uploads them again. Needs an "hevc" decoder with DRM output (the
// request decoder's front end).
TEST(VoutDrmCli, HardwareDecodedPicturesAreShown)
{
    const auto help = run_zembra({"-hide_banner", "-h", "decoder=hevc"}, on_fakes());
    const size_t devices = help.out.find("Supported hardware devices:");
    if (devices == std::string::npos ||
        help.out.find(" drm", devices) > help.out.find('\n', devices))
        GTEST_SKIP() << "no \"hevc\" decoder with DRM output in this build";
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string in = dir.file("in.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(in, "--bframes 2", 64, 48, 12));
    struct Case {
        std::vector<std::string> decoding;
        const char *formats;
        bool uploaded;
    };
    const Case cases[] = {
        {{"-hwaccel", "drm", "-hwaccel_output_format", "drm_prime"}, "NV12", false},
        {{"-hwaccel", "drm"}, "XR24", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formats);
        std::vector<std::string> args = {"-nostdin", "-hide_banner", "-v", "verbose"};
        args.insert(args.end(), c.decoding.begin(), c.decoding.end());
        args.insert(args.end(), {"-i", in, "-f", "vout_drm", "-show_all", "1", "-"});
        const auto r = run_zembra(args, on_fakes());
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const DisplayReport shown = display_report(r.err);
        EXPECT_EQ(shown.shown, 12) << r.err;
        EXPECT_EQ(shown.formats, c.formats);
        EXPECT_EQ(r.err.find("Uploading software frames") != std::string::npos, c.uploaded)
            << r.err;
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

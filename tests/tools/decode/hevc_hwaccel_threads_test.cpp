// "-hwaccel drm" on HEVC through the emulated stateless device: the program (run in a child
// with the device plugged into the platform seam) decodes every picture through media requests,
// downloads them, and writes what libde265 decodes from the same stream, with any thread count,
// leaving no descriptor or mapping of the device behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_request.h"
#include "tests/support/de265_reference.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"
#include "tools/zembra.h"

namespace {

using zm::fake::FakeRequestConfig;
using zm::fake::FakeRequestDevice;
using zm::test::TempDir;

constexpr int kLeak = 100;

// Runs the program's main with `args` against the emulated device; its status, kLeak when the
// device still has open descriptors or mappings afterwards.
zm::test::ChildResult run_with_device(std::vector<std::string> args)
{
    args.insert(args.begin(), {"zembra", "-hide_banner", "-nostdin", "-y"});
    return zm::test::run_in_child([&] {
        FakeRequestConfig config;
        config.decode = true;
        int status;
        {
            FakeRequestDevice fake(config);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            status = zembra_main(int(args.size()), argv.data());
            const auto stats = fake.stats();
            if (status == 0 && (stats.open_fds || stats.live_mappings || stats.bad_slices))
                status = kLeak;
        }
        fflush(nullptr);
        _exit(status);
    });
}

TEST(HevcHwaccel, DecodesThroughTheDeviceAsLibde265Does)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    if (!FakeRequestDevice::can_decode())
        GTEST_SKIP() << "the emulated device decodes with libde265, which is missing";
    struct Stream {
        const char *name, *args;
        int width, height;
    };
    const Stream streams[] = {
        {"pyramid", "--bframes 4 --b-pyramid", 66, 50},
        {"slices", "--slices 3 --bframes 2", 64, 64},
        {"opengop", "--keyint 5 --open-gop --bframes 3", 64, 48},
    };
    TempDir dir;
    for (const Stream &s : streams) {
        SCOPED_TRACE(s.name);
        const std::string in = dir.file(std::string(s.name) + ".hevc");
        ASSERT_TRUE(zm::test::make_x265_stream(in, s.args, s.width, s.height));
        const std::vector<uint8_t> ref =
            zm::test::raw_video_of(zm::test::decode_directly(zm::test::read_file(in)));
        ASSERT_FALSE(ref.empty());
        // Named and automatic hardware decoding, with any thread count.
        const std::pair<const char *, const char *> runs[] = {
            {"drm", "1"}, {"drm", "2"}, {"drm", "4"}, {"auto", "1"}};
        for (const auto &[hwaccel, threads] : runs) {
            const std::string out = dir.file(std::string(s.name) + hwaccel + threads + ".yuv");
            const auto r = run_with_device({"-threads", threads, "-hwaccel", hwaccel, "-i", in,
                                            "-f", "rawvideo", "-pix_fmt", "yuv420p", out});
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_NE(r.err.find("Hwaccel V4L2 HEVC stateless V4; devices: /dev/media0,/dev/video0"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(zm::test::read_file(out), ref) << hwaccel << " threads " << threads << "\n" << r.err;
        }
    }
}

TEST(HevcHwaccel, DeviceThatRefusesTheStreamFallsBackToSoftware)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string in = dir.file("main10.hevc");
    // 10-bit pictures need P010 capture, which the device offers no buffers for.
    ASSERT_TRUE(zm::test::make_x265_stream(in, "--profile main10 --output-depth 10", 64, 48));
    const std::string out = dir.file("out.yuv");
    const auto r = run_with_device(
        {"-hwaccel", "drm", "-i", in, "-f", "rawvideo", "-pix_fmt", "yuv420p10le", out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Failed setup for format drm_prime: hwaccel initialisation returned error."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(zm::test::read_file(out),
              zm::test::raw_video_of(zm::test::decode_directly(zm::test::read_file(in))));
}

} // namespace

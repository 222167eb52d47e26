// "-hwaccel drm" on HEVC through the emulated stateless device: the program (run in a child
// with the device plugged into the platform seam) decodes every picture through media requests,
// downloads them, and writes what libde265 decodes from the same stream, with any thread count,
// leaving no descriptor or mapping of the device behind.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <unistd.h>

#include <optional>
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

// Runs the program's main with `args` against the emulated device (none when `device` is
// false); its status, kLeak when the device still has open descriptors or mappings afterwards.
zm::test::ChildResult run_with_device(std::vector<std::string> args,
                                      FakeRequestConfig config = {}, bool device = true)
{
    args.insert(args.begin(), {"zembra", "-hide_banner", "-nostdin", "-y"});
    return zm::test::run_in_child([&] {
        config.decode = true;
        int status;
        {
            std::optional<FakeRequestDevice> fake;
            if (device)
                fake.emplace(config);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            status = zembra_main(int(args.size()), argv.data());
            const auto stats = fake ? fake->stats() : zm::fake::FakeRequestStats{};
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
            zm::test::raw_video_of(zm::test::decode_directly(zm::test::read_bytes(in)));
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
            EXPECT_EQ(zm::test::read_bytes(out), ref) << hwaccel << " threads " << threads << "\n" << r.err;
        }
    }
}

// Kept as "drm_prime" frames, the pictures reach the graph with their frames context, so that
// a download filter can read them.
TEST(HevcHwaccel, PrimeFramesDownloadInTheGraphAsLibde265Decodes)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    if (!FakeRequestDevice::can_decode())
        GTEST_SKIP() << "the emulated device decodes with libde265, which is missing";
    TempDir dir;
    const std::string in = dir.file("s.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(in, "--bframes 3 --b-pyramid", 64, 48));
    const std::string out = dir.file("out.yuv");
    const auto r = run_with_device({"-hwaccel", "drm", "-hwaccel_output_format", "drm_prime", "-i",
                                    in, "-vf", "hwdownload,format=nv12", "-f", "rawvideo",
                                    "-pix_fmt", "yuv420p", out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Hwaccel V4L2 HEVC stateless V4"), std::string::npos) << r.err;
    EXPECT_EQ(zm::test::read_bytes(out),
              zm::test::raw_video_of(zm::test::decode_directly(zm::test::read_bytes(in))));
}

TEST(HevcHwaccel, DeviceThatRefusesTheStreamFallsBackToSoftware)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string in = dir.file("main10.hevc");
    // 10-bit pictures need a deeper capture format than the device's only one, NV12.
    ASSERT_TRUE(zm::test::make_x265_stream(in, "--profile main10 --output-depth 10", 64, 48));
    const std::string out = dir.file("out.yuv");
    const auto r = run_with_device(
        {"-hwaccel", "drm", "-i", in, "-f", "rawvideo", "-pix_fmt", "yuv420p10le", out});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("Failed to set destination format: 64x48 10bit"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Failed setup for format drm_prime: hwaccel initialisation returned error."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(zm::test::read_bytes(out),
              zm::test::raw_video_of(zm::test::decode_directly(zm::test::read_bytes(in))));
}

TEST(HevcHwaccel, EveryCaptureLayoutDownloadsToLibde265sPictures)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    if (!FakeRequestDevice::can_decode())
        GTEST_SKIP() << "the emulated device decodes with libde265, which is missing";
    const uint32_t nc12 = v4l2_fourcc('N', 'C', '1', '2'), nc30 = v4l2_fourcc('N', 'C', '3', '0');
    const uint32_t nc12_2 = v4l2_fourcc('N', 'c', '1', '2'), nc30_2 = v4l2_fourcc('N', 'c', '3', '0');
    struct Case {
        const char *name;
        std::vector<uint32_t> listed;
        bool deep;
        const char *chosen; // as the set-up line names it
    };
    const Case cases[] = {
        {"nc12", {nc12}, false, "swfmt tlx4_8; V4L2fmt NC12"},
        {"p010", {V4L2_PIX_FMT_P010}, true, "swfmt p010le; V4L2fmt P010"},
        {"nc30", {nc30}, true, "swfmt tlx4_10; V4L2fmt NC30"},
        // The first listed format of the stream's depth.
        {"nv12 after p010", {V4L2_PIX_FMT_P010, nc30, V4L2_PIX_FMT_NV12, nc12}, false,
         "V4L2fmt NV12"},
        {"nc30 after nv12", {V4L2_PIX_FMT_NV12, nc30, V4L2_PIX_FMT_P010}, true, "V4L2fmt NC30"},
        // One buffer a plane (the emulated device's queues are multi-planar).
        {"nc12 in two buffers", {nc12_2}, false, "swfmt tlx4_8; V4L2fmt Nc12"},
        {"nc30 in two buffers", {nc30_2, nc30}, true, "swfmt tlx4_10; V4L2fmt Nc30"},
    };
    TempDir dir;
    // 200 pixels wide: two 128-byte columns of 8-bit samples, three of packed 10-bit ones.
    const std::string in8 = dir.file("in8.hevc"), in10 = dir.file("in10.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(in8, "--bframes 3", 200, 50, 6));
    ASSERT_TRUE(zm::test::make_x265_stream(in10, "--profile main10 --output-depth 10 --bframes 3",
                                           200, 50, 6));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &in = c.deep ? in10 : in8;
        FakeRequestConfig config;
        config.capture_formats = c.listed;
        const std::string out = dir.file("out.yuv");
        const auto r = run_with_device({"-hwaccel", "drm", "-i", in, "-f", "rawvideo", "-pix_fmt",
                                        c.deep ? "yuv420p10le" : "yuv420p", out},
                                       config);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find(c.chosen), std::string::npos) << r.err;
        EXPECT_EQ(zm::test::read_bytes(out),
                  zm::test::raw_video_of(zm::test::decode_directly(zm::test::read_bytes(in))))
            << r.err;
    }
}

} // namespace

namespace {

TEST(HevcHwaccel, ANewSequenceTheDeviceCannotTakeContinuesInSoftware)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    if (!FakeRequestDevice::can_decode())
        GTEST_SKIP() << "the emulated device decodes with libde265, which is missing";
    TempDir dir;
    // A second sequence of another size; the emulated device, still holding the first one's
    // pictures, refuses the new capture size.
    const std::string a = dir.file("a.hevc"), b = dir.file("b.hevc"), in = dir.file("ab.hevc");
    ASSERT_TRUE(zm::test::make_x265_stream(a, "--bframes 2", 66, 50, 6));
    ASSERT_TRUE(zm::test::make_x265_stream(b, "--bframes 2", 96, 64, 6));
    std::vector<uint8_t> both = zm::test::read_bytes(a);
    const std::vector<uint8_t> second = zm::test::read_bytes(b);
    both.insert(both.end(), second.begin(), second.end());
    zm::test::write_file(in, both);
    const std::string hw = dir.file("hw.yuv"), sw = dir.file("sw.yuv");
    // Scaled to one size: the raw output takes no size change.
    const std::vector<std::string> out = {"-s", "66x50", "-f", "rawvideo", "-pix_fmt", "yuv420p"};
    std::vector<std::string> args = {"-hwaccel", "drm", "-i", in};
    args.insert(args.end(), out.begin(), out.end());
    args.push_back(hw);
    const auto r = run_with_device(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const size_t started = r.err.find("Hwaccel V4L2 HEVC stateless V4");
    EXPECT_NE(started, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Failed setup for format drm_prime", started), std::string::npos) << r.err;
    args = {"-i", in};
    args.insert(args.end(), out.begin(), out.end());
    args.push_back(sw);
    const auto s = run_with_device(args, {}, false);
    EXPECT_EQ(s.exit_status, 0) << s.err;
    const std::vector<uint8_t> expected = zm::test::read_bytes(sw);
    EXPECT_EQ(expected.size(), size_t(12) * 66 * 50 * 3 / 2); // every picture of both
    EXPECT_EQ(zm::test::read_bytes(hw), expected);
}

} // namespace

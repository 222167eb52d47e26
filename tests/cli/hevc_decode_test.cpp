// HEVC decoding through the real binary on x265 streams: the software side gives libde265's own
// pictures, with any number of threads, and "-hwaccel drm" without a stateless device falls back
// to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/de265_reference.h"
#include "tests/support/cli_files.h"
#include "tests/support/process.h"
#include "tests/support/x265_stream.h"

namespace {

using zm::test::run_zembra_batch;
using zm::test::TempDir;

// The characters are converted to unsigned bytes so that a file can be compared with, or handed
// to, code that works on uint8_t vectors.
std::vector<uint8_t> bytes_of(const std::string &path)
{
    const std::string s = zm::test::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// One encoder setup. The name becomes the base of the file names, so it must differ between
// entries, and pix_fmt is the layout asked for on output, which has to match the reference byte
// for byte.
struct Stream {
    const char *name, *args;
    int width, height;
    const char *pix_fmt;
};

// The first entry is also used on its own by the later tests. 66x50 is no multiple of 8, the
// smallest HEVC coding block, so those streams carry padding that has to be cropped from the
// output.
const Stream kStreams[] = {
    {"pyramid", "--bframes 4 --b-pyramid", 66, 50, "yuv420p"},
    {"slices", "--slices 3 --bframes 2", 64, 64, "yuv420p"},
    {"wavefront", "--wpp --bframes 0", 96, 48, "yuv420p"},
    {"main10", "--profile main10 --output-depth 10 --bframes 2", 66, 50, "yuv420p10le"},
};

// An empty string means the encoder failed; callers assert on it before they use the path.
std::string make_stream(const TempDir &dir, const Stream &s)
{
    const std::string path = dir.file(std::string(s.name) + ".hevc");
    return zm::test::make_x265_stream(path, s.args, s.width, s.height) ? path : std::string();
}

std::vector<uint8_t> decode_to_raw(const TempDir &dir, const std::string &in, const Stream &s,
                                   const std::vector<std::string> &extra, std::string *err)
{
    const std::string out = dir.file(std::string(s.name) + ".yuv");
    std::vector<std::string> args = extra;
    // The extra options stand before "-i" and so apply to the input, while the format options
    // after it apply to the output.
    args.insert(args.end(), {"-i", in, "-f", "rawvideo", "-pix_fmt", s.pix_fmt, out});
    const auto r = run_zembra_batch(args);
    *err = r.err;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is
    // recorded here and the caller still gets whatever was written.
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return bytes_of(out);
}

TEST(HevcDecodeCli, SoftwareDecodeEqualsLibde265WithAnyThreadCount)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    for (const Stream &s : kStreams) {
        SCOPED_TRACE(s.name);
        const std::string in = make_stream(dir, s);
        ASSERT_FALSE(in.empty());
        // The reference is computed once per stream from the same file bytes, so the three thread
        // counts are held to one answer.
        const std::vector<uint8_t> ref =
            zm::test::raw_video_of(zm::test::decode_directly(bytes_of(in)));
        // Without this check two empty results would compare equal and the test would pass on
        // nothing.
        ASSERT_FALSE(ref.empty());
        for (const char *threads : {"1", "2", "4"}) {
            std::string err;
            EXPECT_EQ(decode_to_raw(dir, in, s, {"-threads", threads}, &err), ref)
                << "threads " << threads << "\n" << err;
        }
    }
}

TEST(HevcDecodeCli, HardwareWithoutADeviceFallsBackToSoftware)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const Stream &s = kStreams[0];
    const std::string in = make_stream(dir, s);
    ASSERT_FALSE(in.empty());
    std::string err;
    const std::vector<uint8_t> out = decode_to_raw(dir, in, s, {"-hwaccel", "drm"}, &err);
    // No media controller here (or none with a stateless HEVC decoder).
    EXPECT_TRUE(err.find("Failed to find any V4L2 devices") != std::string::npos ||
                err.find("Failed to find a device for") != std::string::npos)
        << err;
    // The message alone would not prove the fallback; the pictures must also equal the reference.
    EXPECT_EQ(out, zm::test::raw_video_of(zm::test::decode_directly(bytes_of(in))));
}

TEST(HevcDecodeCli, BrokenStreamsEndCleanly)
{
    if (!zm::test::have_x265())
        GTEST_SKIP() << "x265 is not installed";
    TempDir dir;
    const std::string in = make_stream(dir, kStreams[0]);
    ASSERT_FALSE(in.empty());
    std::vector<uint8_t> bytes = bytes_of(in);
    // Truncated mid-picture, and the slice data after the parameter sets overwritten.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    std::vector<uint8_t> garbled = bytes;
    // The first 200 bytes stay intact, then each seventh byte changes modulo 256: 0 becomes 7 and
    // 255 becomes 232. Since 30 * b + 7 is odd, no byte value maps to itself, so each touched byte
    // really differs.
    for (size_t i = 200; i < garbled.size(); i += 7)
        garbled[i] = uint8_t(garbled[i] * 31 + 7);
    for (const auto &[name, data] : {std::pair{"cut", cut}, std::pair{"garbled", garbled}}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(std::string(name) + ".hevc");
        zm::test::write_file(path, std::string(data.begin(), data.end()));
        for (const char *hw : {"none", "drm"}) {
            const auto r = run_zembra_batch({"-hwaccel", hw, "-i", path, "-f", "rawvideo",
                                             dir.file(std::string(name) + ".yuv")});
            // Damaged input may succeed or fail, and the pictures are not compared. What counts is
            // that the process ended by itself, not by a signal, with one of the two ordinary
            // statuses.
            EXPECT_EQ(r.term_signal, 0) << r.err;
            EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1) << r.err;
        }
    }
}

} // namespace

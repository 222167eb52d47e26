// Raw pictures end to end through the real binary: input seeks in y4m, NUT and raw video agree
// on frames and timestamps; a picture cut off by the end of the input never reaches an output.
#include <gtest/gtest.h>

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

constexpr int kFrameBytes = 64 * 48 * 3 / 2;
constexpr int kFrames = 30;

struct Frame {
    long pts;
    std::string crc;
    bool operator==(const Frame &) const = default;
};

// The frames of a framecrc listing on standard output: pts and checksum.
std::vector<Frame> listed_frames(const std::string &listing)
{
    std::vector<Frame> frames;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        long stream, dts, pts;
        if (line.empty() || line[0] == '#' ||
            sscanf(line.c_str(), "%ld, %ld, %ld", &stream, &dts, &pts) != 3)
            continue;
        frames.push_back({pts, line.substr(line.rfind(' ') + 1)});
    }
    return frames;
}

class RawPictures : public ::testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir_.file("in.yuv"), random_bytes(size_t(kFrameBytes) * kFrames, 7));
        for (const char *out : {"in.y4m", "in.nut"}) {
            auto r =
                run_zembra_batch(with_raw_input({"-v", "error", "-c", "copy", dir_.file(out)}));
            ASSERT_EQ(r.exit_status, 0) << r.err;
        }
    }

    Args with_raw_input(const Args &rest, const Args &before = {}) const
    {
        Args a = {"-f",      "rawvideo",   "-video_size", "64x48", "-pixel_format",
                  "yuv420p", "-framerate", "25"};
        a.insert(a.end(), before.begin(), before.end());
        a.push_back("-i");
        a.push_back(dir_.file("in.yuv"));
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }

    // The frames of `input` (with `before` as input options) copied into framecrc.
    std::vector<Frame> frames_of(const std::string &input, const Args &before, std::string *err)
    {
        const Args tail = {"-c", "copy", "-f", "framecrc", "-"};
        Args a;
        if (input == "in.yuv") {
            a = with_raw_input(tail, before);
        } else {
            a = before;
            a.push_back("-i");
            a.push_back(dir_.file(input));
            a.insert(a.end(), tail.begin(), tail.end());
        }
        auto r = run_zembra_batch(a);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        *err = r.err;
        return listed_frames(r.out);
    }

    TempDir dir_;
};

TEST_F(RawPictures, InputSeeksStartAtTheFrameAskedForWithTimestampsFromZero)
{
    struct Case {
        const char *start;
        int first_frame;
    } cases[] = {{"1", 25}, {"0.04", 1}, {"0.2", 5}};
    for (const char *input : {"in.y4m", "in.nut", "in.yuv"}) {
        SCOPED_TRACE(input);
        std::string err;
        const auto all = frames_of(input, {}, &err);
        ASSERT_EQ(all.size(), size_t(kFrames));
        // The y4m file says A0:0 (unknown), which is no invalid aspect.
        EXPECT_EQ(err.find("Estimating duration"), std::string::npos) << err;
        EXPECT_EQ(err.find("ignoring invalid SAR"), std::string::npos) << err;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.start);
            const auto got = frames_of(input, {"-ss", c.start}, &err);
            EXPECT_EQ(err.find("could not seek"), std::string::npos) << err;
            ASSERT_EQ(got.size(), size_t(kFrames - c.first_frame));
            const long step = all[1].pts - all[0].pts;
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].crc, all[c.first_frame + i].crc) << i;
                EXPECT_EQ(got[i].pts, long(i) * step) << i;
            }
        }
    }
}

// A ".yuv" name chooses the raw video reader without -f; the size and format come from -s and
// -pix_fmt, and without a size the error says what is missing.
TEST_F(RawPictures, RawPictureNameIsReadWithoutForcedFormat)
{
    std::string err;
    const auto forced = frames_of("in.yuv", {}, &err);
    auto r = run_zembra_batch({"-s", "64x48", "-pix_fmt", "yuv420p", "-i", dir_.file("in.yuv"),
                               "-c", "copy", "-f", "framecrc", "-"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(listed_frames(r.out), forced);
    r = run_zembra_batch({"-i", dir_.file("in.yuv"), "-c", "copy", "-f", "framecrc", "-"});
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("A picture size is needed (video_size)"), std::string::npos) << r.err;
}

// Every tag of a y4m header our writer emits comes back after a copy through NUT.
TEST_F(RawPictures, Y4mHeaderSurvivesACopyThroughNut)
{
    const std::string picture(12, 'p');
    for (const std::string header :
         {"YUV4MPEG2 W4 H2 F30000:1001 Ip A0:0 C420mpeg2 XCOLORRANGE=FULL",
          "YUV4MPEG2 W4 H2 F25:1 Ip A16:11 C420paldv XCOLORRANGE=LIMITED",
          "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420jpeg"}) {
        SCOPED_TRACE(header);
        write_file(dir_.file("tags.y4m"), header + "\nFRAME\n" + picture);
        for (const char *out : {"tags.nut", "back.y4m"}) {
            const std::string in =
                dir_.file(out == std::string("tags.nut") ? "tags.y4m" : "tags.nut");
            auto r = run_zembra_batch({"-v", "error", "-i", in, "-c", "copy", dir_.file(out)});
            ASSERT_EQ(r.exit_status, 0) << r.err;
        }
        EXPECT_EQ(read_file(dir_.file("back.y4m")), header + "\nFRAME\n" + picture);
    }
}

TEST_F(RawPictures, PictureCutOffInANutFileIsLeftOutOfRawOutputs)
{
    const std::string nut = read_file(dir_.file("in.nut"));
    const std::string yuv = read_file(dir_.file("in.yuv"));
    const size_t last_frame = yuv.size() - kFrameBytes;
    // The file ends in the middle of the last picture; its index goes too.
    const size_t cut = nut.find(yuv.substr(last_frame, 64)) + kFrameBytes / 2;
    ASSERT_LT(cut, nut.size());
    write_file(dir_.file("cut.nut"), nut.substr(0, cut));
    for (const char *out : {"out.yuv", "out.y4m"}) {
        SCOPED_TRACE(out);
        auto r = run_zembra_batch({"-i", dir_.file("cut.nut"), "-c", "copy", dir_.file(out)});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find("corrupt input packet in stream 0"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Dropping a corrupt frame"), std::string::npos) << r.err;
    }
    EXPECT_EQ(read_file(dir_.file("out.yuv")), yuv.substr(0, last_frame));
    std::string err;
    const auto copied = frames_of("out.y4m", {}, &err);
    const auto all = frames_of("in.y4m", {}, &err);
    EXPECT_EQ(copied, std::vector<Frame>(all.begin(), all.end() - 1));
}

} // namespace

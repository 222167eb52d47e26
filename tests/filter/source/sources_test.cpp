// The sources: frame counts from their durations, deterministic content, and the values a
// colour or a tone must have.
#include <gtest/gtest.h>

#include <cmath>

#include "filter/source_graph.h"
#include "support/log_capture.h"
#include "util/hash.h"

namespace zm::test {
namespace {

// Collects w bytes from each row and drops the padding, so that frames with different line sizes
// can be compared as strings.
std::string plane_bytes(const Frame *f, int plane, int w, int h)
{
    std::string s;
    for (int y = 0; y < h; y++)
        s.append(reinterpret_cast<const char *>(f->data[plane] + y * f->linesize[plane]), static_cast<size_t>(w));
    return s;
}

TEST(TestPattern, CountedDeterministicFrames)
{
    std::vector<std::string> first;
    // The first run records the luma of each frame and the second must reproduce it. 0.2 seconds
    // at 25 frames a second gives the 5 frames, with timestamps counting frames.
    for (int run = 0; run < 2; run++) {
        SourceGraph g("testpattern=size=64x48:rate=25:duration=0.2");
        ASSERT_EQ(g.ret, 0);
        std::vector<FramePtr> frames = g.read();
        EXPECT_EQ(g.last, ERR_EOF);
        ASSERT_EQ(frames.size(), 5u);
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_EQ(frames[i]->pts, static_cast<int64_t>(i));
            EXPECT_EQ(frames[i]->format, PIX_FMT_YUV420P);
            std::string luma = plane_bytes(frames[i].get(), 0, 64, 48);
            if (run == 0)
                first.push_back(luma);
            else
                EXPECT_EQ(luma, first[i]) << "frame " << i;
        }
    }
    // Neighbouring frames must differ, or a still picture would pass the comparison of the two
    // runs.
    for (size_t i = 1; i < first.size(); i++)
        EXPECT_NE(first[i], first[i - 1]);
}

TEST(TestPattern, OtherFormatsAndEndlessRuns)
{
    SourceGraph rgb("testpattern=s=40x30:pix_fmt=rgb24:d=0.08");
    ASSERT_EQ(rgb.ret, 0);
    std::vector<FramePtr> frames = rgb.read();
    // No rate is given: 0.08 seconds giving 2 frames means the default is 25 a second.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->format, PIX_FMT_RGB24);
    // The last bar is black-ish (16) in every channel, the first white-ish (235).
    const uint8_t *row = frames[0]->data[0] + 29 * frames[0]->linesize[0];
    EXPECT_EQ(row[0], 235);
    // Column 39 is the last of 40 pixels, at three bytes each.
    EXPECT_EQ(row[3 * 39], 16);
    SourceGraph endless("testpattern=s=16x16");
    ASSERT_EQ(endless.ret, 0);
    // Without a duration the source does not end, so the limit is what stops the read.
    EXPECT_EQ(endless.read(60).size(), 60u);
}

TEST(Color, FillsWithTheConvertedColour)
{
    SourceGraph rgb("color=c=red:s=8x4:d=0.04,format=rgb24");
    ASSERT_EQ(rgb.ret, 0);
    std::vector<FramePtr> f = rgb.read();
    ASSERT_EQ(f.size(), 1u);
    // Three bytes a pixel make this the red byte of pixel (7,3), the bottom right corner of the
    // 8x4 picture. The next check reads its green byte.
    EXPECT_EQ(f[0]->data[0][3 * 7 + 3 * f[0]->linesize[0]], 255);
    EXPECT_EQ(f[0]->data[0][3 * 7 + 1 + 3 * f[0]->linesize[0]], 0);
    SourceGraph yuv("color=red:size=8x4:rate=10:duration=1,format=yuv420p");
    ASSERT_EQ(yuv.ret, 0);
    f = yuv.read();
    ASSERT_EQ(f.size(), 10u);
    // Pure red in limited-range BT.601: Y = 16 + 65.5, U = 128 - 37.8 and V = 128 + 112, which
    // round to 81, 90 and 240.
    EXPECT_EQ(f[9]->data[0][0], 81);
    EXPECT_EQ(f[9]->data[1][0], 90);
    EXPECT_EQ(f[9]->data[2][0], 240);
}

TEST(Sine, ToneValuesAndLength)
{
    SourceGraph g("sine=frequency=1000:sample_rate=8000:duration=0.5", true);
    ASSERT_EQ(g.ret, 0);
    std::vector<FramePtr> frames = g.read();
    EXPECT_EQ(g.last, ERR_EOF);
    int64_t n = 0;
    for (FramePtr &f : frames) {
        // Timestamps count samples, so each frame must begin where the one before it ended.
        EXPECT_EQ(f->pts, n);
        auto *s = reinterpret_cast<const int16_t *>(f->data[0]);
        // 1000 Hz at 8000 samples a second repeats every 8 samples, hence n % 8. The peak is 0.125
        // * 32767, so sample 1 is 4095.875 * sin(45 degrees), or 2896, and sample 2 is 4096.
        for (int i = 0; i < f->nb_samples; i++, n++)
            ASSERT_EQ(s[i], static_cast<int16_t>(lrint(0.125 * 32767 * sin(2 * M_PI * 1000 * static_cast<double>(n % 8) / 8000)))) << n;
    }
    EXPECT_EQ(n, 4000);
    EXPECT_EQ(frames.front()->nb_samples, 1024);
}

TEST(Silence, ZeroesOfTheLayout)
{
    SourceGraph g("silence=cl=5.1:r=1000:d=0.1", true);
    ASSERT_EQ(g.ret, 0);
    std::vector<FramePtr> frames = g.read();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->nb_samples, 100);
    EXPECT_EQ(frames[0]->ch_layout.nb_channels, 6);
    auto *s = reinterpret_cast<const int16_t *>(frames[0]->data[0]);
    // 100 samples of 6 interleaved channels make 600 values in data[0].
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(s[i], 0);
}

TEST(Sources, BadOptions)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"testpattern=pix_fmt=pal8", "Unsupported pixel format pal8\n"},
        {"testpattern=rate=0", "Unable to parse '0'"},
        {"color=c=nosuchcolour", "Unable to parse"},
        {"sine=frequency=-1", "Unable to parse"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // The first letter picks the kind of sink: "sine" is the one audio source in the table.
        SourceGraph g(c.text, c.text[0] == 's');
        EXPECT_LT(g.ret, 0) << c.text;
        EXPECT_NE(LogCapture::text().find(c.message), std::string::npos) << c.text << "\n" << LogCapture::text();
    }
}

} // namespace
} // namespace zm::test

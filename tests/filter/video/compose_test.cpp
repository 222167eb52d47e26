// Several inputs into one picture or one stream: overlay, hstack, vstack, concat.
#include <gtest/gtest.h>

#include "filter/source_graph.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

int px(const Frame *f, int x, int y)
{
    return f->data[0][y * f->linesize[0] + x];
}

TEST(Overlay, PlacesTheSecondPicture)
{
    struct Case {
        const char *pos;
        int x, y;
    } cases[] = {{"x=3:y=5", 3, 5}, {"x=W-w:y=H-h", 6, 6}, {"x=-1:y=0", -1, 0}};
    for (const Case &c : cases) {
        SourceGraph g(std::string("color=c=white:s=8x8:d=0.12,format=gray[m];color=c=black:s=2x2:d=0.12,format=gray[o];[m][o]overlay=") + c.pos);
        ASSERT_EQ(g.ret, 0) << c.pos;
        std::vector<FramePtr> frames = g.read();
        EXPECT_EQ(g.last, ERR_EOF);
        ASSERT_EQ(frames.size(), 3u);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                bool inside = x >= c.x && x < c.x + 2 && y >= c.y && y < c.y + 2;
                ASSERT_EQ(px(frames[2].get(), x, y), inside ? 16 : 235) << c.pos << " " << x << "," << y;
            }
    }
}

TEST(Overlay, EndsWithTheOverlayWhenAsked)
{
    SourceGraph g("color=c=white:s=8x8:d=0.4,format=gray[m];color=c=black:s=2x2:d=0.12,format=gray[o];[m][o]overlay=eof_action=endall");
    ASSERT_EQ(g.ret, 0);
    EXPECT_LE(g.read().size(), 4u);
    SourceGraph r("color=c=white:s=8x8:d=0.4,format=gray[m];color=c=black:s=2x2:d=0.12,format=gray[o];[m][o]overlay");
    ASSERT_EQ(r.ret, 0);
    std::vector<FramePtr> frames = r.read();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(px(frames[9].get(), 0, 0), 16); // the last overlay frame repeats
}

TEST(Stack, SideBySideAndAbove)
{
    SourceGraph h("color=c=white:s=4x2:d=0.08,format=gray[a];color=c=black:s=2x2:d=0.08,format=gray[b];[a][b]hstack");
    ASSERT_EQ(h.ret, 0);
    std::vector<FramePtr> frames = h.read();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0]->width, 6);
    for (int x = 0; x < 6; x++)
        EXPECT_EQ(px(frames[1].get(), x, 1), x < 4 ? 235 : 16);
    SourceGraph v("color=c=white:s=4x2:d=0.08,format=gray[a];color=c=black:s=4x4:d=0.08,format=gray[b];[a][b]vstack");
    ASSERT_EQ(v.ret, 0);
    frames = v.read();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0]->height, 6);
    for (int y = 0; y < 6; y++)
        EXPECT_EQ(px(frames[0].get(), 1, y), y < 2 ? 235 : 16);
    LogCapture log;
    SourceGraph bad("color=s=4x2[a];color=s=4x4[b];[a][b]hstack");
    EXPECT_EQ(bad.ret, -EINVAL);
    EXPECT_NE(LogCapture::text().find("Input 1 height 4 does not match input 0 height 2.\n"), std::string::npos);
}

TEST(Concat, SegmentsFollowEachOther)
{
    SourceGraph g("color=s=4x4:d=0.12:r=25[a];color=s=4x4:d=0.08:r=25[b];[a][b]concat");
    ASSERT_EQ(g.ret, 0);
    std::vector<FramePtr> frames = g.read();
    EXPECT_EQ(g.last, ERR_EOF);
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(frames[i]->pts, i * 40000) << i;
    LogCapture log;
    SourceGraph bad("color=s=4x4[a];color=s=8x4[b];[a][b]concat");
    EXPECT_EQ(bad.ret, -EINVAL);
    EXPECT_NE(LogCapture::text().find("Input link in1:v0 parameters (size 8x4, SAR 1:1) do not match the corresponding output link out:v0 parameters (4x4, SAR 1:1)\n"), std::string::npos);
}

} // namespace
} // namespace zm::test

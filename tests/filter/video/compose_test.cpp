// Several inputs into one picture or one stream: overlay, hstack, vstack, concat.
#include <gtest/gtest.h>

#include "filter/source_graph.h"
#include "support/log_capture.h"

namespace zm::test {
namespace {

// Reads the first plane at one byte a pixel, which is enough for the gray pictures it is used on.
int px(const Frame *f, int x, int y)
{
    return f->data[0][y * f->linesize[0] + x];
}

TEST(Overlay, PlacesTheSecondPicture)
{
    // W and H are the size of the main picture, w and h that of the overlay, so W-w and H-h give 8
    // - 2 = 6, the bottom right corner. At x=-1 the overlay hangs over the left edge and one of
    // its two columns remains visible.
    struct Case {
        const char *pos;
        int x, y;
    } cases[] = {{"x=3:y=5", 3, 5}, {"x=W-w:y=H-h", 6, 6}, {"x=-1:y=0", -1, 0}};
    for (const Case &c : cases) {
        SourceGraph g(std::string("color=c=white:s=8x8:d=0.12,format=gray[m];color=c=black:s=2x2:d=0.12,format=gray[o];[m][o]overlay=") + c.pos);
        ASSERT_EQ(g.ret, 0) << c.pos;
        std::vector<FramePtr> frames = g.read();
        EXPECT_EQ(g.last, ERR_EOF);
        // 0.12 seconds at 25 frames a second.
        ASSERT_EQ(frames.size(), 3u);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                bool inside = x >= c.x && x < c.x + 2 && y >= c.y && y < c.y + 2;
                // 16 and 235 are black and white in limited range. Checking all 64 pixels also
                // shows that nothing outside the overlay was touched.
                ASSERT_EQ(px(frames[2].get(), x, y), inside ? 16 : 235) << c.pos << " " << x << "," << y;
            }
    }
}

TEST(Overlay, EndsWithTheOverlayWhenAsked)
{
    SourceGraph g("color=c=white:s=8x8:d=0.4,format=gray[m];color=c=black:s=2x2:d=0.12,format=gray[o];[m][o]overlay=eof_action=endall");
    ASSERT_EQ(g.ret, 0);
    // The main input has 10 frames and the overlay 3, so a result of at most 4 shows that the end
    // of the overlay stopped the output.
    EXPECT_LE(g.read().size(), 4u);
    // The same inputs without eof_action: the output now lasts as long as the main picture.
    SourceGraph r("color=c=white:s=8x8:d=0.4,format=gray[m];color=c=black:s=2x2:d=0.12,format=gray[o];[m][o]overlay");
    ASSERT_EQ(r.ret, 0);
    std::vector<FramePtr> frames = r.read();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(px(frames[9].get(), 0, 0), 16); // the last overlay frame repeats
}

// Sizes add up along the stacking direction, 4 + 2 in width and then 2 + 4 in height, and the
// inputs must agree in the other one. The last graph breaks that rule with heights of 2 and 4.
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
    // Timestamps are in microseconds, 40000 for each frame at 25 a second. The second segment
    // begins with frame 3 at 120000, directly after the first, where its own timestamps would
    // start at 0 again.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(frames[i]->pts, i * 40000) << i;
    LogCapture log;
    // Segments share one output link, so a width of 8 cannot follow a width of 4 and configuration
    // fails.
    SourceGraph bad("color=s=4x4[a];color=s=8x4[b];[a][b]concat");
    EXPECT_EQ(bad.ret, -EINVAL);
    EXPECT_NE(LogCapture::text().find("Input link in1:v0 parameters (size 8x4, SAR 1:1) do not match the corresponding output link out:v0 parameters (4x4, SAR 1:1)\n"), std::string::npos);
}

} // namespace
} // namespace zm::test

namespace zm::test {
namespace {

TEST(Concat, ShortAudioIsFilledWithSilence)
{
    // Two segments of video and audio; the first segment's audio is shorter than its video.
    GraphPtr graph(graph_alloc());
    FilterContext *vs, *as;
    ASSERT_EQ(graph_create_filter(&vs, filter_get_by_name("buffersink"), "vout", nullptr, graph.get()), 0);
    ASSERT_EQ(graph_create_filter(&as, filter_get_by_name("abuffersink"), "aout", nullptr, graph.get()), 0);
    OpenPad *ins = openpad_alloc(), *outs = nullptr;
    ins->name = mem_strdup("v");
    ins->filter_ctx = vs;
    // The two sinks form a linked list of open pads, and their names match the labels [v] and [a]
    // at the end of the filter text.
    ins->next = openpad_alloc();
    ins->next->name = mem_strdup("a");
    ins->next->filter_ctx = as;
    ASSERT_EQ(graph_parse_with_lists(graph.get(),
                                     "color=s=4x4:d=0.2[v0];sine=r=1000:d=0.1[a0];color=s=4x4:d=0.2[v1];"
                                     "sine=r=1000:d=0.1[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]",
                                     &ins, &outs, nullptr),
              0);
    openpad_free(&ins);
    openpad_free(&outs);
    ASSERT_EQ(graph_config(graph.get(), nullptr), 0);
    // silent_after is the number of samples received before the first silent frame, and
    // second_start is the timestamp of the first frame with sound after that. -1 means not seen
    // yet.
    int64_t samples = 0, silent_after = -1, second_start = -1;
    int video = 0;
    // Takes one frame from each sink per round. The streams have different numbers of frames, so
    // one may be finished while the other still delivers, and the loop ends when both fail in the
    // same round.
    for (;;) {
        FramePtr f(frame_alloc());
        int rv = buffersink_get_frame(vs, f.get());
        if (rv >= 0)
            video++;
        FramePtr a(frame_alloc());
        int ra = buffersink_get_frame(as, a.get());
        if (ra >= 0) {
            auto *s = reinterpret_cast<const int16_t *>(a->data[0]);
            bool silent = true;
            for (int i = 0; i < a->nb_samples; i++)
                silent = silent && s[i] == 0;
            // The first segment has 0.1 seconds of tone, 100 samples at 1000 a second. Silence
            // counts as filling once those have been received.
            if (silent && silent_after < 0 && samples >= 100)
                silent_after = samples;
            if (!silent && silent_after >= 0 && second_start < 0)
                second_start = a->pts;
            samples += a->nb_samples;
        }
        if (rv < 0 && ra < 0)
            break;
    }
    EXPECT_EQ(video, 10);
    // Each segment lasts as long as its video, 0.2 seconds or 200 samples: 100 of tone and 100 of
    // silence, twice over.
    EXPECT_EQ(samples, 400);
    EXPECT_EQ(silent_after, 100);
    EXPECT_EQ(second_start, 200000); // the second segment's audio starts with its video
}

} // namespace
} // namespace zm::test

namespace zm::test {
namespace {

TEST(Overlay, MixesByTheOverlayAlpha)
{
    // A half-transparent red square on white, in RGBA on both sides.
    SourceGraph g("color=c=white:s=8x8:d=0.04,format=rgba[m];color=c=red@0.5:s=2x2:d=0.04,format=rgba[o];[m][o]overlay=x=2:y=2");
    ASSERT_EQ(g.ret, 0);
    std::vector<FramePtr> frames = g.read();
    ASSERT_EQ(frames.size(), 1u);
    const Frame *f = frames[0].get();
    // in points at pixel (2,2), the overlay's top left corner, at four bytes a pixel. out is pixel
    // (0,0), which the overlay does not cover.
    const uint8_t *in = f->data[0] + 2 * f->linesize[0] + 4 * 2, *out = f->data[0];
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 255);
    // Red is 255 on both sides and stays. Green and blue go from 255 halfway to 0, or 127.5. The
    // tolerance of 1 leaves room for rounding, since one half has no exact 8-bit alpha.
    EXPECT_NEAR(in[0], 255, 1);
    EXPECT_NEAR(in[1], 127, 1); // green halfway between white and red
    EXPECT_NEAR(in[2], 127, 1);
    // The white background is opaque, and mixing must keep it so.
    EXPECT_EQ(in[3], 255);
}

} // namespace
} // namespace zm::test

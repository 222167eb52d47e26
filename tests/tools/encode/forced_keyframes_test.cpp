/*
 * Checks which frames each form of the forced keyframe setting picks. The helper parses the text
 * into a KeyframeForce, feeds it numbered frames in order and collects the indices that kf_force
 * accepts, so expressions that depend on earlier forced frames see the same state as in a real
 * run. Settings that cannot be parsed are tested separately through kf_parse.
 */
#include "tools/encode/forced_keyframes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/format_context.h"
#include "tests/support/log_capture.h"
#include "util/dict.h"
#include "util/frame.h"
#include "util/log.h"

namespace {

// The frames out of `count` at 25 fps (pts 0, 1, ...) that the setting makes key frames.
std::vector<int> forced(const char *text, int count, Chapter *const *chapters = nullptr,
                        unsigned nb_chapters = 0, const std::vector<int> &source_keys = {},
                        const std::vector<int> &scene_cuts = {})
{
    KeyframeForce kf;
    EXPECT_EQ(kf_parse(&kf, nullptr, text, chapters, nb_chapters), 0) << text;
    std::vector<int> out;
    Frame *f = frame_alloc();
    for (int i = 0; i < count; i++) {
        // Clears the key flag and the metadata of the previous frame; otherwise one source key or
        // scene cut would mark every frame after it.
        frame_unref(f);
        f->pts = i;
        f->time_base = {1, 25};
        for (int k : source_keys)
            if (k == i)
                f->flags |= FRAME_FLAG_KEY;
        for (int c : scene_cuts)
            if (c == i)
                dict_set(&f->metadata, "zmfgr.scd.time", "1", 0);
        if (kf_force(&kf, nullptr, f))
            out.push_back(i);
    }
    frame_free(&f);
    kf_uninit(&kf);
    return out;
}

TEST(ForcedKeyframes, EachFormMarksItsFrames)
{
    EXPECT_EQ(forced("0,2,4", 150), (std::vector<int>{0, 50, 100}));
    // 0.5 s * 25 = 12.5 rounds up to frame 13.
    EXPECT_EQ(forced("4,0.5,2", 150), (std::vector<int>{13, 50, 100})); // sorted; 0.5 s is 12.5
    // n_forced grows with each hit, moving the threshold on: 0 s, 2 s (frame 50), 4 s (frame 100).
    // The next, 6 s, would be frame 150, just past the end.
    EXPECT_EQ(forced("expr:gte(t,n_forced*2)", 150), (std::vector<int>{0, 50, 100}));
    EXPECT_EQ(forced("expr:eq(n,3)", 10), (std::vector<int>{3}));
    EXPECT_EQ(forced("expr:if(isnan(prev_forced_t),1,gte(t-prev_forced_t,1))", 60),
              (std::vector<int>{0, 25, 50}));
    // A NaN result is not zero: prev_forced_t is NaN until the first forced frame.
    EXPECT_EQ(forced("expr:prev_forced_t", 10), (std::vector<int>{0}));
    EXPECT_EQ(forced("source", 10, nullptr, 0, {0, 4}), (std::vector<int>{0, 4}));
    EXPECT_EQ(forced("scd_metadata", 10, nullptr, 0, {}, {2, 7}), (std::vector<int>{2, 7}));
}

TEST(ForcedKeyframes, ChaptersGiveTheirStartsPlusTheOffset)
{
    Chapter a{0, {1, 1000}, 1000, 2000, nullptr}, b{1, {1, 1000}, 3000, 4000, nullptr};
    // The later chapter is listed first to show that the times are sorted.
    Chapter *chapters[] = {&b, &a};
    EXPECT_EQ(forced("chapters", 150, chapters, 2), (std::vector<int>{25, 75}));
    // The offset applies to the chapters only: 1 - 0.4 = 0.6 s is frame 15 and 3 - 0.4 = 2.6 s is
    // frame 65, while the plain 5 s stays at frame 125.
    EXPECT_EQ(forced("chapters-0.4,5", 150, chapters, 2), (std::vector<int>{15, 65, 125}));
}

TEST(ForcedKeyframes, BadTextIsRefusedWithItsMessage)
{
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"1,x,3", "Invalid keyframe time: x\n"},
        {"chapters+y", "Invalid chapter time offset: +y\n"},
        {"expr:gte(t,", "Invalid force_key_frames expression 'gte(t,'\n"},
        {"expr:nosuch(1)", "Invalid force_key_frames expression 'nosuch(1)'\n"},
    };
    for (const Case &c : cases) {
        zm::test::LogCapture log;
        KeyframeForce kf;
        EXPECT_EQ(kf_parse(&kf, nullptr, c.text, nullptr, 0), -EINVAL) << c.text;
        EXPECT_TRUE(log.contains(c.message)) << c.text << ": " << log.text();
        EXPECT_TRUE(log.contains("Error processing forced keyframes\n"));
        // kf_uninit is called after a failed parse as well, to release whatever was set up before
        // the error.
        kf_uninit(&kf);
    }
}

} // namespace
